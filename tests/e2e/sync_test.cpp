// Drawing synchronisation with real processes: a torvane-sim activates harbinex20, adds a
// project, opens its database and adds drawings made by the fixture writer; the server keeps
// the database in step with the files, also across a restart and after it was killed during a
// write.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/ostlin/model.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/project/db/support/mini_drawing.h"
#include "tests/project/db/support/project_db.h"
#include "tests/e2e/e2e_util.h"

extern char** environ;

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

// A torvane-sim in the test's registry and runtime folders, driven through its standard input.
class Sim {
public:
    explicit Sim(const std::vector<std::string>& env) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string program = std::string(QOR_PROGRAMS) + "/torvane-sim/torvane-sim";
        std::vector<char*> argv{program.data(), nullptr};
        std::vector<std::string> envCopy = env;
        std::vector<char*> envp;
        for (std::string& e : envCopy) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ready_ = pid_ > 0 && ReadLine().rfind("READY ", 0) == 0;
    }
    ~Sim() {
        if (pid_ > 0) {
            Command("quit");
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
    }
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    std::string Command(const std::string& line) {
        std::string text = line + "\n";
        if (write(to_, text.data(), text.size()) != ssize_t(text.size())) return "";
        return ReadLine();
    }
    // A call of the server's method, "$pid" first; the answer's words after "OK".
    std::vector<std::string> Call(const std::string& method, const std::string& args) {
        std::istringstream answer(Command("call " + method + " $pid " + args));
        std::vector<std::string> words;
        for (std::string w; answer >> w;) words.push_back(w);
        if (words.empty() || words[0] != "OK") return {};
        words.erase(words.begin());
        return words;
    }

private:
    std::string ReadLine() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        char c;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(from_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool ready_ = false;
};

bool Eventually(const std::function<bool()>& condition) { return e2etest::Eventually(condition, kPatience); }


using project_db_test::Backend;

class SyncBase : public ::testing::Test {
protected:
    explicit SyncBase(Backend backend) : db_(backend) {}
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void SetUp() override {
        ASSERT_TRUE(registry_.ok() && runtime_.ok());
        ASSERT_TRUE(db_.ok()) << win::ToUtf8(db_.error());
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            if (entry.rfind("QOR_REGISTRY_DIR=", 0) != 0 && entry.rfind("QOR_RUNTIME_DIR=", 0) != 0)
                env_.push_back(entry);
        }
        env_.push_back("QOR_REGISTRY_DIR=" + registry_.Linux());
        env_.push_back("QOR_RUNTIME_DIR=" + runtime_.Linux());
        std::vector<char*> argv{const_cast<char*>(QOR_HARBINEX20), const_cast<char*>("-RegServerPerUser"),
                                nullptr};
        std::vector<char*> envp;
        for (std::string& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t reg = -1;
        ASSERT_EQ(posix_spawn(&reg, QOR_HARBINEX20, nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(reg, &status, 0), reg);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        db_.folder().Write("o'neil's plan.dwg", Drawing(0));
        db_.folder().Write("b.dwg", Drawing(1));
        db_.folder().Write("c.dwg", Drawing(2));
    }
    void TearDown() override {
        sim_.reset();
        if (server_ > 0) kill(server_, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::wstring Path(const char* name) { return db_.folder().Win(win::FromUtf8(name)); }
    // A torvane-sim connected to the server, with the project added and its database open.
    void Start() {
        sim_ = std::make_unique<Sim>(env_);
        ASSERT_TRUE(sim_->Ready());
        ASSERT_EQ(sim_->Command("connect Harbinex20.QorPmServer").rfind("OK", 0), 0u);
        // A server still running from before serves the new host too.
        if (pid_t started = pid_t(e2etest::ServerOf(DWORD(sim_->Pid()))); started > 0) server_ = started;
        ASSERT_GT(server_, 0);
        const std::string added = sim_->Command("call AddProject $pid \"PLANT\" true true");
        ASSERT_EQ(added.rfind("OK", 0), 0u) << added;
        ASSERT_FALSE(sim_->Call("OpenProjectDb", "\"PLANT\" " + Quoted(db_.Provider()) + " " +
                                                    Quoted(db_.MdbFile()) + " \"\"")
                         .empty());
    }
    void Add(const char* name, int id, bool add = true) {
        ASSERT_FALSE(sim_->Call("AddProjectFile", "\"PLANT\" " + Quoted(Path(name)) + " " +
                                                      std::to_string(id) + (add ? " true" : " false"))
                         .empty());
    }
    // IsProjectDbIdle: drawings and those up to date.
    std::pair<int, int> Counts() {
        std::vector<std::string> w = sim_->Call("IsProjectDbIdle", "\"PLANT\" $out $out");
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
        return db_.Query("SELECT group_concat(rowid) FROM [COMP] WHERE [DWGIX] = " + std::to_string(dwgIx));
    }

    qortest::TempFolder registry_, runtime_;
    project_db_test::ProjectDb db_;
    std::vector<std::string> env_;
    std::unique_ptr<Sim> sim_;
    pid_t server_ = 0;
};

// The cases that hold on a database file and on a database server alike.
class SyncProcesses : public SyncBase, public ::testing::WithParamInterface<Backend> {
protected:
    SyncProcesses() : SyncBase(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Backends, SyncProcesses, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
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
    sim_.reset();  // the project closes with its last client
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
        const bool writing = sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(c);
        return writing;
    }));
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
    EXPECT_EQ(db_.Integrity(), "ok");
    EXPECT_TRUE(db_.AllRows(5).empty());  // the unfinished write left nothing behind

    sim_.reset();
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
