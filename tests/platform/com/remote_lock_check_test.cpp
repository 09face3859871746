// The remoting layer's spinning mutex as a checked lock: a function that requires it aborts,
// naming the mutex and itself, when the calling thread does not hold it (never taken, let
// go, or held by another thread only), and one that must not run under it aborts when it
// does; a held mutex passes its check and still excludes the other threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/remote/spinning_mutex.h"

namespace {

using com::remote::SpinningLock;
using com::remote::SpinningMutex;

void NeedsSpinning(const SpinningMutex& mutex) { mutex.AssertHeld(); }
void MustNotHoldSpinning(const SpinningMutex& mutex) { mutex.AssertNotHeld(); }

// Holds that begin and end in different calls are beyond clang's analysis.
QOR_NO_THREAD_SAFETY_ANALYSIS void Take(SpinningMutex& mutex) { mutex.lock(); }
QOR_NO_THREAD_SAFETY_ANALYSIS void Give(SpinningMutex& mutex) { mutex.unlock(); }

// Runs `body` while another thread holds `mutex`.
void WhileAnotherThreadHolds(SpinningMutex& mutex, const std::function<void()>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        Take(mutex);
        {
            std::unique_lock lock(m);
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
        }
        Give(mutex);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    body();
    {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    }
    holder.join();
}

class RemoteLockCheck : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RemoteLockCheck, ARequiresFunctionWithoutTheSpinningMutexAbortsNamingBoth) {
    if (!QOR_LOCK_CHECKS) GTEST_SKIP() << "the lock checks are compiled out in this build";
    static SpinningMutex mutex("the spinning test mutex");
    const char* message = "NeedsSpinning requires the spinning test mutex";
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"never taken", [] { NeedsSpinning(mutex); }},
        {"let go",
         [] {
             { SpinningLock lock(mutex); }
             NeedsSpinning(mutex);
         }},
        {"let go early by its scoped lock",
         [] {
             SpinningLock lock(mutex);
             lock.unlock();
             NeedsSpinning(mutex);
         }},
        {"held by another thread",
         [] { WhileAnotherThreadHolds(mutex, [] { NeedsSpinning(mutex); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), message);
    }
    EXPECT_DEATH(
        {
            SpinningLock lock(mutex);
            MustNotHoldSpinning(mutex);
        },
        "MustNotHoldSpinning must not be called under the spinning test mutex");
}

TEST(RemoteLockCheckHeld, AHeldSpinningMutexPassesItsChecksAndExcludesOthers) {
    SpinningMutex mutex("m");
    MustNotHoldSpinning(mutex);
    {
        SpinningLock lock(mutex);
        NeedsSpinning(mutex);
        lock.unlock();
        MustNotHoldSpinning(mutex);
        lock.lock();
        NeedsSpinning(mutex);  // taken again by the same scoped lock
        bool otherTook = true;
        std::thread([&] {
            otherTook = mutex.try_lock();
            if (otherTook) Give(mutex);
        }).join();
        EXPECT_FALSE(otherTook);
    }
    MustNotHoldSpinning(mutex);
    // Another thread's hold does not count for this one, and AssertNotHeld passes under it.
    WhileAnotherThreadHolds(mutex, [&] { MustNotHoldSpinning(mutex); });

    // Exclusion under contention, where the mutex spins and sleeps.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                SpinningLock lock(mutex);
                NeedsSpinning(mutex);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
