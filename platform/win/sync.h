// Critical sections and interlocked operations.
// A critical section is recursive for its owner thread, like the Windows one; it is not a
// kernel object and cannot be waited on with WaitForMultipleObjects. It knows its owner thread,
// for the lock checks (AssertCriticalSectionHeld).
#pragma once


#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/win/thread_annotations.h"
#include "platform/win/types.h"

struct QOR_CAPABILITY("critical section") CRITICAL_SECTION {
    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};  // the holding thread; none when free
    long depth = 0;                        // the owner's entries; written by the owner only
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

inline void InitializeCriticalSection(LPCRITICAL_SECTION) {}
inline void DeleteCriticalSection(LPCRITICAL_SECTION) {}
inline void EnterCriticalSection(LPCRITICAL_SECTION cs) QOR_ACQUIRE(cs) QOR_NO_THREAD_SAFETY_ANALYSIS {
    cs->mutex.lock();
    if (cs->depth++ == 0) cs->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}
inline void LeaveCriticalSection(LPCRITICAL_SECTION cs) QOR_RELEASE(cs) QOR_NO_THREAD_SAFETY_ANALYSIS {
    if (--cs->depth == 0) cs->owner.store(std::thread::id(), std::memory_order_relaxed);
    cs->mutex.unlock();
}
inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
    QOR_TRY_ACQUIRE(TRUE, cs) QOR_NO_THREAD_SAFETY_ANALYSIS {
    if (!cs->mutex.try_lock()) return FALSE;
    if (cs->depth++ == 0) cs->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return TRUE;
}

namespace win {

// A mutex for platform/'s own state that knows its owner thread, for the lock checks: as
// std::mutex (not recursive; std::lock_guard and std::unique_lock take it, a condition
// variable waits on it as std::condition_variable_any) and a capability of clang's analysis.
class QOR_CAPABILITY("mutex") CheckedMutex {
public:
    explicit constexpr CheckedMutex(const char* name) : name_(name) {}
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock() QOR_ACQUIRE() {
        mu_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() QOR_TRY_ACQUIRE(true) {
        if (!mu_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() QOR_RELEASE() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mu_.unlock();
    }
    bool HeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Abort (QOR_LOCK_CHECKS builds) unless the calling thread holds it, or, for a function
    // that must not be called under it, when it does.
    void AssertHeld(const char* where = __builtin_FUNCTION()) const QOR_ASSERT_CAPABILITY(this) {
#if QOR_LOCK_CHECKS
        if (!HeldByCurrentThread()) LockNotHeld(name_, where);
#else
        (void)where;
#endif
    }
    void AssertNotHeld(const char* where = __builtin_FUNCTION()) const {
#if QOR_LOCK_CHECKS
        if (HeldByCurrentThread()) LockHeld(name_, where);
#else
        (void)where;
#endif
    }

private:
    std::mutex mu_;
    std::atomic<std::thread::id> owner_{};
    [[maybe_unused]] const char* name_;  // named by the checks of QOR_LOCK_CHECKS builds
};

// std::lock_guard for a CheckedMutex, seen by clang's analysis.
class QOR_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(CheckedMutex& mutex) QOR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CheckedLock() QOR_RELEASE() { mutex_.unlock(); }
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

private:
    CheckedMutex& mutex_;
};

// std::unique_lock for a CheckedMutex (or another capability with lock and unlock), seen by
// clang's analysis: it may be let go and taken again, and a std::condition_variable_any
// waits on it.
template <class Mutex>
class QOR_SCOPED_CAPABILITY BasicCheckedUniqueLock {
public:
    explicit BasicCheckedUniqueLock(Mutex& mutex) QOR_ACQUIRE(mutex) : mutex_(mutex) {
        mutex_.lock();
    }
    ~BasicCheckedUniqueLock() QOR_RELEASE() {
        if (owns_) mutex_.unlock();
    }
    BasicCheckedUniqueLock(const BasicCheckedUniqueLock&) = delete;
    BasicCheckedUniqueLock& operator=(const BasicCheckedUniqueLock&) = delete;

    void lock() QOR_ACQUIRE() {
        mutex_.lock();
        owns_ = true;
    }
    void unlock() QOR_RELEASE() {
        owns_ = false;
        mutex_.unlock();
    }

private:
    Mutex& mutex_;
    bool owns_ = true;
};
using CheckedUniqueLock = BasicCheckedUniqueLock<CheckedMutex>;

// A std::shared_mutex for platform/'s own state, a capability of clang's analysis: taken
// shared by CheckedSharedLock and exclusively (it then knows its owner thread, for
// AssertHeld) by CheckedWriteLock.
class QOR_CAPABILITY("shared mutex") CheckedSharedMutex {
public:
    explicit constexpr CheckedSharedMutex(const char* name) : name_(name) {}
    CheckedSharedMutex(const CheckedSharedMutex&) = delete;
    CheckedSharedMutex& operator=(const CheckedSharedMutex&) = delete;

    void lock() QOR_ACQUIRE() {
        mu_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() QOR_RELEASE() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mu_.unlock();
    }
    void lock_shared() QOR_ACQUIRE_SHARED() { mu_.lock_shared(); }
    void unlock_shared() QOR_RELEASE_SHARED() { mu_.unlock_shared(); }
    // Aborts (QOR_LOCK_CHECKS builds) unless the calling thread holds it exclusively.
    void AssertHeld(const char* where = __builtin_FUNCTION()) const QOR_ASSERT_CAPABILITY(this) {
#if QOR_LOCK_CHECKS
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
            LockNotHeld(name_, where);
#else
        (void)where;
#endif
    }

private:
    std::shared_mutex mu_;
    std::atomic<std::thread::id> owner_{};
    [[maybe_unused]] const char* name_;
};

class QOR_SCOPED_CAPABILITY CheckedSharedLock {
public:
    explicit CheckedSharedLock(CheckedSharedMutex& mutex) QOR_ACQUIRE_SHARED(mutex)
        : mutex_(mutex) {
        mutex_.lock_shared();
    }
    ~CheckedSharedLock() QOR_RELEASE() { mutex_.unlock_shared(); }
    CheckedSharedLock(const CheckedSharedLock&) = delete;
    CheckedSharedLock& operator=(const CheckedSharedLock&) = delete;

private:
    CheckedSharedMutex& mutex_;
};

class QOR_SCOPED_CAPABILITY CheckedWriteLock {
public:
    explicit CheckedWriteLock(CheckedSharedMutex& mutex) QOR_ACQUIRE(mutex) : mutex_(mutex) {
        mutex_.lock();
    }
    ~CheckedWriteLock() QOR_RELEASE() { mutex_.unlock(); }
    CheckedWriteLock(const CheckedWriteLock&) = delete;
    CheckedWriteLock& operator=(const CheckedWriteLock&) = delete;

private:
    CheckedSharedMutex& mutex_;
};

inline bool CriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs) {
    return cs->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// Aborts (QOR_LOCK_CHECKS builds) when the calling thread does not hold `cs`; `name` names it.
inline void AssertCriticalSectionHeld(const CRITICAL_SECTION* cs, const char* name,
                                      const char* where = __builtin_FUNCTION())
    QOR_ASSERT_CAPABILITY(cs) {
#if QOR_LOCK_CHECKS
    if (!CriticalSectionHeldByCurrentThread(cs)) LockNotHeld(name, where);
#else
    (void)cs, (void)name, (void)where;
#endif
}

}  // namespace win

// Interlocked operations return the new value, except Exchange and CompareExchange, which
// return the previous one.
inline LONG InterlockedIncrement(volatile LONG* v) {
    return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* v) {
    return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* v, LONG value) {
    return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* v, LONG add) {
    return __atomic_fetch_add(v, add, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(volatile LONGLONG* v) {
    return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* v) {
    return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline ULONG InterlockedIncrement(volatile ULONG* v) {
    return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline ULONG InterlockedDecrement(volatile ULONG* v) {
    return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
