// A short look at what the Windows layer and the worker primitives do: a worker thread with a
// message-only window and a timer, messages posted and sent to it, the thread pool, and a
// contention report of QorWtThreadLock.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/threadpool.h"
#include "platform/win/window.h"
#include "programs/cli.h"
#include "worker/primitives.h"

namespace {

constexpr UINT kHello = WM_APP + 1;
constexpr UINT kAskCount = WM_APP + 2;
constexpr UINT_PTR kTickTimer = 1;

// Zero point of the times that Say prints. main sets it before the first demo; left at 0, the
// stamps would show the system's uptime.
uint64_t g_start = 0;
// Counts the posted and sent demo messages, not timer ticks. WorkerProc raises it on the window
// thread.
std::atomic<int> g_handled{0};
HANDLE g_ticksDone = nullptr;

void Say(const char* text) {
    std::printf("  [%5llu ms] %s\n", static_cast<unsigned long long>(GetTickCount64() - g_start), text);
    std::fflush(stdout);
}

// Runs on the thread that created the window, for posted and sent messages alike, so the static
// tick count needs no lock.
LRESULT CALLBACK WorkerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    static int ticks = 0;
    char line[128];
    switch (msg) {
        case kHello:
            ++g_handled;
            std::snprintf(line, sizeof line, "window thread %u got posted message %lu",
                          GetCurrentThreadId(), static_cast<unsigned long>(wParam));
            Say(line);
            return 0;
        case kAskCount:
            Say("window thread runs the sent message (sent ones come before posted ones)");
            // The answer includes this message itself: 1 if it runs before the three posted ones,
            // 4 if it runs after them.
            return ++g_handled;
        case WM_TIMER:
            std::snprintf(line, sizeof line, "WM_TIMER %lu, tick %d",
                          static_cast<unsigned long>(wParam), ++ticks);
            Say(line);
            // Tested for equality, so the event is set once; ticks that arrive before the timer is
            // killed only print.
            if (ticks == 3) SetEvent(g_ticksDone);
            return 0;
        case WM_DESTROY:
            Say("WM_DESTROY");
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Handshake between the creating thread and the window thread: hwnd may be read once ready is
// signalled. It lives on the creator's stack, so the window thread must end before the creator
// returns.
struct WindowThread {
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

DWORD WindowThreadMain(LPVOID arg) {
    auto* wt = static_cast<WindowThread*>(arg);
    wt->hwnd = CreateWindowExW(0, L"QorDemoWnd", L"QorDemoWnd", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, nullptr, nullptr);
    // Set before the null check, so the creator wakes up even when the window could not be made.
    SetEvent(wt->ready);
    if (wt->hwnd == nullptr) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Thread messages carry no window and are dropped here. WM_QUIT never gets this far,
        // because GetMessageW returns 0 for it and ends the loop.
        if (msg.hwnd != wt->hwnd) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Has to run on this thread, which created the window. WorkerProc receives WM_DESTROY directly
    // during the call, although the loop has ended.
    DestroyWindow(wt->hwnd);
    return 0;
}

void WindowsAndTimers() {
    std::printf("Message-only window on a worker thread\n");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WorkerProc;
    wc.lpszClassName = L"QorDemoWnd";
    RegisterClassExW(&wc);
    g_ticksDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    WindowThread wt;
    DWORD tid = 0;
    HANDLE thread = CreateThread(nullptr, 0, WindowThreadMain, &wt, 0, &tid);
    WaitForSingleObject(wt.ready, INFINITE);
    SetTimer(wt.hwnd, kTickTimer, 200, nullptr);  // set from this thread, fires over there
    Say("timer 1 set to 200 ms from the main thread");
    // Posting returns at once and the three wait in the queue; the send below blocks until the
    // window thread has answered, and may overtake them.
    for (WPARAM i = 1; i <= 3; ++i) PostMessageW(wt.hwnd, kHello, i, 0);
    LRESULT count = SendMessageW(wt.hwnd, kAskCount, 0, 0);
    char line[128];
    std::snprintf(line, sizeof line, "SendMessageW answered %ld (messages handled when it ran)",
                  static_cast<long>(count));
    Say(line);
    // Three ticks of 200 ms take about 600 ms; 5000 ms is a ceiling that keeps the demo from
    // hanging.
    WaitForSingleObject(g_ticksDone, 5000);
    KillTimer(wt.hwnd, kTickTimer);
    Say("timer killed from the main thread");
    PostMessageW(wt.hwnd, WM_QUIT, 0, 0);
    WaitForSingleObject(thread, 5000);
    HWND gone = wt.hwnd;
    // The window went away with its thread, so this tries a stale handle to show how the calls
    // report it.
    BOOL posted = PostMessageW(gone, kHello, 9, 0);
    std::snprintf(line, sizeof line,
                  "window thread ended; IsWindow %d, PostMessageW %d, GetLastError %u",
                  IsWindow(gone), posted, GetLastError());
    Say(line);
    std::printf("  foreground window on this headless machine: %p\n\n",
                static_cast<void*>(GetForegroundWindow()));
    CloseHandle(thread);
    CloseHandle(wt.ready);
    CloseHandle(g_ticksDone);
    // A class can be unregistered only when no window of it exists, hence after the window thread
    // has ended.
    UnregisterClassW(L"QorDemoWnd", nullptr);
}

// Shared by the queued items through a pointer to ThreadPool's stack. total must be set before the
// first item is queued, since the items read it without a lock.
struct PoolWork {
    std::atomic<int> done{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int total = 0;
};

DWORD LongItem(LPVOID arg) {
    auto* w = static_cast<PoolWork*>(arg);
    WaitForSingleObject(w->release, INFINITE);
    // Copied before the increment, because afterwards another item may finish the count and let
    // ThreadPool return, which ends the life of w. An item that is not the last touches w no more.
    int total = w->total;
    // The atomic increment gives every item its own number, so just one of them sees 24 and sets
    // the event.
    if (++w->done == total) SetEvent(w->allDone);
    return 0;
}

DWORD ShortItem(LPVOID arg) {
    auto* w = static_cast<PoolWork*>(arg);
    int total = w->total;
    if (++w->done == total) SetEvent(w->allDone);
    return 0;
}

void ThreadPool() {
    std::printf("Thread pool\n");
    PoolWork w;
    w.total = 24;
    // The flag tells the pool that these items may block for long, so that it can use further
    // threads for the short ones.
    for (int i = 0; i < 4; ++i) QueueUserWorkItem(LongItem, &w, WT_EXECUTELONGFUNCTION);
    // The long items cannot count before release is set, so a done value of 20 means that the
    // short ones have run.
    for (int i = 0; i < 20; ++i) QueueUserWorkItem(ShortItem, &w, WT_EXECUTEDEFAULT);
    while (w.done.load() < 20) Sleep(1);
    std::printf("  20 default items ran while 4 long items were still blocked\n");
    SetEvent(w.release);
    WaitForSingleObject(w.allDone, 5000);
    std::printf("  all %d items done\n\n", w.done.load());
    CloseHandle(w.release);
    CloseHandle(w.allDone);
}

void LockReport() {
    std::printf("QorWtThreadLock\n");
    QorWtMutex mutex;
    QorWtHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const int threads = 4, rounds = 5000;
    std::atomic<int> taken{0}, missed{0};
    // A plain long protected only by the mutex. If the lock keeps the threads apart it ends equal
    // to taken: 4 x 5000 = 20000 when none is missed.
    long counter = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                QorWtThreadLock lock(mutex.Get(), 60000, stop.GetAddress(), 1);
                if (lock.IsLocked()) {
                    ++counter;
                    ++taken;
                } else {
                    ++missed;
                }
            }
        });
    for (auto& t : pool) t.join();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %d threads x %d locks: %d taken, %d not taken, counter %ld, %.1f ms\n", threads,
                rounds, taken.load(), missed.load(), counter, ms);

    // Held by another thread: a signalled stop event ends the wait at once, not taken.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE leave = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The holder has to be a second thread, since a Windows mutex lets its owner acquire it again
    // without waiting.
    std::thread holder([&] {
        QorWtThreadLock lock(mutex.Get(), 60000, nullptr, 0);
        SetEvent(held);
        WaitForSingleObject(leave, INFINITE);
    });
    // Without this wait the main thread could reach the mutex before the holder does.
    WaitForSingleObject(held, INFINITE);
    SetEvent(stop.Get());
    uint64_t t0 = GetTickCount64();
    QorWtThreadLock stopped(mutex.Get(), 60000, stop.GetAddress(), 1);
    std::printf("  held elsewhere, stop signalled: taken %d after %llu ms\n", stopped.IsLocked(),
                static_cast<unsigned long long>(GetTickCount64() - t0));
    {
        // At 1000 times the speed, the 60000 ms time-out passes in about 60 real ms. v0 is read
        // after the scale is set, so both readings come from the fast clock.
        win::clock::ScopedTimeScale fast(1000.0);
        uint64_t v0 = GetTickCount64();
        QorWtThreadLock waited(mutex.Get(), 60000, nullptr, 0);
        std::printf(
            "  held elsewhere, 60000 ms time-out (test clock x1000): taken %d after "
            "%llu virtual ms\n",
            waited.IsLocked(), static_cast<unsigned long long>(GetTickCount64() - v0));
    }
    // Must come before the join, because the holder waits for this event without a time-out.
    SetEvent(leave);
    holder.join();

    // The owner ends without releasing: the next lock takes the abandoned mutex.
    std::thread([&] { WaitForSingleObject(mutex.Get(), 0); }).join();
    // The join has returned, so the mutex is already abandoned and a time-out of 0 is enough.
    QorWtThreadLock afterAbandon(mutex.Get(), 0, nullptr, 0);
    std::printf("  owner thread ended holding it: next lock taken %d\n", afterAbandon.IsLocked());
    CloseHandle(held);
    CloseHandle(leave);
}

}  // namespace

const char kUsage[] =
    "Usage: win-demo [--help | --version]\n"
    "\n"
    "Shows the platform layer under the server: a worker thread with a message-only window and\n"
    "a timer, messages posted and sent to it, the thread pool, and the contention report of a\n"
    "thread lock.\n";

int main(int argc, char** argv) {
    // A result of 0 or more is the exit code to leave with; a negative one means that the demo
    // should run.
    if (int code = qor_cli::NoArguments(argc, argv, "win-demo", kUsage); code >= 0) return code;
    g_start = GetTickCount64();
    WindowsAndTimers();
    ThreadPool();
    LockReport();
    return 0;
}
