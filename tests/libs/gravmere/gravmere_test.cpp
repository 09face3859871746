/*
 * Runs a database layer with OLE DB style connection strings against small .mdb files. The
 * connection cache turns a string into a connection, and query, DDL, insert and table-list objects
 * then work on it through a plain pointer, so the connection has to outlive their use. Connect
 * returns an object even when opening fails, and the tests then look at IsConnected and the error
 * text. Results are mostly read back by a separate command, so they show what reached the
 * database. Sessions kept for reuse belong to the process-wide cache, and the fixture clears it
 * after its tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "libs/gravmere/command.h"
#include "libs/gravmere/connection.h"
#include "libs/gravmere/insert_command.h"
#include "libs/gravmere/tables.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {

class GravmereTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qor_grav_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The apostrophe and the space in the file name make the tests pass through the quoting of
        // connection strings.
        db_ = dir_ + "/o'neil cat.mdb";
        sql::OpenOptions o;
        // Without create a missing file is an error, as a later test shows. This connection is
        // gone when SetUp returns, so the tests open a finished file.
        o.create = true;
        sql::Error e;
        auto c = sql::Connection::Open(db_, o, &e);
        ASSERT_TRUE(c) << e.message;
        ASSERT_TRUE(
            c->Execute("CREATE TABLE [PDS_SETTINGS] ([SETTING] TEXT(64) PRIMARY KEY, "
                       "[VALUE] TEXT(255))"));
        ASSERT_TRUE(
            c->Execute("CREATE TABLE [COMP] ([DWGIX] LONG, [TAGNAME] TEXT(255), "
                       "[HDL] TEXT(32), [X] DOUBLE, [FLAGS] SHORT)"));
    }
    void TearDown() override {
        // Kept sessions outlive the connections of a test. They are dropped before the files are
        // deleted, so none is carried over into the next test.
        QorOleDbConnectionCache::GetCacheManager()->ClearCache();
        std::filesystem::remove_all(dir_);
    }
    // The path goes in as it is; quoting its apostrophe is the work of FormatConnectString. Only
    // the provider varies between tests.
    std::wstring connectString(const wchar_t* provider = L"Microsoft.ACE.OLEDB.12.0") {
        std::wstring s;
        EXPECT_TRUE(QorOleDbHelper::FormatConnectString(s, win::FromUtf8(db_).c_str(), nullptr,
                                                        nullptr, provider,
                                                        L"Jet OLEDB:Engine Type=5", nullptr));
        return s;
    }
    // Connect hands out an object that the caller must delete, hence the unique_ptr. With reuse
    // set, closing or deleting the connection puts its session into the cache instead of ending
    // it.
    std::unique_ptr<QorOleDbConnection> connect(const std::wstring& s, bool reuse = false) {
        return std::unique_ptr<QorOleDbConnection>(
            QorOleDbConnectionCache::GetCacheManager()->Connect(s, reuse));
    }
    static std::wstring scalar(QorOleDbConnection* c, const std::wstring& text) {
        QorOleDbCommand cmd;
        cmd.SetConnection(c);
        cmd.SetCommandText(text);
        if (cmd.Execute() != kStatusOk || cmd.FetchNext() != kStatusOk) return L"<none>";
        return cmd.IsNull(1) == 1 ? L"<null>" : cmd.FieldAsString(1);
    }

    std::string dir_;
    std::string db_;
};

TEST(ConnectString, FormatsAndParsesWithQuoting) {
    std::wstring s;
    // The path holds a semicolon, and the password a semicolon and a double quote. Unquoted, they
    // would end the value too early, and parsing could not return the path whole.
    ASSERT_TRUE(QorOleDbHelper::FormatConnectString(s, L"C:\\db;x\\a.mdb", nullptr, L"Zq;9\"xw",
                                                    L"Microsoft.Jet.OLEDB.4.0",
                                                    L"Jet OLEDB:Engine Type=5", nullptr));
    QorOleDbConnectInfo info;
    std::wstring error;
    ASSERT_TRUE(QorOleDbHelper::ParseConnectString(s, &info, &error)) << error;
    EXPECT_EQ(info.provider, L"Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(info.dataSource, L"C:\\db;x\\a.mdb");
    EXPECT_TRUE(info.hasPassword);
    EXPECT_EQ(QorOleDbHelper::MaskConnectString(s).find(L"Zq"), std::wstring::npos);
    EXPECT_NE(QorOleDbHelper::MaskConnectString(s).find(L"Password=*****"), std::wstring::npos);
    // A data source and a provider are both required: an empty path and a null provider are each
    // refused.
    EXPECT_FALSE(QorOleDbHelper::FormatConnectString(s, L"", nullptr, nullptr, L"p", nullptr, nullptr));
    EXPECT_FALSE(
        QorOleDbHelper::FormatConnectString(s, L"a", nullptr, nullptr, nullptr, nullptr, nullptr));

    struct Case {
        const wchar_t* text;
        bool ok;
        const wchar_t* dataSource;
    };
    // Names ignore letter case, and blanks around names and values are dropped. Inside quotes a
    // doubled quote stands for one, so 'it''s.mdb' gives it's.mdb. Empty pairs between semicolons
    // are skipped, but a name without "=", a value without a name, an open quote and text after a
    // closing quote are errors.
    const Case cases[] = {
        {L"Provider=x; Data Source = C:\\a.mdb ;", true, L"C:\\a.mdb"},
        {L"provider=x;DATA SOURCE='it''s.mdb'", true, L"it's.mdb"},
        {L"Data Source=\"a;b\";Data Source=c", true, L"c"},  // the later pair wins
        {L";;Provider=x;;", true, L""},
        {L"Provider=x;Data Source='open", false, nullptr},
        {L"Provider", false, nullptr},
        {L"=value", false, nullptr},
        {L"Data Source='a' b", false, nullptr},
    };
    for (const auto& c : cases) {
        // The same info is used for all the rows, so parsing has to reset it: the row with only a
        // provider expects an empty data source although the row before it left "c" there.
        bool ok = QorOleDbHelper::ParseConnectString(c.text, &info, &error);
        EXPECT_EQ(ok, c.ok) << win::ToUtf8(c.text);
        if (ok) {
            EXPECT_EQ(info.dataSource, c.dataSource) << win::ToUtf8(c.text);
        }
    }
}

TEST_F(GravmereTest, BothProvidersOpenTheEngineOthersFailClearly) {
    // The second name is written in lower case, so providers are matched without regard to letter
    // case.
    for (const wchar_t* p : {L"Microsoft.ACE.OLEDB.12.0", L"microsoft.jet.oledb.4.0"}) {
        auto c = connect(connectString(p));
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->IsConnected()) << win::ToUtf8(c->GetErrorInfo(true));
    }
    auto bad = connect(L"Provider=SQLOLEDB;Data Source=" + win::FromUtf8(db_) + L";Password=hunter2");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->IsConnected());
    std::wstring text = bad->GetErrorInfo(true);
    // The text names the provider that was refused and also one that would work, so a user can
    // correct the string.
    EXPECT_NE(text.find(L"'SQLOLEDB' provider is not registered"), std::wstring::npos);
    EXPECT_NE(text.find(L"Microsoft.ACE.OLEDB.12.0"), std::wstring::npos);
    auto none = connect(L"Data Source=" + win::FromUtf8(db_));
    EXPECT_FALSE(none->IsConnected());
    EXPECT_NE(none->GetErrorInfo(false).find(L"no provider"), std::wstring::npos);
}

TEST_F(GravmereTest, PasswordNeverInErrorTexts) {
    const std::wstring secret = L"Sw0rdf1sh";
    // The strings fail at different stages: unknown provider, missing file, text that cannot be
    // parsed, and a folder in place of a database. The password must be hidden at each of them,
    // and it is written under three different names.
    const std::wstring cases[] = {
        L"Provider=Nope;Data Source=x;Jet OLEDB:Database Password=" + secret,
        L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + win::FromUtf8(dir_) +
            L"/missing.mdb;Jet OLEDB:Database Password=" + secret,
        L"Provider=Microsoft.ACE.OLEDB.12.0;Password='" + secret,  // unclosed quote
        L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + win::FromUtf8(dir_) + L";Pwd=" + secret,
    };
    for (const auto& s : cases) {
        auto c = connect(s);
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->IsConnected());
        EXPECT_FALSE(c->GetErrorInfo(true).empty());
        EXPECT_EQ(c->GetErrorInfo(true).find(secret), std::wstring::npos)
            << win::ToUtf8(c->GetErrorInfo(true));
        // Masking is checked on its own as well, since for the string with the unclosed quote it
        // cannot rely on a successful parse.
        EXPECT_EQ(QorOleDbHelper::MaskConnectString(s).find(secret), std::wstring::npos);
    }
    // A password on a database without one opens it, as Access does.
    auto ok = connect(connectString() + L";Jet OLEDB:Database Password=" + secret);
    EXPECT_TRUE(ok->IsConnected());
}

// Each names the file by its Linux path, in whichever form the connection string gave it.
TEST_F(GravmereTest, MissingFileAndNonDatabaseFail) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // connection reads it.
    std::ofstream(dir_ + "/notes on it's catalog.txt") << "not a database, only text\n";
    const std::wstring linuxDir = win::FromUtf8(dir_);
    const std::wstring windowsDir = win::LinuxPathToWindows(dir_);
    struct Case {
        std::wstring dataSource, error;
    } cases[] = {
        {linuxDir + L"/none.mdb", L"Could not find file '" + linuxDir + L"/none.mdb'."},
        {windowsDir + L"\\none.mdb", L"Could not find file '" + linuxDir + L"/none.mdb'."},
        {windowsDir + L"\\notes on it's catalog.txt",
         L"Unrecognized database format '" + linuxDir + L"/notes on it's catalog.txt'."},
    };
    for (const Case& k : cases) {
        auto c = connect(L"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + k.dataSource);
        EXPECT_FALSE(c->IsConnected());
        EXPECT_EQ(win::ToUtf8(c->GetErrorInfo(false)), win::ToUtf8(k.error));
    }
    // A failed open must not leave a new, empty database behind that a second attempt would then
    // find.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.mdb"));
}

TEST_F(GravmereTest, CommandRunsQueriesAndStatements) {
    auto c = connect(connectString());
    ASSERT_TRUE(c->IsConnected());
    QorOleDbCommand cmd;
    cmd.SetConnection(c.get());
    // The doubled apostrophe is SQL quoting for a single one. The last number is far too large for
    // a SHORT and is stored all the same, which prepares the clamping check below.
    cmd.SetCommandText(L"INSERT INTO [COMP] VALUES (7, 'O''NEIL', 'h=1A', 2.5, 3000000000)");
    ASSERT_EQ(cmd.Execute(), kStatusOk) << win::ToUtf8(cmd.GetErrorInfo(true));
    cmd.Close();
    // Columns that are not named become NULL, so this row serves the NULL checks.
    cmd.SetCommandText(L"INSERT INTO [COMP] ([DWGIX]) VALUES (8)");
    ASSERT_EQ(cmd.Execute(), kStatusOk);
    cmd.Close();
    cmd.SetCommandText(L"SELECT [DWGIX], [TAGNAME], [X], [FLAGS], [HDL] FROM [COMP] ORDER BY [DWGIX]");
    ASSERT_EQ(cmd.Execute(), kStatusOk);
    EXPECT_EQ(cmd.GetColumnCount(), 5);
    EXPECT_EQ(cmd.IsNull(1), kStatusBadColumn);  // no current row yet
    ASSERT_EQ(cmd.FetchNext(), kStatusOk);
    EXPECT_EQ(cmd.FieldAsLong(1), 7);
    EXPECT_EQ(cmd.FieldAsString(2), L"O'NEIL");
    EXPECT_EQ(cmd.FieldAsStringEx(3), L"2.5");
    // 3,000,000,000 does not fit a 32-bit signed value, so the reader gets the largest one,
    // 2,147,483,647, rather than a wrapped negative number.
    EXPECT_EQ(cmd.FieldAsLong(4), 2147483647);  // clamped
    EXPECT_EQ(cmd.IsNull(5), 0);
    // The query has five columns counted from 1, so 6 and 0 are just outside on either side and
    // give a status code instead of a value.
    EXPECT_EQ(cmd.IsNull(6), kStatusBadColumn);
    EXPECT_EQ(cmd.IsNull(0), kStatusBadColumn);
    ASSERT_EQ(cmd.FetchNext(), kStatusOk);
    EXPECT_EQ(cmd.IsNull(2), 1);
    // NULL reads as an empty text here; only IsNull can tell the two apart.
    EXPECT_EQ(cmd.FieldAsString(2), L"");
    EXPECT_EQ(cmd.FetchNext(), kStatusNoRow);
    cmd.Close();
    cmd.SetCommandText(L"SELECT * FROM [NOPE]");
    EXPECT_EQ(cmd.Execute(), kStatusFailed);
    // With true the error text also quotes the statement that failed; with false it leaves it out.
    EXPECT_NE(cmd.GetErrorInfo(true).find(L"Statement: SELECT * FROM [NOPE]"), std::wstring::npos);
    EXPECT_EQ(cmd.GetErrorInfo(false).find(L"Statement"), std::wstring::npos);
    // Two statements in one text are refused as a whole. The count of 2 afterwards shows that not
    // even the first of them, the DELETE, was run.
    cmd.SetCommandText(L"DELETE FROM [COMP]; DROP TABLE [COMP]");
    EXPECT_EQ(cmd.Execute(), kStatusFailed);
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP]"), L"2");
    c->Close();
    // Only the session has ended. The connection object still exists, as it must, because the
    // command goes on using the pointer it was given.
    cmd.SetCommandText(L"SELECT 1");
    EXPECT_EQ(cmd.Execute(), kStatusFailed);
    EXPECT_FALSE(c->IsConnected());
}

TEST_F(GravmereTest, DdlCommandDeleteInsertUpdateInsert) {
    auto c = connect(connectString());
    QorOleDbDDLCommand ddl;
    ddl.SetConnection(c.get());
    ddl.SetTable(L"[COMP]");
    // The search column has two uses: Insert writes it into the new row, and Delete takes it as
    // the condition for the rows to remove. The value is built from a printf-style format, and
    // quotes around the format mark it as text.
    ddl.AddSearchCol(L"[DWGIX]", L"'%ld'", 5L);
    ddl.EmptyAsNull(true);
    for (int i = 0; i < 3; ++i) {
        // The first row gets a name with an apostrophe, which must not need doubling by the
        // caller. The other two get an empty text, which EmptyAsNull turns into NULL.
        ddl.AddColumn(L"[TAGNAME]", L"'%s'", i == 0 ? L"O'NEIL" : L"");
        // The formatted value is "h=" and therefore not empty, so it is stored as text although
        // the argument was empty.
        ddl.AddColumn(L"[HDL]", L"'h=%s'", L"");
        ddl.AddColumn(L"[X]", L"'%.2f'", 1.5 * i);
        ddl.AddColumn(L"[FLAGS]", L"%ld", long(i));
        ASSERT_TRUE(ddl.Insert()) << win::ToUtf8(ddl.GetErrorInfo(true));
    }
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP] WHERE [DWGIX] = 5"), L"3");
    EXPECT_EQ(scalar(c.get(), L"SELECT [TAGNAME] FROM [COMP] WHERE [FLAGS] = 0"), L"O'NEIL");
    EXPECT_EQ(scalar(c.get(), L"SELECT [TAGNAME] FROM [COMP] WHERE [FLAGS] = 1"), L"<null>");
    EXPECT_EQ(scalar(c.get(), L"SELECT [HDL] FROM [COMP] WHERE [FLAGS] = 1"), L"h=");
    // For i = 2 the value was given as the quoted text '3.00', yet the DOUBLE column stores it as
    // a number.
    EXPECT_EQ(scalar(c.get(), L"SELECT typeof([X]) FROM [COMP] WHERE [FLAGS] = 2"), L"real");
    // Value columns belong to one row: the next row has none of them.
    ASSERT_TRUE(ddl.Insert());
    // This fourth row has nothing but its key. The three before it all have a value in [X], so the
    // condition matches one row only.
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP] WHERE [TAGNAME] IS NULL AND [X] IS NULL"),
              L"1");
    ddl.Close();
    ASSERT_TRUE(ddl.Delete());  // keys survive Close
    // The delete by key removes four rows: three from the loop and the one with only a key.
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP]"), L"0");

    // Without EmptyAsNull '' stays an empty text.
    QorOleDbDDLCommand keep;
    keep.SetConnection(c.get());
    // Table and column names are accepted without brackets too.
    keep.SetTable(L"COMP");
    keep.AddSearchCol(L"DWGIX", L"'%d'", 1);
    keep.AddColumn(L"[TAGNAME]", L"'%s'", L"");
    ASSERT_TRUE(keep.Insert());
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP] WHERE [TAGNAME] = ''"), L"1");

    // UpdateInsert: inserts the missing row, then updates it.
    QorOleDbDDLCommand set;
    set.SetConnection(c.get());
    set.SetTable(L"[PDS_SETTINGS]");
    set.AddSearchCol(L"[SETTING]", L"'%s'", L"FromTo");
    set.AddColumn(L"[VALUE]", L"'%d'", 1);
    ASSERT_TRUE(set.UpdateInsert()) << win::ToUtf8(set.GetErrorInfo(true));
    set.Close();
    // Close dropped the value but kept the search column, so only the new value has to be given
    // before the row is written again.
    set.AddColumn(L"[VALUE]", L"'%d'", 0);
    ASSERT_TRUE(set.UpdateInsert());
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [PDS_SETTINGS]"), L"1");
    // The key was stored as FromTo and is found as 'fromto': text comparison in this column
    // ignores letter case.
    EXPECT_EQ(scalar(c.get(), L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='fromto'"), L"0");
    // A key given as text matches a number column, as in the from/to pass.
    QorOleDbDDLCommand byText;
    byText.SetConnection(c.get());
    byText.SetTable(L"[COMP]");
    byText.AddSearchCol(L"[DWGIX]", L"'%s'", L"1");
    byText.AddColumn(L"[HDL]", L"'%s'", L"h=2");
    ASSERT_TRUE(byText.UpdateInsert());
    // The row with key 1 comes from the keep command above. Had '1' as text not matched the number
    // 1, UpdateInsert would have added a second row.
    EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP]"), L"1");
    EXPECT_EQ(scalar(c.get(), L"SELECT [HDL] FROM [COMP] WHERE [DWGIX] = 1"), L"h=2");
}

TEST_F(GravmereTest, DdlCommandRefusesInjectedNamesAndValues) {
    auto c = connect(connectString());
    QorOleDbDDLCommand ddl;
    ddl.SetConnection(c.get());
    ddl.SetTable(L"[COMP]");
    ddl.AddSearchCol(L"[DWGIX]", L"'%ld'", 1L);
    // The "]" within the name would end the bracketed name early, so the name is refused before it
    // becomes part of a statement.
    ddl.AddColumn(L"[TAG]] ) VALUES (1); DROP TABLE [COMP]; --]", L"'%s'", L"x");
    EXPECT_FALSE(ddl.Insert());
    EXPECT_NE(ddl.GetErrorInfo(false).find(L"not valid"), std::wstring::npos);
    // Without quotes in the format the value would stand in the statement as a number, so text
    // that is not a number is refused.
    ddl.AddColumn(L"[FLAGS]", L"%s", L"1); DROP TABLE [COMP]; --");
    EXPECT_FALSE(ddl.Insert());
    ddl.AddColumn(L"[TAGNAME]", L"'%s'", L"x'); DROP TABLE [COMP]; --");
    // In a quoted format the same kind of text is plain data and is stored letter for letter. That
    // this insert works also shows that the refused columns of the two earlier attempts were
    // dropped.
    ASSERT_TRUE(ddl.Insert());
    EXPECT_EQ(scalar(c.get(), L"SELECT [TAGNAME] FROM [COMP]"), L"x'); DROP TABLE [COMP]; --");
    ddl.SetTable(L"[CO]MP]");
    EXPECT_FALSE(ddl.Delete());
    ddl.SetTable(L"[COMP]");
    // This name is well formed, so it is the database that rejects it, and its message with the
    // name in it has to reach the caller.
    ddl.AddColumn(L"[NOSUCH]", L"'%s'", L"x");
    EXPECT_FALSE(ddl.Insert());
    EXPECT_NE(ddl.GetErrorInfo(true).find(L"NOSUCH"), std::wstring::npos);
}

TEST_F(GravmereTest, DdlCommandColumnGivenAgainReplacesItWhateverItsSpelling) {
    auto c = connect(connectString());
    // WithEngine gives access to the connection underneath, and ExecuteSqlite takes a statement in
    // SQLite's own form. The result of the lambda is passed back, so a failed CREATE TABLE stops
    // the test here.
    ASSERT_TRUE(c->WithEngine([](sql::Connection& e) {
        return e.ExecuteSqlite("CREATE TABLE [WORDS] ([DWGIX] INTEGER, [Ärger] TEXT, [B] TEXT)");
    }));
    struct Case {
        const wchar_t* first;
        const wchar_t* again;
    };
    // The pairs differ in letter case, in brackets and in outer blanks. They have to be recognised
    // as one column, so that the later value takes the place of the first instead of standing
    // beside it.
    const Case cases[] = {{L"[B]", L"b"},
                          {L"B", L" [b] "},
                          {L"[Ärger]", L" Ärger"},
                          {L"Ärger", L"[Ärger]"}};
    int ix = 0;
    for (const Case& k : cases) {
        QorOleDbDDLCommand ddl;
        ddl.SetConnection(c.get());
        ddl.SetTable(L"[WORDS]");
        // A new key for each pair, 1 to 4, keeps the rows apart when they are read back.
        ddl.AddSearchCol(L"[DWGIX]", L"'%d'", ++ix);
        ddl.AddColumn(k.first, L"'%s'", L"first");
        ddl.AddColumn(k.again, L"'%s'", L"again");
        ASSERT_TRUE(ddl.Insert()) << win::ToUtf8(k.again) << ": "
                                  << win::ToUtf8(ddl.GetErrorInfo(true));
        // Of the two columns only [B] contains a capital B, so this tells which one the pair wrote
        // to.
        const std::wstring column =
            std::wstring(k.first).find(L'B') != std::wstring::npos ? L"[B]" : L"[Ärger]";
        EXPECT_EQ(scalar(c.get(), L"SELECT " + column + L" FROM [WORDS] WHERE [DWGIX] = " +
                                      std::to_wstring(ix)),
                  L"again")
            << win::ToUtf8(k.again);
    }
}

// The rows an insert command writes, read back with their types.
class InsertCommandTest : public GravmereTest {
protected:
    void SetUp() override {
        // The base class has to run first, because it creates the file that connectString names.
        GravmereTest::SetUp();
        c_ = connect(connectString());
        ASSERT_TRUE(c_ && c_->IsConnected());
        // [ANY] has no declared type, so SQLite stores a value there just as it was bound, and
        // "1.50" keeps its final zero. The default of [D] makes a column that was left out differ
        // from one that was set to NULL.
        ASSERT_TRUE(c_->WithEngine([](sql::Connection& e) {
            return e.ExecuteSqlite(
                "CREATE TABLE [ROWS] ([DWGIX] INTEGER, [N] INTEGER, [T] TEXT, "
                "[ANY], [D] TEXT DEFAULT 'dflt')");
        }));
    }
    // "value:type" of a column of the row N = n.
    std::wstring cell(const wchar_t* column, int n) {
        // In SQL, joining NULL with anything gives NULL, so a NULL column comes back as "<null>"
        // without a type after it.
        return scalar(c_.get(), std::wstring(L"SELECT ") + column + L" || ':' || typeof(" + column +
                                    L") FROM [ROWS] WHERE [N] = " + std::to_wstring(n));
    }
    std::wstring count() { return scalar(c_.get(), L"SELECT COUNT(*) FROM [ROWS]"); }
    // Table and key are set once and stay for the following rows, whereas ordinary values belong
    // to one row. The key is given as the text "7" and ends up as an integer because the column is
    // declared so.
    void start(QorOleDbInsertCommand& cmd) {
        cmd.SetConnection(c_.get());
        cmd.SetTable(L"[ROWS]");
        cmd.EmptyAsNull(true);
        cmd.AddKey(L"[DWGIX]", L"7");
    }
    std::unique_ptr<QorOleDbConnection> c_;
};

TEST_F(InsertCommandTest, RowsGetTheirValuesAsBoundWhateverColumnsTheyGive) {
    QorOleDbInsertCommand cmd;
    start(cmd);
    // Rows in the usual order, in another order, with fewer columns, a column given twice.
    struct Row {
        int n;
        std::wstring t;   // the text given for [T]; "-" leaves the column out
        const char* any;  // UTF-8 for [ANY]; null leaves it out
        bool tFirst;      // [T] before [N]
        const wchar_t* tExpect;
        const wchar_t* anyExpect;
        const wchar_t* dExpect;
    };
    // A text ends at its first null character: the eight characters of "cut\0here" are stored as
    // "cut", and "\0zz" counts as empty and so becomes NULL. The quoted DROP TABLE has to come
    // back as mere text. Number 8 is missing because a separate row uses it further down.
    const Row rows[] = {
        {1, L"plain", "1.50", false, L"plain:text", L"1.50:text", L"dflt:text"},
        {2, L"O'NEIL'); DROP TABLE [ROWS]; --", "x", true, L"O'NEIL'); DROP TABLE [ROWS]; --:text",
         L"x:text", L"dflt:text"},
        {3, L"", "", false, L"<null>", L"<null>", L"dflt:text"},
        {4, L"Grüße \u20AC \U0001F600", nullptr, false, L"Grüße \u20AC \U0001F600:text", L"<null>",
         L"dflt:text"},
        {5, std::wstring(L"cut\0here", 8), "-0.00", true, L"cut:text", L"-0.00:text", L"dflt:text"},
        {6, L"-", "5", false, L"<null>", L"5:text", L"dflt:text"},
        // A null character after text beyond ASCII ends it too; one at the start leaves it empty.
        {7, std::wstring(L"ab\u00e4c\0zz", 7), nullptr, false, L"ab\u00e4c:text", L"<null>",
         L"dflt:text"},
        {9, std::wstring(L"\0zz", 3), nullptr, true, L"<null>", L"<null>", L"dflt:text"},
    };
    for (const Row& r : rows) {
        // The order and the number of columns change from row to row on one command, so values
        // must follow their column names and not the places they had in an earlier row.
        if (r.tFirst && r.t != L"-") cmd.AddText(L"[T]", r.t);
        cmd.AddInteger(L"N", r.n);
        if (!r.tFirst && r.t != L"-") cmd.AddText(L"t", L"replaced below");
        // This names the column of the line before in another spelling and must replace its value;
        // otherwise "replaced below" would turn up in the table.
        if (!r.tFirst && r.t != L"-") cmd.AddText(L" [T] ", r.t);
        if (r.any) cmd.AddUtf8(L"[ANY]", r.any);
        ASSERT_TRUE(cmd.Insert()) << r.n << ": " << win::ToUtf8(cmd.GetErrorInfo(true));
        EXPECT_EQ(cmd.RowsAffected(), 1);
    }
    EXPECT_EQ(count(), L"8");
    for (const Row& r : rows) {
        EXPECT_EQ(cell(L"[DWGIX]", r.n), L"7:integer") << r.n;
        EXPECT_EQ(cell(L"[N]", r.n), std::to_wstring(r.n) + L":integer") << r.n;
        EXPECT_EQ(cell(L"[T]", r.n), r.tExpect) << r.n;
        EXPECT_EQ(cell(L"[ANY]", r.n), r.anyExpect) << r.n;
        EXPECT_EQ(cell(L"[D]", r.n), r.dExpect) << r.n;
    }
    // Without EmptyAsNull an empty text stays an empty text; AddNull gives NULL.
    cmd.EmptyAsNull(false);
    cmd.AddInteger(L"[N]", 8);
    cmd.AddText(L"[T]", L"");
    // An explicit NULL overrides the default, while the rows above that left [D] out received
    // 'dflt'.
    cmd.AddNull(L"[D]");
    ASSERT_TRUE(cmd.Insert());
    EXPECT_EQ(cell(L"[T]", 8), L":text");
    EXPECT_EQ(cell(L"[D]", 8), L"<null>");
}

TEST_F(InsertCommandTest, RefusedRowsNameTheirFaultAndLeaveNothingBehind) {
    QorOleDbInsertCommand cmd;
    struct Case {
        const wchar_t* column;  // given a value
        const wchar_t* error;   // a part of the error text
    };
    // The three faults are a malformed name, a well-formed name the table does not have, and a key
    // column that is given a value as well.
    const Case cases[] = {
        {L"[T]] ) VALUES (1); DROP TABLE [ROWS]; --]", L"is not valid"},
        {L"[NOSUCH]", L"NOSUCH"},
        {L"[DWGIX]", L"key column"},
    };
    start(cmd);
    for (const Case& k : cases) {
        cmd.AddInteger(L"[N]", 1);
        cmd.AddText(k.column, L"x");
        EXPECT_FALSE(cmd.Insert()) << win::ToUtf8(k.column);
        EXPECT_NE(cmd.GetErrorInfo(true).find(k.error), std::wstring::npos)
            << win::ToUtf8(cmd.GetErrorInfo(true));
        // The refused row's values are gone: the next row is whole by itself.
        cmd.AddInteger(L"[N]", 2);
        ASSERT_TRUE(cmd.Insert()) << win::ToUtf8(cmd.GetErrorInfo(true));
        // [T] was not given for this row, so a value left over from the refused one would show up
        // here.
        EXPECT_EQ(cell(L"[T]", 2), L"<null>");
        EXPECT_EQ(cell(L"[DWGIX]", 2), L"7:integer");
        ASSERT_TRUE(
            c_->WithEngine([](sql::Connection& e) { return e.ExecuteSqlite("DELETE FROM [ROWS]"); }));
    }
    // The table still exists, so the DROP TABLE hidden in the first column name was never run.
    EXPECT_EQ(scalar(c_.get(), L"SELECT COUNT(*) FROM sqlite_master WHERE name = 'ROWS'"), L"1");

    QorOleDbInsertCommand noTable;
    noTable.SetConnection(c_.get());
    EXPECT_FALSE(noTable.Insert());
    EXPECT_NE(noTable.GetErrorInfo(false).find(L"no table"), std::wstring::npos);
    // The same command now gets a table name with a stray bracket, so the error text must change
    // from the missing table to the invalid name.
    noTable.SetTable(L"[RO]WS]");
    EXPECT_FALSE(noTable.Insert());
    EXPECT_NE(noTable.GetErrorInfo(false).find(L"not valid"), std::wstring::npos);
    // The table is set but the connection is not, and Insert has to report failure rather than use
    // a pointer it was never given.
    QorOleDbInsertCommand noConnection;
    noConnection.SetTable(L"[ROWS]");
    EXPECT_FALSE(noConnection.Insert());
    EXPECT_EQ(count(), L"0");
}

TEST_F(InsertCommandTest, KeptStatementsFollowSchemaChangesAndEndWithTheSession) {
    QorOleDbInsertCommand cmd;
    start(cmd);
    cmd.AddInteger(L"[N]", 1);
    ASSERT_TRUE(cmd.Insert());
    // A table rebuilt with other columns: the same columns go on working.
    ASSERT_TRUE(c_->WithEngine([](sql::Connection& e) {
        // [DWGIX] moves from the first place to the third. If the command went on with the old
        // positions, the key would land in another column, which the check for 7:integer would
        // reveal. Row 1 disappears with the old table.
        return e.ExecuteSqlite("DROP TABLE [ROWS]") &&
               e.ExecuteSqlite(
                   "CREATE TABLE [ROWS] ([X] TEXT, [N] INTEGER, [DWGIX] INTEGER, [T] TEXT, [ANY], [D])");
    }));
    cmd.AddInteger(L"[N]", 2);
    ASSERT_TRUE(cmd.Insert()) << win::ToUtf8(cmd.GetErrorInfo(true));
    EXPECT_EQ(cell(L"[DWGIX]", 2), L"7:integer");

    // A session that ends (here back into the cache for reuse) takes its statements along;
    // the command then fails cleanly, and a new connection of the same file works.
    auto reused = connect(connectString(), true);
    QorOleDbInsertCommand onReused;
    start(onReused);
    // start has set the fixture's connection; this replaces it and keeps the table and the key.
    // The same is done again below after the session has ended.
    onReused.SetConnection(reused.get());
    onReused.AddInteger(L"[N]", 3);
    ASSERT_TRUE(onReused.Insert());
    reused->Close();
    onReused.AddInteger(L"[N]", 4);
    EXPECT_FALSE(onReused.Insert());
    EXPECT_NE(onReused.GetErrorInfo(false).find(L"no open connection"), std::wstring::npos);
    auto again = connect(connectString(), true);
    ASSERT_TRUE(again->IsConnected());
    onReused.SetConnection(again.get());
    onReused.AddInteger(L"[N]", 5);
    ASSERT_TRUE(onReused.Insert()) << win::ToUtf8(onReused.GetErrorInfo(true));
    // Row 1 went with the dropped table and row 4 was refused, which leaves 2, 3 and 5. The inner
    // query sorts them, so the joined text has a fixed order.
    EXPECT_EQ(scalar(c_.get(), L"SELECT group_concat([N]) FROM (SELECT [N] FROM [ROWS] ORDER BY [N])"),
              L"2,3,5");
}

TEST_F(GravmereTest, KeptSessionsAreReusedUntilClearedOrReplaced) {
    auto* cache = QorOleDbConnectionCache::GetCacheManager();
    // The cache is shared by the whole process, so it is emptied first to make the counts below
    // start from zero.
    cache->ClearCache();
    {
        auto c = connect(connectString(), true);
        ASSERT_TRUE(c->IsConnected());
        // The connection is closed here and deleted at the end of the block. The count of 1
        // afterwards shows that its session is kept once and not twice.
        c->Close();
    }
    EXPECT_EQ(cache->KeptSessions(), 1u);
    {
        auto c = connect(connectString(), true);  // takes the kept session
        EXPECT_EQ(cache->KeptSessions(), 0u);
        EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [COMP]"), L"0");
    }  // deleting closes: kept again
    EXPECT_EQ(cache->KeptSessions(), 1u);
    // The file is replaced by another database: the kept session is not used for it.
    std::filesystem::remove(db_);
    {
        // The old file was removed, but on Linux an open session could go on reading it. The new
        // database has the same path and other tables, which makes the two distinguishable.
        sql::OpenOptions o;
        o.create = true;
        sql::Error e;
        auto fresh = sql::Connection::Open(db_, o, &e);
        ASSERT_TRUE(fresh && fresh->Execute("CREATE TABLE [OTHER] ([A] LONG)"));
    }
    {
        auto c = connect(connectString(), true);
        EXPECT_EQ(scalar(c.get(), L"SELECT COUNT(*) FROM [OTHER]"), L"0");
    }
    cache->ClearCache();
    EXPECT_EQ(cache->KeptSessions(), 0u);
    auto plain = connect(connectString(), false);
    // Without reuse, closing ends the session for good and the cache stays empty.
    plain->Close();
    EXPECT_EQ(cache->KeptSessions(), 0u);
}

TEST_F(GravmereTest, TableListByType) {
    auto c = connect(connectString());
    QorOleDbCommand cmd;
    cmd.SetConnection(c.get());
    cmd.SetCommandText(L"CREATE TABLE [MSysQorFields] ([A] LONG)");
    ASSERT_EQ(cmd.Execute(), kStatusOk);
    cmd.SetCommandText(L"CREATE TABLE [_pinlist_o'neil] ([A] LONG)");
    ASSERT_EQ(cmd.Execute(), kStatusOk);
    QorOleDbTables tables;
    std::vector<std::wstring> names;
    // There is no list before a successful Open, and asking for one is reported as failure.
    EXPECT_FALSE(tables.GetTableList(names));
    ASSERT_TRUE(tables.Open(c.get(), nullptr, nullptr, nullptr, L"TABLE"));
    ASSERT_TRUE(tables.GetTableList(names));
    // The fixture created PDS_SETTINGS before COMP, so the names come sorted and not in order of
    // creation. The MSys table is left out here and appears only under the system type.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"COMP", L"PDS_SETTINGS", L"_pinlist_o'neil"}));
    ASSERT_TRUE(tables.Open(c.get(), nullptr, nullptr, nullptr, L"SYSTEM TABLE"));
    ASSERT_TRUE(tables.GetTableList(names));
    // The vector still held the three names from before, so the call must replace its contents and
    // not add to them.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"MSysQorFields"}));
    // A table type that is not supported makes Open fail and also discards the earlier result, so
    // the next GetTableList cannot return stale names.
    EXPECT_FALSE(tables.Open(c.get(), nullptr, nullptr, nullptr, L"LINK"));
    EXPECT_FALSE(tables.GetTableList(names));
    c->Close();
    EXPECT_FALSE(tables.Open(c.get(), nullptr, nullptr, nullptr, L"TABLE"));
}

}  // namespace
