// A team's project: two workstations, each with its own harbinex20 (its own registry and
// runtime folder) and host, keep one drawing folder in step with one project database on a
// PostgreSQL server. Drawings are written by ezdxf; what the database holds afterwards is
// compared with what one writer alone makes of the same drawings in a SQLite file.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libs/ostlin/reader.h"
#include "platform/sql/access_sql.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "project/db/db_writer.h"
#include "tests/e2e/host_driver.h"
#include "tests/platform/sql/support/pg_cluster.h"
#include "tests/project/db/support/project_db.h"

namespace {

using project_db_test::Backend;
using project_db_test::ProjectDb;
using Tables = std::map<std::string, std::vector<std::string>>;

// A program run to its end through the driver; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args) {
    return e2etest::RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end())).exitCode;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// [FILETIME] without the stamp and the name (the oracle writes without a file time); each
// table's rows as a set (a table keeps no order, and the server's rows come in any).
Tables Comparable(Tables rows) {
    for (auto& row : rows["FILETIME"])
        row = project_db_test::WithoutColumns(row, {"STAMP", "DWGNAME"});
    for (auto& [table, list] : rows) std::sort(list.begin(), list.end());
    return rows;
}

// One workstation: its own registry and runtime folder, its harbinex20 and one host.
class Workstation {
public:
    bool Start(double timeScale) {
        if (!registry_.ok() || !runtime_.ok() || !logs_.ok()) return false;
        env_ = e2etest::Environment(registry_.Linux(), runtime_.Linux(), timeScale);
        env_.push_back("XDG_STATE_HOME=" + logs_.Linux("state"));
        if (e2etest::RunProgram(e2etest::kHarbinex20, {"-RegServerPerUser"}, env_).exitCode != 0)
            return false;
        host_ = std::make_unique<e2etest::Host>(env_, logs_.Linux("host.log"));
        if (!host_->Ready() ||
            host_->Command("connect Harbinex20.QorPmServer") != "OK visible=-1 events=yes")
            return false;
        server_ = e2etest::ServerOf(host_->Pid());
        return server_ != 0;
    }
    ~Workstation() {
        host_.reset();
        if (server_ != 0) kill(pid_t(server_), SIGKILL);
    }
    std::string Call(const std::string& text) { return host_->Command("call " + text); }
    // Drawings in the project and those up to date, as IsProjectDbIdle answers.
    bool UpToDate(int drawings) {
        return Call("IsProjectDbIdle $pid \"PLANT\" $out $out") ==
               "OK <empty> " + std::to_string(drawings) + " " + std::to_string(drawings);
    }
    std::string Log() const { return host_->Log(); }
    // Ends the server at once (SIGKILL), as a crash would.
    void KillServer() {
        if (server_ == 0) return;
        kill(pid_t(server_), SIGKILL);
        waitpid(pid_t(server_), nullptr, 0);
        server_ = 0;
    }

private:
    qortest::TempFolder registry_, runtime_, logs_;
    std::vector<std::string> env_;
    std::unique_ptr<e2etest::Host> host_;
    DWORD server_ = 0;
};

class TeamSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << win::ToUtf8(db_.error());
        ASSERT_TRUE(oracle_.ok()) << win::ToUtf8(oracle_.error());
        ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", "import ezdxf"}), 0)
            << "python3-ezdxf is missing (scripts/install-deps installs it)";
    }
    void TearDown() override {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::wstring Path(const std::string& name) const {
        return db_.folder().Win(win::FromUtf8(name));
    }
    // Writes the drawing with ezdxf, and what one writer alone makes of it into the oracle.
    void Draw(const std::string& name, int dwgIx, const std::string& prefix, int count) {
        ASSERT_EQ(RunProgram({"/usr/bin/python3",
                              std::string(QOR_E2E_SOURCE_DIR) + "/ezdxf/panel_drawing.py",
                              db_.folder().Linux(name), prefix, std::to_string(count)}),
                  0);
        QorDbReader reader;
        ASSERT_TRUE(reader.open(Path(name))) << win::ToUtf8(reader.errorText());
        QorEcDatabase model;
        model.setFromTo(true);
        QorZykEvent abort;
        ASSERT_TRUE(reader.extract(model, abort)) << win::ToUtf8(reader.errorText());
        QorPrDbWriter writer(false, oracle_.connection(), &model, Path(name), dwgIx);
        ASSERT_TRUE(writer.Write()) << win::ToUtf8(writer.GetErrorText());
    }
    void Join(Workstation& w, const std::vector<std::pair<std::string, int>>& drawings) {
        ASSERT_EQ(w.Call("AddProject $pid \"PLANT\" true true"), "OK <empty>");
        ASSERT_EQ(w.Call("OpenProjectDb $pid \"PLANT\" " + Quoted(win::ToUtf8(db_.Provider())) +
                         " \"\" \"\""),
                  "OK <empty>");
        for (const auto& [name, id] : drawings) {
            ASSERT_EQ(w.Call("AddProjectFile $pid \"PLANT\" " + Quoted(win::ToUtf8(Path(name))) +
                             " " + std::to_string(id) + " true"),
                      "OK <empty>");
        }
    }
    // Every drawing's rows as the oracle has them, and one registration each.
    bool InStep(const std::vector<std::pair<std::string, int>>& drawings) {
        for (const auto& [name, id] : drawings) {
            if (Comparable(db_.AllRows(id)) != Comparable(oracle_.AllRows(id))) return false;
        }
        return db_.Query("SELECT count(*) FROM [PDS_DRAWINGS]") == std::to_string(drawings.size());
    }
    void ExpectInStep(const std::vector<std::pair<std::string, int>>& drawings) {
        for (const auto& [name, id] : drawings) {
            EXPECT_EQ(Comparable(db_.AllRows(id)), Comparable(oracle_.AllRows(id))) << name;
            EXPECT_EQ(db_.Query(
                          "SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = " + std::to_string(id) +
                          " AND [DWGPATH] = " + sql::QuoteText(win::ToUtf8(win::ToUpper(Path(name))))),
                      "1")
                << name;
        }
        EXPECT_EQ(db_.Integrity(), "ok");
    }

    ProjectDb db_{Backend::kPostgres};
    ProjectDb oracle_{Backend::kSqlite};
};

// Both workstations join, then each side's drawing changes: every table ends as one writer
// alone makes it of the drawings as they now are, whichever server wrote them.
TEST_F(TeamSync, TwoWorkstationsKeepOneDatabaseInStep) {
    const std::vector<std::pair<std::string, int>> drawings = {{"motor panel.dwg", 1},
                                                               {"o'neil [2].dwg", 2},
                                                               {"Feeder.Main.dwg", 3}};
    Draw("motor panel.dwg", 1, "-K", 3);
    Draw("o'neil [2].dwg", 2, "-Q", 5);
    Draw("Feeder.Main.dwg", 3, "-F", 2);
    Workstation a, b;
    ASSERT_TRUE(a.Start(4.0));
    ASSERT_TRUE(b.Start(4.0));
    Join(a, drawings);
    Join(b, drawings);
    ASSERT_TRUE(e2etest::Eventually([&] { return a.UpToDate(3) && b.UpToDate(3); }))
        << a.Log() << b.Log();
    ExpectInStep(drawings);

    // An engineer at each workstation saves a drawing; both servers see both files change.
    Draw("motor panel.dwg", 1, "-KA", 7);
    Draw("o'neil [2].dwg", 2, "-QB", 1);
    ASSERT_TRUE(e2etest::Eventually([&] { return InStep(drawings); }));
    ASSERT_TRUE(e2etest::Eventually([&] { return a.UpToDate(3) && b.UpToDate(3); }));
    ExpectInStep(drawings);
    EXPECT_EQ(db_.Query("SELECT count(*) FROM [COMP] WHERE [TAGNAME] LIKE '-KA*'"), "7");
}

// The database server is killed in the middle of the sync and stays away longer than all the
// passes a drawing has (on the sped-up clock) while a drawing is saved, twice: the writes it
// broke stay due, each project says once per outage that its database cannot be used, the
// servers connect again and write every drawing as it now is.
TEST_F(TeamSync, ADatabaseServerRestartedMidSyncLosesNothing) {
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    std::vector<std::pair<std::string, int>> drawings;
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "sheet " + std::to_string(i) + ".dwg";
        Draw(name, i, "-S" + std::to_string(i) + "K", 150);
        drawings.emplace_back(name, i);
    }
    Workstation a, b;
    constexpr double kScale = 20.0;  // the passes' pauses of 1 to 16 s take well under a second
    ASSERT_TRUE(a.Start(kScale));
    ASSERT_TRUE(b.Start(kScale));
    Join(a, drawings);
    Join(b, drawings);
    // Some drawing has been registered: the sync is under way.
    ASSERT_TRUE(
        e2etest::Eventually([&] { return db_.Query("SELECT count(*) FROM [PDS_DRAWINGS]") != "0"; }));
    std::string error;
    // Two outages, each while a drawing is saved: both servers try to write it meanwhile.
    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage));
        ASSERT_TRUE(cluster->Stop(true, &error)) << error;
        Draw("sheet 2.dwg", 2, "-CHANGED" + std::to_string(outage), 40);
        // Longer than a drawing's five passes (1 + 2 + 4 + 8 + 16 s on the sped-up clock).
        std::this_thread::sleep_for(std::chrono::milliseconds(int(2 * 31000 / kScale)));
        ASSERT_TRUE(cluster->Restart(&error)) << error;
        ASSERT_TRUE(e2etest::Eventually([&] { return InStep(drawings); })) << a.Log() << b.Log();
        ASSERT_TRUE(e2etest::Eventually([&] { return a.UpToDate(6) && b.UpToDate(6); }))
            << a.Log() << b.Log();
        ExpectInStep(drawings);
        for (Workstation* w : {&a, &b}) {
            const std::string log = w->Log();
            size_t reports = 0;
            for (size_t at = log.find(", 135, "); at != std::string::npos;
                 at = log.find(", 135, ", at + 1))
                ++reports;
            EXPECT_EQ(reports, size_t(outage)) << log;  // once per outage
            EXPECT_EQ(log.find("leaves the project"), std::string::npos) << log;
        }
    }
}

// A workstation's server killed in the middle of a drawing's write (it holds the drawing's
// lock): the database server rolls the write back with the session, so nothing of it stays;
// another workstation then writes the drawing whole.
TEST_F(TeamSync, AServerKilledDuringAWriteLeavesNothingHalfWritten) {
    const std::vector<std::pair<std::string, int>> drawings = {{"big sheet.dwg", 7}};
    Draw("big sheet.dwg", 7, "-B", 3000);
    Workstation a;
    ASSERT_TRUE(a.Start(1.0));
    Join(a, drawings);
    // The drawing's lock (first key 0x51505231, second its DWGIX) is held while it is written.
    const std::string writing =
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
        "classid::text = '1364218417' AND objid::text = '7' AND granted";
    qortest::PgCluster* cluster = qortest::SharedCluster();
    ASSERT_NE(cluster, nullptr);
    std::string error;
    ASSERT_TRUE(e2etest::Eventually([&] {
        return cluster->QueryValue(db_.ServerDatabase(), writing, &error) == "1";
    })) << error;
    a.KillServer();
    ASSERT_TRUE(e2etest::Eventually([&] { return db_.Integrity() == "ok"; }));
    EXPECT_TRUE(db_.AllRows(7).empty());  // the unfinished write left nothing behind
    Workstation b;
    ASSERT_TRUE(b.Start(1.0));
    Join(b, drawings);
    ASSERT_TRUE(e2etest::Eventually([&] { return b.UpToDate(1); })) << b.Log();
    ExpectInStep(drawings);
    EXPECT_EQ(db_.Query("SELECT count(*) FROM [COMP] WHERE [DWGIX] = 7"), "3000");
}

}  // namespace
