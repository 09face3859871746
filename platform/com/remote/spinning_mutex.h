// A mutex that spins a little before it sleeps (an adaptive pthread mutex), for state taken
// by many threads for short steps, where a sleep costs more than the step. It is a
// capability of clang's analysis; in QOR_LOCK_CHECKS builds it knows its owner thread, for
// AssertHeld and AssertNotHeld, and in release builds it is the bare pthread mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/win/sync.h"
#include "platform/win/thread_annotations.h"

namespace com::remote {

class QOR_CAPABILITY("mutex") SpinningMutex {
public:
    explicit SpinningMutex([[maybe_unused]] const char* name) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
#if QOR_LOCK_CHECKS
        name_ = name;
#endif
    }
    ~SpinningMutex() { pthread_mutex_destroy(&m_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() QOR_ACQUIRE() {
        pthread_mutex_lock(&m_);
        SetOwner(std::this_thread::get_id());
    }
    bool try_lock() QOR_TRY_ACQUIRE(true) {
        if (pthread_mutex_trylock(&m_) != 0) return false;
        SetOwner(std::this_thread::get_id());
        return true;
    }
    void unlock() QOR_RELEASE() {
        SetOwner(std::thread::id());
        pthread_mutex_unlock(&m_);
    }
    // Abort (QOR_LOCK_CHECKS builds) unless the calling thread holds it, or, for a function
    // that must not be called under it, when it does.
    void AssertHeld(const char* where = __builtin_FUNCTION()) const QOR_ASSERT_CAPABILITY(this) {
#if QOR_LOCK_CHECKS
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
            win::LockNotHeld(name_, where);
#else
        (void)where;
#endif
    }
    void AssertNotHeld(const char* where = __builtin_FUNCTION()) const {
#if QOR_LOCK_CHECKS
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            win::LockHeld(name_, where);
#else
        (void)where;
#endif
    }

private:
    void SetOwner([[maybe_unused]] std::thread::id owner) {
#if QOR_LOCK_CHECKS
        owner_.store(owner, std::memory_order_relaxed);
#endif
    }

    pthread_mutex_t m_;
#if QOR_LOCK_CHECKS
    std::atomic<std::thread::id> owner_{};
    const char* name_;
#endif
};

// A scoped hold of a SpinningMutex, seen by clang's analysis; it may be let go and taken again.
using SpinningLock = win::BasicCheckedUniqueLock<SpinningMutex>;

}  // namespace com::remote
