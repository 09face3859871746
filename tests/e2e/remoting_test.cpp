// Three processes: two torvane-sim hosts activate one test server (started once, by
// activation), hand it their automation objects and get its events and window messages;
// one host is killed, and the server and the other host go on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/remote/registration.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/e2e/host_driver.h"
#include "tests/e2e/hub_idl.h"

namespace {

using e2etest::Eventually;
using e2etest::Host;
using e2etest::ReadFile;

bool LogHas(const std::string& log, const std::string& text) {
    return Eventually([&] { return ReadFile(log).find(text) != std::string::npos; });
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The number after "OK " in a control answer.
long Number(const std::string& answer) {
    return answer.rfind("OK ", 0) == 0 ? std::atol(answer.c_str() + 3) : -1;
}

// Gone, or a zombie nobody reaped yet.
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Whether another opener of the system finds the file held against writing.
bool HeldAgainstWriting(const std::string& path) {
    HANDLE h = CreateFileW(win::FromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

class RemotingE2e : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qor-e2e-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("QOR_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        setenv("QOR_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        setenv("QOR_HUB_LOG", (dir_ + "/hub.log").c_str(), 1);
        com::remote::LocalServerClass hub =
            com::remote::ClassFromCoclass(coclass::TestHub(), LIBID_QorE2eHub,
                                          win::FromUtf8(std::string(QOR_TEST_HELPERS) + "/test_hub"));
        ASSERT_EQ(com::remote::RegisterLocalServer(hub, true), S_OK);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string dir_;
};

TEST_F(RemotingE2e, TwoHostsShareOneServerThatSurvivesTheDeathOfOne) {
    const std::string a = dir_ + "/A.DWG", b = dir_ + "/b.dwg";
    WriteFile(a, "0\nSECTION\n");
    WriteFile(b, "0\nSECTION\n");
    const std::string log1 = dir_ + "/sim1.log", log2 = dir_ + "/sim2.log";
    Host sim1(Host::Logging(log1)), sim2(Host::Logging(log2));
    ASSERT_TRUE(sim1.Ready());
    ASSERT_TRUE(sim2.Ready());
    ASSERT_EQ(sim1.Command("open " + a), "OK A.DWG");
    ASSERT_EQ(sim2.Command("open " + b), "OK b.dwg");
    EXPECT_TRUE(HeldAgainstWriting(a)) << "the host holds its drawing";
    EXPECT_TRUE(HeldAgainstWriting(dir_ + "/A.DWL")) << "and the drawing's lock file";

    // Both connect at once; activation starts the server once.
    sim1.Send("connect QorE2E.TestHub");
    sim2.Send("connect QorE2E.TestHub");
    EXPECT_EQ(sim1.NextLine(), "OK visible=-1 events=yes");
    EXPECT_EQ(sim2.NextLine(), "OK visible=-1 events=yes");
    long server = Number(sim1.Command("call Pid"));
    EXPECT_GT(server, 0);
    EXPECT_EQ(Number(sim2.Command("call Pid")), server);
    EXPECT_EQ(Count(ReadFile(dir_ + "/hub.log"), "START "), 1);
    EXPECT_EQ(Number(sim1.Command("call Clients")), 2);
    EXPECT_EQ(Number(sim1.Command("call Connections")), 2);
    // The server binds a client id to its caller.
    EXPECT_EQ(sim1.Command("call CheckClient $pid"), "OK <empty>");
    EXPECT_EQ(sim1.Command("call CheckClient 1").rfind("ERROR 0x80070005", 0), 0u);

    // The server calls into each host's automation object.
    std::string report = sim2.Command("call CallHosts");
    EXPECT_NE(report.find(std::to_string(sim1.Pid()) + ":1:\\"), std::string::npos) << report;
    EXPECT_NE(report.find("A.DWG;"), std::string::npos) << report;
    EXPECT_NE(report.find(std::to_string(sim2.Pid()) + ":1:"), std::string::npos) << report;
    EXPECT_NE(report.find("b.dwg;"), std::string::npos) << report;
    EXPECT_TRUE(LogHas(log1, "CALL Application.ActiveDocument = 0x00000000 -> \"A.DWG\""));
    EXPECT_TRUE(LogHas(log2, "CALL Document[\"b.dwg\"].FullName = 0x00000000"));

    // An event reaches both sinks, a window message both client windows.
    EXPECT_EQ(sim1.Command("call FireError 110 \"both of you\""), "OK 0");
    EXPECT_TRUE(LogHas(log1, "EVENT Error(0, 110, \"both of you\")"));
    EXPECT_TRUE(LogHas(log2, "EVENT Error(0, 110, \"both of you\")"));
    EXPECT_EQ(sim2.Command("call PostToClients 32775"), "OK 2");
    EXPECT_TRUE(LogHas(
        log1, "MSG client 0x8007 0x" + [&] {
            std::stringstream s;
            s << std::hex << std::uppercase << sim1.Pid();
            return s.str();
        }()));
    EXPECT_TRUE(LogHas(log2, "MSG client 0x8007"));

    // One host dies: what it held in the server goes, the other host goes on.
    long locks = Number(sim2.Command("call Locks"));
    pid_t dead = sim1.Pid();
    sim1.Kill();
    EXPECT_TRUE(Eventually([&] { return Number(sim2.Command("call Connections")) == 1; }));
    EXPECT_LT(Number(sim2.Command("call Locks")), locks) << "the dead host's references were released";
    report = sim2.Command("call CallHosts");
    EXPECT_NE(report.find(std::to_string(dead) + ":0x80010108;"), std::string::npos)
        << report;  // RPC_E_DISCONNECTED
    EXPECT_NE(report.find("b.dwg;"), std::string::npos) << report;
    EXPECT_EQ(sim2.Command("call FireError 111 \"still here\""),
              "OK " + std::to_string(static_cast<LONG>(RPC_E_DISCONNECTED)))
        << "the dead host's sink fails, the live one is called";
    EXPECT_TRUE(LogHas(log2, "EVENT Error(0, 111, \"still here\")"));
    EXPECT_EQ(Number(sim2.Command("call PostToClients 32775")), 1)
        << "the dead host's window is no window";
    // The dead host's drawing is free again; its lock file stays behind, held by nobody.
    EXPECT_FALSE(HeldAgainstWriting(a));
    EXPECT_TRUE(win::FromUtf8(ReadFile(dir_ + "/A.DWL")).find(L"torvane-sim") != std::wstring::npos);
    EXPECT_FALSE(HeldAgainstWriting(dir_ + "/A.DWL"));

    // The last host leaves: the server ends.
    EXPECT_EQ(sim2.Command("disconnect"), "OK");
    EXPECT_EQ(sim2.Quit(), 0);
    EXPECT_TRUE(Eventually([&] { return Ended(static_cast<pid_t>(server)); })) << "the server ended";
    EXPECT_FALSE(HeldAgainstWriting(dir_ + "/b.DWL"));
    EXPECT_TRUE(Eventually([&] { return access((dir_ + "/b.dwl").c_str(), F_OK) != 0; }))
        << "a closed drawing's lock file goes";
}

TEST_F(RemotingE2e, AHostWhoseServerDiedIsToldTheServerWentAway) {
    Host sim(Host::Logging(dir_ + "/sim.log"));
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("connect QorE2E.TestHub"), "OK visible=-1 events=yes");
    long server = Number(sim.Command("call Pid"));
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(server), SIGKILL), 0);
    EXPECT_TRUE(Eventually([&] { return Ended(static_cast<pid_t>(server)); }));
    // Asked by name (GetIDsOfNames) and by a call alike: the connection is gone, no member is missing.
    for (const char* call : {"call Pid", "call Clients"}) {
        std::string answer = sim.Command(call);
        EXPECT_EQ(answer, "ERROR 0x80010108 the server has gone away (its process ended or closed the connection)")
            << call;
    }
    sim.Kill();
}

}  // namespace
