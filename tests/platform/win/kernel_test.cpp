/*
 * Runs Win32-style mutexes, events, threads and handles through their public calls and checks what
 * each wait returns, what it takes and how bad calls are refused. One test goes below the handles
 * and checks that the objects' state functions insist on the right lock. Events or joins set the
 * order between threads, and results written by a helper thread are read after its join. A wait
 * with timeout 0 probes the present state, but on a mutex or an auto-reset event a successful
 * probe also takes the object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/kernel_object.h"
#include "platform/win/sync.h"
#include "tests/platform/win/lock_death_cases.h"

namespace {

// Owns a handle for one scope and closes it at the end unless h is null, so a test that closes by
// hand must null h. A HANDLE array filled from it holds plain copies and needs the owner to stay
// alive.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// An object's state functions REQUIRE its state lock: its own for a mutex or an event,
// KernelLock() for a thread. Under it they answer; without it, or under another object's
// lock, they abort naming the lock and the function.
TEST(KernelLockCheck, AnObjectsStateFunctionsRequireItsStateLock) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    win::detail::ObjectPtr m = win::detail::LookupHandle(mutex);
    win::detail::ObjectPtr e = win::detail::LookupHandle(event);
    win::detail::ObjectPtr t = win::detail::CurrentThreadObject();
    ASSERT_TRUE(m && e && t);
    const DWORD tid = GetCurrentThreadId();
    {
        win::CheckedLock g(e->StateLock());
        EXPECT_TRUE(e->IsSignalledFor(tid));
    }
    {
        win::CheckedLock g(m->StateLock());
        EXPECT_TRUE(m->IsSignalledFor(tid));
        EXPECT_EQ(m->TryAcquireLocked(tid), 0);
        m->Unacquire(tid, 0);
    }
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // given back: free again
    EXPECT_TRUE(ReleaseMutex(mutex));
    {
        win::CheckedLock g(t->StateLock());
        EXPECT_FALSE(t->IsSignalledFor(tid));
        t->NotifyWaiters();
    }

    // Each call runs in a child process of the death test, so the abort and any state it changes
    // stay there. The messages are regular expressions, hence the escaped parentheses.
    qortest::ExpectLockDeaths({
        {"an event asked without its lock", [&] { e->IsSignalledFor(tid); },
         "IsSignalledFor requires an event's state lock"},
        {"a mutex taken without its lock", [&] { m->TryAcquireLocked(tid); },
         "TryAcquireLocked requires a mutex's state lock"},
        {"a mutex given back without its lock", [&] { m->Unacquire(tid, 0); },
         "Unacquire requires a mutex's state lock"},
        {"a thread's waiters woken without KernelLock()", [&] { t->NotifyWaiters(); },
         "NotifyWaiters requires KernelLock\\(\\)"},
        {"a thread asked under a mutex's lock, not KernelLock()",
         [&] {
             // A lock is held here, but the wrong one: the check must look at which lock it is,
             // not just whether there is one.
             win::CheckedLock g(m->StateLock());
             t->IsSignalledFor(tid);
         },
         "IsSignalledFor requires KernelLock\\(\\)"},
    });
}

TEST(Wait, FreeMutexWinsOverSignalledExtraEvent) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE both[] = {mutex, event};
    // Both objects could satisfy the wait, and the lower index wins: the mutex at 0 is taken,
    // which the release then confirms.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Wait, MutexOfEndedOwnerIsTakenAbandoned) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE both[] = {event, mutex};
    // The event at index 0 is not signalled, so the mutex at index 1 answers: 0x80 + 1 = 0x81
    // rather than the plain WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // Taken now, and no longer abandoned for the next owner.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Wait, RecursionCountsPerOwner) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Two waits made the count 2 and this release makes it 1, so the mutex is still owned while
    // the other thread tries it.
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        // A release by a thread that is not the owner must fail and leave the count alone; the
        // owner's next release still succeeds and brings it from 1 to 0.
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(mutex);
    }).join();
}

TEST(Wait, AutoResetEventWakesExactlyOneWaiter) {
    // Each waiter also waits on a stop event, set once the first waiter got the event; the
    // event comes first in the wait, so a waiter that still found it signalled would say so.
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> ready{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            HANDLE both[] = {event, stop};
            ++ready;
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
                ++woken;
                SetEvent(first);
            }
        });
    while (ready.load() < 4) Sleep(1);
    Sleep(20);  // let them block; the result does not depend on it
    SetEvent(event);
    ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
    // By now one waiter has reported the event. The other three find it reset and return
    // WAIT_OBJECT_0 + 1, so woken stays at 1.
    SetEvent(stop);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by that one waiter
}

TEST(Wait, AutoResetEventConsumedOnlyWhenReturned) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE both[] = {mutex, event};
    // The mutex at index 0 ends the wait, so the signalled event at index 1 must keep its state.
    // The first single wait below then uses it up and the second times out.
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Wait, WaitAllTakesEverythingAtOnce) {
    Handle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // a was not consumed
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST(Wait, BadHandlesFailCleanly) {
    // Created signalled, so a wait that still reached the object would return WAIT_OBJECT_0 and
    // not pass for a refusal.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    struct Case {
        const char* what;
        HANDLE h;
    } cases[] = {{"null", nullptr},
                 {"invalid", INVALID_HANDLE_VALUE},
                 {"closed", closed},
                 {"made up", reinterpret_cast<HANDLE>(0x7777)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(c.h));
    }
    // One wait takes at most 64 handles (MAXIMUM_WAIT_OBJECTS). The same valid, signalled handles
    // succeed with a count of 64, so the count alone makes the first call fail.
    std::vector<HANDLE> many(65);
    for (auto& h : many) h = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0);
    for (auto h : many) CloseHandle(h);
}

TEST(Wait, TimeOutFollowsTheTestClock) {
    // At a scale of 1000 the 60,000 ms wait should take about 60 ms of real time. The steady clock
    // bounds the real time from above and the test clock bounds the virtual time from below, so
    // returning early fails as well.
    win::clock::ScopedTimeScale fast(1000.0);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto start = std::chrono::steady_clock::now();
    uint64_t virtualStart = win::clock::NowMs();
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GE(win::clock::NowMs() - virtualStart, 60000u);
}

// Blocks until the event passed as its argument is set, so the creator decides when the thread
// ends. The exit code 7 cannot be mistaken for STILL_ACTIVE, which is 259.
DWORD returnsSeven(LPVOID arg) {
    WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
    return 7;
}

TEST(Thread, ExitCodeAndSignalledAtEnd) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD tid = 0;
    Handle thread(CreateThread(nullptr, 0, returnsSeven, go.h, 0, &tid));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(thread), tid);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
}

TEST(Thread, DuplicatedHandleOutlivesTheOriginal) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, event, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    SetEvent(copy);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event.h);
    // Without this the destructor would close the same value a second time.
    event.h = nullptr;
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
}

TEST(Wait, HandleClosedOnAnotherThreadIsRefusedByThreadsThatUsedIt) {
    // Each thread waits on the handle first (so it knows the object), then the handle is
    // closed elsewhere; every later call through it must fail.
    struct Case {
        const char* what;
        HANDLE (*make)();
    } cases[] = {
        {"mutex", [] { return CreateMutexW(nullptr, FALSE, nullptr); }},
        {"manual event", [] { return CreateEventW(nullptr, TRUE, TRUE, nullptr); }},
        {"auto event", [] { return CreateEventW(nullptr, FALSE, TRUE, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE h = c.make();
        Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Handle checked(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The starting values would fail the checks below (0 equals WAIT_OBJECT_0), so those pass
        // only if the calls after the close really wrote them.
        DWORD afterClose = 0, setResult = TRUE, releaseError = 0;
        std::thread user([&] {
            ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
            ReleaseMutex(h);  // fails for events, gives the mutex back
            SetEvent(checked);
            // The handle is closed between checked and closed, so the first wait is surely before
            // the close and the calls that follow are surely after it.
            WaitForSingleObject(closed, INFINITE);
            afterClose = WaitForSingleObject(h, 0);
            setResult = SetEvent(h);
            ReleaseMutex(h);
            releaseError = GetLastError();
        });
        ASSERT_EQ(WaitForSingleObject(checked, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(h));
        SetEvent(closed);
        user.join();
        EXPECT_EQ(afterClose, WAIT_FAILED);
        EXPECT_FALSE(setResult);
        EXPECT_EQ(releaseError, DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST(Wait, MutexClosedWhileOwnedIsAbandonedAndFreedByItsOwner) {
    // The owner keeps the mutex after its last handle goes; its end frees it (checked by the
    // leak checker) and a duplicate taken before the close sees the abandonment.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, mutex, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    Handle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread owner([&] {
        ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        SetEvent(taken);
        WaitForSingleObject(closed, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(taken, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
    SetEvent(closed);
    owner.join();
    // The join comes first because the mutex counts as abandoned only when its owner ends, not
    // when a handle is closed.
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(copy));
    EXPECT_TRUE(CloseHandle(copy));

    // Now with no handle left at all while it is owned.
    HANDLE alone = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread lastOwner([&] {
        ASSERT_EQ(WaitForSingleObject(alone, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(alone));
        // A later lookup drops what this thread still knew of the handle.
        EXPECT_EQ(WaitForSingleObject(alone, 0), WAIT_FAILED);
    });
    lastOwner.join();
}

TEST(Wait, ManyHandlesGiveTheLowestSignalledIndex) {
    // More handles than a thread keeps at hand, waited on repeatedly.
    std::vector<HANDLE> events(40);
    for (auto& h : events) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Set in the order 39, 17, 3 and expected as 3, 17, 39: the index decides, not the time of
    // signalling. The events are auto-reset, so each wait uses up the one it returns and the
    // fourth wait finds none.
    for (DWORD i : {39u, 17u, 3u}) SetEvent(events[i]);
    for (DWORD expected : {3u, 17u, 39u})
        EXPECT_EQ(WaitForMultipleObjects(40, events.data(), FALSE, 0), WAIT_OBJECT_0 + expected);
    EXPECT_EQ(WaitForMultipleObjects(40, events.data(), FALSE, 0), WAIT_TIMEOUT);
    for (auto h : events) CloseHandle(h);
}

// Threads that each take mutexes through one kind of wait; the counters they change while
// holding them show whether two ever held the same mutex at once.
TEST(Wait, MutexesExcludeUnderLoad) {
    Handle a(CreateMutexW(nullptr, FALSE, nullptr));
    Handle b(CreateMutexW(nullptr, FALSE, nullptr));
    Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    int insideA = 0, insideB = 0;  // guarded by a and b
    std::atomic<int> overlaps{0};
    long totalA = 0, totalB = 0;  // guarded by a and b
    constexpr int kRounds = 3000;
    enum Kind { kSingleA, kSingleB, kAll, kAnyWithEvent };
    auto worker = [&](Kind kind) {
        for (int i = 0; i < kRounds; ++i) {
            HANDLE both[] = {a, b};
            HANDLE withEvent[] = {ev, a};
            DWORD r = WAIT_FAILED;
            switch (kind) {
                case kSingleA:
                    r = WaitForSingleObject(a, INFINITE);
                    break;
                case kSingleB:
                    r = WaitForSingleObject(b, INFINITE);
                    break;
                case kAll:
                    // Takes a and b together or neither, so this thread never owns one while
                    // waiting for the other and cannot deadlock with its twin.
                    r = WaitForMultipleObjects(2, both, TRUE, INFINITE);
                    break;
                case kAnyWithEvent:
                    r = WaitForMultipleObjects(2, withEvent, FALSE, INFINITE);
                    break;
            }
            // The event is at index 0 of withEvent and a at index 1, so kAnyWithEvent holds a only
            // for a result of WAIT_OBJECT_0 + 1.
            const bool holdsA = kind != kSingleB && (kind != kAnyWithEvent || r == WAIT_OBJECT_0 + 1);
            const bool holdsB = kind == kSingleB || kind == kAll;
            if (r == WAIT_FAILED || r == WAIT_TIMEOUT) {
                ++overlaps;
                return;
            }
            // The counters are plain ints that only the mutex protects. A second holder inside at
            // the same time would raise the count to 2.
            if (holdsA && ++insideA != 1) ++overlaps;
            if (holdsB && ++insideB != 1) ++overlaps;
            if (holdsA) ++totalA;
            if (holdsB) ++totalB;
            if (holdsA) --insideA;
            if (holdsB) --insideB;
            if (holdsB) ReleaseMutex(b);
            if (holdsA) ReleaseMutex(a);
            // The wait reset the event, so it is set again; otherwise it could win only once and
            // later rounds would all go to a.
            if (kind == kAnyWithEvent && !holdsA) SetEvent(ev);  // hand it on
        }
    };
    std::vector<std::thread> threads;
    for (Kind k : {kSingleA, kSingleB, kAll, kAll, kSingleA, kAnyWithEvent})
        threads.emplace_back(worker, k);
    SetEvent(ev);
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Every round of a thread that needs a took it; the event-or-a thread took a or the event.
    EXPECT_GE(totalA, 4L * kRounds);
    // One kSingleB and two kAll threads give 3 * 3000 = 9000 exactly. The total for a has only a
    // lower bound, 4 * 3000 = 12000, because up to 3000 rounds of kAnyWithEvent may add to it.
    EXPECT_EQ(totalB, 3L * kRounds);
}

}  // namespace
