/*
 * Keeps a group of windows on one dedicated thread and lets other threads have document windows
 * made and destroyed there. Start launches the thread and waits until it has tried to create the
 * two fixed windows; the thread then pumps messages until Stop posts WM_QUIT and joins it.
 * Document requests travel as sent messages to the main window, so Proc does the work on the
 * window thread while the caller waits. Every window carries a heap-allocated Role, attached at
 * WM_NCCREATE and freed at WM_NCDESTROY, which leads the static Proc back to its Windows object.
 */
#include "programs/torvane-sim/windows.h"

#include "platform/win/format.h"
#include "platform/win/kernel.h"

namespace torvane {

namespace {

// WM_APP is 0x8000, so this is 0xBF00, inside the application range that ends at 0xBFFF.
constexpr UINT kCreateDocument = WM_APP + 0x3F00;   // wParam: the name; answers the HWND
constexpr UINT kDestroyDocument = WM_APP + 0x3F01;  // wParam: the HWND
constexpr wchar_t kClass[] = L"TorvaneSimWindow";

// Handed over as the creation parameter of a window, which then owns it; the name labels its log
// lines.
struct Role {
    Windows* owner;
    std::wstring name;
};

}  // namespace

bool Windows::Start() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
        main_ = CreateWindowExW(0, kClass, L"Torvane", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                new Role{this, L"main"});
        client_ = CreateWindowExW(0, kClass, L"add-on", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, new Role{this, L"client"});
        // Signalled whether or not the windows were made, so a failure cannot leave Start waiting.
        SetEvent(ready);
        if (main_ && client_) Loop();
        // Windows lets only the creating thread destroy a window, so this happens here and not in
        // Stop.
        if (client_) DestroyWindow(client_);
        if (main_) DestroyWindow(main_);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return main_ != nullptr && client_ != nullptr;
}

void Windows::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!thread_.joinable()) return;
    PostMessageW(main_, WM_QUIT, 0, 0);
    thread_.join();
}

void Windows::Loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

HWND Windows::CreateDocumentWindow(const std::wstring& name) {
    // The send returns only after Proc has answered, so the pointer to the caller's string stays
    // valid throughout.
    return reinterpret_cast<HWND>(
        SendMessageW(main_, kCreateDocument, reinterpret_cast<WPARAM>(&name), 0));
}

void Windows::DestroyDocumentWindow(HWND hwnd) {
    if (hwnd != nullptr) SendMessageW(main_, kDestroyDocument, reinterpret_cast<WPARAM>(hwnd), 0);
}

LRESULT Windows::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(
                              reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        return TRUE;
    }
    // Null before WM_NCCREATE and after WM_NCDESTROY; messages at those times get default
    // handling.
    auto* role = reinterpret_cast<Role*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (role == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    Windows* self = role->owner;
    switch (msg) {
        case WM_CREATE:
        case WM_DESTROY:
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete role;
            return 0;
        case kCreateDocument: {
            const auto& name = *reinterpret_cast<const std::wstring*>(wParam);
            HWND doc = CreateWindowExW(0, kClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, nullptr, new Role{self, L"doc:" + name});
            return reinterpret_cast<LRESULT>(doc);
        }
        case kDestroyDocument:
            DestroyWindow(reinterpret_cast<HWND>(wParam));
            return 0;
        default:
            break;
    }
    // Creation, destruction and the two private requests have returned by now and leave no log
    // line. WM_CLOSE to document A logs "MSG doc:A 0x0010 0x0 0x0".
    self->log_.Line(win::FormatW(L"MSG %s 0x%04X 0x%llX 0x%llX", role->name.c_str(), msg,
                                 static_cast<unsigned long long>(wParam),
                                 static_cast<unsigned long long>(lParam)));
    if (msg == WM_KEYDOWN && wParam == VK_ESCAPE && hwnd == self->main_ && self->escape_)
        self->escape_();
    if (msg == WM_CLOSE) return 0;  // the host's windows stay
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace torvane
