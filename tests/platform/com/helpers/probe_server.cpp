// The probe server of the remoting tests: a local server of the class RemoteProbe, started by
// activation with "-Embedding". "--hang" never registers the class, "--fail" ends at once
// with exit code 3. "--as {CLSID}" serves the probe under that class instead; "--fds N"
// lowers its limit of open descriptors to N, "--connections N" and "--send-timeout MS" set
// those options of the remoting layer. It ends when the last object is released (or after
// 60 s without one).
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/strings.h"
#include "tests/platform/com/remote_probe.h"

namespace {
HANDLE g_done = nullptr;
}

int main(int argc, char** argv) {
    bool embedding = false, hang = false, fail = false;
    CLSID clsid = CLSID_RemoteProbe;
    com::remote::Options options;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "/Embedding") == 0)
            embedding = true;
        if (std::strcmp(argv[i], "--hang") == 0) hang = true;
        if (std::strcmp(argv[i], "--fail") == 0) fail = true;
        if (std::strcmp(argv[i], "--as") == 0 && more &&
            !com::GuidFromString(win::FromUtf8(argv[++i]).c_str(), &clsid))
            return 6;
        if (std::strcmp(argv[i], "--fds") == 0 && more) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::strtoul(argv[++i], nullptr, 10);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 7;
        }
        if (std::strcmp(argv[i], "--connections") == 0 && more)
            options.maxConnections = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--send-timeout") == 0 && more)
            options.sendTimeoutMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    }
    if (fail) return 3;
    if (!embedding) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::QorRemoteTest();
    proxies::QorComTest();
    if (FAILED(com::remote::Start(options))) return 4;
    if (hang) {
        Sleep(5000);
        return 0;
    }
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    com::SetServerReleasedHook([] { SetEvent(g_done); });
    IClassFactory* factory = nullptr;
    com::ClassFactory<remotetest::Probe>::Create(&factory);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        return 5;
    factory->Release();
    for (;;) {
        if (WaitForSingleObject(g_done, 60000) == WAIT_OBJECT_0) break;
        if (com::ServerProcessLockCount() == 0) break;  // nobody came
    }
    CoRevokeClassObject(cookie);
    com::remote::Stop();
    CoUninitialize();
    return 0;
}
