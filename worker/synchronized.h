// QorWtSynchronized<T>: a value of T that is reached only under its own QorWtMutex.
//
// Promised behaviour:
// - wlock(timeoutMs[, extras, extraCount]) takes the mutex as a QorWtThreadLock does (the
//   extra handles end the wait; WAIT_ABANDONED counts as taken) and answers a LockedPtr, the
//   view of the value for as long as it lives. rlock() is the same with a const view. A view
//   whose lock was not taken is empty (false); reaching through an empty view aborts, in every
//   build. Unlock() lets the lock go early and leaves the view empty.
// - The mutex is recursive for its owner thread: a second view on the same thread is taken
//   at once and lets go only of its own count.
// - Held() is for a function that REQUIRES the lock a view further up the stack holds: it
//   answers the value after AssertHeld (which aborts naming the mutex and the function when
//   this thread does not own it, in QOR_LOCK_CHECKS builds). AssertNotHeld is the reverse,
//   for a function that must not be called under the lock.
// - Mutex() is the mutex itself, for waits that take it together with other handles and for
//   QOR_REQUIRES annotations; a lock made on it directly gives no view.
//
// There is no way to the value that does not go through the mutex: a new field the value's
// owner adds to T cannot be read or written without a view or a checked Held().
#pragma once

#include <utility>

#include "worker/primitives.h"

template <class T>
class QorWtSynchronized {
public:
    // name: the mutex's name in a failed check (a string literal: it is kept).
    template <class... Args>
    explicit QorWtSynchronized(const char* name, Args&&... args)
        : mutex_(name), value_(std::forward<Args>(args)...) {}
    QorWtSynchronized(const QorWtSynchronized&) = delete;
    QorWtSynchronized& operator=(const QorWtSynchronized&) = delete;

    template <class V>
    class LockedPtr {
    public:
        LockedPtr(LockedPtr&& other) = delete;
        LockedPtr(const LockedPtr&) = delete;
        LockedPtr& operator=(const LockedPtr&) = delete;

        explicit operator bool() const { return lock_.IsLocked(); }
        V* operator->() const { return &Value(); }
        V& operator*() const { return Value(); }
        void Unlock() { lock_.Unlock(); }

    private:
        friend class QorWtSynchronized;
        LockedPtr(const QorWtSynchronized& owner, V& value, DWORD timeoutMs, HANDLE* extras,
                  DWORD extraCount)
            : owner_(owner), value_(value), lock_(owner.mutex_.Get(), timeoutMs, extras, extraCount) {}

        V& Value() const {
            if (!lock_.IsLocked())
                win::LockNotHeld(owner_.mutex_.Name(), "a view of QorWtSynchronized");
            return value_;
        }

        const QorWtSynchronized& owner_;
        V& value_;
        QorWtThreadLock lock_;  // on the bare handle: the view, not the analysis, proves the hold
    };

    // C++17 guaranteed elision builds the view in place: it is never copied or moved.
    LockedPtr<T> wlock(DWORD timeoutMs = INFINITE, HANDLE* extras = nullptr,
                       DWORD extraCount = 0) QOR_NO_THREAD_SAFETY_ANALYSIS {
        return LockedPtr<T>(*this, value_, timeoutMs, extras, extraCount);
    }
    LockedPtr<const T> rlock(DWORD timeoutMs = INFINITE) const QOR_NO_THREAD_SAFETY_ANALYSIS {
        return LockedPtr<const T>(*this, value_, timeoutMs, nullptr, 0);
    }

    T& Held(const char* where = __builtin_FUNCTION()) QOR_NO_THREAD_SAFETY_ANALYSIS {
        mutex_.AssertHeld(where);
        return value_;
    }
    const T& Held(const char* where = __builtin_FUNCTION()) const QOR_NO_THREAD_SAFETY_ANALYSIS {
        mutex_.AssertHeld(where);
        return value_;
    }
    void AssertHeld(const char* where = __builtin_FUNCTION()) const QOR_ASSERT_CAPABILITY(mutex_) {
        mutex_.AssertHeld(where);
    }

    // Whether this thread holds the lock (a recursive hold counts): for checks that accept
    // the lock or something else.
    bool HeldByCurrentThread() const { return mutex_.HeldByCurrentThread(); }

    // For a function that REQUIRES the lock not held: aborts when this thread holds it.
    void AssertNotHeld(const char* where = __builtin_FUNCTION()) const {
        mutex_.AssertNotHeld(where);
    }

    QorWtMutex& Mutex() const QOR_RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
    mutable QorWtMutex mutex_;
    T value_ QOR_GUARDED_BY(mutex_);
};
