// corvasin-merge: its commands and exit statuses, and Ctrl-C during a long merge.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/win/clock.h"
#include "platform/win/strings.h"
#include "programs/corvasin-merge/driver.h"
#include "tests/merge/fixtures/fixtures.h"
#include "tests/merge/sqlite_cli.h"

namespace {


// Just the first two fields are filled; the other 17 stay default variants. The tests read the
// first back as CATALOG, and remove matches on the second.
fixtures::Row Comp(const wchar_t* cat, const wchar_t* mfg) {
    fixtures::Row r(19);
    r[0] = COleVariant(cat);
    r[1] = COleVariant(mfg);
    return r;
}

// Gives each test a directory of its own and runs the commands inside the test process through
// corvasin_merge::Run. P and W name the same file, in UTF-8 for command lines and in wide
// characters for the fixtures.
class CorvasinMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qor_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    std::wstring W(const std::string& name) const { return win::FromUtf8(P(name)); }
    int Cmd(std::vector<std::string> args) {
        // The streams and the report list are emptied first, so Out(), Err() and reports_ tell
        // about the latest command alone; read them before the next Cmd.
        out_.str("");
        err_.str("");
        reports_.clear();
        return corvasin_merge::Run(args, out_, err_, &reports_);
    }
    std::string Out() const { return out_.str(); }
    std::string Err() const { return err_.str(); }

    std::string dir_;
    std::ostringstream out_, err_;
    std::vector<std::string> reports_;
};

TEST_F(CorvasinMergeTest, HelpAndCommandLinesItDoesNotUnderstand) {
    EXPECT_EQ(Cmd({"--help"}), 0);
    for (const char* code : {"\n  0    done", "\n  1    failed", "\n  2    the command line",
                             "\n  3    merged with failures", "\n  130  cancelled"}) {
        EXPECT_NE(Out().find(code), std::string::npos) << code;
    }
    EXPECT_EQ(Out(), corvasin_merge::Help());
    EXPECT_EQ(Err(), "");
    // In order: no command, an unknown one, a missing --catalog, --catalog without its value, an
    // unknown option, a second source, an unknown --progress value, an unknown letter for
    // validate, and remove without a manufacturer. None of these files exists, so kExitUsage
    // rather than 1 shows that a wrong command line counts before a missing database.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"merge", P("a.mdb")},
             {"merge", P("a.mdb"), "--catalog"},
             {"merge", P("a.mdb"), "--catalog", P("b.mdb"), "--fast"},
             {"merge", P("a.mdb"), P("b.mdb"), "--catalog", P("c.mdb")},
             {"merge", P("a.mdb"), "--catalog", P("b.mdb"), "--progress", "loud"},
             {"validate", "-X", P("a.mdb")},
             {"remove", "-C", P("a.mdb")},
         }) {
        EXPECT_EQ(Cmd(args), corvasin_merge::kExitUsage) << (args.empty() ? "" : args[0]);
        // Said on the error stream, with the way to the help; nothing on the output.
        EXPECT_EQ(Err().rfind("corvasin-merge: ", 0), 0u) << Err();
        EXPECT_NE(Err().find("corvasin-merge --help"), std::string::npos) << Err();
        EXPECT_EQ(Out(), "");
    }
}

TEST_F(CorvasinMergeTest, MergeAnswersFromTheRunsResult) {
    fixtures::MakeDatabase(W("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1")})});
    fixtures::MakeDatabase(W("dst.mdb"), {});
    // The title's space needs no quoting because the arguments reach Run as separate strings. The
    // report takes the destination's path with .log in place of .mdb, and that path is both
    // printed and handed back in reports_.
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--title=Test merge"}), 0);
    EXPECT_EQ(Out(), "merged\nreport: " + P("dst.log") + "\n");
    EXPECT_EQ(reports_, std::vector<std::string>{P("dst.log")});
    // A destination that cannot be opened.
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("none.mdb")}), 1);
    EXPECT_EQ(Out().substr(0, 7), "failed\n");
    // No reports asked for.
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--no-log", "--keep-existing"}),
              0);
    EXPECT_EQ(Out(), "merged\n");
    // The result -1, a cancelled run, turns into 130: the shell's 128 plus 2 for SIGINT. The
    // mapping is checked here without a signal; LongMergeTest sends a real one.
    EXPECT_EQ(corvasin_merge::ExitStatus(-1), 130);
}

TEST_F(CorvasinMergeTest, ValidateAndRemove) {
    fixtures::MakeDatabase(W("cat.mdb"), {fixtures::ComponentTable(L"PARTS").with(
                                             {Comp(L"C1", L"M1"), Comp(L"C2", L"M2")})});
    fixtures::MakeDatabase(W("bad.mdb"), {fixtures::PlainTable(L"JUNK", 2)});
    EXPECT_EQ(Cmd({"validate", "-C", P("cat.mdb")}), 0);
    EXPECT_EQ(Out(), "valid\nreport: " + P("cat.log") + "\n");
    EXPECT_EQ(Cmd({"validate", "-c", P("bad.mdb"), "--destination"}), 1);
    EXPECT_EQ(Out(), "not valid\nreport: " + P("bad.log") + "\n");
    EXPECT_EQ(Err(), "corvasin-merge: " + P("bad.mdb") + " is not a valid catalog database; the report " +
                         P("bad.log") + " lists what is missing\n");
    EXPECT_EQ(Cmd({"validate", "-C", P("none.mdb")}), 1);
    EXPECT_EQ(Out(), "not valid\n");

    // An empty manufacturer gets past the command line, unlike a missing one, which is kExitUsage,
    // but removes nothing. Had it matched every row, C2 would be gone when the table is read at
    // the end.
    EXPECT_EQ(Cmd({"remove", "-C", P("cat.mdb"), ""}), 1);
    EXPECT_EQ(Out(), "not removed\n");
    fixtures::MakeDatabase(W("foo.mdb"), {fixtures::FootprintTable(L"M1")});
    EXPECT_EQ(Cmd({"remove", "-F", P("foo.mdb"), "M9"}), 1);
    EXPECT_EQ(Out(), "not removed\n");
    EXPECT_EQ(Cmd({"remove", "-f", P("foo.mdb"), "M1"}), 0);
    EXPECT_EQ(Out(), "removed\n");
    EXPECT_EQ(Cmd({"remove", "-C", P("cat.mdb"), "M1"}), 0);
    EXPECT_EQ(Out(), "removed\n");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(P("cat.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // group_concat folds what is left into one value, so a single step checks the whole table:
    // "C2" means that C1 went and C2 stayed, while an untouched table would give both names.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(CATALOG) FROM PARTS", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "C2");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The program itself on a source large enough to be stopped half way.
class LongMergeTest : public CorvasinMergeTest {
protected:
    // Has to be large enough that the merge is still running when WaitForRows has seen its first
    // 100 rows; both tests expect fewer than kRows at the end.
    static constexpr long kRows = 200000;

    void SetUp() override {
        CorvasinMergeTest::SetUp();
        fixtures::MakeDatabase(W("src.mdb"), {fixtures::ComponentTable(L"PARTS")});
        // The destination has no PARTS yet, so Rows() answers -1 until the merge has created and
        // committed it.
        fixtures::MakeDatabase(W("dst.mdb"), {});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(P("src.mdb").c_str(), &db), SQLITE_OK);
        // Row 57 becomes C57, M, 'row 57'. AKilledMergeLeavesASoundDestination relies on that tie
        // between CATALOG and DESCRIPTION to spot a damaged row. The recursion adds 1 while i is
        // below kRows, so the last row is number 200000.
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) +
            ") INSERT INTO PARTS (CATALOG, MANUFACTURER, DESCRIPTION) SELECT 'C' || i, 'M', "
            "'row ' || i FROM n";
        ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Starts the program on the merge; its standard output and error go to files.
    pid_t Start() {
        const pid_t child = fork();
        if (child == 0) {
            std::freopen(P("stderr.txt").c_str(), "w", stderr);
            std::freopen(P("stdout.txt").c_str(), "w", stdout);
            execl(QOR_CORVASIN_MERGE, QOR_CORVASIN_MERGE, "merge", P("src.mdb").c_str(), "--catalog",
                  P("dst.mdb").c_str(), "--progress", "lines", static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit leaves without running the exit handlers and
            // stream flushes copied from the test process, and 127 differs from the statuses the
            // tests expect.
            _exit(127);
        }
        return child;
    }
    // The destination's rows as another program sees them; -1 while it cannot be read. A
    // writable connection rolls back what a killed writer left half done.
    long Rows(int flags = SQLITE_OPEN_READONLY) {
        sqlite3* db = nullptr;
        // Stays -1 through a failed open, a missing PARTS or a lock that outlasts the one-second
        // timeout, so the polling loop can take it as "not yet".
        long n = -1;
        if (sqlite3_open_v2(P("dst.mdb").c_str(), &db, flags, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM PARTS", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                n = sqlite3_column_int64(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }
    void WaitForRows() {
        // Stops polling after two minutes (120000 ms), so a merge that makes no progress cannot
        // hold this loop for good. Rows() reads through another connection and sees what is
        // committed, so the signal that follows lands after at least one commit has been seen.
        const uint64_t giveUp = win::clock::NowMs() + 120000;
        while (Rows() < 100 && win::clock::NowMs() < giveUp) Sleep(10);
    }
    std::string Integrity() {
        sqlite3* db = nullptr;
        std::string result = "cannot open";
        // Writable, so that SQLite can roll back a journal left by a killed merge before it checks
        // the database.
        if (sqlite3_open_v2(P("dst.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return result;
    }
    static std::string Text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LongMergeTest, CtrlCCancelsTheRunningMerge) {
    const pid_t child = Start();
    ASSERT_GT(child, 0);
    WaitForRows();
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Asserted first because WEXITSTATUS has no meaning for a child that a signal ended.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: the first Ctrl-C must cancel, not kill";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Text(P("stdout.txt")).substr(0, 10), "cancelled\n");
    EXPECT_LT(Rows(), kRows);
    EXPECT_NE(Text(P("dst.log")).find("The merge was cancelled."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(P("src.bak"))) << "the source's backup was put back";
}

// Killed outright half way: the destination is a sound database of whole rows.
TEST_F(LongMergeTest, AKilledMergeLeavesASoundDestination) {
    const pid_t child = Start();
    ASSERT_GT(child, 0);
    WaitForRows();
    // SIGKILL cannot be caught, so none of the program's own clean-up runs; what holds afterwards
    // rests on SQLite's transactions.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Integrity(), "ok");
    const long rows = Rows(SQLITE_OPEN_READWRITE);
    // The 100 rows seen before the kill were committed and must still be there.
    EXPECT_GE(rows, 100);
    EXPECT_LT(rows, kRows);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(P("dst.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Counts rows whose two values do not belong together: C57 must carry 'row 57', as substr from
    // 2 drops the C. NULL is asked for separately because a comparison with NULL is not true and
    // would let such a row pass.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM PARTS WHERE DESCRIPTION IS NULL OR "
                                 "DESCRIPTION <> 'row ' || substr(CATALOG, 2)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), 0) << "every row is whole";
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The source's working copy stays for whoever finds it.
    EXPECT_TRUE(std::filesystem::exists(P("src.bak")));
}

// Catalogs as users write them with sqlite3, real catalog numbers among them: a merge from the
// command line keeps every destination row, takes every source table, leaves the source as it
// was, and a second run changes nothing.
TEST_F(CorvasinMergeTest, APlainSqliteCatalogMergedTwiceFromTheCommandLine) {
    const std::string pins =
        "CREATE TABLE _PINLIST (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, MANUFACTURER TEXT(24), CATALOG TEXT(60), "
        "ASSEMBLYCODE TEXT(24), COILPINS TEXT(255), PINLIST LONGTEXT, PEER_COILPINS LONGTEXT, PEER_PINLIST LONGTEXT);\n";
    // Goes into the source alone, so the destination has to get this table from the merge.
    const std::string xref =
        "CREATE TABLE _XREF_GRAPHICS (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT(255), KIND TEXT(255), "
        "BLOCK TEXT(255), GRAPHICS LONGTEXT);\n";
    ASSERT_TRUE(sqlitecli::Script(
        P("it's src.db"),
        pins + xref +
            "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, PINLIST) VALUES ('AB', '1492-J4.5', 'a');\n"
            "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('n', ' K ', 'B');\n"));
    ASSERT_TRUE(
        sqlitecli::Script(P("dst.db"),
                          pins + "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, PINLIST) VALUES "
                                 "('SIEMENS', '6ES7 214-1AG40', 's'), ('ACME', 'PART#7', 'p');\n"));
    const std::vector<std::string> source = sqlitecli::Rows(P("it's src.db"), "SELECT * FROM _PINLIST");
    // RECNUM is left out because its numbers depend on the order of insertion. The catalog numbers
    // sort as text: 1492-J4.5, 6ES7 214-1AG40, PART#7.
    const std::string all = "SELECT MANUFACTURER, CATALOG, PINLIST FROM _PINLIST ORDER BY CATALOG";
    const std::vector<std::string> merged = {"AB|1492-J4.5|a", "SIEMENS|6ES7 214-1AG40|s",
                                             "ACME|PART#7|p"};
    // The second run starts from the destination that the first one left, so equal results mean
    // that AB's row was not added twice.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Cmd({"merge", P("it's src.db"), "--catalog", P("dst.db"), "--no-log"}), 0) << Out();
        EXPECT_EQ(Out(), "merged\n");
        EXPECT_EQ(sqlitecli::Rows(P("dst.db"), all), merged);
        EXPECT_EQ(sqlitecli::Rows(P("dst.db"), "SELECT NAME, KIND FROM _XREF_GRAPHICS"),
                  std::vector<std::string>{"n| K "});
        EXPECT_EQ(sqlitecli::Rows(P("it's src.db"), "SELECT * FROM _PINLIST"), source);
        EXPECT_EQ(sqlitecli::Rows(P("it's src.db"),
                                  "SELECT count(*) FROM sqlite_master WHERE name LIKE 'MSys%'"),
                  std::vector<std::string>{"0"});
    }
}

}  // namespace
