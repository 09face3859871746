#include "platform/win/kernel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/win/clock.h"
#include "platform/win/kernel_object.h"

namespace win::detail {
namespace {

// Never destroyed: threads may still wait or end while static destructors run.
struct HandleTable {
    std::mutex mu;
    std::unordered_map<uintptr_t, ObjectPtr> objects;  // guarded by mu
    uintptr_t next = 0x1000;                            // guarded by mu; step 4, never reused
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;
    return *t;
}

const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

std::atomic<DWORD> g_nextThreadId{1000};

class ThreadObject;

class MutexObject;

// Per-thread state: the thread's id and kernel object, the mutexes it owns and the callbacks
// run when it ends.
struct ThreadState {
    DWORD id = 0;
    std::shared_ptr<ThreadObject> self;
    std::vector<std::weak_ptr<MutexObject>> owned;
    std::vector<std::pair<void (*)(void*), void*>> atExit;
    bool finished = false;

    ~ThreadState();
    void Finish(DWORD exitCode);
};

thread_local ThreadState t_state;

class ThreadObject final : public KernelObject {
public:
    bool IsSignalledFor(DWORD) const override { return ended; }
    bool Acquire(DWORD) override { return false; }

    // Guarded by KernelLock().
    DWORD id = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    bool suspended = false;
    std::condition_variable resumed;
};

class MutexObject final : public KernelObject {
public:
    bool IsSignalledFor(DWORD tid) const override { return owner == 0 || owner == tid; }
    bool Acquire(DWORD tid) override {
        if (owner == tid) {
            ++count;
            return false;
        }
        owner = tid;
        count = 1;
        bool wasAbandoned = abandoned;
        abandoned = false;
        if (tid == t_state.id) {
            t_state.owned.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
        }
        return wasAbandoned;
    }

    // Guarded by KernelLock().
    DWORD owner = 0;
    DWORD count = 0;
    bool abandoned = false;
};

class EventObject final : public KernelObject {
public:
    EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
    bool IsSignalledFor(DWORD) const override { return signalled; }
    bool Acquire(DWORD) override {
        if (!manualReset) signalled = false;
        return false;
    }

    const bool manualReset;
    bool signalled;  // guarded by KernelLock()
};

ThreadState::~ThreadState() {
    if (!finished) Finish(0);
}

void ThreadState::Finish(DWORD exitCode) {
    if (finished) return;
    finished = true;
    auto callbacks = std::move(atExit);
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) it->first(it->second);
    std::lock_guard<std::mutex> g(KernelLock());
    for (auto& weak : owned) {
        auto m = weak.lock();
        if (m && m->owner == id) {
            m->owner = 0;
            m->count = 0;
            m->abandoned = true;
            m->NotifyWaiters();
        }
    }
    owned.clear();
    if (self) {
        self->ended = true;
        self->exitCode = exitCode;
        self->NotifyWaiters();
    }
}

ThreadState& current() {
    ThreadState& s = t_state;
    if (s.id == 0) {
        s.id = g_nextThreadId.fetch_add(1);
        s.self = std::make_shared<ThreadObject>();
        s.self->id = s.id;
    }
    return s;
}

void forgetOwned(ThreadState& s, MutexObject* m) {
    s.owned.erase(std::remove_if(s.owned.begin(), s.owned.end(),
                                 [m](const std::weak_ptr<MutexObject>& w) {
                                     auto p = w.lock();
                                     return !p || p.get() == m;
                                 }),
                  s.owned.end());
}

}  // namespace

std::mutex& KernelLock() {
    static std::mutex* mu = new std::mutex;
    return *mu;
}

void KernelObject::NotifyWaiters() {
    for (Waiter* w : waiters_) w->cv.notify_all();
}

void KernelObject::RemoveWaiter(Waiter* w) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

HANDLE InsertHandle(ObjectPtr object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    uintptr_t value = t.next;
    t.next += 4;
    ++object->handleCount;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

ObjectPtr LookupHandle(HANDLE h) {
    if (h == kCurrentThreadPseudo) return CurrentThreadObject();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HandleTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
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

void runThread(ThreadStart start) {
    ThreadState& s = t_state;
    s.id = start.object->id;
    s.self = start.object;
    {
        std::unique_lock<std::mutex> lk(KernelLock());
        start.object->resumed.wait(lk, [&] { return !start.object->suspended; });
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

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || h == kCurrentThreadPseudo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ObjectPtr object;
    bool last = false;
    {
        HandleTable& t = table();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        t.objects.erase(it);
        last = --object->handleCount == 0;
    }
    if (last) object->OnLastHandleClosed();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
    ObjectPtr object = LookupHandle(source);
    if (!object || target == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = InsertHandle(object);
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (name != nullptr && *name != 0) {
        // Named mutexes are not part of this platform's promise.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto m = std::make_shared<MutexObject>();
    if (initialOwner) {
        ThreadState& s = current();
        std::lock_guard<std::mutex> g(KernelLock());
        m->Acquire(s.id);
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = LookupAs<MutexObject>(mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ThreadState& s = current();
    std::lock_guard<std::mutex> g(KernelLock());
    if (m->owner != s.id) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m->count == 0) {
        m->owner = 0;
        forgetOwned(s, m.get());
        m->NotifyWaiters();
    }
    return TRUE;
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
    auto e = LookupAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(KernelLock());
    e->signalled = state;
    if (state) e->NotifyWaiters();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &h, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<ObjectPtr> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        ObjectPtr o = LookupHandle(handles[i]);
        if (!o || !o->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (waitAll && std::find(objects.begin(), objects.end(), o) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(o));
    }
    const DWORD tid = current().id;
    const bool bounded = timeoutMs != INFINITE;
    const auto deadline = bounded ? win::clock::DeadlineAfter(timeoutMs) : win::clock::RealTime{};

    Waiter waiter;
    bool registered = false;
    std::unique_lock<std::mutex> lk(KernelLock());
    auto unregister = [&] {
        if (registered)
            for (auto& o : objects) o->RemoveWaiter(&waiter);
    };
    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects.begin(), objects.end(),
                                   [tid](const ObjectPtr& o) { return o->IsSignalledFor(tid); });
            if (all) {
                int abandonedIndex = -1;
                for (DWORD i = 0; i < count; ++i)
                    if (objects[i]->Acquire(tid) && abandonedIndex < 0) abandonedIndex = int(i);
                unregister();
                return abandonedIndex < 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + DWORD(abandonedIndex);
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->IsSignalledFor(tid)) {
                    bool abandoned = objects[i]->Acquire(tid);
                    unregister();
                    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                }
            }
        }
        if (bounded && (timeoutMs == 0 || std::chrono::steady_clock::now() >= deadline)) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (auto& o : objects) o->AddWaiter(&waiter);
            registered = true;
        }
        if (bounded)
            waiter.cv.wait_until(lk, deadline);
        else
            waiter.cv.wait(lk);
    }
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->id = g_nextThreadId.fetch_add(1);
    object->suspended = (flags & CREATE_SUSPENDED) != 0;
    HANDLE h = InsertHandle(object);
    try {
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
    std::lock_guard<std::mutex> g(KernelLock());
    DWORD previous = t->suspended ? 1 : 0;
    t->suspended = false;
    t->resumed.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t || exitCode == nullptr) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(KernelLock());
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
    std::lock_guard<std::mutex> g(KernelLock());
    t->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto t = LookupAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard<std::mutex> g(KernelLock());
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
    return t->id;
}
