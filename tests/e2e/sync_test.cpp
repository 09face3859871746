// Drawing synchronisation with real processes: a torvane-sim activates harbinex20, adds a
// project, opens its database and adds drawings made by the fixture writer; the server keeps
// the database in step with the files, also across a restart and after it was killed during a
// write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libs/ostlin/model.h"
#include "platform/win/strings.h"
#include "tests/e2e/host_driver.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/project/db/support/mini_drawing.h"
#include "tests/project/db/support/project_db.h"

namespace {

using Tables = std::map<std::string, std::vector<std::string>>;
constexpr auto kPatience = std::chrono::seconds(120);

std::string Drawing(int copies) {
    QorEcDatabase model;
    model.setFromTo(true);
    if (copies == 0) {
        project_db_test::FillMiniDrawing(model);
    } else {
        ostlin_test::FillSampleModel(model, copies);
        project_db_test::UseColumnNamesInLevels(model);
    }
    return ostlin_test::WriteDrawing(model);
}

std::string Quoted(const std::wstring& text) {
    std::string out = "\"";
    for (char c : win::ToUtf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool Eventually(const std::function<bool()>& condition) {
    return e2etest::Eventually(condition, kPatience);
}

// The words of a call's answer after "OK"; none when it failed.
std::vector<std::string> Words(const std::string& answer) {
    std::istringstream in(answer);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty() || words[0] != "OK") return {};
    words.erase(words.begin());
    return words;
}

using project_db_test::Backend;

class SyncBase : public e2etest::HostSystem {
protected:
    explicit SyncBase(Backend backend) : db_(backend) { patience = kPatience; }
    void SetUp() override {
        HostSystem::SetUp();
        ASSERT_TRUE(db_.ok()) << win::ToUtf8(db_.error());
        Prepare(1.0);
        db_.folder().Write("o'neil's plan.dwg", Drawing(0));
        db_.folder().Write("b.dwg", Drawing(1));
        db_.folder().Write("c.dwg", Drawing(2));
    }

    std::wstring Path(const char* name) { return db_.folder().Win(win::FromUtf8(name)); }
    // A torvane-sim connected to the server, with the project added and its database open.
    void Start() {
        sim_ = &Connect();
        ASSERT_NE(server, 0u);
        const std::string added = sim_->Call("AddProject $pid \"PLANT\" true true");
        ASSERT_EQ(added.rfind("OK", 0), 0u) << added;
        ASSERT_FALSE(Call("OpenProjectDb", "\"PLANT\" " + Quoted(db_.Provider()) + " " +
                                               Quoted(db_.MdbFile()) + " \"\"")
                         .empty());
    }
    // The host leaves: the project closes with its last client.
    void Stop() {
        hosts.clear();
        sim_ = nullptr;
    }
    // A call of the server's method, "$pid" first; the answer's words after "OK".
    std::vector<std::string> Call(const std::string& method, const std::string& args) {
        return Words(sim_->Call(method + " $pid " + args));
    }
    void Add(const char* name, int id, bool add = true) {
        ASSERT_FALSE(Call("AddProjectFile", "\"PLANT\" " + Quoted(Path(name)) + " " +
                                                std::to_string(id) + (add ? " true" : " false"))
                         .empty());
    }
    // IsProjectDbIdle: drawings and those up to date.
    std::pair<int, int> Counts() {
        std::vector<std::string> w = Call("IsProjectDbIdle", "\"PLANT\" $out $out");
        if (w.size() < 3) return {-1, -2};
        return {std::stoi(w[1]), std::stoi(w[2])};
    }
    bool Idle(int drawings) {
        return Eventually([&] {
            auto [total, upToDate] = Counts();
            return total == drawings && upToDate == drawings;
        });
    }
    Tables Rows(int dwgIx) {
        Tables rows = db_.AllRows(dwgIx);
        for (const char* table : {"BLOCK_NAME", "BLOCK_ATTR"}) rows.erase(table);
        for (auto& row : rows["FILETIME"]) {
            std::string kept;
            std::istringstream cells(row);
            for (std::string cell; std::getline(cells, cell, '|');) {
                if (cell.rfind("STAMP=", 0) != 0 && cell.rfind("DWGNAME=", 0) != 0)
                    kept += (kept.empty() ? "" : "|") + cell;
            }
            row = kept;
        }
        return rows;
    }
    // Where the drawing's rows are stored: they change when the rows are written again.
    std::string RowIds(int dwgIx) {
        if (db_.backend() == Backend::kPostgres) {
            return db_.Query("SELECT string_agg(CAST(ctid AS text), ',') FROM [COMP] WHERE [DWGIX] = " +
                             std::to_string(dwgIx));
        }
        return db_.Query("SELECT group_concat(rowid) FROM [COMP] WHERE [DWGIX] = " +
                         std::to_string(dwgIx));
    }

    project_db_test::ProjectDb db_;
    e2etest::Host* sim_ = nullptr;  // the host of Start, owned by `hosts`
};

// The cases that hold on a database file and on a database server alike.
class SyncProcesses : public SyncBase, public ::testing::WithParamInterface<Backend> {
protected:
    SyncProcesses() : SyncBase(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Backends, SyncProcesses,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return project_db_test::BackendName(info.param); });

class FileSyncProcesses : public SyncBase {
protected:
    FileSyncProcesses() : SyncBase(Backend::kSqlite) {}
};

TEST_P(SyncProcesses, TheServerKeepsTheDatabaseInStepWithTheDrawings) {
    Start();
    Add("o'neil's plan.dwg", 1);
    Add("b.dwg", 2);
    Add("c.dwg", 3);
    ASSERT_TRUE(Idle(3));
    Tables expected = project_db_test::MiniDrawingRows();
    for (const char* table : {"BLOCK_NAME", "BLOCK_ATTR"}) expected.erase(table);
    EXPECT_EQ(Rows(1), expected);
    const size_t components = db_.Rows("COMP", 2).size();
    ASSERT_GT(components, 0u);
    EXPECT_EQ(db_.Rows("COMP", 3).size(), 2 * components);

    // A changed drawing (seen by the server's folder watcher) rewrites its own rows only.
    const Tables first = db_.AllRows(1), third = db_.AllRows(3);
    db_.folder().Write("b.dwg", Drawing(3));
    ASSERT_TRUE(Eventually([&] { return db_.Rows("COMP", 2).size() == 3 * components; }));
    ASSERT_TRUE(Idle(3));
    EXPECT_EQ(db_.AllRows(1), first);
    EXPECT_EQ(db_.AllRows(3), third);

    // A removed drawing loses its rows and its registration.
    Add("c.dwg", 3, false);
    ASSERT_TRUE(Eventually([&] {
        return db_.AllRows(3).empty() &&
               db_.Query("SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 3") == "0";
    }));
    ASSERT_TRUE(Idle(2));

    // Another run of the server: unchanged drawings are not extracted nor written again.
    const std::string ids1 = RowIds(1), ids2 = RowIds(2);
    const Tables all = db_.Everything();
    Stop();  // the project closes with its last client
    Start();
    Add("o'neil's plan.dwg", 1);
    Add("b.dwg", 2);
    ASSERT_TRUE(Idle(2));
    EXPECT_EQ(RowIds(1), ids1);
    EXPECT_EQ(RowIds(2), ids2);
    EXPECT_EQ(db_.Everything(), all);
}

// The server killed in the middle of a write leaves a database that opens sound, without a
// half-written drawing; the next run writes the drawing whole.
TEST_F(FileSyncProcesses, AServerKilledDuringAWriteLeavesADatabaseTheNextRunRepairs) {
    db_.folder().Write("big.dwg", Drawing(400));
    Start();
    Add("big.dwg", 5);
    // The write holds the database's write lock for its whole transaction.
    ASSERT_TRUE(Eventually([&] {
        if (db_.Query("SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 5") != "1") return false;
        sqlite3* c = nullptr;
        sqlite3_open_v2(db_.LinuxPath().c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
        const bool writing = sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
                             SQLITE_BUSY;
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(c);
        return writing;
    }));
    kill(static_cast<pid_t>(server), SIGKILL);
    waitpid(static_cast<pid_t>(server), nullptr, 0);
    server = 0;
    EXPECT_EQ(db_.Integrity(), "ok");
    EXPECT_TRUE(db_.AllRows(5).empty());  // the unfinished write left nothing behind

    Stop();
    Start();
    Add("big.dwg", 5);
    ASSERT_TRUE(Idle(1));
    QorEcDatabase model;
    ostlin_test::FillSampleModel(model, 400);
    EXPECT_EQ(db_.Rows("COMP", 5).size(), model.records(kEcComponents).size());
    EXPECT_EQ(db_.Rows("FILETIME", 5).size(), 1u);
    EXPECT_EQ(db_.Integrity(), "ok");
}

}  // namespace
