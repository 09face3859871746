// The windows of torvane-sim, on a thread of their own: the application's main window, the
// add-on's client window (the one registered with the server) and one window per open
// document. Every message they get is logged ("MSG <window> <message> <wParam> <lParam>");
// WM_KEYDOWN with VK_ESCAPE on the main window also calls the escape handler (the host
// cancels what it is doing).
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/win/window.h"
#include "programs/torvane-sim/call_log.h"

namespace torvane {

class Windows {
public:
    explicit Windows(CallLog& log) : log_(log) {}
    ~Windows() { Stop(); }
    bool Start();
    void Stop();

    HWND Main() const { return main_; }
    HWND Client() const { return client_; }
    // A document window named `name`, made and destroyed on the window thread.
    HWND CreateDocumentWindow(const std::wstring& name);
    void DestroyDocumentWindow(HWND hwnd);
    // REQUIRES: set before Start.
    void SetEscapeHandler(std::function<void()> handler) { escape_ = std::move(handler); }

private:
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Loop();

    CallLog& log_;
    std::function<void()> escape_;
    std::thread thread_;
    HWND main_ = nullptr;    // constant while started
    HWND client_ = nullptr;  // constant while started
};

}  // namespace torvane
