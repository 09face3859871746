// The queue of toolkit windows, the thread's platform/win queue beside it, and the pump.
#include <thread>
#include <vector>

#include "platform/ui/mfc/dialog.h"
#include "platform/win/process.h"
#include "tests/platform/ui/fixture.h"
#include "tests/platform/win/lock_death_cases.h"

namespace {

using namespace ui;

class Counter : public CDialog {
public:
    Counter() : CDialog(100) {
        MapMessage(WM_APP + 1, [this](WPARAM w, LPARAM) -> LRESULT {
            seen.push_back(int(w));
            return 0;
        });
    }
    std::vector<int> seen;
};

class PumpTest : public UiTest {};

TEST_F(PumpTest, PostedMessagesArriveInOrderAtThePump) {
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(ui::PostMessageW(dlg, WM_APP + 1, WPARAM(i), 0));
    EXPECT_TRUE(dlg.seen.empty());
    ui::PumpPendingMessages(dlg);
    EXPECT_EQ(dlg.seen, (std::vector<int>{1, 2, 3}));
    dlg.DestroyWindow();
}

TEST_F(PumpTest, PostsToDestroyedWindowsFailOrAreDropped) {
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND hwnd = dlg.m_hWnd;
    ui::PostMessageW(hwnd, WM_APP + 1, 1, 0);  // waits in the queue
    dlg.DestroyWindow();
    EXPECT_FALSE(ui::PostMessageW(hwnd, WM_APP + 1, 2, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    Pump();  // the waiting one goes nowhere
    EXPECT_TRUE(dlg.seen.empty());
}

TEST_F(PumpTest, OtherThreadsPostIntoTheOwnersQueue) {
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND hwnd = dlg.m_hWnd;
    std::thread poster([hwnd] {
        for (int i = 0; i < 100; ++i) ui::PostMessageW(hwnd, WM_APP + 1, WPARAM(i), 0);
    });
    poster.join();
    ui::PumpPendingMessages(dlg);
    ASSERT_EQ(dlg.seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(dlg.seen[size_t(i)], i);
    dlg.DestroyWindow();
}

// A program that holds a toolkit window as a plain HWND reaches it through platform/win's
// calls, from any thread; after the window is gone those calls fail as for any dead window.
TEST_F(PumpTest, PlatformWinCallsReachToolkitWindows) {
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND hwnd = dlg.m_hWnd;
    EXPECT_EQ(win::WindowProcessId(hwnd), GetCurrentProcessId());
    EXPECT_TRUE(::IsWindow(hwnd));
    EXPECT_EQ(::GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
    std::thread poster([hwnd] {
        EXPECT_TRUE(::IsWindow(hwnd));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(::PostMessageW(hwnd, WM_APP + 1, WPARAM(i), 0));
        // A send from another thread is not taken: the toolkit has no cross-thread sends.
        EXPECT_EQ(::SendMessageTimeoutW(hwnd, WM_APP + 1, 9, 0, SMTO_NORMAL, 100, nullptr), 0);
    });
    poster.join();
    ui::PumpPendingMessages(dlg);
    EXPECT_EQ(dlg.seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(::SendMessageW(hwnd, WM_APP + 1, 5, 0), 0);  // same thread: at once
    EXPECT_EQ(dlg.seen.back(), 5);
    dlg.DestroyWindow();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_FALSE(::PostMessageW(hwnd, WM_APP + 1, 1, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(::GetWindowThreadProcessId(hwnd, nullptr), 0u);
}

// A window's calls run on the thread that made it (posts and IsWindow excepted, above).
TEST_F(PumpTest, AWindowIsCalledOnlyOnItsOwnThread) {
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND hwnd = dlg.m_hWnd;
    auto elsewhere = [hwnd](void (*call)(HWND)) {
        return [hwnd, call] { std::thread([&] { call(hwnd); }).join(); };
    };
    const char* wrongThread = "Registry::Find must run on the window's own thread";
    qortest::ExpectLockDeaths({
        {"IsWindowVisible", elsewhere([](HWND h) { ui::IsWindowVisible(h); }), wrongThread},
        {"ShowWindow", elsewhere([](HWND h) { ui::ShowWindow(h, SW_HIDE); }), wrongThread},
        {"SendMessageW", elsewhere([](HWND h) { ui::SendMessageW(h, WM_APP + 1, 1, 0); }), wrongThread},
        {"DestroyWindow", elsewhere([](HWND h) { ui::DestroyWindow(h); }), wrongThread},
    });
    dlg.DestroyWindow();
}

// A window of platform/win on the same thread, as the host's windows are.
LRESULT CALLBACK plainProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_APP + 2) {
        *reinterpret_cast<int*>(l) += int(w);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(PumpTest, PumpServesTheThreadsOtherWindowsAndKeepsWmQuit) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = L"PumpTestPlain";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND plain = CreateWindowExW(0, L"PumpTestPlain", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    Counter dlg;
    ASSERT_TRUE(dlg.Create(100));

    int total = 0;
    ::PostMessageW(plain, WM_APP + 2, 5, LPARAM(&total));
    ui::PostMessageW(dlg, WM_APP + 1, 7, 0);
    ui::PostQuitMessage(42);
    ::PostMessageW(plain, WM_APP + 2, 1, LPARAM(&total));  // before the quit: retrieved first

    ui::PumpPendingMessages(dlg);
    EXPECT_EQ(total, 6);
    EXPECT_EQ(dlg.seen, std::vector<int>{7});
    // The quit is still there for the thread's own loop.
    ::MSG msg{};
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 42u);
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // A quit posted from a handler during the pump stops the pump; later messages wait.
    dlg.seen.clear();
    ui::PostMessageW(dlg, WM_APP + 1, 1, 0);
    ::PostQuitMessage(9);
    ui::PumpPendingMessages(dlg);
    ui::PostMessageW(dlg, WM_APP + 1, 2, 0);
    EXPECT_EQ(dlg.seen, std::vector<int>{1});
    ASSERT_TRUE(ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1) << "the toolkit's messages come first";
    ASSERT_TRUE(ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);

    dlg.DestroyWindow();
    ::DestroyWindow(plain);
    UnregisterClassW(L"PumpTestPlain", nullptr);
}

}  // namespace
