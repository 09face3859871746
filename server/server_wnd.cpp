#include "server/server_wnd.h"

#include <atomic>
#include <mutex>
#include <new>

#include "interfaces/harbinex20.h"
#include "platform/win/kernel.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"
#include "interfaces/messages.h"
#include "worker/global_table.h"
#include "worker/primitives.h"
#include "worker/server_window.h"

namespace {

// Posted by Drain: lParam is an event that the window procedure sets.
constexpr UINT WM_PM_DRAIN = WM_USER + 1;

struct ServerWnd {
    HINSTANCE instance = nullptr;
    std::atomic<HWND> window{nullptr};  // set by the window thread
    QorWtHandle thread{INVALID_HANDLE_VALUE};
    QorWtHandle created{INVALID_HANDLE_VALUE};  // set once the thread made its window or gave up
    CRITICAL_SECTION lock;                      // guards the foreground-window query
};

win::CheckedMutex g_mu{"the server window's g_mu"};
ServerWnd* g_wnd QOR_GUARDED_BY(g_mu) = nullptr;  // the window thread reads it through its argument
std::atomic<DWORD> g_serverCookie{0};             // for the window procedure

void CallTimerFired(UINT_PTR id) {
    DWORD cookie = g_serverCookie.load();
    if (cookie == 0 || !QorWtGit::Exists()) return;
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(cookie, &server)) || !server) return;
    server->TimerFired(0, static_cast<ULONG>(id));
}

void CallCmdCancelled(ServerWnd* wnd) {
    DWORD cookie = g_serverCookie.load();
    if (cookie == 0 || !QorWtGit::Exists()) return;
    DWORD processId = 0;
    EnterCriticalSection(&wnd->lock);
    if (HWND foreground = GetForegroundWindow()) GetWindowThreadProcessId(foreground, &processId);
    LeaveCriticalSection(&wnd->lock);
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(cookie, &server)) || !server) return;
    server->CmdCancelled(processId, 0);
}

void CallProjectCallback(WPARAM code, LPARAM cookie) {
    if (cookie == 0 || !QorWtGit::Exists()) return;
    com::ComPtr<IQorPrProject> project;
    if (FAILED(QorWtGit::Fetch(static_cast<DWORD>(cookie), &project)) || !project) return;
    project->Callback(static_cast<ULONG>(code));
}

ServerWnd* WindowObject(HWND hwnd) {
    return reinterpret_cast<ServerWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE || wParam == VK_CANCEL) {
                if (ServerWnd* wnd = WindowObject(hwnd)) CallCmdCancelled(wnd);
            }
            return 0;
        case WM_TIMER:
            CallTimerFired(wParam);
            return 0;
        case WM_PM_PROJECT_CALLBACK:
            CallProjectCallback(wParam, lParam);
            break;
        case WM_PM_DRAIN:
            SetEvent(reinterpret_cast<HANDLE>(lParam));
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

DWORD WINAPI ThreadProc(LPVOID param) {
    auto* wnd = static_cast<ServerWnd*>(param);
    HWND hwnd = CreateWindowExW(0, QorPmServerWnd::kClassName, QorPmServerWnd::kClassName, 0, 0, 0,
                                0, 0, HWND_MESSAGE, nullptr, wnd->instance, nullptr);
    if (hwnd != nullptr) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wnd));
        wnd->window = hwnd;
        QorWtServerWindow::Set(hwnd);  // for the projects' callback message
    }
    SetEvent(wnd->created.Get());
    if (hwnd == nullptr) return 1;

    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            if (msg.hwnd == hwnd || msg.hwnd == nullptr) break;
            continue;  // a quit for another window
        }
        if (msg.hwnd != hwnd) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    QorWtServerWindow::Set(nullptr);
    wnd->window = nullptr;
    DestroyWindow(hwnd);
    return 0;
}

}  // namespace

bool QorPmServerWnd::Create(HINSTANCE instance) {
    win::CheckedLock g(g_mu);
    if (g_wnd != nullptr) return g_wnd->window.load() != nullptr;

    auto* wnd = new (std::nothrow) ServerWnd;
    if (wnd == nullptr) return false;
    wnd->instance = instance;
    InitializeCriticalSection(&wnd->lock);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // an existing registration of the class is kept
    wnd->created.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (wnd->created.IsValid())
        wnd->thread.Attach(CreateThread(nullptr, 0, &ThreadProc, wnd, 0, nullptr));
    if (!wnd->thread.IsValid()) {
        DeleteCriticalSection(&wnd->lock);
        delete wnd;
        UnregisterClassW(kClassName, instance);
        return false;
    }
    g_wnd = wnd;
    // The window exists, or never will, once the thread has signalled.
    WaitForSingleObject(wnd->created.Get(), INFINITE);
    return wnd->window.load() != nullptr;
}

void QorPmServerWnd::Destroy() {
    ServerWnd* wnd = nullptr;
    {
        win::CheckedLock g(g_mu);
        wnd = g_wnd;
        g_wnd = nullptr;
    }
    if (wnd == nullptr) return;
    DWORD code = 0;
    if (GetExitCodeThread(wnd->thread.Get(), &code) && code == STILL_ACTIVE) {
        if (HWND hwnd = wnd->window.load()) PostMessageW(hwnd, WM_QUIT, 0, 0);
        WaitForSingleObject(wnd->thread.Get(), INFINITE);
    }
    wnd->thread.Close();
    DeleteCriticalSection(&wnd->lock);
    HINSTANCE instance = wnd->instance;
    delete wnd;
    UnregisterClassW(kClassName, instance);
}

HWND QorPmServerWnd::GetWindow() {
    win::CheckedLock g(g_mu);
    return g_wnd ? g_wnd->window.load() : nullptr;
}

void QorPmServerWnd::SetServerCookie(DWORD cookie) { g_serverCookie = cookie; }

UINT_PTR QorPmServerWnd::SetTimer(UINT_PTR id, UINT ms) {
    HWND hwnd = GetWindow();
    if (hwnd == nullptr) return 0;
    return ::SetTimer(hwnd, id, ms, nullptr);
}

bool QorPmServerWnd::KillTimer(UINT_PTR id) {
    HWND hwnd = GetWindow();
    return hwnd != nullptr && ::KillTimer(hwnd, id);
}

bool QorPmServerWnd::Drain(DWORD timeoutMs) {
    HWND hwnd = GetWindow();
    if (hwnd == nullptr) return false;
    QorWtHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.IsValid()) return false;
    if (!PostMessageW(hwnd, WM_PM_DRAIN, 0, reinterpret_cast<LPARAM>(done.Get()))) return false;
    return WaitForSingleObject(done.Get(), timeoutMs) == WAIT_OBJECT_0;
}
