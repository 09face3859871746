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
// A QorWtThreadLock belongs to one thread and is neither shared nor copied. QorWtHandle and
// QorWtMutex do no locking of their own; their owners guard them.
#pragma once

#include "platform/win/kernel.h"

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

class QorWtMutex {
public:
    // Stores the given mutex; with null, creates an unnamed mutex not owned at creation.
    explicit QorWtMutex(HANDLE mutex = nullptr);
    virtual ~QorWtMutex();
    QorWtMutex(const QorWtMutex&) = delete;
    QorWtMutex& operator=(const QorWtMutex&) = delete;

    virtual HANDLE Get() const;
    virtual void Attach(HANDLE h);
    virtual void Close();

private:
    HANDLE mutex_;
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
