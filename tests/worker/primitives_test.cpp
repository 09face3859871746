#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "worker/primitives.h"

namespace {

// Takes a mutex on a thread of its own and keeps it until Release (or, with abandon, ends
// without releasing it).
class Holder {
public:
    explicit Holder(HANDLE mutex, bool abandon = false)
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, mutex, abandon] {
            DWORD r = WaitForSingleObject(mutex, INFINITE);
            SetEvent(held_.Get());
            WaitForSingleObject(release_.Get(), INFINITE);
            if (r == WAIT_OBJECT_0 && !abandon) ReleaseMutex(mutex);
        });
        WaitForSingleObject(held_.Get(), INFINITE);
    }
    ~Holder() { Release(); }
    void Release() {
        SetEvent(release_.Get());
        if (thread_.joinable()) thread_.join();
    }

private:
    QorWtHandle held_;
    QorWtHandle release_;
    std::thread thread_;
};

// Whether another thread can take the mutex right now (it releases it again).
bool FreeForOthers(HANDLE mutex) {
    bool taken = false;
    std::thread([&] {
        DWORD r = WaitForSingleObject(mutex, 0);
        taken = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
        if (taken) ReleaseMutex(mutex);
    }).join();
    return taken;
}

struct ManualEvent : QorWtHandle {
    explicit ManualEvent(bool signalled)
        : QorWtHandle(CreateEventW(nullptr, TRUE, signalled, nullptr)) {}
};

TEST(ThreadLock, FreeMutexIsTakenAlthoughExtraEventIsSignalled) {
    QorWtMutex mutex;
    ManualEvent stop(true);
    QorWtThreadLock lock(mutex.Get(), 60000, stop.GetAddress(), 1);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(FreeForOthers(mutex.Get()));
}

TEST(ThreadLock, HeldMutexWithSignalledExtraGivesUpAtOnce) {
    QorWtMutex mutex;
    Holder holder(mutex.Get());
    ManualEvent stop(true);
    uint64_t start = win::clock::NowMs();
    QorWtThreadLock lock(mutex.Get(), 60000, stop.GetAddress(), 1);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_LT(win::clock::NowMs() - start, 60000u);
}

TEST(ThreadLock, HeldMutexTimesOut) {
    QorWtMutex mutex;
    Holder holder(mutex.Get());
    {
        QorWtThreadLock lock(mutex.Get(), 0, nullptr, 0);
        EXPECT_FALSE(lock.IsLocked());
    }
    win::clock::ScopedTimeScale fast(2000.0);
    uint64_t start = win::clock::NowMs();
    QorWtThreadLock lock(mutex.Get(), 60000, nullptr, 0);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_GE(win::clock::NowMs() - start, 60000u);
}

TEST(ThreadLock, MutexOfEndedOwnerIsTaken) {
    QorWtMutex mutex;
    Holder(mutex.Get(), /*abandon=*/true).Release();
    QorWtThreadLock lock(mutex.Get(), 0, nullptr, 0);
    EXPECT_TRUE(lock.IsLocked());
    lock.Unlock();
    EXPECT_TRUE(FreeForOthers(mutex.Get()));
}

TEST(ThreadLock, AbandonedExtraIsNotTaken) {
    QorWtMutex mutex;
    QorWtMutex extra;
    Holder(extra.Get(), /*abandon=*/true).Release();
    Holder holder(mutex.Get());
    HANDLE extras[] = {extra.Get()};
    QorWtThreadLock lock(mutex.Get(), 60000, extras, 1);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(ThreadLock, UnlockReleasesOnlyWhatTheLockTook) {
    QorWtMutex mutex;
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);  // held directly once
    QorWtThreadLock lock(mutex.Get(), 0, nullptr, 0);
    ASSERT_TRUE(lock.IsLocked());
    EXPECT_TRUE(lock.Lock(0));  // already held: no wait, no second recursion
    lock.Unlock();
    lock.Unlock();  // not held: nothing
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(FreeForOthers(mutex.Get()));  // the direct hold remains
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_TRUE(FreeForOthers(mutex.Get()));
}

TEST(ThreadLock, RelockAfterUnlockWaitsAgain) {
    QorWtMutex mutex;
    QorWtThreadLock lock(mutex.Get(), 0, nullptr, 0);
    ASSERT_TRUE(lock.IsLocked());
    lock.Unlock();
    {
        Holder holder(mutex.Get());
        EXPECT_FALSE(lock.Lock(0));
        EXPECT_FALSE(lock.IsLocked());
    }
    EXPECT_TRUE(lock.Lock(0));
}

TEST(ThreadLock, SecondLockInSameThreadSucceedsAndEachReleasesItsOwn) {
    QorWtMutex mutex;
    auto outer = std::make_unique<QorWtThreadLock>(mutex.Get(), 0, nullptr, 0);
    ASSERT_TRUE(outer->IsLocked());
    {
        QorWtThreadLock inner(mutex.Get(), 0, nullptr, 0);
        EXPECT_TRUE(inner.IsLocked());
    }
    EXPECT_FALSE(FreeForOthers(mutex.Get()));
    outer.reset();  // destroying a held lock releases it once
    EXPECT_TRUE(FreeForOthers(mutex.Get()));
}

TEST(ThreadLock, NullOrClosedMutexFailsAtOnce) {
    QorWtMutex mutex;
    ASSERT_NE(mutex.Get(), nullptr);
    mutex.Close();
    EXPECT_EQ(mutex.Get(), nullptr);
    mutex.Close();  // nothing more to close
    QorWtThreadLock lock(mutex.Get(), INFINITE, nullptr, 0);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.Lock(INFINITE));
}

TEST(ThreadLock, BadExtrasFailWithoutCrash) {
    QorWtMutex mutex;
    std::vector<std::unique_ptr<ManualEvent>> events;
    std::vector<HANDLE> extras;
    for (int i = 0; i < 64; ++i) {
        events.push_back(std::make_unique<ManualEvent>(false));
        extras.push_back(events.back()->Get());
    }
    {
        QorWtThreadLock lock(mutex.Get(), 0, extras.data(), 63);  // 64 handles: the limit
        EXPECT_TRUE(lock.IsLocked());
    }
    {
        QorWtThreadLock lock(mutex.Get(), 0, extras.data(), 64);  // 65 handles: refused
        EXPECT_FALSE(lock.IsLocked());
    }
    {
        QorWtThreadLock lock(mutex.Get(), 0, nullptr, 1);  // count without an array
        EXPECT_FALSE(lock.IsLocked());
    }
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    QorWtThreadLock lock(mutex.Get(), 0, &closed, 1);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(FreeForOthers(mutex.Get()));
}

TEST(Handle, CloseAttachAndReset) {
    struct Case {
        const char* what;
        HANDLE initial;
    } empties[] = {{"invalid", INVALID_HANDLE_VALUE}, {"null", nullptr}};
    for (const Case& c : empties) {
        SCOPED_TRACE(c.what);
        QorWtHandle h(c.initial);
        EXPECT_FALSE(h.IsValid());
        h.Close();  // nothing to close
        EXPECT_EQ(h.Get(), c.initial);
    }

    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    QorWtHandle h(first);
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(&h.Attach(second), &h);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);  // the replaced handle was closed
    EXPECT_EQ(*h.GetAddress(), second);
    h.Close();
    EXPECT_EQ(h.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_FAILED);

    HANDLE kept = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    {
        QorWtHandle forget(kept);
        forget.Reset();
        EXPECT_EQ(forget.Get(), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);  // Reset did not close it
    { QorWtHandle owner(kept); }
    EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_FAILED);  // the destructor did

    // Attaching the handle held already keeps it open and held.
    HANDLE same = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    QorWtHandle holder(same);
    holder.Attach(same);
    EXPECT_EQ(holder.Get(), same);
    EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_OBJECT_0);
}

TEST(Mutex, AttachClosesThePreviousMutex) {
    QorWtMutex mutex;
    HANDLE first = mutex.Get();
    HANDLE given = CreateMutexW(nullptr, FALSE, nullptr);
    mutex.Attach(given);
    EXPECT_EQ(mutex.Get(), given);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    mutex.Attach(given);  // the mutex held already: kept open
    EXPECT_EQ(mutex.Get(), given);
    EXPECT_NE(WaitForSingleObject(given, 0), WAIT_FAILED);
    ReleaseMutex(given);
    QorWtMutex wrapping(CreateMutexW(nullptr, FALSE, nullptr));
    QorWtThreadLock lock(wrapping.Get(), 0, nullptr, 0);
    EXPECT_TRUE(lock.IsLocked());
}

struct Counted {
    static int destroyed;
    ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(AutoArray, FreesItsArrayAsAnArray) {
    Counted::destroyed = 0;
    {
        QorUtAutoArray<Counted> array(new Counted[3]);
        EXPECT_NE(array.Get(), nullptr);
    }
    EXPECT_EQ(Counted::destroyed, 3);
    QorUtAutoArray<void*> none;
    EXPECT_EQ(none.Get(), nullptr);
    QorUtAutoArray<void*> handles(new void* [2] { nullptr, INVALID_HANDLE_VALUE });
    EXPECT_EQ(handles[1], INVALID_HANDLE_VALUE);
}

}  // namespace
