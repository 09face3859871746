// Shared helpers of the window and message tests: a recording window procedure, a window
// thread that pumps its queue, and a marker message to wait until a thread got that far.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win/kernel.h"
#include "platform/win/window.h"

namespace wintest {

constexpr UINT kMarker = WM_APP + 99;

struct Event {
    HANDLE h;
    explicit Event(bool manual = true) : h(CreateEventW(nullptr, manual, FALSE, nullptr)) {}
    ~Event() { CloseHandle(h); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set() const { SetEvent(h); }
    bool Wait(DWORD ms = INFINITE) const { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
    operator HANDLE() const { return h; }
};

struct Seen {
    UINT message;
    WPARAM wParam;
    DWORD thread;
};

// What a test window saw. The hook, when set, may answer a message instead of DefWindowProcW.
// REQUIRES: outlives the windows that use it; the hook is set before they get messages.
struct Recorder {
    std::mutex mu;
    std::vector<Seen> seen;  // guarded by mu
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook;
    Event marker;

    void Add(UINT m, WPARAM w) {
        std::lock_guard<std::mutex> lk(mu);
        seen.push_back({m, w, GetCurrentThreadId()});
    }
    std::vector<Seen> Snapshot() {
        std::lock_guard<std::mutex> lk(mu);
        return seen;
    }
    std::vector<UINT> Messages(UINT lo = WM_NULL, UINT hi = 0xFFFFFFFFu) {
        std::vector<UINT> out;
        for (const Seen& s : Snapshot())
            if (s.message >= lo && s.message <= hi) out.push_back(s.message);
        return out;
    }
    int Count(UINT m) {
        int n = 0;
        for (const Seen& s : Snapshot()) n += s.message == m;
        return n;
    }
};

inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return TRUE;
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (r != nullptr) {
        r->Add(m, w);
        if (m == kMarker) r->marker.Set();
        if (r->hook)
            if (auto answer = r->hook(h, m, w, l)) return *answer;
    }
    return DefWindowProcW(h, m, w, l);
}

inline const wchar_t* TestClass() {
    static const wchar_t* name = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = L"QorTestWindow";
        EXPECT_NE(RegisterClassExW(&wc), 0);
        return L"QorTestWindow";
    }();
    return name;
}

// A message-only window of the calling thread that records into r.
inline HWND MakeWindow(Recorder* r, HWND parent = HWND_MESSAGE) {
    return CreateWindowExW(0, TestClass(), L"test", 0, 0, 0, 0, 0, parent, nullptr, nullptr, r);
}

inline void Pump(const MSG& msg) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// A thread with one window and a GetMessageW loop; the loop starts when `gate` (if any) is
// signalled and ends on WM_QUIT, then the thread destroys its window.
class WindowThread {
public:
    explicit WindowThread(Recorder* r, HANDLE gate = nullptr) {
        thread_ = std::thread([this, r, gate] {
            hwnd_ = MakeWindow(r);
            tid_ = GetCurrentThreadId();
            ready_.Set();
            if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) Pump(msg);
            DestroyWindow(hwnd_);
        });
        ready_.Wait();
    }
    ~WindowThread() { Stop(); }
    void Stop() {
        if (!thread_.joinable()) return;
        PostThreadMessageW(tid_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    DWORD tid() const { return tid_; }

private:
    Event ready_;
    HWND hwnd_ = nullptr;
    DWORD tid_ = 0;
    std::thread thread_;
};

// Posts the marker and waits until the window procedure saw it (so every message posted
// before it was dispatched).
inline void Flush(HWND hwnd, Recorder& r) {
    ResetEvent(r.marker);
    ASSERT_TRUE(PostMessageW(hwnd, kMarker, 0, 0));
    ASSERT_TRUE(r.marker.Wait());
}

}  // namespace wintest
