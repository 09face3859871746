#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "window_fixture.h"

namespace {

using namespace wintest;

DWORD OtherPid() { return getpid() == 4242 ? 4243 : 4242; }

TEST(Post, MessagesArriveInOrderOnTheWindowThread) {
    Recorder r;
    WindowThread wt(&r);
    for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageW(wt.hwnd(), WM_USER, i, 0));
    Flush(wt.hwnd(), r);
    std::vector<Seen> seen = r.Snapshot();
    std::vector<WPARAM> order;
    for (const Seen& s : seen)
        if (s.message == WM_USER) {
            order.push_back(s.wParam);
            EXPECT_EQ(s.thread, wt.tid());
        }
    EXPECT_EQ(order, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
}

TEST(Post, QueuesArePerThread) {
    Recorder r;
    WindowThread wt(&r);
    Recorder mine;
    HWND own = MakeWindow(&mine);
    ASSERT_TRUE(PostMessageW(wt.hwnd(), WM_USER + 1, 0, 0));
    Flush(wt.hwnd(), r);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // not in this thread's queue
    EXPECT_EQ(r.Count(WM_USER + 1), 1);
    DestroyWindow(own);
}

TEST(Post, QuitComesAfterPostedMessages) {
    Recorder r;
    HWND h = MakeWindow(&r);
    PostMessageW(h, WM_USER, 1, 0);
    PostQuitMessage(3);
    PostMessageW(h, WM_USER, 2, 0);
    MSG msg;
    std::vector<WPARAM> got;
    BOOL ret;
    while ((ret = GetMessageW(&msg, nullptr, 0, 0)) > 0) got.push_back(msg.wParam);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2}));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit flag was taken
    DestroyWindow(h);
}

TEST(Post, PeekFiltersAndNoRemove) {
    Recorder r;
    HWND h = MakeWindow(&r);
    PostMessageW(h, WM_USER + 1, 0, 0);
    PostMessageW(nullptr, WM_USER + 2, 0, 0);  // a thread message
    PostMessageW(h, WM_USER + 3, 0, 0);
    MSG msg{};

    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);  // still there

    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3);
    EXPECT_EQ(msg.hwnd, h);

    HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    ASSERT_TRUE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE));

    ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(r.Count(WM_USER + 1), 1);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
}

TEST(Post, ThreadMessages) {
    Event go;
    Event hasQueue;
    std::atomic<DWORD> tid{0};
    std::atomic<UINT> got{0};
    std::thread t([&] {
        tid = GetCurrentThreadId();
        go.Wait();  // no queue yet: it is made by the first message call
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        hasQueue.Set();
        if (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.hwnd == nullptr) got = msg.message;
    });
    while (tid.load() == 0) Sleep(1);
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    go.Set();
    hasQueue.Wait();
    EXPECT_TRUE(PostThreadMessageW(tid, WM_USER + 5, 0, 0));
    t.join();
    EXPECT_EQ(got.load(), WM_USER + 5);
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));  // the thread ended
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(PostThreadMessageW(0, WM_USER, 0, 0));
}

TEST(Send, ReturnsAfterTheProcedureRanOnItsThread) {
    Recorder r;
    std::atomic<bool> finished{false};
    r.hook = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_APP) return std::nullopt;
        Sleep(20);
        finished = true;
        return LRESULT(w * 2);
    };
    WindowThread wt(&r);
    EXPECT_EQ(SendMessageW(wt.hwnd(), WM_APP, 21, 0), 42);
    EXPECT_TRUE(finished.load());
    std::vector<Seen> seen = r.Snapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, UINT(WM_APP));
    EXPECT_EQ(seen.back().thread, wt.tid());

    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(wt.hwnd(), WM_APP, 5, 0, SMTO_NORMAL, 60000, &result), 1);
    EXPECT_EQ(result, 10u);
}

TEST(Send, SameThreadCallsTheProcedureAtOnce) {
    Recorder r;
    r.hook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return m == WM_APP ? std::optional<LRESULT>(7) : std::nullopt;
    };
    HWND h = MakeWindow(&r);
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 7);
    EXPECT_EQ(r.Count(WM_APP), 1);
    DestroyWindow(h);
}

// Two threads with a window each; each sends to the other's window.
struct SendPair {
    Recorder ra, rb;
    HWND ha = nullptr, hb = nullptr;
    Event readyA, readyB, go;
    LRESULT answerA = 0, answerB = 0;
};

DWORD SenderA(LPVOID p) {
    auto* s = static_cast<SendPair*>(p);
    s->ha = MakeWindow(&s->ra);
    s->readyA.Set();
    s->go.Wait();
    s->answerA = SendMessageW(s->hb, WM_APP, 1, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) Pump(msg);
    DestroyWindow(s->ha);
    return 0;
}

DWORD SenderB(LPVOID p) {
    auto* s = static_cast<SendPair*>(p);
    s->hb = MakeWindow(&s->rb);
    s->readyB.Set();
    s->go.Wait();
    s->answerB = SendMessageW(s->ha, WM_APP, 2, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) Pump(msg);
    DestroyWindow(s->hb);
    return 0;
}

TEST(Send, ThreadsSendingToEachOtherDoNotDeadlock) {
    // Left behind on failure: deadlocked threads still use it.
    auto* s = new SendPair;
    // A's window answers B after sending to B itself (a nested send back); B's answers plainly.
    s->ra.hook = [s](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) return LRESULT(100 + w);
        if (m == WM_APP + 1) return SendMessageW(s->hb, WM_APP, 9, 0) + 1;
        return std::nullopt;
    };
    s->rb.hook = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) return LRESULT(200 + w);
        return std::nullopt;
    };
    DWORD tidA = 0, tidB = 0;
    HANDLE threads[] = {CreateThread(nullptr, 0, SenderA, s, 0, &tidA),
                        CreateThread(nullptr, 0, SenderB, s, 0, &tidB)};
    s->readyA.Wait();
    s->readyB.Wait();
    s->go.Set();  // both send at once
    // Main sends to A, whose procedure sends on to B before answering.
    DWORD_PTR answer = 0;
    ASSERT_EQ(SendMessageTimeoutW(s->ha, WM_APP + 1, 0, 0, SMTO_NORMAL, 60000, &answer), 1)
        << "deadlocked";
    EXPECT_EQ(answer, 210u);
    PostThreadMessageW(tidA, WM_QUIT, 0, 0);
    PostThreadMessageW(tidB, WM_QUIT, 0, 0);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0) << "deadlocked";
    EXPECT_EQ(s->answerA, 201);  // B's procedure answered A
    EXPECT_EQ(s->answerB, 102);  // A's procedure answered B while A was blocked in its send
    for (HANDLE t : threads) CloseHandle(t);
    delete s;
}

TEST(Send, TimeoutIsBoundedAndWithdrawsTheMessage) {
    Recorder r;
    Event gate;
    WindowThread wt(&r, gate);  // not pumping until the gate opens
    {
        win::clock::ScopedTimeScale fast(2000.0);
        uint64_t start = win::clock::NowMs();
        DWORD_PTR result = 99;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeoutW(wt.hwnd(), WM_APP, 0, 0, SMTO_NORMAL, 60000, &result), 0);
        EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
        EXPECT_EQ(result, 99u);
        EXPECT_GE(win::clock::NowMs() - start, 60000u);
    }
    gate.Set();
    Flush(wt.hwnd(), r);
    EXPECT_EQ(r.Count(WM_APP), 0);  // withdrawn, never delivered
}

TEST(Send, SenderKeepsServingWhileBlockedUnlessToldToBlock) {
    // Main sends to a window thread whose procedure sends back to main's window; with
    // SMTO_BLOCK main cannot serve that and both time out instead.
    Recorder mine;
    mine.hook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return m == WM_APP ? std::optional<LRESULT>(5) : std::nullopt;
    };
    HWND own = MakeWindow(&mine);
    Recorder r;
    r.hook = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_APP) return std::nullopt;
        DWORD_PTR back = 0;
        // Longer than the outer send below, so that one times out first.
        if (!SendMessageTimeoutW(own, WM_APP, 0, 0, SMTO_NORMAL, 120000, &back)) return -1;
        return LRESULT(back);
    };
    WindowThread wt(&r);
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(wt.hwnd(), WM_APP, 0, 0, SMTO_NORMAL, 60000, &result), 1);
    EXPECT_EQ(result, 5u);
    {
        win::clock::ScopedTimeScale fast(2000.0);
        EXPECT_EQ(SendMessageTimeoutW(wt.hwnd(), WM_APP, 0, 0, SMTO_BLOCK, 60000, &result), 0);
        EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
        Flush(wt.hwnd(), r);  // the window thread's own send timed out as well
    }
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // its send was withdrawn
    EXPECT_EQ(mine.Count(WM_APP), 1);
    DestroyWindow(own);
}

TEST(Send, WindowWhoseThreadEndsAnswersZero) {
    struct Ctx {
        Recorder r;
        HWND h = nullptr;
        Event ready;
    } ctx;
    // The thread waits for an incoming send, then ends without serving it.
    std::thread t([&] {
        ctx.h = MakeWindow(&ctx.r);
        ctx.ready.Set();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
    });
    ctx.ready.Wait();
    SetLastError(0);
    EXPECT_EQ(SendMessageW(ctx.h, WM_APP, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    t.join();
    EXPECT_FALSE(IsWindow(ctx.h));  // destroyed with its thread
    EXPECT_EQ(ctx.r.Count(WM_APP), 0);
    EXPECT_FALSE(PostMessageW(ctx.h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Send, ExceptionInProcedureIsCaught) {
    Recorder r;
    r.hook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) throw std::runtime_error("procedure failed");
        return std::nullopt;
    };
    WindowThread wt(&r);
    EXPECT_EQ(SendMessageW(wt.hwnd(), WM_APP, 0, 0), 0);
    HWND own = MakeWindow(&r);
    EXPECT_EQ(SendMessageW(own, WM_APP, 0, 0), 0);
    PostMessageW(own, WM_APP, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, own, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(r.Count(WM_APP), 3);
    DestroyWindow(own);
    Flush(wt.hwnd(), r);  // the window thread goes on pumping
}

TEST(Window, DestroyedWindowFailsCleanly) {
    Recorder r;
    HWND h = MakeWindow(&r);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsWindow(h));
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_EQ(r.Messages(WM_DESTROY, WM_NCDESTROY), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));

    HWND foreign = win::MakeWindowHandle(OtherPid(), 0x10);  // no router registered
    struct Case {
        const char* what;
        HWND h;
    } cases[] = {{"destroyed", h},
                 {"made up", reinterpret_cast<HWND>(0x1234)},
                 {"foreign", foreign},
                 {"message parent", HWND_MESSAGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsWindow(c.h));
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(c.h, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        EXPECT_EQ(SendMessageW(c.h, WM_USER, 0, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(SendMessageTimeoutW(c.h, WM_USER, 0, 0, SMTO_NORMAL, 100, nullptr), 0);
        EXPECT_EQ(SetTimer(c.h, 1, 100, nullptr), 0u);
        EXPECT_FALSE(KillTimer(c.h, 1));
        DWORD pid = 77;
        EXPECT_EQ(GetWindowThreadProcessId(c.h, &pid), 0u);
        EXPECT_EQ(pid, 0u);
        EXPECT_EQ(SetWindowLongPtrW(c.h, GWLP_USERDATA, 5), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(DestroyWindow(c.h));
        MSG msg;
        EXPECT_EQ(GetMessageW(&msg, c.h, 0, 0), -1);
        EXPECT_FALSE(PeekMessageW(&msg, c.h, 0, 0, PM_REMOVE));
    }
    EXPECT_EQ(r.Count(WM_USER), 0);
}

TEST(Window, PostedBeforeDestroyIsNotDispatched) {
    Recorder r;
    HWND h = MakeWindow(&r);
    PostMessageW(h, WM_USER, 0, 0);
    DestroyWindow(h);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, h);
    SetLastError(0);
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(r.Count(WM_USER), 0);
}

TEST(Window, OnlyItsOwnThreadDestroysOrDispatches) {
    Recorder r;
    WindowThread wt(&r);
    EXPECT_FALSE(DestroyWindow(wt.hwnd()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    MSG msg{wt.hwnd(), WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(IsWindow(wt.hwnd()));
    Flush(wt.hwnd(), r);
    EXPECT_EQ(r.Count(WM_USER), 0);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(wt.hwnd(), &pid), wt.tid());
    EXPECT_EQ(pid, DWORD(getpid()));
    EXPECT_EQ(win::WindowProcessId(wt.hwnd()), DWORD(getpid()));
}

TEST(Window, CloseDestroysAndChildrenGoWithTheirParent) {
    Recorder parentRec, childRec;
    HWND parent = MakeWindow(&parentRec, nullptr);
    HWND child = MakeWindow(&childRec, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));
    EXPECT_EQ(SendMessageW(parent, WM_CLOSE, 0, 0), 0);  // DefWindowProcW destroys it
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(childRec.Count(WM_DESTROY), 1);
    EXPECT_EQ(parentRec.Count(WM_DESTROY), 1);
    EXPECT_EQ(MakeWindow(&childRec, parent), nullptr);  // no such parent any more
}

TEST(Window, CreateFailsWhenTheProcedureRefuses) {
    Recorder r;
    r.hook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return m == WM_CREATE ? std::optional<LRESULT>(-1) : std::nullopt;
    };
    EXPECT_EQ(MakeWindow(&r), nullptr);
    EXPECT_EQ(r.Messages(WM_CREATE, WM_NCDESTROY),
              (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, m, w, l);
}

TEST(Window, ClassesAreKeyedByNameWithoutCase) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"QorClassTest";
    ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    wc.lpszClassName = L"QORCLASSTEST";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(byAtom, nullptr);
    EXPECT_FALSE(UnregisterClassW(L"qorclasstest", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(byAtom);
    EXPECT_TRUE(UnregisterClassW(L"qorclasstest", nullptr));
    EXPECT_FALSE(UnregisterClassW(L"QorClassTest", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_EQ(CreateWindowExW(0, L"QorClassTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    WNDCLASSEXW bad{};
    bad.cbSize = sizeof bad;
    bad.lpszClassName = L"QorNoProc";
    EXPECT_EQ(RegisterClassExW(&bad), 0);
    EXPECT_EQ(RegisterClassExW(nullptr), 0);
}

TEST(Window, LongsReturnThePreviousValue) {
    Recorder r;
    HWND h = MakeWindow(&r);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&r));
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 0), reinterpret_cast<LONG_PTR>(&r));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
    // Set from another thread, read here.
    std::thread([h] { SetWindowLongPtrW(h, GWLP_USERDATA, 77); }).join();
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 77);

    struct Case {
        int index;
        bool ok;
    } cases[] = {{0, true},
                 {int(sizeof(LONG_PTR)), true},
                 {int(sizeof(LONG_PTR)) + 1, false},
                 {-100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(SetWindowLongPtrW(h, c.index, 9), 0);
        EXPECT_EQ(GetLastError(), c.ok ? ERROR_SUCCESS : ERROR_INVALID_INDEX);
        EXPECT_EQ(GetWindowLongPtrW(h, c.index), c.ok ? 9 : 0);
    }
    auto proc = reinterpret_cast<LONG_PTR>(&RecordingProc);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), proc);
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PlainProc)), proc);
    SendMessageW(h, WM_APP, 0, 0);
    EXPECT_EQ(r.Count(WM_APP), 0);  // the new procedure answered
    DestroyWindow(h);
}

TEST(Window, TranslateMakesCharactersOfControlKeys) {
    Recorder r;
    HWND h = MakeWindow(&r);
    MSG key{h, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_TRUE(TranslateMessage(&key));
    MSG letter{h, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
    EXPECT_TRUE(TranslateMessage(&letter));
    MSG other{h, WM_USER, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_FALSE(TranslateMessage(&other));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_CHAR);
    EXPECT_EQ(msg.wParam, VK_ESCAPE);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
}

TEST(Window, ForegroundIsNoneUnlessATestSetsIt) {
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    Recorder r;
    HWND h = MakeWindow(&r);
    EXPECT_EQ(win::SetForegroundWindowForTest(h), nullptr);
    EXPECT_EQ(GetForegroundWindow(), h);
    DestroyWindow(h);
    EXPECT_EQ(GetForegroundWindow(), nullptr);  // cleared with its window
}

TEST(Window, ForegroundAndTopmostBandAreKeptPerWindow) {
    Recorder r;
    HWND h = MakeWindow(&r);
    EXPECT_TRUE(SetForegroundWindow(h));
    EXPECT_EQ(GetForegroundWindow(), h);
    const UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_ASYNCWINDOWPOS;
    EXPECT_TRUE(SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, flags));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_TRUE(SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, flags));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    DestroyWindow(h);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_FALSE(SetForegroundWindow(h));
    EXPECT_FALSE(SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, flags));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Window, ThreadEndDestroysItsWindows) {
    HWND h = nullptr;
    Recorder r;
    std::thread([&] { h = MakeWindow(&r); }).join();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

class FakeRouter : public win::ForeignWindowRouter {
public:
    BOOL IsWindow(HWND hwnd) override {
        calls.push_back("IsWindow");
        return hwnd == known;
    }
    BOOL PostMessage(HWND hwnd, UINT msg, WPARAM, LPARAM) override {
        calls.push_back("Post");
        lastMessage = msg;
        if (hwnd != known) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return hwnd == known;
    }
    BOOL SendMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, UINT, DWORD timeoutMs,
                     LRESULT* result) override {
        calls.push_back("Send");
        lastMessage = msg;
        lastTimeout = timeoutMs;
        if (msg == WM_CLOSE) throw std::runtime_error("connection lost");
        *result = 55;
        return hwnd == known;
    }
    DWORD GetWindowThreadId(HWND hwnd) override {
        calls.push_back("Thread");
        return hwnd == known ? 1234 : 0;
    }

    HWND known = nullptr;
    std::vector<std::string> calls;
    UINT lastMessage = 0;
    DWORD lastTimeout = 0;
};

TEST(Window, ForeignWindowsGoThroughTheRouter) {
    auto router = std::make_shared<FakeRouter>();
    HWND foreign = win::MakeWindowHandle(OtherPid(), 0x42);
    router->known = foreign;
    ASSERT_EQ(win::SetForeignWindowRouter(router), nullptr);

    EXPECT_TRUE(IsWindow(foreign));
    EXPECT_FALSE(IsWindow(win::MakeWindowHandle(OtherPid(), 0x43)));
    EXPECT_TRUE(PostMessageW(foreign, WM_APP + 1, 0, 0));
    EXPECT_EQ(router->lastMessage, UINT(WM_APP + 1));
    EXPECT_EQ(SendMessageW(foreign, WM_APP + 2, 0, 0), 55);
    EXPECT_EQ(router->lastTimeout, INFINITE);
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutW(foreign, WM_APP, 0, 0, SMTO_NORMAL, 5000, &result), 1);
    EXPECT_EQ(router->lastTimeout, 5000u);
    EXPECT_EQ(result, 55u);
    SetLastError(0);
    EXPECT_EQ(SendMessageW(foreign, WM_CLOSE, 0, 0), 0);  // the router threw
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(foreign, &pid), 1234u);
    EXPECT_EQ(pid, OtherPid());
    EXPECT_FALSE(DestroyWindow(foreign));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Local windows never reach the router.
    size_t before = router->calls.size();
    Recorder r;
    HWND local = MakeWindow(&r);
    EXPECT_TRUE(IsWindow(local));
    EXPECT_TRUE(PostMessageW(local, WM_USER, 0, 0));
    DestroyWindow(local);
    EXPECT_FALSE(IsWindow(local));
    EXPECT_EQ(router->calls.size(), before);

    EXPECT_EQ(win::SetForeignWindowRouter(nullptr), router);
    EXPECT_FALSE(IsWindow(foreign));
    EXPECT_FALSE(PostMessageW(foreign, WM_APP, 0, 0));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(Window, HandleValuesNameTheirProcess) {
    HWND h = win::MakeWindowHandle(4321, 7);
    EXPECT_EQ(win::WindowProcessId(h), 4321u);
    EXPECT_EQ(win::WindowProcessId(nullptr), 0u);
    EXPECT_EQ(win::WindowProcessId(HWND_MESSAGE), 0u);
    EXPECT_EQ(win::WindowProcessId(HWND_BROADCAST), 0u);
    EXPECT_EQ(win::WindowProcessId(win::MakeWindowHandle(4321, 0)), 0u);
}

}  // namespace
