#include <gtest/gtest.h>

#include <atomic>

#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "window_fixture.h"

namespace {

using namespace wintest;

// Drains the calling thread's queue without waiting; answers the messages in order.
std::vector<UINT> DrainOwnQueue() {
    std::vector<UINT> got;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        got.push_back(msg.message);
        Pump(msg);
    }
    return got;
}

TEST(Timer, PostedMessagesComeBeforeWmTimer) {
    win::clock::ScopedTimeScale fast(100.0);
    Recorder r;
    HWND h = MakeWindow(&r);
    ASSERT_EQ(SetTimer(h, 7, 1000, nullptr), 7u);
    for (int i = 0; i < 3; ++i) PostMessageW(h, WM_USER, 0, 0);
    Sleep(1500);                         // the timer fell due while the messages waited
    PostMessageW(h, WM_USER + 1, 0, 0);  // and this one came after it fell due
    EXPECT_EQ(DrainOwnQueue(), (std::vector<UINT>{WM_USER, WM_USER, WM_USER, WM_USER + 1, WM_TIMER}));
    std::vector<Seen> seen = r.Snapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, WM_TIMER);
    EXPECT_EQ(seen.back().wParam, 7u);
    EXPECT_TRUE(DrainOwnQueue().empty());  // one WM_TIMER, next expiry counted from now
    EXPECT_TRUE(KillTimer(h, 7));
    DestroyWindow(h);
}

TEST(Timer, PeekWithoutRemoveLeavesTheTimerDue) {
    win::clock::ScopedTimeScale fast(100.0);
    Recorder r;
    HWND h = MakeWindow(&r);
    SetTimer(h, 1, 100, nullptr);
    Sleep(200);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Outside the filter's range no WM_TIMER is made.
    Sleep(200);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
    KillTimer(h, 1);
    DestroyWindow(h);
}

TEST(Timer, SetFromAnotherThreadFiresOnTheWindowThread) {
    win::clock::ScopedTimeScale fast(50.0);
    Recorder r;
    Event thrice;
    std::atomic<int> fired{0};
    r.hook = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_TIMER && ++fired == 3) thrice.Set();
        return std::nullopt;
    };
    WindowThread wt(&r);  // blocked in GetMessageW with no timer
    ASSERT_EQ(SetTimer(wt.hwnd(), 3, 100, nullptr), 3u);
    ASSERT_TRUE(thrice.Wait());
    EXPECT_TRUE(KillTimer(wt.hwnd(), 3));
    for (const Seen& s : r.Snapshot()) {
        if (s.message == WM_TIMER) {
            EXPECT_EQ(s.thread, wt.tid());
        }
    }
}

TEST(Timer, KilledFromAnotherThreadBeforeRetrievalNeverFires) {
    win::clock::ScopedTimeScale fast(100.0);
    Recorder r;
    Event ready, killed;
    HWND h = nullptr;
    std::vector<UINT> got;
    std::thread t([&] {
        h = MakeWindow(&r);
        ready.Set();
        killed.Wait();
        got = DrainOwnQueue();
        DestroyWindow(h);
    });
    ready.Wait();
    ASSERT_EQ(SetTimer(h, 1, 100, nullptr), 1u);
    ASSERT_EQ(SetTimer(h, 2, 100, nullptr), 2u);  // the control: left running
    Sleep(300);                                   // both are due now
    EXPECT_TRUE(KillTimer(h, 1));
    killed.Set();
    t.join();
    std::vector<Seen> seen = r.Snapshot();
    int fired1 = 0, fired2 = 0;
    for (const Seen& s : seen) {
        fired1 += s.message == WM_TIMER && s.wParam == 1;
        fired2 += s.message == WM_TIMER && s.wParam == 2;
    }
    EXPECT_EQ(fired1, 0);
    EXPECT_EQ(fired2, 1);
    EXPECT_EQ(got, (std::vector<UINT>{WM_TIMER}));
}

TEST(Timer, KilledFromAnotherThreadAfterRetrievalIsNotDispatched) {
    win::clock::ScopedTimeScale fast(100.0);
    Recorder r;
    Event ready, retrieved, killed;
    HWND h = nullptr;
    std::thread t([&] {
        h = MakeWindow(&r);
        ready.Set();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER) {
                retrieved.Set();
                killed.Wait();
            }
            Pump(msg);
            if (msg.message == WM_TIMER) break;
        }
        DestroyWindow(h);
    });
    ready.Wait();
    ASSERT_NE(SetTimer(h, 5, 100, nullptr), 0u);
    ASSERT_TRUE(retrieved.Wait());
    EXPECT_TRUE(KillTimer(h, 5));
    killed.Set();
    t.join();
    EXPECT_EQ(r.Count(WM_TIMER), 0);
}

std::atomic<int> g_threadTimerCalls{0};
void CALLBACK CountingTimerProc(HWND hwnd, UINT msg, UINT_PTR, DWORD) {
    if (hwnd == nullptr && msg == WM_TIMER) ++g_threadTimerCalls;
}

TEST(Timer, ThreadTimersReplacementAndBadIds) {
    win::clock::ScopedTimeScale fast(100.0);
    g_threadTimerCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 100, CountingTimerProc);
    ASSERT_NE(id, 0u);
    UINT_PTR other = SetTimer(nullptr, 0, 100, CountingTimerProc);
    EXPECT_NE(other, id);
    EXPECT_TRUE(KillTimer(nullptr, other));
    Sleep(200);
    EXPECT_EQ(DrainOwnQueue(), (std::vector<UINT>{WM_TIMER}));
    EXPECT_EQ(g_threadTimerCalls.load(), 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));

    Recorder r;
    HWND h = MakeWindow(&r);
    SetTimer(h, 9, 100, nullptr);
    SetTimer(h, 9, 100000, nullptr);  // replaces the first
    Sleep(300);
    EXPECT_TRUE(DrainOwnQueue().empty());
    EXPECT_TRUE(KillTimer(h, 9));
    EXPECT_FALSE(KillTimer(h, 9));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetTimer(h, 10, 100, nullptr);
    DestroyWindow(h);  // takes its timers along
    Sleep(300);
    EXPECT_TRUE(DrainOwnQueue().empty());
}

TEST(MsgWait, ReturnsTheSignalledHandleOrQueueInput) {
    Event e;
    HANDLE handles[] = {e};
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    e.Set();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(e);

    Recorder r;
    HWND h = MakeWindow(&r);
    std::thread poster([h] {
        Sleep(20);
        PostMessageW(h, WM_USER, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    // A posted message does not count for a mask without post bits.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_SENDMESSAGE), WAIT_TIMEOUT);
    EXPECT_EQ(DrainOwnQueue(), (std::vector<UINT>{WM_USER}));
    DestroyWindow(h);
}

TEST(MsgWait, TimeOutAndTimersRunOnTheClock) {
    win::clock::ScopedTimeScale fast(1000.0);
    uint64_t start = win::clock::NowMs();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_GE(win::clock::NowMs() - start, 60000u);

    Recorder r;
    HWND h = MakeWindow(&r);
    start = win::clock::NowMs();
    SetTimer(h, 1, 5000, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
    EXPECT_GE(win::clock::NowMs() - start, 5000u);
    EXPECT_EQ(DrainOwnQueue(), (std::vector<UINT>{WM_TIMER}));
    KillTimer(h, 1);

    // A timer set from another thread during the wait wakes it when it falls due.
    std::thread setter([h] {
        Sleep(1000);
        SetTimer(h, 2, 2000, nullptr);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 600000, QS_TIMER), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(DrainOwnQueue(), (std::vector<UINT>{WM_TIMER}));
    DestroyWindow(h);
}

TEST(MsgWait, BadInputFails) {
    std::vector<Event> events(64);
    std::vector<HANDLE> handles;
    for (auto& e : events) handles.push_back(e);
    EXPECT_EQ(MsgWaitForMultipleObjects(64, handles.data(), FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsgWaitForMultipleObjects(63, handles.data(), FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles.data(), TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &closed, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
}

DWORD PostThenEnd(LPVOID arg) {
    HWND h = static_cast<HWND>(arg);
    for (int i = 0; i < 5; ++i) {
        PostMessageW(h, WM_USER, WPARAM(i), 0);
        Sleep(2);
    }
    SendMessageW(h, WM_APP, 0, 0);
    return 0;
}

// A caller waits for a worker while it keeps its own window messages flowing.
TEST(MsgWait, PumpWhileWaitingForAWorker) {
    Recorder r;
    HWND h = MakeWindow(&r);
    HANDLE worker = CreateThread(nullptr, 0, PostThenEnd, h, 0, nullptr);
    int rounds = 0;
    for (;;) {
        DWORD w = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        ASSERT_EQ(w, WAIT_OBJECT_0 + 1);
        ++rounds;
        DrainOwnQueue();
    }
    DrainOwnQueue();
    EXPECT_GE(rounds, 1);
    EXPECT_EQ(r.Count(WM_USER), 5);
    EXPECT_EQ(r.Count(WM_APP), 1);  // the worker's send was served, or it could not end
    CloseHandle(worker);
    DestroyWindow(h);
}

}  // namespace
