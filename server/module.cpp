#include "server/module.h"

#include <vector>

#include "interfaces/proxies.h"
#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/window.h"
#include "server/registration.h"
#include "server/server.h"
#include "worker/primitives.h"

namespace {

struct Monitor {
    HANDLE shutdownEvent;
    DWORD mainThreadId;
};

// Waits for the module's shut-down event and ends the main thread's loop.
DWORD WINAPI MonitorThread(LPVOID param) {
    auto* monitor = static_cast<Monitor*>(param);
    WaitForSingleObject(monitor->shutdownEvent, INFINITE);
    PostThreadMessageW(monitor->mainThreadId, WM_QUIT, 0, 0);
    return 0;
}

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

QorPmCommand QorPmModule::ParseCommandLine(const std::vector<std::wstring>& args) {
    static const struct {
        const wchar_t* name;
        QorPmCommand command;
    } kSwitches[] = {
        {L"RegServer", QorPmCommand::RegServer},
        {L"UnregServer", QorPmCommand::UnregServer},
        {L"RegServerPerUser", QorPmCommand::RegServerPerUser},
        {L"UnregServerPerUser", QorPmCommand::UnregServerPerUser},
    };
    for (const std::wstring& arg : args) {
        if (arg.size() < 2 || (arg[0] != L'-' && arg[0] != L'/'))
            continue;
        std::wstring_view name(arg.c_str() + 1, arg.size() - 1);
        for (const auto& s : kSwitches)
            if (win::EqualNoCase(name, s.name))
                return s.command;
    }
    return QorPmCommand::RunServer;
}

int QorPmModule::Main(const std::vector<std::wstring>& args,
                      const std::vector<QorPmClassObject>& extraClasses) {
    HRESULT hr = S_OK;
    switch (ParseCommandLine(args)) {
        case QorPmCommand::RunServer:
            return RunServer(extraClasses);
        case QorPmCommand::RegServer:
            hr = QorPmRegistration::Register(false, ModulePath());
            break;
        case QorPmCommand::UnregServer:
            hr = QorPmRegistration::Unregister(false);
            break;
        case QorPmCommand::RegServerPerUser:
            hr = QorPmRegistration::Register(true, ModulePath());
            break;
        case QorPmCommand::UnregServerPerUser:
            hr = QorPmRegistration::Unregister(true);
            break;
    }
    return SUCCEEDED(hr) ? 0 : 1;
}

int QorPmModule::RunServer(const std::vector<QorPmClassObject>& extraClasses) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    // The clients are other processes: their calls, sinks, host objects and windows cross over.
    proxies::Harbinex20();
    proxies::Torvane();
    if (FAILED(com::remote::Start())) {
        CoUninitialize();
        return 1;
    }

    // The main thread's queue must exist before the monitor can end its loop.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    QorWtHandle shutdownEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shutdownEvent.IsValid()) {
        com::remote::Stop();
        CoUninitialize();
        return 1;
    }
    HANDLE event = shutdownEvent.Get();
    com::SetServerReleasedHook([event] { SetEvent(event); });

    std::vector<DWORD> cookies;
    auto registerClass = [&](REFCLSID clsid, IClassFactory* factory) {
        DWORD cookie = 0;
        if (factory != nullptr &&
            SUCCEEDED(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)))
            cookies.push_back(cookie);
        if (factory != nullptr)
            factory->Release();  // the registration holds its own reference
    };
    IClassFactory* serverFactory = nullptr;
    com::SingletonFactory<QorPmServer>::Create(&serverFactory);
    registerClass(CLSID_QorPmServer, serverFactory);
    for (const QorPmClassObject& c : extraClasses) {
        IClassFactory* factory = nullptr;
        if (c.create && SUCCEEDED(c.create(&factory)))
            registerClass(c.clsid, factory);
    }
    int exitCode = 0;
    if (cookies.empty()) {
        exitCode = 1;
    } else {
        CoResumeClassObjects();
        Monitor monitor{event, GetCurrentThreadId()};
        QorWtHandle monitorThread(CreateThread(nullptr, 0, &MonitorThread, &monitor, 0, nullptr));
        if (monitorThread.IsValid()) {
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            SetEvent(event);  // a loop that ended otherwise lets the monitor go too
            WaitForSingleObject(monitorThread.Get(), INFINITE);
        } else {
            exitCode = 1;
        }
    }
    for (DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    com::SetServerReleasedHook(nullptr);
    Sleep(kEndPauseMs);
    com::remote::Stop();
    CoUninitialize();
    return exitCode;
}
