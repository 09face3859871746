// Every program of the system answers --help, --version and a word it does not know the
// same way, and none of them starts anything for those.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qor_version.h"
#include "tests/e2e/host_driver.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using e2etest::Finished;

// Runs a program with a registry, runtime and state folder of the test's own. `extra`
// entries are added to the environment; DISPLAY, WAYLAND_DISPLAY and QOR_UI_BACKEND are left
// out (no display) unless `extra` sets them.
Finished RunProgram(const qortest::TempFolder& dir, const std::string& program,
                    const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> set = {"QOR_REGISTRY_DIR=" + dir.Linux("registry"),
                                    "QOR_RUNTIME_DIR=" + dir.Linux("runtime"),
                                    "XDG_STATE_HOME=" + dir.Linux("state")};
    set.insert(set.end(), extra.begin(), extra.end());
    return e2etest::RunProgram(program, args,
                               e2etest::EnvironmentWith(set, {"DISPLAY", "WAYLAND_DISPLAY",
                                                              "QOR_UI_BACKEND"}));
}

TEST(Programs, HelpVersionAndUnknownWords) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string programs = QOR_PROGRAMS;
    for (const char* name : {"harbinex20", "torvane-sim", "corvasin-merge", "rivlet", "sync-demo",
                             "merge-demo", "win-demo"}) {
        SCOPED_TRACE(name);
        const std::string program = programs + "/" + name + "/" + name;
        Finished version = RunProgram(dir, program, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::string(name) + " " + QOR_VERSION + "\n");

        for (const char* help : {"--help", "-h"}) {
            Finished r = RunProgram(dir, program, {help});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out.rfind("Usage:", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    // Nothing was started or registered for any of those.
    EXPECT_FALSE(dir.Exists("registry/HKEY_CURRENT_USER.txt"));
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(dir.Linux("runtime"), ec) ||
                std::filesystem::is_empty(dir.Linux("runtime"), ec));
}

// A command line a program does not understand, and a failure, are said on standard error
// ("<program>: ..."), with exit status 2 for the command line and 1 for the failure; standard
// output carries only results.
TEST(Programs, UsageErrorsAndFailuresGoToStandardErrorWithTheirExitStatus) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    // A database that is no catalog, made as users make one.
    const std::string junk = dir.Linux("supplier's parts.mdb");
    ASSERT_EQ(RunProgram(dir, "/usr/bin/sqlite3",
                         {junk, "CREATE TABLE JUNK (A TEXT, B TEXT); INSERT INTO JUNK VALUES ('x', 'y');"})
                  .exitCode,
              0);
    const std::string missing = dir.Linux("no such catalog.mdb");
    // No dump folder can be made where the state folder should be.
    dir.Write("state", "a file, not a folder");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard error
        std::string out;   // all of standard output
    } cases[] = {
        // Command lines not understood: the word or the need, and the way to the help.
        {"harbinex20", {"--no-such-option"}, 2, "\"--no-such-option\" (harbinex20 --help", ""},
        {"harbinex20", {"-Embedding", "frobnicate"}, 2, "\"frobnicate\" (harbinex20 --help", ""},
        {"torvane-sim", {"--no-such-option"}, 2, "\"--no-such-option\" (torvane-sim --help", ""},
        {"torvane-sim", {"--log"}, 2, "--log needs a value (torvane-sim --help", ""},
        {"corvasin-merge",
         {"--no-such-option"},
         2,
         "unknown command --no-such-option\n(corvasin-merge --help",
         ""},
        {"corvasin-merge", {}, 2, "no command\n(corvasin-merge --help", ""},
        {"corvasin-merge", {"merge", junk}, 2, "merge needs --catalog, --plc, --footprint or --panel\n", ""},
        {"corvasin-merge", {"validate", "-X", junk}, 2, "expected -C, -F or -P, not -X\n", ""},
        {"corvasin-merge", {"merge", junk, "--catalog", missing, "--fast"}, 2, "unknown option --fast\n", ""},
        {"corvasin-merge", {"wizard"}, 2, "the wizard needs a display", ""},
        {"rivlet", {}, 2, "no arguments", ""},
        {"rivlet", {"--no-such-option"}, 2, "\"--no-such-option\" (rivlet --help", ""},
        {"rivlet", {"/SERIALNUM", "1", "/DMP"}, 2, "/DMP needs a value (rivlet --help", ""},
        {"sync-demo", {"--no-such-option"}, 2, "\"--no-such-option\" (sync-demo --help", ""},
        {"merge-demo", {"extra"}, 2, "\"extra\" (merge-demo --help", ""},
        {"win-demo", {"extra"}, 2, "\"extra\" (win-demo --help", ""},
        // Failures: what failed, with the file as a shell names it.
        {"corvasin-merge",
         {"validate", "-C", junk},
         1,
         junk + " is not a valid catalog database; the report " +
             dir.Linux("supplier's parts.log") + " lists what is missing",
         "not valid\nreport: " + dir.Linux("supplier's parts.log") + "\n"},
        {"corvasin-merge", {"validate", "-P", missing}, 1, "Could not find file '" + missing + "'", "not valid\n"},
        {"corvasin-merge",
         {"remove", "-C", missing, "ACME"},
         1,
         "Could not find file '" + missing + "'",
         "not removed\n"},
        {"corvasin-merge",
         {"merge", junk, "--catalog", missing, "--map", dir.Linux("none.map")},
         1,
         "the map file " + dir.Linux("none.map") + " does not exist",
         ""},
        {"rivlet", {"/COUNT", "1"}, 1, "the dump folder " + dir.Linux("state") + "/qor/crashes", ""},
    };
    const std::string programs = QOR_PROGRAMS;
    for (const Case& c : cases) {
        std::string shown = c.program;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const Finished r = RunProgram(dir, programs + "/" + c.program + "/" + c.program, c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(std::string(c.program) + ": ", 0) == 0 || r.err.rfind("Error: ", 0) == 0, true)
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_FALSE(dir.Exists("registry/HKEY_CURRENT_USER.txt"));
}

TEST(Programs, AServerStartedByHandWithoutClientsEnds) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    Finished r = RunProgram(dir, std::string(QOR_PROGRAMS) + "/harbinex20/harbinex20", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("no client came, so the server ended"), std::string::npos) << r.err;
    EXPECT_NE(e2etest::ReadFile(dir.Linux("state/qor/harbinex20.log")).find("ended: no client came"),
              std::string::npos);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.Linux("runtime"), ec))
        EXPECT_EQ(e.path().filename().string().rfind("proc-", 0), std::string::npos) << e.path();
}

TEST(Programs, TheMergeWizardNeedsADisplayAndSaysSo) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string program = std::string(QOR_PROGRAMS) + "/corvasin-merge/corvasin-merge";
    Finished none = RunProgram(dir, program, {"wizard"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("the wizard needs a display"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("DISPLAY"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    // With windows to show (the recording backend stands in for a display) the wizard runs;
    // it is closed unanswered, so nothing is merged.
    Finished shown =
        RunProgram(dir, program, {"wizard", dir.Linux("none.mdb")}, {"QOR_UI_BACKEND=headless"});
    EXPECT_NE(shown.exitCode, 2) << shown.err;
    EXPECT_EQ(shown.err.find("needs a display"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "failed\n");
    EXPECT_EQ(RunProgram(dir, program, {"wizard", "a.mdb", "b.mdb"}).exitCode, 2);
}

// Rows per drawing (DWGIX) of a table, read with SQLite itself.
std::map<int, int> RowsPerDrawing(const std::string& database, const std::string& table) {
    std::map<int, int> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT DWGIX, COUNT(*) FROM \"" + table + "\" GROUP BY DWGIX";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out[sqlite3_column_int(st, 0)] = sqlite3_column_int(st, 1);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The demonstration's last table (after one drawing changed) matches the project database it
// leaves behind, at the Linux path it prints, inside the temporary folder it was given.
TEST(Programs, SyncDemoShowsTheRowsItLeavesWhereItSays) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir.Linux("tmp dir"));
    Finished r = RunProgram(dir, std::string(QOR_PROGRAMS) + "/sync-demo/sync-demo", {},
                            {"TMPDIR=" + dir.Linux("tmp dir")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    const std::string dbOpen = "The project database (", dbClose = ") and the host's log stay in ",
                      tail = " for a look afterwards.";
    ASSERT_EQ(last.rfind(dbOpen, 0), 0u) << last;
    const size_t close = last.find(dbClose);
    ASSERT_NE(close, std::string::npos) << last;
    const std::string database = last.substr(dbOpen.size(), close - dbOpen.size());
    ASSERT_GE(last.size(), close + dbClose.size() + tail.size());
    const std::string folder =
        last.substr(close + dbClose.size(), last.size() - close - dbClose.size() - tail.size());
    EXPECT_EQ(folder.rfind(dir.Linux("tmp dir") + "/", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    ASSERT_TRUE(std::filesystem::is_regular_file(database)) << database;

    // The rows after the change: "TABLE n n n", a changed count shown as "was -> is".
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("its rows were rewritten", 0) != 0) ++at;
    ASSERT_LT(at + 2, lines.size()) << r.out;
    int tables = 0, changed = 0;
    for (size_t i = at + 2; i + 1 < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string table, word;
        words >> table;
        std::vector<int> counts;
        while (words >> word) {
            if (word == "->") {
                ++changed;
                if (!(words >> word)) break;
                counts.back() = std::stoi(word);
            } else {
                counts.push_back(std::stoi(word));
            }
        }
        ASSERT_EQ(counts.size(), 3u) << lines[i];
        std::map<int, int> shown;
        for (int d = 1; d <= 3; ++d)
            if (counts[size_t(d - 1)] != 0) shown[d] = counts[size_t(d - 1)];
        EXPECT_EQ(RowsPerDrawing(database, table), shown) << table;
        ++tables;
    }
    EXPECT_GT(tables, 10);
    EXPECT_GT(changed, 0) << "the changed drawing's rows were shown rewritten";
}

}  // namespace
