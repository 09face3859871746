// A client of the project server for the whole-system tests: it activates the server as a
// local server, connects an event sink, owns a window, and follows commands on its standard
// input, one per line. It writes what it sees to its standard output, one line each:
//   ready <pid> <hwnd>                       after start-up
//   hr <hex>                                 the answer of a command's call
//   event <dispid> <client> <value> <text>   an event reached the sink (<text> "-" for null)
//   msg <hex> <wParam>                       a message from WM_APP up reached the window
// Commands:
//   register [user machine version]   RegisterClient(own pid, add)
//   unregister                        RegisterClient(own pid, remove)
//   error <client> <code> <text>      RegisterError
//   service <client> <code>           ServiceError
//   running <flag>                    ScriptRunning(own pid, flag)
//   lock <client> <path>              LockFiles(client, path, lock)
//   locked <client>                   FilesLocked(client): answers "hr" and "locked 0|1"
//   fail <dispid> <value>             the sink fails that event from now on
//   crash                             CrashComServer (the server dies; answers its hr)
//   release                           lets go of the sink and the server
//   sync                              answers "synced" once every message posted before arrived
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "interfaces/harbinex20.h"
#include "interfaces/proxies.h"
#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/window.h"

namespace {

constexpr UINT kSync = WM_APP + 0x7F0;

std::mutex g_out;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(hr));
    return buffer;
}

class Sink : public com::ObjectRoot, public com::Dispatch<_IQorPmServerEvents> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<_IQorPmServerEvents>, com::Entry<IDispatch, _IQorPmServerEvents>>;

    HRESULT Error(ULONG client, LONG code, BSTR text) override {
        return Seen(1, client, code, text, true);
    }
    HRESULT ShowScriptDlg(ULONG client, VARIANT_BOOL f) override {
        return Seen(2, client, f, nullptr, false);
    }
    HRESULT ShowApp(ULONG client, VARIANT_BOOL f) override {
        return Seen(3, client, f, nullptr, false);
    }
    HRESULT PostScript(ULONG client, VARIANT_BOOL f) override {
        return Seen(4, client, f, nullptr, false);
    }

    void Fail(DISPID event, LONG value) {
        std::lock_guard<std::mutex> g(mu_);
        failing_[{event, value}] = true;
    }

private:
    HRESULT Seen(DISPID event, ULONG client, LONG value, BSTR text, bool hasText) {
        std::string shown = hasText && text != nullptr ? win::ToUtf8(com::View(text)) : "-";
        Say("event " + std::to_string(event) + " " + std::to_string(client) + " " +
            std::to_string(value) + " " + shown);
        std::lock_guard<std::mutex> g(mu_);
        return failing_.count({event, value}) ? E_FAIL : S_OK;
    }
    std::mutex mu_;
    std::map<std::pair<DISPID, LONG>, bool> failing_;
};

LRESULT ClientWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kSync) {
        Say("synced");
        return 0;
    }
    if (msg >= WM_APP) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "msg %04X %llu", msg,
                      static_cast<unsigned long long>(wParam));
        Say(buffer);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND g_window = nullptr;
HANDLE g_windowReady = nullptr;

DWORD WINAPI WindowThread(LPVOID) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ClientWindowProc;
    wc.lpszClassName = L"PmClientWindow";
    RegisterClassExW(&wc);
    g_window = CreateWindowExW(0, L"PmClientWindow", L"client", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, nullptr, nullptr);
    SetEvent(g_windowReady);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    proxies::Harbinex20();
    if (FAILED(com::remote::Start())) return 3;
    g_windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, &WindowThread, nullptr, 0, nullptr);
    WaitForSingleObject(g_windowReady, INFINITE);
    if (g_window == nullptr) return 4;

    com::ComPtr<IQorPmServer> server;
    HRESULT hr = CoCreateInstance(CLSID_QorPmServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQorPmServer,
                                  server.PutVoid());
    if (FAILED(hr)) {
        Say("activation " + Hex(hr));
        return 5;
    }
    com::Object<Sink>* sink = nullptr;
    com::Object<Sink>::Create(&sink);
    com::ComPtr<IConnectionPoint> point;
    com::ComPtr<IConnectionPointContainer> container;
    DWORD cookie = 0;
    if (FAILED(server.As(&container)) ||
        FAILED(container->FindConnectionPoint(DIID__IQorPmServerEvents, point.Put())) ||
        FAILED(point->Advise(static_cast<IDispatch*>(sink), &cookie)))
        return 6;
    const DWORD self = GetCurrentProcessId();
    Say("ready " + std::to_string(self) + " " + std::to_string(reinterpret_cast<uintptr_t>(g_window)));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "register" || command == "unregister") {
            std::string user, machine, version;
            in >> user >> machine >> version;
            VARIANT_BOOL visible = 0;
            com::Bstr u(win::FromUtf8(user)), m(win::FromUtf8(machine)), v(win::FromUtf8(version));
            hr = server->RegisterClient(self, nullptr,
                                        command == "register" ? VARIANT_TRUE : VARIANT_FALSE, 0,
                                        reinterpret_cast<uintptr_t>(g_window), u.Get(), m.Get(),
                                        v.Get(), &visible);
            Say("hr " + Hex(hr));
        } else if (command == "error") {
            ULONG client = 0;
            LONG code = 0;
            std::string text;
            in >> client >> code >> text;
            com::Bstr t(win::FromUtf8(text));
            Say("hr " + Hex(server->RegisterError(client, code, t.Get())));
        } else if (command == "service") {
            ULONG client = 0;
            LONG code = 0;
            in >> client >> code;
            Say("hr " + Hex(server->ServiceError(client, code)));
        } else if (command == "running") {
            int flag = 0;
            in >> flag;
            Say("hr " + Hex(server->ScriptRunning(self, static_cast<VARIANT_BOOL>(flag))));
        } else if (command == "lock") {
            ULONG client = 0;
            std::string path;
            in >> client >> path;
            com::Variant file = com::Variant::Str(win::FromUtf8(path));
            com::Variant failed;
            Say("hr " + Hex(server->LockFiles(client, file, VARIANT_TRUE, &failed)));
        } else if (command == "locked") {
            ULONG client = 0;
            in >> client;
            VARIANT_BOOL locked = 0;
            hr = server->FilesLocked(client, &locked);
            Say("hr " + Hex(hr));
            Say(std::string("locked ") + (locked == VARIANT_TRUE ? "1" : "0"));
        } else if (command == "fail") {
            DISPID event = 0;
            LONG value = 0;
            in >> event >> value;
            sink->Fail(event, value);
            Say("hr " + Hex(S_OK));
        } else if (command == "crash") {
            Say("hr " + Hex(server->CrashComServer()));
        } else if (command == "release") {
            if (point) point->Unadvise(cookie);
            point.Reset();
            container.Reset();
            server.Reset();
            Say("hr " + Hex(S_OK));
        } else if (command == "sync") {
            PostMessageW(g_window, kSync, 0, 0);
        } else if (!command.empty()) {
            Say("unknown " + command);
        }
    }
    return 0;
}
