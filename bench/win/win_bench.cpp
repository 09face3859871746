// QorWtThreadLock against std::mutex, uncontended and contended, and the latency from
// PostMessageW to the window procedure against a condition-variable hand-off, measured in
// the same run. Prints each pair and its ratio.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/kernel.h"
#include "platform/win/window.h"
#include "worker/primitives.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPer(Clock::duration d, long n) {
    return std::chrono::duration<double, std::nano>(d).count() / double(n);
}

void Report(const char* what, const char* a, double na, const char* b, double nb) {
    std::printf("%-34s %-16s %10.1f ns   %-18s %10.1f ns   ratio %6.2f\n", what, a, na, b, nb,
                na / nb);
}

long g_shared = 0;

double UncontendedThreadLock(long n) {
    QorWtMutex mutex;
    auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        QorWtThreadLock lock(mutex.Get(), 60000, nullptr, 0);
        if (lock.IsLocked()) ++g_shared;
    }
    return NsPer(Clock::now() - start, n);
}

double UncontendedStdMutex(long n) {
    std::mutex mutex;
    auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        std::lock_guard<std::mutex> lock(mutex);
        ++g_shared;
    }
    return NsPer(Clock::now() - start, n);
}

template <class Body>
double Contended(int threads, long perThread, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (long i = 0; i < perThread; ++i) body();
        });
    auto start = Clock::now();
    go = true;
    for (auto& t : pool) t.join();
    return NsPer(Clock::now() - start, threads * perThread);
}

// One round trip: post to the other thread's window, whose procedure posts back.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kPong = WM_APP + 2;
HWND g_back = nullptr;

LRESULT CALLBACK PingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kPing) {
        PostMessageW(g_back, kPong, w, 0);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

LRESULT CALLBACK PongProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kPong) return 0;
    return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow(const wchar_t* cls, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, cls, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

double PostToDispatch(long rounds) {
    g_back = MakeWindow(L"QorBenchPong", PongProc);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND far = nullptr;
    DWORD farThread = 0;
    std::thread t([&] {
        far = MakeWindow(L"QorBenchPing", PingProc);
        farThread = GetCurrentThreadId();
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        DestroyWindow(far);
    });
    WaitForSingleObject(ready, INFINITE);
    auto start = Clock::now();
    MSG msg;
    for (long i = 0; i < rounds; ++i) {
        PostMessageW(far, kPing, WPARAM(i), 0);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
            if (msg.message == kPong) break;
        }
    }
    auto elapsed = Clock::now() - start;
    PostThreadMessageW(farThread, WM_QUIT, 0, 0);
    t.join();
    CloseHandle(ready);
    DestroyWindow(g_back);
    return NsPer(elapsed, 2 * rounds);
}

double ConditionHandOff(long rounds) {
    std::mutex mu;
    std::condition_variable cv;
    long turn = 0;  // even: the far thread's move; odd: ours
    std::thread t([&] {
        for (long i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return turn == 2 * i + 1; });
            ++turn;
            cv.notify_all();
        }
    });
    auto start = Clock::now();
    for (long i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lk(mu);
        ++turn;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 2 * i + 2; });
    }
    auto elapsed = Clock::now() - start;
    t.join();
    return NsPer(elapsed, 2 * rounds);
}

}  // namespace

int main() {
    const long n = 400000;
    UncontendedThreadLock(n / 10);  // warm up
    UncontendedStdMutex(n / 10);
    Report("uncontended lock + unlock", "QorWtThreadLock", UncontendedThreadLock(n),
           "std::mutex", UncontendedStdMutex(n));

    const int threads = 4;
    const long perThread = 50000;
    QorWtMutex mutex;
    std::mutex plain;
    double lockNs = Contended(threads, perThread, [&] {
        QorWtThreadLock lock(mutex.Get(), 60000, nullptr, 0);
        if (lock.IsLocked()) ++g_shared;
    });
    double plainNs = Contended(threads, perThread, [&] {
        std::lock_guard<std::mutex> lock(plain);
        ++g_shared;
    });
    Report("contended, 4 threads (per op)", "QorWtThreadLock", lockNs, "std::mutex", plainNs);

    const long rounds = 20000;
    PostToDispatch(rounds / 10);
    ConditionHandOff(rounds / 10);
    Report("hand-off between threads (one way)", "PostMessageW", PostToDispatch(rounds),
           "condition variable", ConditionHandOff(rounds));
    return g_shared > 0 ? 0 : 1;
}
