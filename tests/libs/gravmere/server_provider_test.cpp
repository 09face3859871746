// The PostgreSQL provider: its connection strings, its commands and its sessions that the
// database server lost.
#include <gtest/gtest.h>

#include <memory>

#include "libs/gravmere/command.h"
#include "libs/gravmere/connection.h"
#include "libs/gravmere/insert_command.h"
#include "libs/gravmere/tables.h"
#include "platform/win/strings.h"
#include "tests/platform/sql/support/pg_cluster.h"

namespace {

// One string mixes the alternate spellings: lower-case keys, blanks around the equals sign, and
// Database, UID and PWD. Their values must land in the same info fields that the rest of the code
// reads.
TEST(ServerConnectString, KeysAndTheSameDatabase) {
    QorOleDbConnectInfo info;
    std::wstring error;
    // The single quotes keep the semicolon inside the password instead of ending the pair, and a
    // doubled quote stands for one: 'a;b''c' is read as a;b'c.
    ASSERT_TRUE(QorOleDbHelper::ParseConnectString(
        L"provider=postgresql; data source = db.example:5433 ;Database=plant;UID=ann;PWD='a;b''c'",
        &info, &error));
    EXPECT_TRUE(QorOleDbHelper::IsServerProvider(info.provider));
    EXPECT_TRUE(QorOleDbHelper::IsSupportedProvider(info.provider));
    EXPECT_EQ(info.dataSource, L"db.example:5433");
    EXPECT_EQ(info.catalog, L"plant");
    EXPECT_EQ(info.user, L"ann");
    EXPECT_EQ(info.password, L"a;b'c");
    EXPECT_TRUE(info.hasPassword);

    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    // Server and catalog are compared without case, while user and password do not count, so the
    // first pair is the same. Two equal Access strings still give false, because theirs is no
    // server provider. The last string has an unclosed quote and so can match nothing.
    const Case cases[] = {
        {L"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=plant;User ID=ann",
         L"Initial Catalog=PLANT;Provider=postgresql;Data Source=DB:5432;User ID=bob;Password=x", true},
        {L"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=plant",
         L"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=plant2", false},
        {L"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=plant",
         L"Provider=PostgreSQL;Data Source=db2:5432;Initial Catalog=plant", false},
        {L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/p.mdb;Initial Catalog=plant",
         L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/p.mdb;Initial Catalog=plant", false},
        {L"Provider=PostgreSQL;Data Source=db;Initial Catalog=plant",
         L"Provider=PostgreSQL;Data Source='db", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QorOleDbHelper::SameServerDatabase(c.a, c.b), c.same)
            << win::ToUtf8(c.a) << " / " << win::ToUtf8(c.b);
    }
}

// The forms of Data Source reach libpq as host and port (seen in its answer: nothing listens
// on port 1 of the loopback), and nothing of the password reaches an error text.
TEST(ServerConnectString, DataSourceFormsAndRefusals) {
    struct Case {
        const wchar_t* connect;
        const wchar_t* expect;
    };
    // The first three reach libpq and fail there; the brackets keep the colons of an IPv6 address
    // apart from the port, and the socket folder has a blank that must survive. The last three
    // must fail with a text that names what is missing or, for another provider, the one expected.
    const Case cases[] = {
        {L"Provider=PostgreSQL;Data Source=127.0.0.1:1;Initial Catalog=plant;Password=S3cr3t", L"port 1"},
        {L"Provider=PostgreSQL;Data Source=[::1]:1;Initial Catalog=plant;Password=S3cr3t", L"port 1"},
        {L"Provider=PostgreSQL;Data Source=/nonexistent/socket dir;Initial Catalog=plant;Password=S3cr3t",
         L"/nonexistent/socket dir"},
        {L"Provider=PostgreSQL;Data Source=127.0.0.1:1;Password=S3cr3t", L"Initial Catalog"},
        {L"Provider=PostgreSQL;Initial Catalog=plant;Password=S3cr3t", L"data source"},
        {L"Provider=SQLOLEDB;Data Source=x;Password=S3cr3t", L"\"PostgreSQL\""},
    };
    for (const auto& c : cases) {
        // Connect hands back an object even when the connection fails, since the error text is
        // read from it; the caller owns it.
        std::unique_ptr<QorOleDbConnection> connection(
            QorOleDbConnectionCache::GetCacheManager()->Connect(c.connect, false));
        ASSERT_TRUE(connection);
        EXPECT_FALSE(connection->IsConnected()) << win::ToUtf8(c.connect);
        const std::wstring text = connection->GetErrorInfo(true);
        EXPECT_NE(text.find(c.expect), std::wstring::npos) << win::ToUtf8(text);
        // Each case carries the same password, so the check covers the incomplete strings as well
        // as the failed connections.
        EXPECT_EQ(text.find(L"S3cr3t"), std::wstring::npos) << win::ToUtf8(text);
    }
}

// Gives each test a database of its own in the shared cluster and one open connection to it. The
// cluster is only borrowed; the connection is owned here.
class ServerProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = qortest::SharedCluster();
        ASSERT_NE(cluster_, nullptr);
        std::string error;
        db_ = cluster_->CreateDatabase("engineer", &error);
        ASSERT_FALSE(db_.empty()) << error;
        // citext is PostgreSQL's text type that compares without case. It is installed before the
        // session opens and the tables are made; later tests look up text in another case than it
        // was stored in.
        ASSERT_TRUE(cluster_->Exec(db_, "CREATE EXTENSION citext", &error)) << error;
        c_.reset(QorOleDbConnectionCache::GetCacheManager()->Connect(cluster_->ConnectString(db_),
                                                                     true));
        ASSERT_TRUE(c_ && c_->IsConnected()) << (c_ ? win::ToUtf8(c_->GetErrorInfo(true)) : "");
        ASSERT_TRUE(c_->IsServer());
        // The table has no primary key and no NOT NULL column, so tests can store rows with equal
        // or NULL keys.
        ASSERT_EQ(run(L"CREATE TABLE [COMP] ([DWGIX] LONG, [TAGNAME] TEXT(255), [HDL] TEXT(32), "
                      L"[X] DOUBLE, [FLAGS] SHORT)"),
                  L"");
        ASSERT_EQ(run(L"CREATE TABLE [PDS_SETTINGS] ([SETTING] TEXT(64) PRIMARY KEY, [VALUE] TEXT(255))"),
                  L"");
    }
    // Returns an empty text on success and the error text otherwise, so a comparison with L"" also
    // prints the reason of a failure.
    std::wstring run(const std::wstring& text) {
        QorOleDbCommand cmd;
        cmd.SetConnection(c_.get());
        cmd.SetCommandText(text);
        return cmd.Execute() == kStatusOk ? std::wstring() : cmd.GetErrorInfo(true);
    }
    std::wstring scalar(const std::wstring& text) {
        QorOleDbCommand cmd;
        cmd.SetConnection(c_.get());
        cmd.SetCommandText(text);
        if (cmd.Execute() != kStatusOk || cmd.FetchNext() != kStatusOk) return L"<none>";
        return cmd.IsNull(1) == 1 ? L"<null>" : cmd.FieldAsString(1);
    }

    qortest::PgCluster* cluster_ = nullptr;
    std::string db_;
    std::unique_ptr<QorOleDbConnection> c_;
};

TEST_F(ServerProviderTest, CommandsWriteAndReadRows) {
    QorOleDbInsertCommand insert;
    insert.SetConnection(c_.get());
    insert.SetTable(L"[COMP]");
    insert.EmptyAsNull(true);
    // The key is given once and goes into all three rows, while the columns in the loop are added
    // again for each row.
    insert.AddKey(L"[DWGIX]", L"4");
    for (int i = 0; i < 3; ++i) {
        // The middle row stores NULL because of EmptyAsNull. The quote and the brackets in the
        // other two are plain text and must not be taken for syntax.
        insert.AddText(L"[TAGNAME]", i == 1 ? L"" : L"O'NEIL [K1]");
        insert.AddInteger(L"FLAGS", i);
        ASSERT_TRUE(insert.Insert()) << win::ToUtf8(insert.GetErrorInfo(true));
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    // A bracket inside the name makes it invalid. The counts that follow show that the failed
    // Insert left no row: two with the tag name, one with NULL.
    insert.AddText(L"[NO]SUCH]", L"x");
    EXPECT_FALSE(insert.Insert());
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP] WHERE [DWGIX] = 4 AND [TAGNAME] = 'o''neil [k1]'"),
              L"2");
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP] WHERE [TAGNAME] IS NULL"), L"1");

    QorOleDbDDLCommand ddl;
    ddl.SetConnection(c_.get());
    ddl.SetTable(L"[COMP]");
    // The two keys together pick the row with FLAGS 1, the only one whose tag name is NULL.
    ddl.AddSearchCol(L"[DWGIX]", L"'%ld'", 4L);
    ddl.AddSearchCol(L"[TAGNAME]", L"'%s'", L"");  // '' is NULL here, matched by IS
    ddl.EmptyAsNull(true);
    ddl.AddColumn(L"[X]", L"%s", L"2.5");
    // One row matches, so this updates it and inserts nothing.
    ASSERT_TRUE(ddl.UpdateInsert()) << win::ToUtf8(ddl.GetErrorInfo(true));
    EXPECT_EQ(ddl.RowsAffected(), 1);
    EXPECT_EQ(scalar(L"SELECT [X] FROM [COMP] WHERE [FLAGS] = 1"), L"2.5");
    // The value is not a single literal, so the Insert must fail; if its text ran as SQL, [COMP]
    // would be gone and the Delete and count after it would fail.
    ddl.AddColumn(L"[FLAGS]", L"%s", L"1); DROP TABLE [COMP]; --");
    EXPECT_FALSE(ddl.Insert());
    // The search columns are still set after UpdateInsert and the failed Insert, so Delete finds
    // the same row: of three rows, two remain.
    ASSERT_TRUE(ddl.Delete());
    EXPECT_EQ(ddl.RowsAffected(), 1);
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP]"), L"2");

    QorOleDbTables tables;
    ASSERT_TRUE(tables.Open(c_.get(), nullptr, nullptr, nullptr, L"TABLE"));
    std::vector<std::wstring> names;
    ASSERT_TRUE(tables.GetTableList(names));
    // The names come back in lower case although the tables were created in upper case.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"comp", L"pds_settings"}));
}

// Keys match by value, a NULL key (NULL or, under EmptyAsNull, '') only the NULLs of its
// column; a number key given as text matches the number column.
TEST_F(ServerProviderTest, KeysMatchTheirValueOrNull) {
    // FLAGS serves as the row's name, so the rows left after each delete can be listed as numbers.
    ASSERT_EQ(run(L"INSERT INTO [COMP] ([DWGIX], [TAGNAME], [FLAGS]) VALUES (1, 'A', 1), (1, NULL, 2), "
                  L"(2, 'A', 3), (NULL, 'A', 4), (NULL, NULL, 5)"),
              L"");
    struct Case {
        const wchar_t* dwgIx;    // the key's literal
        const wchar_t* tagName;  // the second key's literal, or none
        int deleted;
        const wchar_t* left;  // the [FLAGS] of the rows left
    };
    // The cases run in turn on the same rows, so each list of rows left builds on the one before.
    // The pair of NULLs must come before NULL alone, which would otherwise delete rows 4 and 5
    // together. A nullptr means no second key, not a NULL one.
    const Case cases[] = {
        {L"'1'", L"'a'", 1, L"2,3,4,5"},  // text keys match without case
        {L"1", L"''", 1, L"3,4,5"},       // '' is NULL under EmptyAsNull
        {L"NULL", L"NULL", 1, L"3,4"},   {L"NULL", nullptr, 1, L"3"},
        {L"'7'", nullptr, 0, L"3"},      {L"2", nullptr, 1, L""},
    };
    auto flagsLeft = [&] {
        QorOleDbCommand cmd;
        cmd.SetConnection(c_.get());
        cmd.SetCommandText(L"SELECT [FLAGS] FROM [COMP] ORDER BY [FLAGS]");
        // A failed query starts the text with <failed>, so it cannot pass for the empty table that
        // the last case expects.
        std::wstring out = cmd.Execute() == kStatusOk ? L"" : L"<failed>";
        while (cmd.FetchNext() == kStatusOk)
            out += (out.empty() ? L"" : L",") + cmd.FieldAsString(1);
        return out;
    };
    for (const auto& c : cases) {
        // A new command for each case, since search columns stay set on a command after it runs.
        QorOleDbDDLCommand ddl;
        ddl.SetConnection(c_.get());
        ddl.SetTable(L"[COMP]");
        ddl.EmptyAsNull(true);
        ddl.AddSearchCol(L"[DWGIX]", L"%s", c.dwgIx);
        if (c.tagName) ddl.AddSearchCol(L"[TAGNAME]", L"%s", c.tagName);
        // A delete that matches no row still succeeds, with 0 rows affected, as for '7'.
        ASSERT_TRUE(ddl.Delete()) << win::ToUtf8(ddl.GetErrorInfo(true));
        EXPECT_EQ(ddl.RowsAffected(), c.deleted) << win::ToUtf8(c.dwgIx);
        EXPECT_EQ(flagsLeft(), c.left) << win::ToUtf8(c.dwgIx);
    }
    // UpdateInsert with a NULL key updates the row whose column is NULL, once.
    ASSERT_EQ(run(L"INSERT INTO [COMP] ([DWGIX], [FLAGS]) VALUES (NULL, 8)"), L"");
    // The last case emptied the table, so the row with FLAGS 8 is the only one.
    QorOleDbDDLCommand set;
    set.SetConnection(c_.get());
    set.SetTable(L"[COMP]");
    set.AddSearchCol(L"[DWGIX]", L"NULL");
    set.AddColumn(L"[FLAGS]", L"%d", 9);
    ASSERT_TRUE(set.UpdateInsert()) << win::ToUtf8(set.GetErrorInfo(true));
    EXPECT_EQ(set.RowsAffected(), 1);
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP] WHERE [DWGIX] IS NULL AND [FLAGS] = 9"), L"1");
    // One row in all shows that 8 was changed to 9; an insert would have left two rows.
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [COMP]"), L"1");
}

// The database server restarted: a statement outside a transaction connects again by itself;
// a transaction the session was lost in fails, also at its commit, and is not taken for done.
TEST_F(ServerProviderTest, ALostSessionConnectsAgainOutsideATransaction) {
    ASSERT_EQ(run(L"INSERT INTO [PDS_SETTINGS] ([SETTING], [VALUE]) VALUES ('A', '1')"), L"");
    std::string error;
    ASSERT_TRUE(cluster_->Stop(true, &error)) << error;
    ASSERT_TRUE(cluster_->Restart(&error)) << error;
    // The first statement on the lost session fails and B is not stored. The SELECT after it works
    // without any call to reconnect.
    EXPECT_NE(run(L"INSERT INTO [PDS_SETTINGS] ([SETTING], [VALUE]) VALUES ('B', '2')"), L"");
    EXPECT_EQ(scalar(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING] = 'a'"), L"1");
    bool began = c_->WithEngine([](sql::PgConnection& e) { return e.BeginImmediate(); });
    ASSERT_TRUE(began);
    ASSERT_EQ(run(L"INSERT INTO [PDS_SETTINGS] ([SETTING], [VALUE]) VALUES ('C', '3')"), L"");
    ASSERT_TRUE(cluster_->Stop(true, &error)) << error;
    ASSERT_TRUE(cluster_->Restart(&error)) << error;
    // The lost transaction took C with it, so D must not run alone on a new session, outside the
    // transaction its caller began.
    EXPECT_NE(run(L"INSERT INTO [PDS_SETTINGS] ([SETTING], [VALUE]) VALUES ('D', '4')"), L"");
    // The commit fails too; otherwise a caller that checks only the commit would believe C was
    // stored.
    bool committed = c_->WithEngine([](sql::PgConnection& e) { return e.Commit(); });
    EXPECT_FALSE(committed);
    // With the commit refused, the transaction is over and the connection can be used again.
    EXPECT_EQ(run(L"SELECT COUNT(*) FROM [PDS_SETTINGS]"), L"");
    // Only A is left: B and D failed, and C was never committed.
    EXPECT_EQ(scalar(L"SELECT COUNT(*) FROM [PDS_SETTINGS]"), L"1");
}

}  // namespace
