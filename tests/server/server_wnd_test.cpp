// The server window: its calls through the process-wide table.
#include "server/server_wnd.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "platform/win/window.h"
#include "interfaces/messages.h"
#include "tests/platform/win/window_fixture.h"
#include "tests/worker/com_fakes.h"
#include "worker/global_table.h"

namespace {

// A recorded call is the method's name and two numbers. The defaulted comparison covers all three,
// which lets the tests compare whole vectors and so check count and order too.
struct Call {
    std::string what;
    ULONG a;
    ULONG b;
    bool operator==(const Call&) const = default;
};

// Collects calls from whichever thread handles the window's messages while the test's thread reads
// them, hence the mutex around both.
class Recorder {
public:
    void Add(Call c) {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(std::move(c));
    }
    // Returns a copy made under the mutex, so the caller can walk it while further calls arrive.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }

private:
    std::mutex mu_;
    std::vector<Call> calls_;
};

// Shared by all tests of this file and never emptied; the fixture remembers how long the list was
// when its test began and skips that part.
Recorder g_calls;

// Records the two methods the window is expected to call. A call to another method would get
// E_NOTIMPL and leave no trace in the list.
class WindowServer : public qortest::NotImplementedServer {
public:
    HRESULT TimerFired(LONG timerId, ULONG code) override {
        g_calls.Add({"TimerFired", static_cast<ULONG>(timerId), code});
        return S_OK;
    }
    HRESULT CmdCancelled(ULONG client, ULONG script) override {
        g_calls.Add({"CmdCancelled", client, script});
        return S_OK;
    }
};

class WindowProject : public qortest::NotImplementedProject {
public:
    HRESULT Callback(ULONG wParam) override {
        g_calls.Add({"Callback", wParam, 0});
        return S_OK;
    }
};

// Builds the whole path from a posted message to a fake: the window, the process-wide interface
// table, and one server and one project registered in it under cookies.
class ServerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QorPmServerWnd::Create(nullptr));
        bool created = false;
        ASSERT_EQ(QorWtGit::Create(&created), S_OK);
        table = QorWtGit::Get();
        ASSERT_EQ(table->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(server.Get()),
                                                   IID_IQorPmServer, &serverCookie),
                  S_OK);
        ASSERT_EQ(table->RegisterInterfaceInGlobal(static_cast<IQorPrProject*>(project.Get()),
                                                   IID_IQorPrProject, &projectCookie),
                  S_OK);
        // The window finds the server through this stored cookie. The project's cookie is not
        // stored; it travels in the lParam of each callback message.
        QorPmServerWnd::SetServerCookie(serverCookie);
        // With 3 calls left by earlier tests, start is 3 and Calls() answers from the fourth on.
        start = g_calls.Calls().size();
    }
    void TearDown() override {
        // The window goes first, so that no late timer or message looks for the fakes while their
        // cookies are being revoked.
        QorPmServerWnd::Destroy();
        table->RevokeInterfaceFromGlobal(serverCookie);
        table->RevokeInterfaceFromGlobal(projectCookie);
        table.Reset();
        QorWtGit::Release();
        // The foreground window set for a test outlives it, so it is cleared for the next one.
        win::SetForegroundWindowForTest(nullptr);
    }
    // The calls since the test began, once every message posted before has been handled.
    std::vector<Call> Calls() {
        // Posted messages are handled later, so the list is complete only after the drain. Copying
        // it first could miss the latest calls.
        EXPECT_TRUE(QorPmServerWnd::Drain(INFINITE));
        std::vector<Call> all = g_calls.Calls();
        return std::vector<Call>(all.begin() + start, all.end());
    }
    // A failed ASSERT_TRUE leaves only this helper; the test itself carries on and is marked as
    // failed.
    void Post(UINT msg, WPARAM w, LPARAM l) {
        ASSERT_TRUE(PostMessageW(QorPmServerWnd::GetWindow(), msg, w, l));
    }

    com::ComPtr<com::Object<WindowServer>> server = qortest::Make<WindowServer>();
    com::ComPtr<com::Object<WindowProject>> project = qortest::Make<WindowProject>();
    com::ComPtr<IGlobalInterfaceTable> table;
    DWORD serverCookie = 0;
    DWORD projectCookie = 0;
    size_t start = 0;
};

// Uses no fixture, as only the life of the window matters. Twenty rounds also show that it can be
// created again after Destroy.
TEST(ServerWindowLife, TheWindowExistsWhenCreateReturns) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(QorPmServerWnd::Create(nullptr));
        HWND window = QorPmServerWnd::GetWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(IsWindow(window));
        // Create calls are not counted: the second one keeps the same window, and the single
        // Destroy below still removes it.
        EXPECT_TRUE(QorPmServerWnd::Create(nullptr));  // once per process
        EXPECT_EQ(QorPmServerWnd::GetWindow(), window);
        QorPmServerWnd::Destroy();
        EXPECT_EQ(QorPmServerWnd::GetWindow(), nullptr);
        EXPECT_FALSE(IsWindow(window));
        // With no window, SetTimer answers 0 and Drain answers false.
        EXPECT_EQ(QorPmServerWnd::SetTimer(2, 100), 0u);
        EXPECT_FALSE(QorPmServerWnd::Drain(0));
    }
}

TEST_F(ServerWindow, TimersBecomeTimerFiredWithTheTimerIdAsCode) {
    ASSERT_EQ(QorPmServerWnd::SetTimer(5, 10), 5u);
    while (Calls().size() < 2) Sleep(5);  // the timer repeats
    ASSERT_TRUE(QorPmServerWnd::KillTimer(5));
    std::vector<Call> calls = Calls();
    // The timer's id, 5, arrives as the second argument of TimerFired; the first is 0.
    for (const Call& c : calls) EXPECT_EQ(c, (Call{"TimerFired", 0, 5}));
    EXPECT_FALSE(QorPmServerWnd::KillTimer(5));
}

TEST_F(ServerWindow, EscapeCancelsTheCommandOfTheForegroundWindowsProcess) {
    Post(WM_KEYDOWN, VK_ESCAPE, 0);                // no foreground window: process 0
    Post(WM_KEYDOWN, 'A', 0);                      // another key: consumed
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));  // both handled before a window comes to front
    wintest::Recorder r;
    wintest::WindowThread foreground(&r);
    win::SetForegroundWindowForTest(foreground.hwnd());
    // VK_CANCEL counts like Escape. The foreground window belongs to a thread of this test
    // program, so the expected client is its own process id.
    Post(WM_KEYDOWN, VK_CANCEL, 0);
    EXPECT_EQ(Calls(),
              (std::vector<Call>{{"CmdCancelled", 0, 0}, {"CmdCancelled", GetCurrentProcessId(), 0}}));
}

TEST_F(ServerWindow, TheProjectCallbackReachesTheProjectByItsCookie) {
    Post(WM_PM_PROJECT_CALLBACK, QOR_PM_CALLBACK_CLOSE, static_cast<LPARAM>(projectCookie));
    Post(WM_PM_PROJECT_CALLBACK, 2, 0);                                         // no cookie
    Post(WM_PM_PROJECT_CALLBACK, 2, static_cast<LPARAM>(projectCookie + 100));  // no such project
    // Exactly one call for three messages: cookie 0 and the unknown cookie are dropped without a
    // record.
    EXPECT_EQ(Calls(), (std::vector<Call>{{"Callback", QOR_PM_CALLBACK_CLOSE, 0}}));
}

TEST_F(ServerWindow, WithoutTheTableNothingIsCalled) {
    com::ComPtr<IGlobalInterfaceTable> held = QorWtGit::Get();
    // From here the window finds no table, so the ticks of timer 6, the key and the project
    // callback must all end without a call.
    QorWtGit::Release();
    ASSERT_EQ(QorPmServerWnd::SetTimer(6, 10), 6u);
    Sleep(100);
    Post(WM_KEYDOWN, VK_ESCAPE, 0);
    Post(WM_PM_PROJECT_CALLBACK, 3, static_cast<LPARAM>(projectCookie));
    EXPECT_TRUE(Calls().empty());
    // Cleared before the table comes back. Timer 6 is still running, and in the other order a tick
    // could meet a table together with the old cookie.
    QorPmServerWnd::SetServerCookie(0);
    bool created = false;
    QorWtGit::Create(&created);
    Sleep(100);  // a table but no server cookie
    Post(WM_KEYDOWN, VK_ESCAPE, 0);
    // Covers both halves of the test, since start has not moved: no table at first, then a table
    // without a server cookie.
    EXPECT_TRUE(Calls().empty());
    QorPmServerWnd::KillTimer(6);
}

}  // namespace
