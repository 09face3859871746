// The project server with host stand-ins as its clients: torvane-sim processes activate
// harbinex20, register, and log the events and messages they get.
#include "tests/e2e/host_driver.h"

namespace {

using namespace e2etest;

class ServerWithHosts : public HostSystem {};

TEST_F(ServerWithHosts, ErrorsAndScriptEventsReachEveryHost) {
    Prepare(1.0);
    Host& a = Connect();
    Host& b = Connect();
    ASSERT_NE(server, 0u);
    EXPECT_EQ(ServerOf(b.Pid()), 0u);  // both hosts share the first one's server

    EXPECT_EQ(a.Command("call RegisterError 0 131 \"\\\\P\\\\A.DWG\""), "OK <empty>");
    EXPECT_EQ(b.Command("call ServiceError $pid 123"), "OK <empty>");
    EXPECT_EQ(a.Command("call ScriptRunning $pid false"), "OK <empty>");
    for (Host* h : {&a, &b}) {
        EXPECT_TRUE(h->LogShows(
            {"EVENT Error(" + a.Id() + ", 131, \"/P/A.DWG\")",
             "EVENT Error(" + b.Id() + ", 123, <null>)", "EVENT ShowScriptDlg(" + a.Id() + ", 0)",
             "EVENT PostScript(" + a.Id() + ", 0)", "EVENT PostScript(" + a.Id() + ", -1)"}))
            << h->Log();
    }
    // Every sink took the events: no fall-back message.
    EXPECT_EQ(a.Log().find("MSG client 0x8008"), std::string::npos);
    // A host acts only for itself.
    EXPECT_EQ(b.Command("call SetActiveProject " + a.Id() + " \"Plant1\"").rfind("ERROR 0x80070005", 0),
              0u);
}

TEST_F(ServerWithHosts, AKilledHostIsSweptAndTheLastOnesDeathEndsTheServerWithCodeOne) {
    Prepare(100.0);  // the 10000 ms sweep comes every 100 ms
    Host& a = Connect();
    Host& b = Connect();
    Host& c = Connect();
    ASSERT_NE(server, 0u);
    c.Kill();
    EXPECT_TRUE(a.LogShows({"MSG client 0x8007 0x1 0x0"})) << a.Log();
    EXPECT_TRUE(b.LogShows({"MSG client 0x8007 0x0 0x0"})) << b.Log();

    a.Kill();
    b.Kill();
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(server), &status, 0), static_cast<pid_t>(server));
    server = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ServerWithHosts, TheLastHostLeavingEndsTheServer) {
    Prepare(1.0);
    Host& a = Connect();
    ASSERT_NE(server, 0u);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, server);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(a.Command("disconnect").rfind("OK", 0), 0u);
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    CloseHandle(process);
    server = 0;
}

TEST_F(ServerWithHosts, TimerFiredCodeOneStartsOneHostInstancePerCall) {
    Prepare(1.0);
    RegisterClass(kTorvaneSim, "--regserver");
    Host& a = Connect();
    ASSERT_NE(server, 0u);
    EXPECT_TRUE(ChildrenOf(server, L"torvane-sim").empty());
    EXPECT_EQ(a.Command("call TimerFired 0 1"), "OK <empty>");
    EXPECT_TRUE(Eventually([&] { return ChildrenOf(server, L"torvane-sim").size() == 1; }));
    EXPECT_EQ(a.Command("call TimerFired 0 1"), "OK <empty>");
    EXPECT_TRUE(Eventually([&] { return ChildrenOf(server, L"torvane-sim").size() == 2; }));
    // The host instances stay after the server let them go; the test ends them.
    for (DWORD pid : ChildrenOf(server, L"torvane-sim")) kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
