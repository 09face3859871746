// The server as a per-user daemon: detached from the terminal of the host that started it,
// ended cleanly by a stop signal, writing a log of its own.
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/host_driver.h"

namespace {

using namespace e2etest;

std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

class Daemon : public HostSystem {
protected:
    void SetUp() override {
        HostSystem::SetUp();
        Prepare(1.0);  // the server logs into logs/state
    }
    std::string ServerLog() const { return ReadFile(logs.Linux("state/qor/harbinex20.log")); }
    // The runtime folder's entries that belong to process `pid`: its socket, and class links
    // that point at it.
    std::vector<std::string> EntriesOf(DWORD pid) const {
        std::vector<std::string> found;
        const std::string endpoint = "proc-" + std::to_string(pid);
        for (const auto& e : std::filesystem::directory_iterator(runtime.Linux())) {
            const std::string name = e.path().filename().string();
            if (name == endpoint || LinkTarget(e.path().string()).find(endpoint) != std::string::npos)
                found.push_back(name);
        }
        return found;
    }
};

TEST_F(Daemon, CtrlCInTheFirstHostsTerminalLeavesTheServerToTheOthers) {
    Host& a = Connect(/*ownGroup=*/true);
    Host& b = Connect();
    ASSERT_NE(server, 0u);
    EXPECT_FALSE(EntriesOf(server).empty());

    // Detached: a session of its own, "/" as its folder, no terminal on its standard streams.
    EXPECT_EQ(getsid(static_cast<pid_t>(server)), static_cast<pid_t>(server));
    const std::string proc = "/proc/" + std::to_string(server);
    EXPECT_EQ(LinkTarget(proc + "/cwd"), "/");
    EXPECT_EQ(LinkTarget(proc + "/fd/0"), "/dev/null");
    EXPECT_EQ(LinkTarget(proc + "/fd/1"), "/dev/null");
    EXPECT_EQ(LinkTarget(proc + "/fd/2"), logs.Linux("state/qor/harbinex20.log"));
    // ps shows the program as a shell names it.
    const std::string cmdline = ReadFile(proc + "/cmdline");
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), kHarbinex20);

    // Ctrl-C in a's terminal: SIGINT to a's process group.
    ASSERT_EQ(kill(-static_cast<pid_t>(a.Pid()), SIGINT), 0);
    EXPECT_TRUE(Eventually([&] {
        return waitpid(static_cast<pid_t>(a.Pid()), nullptr, WNOHANG) == static_cast<pid_t>(a.Pid());
    }));
    EXPECT_EQ(kill(static_cast<pid_t>(server), 0), 0) << "the server died with the first host";
    EXPECT_EQ(b.Command("call ServiceError $pid 123"), "OK <empty>");
    EXPECT_TRUE(b.LogShows({"EVENT Error(" + b.Id() + ", 123, <null>) ; the project is not known"}))
        << b.Log();
    EXPECT_TRUE(Eventually([&] {
        return ServerLog().find("Error event 123 to client " + b.Id()) != std::string::npos;
    })) << ServerLog();
}

TEST_F(Daemon, StopSignalsEndTheServerCleanlyAndTheNextActivationStartsAnother) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Host& a = Connect();
        ASSERT_NE(server, 0u);
        const DWORD first = server;
        // The server is the host's child: the host's process layer reaps it.
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, first);
        ASSERT_NE(process, nullptr);
        ASSERT_EQ(kill(static_cast<pid_t>(first), signal), 0);
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        CloseHandle(process);
        server = 0;
        // Its socket and class links are gone; the log says why it ended.
        EXPECT_TRUE(EntriesOf(first).empty()) << testing::PrintToString(EntriesOf(first));
        EXPECT_NE(ServerLog().find("ended by signal " + std::to_string(signal) + " (" +
                                   sigabbrev_np(signal) + "), exit code 0"),
                  std::string::npos)
            << ServerLog();
        // The host that still held it learns that the server is gone.
        EXPECT_EQ(a.Command("call ServiceError $pid 1").rfind("ERROR 0x", 0), 0u);
        hosts.clear();
        // A new host gets a new server.
        Host& b = Connect();
        EXPECT_NE(server, 0u);
        EXPECT_NE(server, first);
        EXPECT_EQ(b.Command("call ServiceError $pid 1"), "OK <empty>");
        hosts.clear();
        kill(static_cast<pid_t>(server), SIGKILL);
        waitpid(static_cast<pid_t>(server), nullptr, 0);
        server = 0;
    }
}

TEST_F(Daemon, AKilledServersEndpointsDoNotStopTheNextActivation) {
    Host& a = Connect();
    ASSERT_NE(server, 0u);
    const DWORD first = server;
    kill(static_cast<pid_t>(first), SIGKILL);
    waitpid(static_cast<pid_t>(first), nullptr, 0);
    server = 0;
    EXPECT_FALSE(EntriesOf(first).empty());  // left behind
    a.Kill();
    Host& b = Connect();
    EXPECT_NE(server, 0u);
    EXPECT_EQ(b.Command("call ServiceError $pid 1"), "OK <empty>");
}

}  // namespace
