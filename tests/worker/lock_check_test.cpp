// The run-time lock checks: a function that REQUIRES a lock aborts, naming the lock and
// itself, when the calling thread does not hold it; the hold counts through recursion and
// ends with the last release; another thread's hold does not count. QorWtSynchronized hands
// its value out only under its lock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "platform/win/kernel.h"
#include "platform/win/sync.h"
#include "worker/primitives.h"
#include "worker/synchronized.h"

namespace {

// Stand-ins for functions that REQUIRE a lock: each checks it first, as the product's do.
void NeedsMutex(const QorWtMutex& mutex) { mutex.AssertHeld(); }
void NeedsSection(const CRITICAL_SECTION& section) {
    win::AssertCriticalSectionHeld(&section, "the test section");
}
int NeedsSynchronized(QorWtSynchronized<int>& value) { return value.Held(); }
void NeedsChecked(const win::CheckedMutex& mutex) { mutex.AssertHeld(); }
void NeedsWriteLock(const win::CheckedSharedMutex& mutex) { mutex.AssertHeld(); }
void MustNotHoldChecked(const win::CheckedMutex& mutex) { mutex.AssertNotHeld(); }
void MustNotHoldSynchronized(const QorWtSynchronized<int>& value) { value.AssertNotHeld(); }

// Recursive holds, and holds that begin and end in different calls, are beyond clang's
// analysis; these helpers make them without it.
QOR_NO_THREAD_SAFETY_ANALYSIS void HoldTwiceThenLetGo(QorWtMutex& mutex) {
    QorWtMutexLock outer(mutex, INFINITE);
    { QorWtMutexLock inner(mutex, INFINITE); }
    outer.Unlock();
}
QOR_NO_THREAD_SAFETY_ANALYSIS void EnterTwiceThenLeave(CRITICAL_SECTION& section) {
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
}
QOR_NO_THREAD_SAFETY_ANALYSIS void Enter(CRITICAL_SECTION& section) {
    EnterCriticalSection(&section);
}
QOR_NO_THREAD_SAFETY_ANALYSIS void Leave(CRITICAL_SECTION& section) {
    LeaveCriticalSection(&section);
}
QOR_NO_THREAD_SAFETY_ANALYSIS void Take(win::CheckedMutex& mutex) { mutex.lock(); }
QOR_NO_THREAD_SAFETY_ANALYSIS void Give(win::CheckedMutex& mutex) { mutex.unlock(); }
QOR_NO_THREAD_SAFETY_ANALYSIS void Take(win::CheckedSharedMutex& mutex) { mutex.lock(); }
QOR_NO_THREAD_SAFETY_ANALYSIS void Give(win::CheckedSharedMutex& mutex) { mutex.unlock(); }

// Holds a lock on another thread (acquire, then release at the end) while `body` runs on this one.
void WhileAnotherThreadHolds(const std::function<void()>& acquire,
                             const std::function<void()>& release, const std::function<void()>& body) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        acquire();
        SetEvent(held);
        WaitForSingleObject(done, INFINITE);
        release();
    });
    WaitForSingleObject(held, INFINITE);
    body();
    SetEvent(done);
    holder.join();
    CloseHandle(held);
    CloseHandle(done);
}

class LockCheck : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One kind of lock: how the calling thread takes it and lets it go, and a function that
// REQUIRES it, with what its failure names.
struct LockKind {
    const char* name;
    std::function<void()> take, give, check;
    const char* message;
};

TEST_F(LockCheck, ARequiresFunctionWithoutItsLockAbortsNamingLockAndFunction) {
    if (!QOR_LOCK_CHECKS) GTEST_SKIP() << "the lock checks are compiled out in this build";
    static QorWtMutex mutex("the test mutex");
    static CRITICAL_SECTION section;
    static QorWtSynchronized<int> value("the test value", 7);
    static win::CheckedMutex checked("the checked mutex");
    static win::CheckedSharedMutex shared("the shared mutex");
    const LockKind kinds[] = {
        {"kernel mutex", [] { WaitForSingleObject(mutex.Get(), INFINITE); },
         [] { ReleaseMutex(mutex.Get()); }, [] { NeedsMutex(mutex); },
         "NeedsMutex requires the test mutex"},
        {"critical section", [] { Enter(section); }, [] { Leave(section); },
         [] { NeedsSection(section); }, "NeedsSection requires the test section"},
        {"synchronized value", [] { WaitForSingleObject(value.Mutex().Get(), INFINITE); },
         [] { ReleaseMutex(value.Mutex().Get()); }, [] { NeedsSynchronized(value); },
         "NeedsSynchronized requires the test value"},
        {"checked mutex", [] { Take(checked); }, [] { Give(checked); },
         [] { NeedsChecked(checked); }, "NeedsChecked requires the checked mutex"},
        {"shared mutex, held exclusively", [] { Take(shared); }, [] { Give(shared); },
         [] { NeedsWriteLock(shared); }, "NeedsWriteLock requires the shared mutex"},
    };
    for (const LockKind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_DEATH(k.check(), k.message) << "never taken";
        EXPECT_DEATH(
            {
                k.take();
                k.give();
                k.check();
            },
            k.message)
            << "let go";
        EXPECT_DEATH(WhileAnotherThreadHolds(k.take, k.give, k.check), k.message)
            << "held by another thread";
    }
    // A recursive hold ends with the last release.
    EXPECT_DEATH(
        {
            HoldTwiceThenLetGo(mutex);
            NeedsMutex(mutex);
        },
        "NeedsMutex requires the test mutex");
    EXPECT_DEATH(
        {
            EnterTwiceThenLeave(section);
            NeedsSection(section);
        },
        "NeedsSection requires the test section");
    // A view let go early no longer holds.
    EXPECT_DEATH(
        {
            auto view = value.wlock();
            view.Unlock();
            NeedsSynchronized(value);
        },
        "NeedsSynchronized requires the test value");
    // A shared hold is no exclusive one.
    EXPECT_DEATH(
        {
            win::CheckedSharedLock lock(shared);
            NeedsWriteLock(shared);
        },
        "NeedsWriteLock requires the shared mutex");
    // A unique lock let go early no longer holds.
    EXPECT_DEATH(
        {
            win::CheckedUniqueLock lock(checked);
            lock.unlock();
            NeedsChecked(checked);
        },
        "NeedsChecked requires the checked mutex");
    // A function that must not run under a lock: held by this thread, also through recursion
    // and after a nested view lets go.
    struct MustNotHold {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const MustNotHold mustNotHold[] = {
        {"checked mutex",
         [] {
             win::CheckedLock lock(checked);
             MustNotHoldChecked(checked);
         },
         "MustNotHoldChecked must not be called under the checked mutex"},
        {"synchronized value",
         [] {
             auto view = value.wlock();
             MustNotHoldSynchronized(value);
         },
         "MustNotHoldSynchronized must not be called under the test value"},
        {"synchronized value, recursive hold",
         [] {
             auto outer = value.rlock();
             { auto inner = value.wlock(); }
             MustNotHoldSynchronized(value);
         },
         "MustNotHoldSynchronized must not be called under the test value"},
    };
    for (const MustNotHold& m : mustNotHold) {
        SCOPED_TRACE(m.name);
        EXPECT_DEATH(m.call(), m.message);
    }
}

// Recursion is beyond the analysis (see HoldTwiceThenLetGo).
QOR_NO_THREAD_SAFETY_ANALYSIS void HeldLocksPassTheirChecks() {
    QorWtMutex mutex("m");
    CRITICAL_SECTION section;
    QorWtSynchronized<std::wstring> value("v", L"first");
    EXPECT_FALSE(win::MutexHeldByCurrentThread(mutex.Get()));
    {
        QorWtMutexLock outer(mutex, INFINITE);
        ASSERT_TRUE(outer.IsLocked());
        {
            QorWtMutexLock inner(mutex, INFINITE);
            NeedsMutex(mutex);
        }
        NeedsMutex(mutex);  // the outer hold still counts
        EXPECT_TRUE(win::MutexHeldByCurrentThread(mutex.Get()));
        bool otherThreadHolds = true;
        std::thread([&] { otherThreadHolds = win::MutexHeldByCurrentThread(mutex.Get()); }).join();
        EXPECT_FALSE(otherThreadHolds);
    }
    EXPECT_FALSE(win::MutexHeldByCurrentThread(mutex.Get()));
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(win::MutexHeldByCurrentThread(event));  // a signalled event is no mutex
    CloseHandle(event);
    ASSERT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_TRUE(win::CriticalSectionHeldByCurrentThread(&section));
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    NeedsSection(section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(win::CriticalSectionHeldByCurrentThread(&section));
    {
        auto view = value.wlock();
        ASSERT_TRUE(view);
        *view = L"second";
        // A helper further down the stack reaches the same value through Held.
        value.Held() += L" and third";
    }
    // Not held by this thread: never taken, let go, or held only by another thread.
    QorWtSynchronized<int> number("n", 3);
    MustNotHoldSynchronized(number);
    { auto view = number.wlock(); }
    MustNotHoldSynchronized(number);
    WhileAnotherThreadHolds([&] { WaitForSingleObject(number.Mutex().Get(), INFINITE); },
                            [&] { ReleaseMutex(number.Mutex().Get()); },
                            [&] { MustNotHoldSynchronized(number); });
    win::CheckedMutex checked("c");
    MustNotHoldChecked(checked);
    {
        win::CheckedLock lock(checked);
        NeedsChecked(checked);
        bool otherThreadHolds = true;
        std::thread([&] { otherThreadHolds = checked.HeldByCurrentThread(); }).join();
        EXPECT_FALSE(otherThreadHolds);
    }
    EXPECT_FALSE(checked.HeldByCurrentThread());
    ASSERT_TRUE(checked.try_lock());
    EXPECT_TRUE(checked.HeldByCurrentThread());
    checked.unlock();
    MustNotHoldChecked(checked);
    {
        // A unique lock holds again after a condition variable's wait and after a retake.
        win::CheckedUniqueLock lock(checked);
        std::condition_variable_any changed;
        changed.wait_for(lock, std::chrono::milliseconds(1));
        NeedsChecked(checked);
        lock.unlock();
        MustNotHoldChecked(checked);
        lock.lock();
        NeedsChecked(checked);
    }
    MustNotHoldChecked(checked);
    win::CheckedSharedMutex shared("s");
    {
        win::CheckedWriteLock lock(shared);
        NeedsWriteLock(shared);
    }
    auto read = value.rlock();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, L"second and third");
}

TEST_F(LockCheck, AHeldLockPassesTheCheckThroughRecursionAndTryEnter) {
    HeldLocksPassTheirChecks();
}

}  // namespace

// Not skipped anywhere: an empty view aborts in every build.
TEST(Synchronized, AViewWhoseLockWasNotTakenIsEmptyAndAbortsWhenReached) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QorWtSynchronized<int> value("the busy value", 1);
    WhileAnotherThreadHolds([&] { WaitForSingleObject(value.Mutex().Get(), INFINITE); },
                            [&] { ReleaseMutex(value.Mutex().Get()); },
                            [&] {
                                auto view = value.wlock(0);
                                EXPECT_FALSE(view);
                                HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
                                auto stopped = value.wlock(INFINITE, &stop, 1);
                                EXPECT_FALSE(stopped);  // the extra handle ended the wait
                                CloseHandle(stop);
                            });
    EXPECT_DEATH(WhileAnotherThreadHolds([&] { WaitForSingleObject(value.Mutex().Get(), INFINITE); },
                                         [&] { ReleaseMutex(value.Mutex().Get()); },
                                         [&] {
                                             auto view = value.wlock(0);
                                             *view = 2;
                                         }),
                 "the busy value");
    auto view = value.wlock();
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, 1);  // the failed views wrote nothing
}
