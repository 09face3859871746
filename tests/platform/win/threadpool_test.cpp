#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/win/kernel.h"
#include "platform/win/threadpool.h"

namespace {

struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

// Items that block until `release`, counting how many started and ended.
struct Blocking {
    Event release;
    Event allDone;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    int total = 0;
};

DWORD BlockingItem(LPVOID arg) {
    auto* b = static_cast<Blocking*>(arg);
    ++b->started;
    WaitForSingleObject(b->release, INFINITE);
    int total = b->total;  // b may be gone once the last item counted itself
    if (++b->ended == total) SetEvent(b->allDone);
    return 0;
}

DWORD SignalItem(LPVOID arg) {
    SetEvent(static_cast<HANDLE>(arg));
    return 0;
}

DWORD ThrowingItem(LPVOID) { throw std::runtime_error("work item failed"); }

struct Counter {
    std::atomic<int> n{0};
    int total = 0;
    Event done;
};

DWORD CountingItem(LPVOID arg) {
    auto* c = static_cast<Counter*>(arg);
    int total = c->total;
    if (++c->n == total) SetEvent(c->done);
    return 0;
}

// No item waits behind blocked items: (a) long ones, (b) default ones filling the limit.
TEST(ThreadPool, NoItemWaitsBehindBlockedOnes) {
    struct Case {
        const char* what;
        ULONG blockedFlags;
        int blocked;
        ULONG probeFlags;
    } cases[] = {
        {"default after long items", WT_EXECUTELONGFUNCTION, 3 * win::kDefaultWorkLimit,
         WT_EXECUTEDEFAULT},
        {"long after the default limit", WT_EXECUTEDEFAULT, 2 * win::kDefaultWorkLimit,
         WT_EXECUTELONGFUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocking b;
        b.total = c.blocked;
        for (int i = 0; i < c.blocked; ++i)
            ASSERT_TRUE(QueueUserWorkItem(BlockingItem, &b, c.blockedFlags));
        Event probe;
        ASSERT_TRUE(QueueUserWorkItem(SignalItem, probe.h, c.probeFlags));
        EXPECT_EQ(WaitForSingleObject(probe, 60000), WAIT_OBJECT_0);
        if (c.blockedFlags == WT_EXECUTEDEFAULT) {
            EXPECT_LE(b.started.load(), win::kDefaultWorkLimit);
        }
        SetEvent(b.release);
        ASSERT_EQ(WaitForSingleObject(b.allDone, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(b.started.load(), c.blocked);
    }
}

TEST(ThreadPool, EveryItemRunsOnceAndExceptionsStayInside) {
    Counter c;
    c.total = 2000;
    for (int i = 0; i < c.total; ++i) {
        if (i % 100 == 0) {
            ASSERT_TRUE(QueueUserWorkItem(ThrowingItem, nullptr, WT_EXECUTEDEFAULT));
        }
        ASSERT_TRUE(QueueUserWorkItem(CountingItem, &c,
                                      i % 10 == 0 ? WT_EXECUTELONGFUNCTION : WT_EXECUTEDEFAULT));
    }
    ASSERT_EQ(WaitForSingleObject(c.done, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(c.n.load(), c.total);
}

TEST(ThreadPool, NullFunctionIsRefused) {
    EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, WT_EXECUTEDEFAULT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
