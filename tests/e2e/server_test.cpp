// The project server with real processes: client programs activate harbinex20 as a local
// server, register, receive its events and window messages, die, and leave.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "tests/e2e/host_driver.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using e2etest::kHarbinex20;

// One client program (tests/e2e/helpers/pm_client.cpp): commands go to its input, its output
// lines are collected.
class Client : public e2etest::Process {
public:
    // The client's standard error (which a server it starts inherits) goes to errorFile when
    // one is given.
    Client(const std::vector<std::string>& env, const std::string& errorFile)
        : Process(Of(env, errorFile)) {}
    // Sends a command and answers its "hr" line.
    std::string Call(const std::string& command) { return Ask(command, "hr "); }
    void Send(const std::string& command) { ASSERT_TRUE(Process::Send(command)); }

private:
    static Options Of(const std::vector<std::string>& env, const std::string& errorFile) {
        Options o;
        o.program = e2etest::Helper("pm_client");
        o.env = env;
        o.errorFile = errorFile;
        return o;
    }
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
        if (server != 0) kill(static_cast<pid_t>(server), SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // Registers the program in the test's registry and makes the environment of the clients.
    void Prepare(double timeScale) {
        // The server's log and crash dumps go into the test's state folder.
        env = e2etest::EnvironmentWith(
            {"QOR_REGISTRY_DIR=" + registry.Linux(), "QOR_RUNTIME_DIR=" + runtime.Linux(),
             "QOR_TIME_SCALE=" + std::to_string(timeScale), "XDG_STATE_HOME=" + state.Linux()});
        const e2etest::Finished registered =
            e2etest::RunProgram(kHarbinex20, {"-RegServerPerUser"}, env);
        ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
    }
    Client& StartClient(const std::string& errorFile = "") {
        clients.push_back(std::make_unique<Client>(env, errorFile));
        Client& c = *clients.back();
        EXPECT_TRUE(c.Started());
        std::string ready = c.WaitFor("ready ");
        EXPECT_FALSE(ready.empty()) << "the client did not reach the server";
        if (server == 0 && !ready.empty()) server = ServerOf(c.Pid());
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
    for (Client* x : {&a, &b, &c}) ASSERT_EQ(x->Call("register"), kOk);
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
    EXPECT_TRUE(e2etest::Eventually([&] {
        size_t at = b.Count();
        return b.Call("locked " + Id(b)) == kOk && b.WaitFor("locked", &at) == "locked 0";
    }));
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
    EXPECT_NE(log.find("ARG \"/DMP\"\nARG \"" + folder + "/pdsMinidump.dmp\""), std::string::npos)
        << log;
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
    for (Client* x : {&a, &b, &c}) ASSERT_EQ(x->Call("register"), kOk);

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
