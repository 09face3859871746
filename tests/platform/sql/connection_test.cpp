/*
 * Runs the sql layer against real SQLite files in a fresh folder for each test. Statements reach
 * it by two routes: Execute and Prepare take Access SQL, while ExecuteSqlite, PrepareSqlite and
 * PrepareKept take SQLite's own. The tests cover binding, statements kept between runs, Access
 * text comparison and LIKE, locking between connections, table rebuilds, attached databases and
 * failed opens. Many check both the refusal, through LastError, and that the data stayed as it
 * was.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/sql/connection.h"
#include "platform/win/clock.h"

namespace {

using sql::Connection;
using sql::ErrorKind;
using sql::Statement;
using sql::Value;

// Gives each test its own folder, so several connections can open the same file by name and
// nothing carries over to the next test.
class SqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor_sql_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Opens a file in the test's folder, creating it if need be. A test that needs a missing file
    // to fail must call Connection::Open itself, as this helper turns creation on.
    std::unique_ptr<Connection> open(const std::string& name, sql::OpenOptions options = {}) {
        // Creation is turned on unless the caller asks for read-only access; an explicit create
        // stays as given.
        options.create = options.create || !options.readOnly;
        sql::Error error;
        auto c = Connection::Open(dir_ + "/" + name, options, &error);
        EXPECT_TRUE(c) << error.message;
        return c;
    }
    // Runs Access SQL and returns the first column of its first row as text. The markers "<no
    // row>" and "<null>" keep an empty result, a NULL and an empty string apart in a failed
    // comparison.
    static std::string one(Connection& c, const std::string& access) {
        auto st = c.Prepare(access);
        EXPECT_TRUE(st) << c.LastError().message;
        if (!st || st->Step() != Statement::StepResult::kRow) return "<no row>";
        return st->IsNull(0) ? "<null>" : st->Text(0);
    }

    std::string dir_;
};

TEST_F(SqlTest, ExactlyOneStatementRuns) {
    auto c = open("a.db");
    ASSERT_TRUE(c->Execute("CREATE TABLE [T] ([A] TEXT(10))"));
    EXPECT_FALSE(c->Execute("INSERT INTO [T] VALUES ('x'); DROP TABLE [T]"));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kSyntax);
    // The SQLite route must refuse a second statement as well, with a message of its own.
    EXPECT_FALSE(c->ExecuteSqlite("INSERT INTO T VALUES ('x'); DROP TABLE T"));
    EXPECT_NE(c->LastError().message.find("after end"), std::string::npos);
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T]"), "0");  // neither part ran
    // Only a comment follows the semicolon, so this still counts as one statement.
    EXPECT_TRUE(c->ExecuteSqlite("INSERT INTO T VALUES ('y'); -- note"));
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T]"), "1");
}

TEST_F(SqlTest, ValuesAreBoundNotSpliced) {
    auto c = open("a.db");
    ASSERT_TRUE(c->Execute("CREATE TABLE [T] ([A] TEXT(50), [N] LONG, [B] LONGBINARY)"));
    // Pasted into the SQL, the apostrophe would end the literal and the rest would be read as SQL.
    // Bound, it has to come back character for character.
    const std::string evil = "O'NEIL'); DROP TABLE [T]; --";
    ASSERT_TRUE(
        c->Execute("INSERT INTO [T] VALUES (?, ?, ?)", {evil, int64_t(42), sql::Blob{0, 1, 2}}));
    auto st = c->Prepare("SELECT [A], [N], [B] FROM [T] WHERE [A] = ?");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->BindAll({evil}));
    ASSERT_EQ(st->Step(), Statement::StepResult::kRow);
    EXPECT_EQ(st->Text(0), evil);
    EXPECT_EQ(st->Int64(1), 42);
    EXPECT_EQ(st->BlobValue(2), (sql::Blob{0, 1, 2}));
    // Three placeholders but one value: the count mismatch is refused as misuse and not filled up
    // with NULL.
    EXPECT_FALSE(c->Execute("INSERT INTO [T] VALUES (?, ?, ?)", {std::string("a")}));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kMisuse);
}

// A statement that ExecuteSqlite runs again is kept prepared between runs: each run binds its
// own values, a schema change is followed, a failed run is not kept, and a kept statement
// holds no lock on the file.
TEST_F(SqlTest, AStatementRunAgainTakesItsNewValues) {
    auto c = open("a.db");
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (A TEXT, N INTEGER UNIQUE)"));
    // Each round inserts i and deletes i - 20. For i below 20 the delete matches nothing; from 20
    // on it removes 0 to 19, so 20 to 39 remain.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO T (A, N) VALUES (?, ?)",
                                     {Value(std::string("v") + std::to_string(i)), Value(int64_t(i))}));
        ASSERT_TRUE(c->ExecuteSqlite("DELETE FROM T WHERE N = ?", {Value(int64_t(i - 20))}));
    }
    EXPECT_EQ(one(*c, "SELECT group_concat(A) FROM (SELECT A FROM T ORDER BY N)"),
              "v20,v21,v22,v23,v24,v25,v26,v27,v28,v29,v30,v31,v32,v33,v34,v35,v36,v37,v38,v39");
    // A refused run (unique N) fails as before and the statement works again afterwards.
    EXPECT_FALSE(c->ExecuteSqlite("INSERT INTO T (A, N) VALUES (?, ?)",
                                  {Value(std::string("x")), Value(int64_t(39))}));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kConstraint);
    // The failed insert must leave nothing behind that blocks the same text from running with
    // other values.
    EXPECT_TRUE(c->ExecuteSqlite("INSERT INTO T (A, N) VALUES (?, ?)",
                                 {Value(std::string("y")), Value(int64_t(99))}));
    // The table is made anew with another column order: the kept statement follows it.
    ASSERT_TRUE(c->ExecuteSqlite("DROP TABLE T"));
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (N INTEGER, B TEXT, A TEXT)"));
    // A has moved from first to third place. The insert names its columns, so 'z' must still land
    // in A and 1 in N, which the next line reads as "z1".
    ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO T (A, N) VALUES (?, ?)",
                                 {Value(std::string("z")), Value(int64_t(1))}));
    EXPECT_EQ(one(*c, "SELECT A || N FROM T"), "z1");
    // Kept statements hold no lock: another connection writes at once.
    ASSERT_TRUE(c->ExecuteSqlite("SELECT * FROM T"));
    auto other = open("a.db", [] {
        sql::OpenOptions o;
        // With no waiting time, a lock still held by the first connection fails the write at once
        // instead of hiding behind a wait.
        o.busyTimeoutMs = 0;
        return o;
    }());
    ASSERT_TRUE(other->BeginImmediate()) << other->LastError().message;
    ASSERT_TRUE(other->ExecuteSqlite("DELETE FROM T"));
    EXPECT_TRUE(other->Commit()) << other->LastError().message;
}

// GetInto reads what Get reads into a value kept from row to row, whatever kind the value held.
TEST_F(SqlTest, GetIntoReadsWhatGetReadsIntoTheRoomItIsGiven) {
    auto c = open("a.db");
    // V has no declared type, so SQLite stores each value in the kind it was bound with and
    // converts nothing.
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (N INTEGER, V)"));
    // Neighbours differ in kind or length, so the reused value must switch between text, blob,
    // number and null. The text with a zero byte inside is built with its length, as a plain
    // literal would end at that byte.
    const std::vector<Value> values = {
        std::string(100, 'a'), sql::Blob{1, 2, 3},     std::string(), int64_t{-5},
        sql::Blob{},           std::string("b\0c", 3), 2.5,           std::monostate{},
        std::string("short"),
    };
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO T VALUES (?, ?)", {int64_t(i), values[i]}));
    }
    auto st = c->PrepareSqlite("SELECT V FROM T ORDER BY N");
    ASSERT_TRUE(st);
    // Starts longer than any value read, so that characters left over from earlier content would
    // show up in the comparison.
    Value into = std::string(200, 'x');
    for (const Value& expected : values) {
        ASSERT_EQ(st->Step(), Statement::StepResult::kRow);
        st->GetInto(0, into);
        // Checked twice: against Get for the same row, and against the value that was inserted.
        EXPECT_EQ(into, st->Get(0));
        EXPECT_EQ(into, expected);
    }
}

// ExecuteSqlite lends its values to the kept statement for the run only: once they are gone,
// the statement lent again holds none of them (a text or blob freed with its vector would be
// read otherwise), and the rows written hold the values as they were.
TEST_F(SqlTest, ExecuteLendsItsValuesForTheRunOnly) {
    auto c = open("a.db");
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (A TEXT, B BLOB)"));
    const std::string insert = "INSERT INTO T VALUES (?, ?)";
    for (int i = 0; i < 3; ++i) {
        // Held by pointer so that the vector and its buffers are freed at the end of each round,
        // before the statement runs again. Each round has its own content: round 1 binds 41 times
        // 'b' and 30 bytes of value 1.
        auto values = std::make_unique<std::vector<Value>>(
            std::vector<Value>{std::string(40 + i, 'a' + i), sql::Blob(30, uint8_t(i))});
        ASSERT_TRUE(c->ExecuteSqlite(insert, *values)) << c->LastError().message;
    }
    {
        // Takes the same text without binding anything. SQLite reads an unbound parameter as NULL,
        // so this run adds a row of two NULLs, unless values from the last round are still
        // attached.
        auto st = c->PrepareKept(insert);
        ASSERT_TRUE(st);
        ASSERT_EQ(st->Step(), Statement::StepResult::kDone) << c->LastError().message;
    }
    auto st = c->PrepareSqlite("SELECT A, B FROM T ORDER BY rowid");
    ASSERT_TRUE(st);
    std::vector<Statement::Row> rows;
    ASSERT_TRUE(st->ReadAll(&rows));
    // Three rows from the loop and one from the run without values.
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[size_t(i)][0], Value(std::string(40 + i, 'a' + i)));
        EXPECT_EQ(rows[size_t(i)][1], Value(sql::Blob(30, uint8_t(i))));
    }
    // Proves that the lent values were cleared: the last row holds nothing from round 2.
    EXPECT_EQ(rows[3], (Statement::Row{std::monostate{}, std::monostate{}}));
}

// PrepareKept lends a kept statement: the same text finds the same prepared statement again,
// also behind many other texts, two uses at once get two statements, a schema change makes
// a kept statement follow the new table, and a lent statement given back holds no lock.
TEST_F(SqlTest, KeptStatementsAreLentAndFollowTheSchema) {
    auto c = open("a.db");
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (A TEXT, N INTEGER)"));
    ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO T VALUES ('a', 1)"));
    const std::string read = "SELECT A FROM T WHERE N = ?";
    // Kept only to compare addresses later; the handle tells whether the same prepared statement
    // came back.
    sqlite3_stmt* first = nullptr;
    {
        auto st = c->PrepareKept(read);
        ASSERT_TRUE(st) << c->LastError().message;
        first = st->handle();
        ASSERT_TRUE(st->Bind(1, int64_t(1)));
        ASSERT_EQ(st->Step(), Statement::StepResult::kRow);
        EXPECT_EQ(st->Text(0), "a");
        // The same text while the first is lent: a statement of its own.
        auto again = c->PrepareKept(read);
        ASSERT_TRUE(again);
        EXPECT_NE(again->handle(), first);
    }
    // Forty other texts run meanwhile; the first is still kept.
    for (int i = 0; i < 40; ++i) {
        // The number makes each text different, so each one asks for a place among the kept
        // statements.
        ASSERT_TRUE(c->ExecuteSqlite("SELECT " + std::to_string(i) + " FROM T"));
    }
    {
        auto st = c->PrepareKept(read);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->handle(), first);
        ASSERT_EQ(st->Step(), Statement::StepResult::kRow);  // the bindings stay
        EXPECT_EQ(st->Text(0), "a");
    }
    // The table is made anew with its columns elsewhere: the kept statement reads the new one.
    ASSERT_TRUE(c->ExecuteSqlite("DROP TABLE T"));
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (N INTEGER, B TEXT, A TEXT)"));
    // The columns are now N, B, A. A statement still reading by its old column position would not
    // find 'new'.
    ASSERT_TRUE(c->ExecuteSqlite("INSERT INTO T VALUES (1, 'b', 'new')"));
    {
        auto st = c->PrepareKept(read);
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->Bind(1, int64_t(1)));
        ASSERT_EQ(st->Step(), Statement::StepResult::kRow) << c->LastError().message;
        EXPECT_EQ(st->Text(0), "new");
        // Left on its row: giving it back resets it, so another connection writes at once.
    }
    auto other = open("a.db", [] {
        sql::OpenOptions o;
        // No waiting here either: a read lock left by the statement that stopped on its row would
        // make the DELETE fail straight away.
        o.busyTimeoutMs = 0;
        return o;
    }());
    ASSERT_TRUE(other->ExecuteSqlite("DELETE FROM T")) << other->LastError().message;
    // A text that cannot be prepared lends nothing.
    EXPECT_FALSE(c->PrepareKept("SELECT nope FROM T"));
    // The lent object tests false, and the reason is found in LastError as for any other failure.
    EXPECT_EQ(c->LastError().kind, ErrorKind::kNoSuchColumn);
}

// A statement lent while more texts run than the connection keeps comes back to be kept, and
// so do the newest texts.
TEST_F(SqlTest, ALentStatementOutlastsTheTextsRunMeanwhile) {
    auto c = open("a.db");
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE T (N INTEGER UNIQUE)"));
    const std::string read = "SELECT count(*) FROM T";
    sqlite3_stmt* lent = nullptr;
    {
        // Stays lent through the whole loop and is given back at the closing brace, after a
        // hundred newer texts have run.
        auto st = c->PrepareKept(read);
        ASSERT_TRUE(st);
        lent = st->handle();
        for (int i = 1; i <= 100; ++i) {
            ASSERT_TRUE(c->ExecuteSqlite("SELECT " + std::to_string(i) + " FROM T"));
        }
    }
    // The temporary lives to the end of the full expression, so the statement is back with the
    // connection before the next line asks for another. Only its address is compared.
    EXPECT_EQ(c->PrepareKept(read)->handle(), lent);
    // This text was the last one run in the loop. Asking twice must give the same handle, which
    // shows that the late return of the lent statement did not keep new texts from being kept.
    sqlite3_stmt* newest = c->PrepareKept("SELECT 100 FROM T")->handle();
    EXPECT_EQ(c->PrepareKept("SELECT 100 FROM T")->handle(), newest);
}

TEST_F(SqlTest, TextComparesWithoutCaseAndLikeIsAccessLike) {
    auto c = open("a.db");
    ASSERT_TRUE(c->Execute("CREATE TABLE [T] ([NAME] TEXT(20), [M] MEMO)"));
    // The unique index must compare as the column does, without case; this is what makes 'MOTOR1'
    // collide with 'Motor1' below.
    ASSERT_TRUE(c->Execute("CREATE UNIQUE INDEX IX ON [T] ([NAME])"));
    ASSERT_TRUE(c->Execute("INSERT INTO [T] VALUES ('Motor1', 'x%y')"));
    EXPECT_FALSE(c->Execute("INSERT INTO [T] VALUES ('MOTOR1', '')"));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kConstraint);
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T] WHERE [NAME] = 'motor1'"), "1");
    // The star takes any run of characters and # one digit: here "or" and "1".
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T] WHERE [NAME] LIKE 'MOT*#'"), "1");
    // The percent sign is an ordinary character in Access patterns, so it doesn't match the rest
    // of Motor1; in the next check it matches itself.
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T] WHERE [NAME] LIKE 'MOT%'"), "0");
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T] WHERE [M] LIKE 'x%y'"), "1");
    // The bracket is never closed. Such a pattern must fail the statement with a message, not just
    // match nothing.
    EXPECT_FALSE(c->Execute("SELECT * FROM [T] WHERE [NAME] LIKE '[ab'"));
    EXPECT_NE(c->LastError().message.find("Invalid pattern"), std::string::npos);
}

// A pattern read once for a statement answers as a pattern read for each row: a constant, a
// parameter bound anew after a reset, and a pattern that changes from row to row.
TEST_F(SqlTest, LikeGivesTheSameAnswersWhetherItsPatternIsConstantOrChanges) {
    auto c = open("a.db");
    ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE t(n INTEGER PRIMARY KEY, v TEXT, p TEXT)"));
    ASSERT_TRUE(c->ExecuteSqlite(
        "INSERT INTO t(v, p) VALUES ('KA5', 'K?5'), ('kb5', 'K[A-B]5'), ('KC5', 'K[!C]5'), "
        "('K15', 'K#5'), ('ka', '*A'), ('x', '[x')"));
    // The rows are numbered 1 to 6 in the order inserted. The question mark takes exactly one
    // character, so the four three-character values ending in 5 match.
    EXPECT_EQ(one(*c, "SELECT group_concat(n) FROM t WHERE v LIKE 'K?5'"), "1,2,3,4");
    EXPECT_EQ(one(*c, "SELECT group_concat(n) FROM t WHERE v LIKE 'k[!c]5'"), "1,2,4");
    // Each row is tested against its own pattern. Row 3 fails, as KC5 is just what [!C] shuts out,
    // and n < 6 keeps away row 6 with its unclosed bracket.
    EXPECT_EQ(one(*c, "SELECT group_concat(n) FROM (SELECT n FROM t WHERE n < 6 AND v LIKE p)"),
              "1,2,4,5");
    EXPECT_FALSE(c->ExecuteSqlite("SELECT count(*) FROM t WHERE v LIKE p"));  // row 6: '[x'
    EXPECT_NE(c->LastError().message.find("Invalid pattern"), std::string::npos);
    auto st = c->PrepareSqlite("SELECT group_concat(n) FROM t WHERE v LIKE ?");
    ASSERT_TRUE(st);
    for (const auto& [pattern, rows] :
         std::vector<std::pair<std::string, std::string>>{{"K?5", "1,2,3,4"},
                                                          {"*5", "1,2,3,4"},
                                                          {"k[a]*", "1,5"},
                                                          {"#", ""}}) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes first.
        ASSERT_TRUE(st->Reset());
        ASSERT_TRUE(st->Bind(1, sql::Value(pattern)));
        ASSERT_EQ(st->Step(), sql::Statement::StepResult::kRow);
        // For "#" no value is a single digit, so group_concat yields NULL, which Text must give as
        // an empty string.
        EXPECT_EQ(st->Text(0), rows) << pattern;
    }
}

TEST_F(SqlTest, KeepsARollbackJournal) {
    {
        // The inner scope closes this connection. WAL mode is recorded in the database file
        // itself, so the next open finds it still set and has to switch it back.
        auto c = open("a.db");
        ASSERT_TRUE(c->ExecuteSqlite("CREATE TABLE t(x)"));
        auto st = c->PrepareSqlite("PRAGMA journal_mode=WAL");  // as another tool might
        ASSERT_TRUE(st);
        st->Step();
    }
    auto c = open("a.db");
    EXPECT_EQ(one(*c, "SELECT * FROM pragma_journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.db-wal"));
}

TEST_F(SqlTest, LockedFileWaitsTheBusyTimeoutThenFails) {
    win::clock::ScopedTimeScale fast(2000.0);  // 60000 ms pass in 30 ms
    auto holder = open("a.db");
    ASSERT_TRUE(holder->Execute("CREATE TABLE [T] ([N] LONG)"));
    auto writer = open("a.db");
    // Takes the write lock without writing anything, and holds it until the Commit below.
    ASSERT_TRUE(holder->BeginImmediate());
    const uint64_t start = win::clock::NowMs();
    EXPECT_FALSE(writer->Execute("INSERT INTO [T] VALUES (1)"));
    EXPECT_EQ(writer->LastError().kind, ErrorKind::kBusy);
    // Both readings come from the scaled clock, so the wait is measured in the same time as the
    // timeout. No timeout is set here; the default must last at least 60000 ms.
    EXPECT_GE(win::clock::NowMs() - start, 60000u);
    ASSERT_TRUE(holder->Commit());
    // The same connection must work again once the lock is gone.
    EXPECT_TRUE(writer->Execute("INSERT INTO [T] VALUES (1)"));
}

TEST_F(SqlTest, TwoWritersWaitForEachOther) {
    {
        auto c = open("a.db");
        ASSERT_TRUE(c->Execute("CREATE TABLE [T] ([W] LONG, [N] LONG)"));
    }
    // Both threads count their failures here. It is atomic because they may add at the same
    // moment, and it is checked on the main thread after the joins.
    std::atomic<int> failures{0};
    auto work = [&](int who) {
        sql::Error error;
        // Each thread opens a connection of its own, so the two meet at the file's lock and not
        // inside one connection. The options stay empty, as the file already exists.
        auto c = Connection::Open(dir_ + "/a.db", {}, &error);
        if (!c) {
            ++failures;
            return;
        }
        for (int i = 0; i < 100; ++i) {
            // Odd rounds insert on their own and even rounds inside a transaction, 50 of each per
            // thread, so both ways of taking the lock compete.
            if (i % 2) {
                if (!c->Execute("INSERT INTO [T] VALUES (?, ?)", {int64_t(who), int64_t(i)})) {
                    ++failures;
                }
            } else {
                sql::Transaction t(*c);
                // The conditions run in order: the insert is tried only if the transaction began,
                // and the commit only if the insert worked.
                if (!t.ok() ||
                    !c->Execute("INSERT INTO [T] VALUES (?, ?)", {int64_t(who), int64_t(i)}) ||
                    !t.Commit()) {
                    ++failures;
                }
            }
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = open("a.db");
    // Two threads with 100 inserts each; a lower count would mean that a row reported as written
    // was lost.
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T]"), "200");
}

TEST_F(SqlTest, AlterColumnRebuildsTheTableKeepingRowsIndexesAndCounter) {
    auto c = open("a.db");
    // The counter, the number column and the index on NAME are what the rebuild has to carry over,
    // besides the rows.
    ASSERT_TRUE(c->Execute("CREATE TABLE [T] ([ID] COUNTER, [CODE] LONG, [NAME] TEXT(10))"));
    ASSERT_TRUE(c->Execute("CREATE INDEX IXN ON [T] ([NAME])"));
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(c->Execute("INSERT INTO [T] ([CODE], [NAME]) VALUES (?, ?)",
                               {int64_t(i * 10), "n" + std::to_string(i)}));
    }
    ASSERT_TRUE(c->Execute("DELETE * FROM [T] WHERE [ID] = 5"));  // counter stays at 5
    ASSERT_TRUE(c->Execute("ALTER TABLE [T] ALTER COLUMN [CODE] TEXT(60);"));
    // The stored values must be converted too, not just the declared type: the number 20 becomes
    // the text '20'.
    EXPECT_EQ(one(*c, "SELECT typeof([CODE]) FROM [T] WHERE [ID] = 2"), "text");
    EXPECT_EQ(one(*c, "SELECT [CODE] FROM [T] WHERE [CODE] = '20'"), "20");
    EXPECT_EQ(one(*c, "SELECT type FROM pragma_table_info('T') WHERE name='CODE'"), "TEXT(60)");
    // The index was created as IXN; in the file its name carries the table's name in front, and it
    // must still be there after the rebuild.
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name='T~IXN'"), "1");
    ASSERT_TRUE(c->Execute("INSERT INTO [T] ([CODE]) VALUES ('x')"));
    // ID 5 was deleted before the rebuild. A counter restarted from the largest ID left, 4, would
    // give 5 here.
    EXPECT_EQ(one(*c, "SELECT MAX([ID]) FROM [T]"), "6");
    // Text that is no number refuses the change to a number type; nothing changes.
    EXPECT_FALSE(c->Execute("ALTER TABLE [T] ALTER COLUMN [CODE] Integer"));
    EXPECT_NE(c->LastError().message.find("conversion"), std::string::npos);
    EXPECT_EQ(one(*c, "SELECT type FROM pragma_table_info('T') WHERE name='CODE'"), "TEXT(60)");
    // Four of the first five rows are left, plus the one with 'x'; the refused change has lost
    // none.
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [T]"), "5");
    // With 'x' gone, the remaining codes '10' to '40' all read as numbers, so the same change now
    // succeeds.
    ASSERT_TRUE(c->Execute("DELETE FROM [T] WHERE [CODE] = 'x'"));
    ASSERT_TRUE(c->Execute("ALTER TABLE [T] ALTER COLUMN [CODE] Integer"));
    // Access's Integer is the 16-bit type and is declared in the file as SHORT.
    EXPECT_EQ(one(*c, "SELECT type FROM pragma_table_info('T') WHERE name='CODE'"), "SHORT");
    EXPECT_EQ(one(*c, "SELECT typeof([CODE]) FROM [T] WHERE [ID] = 3"), "integer");
    EXPECT_FALSE(c->Execute("ALTER TABLE [T] ALTER COLUMN [NOPE] TEXT"));
    // A missing column and a missing table are told apart by the kind of error.
    EXPECT_EQ(c->LastError().kind, ErrorKind::kNoSuchColumn);
    EXPECT_FALSE(c->Execute("ALTER TABLE [NOPE] ALTER COLUMN [A] TEXT"));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kNoSuchTable);
}

TEST_F(SqlTest, DropConstraintRemovesANamedKeyOrIndexAndFailsHarmlessly) {
    auto c = open("a.db");
    ASSERT_TRUE(
        c->Execute("CREATE TABLE [P] ([RECNUM] COUNTER CONSTRAINT [RECNUM] PRIMARY KEY, "
                   "[A] TEXT(5))"));
    ASSERT_TRUE(c->Execute("INSERT INTO [P] ([A]) VALUES ('a')"));
    ASSERT_TRUE(c->Execute("INSERT INTO [P] ([A]) VALUES ('b')"));
    ASSERT_TRUE(c->Execute("ALTER TABLE [P] DROP CONSTRAINT [RECNUM];"));
    // The column stays in the table and only stops being the key.
    EXPECT_EQ(one(*c, "SELECT pk FROM pragma_table_info('P') WHERE name='RECNUM'"), "0");
    // The numbers handed out by the counter are kept as plain values: 'b' was the second row and
    // still has 2.
    EXPECT_EQ(one(*c, "SELECT [RECNUM] FROM [P] WHERE [A] = 'b'"), "2");
    EXPECT_FALSE(c->Execute("ALTER TABLE [P] DROP CONSTRAINT [RECNUM]"));
    // The first drop removed the name, so a second one finds neither key nor index under it, and
    // the rows stay.
    EXPECT_EQ(c->LastError().kind, ErrorKind::kNoSuchIndex);
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [P]"), "2");
    ASSERT_TRUE(c->Execute("CREATE INDEX IXA ON [P] ([A])"));
    // The same statement also removes an ordinary index when the name belongs to one.
    ASSERT_TRUE(c->Execute("ALTER TABLE [P] DROP CONSTRAINT IXA"));
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type='index'"), "0");
}

TEST_F(SqlTest, OtherDatabaseIsAttachedForOneStatement) {
    {
        // The apostrophe in the file name checks that the path is quoted properly when the file is
        // attached. The scope closes this connection before the other database reads the file.
        auto src = open("src's.mdb");
        ASSERT_TRUE(src->Execute("CREATE TABLE [C] ([M] TEXT(10), [K] LONG)"));
        ASSERT_TRUE(src->Execute("INSERT INTO [C] VALUES ('a', 1)"));
        ASSERT_TRUE(src->Execute("INSERT INTO [C] VALUES ('b', 2)"));
    }
    auto c = open("dst.mdb");
    ASSERT_TRUE(c->Execute("CREATE TABLE [C] ([M] TEXT(10), [K] LONG)"));
    // Differs from the source's 'b' only in case, so the join in the DELETE must match it and
    // empty the table.
    ASSERT_TRUE(c->Execute("INSERT INTO [C] VALUES ('B', 9)"));
    const std::string src = "[" + dir_ + "/src's.mdb]";
    ASSERT_TRUE(c->Execute("DELETE DISTINCTROW DST.* FROM [C] AS DST INNER JOIN " + src +
                           ".[C] AS SRC ON (DST.[M] = SRC.[M])"))
        << c->LastError().message;
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [C]"), "0");
    {
        // The other database must also be reachable while a transaction is open on this
        // connection.
        sql::Transaction t(*c);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(c->Execute("INSERT INTO [C] SELECT SRC.[M], SRC.[K] FROM " + src + ".[C] AS SRC"))
            << c->LastError().message;
        ASSERT_TRUE(t.Commit());
    }
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [C]"), "2");
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM pragma_database_list"), "1");  // detached again
    // SQLite's own ATTACH would create a missing file. Here the statement must fail, and the last
    // check makes sure that no empty none.mdb was left behind.
    EXPECT_FALSE(c->Execute("INSERT INTO [C] SELECT * FROM [" + dir_ + "/none.mdb].[C]"));
    EXPECT_EQ(c->LastError().kind, ErrorKind::kCantOpen);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.mdb"));
}

TEST_F(SqlTest, PinListExpansionStatementRuns) {
    auto c = open("cat.mdb");
    // All three tables share one layout. The leading underscore in the first name is why it must
    // stay in brackets.
    for (const char* t : {"[_PINLIST]", "[COMPONENT]", "[OUT]"}) {
        ASSERT_TRUE(c->Execute(std::string("CREATE TABLE ") + t +
                               " ([MANUFACTURER] TEXT(24), [CATALOG] TEXT(60), [ASSEMBLYCODE] TEXT(60), "
                               "[COILPINS] TEXT(60), [PINLIST] MEMO, [PEER_COILPINS] TEXT(60), "
                               "[PEER_PINLIST] MEMO)"));
    }
    // The catalog is a pattern, and the star as assembly code stands for any. The empty strings
    // are there for the IIF calls to turn into NULL.
    ASSERT_TRUE(c->Execute("INSERT INTO [_PINLIST] VALUES ('AB', '700-P*', '*', '', '1,2', '', '')"));
    // ASSEMBLYCODE is left out and so is NULL. LIKE gives no match on NULL, so this row is taken
    // by the branch that asks for NULL together with '*'. The manufacturer 'ab' must join 'AB'
    // without regard to case.
    ASSERT_TRUE(
        c->Execute("INSERT INTO [COMPONENT] ([MANUFACTURER], [CATALOG]) VALUES ('ab', '700-PK400')"));
    ASSERT_TRUE(
        c->Execute("INSERT INTO [COMPONENT] ([MANUFACTURER], [CATALOG]) VALUES ('AB', '800-X')"));
    ASSERT_TRUE(c->Execute(
        "INSERT INTO [OUT](MANUFACTURER, CATALOG, ASSEMBLYCODE, COILPINS, PINLIST, PEER_COILPINS, "
        "PEER_PINLIST)                        SELECT IIF(PIN.MANUFACTURER='',NULL,PIN.MANUFACTURER), "
        "IIF(MFG.CATALOG='',NULL,MFG.CATALOG), IIF(MFG.ASSEMBLYCODE='',NULL,MFG.ASSEMBLYCODE),      "
        "                  IIF(PIN.COILPINS='',NULL,PIN.COILPINS), IIF(PIN.PINLIST='',NULL,PIN.PINLIST), "
        "IIF(PIN.PEER_COILPINS='',NULL,PIN.PEER_COILPINS), IIF(PIN.PEER_PINLIST='',NULL,PIN.PEER_PINLIST)  "
        "                      FROM [_PINLIST] as PIN                        INNER JOIN [COMPONENT] AS MFG "
        "                       ON MFG.[MANUFACTURER] = PIN.[MANUFACTURER] AND MFG.[CATALOG] LIKE "
        "PIN.[CATALOG]                        WHERE MFG.[ASSEMBLYCODE] LIKE PIN.[ASSEMBLYCODE] OR "
        "(MFG.[ASSEMBLYCODE] IS NULL AND PIN.[ASSEMBLYCODE] = '*') OR (MFG.[ASSEMBLYCODE] IS NULL AND "
        "PIN.[ASSEMBLYCODE] IS NULL)"))
        << c->LastError().message;
    // 800-X joins on the manufacturer but does not fit 700-P*, so one row is written.
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM [OUT]"), "1");
    EXPECT_EQ(one(*c, "SELECT [CATALOG] FROM [OUT]"), "700-PK400");
    EXPECT_EQ(one(*c, "SELECT [COILPINS] FROM [OUT]"), "<null>");
}

TEST_F(SqlTest, OpenFailuresAreClear) {
    sql::Error error;
    // Called directly because the helper would create the file; default options must not.
    EXPECT_FALSE(Connection::Open(dir_ + "/missing.db", {}, &error));
    EXPECT_EQ(error.kind, ErrorKind::kCantOpen);
    EXPECT_NE(error.message.find("Could not find file"), std::string::npos);
    {
        FILE* f = fopen((dir_ + "/junk.db").c_str(), "w");
        // Plain text where SQLite expects its file header, so the open itself must fail and not
        // the first statement run later.
        fputs("this is no database file at all, just some text to fill a page or so....", f);
        fclose(f);
    }
    EXPECT_FALSE(Connection::Open(dir_ + "/junk.db", {}, &error));
    EXPECT_EQ(error.kind, ErrorKind::kNotADatabase);
    auto w = open("a.db");
    ASSERT_TRUE(w->Execute("CREATE TABLE [T] ([A] LONG)"));
    sql::OpenOptions ro;
    // The helper leaves creation off for this one, so the file must exist already; the connection
    // above has made it.
    ro.readOnly = true;
    auto r = open("a.db", ro);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Execute("INSERT INTO [T] VALUES (1)"));
    // The open succeeds, and it is the write that is refused.
    EXPECT_EQ(r->LastError().kind, ErrorKind::kReadOnly);
}

}  // namespace
