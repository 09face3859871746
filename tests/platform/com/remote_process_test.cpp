// The remoting layer between processes: the runtime folder and endpoint, class publication,
// refusal of other users, local-server activation of the probe server, a dying server, and
// window messages to another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/registration.h"
#include "platform/com/remote/remote.h"
#include "platform/com/remote/wire.h"
#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "platform/win/window.h"
#include "tests/platform/com/remote_probe.h"

namespace {

using com::ComPtr;

bool Eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool ProcessEnds(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;  // already gone
    bool ended = WaitForSingleObject(h, 30000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

std::string Helper(const char* name) { return std::string(QOR_TEST_HELPERS) + "/" + name; }

constexpr CLSID kMissingProgram = com::MakeGuid("88D7261E-49DE-43C8-8756-29CA6A1891ED");
constexpr CLSID kFailingServer = com::MakeGuid("260E96F2-0E23-40D5-9F22-D9DEFBFA13FC");
constexpr CLSID kHangingServer = com::MakeGuid("4483E83A-040C-41D9-AB85-B56A914861DF");
constexpr CLSID kUnregistered = com::MakeGuid("8C1477BE-8ADA-4DCA-8D90-5E79799770FD");
constexpr CLSID kPublished = com::MakeGuid("5618B2C2-7C78-45F2-B522-9CA168772A1B");
// Probe servers of their own, with limits that the tests of greedy, hung and many peers use.
constexpr CLSID kFewDescriptors = com::MakeGuid("A6C1D3F0-3B52-4E0B-9C1A-2F7D8E4B6A10");
constexpr CLSID kFewConnections = com::MakeGuid("B7D2E4A1-4C63-4F1C-8D2B-3A8E9F5C7B21");
constexpr CLSID kShortSends = com::MakeGuid("C8E3F5B2-5D74-401D-9E3C-4B9FA06D8C32");
constexpr CLSID kStoppable = com::MakeGuid("D9F406C3-6E85-412E-8F4D-5CA0B17E9D43");

// A private registry and runtime folder for the whole program, and the probe server's class.
class ProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qor-remote-test-XXXXXX";
        base_ = mkdtemp(pattern);
        win::SetRegistryFolder(base_ + "/registry");
        com::remote::SetRuntimeFolder(base_ + "/run");
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        proxies::QorRemoteTest();
        proxies::QorComTest();
        auto add = [](REFCLSID clsid, const std::string& program, const wchar_t* arguments = L"") {
            com::remote::LocalServerClass c;
            c.clsid = clsid;
            c.name = L"test class";
            c.program = win::FromUtf8(program);
            c.arguments = arguments;
            ASSERT_EQ(com::remote::RegisterLocalServer(c, false), S_OK);
        };
        com::remote::LocalServerClass probe =
            com::remote::ClassFromCoclass(coclass::RemoteProbe(), LIBID_QorRemoteTest,
                                          win::FromUtf8(Helper("probe_server")));
        ASSERT_EQ(com::remote::RegisterLocalServer(probe, true), S_OK);
        add(kMissingProgram, base_ + "/no-such-program");
        add(kFailingServer, Helper("probe_server"), L"--fail");
        add(kHangingServer, Helper("probe_server"), L"--hang");
        auto own = [&](REFCLSID clsid, const std::wstring& limits) {
            add(clsid, Helper("probe_server"),
                (L"--as " + com::GuidToString(clsid) + L" " + limits).c_str());
        };
        own(kFewDescriptors, L"--fds 40");
        own(kFewConnections, L"--connections 3");
        own(kShortSends, L"--send-timeout 1000");
        own(kStoppable, L"");
        ASSERT_EQ(com::remote::Start(), S_OK);
    }
    static void TearDownTestSuite() {
        com::remote::Stop();
        std::system(("rm -rf " + base_).c_str());
    }

    static ComPtr<IRemoteProbe> Activate(REFCLSID clsid = CLSID_RemoteProbe) {
        ComPtr<IRemoteProbe> probe;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteProbe,
                                   probe.PutVoid()),
                  S_OK);
        return probe;
    }
    static std::string EndpointOf(ULONG pid) {
        return com::remote::ProcessEndpoint(base_ + "/run", pid);
    }
    static ULONG PidOf(IRemoteProbe* probe) {
        ULONG pid = 0;
        EXPECT_EQ(probe->Pid(&pid), S_OK);
        return pid;
    }

    static std::string base_;
};
std::string ProcessTest::base_;

TEST_F(ProcessTest, TheRuntimeFolderIsPrivateAndHoldsThisProcessEndpoint) {
    struct stat st;
    ASSERT_EQ(lstat((base_ + "/run").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(com::remote::ProcessEndpoint(base_ + "/run", GetCurrentProcessId()).c_str(), &st),
              0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(ProcessTest, FoldersOthersCouldReachAreRefused) {
    std::string open = base_ + "/open", target = base_ + "/target", link = base_ + "/link",
                file = base_ + "/file";
    mkdir(open.c_str(), 0755);
    chmod(open.c_str(), 0755);
    mkdir(target.c_str(), 0700);
    symlink(target.c_str(), link.c_str());
    close(creat(file.c_str(), 0600));
    for (const std::string& folder : {open, link, file}) {
        SCOPED_TRACE(folder);
        com::remote::SetRuntimeFolder(folder);
        std::string used;
        EXPECT_EQ(com::remote::EnsureRuntimeFolder(&used), EACCES);
    }
    com::remote::SetRuntimeFolder(base_ + "/fresh/nested");
    std::string made;
    EXPECT_EQ(com::remote::EnsureRuntimeFolder(&made), 0);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    com::remote::SetRuntimeFolder(base_ + "/run");
}

TEST_F(ProcessTest, ClassObjectsArePublishedWhileTheyServe) {
    const std::string link = com::remote::ClassLink(base_ + "/run", kPublished);
    const std::string endpoint = com::remote::ProcessEndpoint(base_ + "/run", GetCurrentProcessId());
    auto target = [&] {
        char buf[512];
        ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    };
    IClassFactory* factory = nullptr;
    com::ClassFactory<remotetest::Probe>::Create(&factory);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kPublished, factory, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
              S_OK);
    EXPECT_EQ(target(), "") << "suspended classes are not published";
    CoResumeClassObjects();
    EXPECT_EQ(target(), endpoint);
    CoSuspendClassObjects();
    EXPECT_EQ(target(), "");
    CoResumeClassObjects();
    CoRevokeClassObject(cookie);
    EXPECT_EQ(target(), "");
    // A single-use class is withdrawn once it served.
    ASSERT_EQ(CoRegisterClassObject(kPublished, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(target(), endpoint);
    ComPtr<IClassFactory> used;
    ASSERT_EQ(CoGetClassObject(kPublished, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               used.PutVoid()),
              S_OK);
    EXPECT_EQ(target(), "");
    CoRevokeClassObject(cookie);
    factory->Release();
}

TEST_F(ProcessTest, PeersOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    const std::string folder = base_ + "/run";
    const std::string endpoint = com::remote::ProcessEndpoint(folder, GetCurrentProcessId());
    chmod(base_.c_str(), 0711);  // let the other user reach the socket, for this test only
    chmod(folder.c_str(), 0711);
    chmod(endpoint.c_str(), 0777);
    size_t before = com::remote::OpenConnections();
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
        int fd = -1;
        if (com::remote::ConnectTo(endpoint, &fd) != 0) _exit(11);
        char byte;
        ssize_t n = read(fd, &byte, 1);  // our greeting never comes: the connection is closed
        _exit(n == 0 ? 0 : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(folder.c_str(), 0700);
    chmod(base_.c_str(), 0700);
    chmod(endpoint.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: setup failed, 12: the peer was answered";
    EXPECT_EQ(com::remote::OpenConnections(), before);
}

TEST_F(ProcessTest, TwoClientsAtOnceGetOneServerThatEndsWithItsLastObject) {
    ComPtr<IRemoteProbe> first, second;
    std::thread a([&] { first = Activate(); });
    std::thread b([&] { second = Activate(); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    ULONG pid = PidOf(first.Get());
    EXPECT_EQ(PidOf(second.Get()), pid) << "one server process";
    EXPECT_NE(pid, GetCurrentProcessId());
    ULONG caller = 0, uid = 0;
    ASSERT_EQ(first->Caller(&caller, &uid), S_OK);
    EXPECT_EQ(caller, GetCurrentProcessId());
    EXPECT_EQ(uid, static_cast<ULONG>(geteuid()));
    LONG locks = 0;
    ASSERT_EQ(first->LockCount(&locks), S_OK);
    EXPECT_EQ(locks, 2);
    first.Reset();
    ASSERT_EQ(second->LockCount(&locks), S_OK);
    EXPECT_TRUE(Eventually([&] { return second->LockCount(&locks) == S_OK && locks == 1; }));
    second.Reset();
    EXPECT_TRUE(ProcessEnds(pid)) << "the server ends when its lock count reaches 0";
}

TEST_F(ProcessTest, ADeadServerDisconnectsItsProxiesAndLeavesNothingInTheWay) {
    ComPtr<IRemoteProbe> probe = Activate();
    ASSERT_TRUE(probe);
    ULONG pid = PidOf(probe.Get());
    EXPECT_EQ(probe->Exit(9), RPC_E_DISCONNECTED) << "the server died inside the call";
    EXPECT_EQ(probe->Pid(&pid), RPC_E_DISCONNECTED);
    ASSERT_TRUE(ProcessEnds(pid));
    // Its endpoint and class link are still there: the next activation starts a new server.
    ComPtr<IRemoteProbe> next = Activate();
    ASSERT_TRUE(next);
    EXPECT_NE(PidOf(next.Get()), pid);
    ULONG nextPid = PidOf(next.Get());
    next.Reset();
    EXPECT_TRUE(ProcessEnds(nextPid));
}

TEST_F(ProcessTest, AStaleSocketOrLinkDoesNotStopActivation) {
    const std::string folder = base_ + "/run";
    const std::string stale = folder + "/proc-999999999";
    int fd = -1;
    ASSERT_EQ(com::remote::ListenAt(stale, &fd), 0);
    com::remote::CloseFd(fd);  // the socket file stays, nobody listens
    for (const std::string& target : {stale, folder + "/proc-gone"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(com::remote::PublishLink(com::remote::ClassLink(folder, CLSID_RemoteProbe), target),
                  0);
        ComPtr<IRemoteProbe> probe = Activate();
        ASSERT_TRUE(probe);
        ULONG pid = PidOf(probe.Get());
        probe.Reset();
        EXPECT_TRUE(ProcessEnds(pid));
    }
}

TEST_F(ProcessTest, ActivationFailuresHaveTheUsualCodes) {
    win::clock::ScopedTimeScale fast(200);  // the 60000 ms wait for a hanging server
    struct Case {
        const char* what;
        CLSID clsid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no registration", kUnregistered, REGDB_E_CLASSNOTREG},
        {"no program", kMissingProgram, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a server that ends at once", kFailingServer, CO_E_SERVER_EXEC_FAILURE},
        {"a server that never registers the class", kHangingServer, CO_E_SERVER_EXEC_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   object.PutVoid()),
                  c.expected);
        EXPECT_FALSE(object);
    }
}

// A window of this process that counts what it gets, on a thread of its own.
class TestWindow {
public:
    TestWindow() {
        thread_ = std::thread([this] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &Proc;
            wc.lpszClassName = L"QorRemoteTestWindow";
            RegisterClassExW(&wc);
            hwnd_ = CreateWindowExW(0, L"QorRemoteTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, nullptr, this);
            ready_.store(true);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            DestroyWindow(hwnd_);
        });
        Eventually([&] { return ready_.load(); });
    }
    ~TestWindow() {
        PostThreadMessageW(GetWindowThreadProcessId(hwnd_, nullptr), WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(release);
    }
    HWND Handle() const { return hwnd_; }
    std::atomic<int> posted{0};
    std::atomic<WPARAM> lastWParam{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);

private:
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_NCCREATE) {
            SetWindowLongPtrW(h, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(
                                  reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
            return TRUE;
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && m == WM_APP + 1) {
            self->lastWParam = w;
            ++self->posted;
            return 0;
        }
        if (m == WM_APP + 2) return 4711;
        if (self && m == WM_APP + 3) {  // a window that hangs until the test lets it go
            WaitForSingleObject(self->release, INFINITE);
            return 1;
        }
        return DefWindowProcW(h, m, w, l);
    }
    std::thread thread_;
    std::atomic<bool> ready_{false};
    HWND hwnd_ = nullptr;
};

TEST_F(ProcessTest, WindowMessagesReachAWindowOfAnotherProcess) {
    TestWindow window;
    ComPtr<IRemoteProbe> probe = Activate();
    ASSERT_TRUE(probe);
    auto handle = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(window.Handle()));
    VARIANT_BOOL yes = VARIANT_FALSE;
    ASSERT_EQ(probe->IsWindowOf(handle, &yes), S_OK);
    EXPECT_EQ(yes, VARIANT_TRUE);
    ASSERT_EQ(probe->Post(handle, WM_APP + 1, 0x8007, &yes), S_OK);
    EXPECT_EQ(yes, VARIANT_TRUE);
    EXPECT_TRUE(Eventually([&] { return window.posted.load() == 1; }));
    EXPECT_EQ(window.lastWParam.load(), 0x8007u);
    LONGLONG result = 0;
    ASSERT_EQ(probe->Send(handle, WM_APP + 2, 5000, &result), S_OK);
    EXPECT_EQ(result, 4711);
    // A bounded send to a window that hangs: the owner gives up after the time-out.
    EXPECT_EQ(probe->Send(handle, WM_APP + 3, 100, &result), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    SetEvent(window.release);
    // A window number the other process does not have, and one of a process without endpoint.
    LONGLONG none = static_cast<LONGLONG>(
        reinterpret_cast<intptr_t>(win::MakeWindowHandle(GetCurrentProcessId(), 0x7FFFFFF0)));
    ASSERT_EQ(probe->IsWindowOf(none, &yes), S_OK);
    EXPECT_EQ(yes, VARIANT_FALSE);
    ULONG server = PidOf(probe.Get());
    EXPECT_FALSE(IsWindow(win::MakeWindowHandle(server, 0x7FFFFFF0)));
    EXPECT_FALSE(PostMessageW(win::MakeWindowHandle(999999999, 1), WM_APP + 1, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(server));
}

// A raw connection to a process's endpoint, speaking the wire by hand.
class RawPeer {
public:
    explicit RawPeer(const std::string& endpoint) { com::remote::ConnectTo(endpoint, &fd_); }
    ~RawPeer() { com::remote::CloseFd(fd_); }
    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    bool Send(const std::string& bytes) {
        return com::remote::SendAll(fd_, bytes.data(), bytes.size());
    }
    // One whole frame, decoded; false when none came within 30 s.
    bool Next(com::remote::wire::Message* m) {
        uint32_t length = 0;
        std::string payload;
        if (!Readable() || !com::remote::RecvAll(fd_, &length, 4) ||
            length > com::remote::wire::kMaxFrame)
            return false;
        payload.resize(length);
        return com::remote::RecvAll(fd_, payload.data(), length) &&
               SUCCEEDED(com::remote::wire::Decode(payload, nullptr, m));
    }
    // Whether the other side ended the connection within 30 s (without reading what waits).
    bool Ended() {
        pollfd p{fd_, POLLRDHUP, 0};
        return poll(&p, 1, 30000) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    static std::string Frame(const std::function<void(com::remote::wire::Writer&)>& body) {
        com::remote::wire::Writer w;
        w.U32(0);
        body(w);
        std::string bytes = w.Bytes();
        uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
        std::memcpy(bytes.data(), &length, 4);
        return bytes;
    }
    static std::string Hello() {
        return Frame([](auto& w) { com::remote::wire::PutHello(w); });
    }
    // IsWindow of the peer process: a call that needs no object.
    static std::string IsWindowCall(uint32_t id) {
        return Frame([id](auto& w) {
            com::remote::wire::PutCall(w, id, 0, IID_NULL, com::remote::wire::Op::IsWindow);
            w.U64(0);
            w.U32(0);
            w.U64(0);
            w.I64(0);
            w.U32(0);
            w.U32(0);
        });
    }

private:
    bool Readable() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 30000) == 1;
    }
    int fd_ = -1;
};

// Whether every thread of the process has stopped (state T).
bool Stopped(ULONG pid) {
    int threads = 0, stopped = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++threads;
            std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t paren = stat.rfind(')');
            stopped += paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
        }
        closedir(d);
    }
    return threads > 0 && stopped == threads;
}

int OpenDescriptors(ULONG pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long RssKb(ULONG pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

TEST_F(ProcessTest, TheListenerGoesOnAfterRunningOutOfDescriptors) {
    ComPtr<IRemoteProbe> probe = Activate(kFewDescriptors);  // a limit of 40 open descriptors
    ASSERT_TRUE(probe);
    const ULONG pid = PidOf(probe.Get());
    {
        std::vector<std::unique_ptr<RawPeer>> flood;
        for (int i = 0; i < 60; ++i) flood.push_back(std::make_unique<RawPeer>(EndpointOf(pid)));
        // Greeted until its descriptors ran out; the rest wait in its backlog.
        com::remote::wire::Message m;
        ASSERT_TRUE(flood.front()->Next(&m));
        EXPECT_EQ(m.type, com::remote::wire::Type::Hello);
        ULONG again = 0;
        EXPECT_EQ(probe->Pid(&again), S_OK) << "its open connections are served meanwhile";
        EXPECT_TRUE(Eventually([&] { return OpenDescriptors(pid) >= 40; }))
            << "its descriptors ran out";
    }
    // The descriptors are free again: a new peer is greeted and served.
    RawPeer late(EndpointOf(pid));
    ASSERT_TRUE(late.Connected());
    com::remote::wire::Message m;
    ASSERT_TRUE(late.Next(&m)) << "the listener ended after an accept failure";
    EXPECT_EQ(m.type, com::remote::wire::Type::Hello);
    ASSERT_TRUE(late.Send(RawPeer::Hello() + RawPeer::IsWindowCall(1)));
    ASSERT_TRUE(late.Next(&m));
    EXPECT_EQ(m.type, com::remote::wire::Type::Reply);
    EXPECT_EQ(m.callId, 1u);
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

TEST_F(ProcessTest, APeerBeyondTheConnectionCapIsToldSo) {
    ComPtr<IRemoteProbe> probe = Activate(kFewConnections);  // at most 3 connections
    ASSERT_TRUE(probe);
    const ULONG pid = PidOf(probe.Get());
    RawPeer second(EndpointOf(pid)), third(EndpointOf(pid)), fourth(EndpointOf(pid));
    com::remote::wire::Message m;
    ASSERT_TRUE(second.Next(&m));
    EXPECT_EQ(m.type, com::remote::wire::Type::Hello);
    ASSERT_TRUE(third.Next(&m));
    EXPECT_EQ(m.type, com::remote::wire::Type::Hello);
    ASSERT_TRUE(fourth.Next(&m));
    EXPECT_EQ(m.type, com::remote::wire::Type::Refused);
    EXPECT_EQ(m.hr, RPC_E_SERVERCALL_REJECTED);
    EXPECT_TRUE(fourth.Ended());
    ULONG again = 0;
    EXPECT_EQ(probe->Pid(&again), S_OK) << "the connections it took are served";
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

TEST_F(ProcessTest, APeerThatNeverReadsIsDroppedWithoutStallingOthers) {
    ComPtr<IRemoteProbe> probe = Activate(kShortSends);  // sends give up after 1000 ms
    ASSERT_TRUE(probe);
    const ULONG pid = PidOf(probe.Get());
    RawPeer greedy(EndpointOf(pid));
    ASSERT_TRUE(greedy.Send(RawPeer::Hello()));
    // Calls until the server stops taking them: its answers fill the socket nobody reads.
    fcntl(greedy.Fd(), F_SETFL, fcntl(greedy.Fd(), F_GETFL) | O_NONBLOCK);
    const std::string call = RawPeer::IsWindowCall(7);
    size_t sent = 0, calls = 0;
    for (int idle = 0; idle < 200 && calls < 2000000;) {
        ssize_t n = send(greedy.Fd(), call.data() + sent, call.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            if (sent == call.size()) {
                sent = 0;
                ++calls;
            }
            idle = 0;
        } else {
            ++idle;
            usleep(1000);
        }
    }
    EXPECT_LT(calls, 2000000u) << "the server kept taking calls whose answers nobody read";
    ULONG again = 0;
    EXPECT_EQ(probe->Pid(&again), S_OK) << "another connection is served";
    EXPECT_EQ(again, pid);
    EXPECT_TRUE(greedy.Ended()) << "the connection that does not read is dropped";
    EXPECT_EQ(probe->Pid(&again), S_OK);
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

TEST_F(ProcessTest, AnnouncedFramesTakeNoMemoryBeforeTheirBytesCome) {
    ComPtr<IRemoteProbe> probe = Activate();
    ASSERT_TRUE(probe);
    const ULONG pid = PidOf(probe.Get());
    const long before = RssKb(pid);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 40; ++i) {
        peers.push_back(std::make_unique<RawPeer>(EndpointOf(pid)));
        uint32_t huge = com::remote::wire::kMaxFrame;
        std::string bytes = RawPeer::Hello() +
                            std::string(reinterpret_cast<const char*>(&huge), 4) + "\x02";
        ASSERT_TRUE(peers.back()->Send(bytes));
    }
    ULONG again = 0;
    ASSERT_EQ(probe->Pid(&again), S_OK);
    usleep(200 * 1000);  // let its readers take what came
    const long after = RssKb(pid);
    EXPECT_LT(after - before, 64 * 1024)
        << "40 announced frames of 16 MiB: " << before << " kB -> " << after << " kB";
    peers.clear();
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

TEST_F(ProcessTest, ActivationAgainstAStoppedServerEndsAndNamesIt) {
    ComPtr<IRemoteProbe> probe = Activate(kStoppable);
    ASSERT_TRUE(probe);
    const ULONG pid = PidOf(probe.Get());
    com::remote::Options quick;
    quick.activationTimeoutMs = 1500;
    ASSERT_EQ(com::remote::Start(quick), S_OK);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    struct Resume {
        ULONG pid;
        ~Resume() { kill(static_cast<pid_t>(pid), SIGCONT); }
    } resume{pid};
    ASSERT_TRUE(Eventually([&] { return Stopped(pid); }));
    ComPtr<IUnknown> object;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(CoCreateInstance(kStoppable, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_FALSE(object);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_NE(text.View().find(L"server process " + std::to_wstring(pid) + L" "), std::wstring::npos)
        << win::ToUtf8(text.View());
    kill(static_cast<pid_t>(pid), SIGCONT);
    ASSERT_EQ(com::remote::Start(com::remote::Options{}), S_OK);
    ULONG again = 0;
    EXPECT_EQ(probe->Pid(&again), S_OK) << "the server goes on once it runs again";
    probe.Reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

}  // namespace
