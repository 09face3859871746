// Internal seam of platform/win: the object behind every HANDLE, and the handle table.
// Other parts of platform/ (files, completion ports, processes) derive their objects from
// KernelObject and insert them here; nothing outside platform/ includes this header.
//
// Invariants:
//  1. Each object's waitable state is guarded by its StateLock(): KernelLock() unless the
//     object has a lock of its own (mutexes and events). IsSignalledFor, Acquire,
//     TryAcquireLocked, Unacquire, NotifyWaiters, AddWaiter and RemoveWaiter are called only
//     with it held; each checks it (QOR_LOCK_CHECKS builds) before it calls the object's own
//     part (the protected virtual functions below).
//  2. A waiter registers a wait block on every object of its wait (under each object's state
//     lock) before its last check, and is woken through its condition variable when any of
//     them may have become signalled; it re-checks then. An object whose state is atomic
//     (mutexes, events) notifies after changing it only when HasWaiters(); the change and
//     the count are both sequentially consistent, so no wake-up is lost.
//  3. Lock order: a state lock, then a waiter's mu. A wait-all takes the state locks of all
//     its objects in address order; nothing else holds two state locks at once.
//  4. Handle values are never reused, so a closed handle stays invalid for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win/sync.h"
#include "platform/win/types.h"

namespace win::detail {

win::CheckedMutex& KernelLock();

struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;  // guarded by mu
};

// One waiter's entry in one object's list; lives on the waiting thread's stack.
struct WaitBlock {
    Waiter* waiter = nullptr;
    WaitBlock* prev = nullptr;
    WaitBlock* next = nullptr;
};

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;

    virtual win::CheckedMutex& StateLock() const { return KernelLock(); }

    // REQUIRES: StateLock() held. Whether a wait by thread `tid` would be satisfied now.
    bool IsSignalledFor(DWORD tid) const {
        AssertStateLockHeld("IsSignalledFor");
        return SignalledFor(tid);
    }
    // REQUIRES: StateLock() held, IsSignalledFor(tid). Consumes the signal: takes a mutex,
    // resets an auto-reset event. Returns true when the object was an abandoned mutex.
    bool Acquire(DWORD tid) {
        AssertStateLockHeld("Acquire");
        return TakeSignal(tid);
    }
    // REQUIRES: StateLock() held. Consumes the signal if there is one: -1 when not
    // signalled, 1 when taken as an abandoned mutex, else 0.
    int TryAcquireLocked(DWORD tid) {
        AssertStateLockHeld("TryAcquireLocked");
        return TryTakeSignal(tid);
    }
    // As TryAcquireLocked, called without any lock.
    virtual int TryAcquire(DWORD tid) {
        win::CheckedLock g(StateLock());
        return TryAcquireLocked(tid);
    }
    // REQUIRES: StateLock() held. Gives back what TryAcquireLocked(tid) took (it answered
    // `taken`), for a wait-all that could not take every object.
    void Unacquire(DWORD tid, int taken) {
        AssertStateLockHeld("Unacquire");
        GiveBack(tid, taken);
    }
    // Objects such as files are handles but cannot be waited on.
    virtual bool IsWaitable() const { return true; }
    // Called once, without the kernel lock, when the last handle to the object is closed.
    virtual void OnLastHandleClosed() {}

    // REQUIRES: StateLock() held (all three).
    void NotifyWaiters();
    void AddWaiter(WaitBlock* b);
    void RemoveWaiter(WaitBlock* b);
    bool HasWaiters() const { return waiting_.load() > 0; }

    // Aborts (QOR_LOCK_CHECKS builds) unless the calling thread holds StateLock().
    void AssertStateLockHeld(const char* where = __builtin_FUNCTION()) const {
#if QOR_LOCK_CHECKS
        StateLock().AssertHeld(where);
#else
        (void)where;
#endif
    }

    // Number of open handles; guarded by the handle table.
    int handleCount = 0;

protected:
    // The object's own parts of the functions above, called with StateLock() held.
    virtual bool SignalledFor(DWORD tid) const = 0;
    virtual bool TakeSignal(DWORD tid) = 0;
    virtual int TryTakeSignal(DWORD tid) {
        if (!SignalledFor(tid)) return -1;
        return TakeSignal(tid) ? 1 : 0;
    }
    virtual void GiveBack(DWORD, int) {}

private:
    WaitBlock* waiters_ = nullptr;  // guarded by StateLock() (checked where it is touched)
    std::atomic<int> waiting_{0};   // number of blocks in waiters_
};

using ObjectPtr = std::shared_ptr<KernelObject>;

// Inserts an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE InsertHandle(ObjectPtr object);
// The object behind a handle, or null for a null, closed or unknown handle. Resolves the
// pseudo handle of the current thread.
ObjectPtr LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// The calling thread's kernel object, created on first use for threads not started by
// CreateThread (the main thread, std::thread).
ObjectPtr CurrentThreadObject();

// Registers a callback run when the calling thread ends (before its thread object is
// signalled); used to abandon mutexes. REQUIRES: called on the thread itself.
void AtThreadExit(void (*fn)(void*), void* arg);

}  // namespace win::detail
