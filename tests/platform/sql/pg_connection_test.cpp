// Sessions on a database server: the same Access statements give the same rows there as on a
// SQLite file, and the server's failures come back as the error kinds the layers above use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "platform/sql/connection.h"
#include "platform/sql/like.h"
#include "platform/sql/pg_connection.h"
#include "tests/platform/sql/support/pg_cluster.h"

namespace {

using sql::Value;
using Rows = std::vector<sql::Statement::Row>;

// Text form used to compare the engines, so it keeps types apart: the integer 1 gives "1", the
// double 1.0 gives "1.000000", and the text 'NULL' has quotes that a null lacks. Doubles are
// compared to six decimals only, and a blob shows as the bare word, without its content.
std::string show(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return "NULL";
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    if (auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
    return "blob";
}

// Keeps the order of rows, so a query compared this way needs an ORDER BY unless it gives one row.
// A space follows every value, also the last: one row holding 2 gives "(2 )", the form that the
// expected strings below are written in.
std::string show(const Rows& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "(";
        for (const auto& v : row) out += show(v) + " ";
        out += ")";
    }
    return out;
}

// A SQLite file and a server database side by side, each given the same statements.
class BothEngines : public ::testing::Test {
protected:
    // Each test gets a new database in the shared cluster and a new SQLite file, so tests may
    // reuse table names such as K. The citext extension is created by the cluster's admin session
    // before the test's own session opens. A failed ASSERT here skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        qortest::PgCluster* cluster = qortest::SharedCluster();
        ASSERT_NE(cluster, nullptr);
        std::string error;
        const std::string db = cluster->CreateDatabase("engineer", &error);
        ASSERT_FALSE(db.empty()) << error;
        ASSERT_TRUE(cluster->Exec(db, "CREATE EXTENSION citext", &error)) << error;
        sql::Error e;
        pg_ = sql::PgConnection::Open(cluster->Options(db), &e);
        ASSERT_TRUE(pg_) << e.message;
        char tmpl[] = "/tmp/qor_both_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sql::OpenOptions so;
        so.create = true;
        lite_ = sql::Connection::Open(dir_ + "/both.db", so, &e);
        ASSERT_TRUE(lite_) << e.message;
    }
    // The SQLite connection closes before its folder is deleted. dir_ is still empty when SetUp
    // stopped before mkdtemp, and then there is nothing to remove.
    void TearDown() override {
        lite_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Runs the statement on both engines even if the first one refuses it, so a failure shows
    // whether one engine or both are at fault. The test goes on after a failure.
    void Both(const std::string& access, const std::vector<Value>& params = {}) {
        EXPECT_TRUE(lite_->Execute(access, params)) << access << ": " << lite_->LastError().message;
        EXPECT_TRUE(pg_->Execute(access, params)) << access << ": " << pg_->LastError().message;
    }
    // The steps are chained with &&, so a null statement is never used and the first failing step
    // ends the chain. After a failure the test is marked failed and the rows read so far are
    // returned.
    Rows Lite(const std::string& access, const std::vector<Value>& params = {}) {
        auto st = lite_->Prepare(access);
        Rows rows;
        EXPECT_TRUE(st && st->BindAll(params) && st->ReadAll(&rows))
            << access << ": " << lite_->LastError().message;
        return rows;
    }
    // Counterpart of Lite() for the server. The column names are required by Query but are not
    // compared.
    Rows Pg(const std::string& access, const std::vector<Value>& params = {}) {
        Rows rows;
        std::vector<std::string> columns;
        EXPECT_TRUE(pg_->Query(access, params, &columns, &rows))
            << access << ": " << pg_->LastError().message;
        return rows;
    }

    std::string dir_;
    std::unique_ptr<sql::Connection> lite_;
    std::unique_ptr<sql::PgConnection> pg_;
};

TEST_F(BothEngines, QueriesGiveTheSameRows) {
    Both("CREATE TABLE [Parts List] ([ID] COUNTER, [Tag] TEXT(20), [Note] MEMO, [N] LONG, [X] DOUBLE)");
    Both("CREATE UNIQUE INDEX ByTag ON [Parts List] ([Tag])");
    // The rows mix what the engines could treat differently: tags in upper and lower case, quotes
    // and brackets in text, letters beyond ASCII, nulls, a negative number and a zero.
    const std::vector<std::vector<Value>> rows = {
        {std::string("K1"), std::string("O'Neil [main]"), int64_t(3), 1.5},
        {std::string("k2"), Value(), int64_t(-7), 2.25},
        {std::string("Motor 10"), std::string("ÄÖ text"), Value(), -0.5},
        {std::string("motor 9"), std::string("50% off_now"), int64_t(1), 0.0},
    };
    // The table and column names are written in another case than in CREATE TABLE, so this also
    // needs names to be found without regard to case.
    for (const auto& r : rows)
        Both("INSERT INTO [parts list] ([TAG], [note], [n], [x]) VALUES (?, ?, ?, ?)", r);
    struct Query {
        const char* access;
        std::vector<Value> params;
    };
    // Rows are compared in order, so the queries sort, except for the one that gives a single row
    // of totals. For example TOP 2 by X descending must give k2 (2.25) and then K1 (1.5), and NOT
    // LIKE '*%*' leaves out both the note with a percent sign and the null note.
    const Query queries[] = {
        {"SELECT [ID], [Tag] FROM [Parts List] ORDER BY [ID]", {}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Tag] = ? ORDER BY [Tag]", {std::string("MOTOR 10")}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Tag] IN ('k1', 'K2') ORDER BY [Tag]", {}},
        {"SELECT [Tag] FROM [Parts List] ORDER BY [Tag]", {}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Note] IS ? ORDER BY [ID]", {Value()}},
        {"SELECT [Tag] FROM [Parts List] WHERE [N] IS ? ORDER BY [ID]", {int64_t(3)}},
        {"SELECT IIF([N] > 0, 'plus', IIF([N] IS NULL, 'none', 'minus')), UCASE([Tag]), LEN([Tag]) "
         "FROM [Parts List] ORDER BY [ID]",
         {}},
        {"SELECT Nz([Note], '-'), MID([Tag], 2, 3) FROM [Parts List] ORDER BY [ID]", {}},
        {"SELECT TOP 2 [Tag] FROM [Parts List] ORDER BY [X] DESC", {}},
        {"SELECT COUNT(*), SUM([N]), MAX([X]) FROM [Parts List]", {}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Tag] LIKE 'motor*' ORDER BY [ID]", {}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Note] LIKE ? ORDER BY [ID]", {std::string("*[[]main]")}},
        {"SELECT [Tag] FROM [Parts List] WHERE [Note] NOT LIKE '*%*' ORDER BY [ID]", {}},
        {"SELECT [Tag] FROM [Parts List] WHERE [X] > ? ORDER BY [ID]", {1.0}},
    };
    for (const auto& q : queries) {
        const Rows lite = Lite(q.access, q.params);
        const Rows pg = Pg(q.access, q.params);
        EXPECT_EQ(show(pg), show(lite)) << q.access;
        // Two empty results would be equal too, so without this check a query that wrongly finds
        // nothing on both engines would pass.
        EXPECT_FALSE(lite.empty()) << q.access;  // every query finds something
    }
    // Keys compare without case on both: a tag that differs only in case is refused.
    EXPECT_FALSE(lite_->Execute("INSERT INTO [Parts List] ([Tag]) VALUES ('MOTOR 9')"));
    // The stored tag is 'motor 9' and the unique index ByTag refuses 'MOTOR 9'. Both engines must
    // report the same kind, as callers tell failures apart by kind and not by message.
    EXPECT_EQ(lite_->LastError().kind, sql::ErrorKind::kConstraint);
    EXPECT_FALSE(pg_->Execute("INSERT INTO [Parts List] ([Tag]) VALUES ('MOTOR 9')"));
    EXPECT_EQ(pg_->LastError().kind, sql::ErrorKind::kConstraint) << pg_->LastError().message;
    // Changes count the same, a joined delete removes the same rows.
    Both("UPDATE [Parts List] SET [N] = 0 WHERE [Tag] LIKE 'K#'");
    // Changes() must still speak of the UPDATE, so it is read before any other statement runs.
    // 'K#' matches K1 and k2, hence 2.
    EXPECT_EQ(pg_->Changes(), lite_->Changes());
    EXPECT_EQ(pg_->Changes(), 2);
    // A self-join that keeps the row with the lowest ID for each value of N. K1 and k2 both hold 0
    // after the update, so k2 goes. 'Motor 10' stays because a null equals nothing, not even
    // itself, and 'motor 9' is alone with its 1.
    Both(
        "DELETE DISTINCTROW A.* FROM [Parts List] AS A INNER JOIN [Parts List] AS B ON (A.[N] = B.[N]) "
        "WHERE A.[ID] > B.[ID]");
    EXPECT_EQ(show(Pg("SELECT [ID] FROM [Parts List] ORDER BY [ID]")),
              show(Lite("SELECT [ID] FROM [Parts List] ORDER BY [ID]")));
}

// Every Access pattern matches on the server exactly what it matches in like.h, given as a
// literal and as a parameter.
TEST_F(BothEngines, LikePatternsMatchAsAccessDoes) {
    Both("CREATE TABLE [V] ([S] TEXT(50))");
    const char* values[] = {"",      "a",   "A",   "abc",    "aBc",         "a1c",
                            "a-c",   "a]c", "a[c", "a*c",    "a?c",         "a#c",
                            "x.y",   "x+y", "50%", "o'neil", "line\nbreak", "ß",
                            "Ärger", "12",  "1a",  "$^(|)",  "back\\slash", "{1}"};
    // The values include characters with a meaning in regular expressions or in SQL's own LIKE,
    // such as $^(|), {1}, a backslash and %, which must be taken as plain text on the server.
    for (const char* v : values) Both("INSERT INTO [V] ([S]) VALUES (?)", {std::string(v)});
    const char* patterns[] = {"*",     "a",           "a*",       "*c",    "a?c",   "a#c",
                              "##",    "a[b-d]c",     "a[!b-d]c", "a[-]c", "a[]]c", "a[[]c",
                              "a[*]c", "a[?]c",       "a[#]c",    "x.y",   "x+y",   "50%",
                              "o'*",   "*\n*",        "ä*",       "[!]",   "[]",    "a[z-a]c",
                              "$^(|)", "back\\slash", "{1}",      "*[0-9]"};
    // AccessLike is the reference here: the expected set is worked out from it and not written by
    // hand. The SQLite side is filled but not queried.
    for (const char* p : patterns) {
        std::set<std::string> expected;
        for (const char* v : values) {
            // An invalid pattern would count as matching nothing, yet Pg() demands that the query
            // succeeds. The list above therefore has to hold valid patterns only; the invalid one
            // is tested after the loop.
            if (sql::AccessLike(p, v) == sql::LikeResult::kMatch) expected.insert(v);
        }
        // A literal pattern is known when the statement is translated, a parameter only when it
        // runs, so the two forms are checked separately.
        for (bool literal : {true, false}) {
            // Builds an SQL literal by doubling each quote: o'* becomes 'o''*'.
            std::string quoted = "'";
            for (const char* c = p; *c; ++c)
                quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
            quoted += "'";
            const std::string access = "SELECT [S] FROM [V] WHERE [S] LIKE " + (literal ? quoted : "?");
            const Rows rows =
                Pg(access, literal ? std::vector<Value>{} : std::vector<Value>{std::string(p)});
            std::set<std::string> got;
            // std::get throws if the column is not text, so the empty string has to come back as
            // an empty string and not as null. The set compares by case, which keeps "a" and "A"
            // as two separate results.
            for (const auto& r : rows) got.insert(std::get<std::string>(r[0]));
            EXPECT_EQ(got, expected) << "pattern " << p << (literal ? " (literal)" : " (parameter)");
        }
    }
    // The set in "a[b" is never closed. Given as a parameter, that must fail the statement instead
    // of quietly matching no rows.
    EXPECT_FALSE(pg_->Execute("SELECT [S] FROM [V] WHERE [S] LIKE ?", {std::string("a[b")}));
    EXPECT_NE(pg_->LastError().message.find("Invalid pattern"), std::string::npos);
}

TEST_F(BothEngines, ServerFailuresHaveTheirKinds) {
    struct Case {
        const char* access;
        sql::ErrorKind kind;
    };
    // The table and its row with ID 1 are what the cases run into: the second insert of 1 breaks
    // the primary key, and creating [k] collides with [K] because names ignore case.
    Both("CREATE TABLE [K] ([ID] LONG NOT NULL PRIMARY KEY, [T] TEXT(10))");
    Both("INSERT INTO [K] ([ID], [T]) VALUES (1, 'a')");
    const Case cases[] = {
        {"SELECT * FROM [Missing]", sql::ErrorKind::kNoSuchTable},
        {"SELECT [Nope] FROM [K]", sql::ErrorKind::kNoSuchColumn},
        {"INSERT INTO [K] ([ID]) VALUES (1)", sql::ErrorKind::kConstraint},
        {"CREATE TABLE [k] ([A] LONG)", sql::ErrorKind::kTableExists},
        {"SELECT FROM WHERE", sql::ErrorKind::kSyntax},
        {"SELECT * FROM [C:\\x.mdb].[K]", sql::ErrorKind::kSyntax},
    };
    // No transaction is open, so a refused statement affects only itself and the same session can
    // serve the next case.
    for (const auto& c : cases) {
        EXPECT_FALSE(pg_->Execute(c.access)) << c.access;
        EXPECT_EQ(pg_->LastError().kind, c.kind) << c.access << ": " << pg_->LastError().message;
    }
}

// A statement that fails inside a transaction takes the whole transaction with it: Commit
// reports the failure and nothing of it stays.
TEST_F(BothEngines, FailedStatementRollsTheTransactionBack) {
    ASSERT_TRUE(pg_->Execute("CREATE TABLE [K] ([ID] LONG NOT NULL PRIMARY KEY)"));
    // The first insert is valid and the second repeats its key. Row 1 must vanish although its own
    // insert succeeded.
    ASSERT_TRUE(pg_->BeginImmediate());
    EXPECT_TRUE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (1)"));
    EXPECT_FALSE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (1)"));
    // The failed statement does not end the transaction by itself. The caller still has to call
    // Commit or Rollback, and Commit then returns false and closes it.
    EXPECT_TRUE(pg_->InTransaction());
    EXPECT_FALSE(pg_->Commit());
    EXPECT_FALSE(pg_->InTransaction());
    EXPECT_TRUE(Pg("SELECT * FROM [K]").empty());
    // A second transaction on the same session shows that nothing of the failed one lingers. Only
    // its row 2 is found.
    ASSERT_TRUE(pg_->BeginImmediate());
    EXPECT_TRUE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (2)"));
    EXPECT_TRUE(pg_->Commit());
    EXPECT_EQ(show(Pg("SELECT [ID] FROM [K]")), "(2 )");
}

// Rows queued in a transaction (sent without waiting for their answers, several batches of
// them) are all there after the commit. A row refused in the middle of a batch fails the next
// call with its own error, the commit rolls everything back, and the session goes on.
TEST_F(BothEngines, QueuedRowsAreWholeOrNotAtAll) {
    ASSERT_TRUE(pg_->Execute("CREATE TABLE [K] ([ID] LONG NOT NULL PRIMARY KEY, [NAME] TEXT(40))"));
    const std::string insert = "INSERT INTO [K] ([ID], [NAME]) VALUES (?, ?)";
    // Two whole batches and 37 rows more, so that rows are still waiting when the commit comes.
    const int rows = int(sql::PgConnection::kQueueBatch) * 2 + 37;
    // Rows 0, 7, 14 and so on carry a null, so nulls and text alternate within a batch. The quote
    // and the brackets in the text must pass as plain data.
    auto name = [](int i) -> Value {
        if (i % 7 == 0) return Value{};  // NULL
        return std::string("O'Neil's [plan] no. ") + std::to_string(i);
    };
    ASSERT_TRUE(pg_->BeginImmediate());
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(pg_->Queue(insert, {int64_t(i), name(i)})) << i;
    // Some rows are still unsent or unanswered at this point. Commit has to deal with them first,
    // which is why the count must be 0 after it.
    EXPECT_GT(pg_->Queued(), 0u);
    ASSERT_TRUE(pg_->Commit()) << pg_->LastError().message;
    EXPECT_EQ(pg_->Queued(), 0u);
    const Rows written = Pg("SELECT [ID], [NAME] FROM [K] ORDER BY [ID]");
    ASSERT_EQ(written.size(), size_t(rows));
    for (int i = 0; i < rows; ++i)
        EXPECT_EQ(show(Rows{written[size_t(i)]}), show(Rows{{int64_t(i), name(i)}})) << i;

    // The refused row is placed by batch: batch + 10 lies in the second batch, with plenty of rows
    // after it to notice the failure, while 2 * batch + 10 lies among the last 37 rows, so a later
    // call has to bring the error out.
    const int batch = int(sql::PgConnection::kQueueBatch);
    struct Case {
        const char* name;
        int refused;        // the row that repeats a key
        bool executeAfter;  // a plain statement follows the rows (else the commit does)
    } cases[] = {
        {"a later batch is refused", batch + 10, false},
        {"the next statement fails", 2 * batch + 10, true},
        {"the commit fails", 2 * batch + 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int refused = c.refused;
        ASSERT_TRUE(pg_->BeginImmediate());
        bool failed = false;
        // Queue may accept the bad row and report it only at a later call, so the loop stops at
        // the first false, whichever row that is.
        for (int i = 0; i < rows && !failed; ++i) {
            // Row `refused` repeats a key the table holds; the others are new.
            const int64_t id = i == refused ? 3 : rows + i;
            // Key 3 was committed above, while rows + i starts just past the last key in the
            // table. The cases can use the same new keys because each one is rolled back.
            failed = !pg_->Queue(insert, {id, name(i)});
        }
        if (!failed && c.executeAfter) {
            // Key -1 is new and would be accepted on its own, so a failure here can only come from
            // a row queued before it.
            EXPECT_FALSE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (?)", {int64_t(-1)}));
            failed = true;
        }
        // Without an earlier failure there is no error to look at yet; the Commit below is then
        // the first call to report it.
        if (failed) {
            EXPECT_EQ(pg_->LastError().kind, sql::ErrorKind::kConstraint) << pg_->LastError().message;
        }
        EXPECT_FALSE(pg_->Commit());
        // Commit must name the original cause even when an earlier call has already reported it.
        EXPECT_NE(pg_->LastError().message.find("duplicate key"), std::string::npos)
            << pg_->LastError().message;
        EXPECT_FALSE(pg_->InTransaction());
        // The count is still that of the first commit, so neither the rows before the refused one
        // nor those after it were kept.
        EXPECT_EQ(show(Pg("SELECT count(*) FROM [K]")), "(" + std::to_string(rows) + " )");
    }
    // Outside a transaction nothing is queued; the session works as before.
    EXPECT_FALSE(pg_->Queue(insert, {int64_t(-2), Value{}}));
    EXPECT_EQ(pg_->LastError().kind, sql::ErrorKind::kMisuse);
    // The refused Queue call must not harm the session: a plain Execute of the same statement goes
    // through.
    EXPECT_TRUE(pg_->Execute(insert, {int64_t(-3), std::string("after")}));
    EXPECT_EQ(show(Pg("SELECT [NAME] FROM [K] WHERE [ID] = -3")), "('after' )");
}

// A key lock of one transaction keeps a second session waiting; the busy time-out ends the
// wait with kBusy, the end of the first transaction lets the second one through.
TEST_F(BothEngines, KeyLockHoldsUntilTheTransactionEnds) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    sql::PgOptions o = cluster->Options(pg_->database());
    // Both sessions run in this one thread, so the wait for the lock has to end by itself: the
    // commit that frees it comes later in the same test. 200 ms keeps that wait short.
    o.busyTimeoutMs = 200;
    sql::Error e;
    auto other = sql::PgConnection::Open(o, &e);
    ASSERT_TRUE(other) << e.message;
    ASSERT_TRUE(pg_->BeginImmediate());
    ASSERT_TRUE(pg_->LockKey(7, 42));
    ASSERT_TRUE(other->BeginImmediate());
    // Both numbers make up the key: (7, 43) is free while (7, 42) is held.
    EXPECT_TRUE(other->LockKey(7, 43)) << other->LastError().message;  // another key is free
    EXPECT_FALSE(other->LockKey(7, 42));
    EXPECT_EQ(other->LastError().kind, sql::ErrorKind::kBusy) << other->LastError().message;
    // Ends the second session's transaction after the failed wait, so that it can begin a new one
    // below.
    EXPECT_TRUE(other->Rollback());
    // LockKey(7, 42) is tried again only after this commit. No unlock call is made: the end of the
    // transaction releases the key.
    ASSERT_TRUE(pg_->Commit());
    ASSERT_TRUE(other->BeginImmediate());
    EXPECT_TRUE(other->LockKey(7, 42)) << other->LastError().message;
    EXPECT_TRUE(other->Commit());
}

// A session whose server went away fails with kConnectionLost, and connects again once the
// server is back; what was committed before is there.
TEST_F(BothEngines, LostSessionReconnects) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    ASSERT_TRUE(pg_->Execute("CREATE TABLE [K] ([ID] LONG)"));
    ASSERT_TRUE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (?)", {int64_t(5)}));
    std::string error;
    // The crash hits the cluster that other tests share, so it has to be running again at the end.
    // The checks up to Restart are EXPECTs, since an ASSERT would leave the test with the server
    // down.
    ASSERT_TRUE(cluster->Stop(true, &error)) << error;
    EXPECT_FALSE(pg_->Execute("INSERT INTO [K] ([ID]) VALUES (6)"));
    EXPECT_EQ(pg_->LastError().kind, sql::ErrorKind::kConnectionLost) << pg_->LastError().message;
    EXPECT_TRUE(pg_->IsLost());
    // With the server still down Reconnect must fail with the same kind, and a later attempt must
    // still be able to succeed.
    EXPECT_FALSE(pg_->Reconnect());
    EXPECT_EQ(pg_->LastError().kind, sql::ErrorKind::kConnectionLost);
    ASSERT_TRUE(cluster->Restart(&error)) << error;
    ASSERT_TRUE(pg_->Reconnect()) << pg_->LastError().message;
    // Only 5 is there: it was committed before the crash, and the insert of 6 failed and is not
    // repeated by Reconnect.
    EXPECT_EQ(show(Pg("SELECT [ID] FROM [K]")), "(5 )");
}

TEST(PgSession, PasswordRolesAndRefusals) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    std::string error;
    const std::string db = cluster->CreateDatabase("secured", &error);
    ASSERT_FALSE(db.empty()) << error;
    struct Case {
        const char* user;
        std::string password;
        const char* database;
        bool opens;
    };
    // The first three cases differ only in the password of a role that needs one. In the last, the
    // role needs no password and the database is what is missing. A null database stands for the
    // one created above.
    const Case cases[] = {
        {"secured", qortest::kSecuredPassword, nullptr, true},
        {"secured", "wrong-secret-42", nullptr, false},
        {"secured", "", nullptr, false},
        {"engineer", "", "no_such_db", false},
    };
    for (const auto& c : cases) {
        sql::PgOptions o = cluster->Options(c.database ? c.database : db, c.user);
        o.password = c.password;
        sql::Error e;
        auto s = sql::PgConnection::Open(o, &e);
        EXPECT_EQ(bool(s), c.opens) << c.user << ": " << e.message;
        if (!c.opens) {
            EXPECT_EQ(e.kind, sql::ErrorKind::kCantOpen);
            EXPECT_FALSE(e.message.empty());
            if (!c.password.empty()) {
                // An error message may end up in a log or on the screen, so it must not contain
                // the password. The empty password is left out because find("") succeeds in any
                // text.
                EXPECT_EQ(e.message.find(c.password), std::string::npos) << e.message;
            }
        } else {
            // The role owns this database, so after logging in it must also be able to create a
            // table.
            EXPECT_TRUE(s->Execute("CREATE TABLE [T] ([A] LONG)")) << s->LastError().message;
        }
    }
}

}  // namespace
