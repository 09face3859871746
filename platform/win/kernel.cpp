/*
 * Gives Win32 handles, mutexes, events and threads their behaviour on top of the C++ standard
 * library. A handle is a number in a shared table that maps to a reference-counted kernel object;
 * borrow() turns it into a pointer, through a per-thread cache when it can. Waits first try to
 * take the object without sleeping, and blockingWait then registers the caller with each object
 * and sleeps until a state change wakes it to try again. Mutexes and events keep their state in
 * atomics and use their own lock for the waiter list, while thread objects are guarded by
 * KernelLock(). ThreadState ties a thread to all this: when the thread ends, its callbacks run,
 * its mutexes are abandoned and its thread object becomes signalled, in that order.
 */
#include "platform/win/kernel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/kernel_object.h"

namespace win::detail {
namespace {

// Never destroyed: threads may still wait or end while static destructors run.
struct HandleTable {
    win::CheckedMutex mu{"the handle table's mu"};
    std::unordered_map<uintptr_t, ObjectPtr> objects QOR_GUARDED_BY(mu);
    uintptr_t next QOR_GUARDED_BY(mu) = 0x1000;  // step 4, never reused
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;
    return *t;
}

// Counts the handles closed so far; a thread's handle cache holds while it is unchanged. A
// close counts before the handle leaves the table.
std::atomic<uint64_t> g_closeEpoch{0};

// Stands for whichever thread uses it, so it has no table entry. Table values are multiples of 4
// and cannot equal -2.
const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Ids must stay above 0, which means "free" in a mutex's owner word and "no id yet" in
// ThreadState, and below MutexObject::kAbandonedFree.
std::atomic<DWORD> g_nextThreadId{1000};

class ThreadObject;

class MutexObject;

// Remembered beside a cached object so that callers can static_cast to the right class without a
// dynamic_cast on each call.
enum class Kind : unsigned char { kOther, kMutex, kEvent };

// Mutexes and events recently looked up by this thread, so that a wait on a free mutex or a
// signalled event takes no lock and touches no shared count.
struct HandleCache {
    static constexpr unsigned kSize = 8;
    struct Entry {
        uintptr_t handle = 0;
        ObjectPtr object;
        Kind kind = Kind::kOther;
    };
    uint64_t epoch = 0;
    // Counts insertions; the slot is this modulo kSize, so the ninth insertion replaces the first.
    unsigned next = 0;
    Entry entries[kSize];

    // Handle 0 marks an empty slot, which no lookup matches because borrow() turns null away
    // first. Dropping a reference here can destroy the object.
    void Clear() {
        for (Entry& e : entries) {
            e.handle = 0;
            e.object.reset();
        }
    }
};

// Per-thread state: the thread's id and kernel object, the mutexes it owns and the callbacks
// run when it ends.
struct ThreadState {
    DWORD id = 0;
    std::shared_ptr<ThreadObject> self;
    // Mutexes this thread owns; only this thread reads or changes the list. A mutex whose
    // last reference goes while it is owned stays in memory until its owner lets it go.
    std::vector<MutexObject*> owned;
    // Run last registered first.
    std::vector<std::pair<void (*)(void*), void*>> atExit;
    // Set as Finish begins, so a second call does nothing and borrow() stops using the cache from
    // then on.
    bool finished = false;
    HandleCache cache;

    // Covers threads that did not go through runThread, which calls Finish itself with the real
    // exit code.
    ~ThreadState();
    void Finish(DWORD exitCode);
};

thread_local ThreadState t_state;

class ThreadObject final : public KernelObject {
public:
    explicit ThreadObject(DWORD threadId, bool createSuspended = false)
        : id(threadId), suspended(createSuspended) {}

    bool SignalledFor(DWORD) const override {
        KernelLock().AssertHeld();
        return ended;
    }
    // Nothing is used up: once a thread has ended, every later wait on it succeeds too.
    bool TakeSignal(DWORD) override { return false; }

    const DWORD id;
    bool ended QOR_GUARDED_BY(KernelLock()) = false;
    DWORD exitCode QOR_GUARDED_BY(KernelLock()) = STILL_ACTIVE;
    int priority QOR_GUARDED_BY(KernelLock()) = THREAD_PRIORITY_NORMAL;
    bool suspended QOR_GUARDED_BY(KernelLock());
    std::condition_variable_any resumed;  // waited on under KernelLock()
};

// Searches from the back, where the most recently taken mutex is. A reverse iterator's base() lies
// one past its element, hence the std::next: with {A, B} and `it` at B, it.base() is the end and
// std::next(it).base() is B.
void forgetOwned(ThreadState& s, MutexObject* m) {
    for (auto it = s.owned.rbegin(); it != s.owned.rend(); ++it) {
        if (*it == m) {
            s.owned.erase(std::next(it).base());
            return;
        }
    }
}

// The owner word is 0 (free), kAbandonedFree (free, its last owner ended holding it) or the
// owner's thread id; kDead is added when the last reference went while it was owned. The
// recursion count is touched only by the owner.
class alignas(64) MutexObject final : public KernelObject {
public:
    static constexpr DWORD kAbandonedFree = 0x7FFFFFFF;
    // A separate bit, so the owner's id stays readable: id 1000 (0x3E8) becomes 0x800003E8.
    static constexpr DWORD kDead = 0x80000000;

    // Deletes a free mutex, and leaves an owned one to its owner (see ThreadState::owned).
    struct Deleter {
        void operator()(MutexObject* m) const {
            DWORD o = m->owner.load();
            for (;;) {
                if (o == 0 || o == kAbandonedFree) {
                    delete m;
                    return;
                }
                // A failed exchange reloads `o`, so if the owner lets go in between, the next
                // round sees a free mutex and deletes it.
                if (m->owner.compare_exchange_weak(o, o | kDead)) return;
            }
        }
    };

    win::CheckedMutex& StateLock() const override { return mu_; }
    bool SignalledFor(DWORD tid) const override {
        DWORD o = owner.load();
        return o == 0 || o == kAbandonedFree || o == tid;
    }
    bool TakeSignal(DWORD tid) override { return TryAcquire(tid) == 1; }
    int TryTakeSignal(DWORD tid) override { return TryAcquire(tid); }
    // Returns -1 when another thread owns it, 0 when taken and 1 when taken after its last owner
    // ended holding it. The first read can be relaxed: only this thread writes its own id there,
    // so finding it proves ownership.
    int TryAcquire(DWORD tid) override {
        DWORD o = owner.load(std::memory_order_relaxed);
        if (o == tid) {
            ++count;
            return 0;
        }
        do {
            if (o != 0 && o != kAbandonedFree) return -1;
        } while (!owner.compare_exchange_weak(o, tid));
        count = 1;
        // A plain pointer, not a reference: owning a mutex does not keep its handles or its shared
        // count alive.
        if (tid == t_state.id) t_state.owned.push_back(this);
        return o == kAbandonedFree ? 1 : 0;
    }
    // Undoes one TryAcquire whose result was `taken`. At the last level an abandoned mutex is
    // marked abandoned again, so that the next taker still learns of it. The caller holds the
    // state lock, as NotifyWaiters requires.
    void GiveBack(DWORD tid, int taken) override {
        if (--count > 0) return;
        if (tid == t_state.id) forgetOwned(t_state, this);
        owner.store(taken == 1 ? kAbandonedFree : 0);
        NotifyWaiters();
    }

    // REQUIRES: the caller holds a reference. False when `tid` does not own it.
    bool Release(DWORD tid) {
        if (owner.load(std::memory_order_relaxed) != tid) return false;
        if (--count == 0) {
            forgetOwned(t_state, this);
            // The word is cleared before WakeWaiters looks for waiters, while a waiter registers
            // before it tries again. In the opposite order each side could miss the other and the
            // waiter would sleep on a free mutex.
            owner.store(0);
            WakeWaiters();
        }
        return true;
    }

    // Called by the owner thread as it ends.
    static void Abandon(MutexObject* m, DWORD tid) {
        // A successful lock also keeps the mutex alive through WakeWaiters, even if its other
        // references go meanwhile.
        auto strong = m->weak_from_this().lock();
        if (!strong) {
            // The last reference is gone: whoever comes second deletes it.
            m->count = 0;
            DWORD o = tid;
            // If this exchange succeeds, the Deleter has not marked the word yet; it will find
            // kAbandonedFree and delete. If it fails on the id plus kDead, the Deleter has already
            // left the mutex to its owner, so it is deleted here. Either way exactly one side
            // deletes.
            if (!m->owner.compare_exchange_strong(o, kAbandonedFree) && o == (tid | kDead))
                delete m;
            return;
        }
        m->count = 0;
        m->owner.store(kAbandonedFree);
        m->WakeWaiters();
    }

    void WakeWaiters() {
        // Keeps an uncontended release free of the lock.
        if (!HasWaiters()) return;
        win::CheckedLock g(mu_);
        NotifyWaiters();
    }

    std::atomic<DWORD> owner{0};
    DWORD count = 0;

private:
    mutable win::CheckedMutex mu_{"a mutex's state lock"};  // guards the waiter list only
};

class alignas(64) EventObject final : public KernelObject {
public:
    EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
    win::CheckedMutex& StateLock() const override { return mu_; }
    bool SignalledFor(DWORD) const override { return signalled.load(); }
    // The result tells whether the object was abandoned, which an event never is.
    bool TakeSignal(DWORD tid) override {
        TryAcquire(tid);
        return false;
    }
    int TryTakeSignal(DWORD tid) override { return TryAcquire(tid); }
    int TryAcquire(DWORD) override {
        if (!signalled.load()) return -1;
        if (manualReset) return 0;
        bool expected = true;
        // Of several threads that saw the event signalled, one wins the exchange; the others get
        // -1, so one SetEvent on an auto-reset event releases one wait.
        return signalled.compare_exchange_strong(expected, false) ? 0 : -1;
    }
    // A manual-reset event lost nothing when it was taken. An auto-reset one is signalled again,
    // and waiters are woken because they may have tried while the signal was away.
    void GiveBack(DWORD, int) override {
        if (manualReset) return;
        signalled.store(true);
        NotifyWaiters();
    }

    void Set(bool state) {
        // Stored before the check for waiters, for the same reason as in MutexObject::Release.
        // Clearing the event wakes nobody.
        signalled.store(state);
        if (state && HasWaiters()) {
            win::CheckedLock g(mu_);
            NotifyWaiters();
        }
    }

    const bool manualReset;
    std::atomic<bool> signalled;

private:
    mutable win::CheckedMutex mu_{"an event's state lock"};  // guards the waiter list only
};

ThreadState::~ThreadState() {
    if (!finished) Finish(0);
}

void ThreadState::Finish(DWORD exitCode) {
    if (finished) return;
    finished = true;
    auto callbacks = std::move(atExit);
    // Callbacks run while the thread still owns its mutexes and before anyone waiting on the
    // thread is told it ended.
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) it->first(it->second);
    auto mutexes = std::move(owned);
    owned.clear();
    for (MutexObject* m : mutexes) MutexObject::Abandon(m, id);
    // Comes after the mutexes were abandoned, so if the cache held the last reference to one, its
    // Deleter finds it free and deletes it at once.
    cache.Clear();
    // Null when this thread never needed an id. Signalling comes last, so whoever waits for the
    // thread finds its callbacks done and its mutexes free.
    if (self) {
        win::CheckedLock g(KernelLock());
        self->ended = true;
        self->exitCode = exitCode;
        self->NotifyWaiters();
    }
}

// Gives an id and a thread object on first use to threads not made by CreateThread, such as the
// main thread. runThread fills both in beforehand, so a created thread keeps the id its creator
// was told.
ThreadState& current() {
    ThreadState& s = t_state;
    if (s.id == 0) {
        s.id = g_nextThreadId.fetch_add(1);
        s.self = std::make_shared<ThreadObject>(s.id);
    }
    return s;
}

// Null gives kOther, since dynamic_cast of a null pointer is null.
Kind kindOf(const KernelObject* o) {
    if (dynamic_cast<const MutexObject*>(o) != nullptr) return Kind::kMutex;
    if (dynamic_cast<const EventObject*>(o) != nullptr) return Kind::kEvent;
    return Kind::kOther;
}

// The object behind a handle for the length of one call on this thread: either in the
// thread's cache or held by `hold`. Null for a bad handle.
struct Borrowed {
    KernelObject* object = nullptr;
    Kind kind = Kind::kOther;
};

// On a cache hit `hold` stays empty and the cache alone keeps the object alive, so the pointer is
// good only until this thread's next borrow(), which may clear or replace the entry. A caller that
// needs it longer must take its own reference.
Borrowed borrow(HANDLE h, ObjectPtr& hold) {
    if (h == kCurrentThreadPseudo) {
        hold = CurrentThreadObject();
        return {hold.get(), Kind::kOther};
    }
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    ThreadState& s = current();
    if (s.finished) {
        hold = LookupHandle(h);
        return {hold.get(), kindOf(hold.get())};
    }
    HandleCache& c = s.cache;
    // Read before the table lookup below: if a handle is closed between the two, the entry is
    // stored under the old count and the next borrow() drops it. A close of any handle, by any
    // thread, empties the whole cache.
    const uint64_t epoch = g_closeEpoch.load(std::memory_order_acquire);
    if (c.epoch != epoch) {
        c.Clear();
        c.epoch = epoch;
    }
    const auto value = reinterpret_cast<uintptr_t>(h);
    for (auto& e : c.entries)
        if (e.handle == value) return {e.object.get(), e.kind};
    hold = LookupHandle(h);
    const Kind kind = kindOf(hold.get());
    // Bad handles and thread objects also land in kOther and are looked up in the table each time.
    if (kind != Kind::kOther) {
        HandleCache::Entry& e = c.entries[c.next++ % HandleCache::kSize];
        e.handle = value;
        e.object = hold;
        e.kind = kind;
    }
    return {hold.get(), kind};
}

}  // namespace

// Never destroyed, like the handle table: ThreadState::Finish takes it even late in the process's
// life.
win::CheckedMutex& KernelLock() {
    static win::CheckedMutex* mu = new win::CheckedMutex("KernelLock()");
    return *mu;
}

// Wakes every waiter without handing the object to one. Each tries again in blockingWait, and
// those that lose go back to sleep. `woken` is set under the waiter's mutex so that it cannot slip
// in between the waiter's check and its sleep.
void KernelObject::NotifyWaiters() {
    AssertStateLockHeld();
    for (WaitBlock* b = waiters_; b != nullptr; b = b->next) {
        {
            std::lock_guard<std::mutex> g(b->waiter->mu);
            b->waiter->woken = true;
        }
        // The waiter cannot leave before it has taken this object's state lock to unregister.
        b->waiter->cv.notify_one();
    }
}

void KernelObject::AddWaiter(WaitBlock* b) {
    AssertStateLockHeld();
    b->prev = nullptr;
    b->next = waiters_;
    if (waiters_ != nullptr) waiters_->prev = b;
    waiters_ = b;
    waiting_.fetch_add(1);
}

// `b` must be in this object's list; when it is the first, the head moves on to its successor.
void KernelObject::RemoveWaiter(WaitBlock* b) {
    AssertStateLockHeld();
    if (b->prev != nullptr)
        b->prev->next = b->next;
    else
        waiters_ = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
    b->prev = b->next = nullptr;
    waiting_.fetch_sub(1);
}

// `object` must not be null. The first handle is 0x1000, the next 0x1004.
HANDLE InsertHandle(ObjectPtr object) {
    HandleTable& t = table();
    win::CheckedLock g(t.mu);
    uintptr_t value = t.next;
    t.next += 4;
    // Counts handles, not references, and changes under the table's lock here and in CloseHandle.
    // It must precede the move, which leaves `object` empty.
    ++object->handleCount;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The reference is copied under the lock, so the object outlives a CloseHandle on another thread
// for as long as the caller keeps the result.
ObjectPtr LookupHandle(HANDLE h) {
    if (h == kCurrentThreadPseudo) return CurrentThreadObject();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HandleTable& t = table();
    win::CheckedLock g(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

ObjectPtr CurrentThreadObject() { return current().self; }

void AtThreadExit(void (*fn)(void*), void* arg) { current().atExit.emplace_back(fn, arg); }

}  // namespace win::detail

using namespace win::detail;

namespace {

thread_local DWORD t_lastError = 0;

struct ThreadStart {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
};

// Id and object are set before anything can call current(), which would otherwise make up a second
// identity for this thread.
void runThread(ThreadStart start) {
    ThreadState& s = t_state;
    s.id = start.object->id;
    s.self = start.object;
    {
        win::CheckedUniqueLock lk(KernelLock());
        // Passes at once unless the thread was created suspended; otherwise it sleeps until
        // ResumeThread clears the flag.
        start.object->resumed.wait(lk, [&] {
            KernelLock().AssertHeld();  // the wait calls it under the lock
            return !start.object->suspended;
        });
    }
    DWORD code = 0;
    try {
        code = start.start(start.param);
    } catch (...) {
        // An exception must not cross the thread's edge; the thread ends with a failure code.
        code = 0xE0000001u;
    }
    s.Finish(code);
}

constexpr int kSpins = 100;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Abandoned at index 2 gives WAIT_ABANDONED_0 + 2; an ordinary success gives WAIT_OBJECT_0 + 2.
DWORD waitResult(int taken, DWORD index) {
    return (taken == 1 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
}

// One pass over the objects without waiting; WAIT_TIMEOUT when the wait is not satisfied.
// The state locks of a wait-all are taken in a loop, beyond what the analysis follows; the
// objects' functions check them at run time.
QOR_NO_THREAD_SAFETY_ANALYSIS DWORD tryWait(KernelObject* const* objects, DWORD count, bool waitAll,
                                            DWORD tid) {
    if (!waitAll) {
        // When several objects are ready, the lowest index is taken and the others are left
        // untouched.
        for (DWORD i = 0; i < count; ++i) {
            int taken = objects[i]->TryAcquire(tid);
            if (taken >= 0) return waitResult(taken, i);
        }
        return WAIT_TIMEOUT;
    }
    win::CheckedMutex* locks[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) locks[i] = &objects[i]->StateLock();
    // Locking in address order gives all wait-alls the same order, so two with overlapping objects
    // cannot deadlock. Thread objects share KernelLock(), and std::unique keeps a shared lock from
    // being taken twice.
    std::sort(locks, locks + count);
    const DWORD distinct = DWORD(std::unique(locks, locks + count) - locks);
    for (DWORD i = 0; i < distinct; ++i) locks[i]->lock();
    DWORD result = WAIT_TIMEOUT;
    bool all = true;
    for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignalledFor(tid);
    if (all) {
        int taken[MAXIMUM_WAIT_OBJECTS];
        DWORD i = 0;
        // A mutex or event may be taken without its lock between the check and here; then
        // everything taken so far is given back.
        for (; i < count; ++i) {
            taken[i] = objects[i]->TryAcquireLocked(tid);
            if (taken[i] < 0) break;
        }
        // Here `i` is the first object that could not be taken. If index 2 fails, indexes 1 and 0
        // are given back and the result stays WAIT_TIMEOUT.
        if (i < count) {
            while (i-- > 0) objects[i]->Unacquire(tid, taken[i]);
        } else {
            result = WAIT_OBJECT_0;
            // The first abandoned mutex decides the result: taken values 0, 1, 1 give
            // WAIT_ABANDONED_0 + 1.
            for (i = 0; i < count; ++i)
                if (taken[i] == 1) {
                    result = WAIT_ABANDONED_0 + i;
                    break;
                }
        }
    }
    for (DWORD i = distinct; i-- > 0;) locks[i]->unlock();
    return result;
}

DWORD blockingWait(KernelObject* const* objects, DWORD count, bool waitAll, DWORD timeoutMs, DWORD tid) {
    const bool bounded = timeoutMs != INFINITE;
    // Fixed once, so being woken and losing the object to another thread does not lengthen the
    // wait.
    const auto deadline = bounded ? win::clock::DeadlineAfter(timeoutMs) : win::clock::RealTime{};
    Waiter waiter;
    // The objects' lists point into this stack frame, so every return must go through unregister()
    // first.
    WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (DWORD i = 0; i < count; ++i) {
            win::CheckedLock g(objects[i]->StateLock());
            objects[i]->RemoveWaiter(&blocks[i]);
        }
    };
    for (;;) {
        if (registered) {
            std::lock_guard<std::mutex> g(waiter.mu);
            // Must be cleared before tryWait. A change after the try then sets it again and the
            // sleep below ends at once; clearing it later would wipe out that wake.
            waiter.woken = false;
        }
        DWORD r = tryWait(objects, count, waitAll, tid);
        if (r != WAIT_TIMEOUT) {
            unregister();
            return r;
        }
        // Checked only after a failed try, so an object that became ready right at the deadline is
        // still taken.
        if (bounded && std::chrono::steady_clock::now() >= deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            // The state may have changed between the failed try and this registration without a
            // wake for us, which is why the loop goes round once more before sleeping.
            for (DWORD i = 0; i < count; ++i) {
                blocks[i].waiter = &waiter;
                win::CheckedLock g(objects[i]->StateLock());
                objects[i]->AddWaiter(&blocks[i]);
            }
            registered = true;
            continue;  // check again now that a change will wake us
        }
        std::unique_lock<std::mutex> lk(waiter.mu);
        if (bounded)
            waiter.cv.wait_until(lk, deadline, [&] { return waiter.woken; });
        else
            waiter.cv.wait(lk, [&] { return waiter.woken; });
    }
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || h == kCurrentThreadPseudo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Declared outside the locked block so that the object's destruction, like OnLastHandleClosed,
    // runs without the table's lock.
    ObjectPtr object;
    bool last = false;
    {
        HandleTable& t = table();
        win::CheckedLock g(t.mu);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        g_closeEpoch.fetch_add(1, std::memory_order_release);
        object = std::move(it->second);
        t.objects.erase(it);
        last = --object->handleCount == 0;
    }
    if (last) object->OnLastHandleClosed();
    return TRUE;
}

// Process handles, access and inheritance are ignored. Duplicating the pseudo handle gives a real
// handle to the calling thread, which other threads can use.
BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
    ObjectPtr object = LookupHandle(source);
    if (!object || target == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = InsertHandle(object);
    // Closed only after the new handle exists: the handle count goes 1, 2, 1 and never reaches 0,
    // so the object is not treated as closed.
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (name != nullptr && *name != 0) {
        // Named mutexes are not part of this platform's promise.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Not make_shared, because the mutex needs its own Deleter, which may leave it in memory for
    // its owner.
    std::shared_ptr<MutexObject> m(new MutexObject, MutexObject::Deleter{});
    // Cannot fail, as no other thread can see the mutex yet. It also enters it in the thread's
    // owned list.
    if (initialOwner) m->TryAcquire(current().id);
    // Callers on Windows read the last error after a successful create to see whether the name
    // already existed, so an old value must not linger.
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
    ObjectPtr hold;
    const Borrowed b = borrow(mutex, hold);
    if (b.kind != Kind::kMutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The cast rests on the kind check above. Each call undoes one level: a mutex taken twice
    // becomes free at the second release.
    if (!static_cast<MutexObject*>(b.object)->Release(current().id)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

bool win::MutexHeldByCurrentThread(HANDLE mutex) {
    ObjectPtr hold;
    const Borrowed b = borrow(mutex, hold);
    if (b.kind != Kind::kMutex) return false;
    // Only this thread can put its id there or take it away, so the answer cannot change under the
    // caller.
    return static_cast<MutexObject*>(b.object)->owner.load() == current().id;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr && *name != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
}

static BOOL setEventState(HANDLE event, bool state) {
    ObjectPtr hold;
    const Borrowed b = borrow(event, hold);
    if (b.kind != Kind::kEvent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    static_cast<EventObject*>(b.object)->Set(state);
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs) {
    ObjectPtr hold;
    // No other borrow() happens on this thread during the call, so a pointer held only by the
    // cache stays valid through the sleep.
    KernelObject* o = borrow(h, hold).object;
    if (o == nullptr || !o->IsWaitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const DWORD tid = current().id;
    // Tried before the timeout is looked at, so a timeout of 0 polls the object.
    int taken = o->TryAcquire(tid);
    if (taken >= 0) return waitResult(taken, 0);
    if (timeoutMs == 0) return WAIT_TIMEOUT;
    // A mutex is mostly held for a short while: try again for a moment before sleeping.
    for (int spin = 0; spin < kSpins; ++spin) {
        cpuRelax();
        taken = o->TryAcquire(tid);
        if (taken >= 0) return waitResult(taken, 0);
    }
    return blockingWait(&o, 1, false, timeoutMs, tid);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (count == 1) return WaitForSingleObject(handles[0], timeoutMs);
    ObjectPtr holds[MAXIMUM_WAIT_OBJECTS];
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        // Copies: a later lookup in this loop may push an earlier one out of the cache.
        KernelObject* o = borrow(handles[i], holds[i]).object;
        if (o == nullptr || !o->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // After a cache hit `holds[i]` is empty; this reference keeps the object alive whatever
        // happens to the cache.
        if (!holds[i]) holds[i] = o->shared_from_this();
        objects[i] = o;
        // Compares objects, not handles, so two handles to one object are refused as well. A wait
        // for any of them accepts duplicates.
        if (waitAll && std::find(objects, objects + i, o) != objects + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    const DWORD tid = current().id;
    const DWORD r = tryWait(objects, count, waitAll != 0, tid);
    if (r != WAIT_TIMEOUT || timeoutMs == 0) return r;
    return blockingWait(objects, count, waitAll != 0, timeoutMs, tid);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The id is chosen here rather than by the new thread, so it can be returned before that
    // thread has run. Security attributes and stack size are ignored.
    auto object = std::make_shared<ThreadObject>(g_nextThreadId.fetch_add(1),
                                                 (flags & CREATE_SUSPENDED) != 0);
    HANDLE h = InsertHandle(object);
    try {
        // Detached because waiting goes through the thread object; the ThreadStart copy keeps that
        // object alive even if the caller closes the handle at once.
        std::thread(runThread, ThreadStart{object, start, param}).detach();
    } catch (...) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = object->id;
    return h;
}

DWORD ResumeThread(HANDLE thread) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return DWORD(-1);
    }
    win::CheckedLock g(KernelLock());
    // Suspension is a flag, not a count: the first call on a thread created suspended returns 1,
    // later ones 0.
    DWORD previous = t->suspended ? 1 : 0;
    t->suspended = false;
    t->resumed.notify_all();
    return previous;
}

// Gives STILL_ACTIVE until ThreadState::Finish records the code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t || exitCode == nullptr) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win::CheckedLock g(KernelLock());
    *exitCode = t->exitCode;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Recorded for GetThreadPriority; Linux threads keep the process's scheduling.
    win::CheckedLock g(KernelLock());
    t->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    win::CheckedLock g(KernelLock());
    return t->priority;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudo; }
DWORD GetCurrentThreadId() { return current().id; }

DWORD GetThreadId(HANDLE thread) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Needs no lock, since the id is const. No thread has id 0, so 0 can only mean failure.
    return t->id;
}
