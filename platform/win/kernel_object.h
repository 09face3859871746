// Internal seam of platform/win: the object behind every HANDLE, and the handle table.
// Other parts of platform/ (files, completion ports, processes) derive their objects from
// KernelObject and insert them here; nothing outside platform/ includes this header.
//
// Invariants:
//  1. All waitable state of every object is guarded by KernelLock(); the virtual queries and
//     Acquire below are called only with it held.
//  2. A waiter registers on every object of its wait and is notified through its condition
//     variable when any of them may have become signalled; it re-checks under the lock.
//  3. Handle values are never reused, so a closed handle stays invalid for good.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/types.h"

namespace win::detail {

std::mutex& KernelLock();

struct Waiter {
    std::condition_variable cv;
};

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;

    // REQUIRES: KernelLock() held. Whether a wait by thread `tid` would be satisfied now.
    virtual bool IsSignalledFor(DWORD tid) const = 0;
    // REQUIRES: KernelLock() held, IsSignalledFor(tid). Consumes the signal: takes a mutex,
    // resets an auto-reset event. Returns true when the object was an abandoned mutex.
    virtual bool Acquire(DWORD tid) = 0;
    // Objects such as files are handles but cannot be waited on.
    virtual bool IsWaitable() const { return true; }
    // Called once, without the kernel lock, when the last handle to the object is closed.
    virtual void OnLastHandleClosed() {}

    // REQUIRES: KernelLock() held.
    void NotifyWaiters();
    void AddWaiter(Waiter* w) { waiters_.push_back(w); }
    void RemoveWaiter(Waiter* w);

    // Number of open handles; guarded by the handle table.
    int handleCount = 0;

private:
    std::vector<Waiter*> waiters_;  // guarded by KernelLock()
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
