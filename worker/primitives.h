// Worker-thread primitives: an owned handle, an owned mutex, a scoped lock with a time-out and
// extra wait handles, and an owned array.
//
// Promised behaviour:
// - QorWtHandle owns one handle. No handle is INVALID_HANDLE_VALUE; null also counts as none.
//   Close closes a valid handle and leaves INVALID_HANDLE_VALUE; Attach closes the handle it
//   replaces (attaching the handle held already keeps it open); Reset forgets the handle without closing it.
// - QorWtMutex owns one unnamed mutex, made at construction when none is given (not owned at
//   creation). No mutex is null here; Close closes it and leaves null.
// - QorWtThreadLock takes a mutex (not owned) for the length of a scope. It waits for the mutex
//   and the extra handles together, mutex first, so a free mutex is taken even when an extra
//   handle is signalled at the same moment, and a held mutex with a signalled extra handle
//   gives up at once. WAIT_OBJECT_0 and WAIT_ABANDONED_0 (the previous owner ended) mean taken;
//   anything else (an extra handle, the time-out, a failed wait) leaves it not taken, and only
//   IsLocked tells. A null mutex fails at once. Lock on a held lock answers true without
//   waiting or adding a recursion; Unlock releases once what this object took; the destructor
//   unlocks. The mutex is recursive for its owner thread, so a second lock object on the same
//   mutex in that thread succeeds and each releases its own count. At most 63 extra handles;
//   with more, every Lock fails (the wait refuses more than 64 handles).
// - QorUtAutoArray<T> owns an array made with new[] (null allowed) and frees it with delete[].
//
// - QorWtMutex::AssertHeld checks that the calling thread owns the mutex (a recursive hold
//   counts) and aborts naming the mutex and the calling function when it does not; it does
//   nothing when QOR_LOCK_CHECKS is 0 (platform/win/thread_annotations.h). A function that
//   REQUIRES a mutex calls it first.
//
// A QorWtThreadLock belongs to one thread and is neither shared nor copied. QorWtHandle and
// QorWtMutex do no locking of their own; their owners guard them. QorWtMutex is a capability
// of clang's thread-safety analysis and QorWtMutexLock its scoped lock: the analysis counts
// the lock as taken, so code checks IsLocked() before it touches what the mutex guards
// (AssertHeld catches a miss at run time). A QorWtThreadLock on a bare handle is not seen by
// the analysis.
#pragma once


#include "platform/win/kernel.h"
#include "platform/win/thread_annotations.h"

template <class T>
class QorUtAutoArray {
public:
    explicit QorUtAutoArray(T* array = nullptr) : array_(array) {}
    virtual ~QorUtAutoArray() { delete[] array_; }
    QorUtAutoArray(const QorUtAutoArray&) = delete;
    QorUtAutoArray& operator=(const QorUtAutoArray&) = delete;

    T* Get() const { return array_; }
    operator T*() const { return array_; }

private:
    T* array_;
};

class QorWtHandle {
public:
    // Stores the handle unchanged; pass INVALID_HANDLE_VALUE for none.
    explicit QorWtHandle(HANDLE initial);
    virtual ~QorWtHandle();
    QorWtHandle(const QorWtHandle&) = delete;
    QorWtHandle& operator=(const QorWtHandle&) = delete;

    virtual HANDLE Get() const;
    virtual QorWtHandle& Attach(HANDLE h);
    // Address of the handle field, e.g. to pass the handle as a one-element array.
    virtual HANDLE* GetAddress();
    virtual bool IsValid() const;
    virtual void Close();
    virtual void Reset();

private:
    HANDLE handle_;
};

class QOR_CAPABILITY("mutex") QorWtMutex {
public:
    // Stores the given mutex; with null, creates an unnamed mutex not owned at creation.
    explicit QorWtMutex(HANDLE mutex = nullptr);
    // As above, with the name a failed AssertHeld reports (a string literal: it is kept).
    explicit QorWtMutex(const char* name, HANDLE mutex = nullptr);
    virtual ~QorWtMutex();
    QorWtMutex(const QorWtMutex&) = delete;
    QorWtMutex& operator=(const QorWtMutex&) = delete;

    virtual HANDLE Get() const;
    virtual void Attach(HANDLE h);
    virtual void Close();

    const char* Name() const { return name_; }
    // Whether the calling thread owns the mutex (a recursive hold counts).
    bool HeldByCurrentThread() const { return win::MutexHeldByCurrentThread(mutex_); }
    // Aborts unless the calling thread owns the mutex (QOR_LOCK_CHECKS builds).
    void AssertHeld(const char* where = __builtin_FUNCTION()) const QOR_ASSERT_CAPABILITY(this) {
#if QOR_LOCK_CHECKS
        if (!win::MutexHeldByCurrentThread(mutex_)) win::LockNotHeld(name_, where);
#else
        (void)where;
#endif
    }
    // Aborts when the calling thread owns the mutex (QOR_LOCK_CHECKS builds): for a function
    // that must not be called under it.
    void AssertNotHeld(const char* where = __builtin_FUNCTION()) const {
#if QOR_LOCK_CHECKS
        if (win::MutexHeldByCurrentThread(mutex_)) win::LockHeld(name_, where);
#else
        (void)where;
#endif
    }

private:
    HANDLE mutex_;
    const char* name_ = "mutex";
};

class QorWtThreadLock {
public:
    // REQUIRES: the mutex outlives the lock; extras (extraCount handles) is read here only.
    // Takes the lock at once with Lock(timeoutMs).
    QorWtThreadLock(HANDLE mutex, DWORD timeoutMs, HANDLE* extras, DWORD extraCount);
    virtual ~QorWtThreadLock();
    QorWtThreadLock(const QorWtThreadLock&) = delete;
    QorWtThreadLock& operator=(const QorWtThreadLock&) = delete;

    virtual bool Lock(DWORD timeoutMs);
    virtual bool IsLocked() const;
    virtual void Unlock();

private:
    HANDLE mutex_;
    DWORD waitCount_;  // 0 when there are more extras than a wait takes
    bool locked_;
    HANDLE waitArray_[MAXIMUM_WAIT_OBJECTS];  // mutex, then copies of the extras
};

// A QorWtThreadLock on a QorWtMutex: the same behaviour, and clang's thread-safety analysis
// counts the mutex as held from construction (see above) until Unlock or the end of the scope.
class QOR_SCOPED_CAPABILITY QorWtMutexLock : public QorWtThreadLock {
public:
    QorWtMutexLock(QorWtMutex& mutex, DWORD timeoutMs, HANDLE* extras = nullptr, DWORD extraCount = 0)
        QOR_ACQUIRE(mutex);
    ~QorWtMutexLock() override QOR_RELEASE();

    bool Lock(DWORD timeoutMs) override QOR_ACQUIRE();
    void Unlock() override QOR_RELEASE();
};
