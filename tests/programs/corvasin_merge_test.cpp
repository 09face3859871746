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

namespace {


fixtures::Row Comp(const wchar_t* cat, const wchar_t* mfg) {
    fixtures::Row r(19);
    r[0] = COleVariant(cat);
    r[1] = COleVariant(mfg);
    return r;
}

class CorvasinMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    std::wstring W(const std::string& name) const { return win::FromUtf8(P(name)); }
    int Cmd(std::vector<std::string> args) {
        out_.str("");
        reports_.clear();
        return corvasin_merge::Run(args, out_, &reports_);
    }
    std::string Out() const { return out_.str(); }

    std::string dir_;
    std::ostringstream out_;
    std::vector<std::string> reports_;
};

TEST_F(CorvasinMergeTest, HelpAndCommandLinesItDoesNotUnderstand) {
    EXPECT_EQ(Cmd({"--help"}), 0);
    EXPECT_NE(Out().find("Exit status: 0 done"), std::string::npos);
    EXPECT_EQ(Out(), corvasin_merge::Help());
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
        EXPECT_NE(Out().find("--help"), std::string::npos);
    }
}

TEST_F(CorvasinMergeTest, MergeAnswersFromTheRunsResult) {
    fixtures::MakeDatabase(W("src.mdb"), {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1")})});
    fixtures::MakeDatabase(W("dst.mdb"), {});
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--title=Test merge"}), 0);
    EXPECT_EQ(Out(), "merged\nreport: " + P("dst.log") + "\n");
    EXPECT_EQ(reports_, std::vector<std::string>{P("dst.log")});
    // A destination that cannot be opened.
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("none.mdb")}), 1);
    EXPECT_EQ(Out().substr(0, 7), "failed\n");
    // No reports asked for.
    EXPECT_EQ(Cmd({"merge", P("src.mdb"), "--catalog", P("dst.mdb"), "--no-log", "--keep-existing"}), 0);
    EXPECT_EQ(Out(), "merged\n");
    EXPECT_EQ(corvasin_merge::ExitStatus(-1), 130);
}

TEST_F(CorvasinMergeTest, ValidateAndRemove) {
    fixtures::MakeDatabase(W("cat.mdb"), {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1"), Comp(L"C2", L"M2")})});
    fixtures::MakeDatabase(W("bad.mdb"), {fixtures::PlainTable(L"JUNK", 2)});
    EXPECT_EQ(Cmd({"validate", "-C", P("cat.mdb")}), 0);
    EXPECT_EQ(Out(), "valid\nreport: " + P("cat.log") + "\n");
    EXPECT_EQ(Cmd({"validate", "-c", P("bad.mdb"), "--destination"}), 1);
    EXPECT_EQ(Out(), "not valid\nreport: " + P("bad.log") + "\n");
    EXPECT_EQ(Cmd({"validate", "-C", P("none.mdb")}), 1);
    EXPECT_EQ(Out(), "not valid\n");

    EXPECT_EQ(Cmd({"remove", "-C", P("cat.mdb"), ""}), 1);
    EXPECT_EQ(Out(), "not removed\n");
    EXPECT_EQ(Cmd({"remove", "-P", P("cat.mdb"), "M1"}), 1);
    EXPECT_NE(Out().find("not available"), std::string::npos);
    EXPECT_EQ(Cmd({"remove", "-C", P("cat.mdb"), "M1"}), 0);
    EXPECT_EQ(Out(), "removed\n");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(P("cat.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(CATALOG) FROM PARTS", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "C2");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The program itself, Ctrl-C'd while it merges a large table: Cancel, exit status 130.
TEST_F(CorvasinMergeTest, CtrlCCancelsTheRunningMerge) {
    fixtures::MakeDatabase(W("src.mdb"), {fixtures::ComponentTable(L"PARTS")});
    fixtures::MakeDatabase(W("dst.mdb"), {});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(P("src.mdb").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                               "INSERT INTO PARTS (CATALOG, MANUFACTURER) SELECT 'C' || i, 'M' FROM n",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string err = P("stderr.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::freopen(err.c_str(), "w", stderr);
        std::freopen(P("stdout.txt").c_str(), "w", stdout);
        execl(QOR_CORVASIN_MERGE, QOR_CORVASIN_MERGE, "merge", P("src.mdb").c_str(), "--catalog", P("dst.mdb").c_str(),
              "--progress", "lines", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until rows arrive in the destination, then press Ctrl-C.
    auto rows = [&]() -> long {
        sqlite3* db = nullptr;
        long n = -1;
        if (sqlite3_open_v2(P("dst.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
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
    };
    const uint64_t giveUp = win::clock::NowMs() + 120000;
    while (rows() < 100 && win::clock::NowMs() < giveUp) Sleep(10);
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: the first Ctrl-C must cancel, not kill";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream out(P("stdout.txt"));
    std::string first;
    std::getline(out, first);
    EXPECT_EQ(first, "cancelled");
    EXPECT_LT(rows(), 200000);
    std::ifstream log(P("dst.log"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("The merge was cancelled."), std::string::npos);
}

}  // namespace
