// The project server with real processes: client programs activate harbinex20 as a local
// server, register, receive its events and window messages, die, and leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/e2e/e2e_util.h"

extern char** environ;

namespace {

// The programs this test starts.
const std::string kHarbinex20 = std::string(QOR_PROGRAMS) + "/harbinex20/harbinex20";
const std::string kPmClient = std::string(QOR_TEST_HELPERS) + "/pm_client";

// The environment of the test's processes: its own registry and runtime folders, and the
// pace of the server's clock.
std::vector<std::string> Environment(const std::string& registry, const std::string& runtime,
                                     double timeScale) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (entry.rfind("QOR_REGISTRY_DIR=", 0) == 0 || entry.rfind("QOR_RUNTIME_DIR=", 0) == 0 ||
            entry.rfind("QOR_TIME_SCALE=", 0) == 0 || entry.rfind("XDG_STATE_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("QOR_REGISTRY_DIR=" + registry);
    env.push_back("QOR_RUNTIME_DIR=" + runtime);
    env.push_back("QOR_TIME_SCALE=" + std::to_string(timeScale));
    return env;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            std::vector<std::string> env, int* toChild, int* fromChild,
            const std::string& errorFile = "") {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&fa, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (toChild != nullptr && pipe2(in, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (fromChild != nullptr && pipe2(out, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (toChild != nullptr) {
        close(in[0]);
        *toChild = in[1];
    }
    if (fromChild != nullptr) {
        close(out[1]);
        *fromChild = out[0];
    }
    return pid;
}

// One client program: commands go to its input, its output lines are collected. The server
// a client's activation starts inherits the client's output, so the output may stay open after
// the client is gone: the reader thread owns what it fills and is left to finish alone.
class Client {
public:
    // The client's standard error (which a server it starts inherits) goes to errorFile when
    // one is given.
    explicit Client(const std::vector<std::string>& env, const std::string& errorFile = "")
        : out_(std::make_shared<Output>()) {
        int fromChild = -1;
        pid_ = Spawn(kPmClient, {}, env, &toChild_, &fromChild, errorFile);
        std::thread([out = out_, fromChild] { out->Read(fromChild); }).detach();
    }
    ~Client() {
        Kill();
        if (toChild_ >= 0)
            close(toChild_);
    }
    bool Started() const { return pid_ > 0; }
    DWORD Pid() const { return static_cast<DWORD>(pid_); }

    void Send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(write(toChild_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Waits until a line starting with `prefix` arrived after the first *from lines; answers
    // it (and moves *from past it), or "" when the client's output ended first or none came
    // within 30 s.
    std::string WaitFor(const std::string& prefix, size_t* from = nullptr) {
        std::unique_lock<std::mutex> lock(out_->mu);
        size_t start = from ? *from : 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            for (size_t i = start; i < out_->lines.size(); ++i) {
                if (out_->lines[i].rfind(prefix, 0) == 0) {
                    if (from)
                        *from = i + 1;
                    return out_->lines[i];
                }
            }
            if (out_->ended || pid_ <= 0)
                return "";
            start = out_->lines.size();
            if (out_->cv.wait_until(lock, until) == std::cv_status::timeout)
                return "";
        }
    }
    // Sends a command and answers its "hr" line.
    std::string Call(const std::string& command) {
        size_t mark = Count();
        Send(command);
        return WaitFor("hr ", &mark);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(out_->mu);
        return out_->lines.size();
    }
    std::vector<std::string> Lines(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(out_->mu);
        std::vector<std::string> found;
        for (const std::string& l : out_->lines)
            if (l.rfind(prefix, 0) == 0)
                found.push_back(l);
        return found;
    }
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::lock_guard<std::mutex> lock(out_->mu);
        pid_ = -1;
        out_->cv.notify_all();
    }

private:
    struct Output {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> lines;  // guarded by mu
        bool ended = false;              // guarded by mu

        void Read(int fd) {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mu);
                lines.push_back(line);
                line.clear();
                cv.notify_all();
            }
            close(fd);
            std::lock_guard<std::mutex> lock(mu);
            ended = true;
            cv.notify_all();
        }
    };

    pid_t pid_ = -1;  // guarded by out_->mu once the client runs
    int toChild_ = -1;
    std::shared_ptr<Output> out_;
};

using e2etest::ServerOf;

class ServerProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Servers whose activating client died become the test's children, so their exit
        // codes can be read.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override {
        ASSERT_TRUE(registry.ok());
        ASSERT_TRUE(runtime.ok());
        ASSERT_TRUE(state.ok());
    }
    void TearDown() override {
        clients.clear();
        if (server != 0)
            kill(static_cast<pid_t>(server), SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // Registers the program in the test's registry and makes the environment of the clients.
    void Prepare(double timeScale) {
        env = Environment(registry.Linux(), runtime.Linux(), timeScale);
        // The server's log and crash dumps go into the test's state folder.
        env.push_back("XDG_STATE_HOME=" + state.Linux());
        pid_t reg = Spawn(kHarbinex20, {"-RegServerPerUser"}, env, nullptr, nullptr);
        ASSERT_GT(reg, 0);
        int status = 0;
        ASSERT_EQ(waitpid(reg, &status, 0), reg);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Client& StartClient(const std::string& errorFile = "") {
        clients.push_back(std::make_unique<Client>(env, errorFile));
        Client& c = *clients.back();
        EXPECT_TRUE(c.Started());
        std::string ready = c.WaitFor("ready ");
        EXPECT_FALSE(ready.empty()) << "the client did not reach the server";
        if (server == 0 && !ready.empty())
            server = ServerOf(c.Pid());
        return c;
    }
    static std::string Id(const Client& c) { return std::to_string(c.Pid()); }

    qortest::TempFolder registry;
    qortest::TempFolder runtime;
    qortest::TempFolder state;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<Client>> clients;
    DWORD server = 0;
};

const std::string kOk = "hr 00000000";

TEST_F(ServerProcesses, ErrorsAndScriptEventsReachEveryClientWithTheirFallBacks) {
    Prepare(1.0);
    Client& a = StartClient();
    Client& b = StartClient();
    ASSERT_NE(server, 0u);
    EXPECT_EQ(ServerOf(b.Pid()), 0u);  // one server: the second client found the first's
    ASSERT_EQ(a.Call("register"), kOk);
    ASSERT_EQ(b.Call("register"), kOk);

    // 0 stands for the first client; an error goes to every sink, its path in Linux form.
    ASSERT_EQ(a.Call("error 0 131 \\P\\A.DWG"), kOk);
    const std::string fromA = "event 1 " + Id(a) + " 131 /P/A.DWG";
    EXPECT_EQ(a.WaitFor(fromA), fromA);
    EXPECT_EQ(b.WaitFor(fromA), fromA);
    ASSERT_EQ(b.Call("service " + Id(b) + " 123"), kOk);
    const std::string fromB = "event 1 " + Id(b) + " 123 -";
    EXPECT_EQ(a.WaitFor(fromB), fromB);
    EXPECT_EQ(b.WaitFor(fromB), fromB);

    // A's sink refuses PostScript(FALSE): A's window gets the fall-back 0x8008 with wParam 0.
    ASSERT_EQ(a.Call("fail 4 0"), kOk);
    size_t mark = a.Count();
    ASSERT_EQ(a.Call("running 0"), kOk);
    for (Client* c : {&a, &b}) {
        size_t at = c == &a ? mark : 0;
        EXPECT_FALSE(c->WaitFor("event 2 " + Id(a) + " 0", &at).empty());
        EXPECT_FALSE(c->WaitFor("event 4 " + Id(a) + " 0", &at).empty());
        EXPECT_FALSE(c->WaitFor("event 4 " + Id(a) + " -1", &at).empty());
    }
    EXPECT_EQ(a.WaitFor("msg 8008", &mark), "msg 8008 0");

    // B's sink refuses PostScript(TRUE) as well: B's window gets 0x8008 with 0, then with 1.
    ASSERT_EQ(b.Call("fail 4 -1"), kOk);
    size_t bMark = b.Count();
    ASSERT_EQ(b.Call("running 0"), kOk);
    EXPECT_EQ(b.WaitFor("msg 8008", &bMark), "msg 8008 0");
    EXPECT_EQ(b.WaitFor("msg 8008", &bMark), "msg 8008 1");
    EXPECT_TRUE(a.Lines("msg 8002").empty());
    EXPECT_TRUE(b.Lines("msg 8002").empty());
}

TEST_F(ServerProcesses, AKilledClientIsSweptAndTheLastOnesDeathEndsTheServerWithCodeOne) {
    Prepare(100.0);  // the 10000 ms sweep comes every 100 ms
    Client& a = StartClient();
    Client& b = StartClient();
    Client& c = StartClient();
    ASSERT_NE(server, 0u);
    for (Client* x : {&a, &b, &c})
        ASSERT_EQ(x->Call("register"), kOk);
    c.Kill();
    // Of the two remaining windows exactly one gets wParam 1: the first registered.
    EXPECT_EQ(a.WaitFor("msg 8007"), "msg 8007 1");
    EXPECT_EQ(b.WaitFor("msg 8007"), "msg 8007 0");

    a.Kill();
    b.Kill();
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(server), &status, 0), static_cast<pid_t>(server));
    server = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ServerProcesses, ARegistrationWithinFiftyMillisecondsKeepsTheServerInitialised) {
    Prepare(0.1);  // 50 ms of the server's clock take 500 ms
    qortest::TempFolder files;
    files.Write("a.dwg", "A");
    const std::string drawing = win::ToUtf8(files.Win(L"a.dwg"));
    Client& a = StartClient();
    Client& b = StartClient();
    ASSERT_EQ(a.Call("register"), kOk);
    ASSERT_EQ(a.Call("unregister"), kOk);
    ASSERT_EQ(b.Call("register"), kOk);
    // B's lock lives as long as the server stays initialised (a shut-down closes the locker).
    ASSERT_EQ(b.Call("lock " + Id(b) + " " + drawing), kOk);
    usleep(1500 * 1000);  // 150 ms of the server's clock: the shut-down timer has fired
    size_t mark = b.Count();
    ASSERT_EQ(b.Call("locked " + Id(b)), kOk);
    EXPECT_EQ(b.WaitFor("locked", &mark), "locked 1");

    // The lock goes when its client leaves.
    ASSERT_EQ(b.Call("unregister"), kOk);
    for (;;) {
        mark = b.Count();
        ASSERT_EQ(b.Call("locked " + Id(b)), kOk);
        if (b.WaitFor("locked", &mark) == "locked 0")
            break;
        usleep(100 * 1000);
    }
}

TEST_F(ServerProcesses, TheLastClientLeavingEndsTheProcessAfterItsLastReference) {
    Prepare(1.0);
    Client& a = StartClient();
    ASSERT_NE(server, 0u);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, server);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(a.Call("register"), kOk);
    ASSERT_EQ(a.Call("unregister"), kOk);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);  // the client still holds it
    ASSERT_EQ(a.Call("release"), kOk);
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    CloseHandle(process);
    server = 0;

    // The next activation starts a new server.
    Client& b = StartClient();
    EXPECT_NE(server, 0u);
    EXPECT_EQ(b.Call("register"), kOk);
}

// Out of the box (no dump setting, no sender in the host folder) a crash of the server writes
// its dump into the user's state folder and the sender it finds beside the programs takes it.
TEST_F(ServerProcesses, ACrashOfTheServerReachesTheSenderOutOfTheBox) {
    Prepare(1.0);
    Client& a = StartClient();
    ASSERT_NE(server, 0u);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, server);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(a.Call("register Software\\Bexmoor\\Pyrewell\\R24.0\\ACAD-1:409 "
                     "Software\\Bexmoor\\Pyrewell\\R24.0\\ACAD-1:409 24.0.49.0"),
              kOk);
    a.Send("crash");
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0) << "the crashed server did not end";
    CloseHandle(process);
    server = 0;
    const std::string folder = state.Linux("qor/crashes");
    const std::string log = e2etest::ReadFile(folder + "/rivlet.log");
    EXPECT_NE(log.find("ARG \"/DMP\"\nARG \"" + folder + "/pdsMinidump.dmp\""), std::string::npos) << log;
    EXPECT_NE(log.find("SENT"), std::string::npos) << log;
    std::string dump;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/outbox", ec))
        if (e.path().extension() == ".dmp") dump = e2etest::ReadFile(e.path().string());
    EXPECT_EQ(dump.rfind("QORDUMP 1\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("signame SIGABRT"), std::string::npos) << dump;
}

TEST_F(ServerProcesses, AStoppedClientDelaysOnlyItsOwnEventsAndIsDroppedAsADeadOne) {
    Prepare(10.0);  // the server's bound for an unanswered event passes ten times as fast
    const std::string log = state.Linux("qor/harbinex20.log");
    Client& a = StartClient();  // its activation starts the server, which logs into `state`
    Client& b = StartClient();
    Client& c = StartClient();
    ASSERT_NE(server, 0u);
    for (Client* x : {&a, &b, &c})
        ASSERT_EQ(x->Call("register"), kOk);

    // A halts as in a debugger: B's calls return and B and C get their events meanwhile.
    ASSERT_EQ(kill(static_cast<pid_t>(a.Pid()), SIGSTOP), 0);
    for (const std::string text : {"one", "two", "three"}) {
        ASSERT_EQ(b.Call("error " + Id(b) + " 131 " + text), kOk) << text;
        const std::string seen = "event 1 " + Id(b) + " 131 " + text;
        EXPECT_EQ(b.WaitFor(seen), seen);
        EXPECT_EQ(c.WaitFor(seen), seen);
    }
    ASSERT_EQ(c.Call("service " + Id(c) + " 123"), kOk);
    EXPECT_EQ(b.WaitFor("event 1 " + Id(c) + " 123 -"), "event 1 " + Id(c) + " 123 -");

    // A's sink stays unanswering past the bound: the server drops it and says so.
    EXPECT_TRUE(e2etest::Eventually(
        [&] {
            return e2etest::ReadFile(log).find("of process " + Id(a) + " did not answer") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << e2etest::ReadFile(log);
    ASSERT_EQ(kill(static_cast<pid_t>(a.Pid()), SIGCONT), 0);

    // A goes on as a client whose sink is gone: its calls work, its events go to the others.
    ASSERT_EQ(a.Call("error " + Id(a) + " 110 after"), kOk);
    const std::string after = "event 1 " + Id(a) + " 110 after";
    EXPECT_EQ(b.WaitFor(after), after);
    EXPECT_EQ(c.WaitFor(after), after);
    EXPECT_TRUE(a.Lines(after).empty()) << "the dropped sink got no more events";
    EXPECT_EQ(b.Call("error " + Id(b) + " 131 last"), kOk);
    EXPECT_EQ(c.WaitFor("event 1 " + Id(b) + " 131 last"), "event 1 " + Id(b) + " 131 last");
}

}  // namespace
