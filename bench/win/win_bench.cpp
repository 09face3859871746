// QorWtThreadLock against std::mutex, uncontended and contended; 1, 2, 4 and 8 threads each
// locking a mutex of its own; and the latency from PostMessageW to the window procedure
// against a condition-variable hand-off, measured in the same run. Prints each pair and its
// ratio, and the goals as "<name>: ratio X (goal <= Y)".
#include <algorithm>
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

// `n` is the number of operations that `d` covers; it is divided as a double, so fractions of a
// nanosecond survive.
double NsPer(Clock::duration d, long n) {
    return std::chrono::duration<double, std::nano>(d).count() / double(n);
}

// The ratio is `na / nb`, so a value above 1 means that `a` took longer than `b`.
void Report(const char* what, const char* a, double na, const char* b, double nb) {
    std::printf("%-34s %-16s %10.1f ns   %-18s %10.1f ns   ratio %6.2f\n", what, a, na, b, nb, na / nb);
}

// Only prints: a missed goal leaves the exit code as it is.
void Goal(const char* name, double ratio, double goal) {
    std::printf("%s: ratio %.2f (goal <= %.1f)\n", name, ratio, goal);
}

// A plain long, raised only while the mutex under test is held; the contended runs rely on that
// mutex to keep the count whole.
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

// Runs `body` on all threads at once, so it must do its own locking. The result is wall time over
// all operations together: 4 threads of 50000 give a divisor of 200000.
template <class Body>
double Contended(int threads, long perThread, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (long i = 0; i < perThread; ++i) body();
        });
    // Read before `go` is set, so that no thread can do work ahead of the clock.
    auto start = Clock::now();
    go = true;
    for (auto& t : pool) t.join();
    return NsPer(Clock::now() - start, threads * perThread);
}

// Each thread locks and unlocks a mutex of its own; the time per lock + unlock of one thread.
double OwnObjects(int threads, long perThread) {
    // Sized before the threads start and not resized later. Each thread touches only element `t`
    // of both vectors, so these need no lock.
    std::vector<QorWtMutex> mutexes(threads);
    std::vector<double> ns(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            HANDLE mine = mutexes[t].Get();
            long local = 0;
            // Each thread times itself here, so the start waits until all of them are running;
            // otherwise an early thread would be measured without the load of the others.
            ++ready;
            while (!go.load()) std::this_thread::yield();
            auto start = Clock::now();
            for (long i = 0; i < perThread; ++i) {
                QorWtThreadLock lock(mine, 60000, nullptr, 0);
                if (lock.IsLocked()) ++local;
            }
            ns[t] = NsPer(Clock::now() - start, perThread);
            // -1 marks a thread that missed at least one lock, as its time would not be
            // comparable.
            if (local != perThread) ns[t] = -1;
        });
    while (ready.load() < threads) std::this_thread::yield();
    go = true;
    for (auto& t : pool) t.join();
    double worst = 0;
    // Keeps the slowest thread's time, but one -1 makes the whole result -1, whatever follows it.
    for (double v : ns) worst = v < 0 || worst < 0 ? -1 : std::max(worst, v);
    return worst;
}

// One round trip: post to the other thread's window, whose procedure posts back.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kPong = WM_APP + 2;
// Set before the far thread starts, as PingProc reads it on that thread.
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

// The window belongs to the calling thread, and posts to it land in that thread's queue, so call
// this on the thread that will run the message loop.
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
        // `far` and `farThread` must be filled in before this, since the main thread uses both as
        // soon as its wait returns.
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // A window can be destroyed only by the thread that created it, so each side destroys its
        // own.
        DestroyWindow(far);
    });
    WaitForSingleObject(ready, INFINITE);
    auto start = Clock::now();
    MSG msg;
    for (long i = 0; i < rounds; ++i) {
        PostMessageW(far, kPing, WPARAM(i), 0);
        // Dispatches until the pong has gone through its procedure; other messages are handled
        // without ending the round. Only one ping is under way at a time.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
            if (msg.message == kPong) break;
        }
    }
    auto elapsed = Clock::now() - start;
    // Makes the far thread's GetMessageW return 0 and so ends its loop; without it the join would
    // never return.
    PostThreadMessageW(farThread, WM_QUIT, 0, 0);
    t.join();
    CloseHandle(ready);
    DestroyWindow(g_back);
    // Each round is two posts, there and back, so 20000 rounds count as 40000 hand-offs.
    return NsPer(elapsed, 2 * rounds);
}

double ConditionHandOff(long rounds) {
    std::mutex mu;
    std::condition_variable cv;
    long turn = 0;  // even: the far thread's move; odd: ours
    std::thread t([&] {
        for (long i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lk(mu);
            // For `i` = 0 the main thread raises `turn` to 1, this thread to 2; for `i` = 1 they
            // make it 3 and 4. Testing `turn` covers a notification sent before the wait began, as
            // well as spurious wake-ups.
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
        // Waiting releases `mu`, which the far thread needs to take its move.
        cv.wait(lk, [&] { return turn == 2 * i + 2; });
    }
    auto elapsed = Clock::now() - start;
    t.join();
    return NsPer(elapsed, 2 * rounds);
}

}  // namespace

int main() {
    const long n = 400000;
    // The system always runs many threads; a process that never started one lets the C
    // library skip the atomic operations of std::mutex.
    std::thread([] {}).join();
    UncontendedThreadLock(n / 10);  // warm up
    UncontendedStdMutex(n / 10);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        double lockNs = UncontendedThreadLock(n), plainNs = UncontendedStdMutex(n);
        Report("uncontended lock + unlock", "QorWtThreadLock", lockNs, "std::mutex", plainNs);
        // The lowest ratio of a pair from the same run, not the lowest times of different runs.
        best = std::min(best, lockNs / plainNs);
    }
    Goal("kernel mutex uncontended vs std::mutex", best, 3.0);

    const long ownPerThread = 200000;
    OwnObjects(1, ownPerThread / 10);  // warm up
    double single = 1e9;               // best of three runs, as for each count below
    for (int run = 0; run < 3; ++run) single = std::min(single, OwnObjects(1, ownPerThread));
    double worstRatio = 0;
    for (int threads : {1, 2, 4, 8}) {
        // One thread reuses `single`, so its ratio is 1 and the loop below is skipped.
        double each = threads == 1 ? single : 1e9;
        for (int run = 0; threads > 1 && run < 3; ++run)
            each = std::min(each, OwnObjects(threads, ownPerThread));
        std::printf(
            "%d thread(s), each on its own mutex: %.1f ns per lock + unlock (slowest "
            "thread, best of 3 runs)\n",
            threads, each);
        // A failed lock in any run gives -1, which the minimum keeps. If `single` is affected, the
        // pass for one thread stops here before anything is divided by it.
        if (each < 0) return 1;
        worstRatio = std::max(worstRatio, each / single);
    }
    Goal("kernel mutex 8 threads own objects vs 1 thread", worstRatio, 2.0);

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
    // The two measurements are arguments of one call: their order is unspecified, but they do not
    // overlap.
    Report("hand-off between threads (one way)", "PostMessageW", PostToDispatch(rounds),
           "condition variable", ConditionHandOff(rounds));
    return g_shared > 0 ? 0 : 1;
}
