// Ctrl-C through SetConsoleCtrlHandler: handlers on their own thread, last added first, the
// ignore switch, and the default end of a process nobody handles it for.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/console.h"
#include "platform/win/kernel.h"

namespace {

// Raises real SIGINTs in the test process and checks which handlers ran, in what order and on
// which thread. Handlers run beside the test, so they write g_order and g_thread under g_mu, and
// the test waits for g_done before it reads them.
std::mutex g_mu;
std::string g_order;
std::thread::id g_thread;
HANDLE g_done = nullptr;

BOOL handledA(DWORD type) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_order += type == CTRL_C_EVENT ? "A" : "?";
    g_thread = std::this_thread::get_id();
    // Set last, so both results are written when the waiting test wakes.
    SetEvent(g_done);
    return TRUE;
}

BOOL passesB(DWORD) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_order += "B";
    // FALSE hands the event on to the handler added before this one, so B is followed by A.
    return FALSE;
}

std::string Order() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_order;
}

TEST(ConsoleTest, HandlersRunOnTheirOwnThreadLastAddedFirst) {
    // An auto-reset event: the first wait uses it up, so the second wait needs a new call of
    // handledA.
    g_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(SetConsoleCtrlHandler(handledA, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(passesB, TRUE));
    ::raise(SIGINT);
    ASSERT_EQ(WaitForSingleObject(g_done, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(Order(), "BA");
    {
        std::lock_guard<std::mutex> lock(g_mu);
        EXPECT_NE(g_thread, std::this_thread::get_id());
        g_order.clear();
    }
    // Ignored: nothing is called. Given back: the handlers again.
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ::raise(SIGINT);
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    ::raise(SIGINT);
    ASSERT_EQ(WaitForSingleObject(g_done, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(Order(), "BA") << "the ignored Ctrl-C called nobody";
    ASSERT_TRUE(SetConsoleCtrlHandler(passesB, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(passesB, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(SetConsoleCtrlHandler(handledA, FALSE));
    CloseHandle(g_done);
}

TEST(ConsoleDeathTest, ACtrlCNobodyHandlesEndsTheProcessBySigint) {
    // This style starts the test program afresh for the child instead of only forking a process
    // that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // passesB declines, so the default action ends the child; the pause loop just keeps it alive
    // until then.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(passesB, TRUE);
            ::raise(SIGINT);
            for (;;) ::pause();
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
