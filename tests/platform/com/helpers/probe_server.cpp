// The probe server of the remoting tests: a local server of the class RemoteProbe, started by
// activation with "-Embedding". "--hang" never registers the class, "--fail" ends at once
// with exit code 3. It ends when the last object is released (or after 60 s without one).
#include <cstring>

#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "tests/platform/com/remote_probe.h"

namespace {
HANDLE g_done = nullptr;
}

int main(int argc, char** argv) {
    bool embedding = false, hang = false, fail = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "/Embedding") == 0) embedding = true;
        if (std::strcmp(argv[i], "--hang") == 0) hang = true;
        if (std::strcmp(argv[i], "--fail") == 0) fail = true;
    }
    if (fail) return 3;
    if (!embedding) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::QorRemoteTest();
    proxies::QorComTest();
    if (FAILED(com::remote::Start())) return 4;
    if (hang) {
        Sleep(5000);
        return 0;
    }
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    com::SetServerReleasedHook([] { SetEvent(g_done); });
    IClassFactory* factory = nullptr;
    com::ClassFactory<remotetest::Probe>::Create(&factory);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_RemoteProbe, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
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
