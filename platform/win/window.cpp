#include "platform/win/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/kernel_object.h"
#include "platform/win/sync.h"

// Design notes.
//
// Objects: one Queue per thread that used this layer (registry by thread id), one Window per
// HWND (table by serial), one WindowClass per registered name.
//
// Invariants:
//  1. Lock order: window table or class registry, then a queue's mu; then KernelLock() only
//     through a queue's wake object, which takes that queue's mu inside KernelLock(). So no
//     code takes KernelLock() while it holds a queue's mu, and no code holds two queues' mu.
//  2. Only a queue's own thread waits on its cv (GetMessageW, PeekMessageW, a send's wait), so
//     one notify wakes the right waiter.
//  3. Window::alive and Queue::dead change only under the queue's mu, and only on the queue's
//     own thread (DestroyWindow, thread exit); a post or send checks them under that mu, so
//     nothing enters a queue for a window after its destruction.
//  4. A send's outcome (done, result) is guarded by the sender's queue mu; the receiver locks
//     it only after it has released its own.
//  5. Window procedures and timer procedures are called with no lock of this layer held.

namespace {

using win::detail::KernelLock;
using win::detail::KernelObject;

constexpr size_t kPostedLimit = 10000;
constexpr DWORD kMaxPid = 0x400000;  // Linux's largest pid_max
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

DWORD ownPid() {
    static const DWORD pid = static_cast<DWORD>(getpid());
    return pid;
}

uint32_t serialOf(HWND hwnd) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) & 0xFFFFFFFFu);
}

struct Queue;

struct SentMessage;
using SentPtr = std::shared_ptr<SentMessage>;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    uint64_t due;  // virtual ms (win::clock::NowMs)
    TIMERPROC proc;
};

class WakeObject;

struct Queue : std::enable_shared_from_this<Queue> {
    explicit Queue(DWORD id) : tid(id) {}

    const DWORD tid;
    win::CheckedMutex mu{"a queue's mu"};
    std::condition_variable_any cv;  // waited on by the queue's own thread only
    std::deque<MSG> posted QOR_GUARDED_BY(mu);
    std::deque<SentPtr> sent QOR_GUARDED_BY(mu);
    std::vector<Timer> timers QOR_GUARDED_BY(mu);
    bool quit QOR_GUARDED_BY(mu) = false;
    int quitCode QOR_GUARDED_BY(mu) = 0;
    bool dead QOR_GUARDED_BY(mu) = false;
    DWORD waitMask QOR_GUARDED_BY(mu) = 0;  // wake mask of the MsgWaitForMultipleObjects under way
    bool timersChanged QOR_GUARDED_BY(mu) = false;  // a timer was set or killed during that wait
    UINT_PTR nextThreadTimerId QOR_GUARDED_BY(mu) = 1;

    // Number of MsgWaitForMultipleObjects calls under way; posters notify the wake object
    // only when it is not 0.
    std::atomic<int> kernelWaiters{0};
    // Set once by the queue's thread before kernelWaiters first rises; read by posters only
    // while kernelWaiters is not 0.
    HANDLE wakeHandle = nullptr;
    std::shared_ptr<WakeObject> wake;
};
using QueuePtr = std::shared_ptr<Queue>;

struct SentMessage {
    // Constant after creation.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Queue> sender;
    bool done QOR_GUARDED_BY(sender->mu) = false;
    bool delivered QOR_GUARDED_BY(sender->mu) = false;
    LRESULT result QOR_GUARDED_BY(sender->mu) = 0;
};

// The kernel-side face of a queue, so that MsgWaitForMultipleObjects can wait for queue input
// together with kernel objects. Signalled while the queue holds input of the wait's mask.
class WakeObject final : public KernelObject {
public:
    explicit WakeObject(const QueuePtr& q) : queue_(q) {}
    bool SignalledFor(DWORD) const override;
    bool TakeSignal(DWORD) override { return false; }

private:
    std::weak_ptr<Queue> queue_;
};

struct WindowClass {
    // Constant after registration.
    std::wstring name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    // Number of windows of the class; changed under the class registry's mutex on creation.
    std::atomic<int> windows{0};
};

struct Window {
    // Constant after creation.
    HWND hwnd = nullptr;
    DWORD tid = 0;
    QueuePtr queue;
    std::shared_ptr<WindowClass> cls;
    HWND parent = nullptr;  // null, HWND_MESSAGE or a window
    HINSTANCE instance = nullptr;
    // Changed under the queue's mu, on the window's thread only (invariant 3); read anywhere.
    std::atomic<bool> alive{true};
    bool destroying = false;  // the window's thread only
    // Guarded by mu.
    win::CheckedMutex mu{"a window's mu"};
    WNDPROC proc QOR_GUARDED_BY(mu) = nullptr;
    LONG_PTR userData QOR_GUARDED_BY(mu) = 0;
    LONG_PTR id QOR_GUARDED_BY(mu) = 0;
    LONG_PTR style QOR_GUARDED_BY(mu) = 0;
    LONG_PTR exStyle QOR_GUARDED_BY(mu) = 0;
    std::vector<unsigned char> extra QOR_GUARDED_BY(mu);
};
using WindowPtr = std::shared_ptr<Window>;

// Process-wide state; never destroyed, since threads may still end while statics go.
struct Globals {
    win::CheckedMutex queuesMu{"the queue registry's queuesMu"};
    std::unordered_map<DWORD, QueuePtr> queues QOR_GUARDED_BY(queuesMu);

    win::CheckedSharedMutex windowsMu{"the window table's windowsMu"};
    std::unordered_map<uint32_t, WindowPtr> windows QOR_GUARDED_BY(windowsMu);
    uint32_t nextSerial QOR_GUARDED_BY(windowsMu) = 0x10;

    win::CheckedMutex classesMu{"the window classes' classesMu"};
    // Guarded by classesMu.
    std::unordered_map<std::wstring, std::shared_ptr<WindowClass>> classes QOR_GUARDED_BY(classesMu);  // by upper-case name
    std::unordered_map<ATOM, std::shared_ptr<WindowClass>> atoms QOR_GUARDED_BY(classesMu);
    ATOM nextAtom QOR_GUARDED_BY(classesMu) = 0xC000;

    std::atomic<HWND> foreground{nullptr};

    win::CheckedMutex routerMu{"the routers' routerMu"};
    std::shared_ptr<win::ForeignWindowRouter> router QOR_GUARDED_BY(routerMu);
    std::shared_ptr<win::ForeignWindowRouter> localRouter QOR_GUARDED_BY(routerMu);
};

Globals& g() {
    static Globals* globals = new Globals;
    return *globals;
}

thread_local Queue* t_queue = nullptr;  // kept alive by the registry until the thread ends
thread_local bool t_exiting = false;

void onThreadExit(void* arg);

// The calling thread's queue, made on first use; null once the thread is ending.
QueuePtr currentQueue() {
    if (t_exiting) return nullptr;
    Globals& s = g();
    if (t_queue != nullptr) return t_queue->shared_from_this();
    DWORD tid = GetCurrentThreadId();
    auto q = std::make_shared<Queue>(tid);
    {
        win::CheckedLock lk(s.queuesMu);
        s.queues[tid] = q;
    }
    t_queue = q.get();
    win::detail::AtThreadExit(onThreadExit, q.get());
    return q;
}

QueuePtr queueOfThread(DWORD tid) {
    Globals& s = g();
    win::CheckedLock lk(s.queuesMu);
    auto it = s.queues.find(tid);
    return it == s.queues.end() ? nullptr : it->second;
}

bool isForeign(HWND hwnd) {
    DWORD pid = win::WindowProcessId(hwnd);
    return pid != 0 && pid != ownPid();
}

WindowPtr findWindow(HWND hwnd) {
    if (win::WindowProcessId(hwnd) != ownPid()) return nullptr;
    Globals& s = g();
    win::CheckedSharedLock lk(s.windowsMu);
    auto it = s.windows.find(serialOf(hwnd));
    if (it == s.windows.end() || !it->second->alive.load()) return nullptr;
    return it->second;
}

std::shared_ptr<win::ForeignWindowRouter> router() {
    Globals& s = g();
    win::CheckedLock lk(s.routerMu);
    return s.router;
}

// The router of another window layer of this process, for a handle of this process that the
// window table does not hold (the caller checked that); null when there is none.
std::shared_ptr<win::ForeignWindowRouter> localRouter(HWND hwnd) {
    if (win::WindowProcessId(hwnd) != ownPid()) return nullptr;
    Globals& s = g();
    win::CheckedLock lk(s.routerMu);
    return s.localRouter;
}

std::wstring classKey(LPCWSTR name) {
    std::wstring key(name);
    for (auto& c : key) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return key;
}

bool isAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// REQUIRES: classesMu held.
std::shared_ptr<WindowClass> findClassLocked(LPCWSTR name) {
    Globals& s = g();
    s.classesMu.AssertHeld();
    if (name == nullptr) return nullptr;
    if (isAtom(name)) {
        auto it = s.atoms.find(static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)));
        return it == s.atoms.end() ? nullptr : it->second;
    }
    auto it = s.classes.find(classKey(name));
    return it == s.classes.end() ? nullptr : it->second;
}

bool inRange(UINT message, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

bool passesWindow(HWND msgWindow, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == kThreadMessagesOnly) return msgWindow == nullptr;
    return msgWindow == filter;
}

// REQUIRES: q.mu held.
bool hasInputLocked(const Queue& q, DWORD mask, uint64_t now) {
    q.mu.AssertHeld();
    if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
    if ((mask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
    if (mask & QS_TIMER)
        for (const Timer& t : q.timers)
            if (t.due <= now) return true;
    return false;
}

bool WakeObject::SignalledFor(DWORD) const {
    QueuePtr q = queue_.lock();
    if (!q) return false;
    win::CheckedLock lk(q->mu);
    return q->timersChanged || hasInputLocked(*q, q->waitMask, win::clock::NowMs());
}

// Wakes the queue's thread after its queue changed. REQUIRES: q.mu not held.
void wakeQueue(Queue& q) {
    q.mu.AssertNotHeld();
    q.cv.notify_all();
    if (q.kernelWaiters.load() > 0 && q.wake) {
        win::CheckedLock lk(KernelLock());
        q.wake->NotifyWaiters();
    }
}

LRESULT callProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr) return 0;
    try {
        return proc(hwnd, msg, wParam, lParam);
    } catch (...) {
        // Exceptions do not cross the window procedure's edge.
        return 0;
    }
}

WNDPROC procOf(Window& w) {
    win::CheckedLock lk(w.mu);
    return w.proc;
}

// Finishes a send on the receiver's side. REQUIRES: no queue mu held.
void completeSend(const SentPtr& sm, bool delivered, LRESULT result) {
    sm->sender->mu.AssertNotHeld();
    if (t_queue != nullptr) t_queue->mu.AssertNotHeld();
    {
        win::CheckedLock lk(sm->sender->mu);
        sm->done = true;
        sm->delivered = delivered;
        sm->result = result;
    }
    sm->sender->cv.notify_all();
}

// Runs a message another thread sent to a window of the calling thread.
void serveSent(const SentPtr& sm) {
    WindowPtr w = findWindow(sm->hwnd);
    if (!w || w->tid != GetCurrentThreadId()) {
        completeSend(sm, false, 0);
        return;
    }
    LRESULT r = callProc(procOf(*w), sm->hwnd, sm->message, sm->wParam, sm->lParam);
    completeSend(sm, true, r);
}

// REQUIRES: q.mu held (lk). Runs every incoming send, releasing the lock around each: beyond
// what the analysis follows, so the hold is checked at run time.
QOR_NO_THREAD_SAFETY_ANALYSIS void serveAllSentLocked(Queue& q, win::CheckedUniqueLock& lk) {
    q.mu.AssertHeld();
    while (!q.sent.empty()) {
        SentPtr sm = std::move(q.sent.front());
        q.sent.pop_front();
        lk.unlock();
        serveSent(sm);
        lk.lock();
    }
}

BOOL postTo(const QueuePtr& q, const Window* w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    {
        win::CheckedLock lk(q->mu);
        if (q->dead || (w != nullptr && !w->alive.load())) {
            SetLastError(w != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (q->posted.size() >= kPostedLimit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        q->posted.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), POINT{0, 0}});
    }
    wakeQueue(*q);
    return TRUE;
}

// Retrieval step on the calling thread's queue. REQUIRES: q.mu held. Answers true with *out
// set when a message passes the filter.
bool takeLocked(Queue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
    q.mu.AssertHeld();
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (passesWindow(it->hwnd, filter) && inRange(it->message, lo, hi)) {
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
    }
    if (q.quit && inRange(WM_QUIT, lo, hi)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) q.quit = false;
        return true;
    }
    if (!inRange(WM_TIMER, lo, hi)) return false;
    uint64_t now = win::clock::NowMs();
    Timer* best = nullptr;
    for (Timer& t : q.timers)
        if (t.due <= now && passesWindow(t.hwnd, filter) && (!best || t.due < best->due)) best = &t;
    if (best == nullptr) return false;
    *out = MSG{best->hwnd,
               WM_TIMER,
               best->id,
               reinterpret_cast<LPARAM>(best->proc),
               static_cast<DWORD>(now),
               {0, 0}};
    if (remove) best->due = now + best->elapse;
    return true;
}

// Earliest due time of a timer that passes the filter, or UINT64_MAX. REQUIRES: q.mu held.
uint64_t nextDueLocked(const Queue& q, HWND filter, UINT lo, UINT hi) {
    q.mu.AssertHeld();
    uint64_t next = UINT64_MAX;
    if (!inRange(WM_TIMER, lo, hi)) return next;
    for (const Timer& t : q.timers)
        if (passesWindow(t.hwnd, filter)) next = std::min(next, t.due);
    return next;
}

// REQUIRES: q.mu held (lk). Waits until the queue changes or `due` (virtual ms) has come.
void waitLocked(Queue& q, win::CheckedUniqueLock& lk, uint64_t due) {
    q.mu.AssertHeld();
    if (due == UINT64_MAX) {
        q.cv.wait(lk);
        return;
    }
    uint64_t now = win::clock::NowMs();
    if (due <= now) return;
    q.cv.wait_until(lk, win::clock::DeadlineAfter(due - now));
}

// GetMessageW and PeekMessageW. Answers 1 for a message, 0 for none (Peek) or WM_QUIT (Get),
// -1 for a bad filter window.
int retrieve(MSG* msg, HWND filter, UINT lo, UINT hi, UINT flags, bool wait) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (filter != nullptr && filter != kThreadMessagesOnly && !findWindow(filter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    QueuePtr q = currentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return -1;
    }
    const bool remove = !wait ? (flags & PM_REMOVE) != 0 : true;
    win::CheckedUniqueLock lk(q->mu);
    for (;;) {
        serveAllSentLocked(*q, lk);
        if (takeLocked(*q, msg, filter, lo, hi, remove))
            return wait && msg->message == WM_QUIT ? 0 : 1;
        if (!wait) return 0;
        waitLocked(*q, lk, nextDueLocked(*q, filter, lo, hi));
    }
}

// Marks the queue changed for a MsgWaitForMultipleObjects under way. REQUIRES: q.mu held.
void timersChangedLocked(Queue& q) {
    q.mu.AssertHeld();
    if (q.kernelWaiters.load() > 0) q.timersChanged = true;
}

// Ends a window on its own thread: marks it dead, drops its timers and fails the sends that
// wait for it. Sends no messages.
void retireWindow(const WindowPtr& w) {
    std::vector<SentPtr> failed;
    {
        win::CheckedLock lk(w->queue->mu);
        w->alive.store(false);
        auto& timers = w->queue->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.hwnd == w->hwnd; }),
                     timers.end());
        auto& sent = w->queue->sent;
        for (auto it = sent.begin(); it != sent.end();) {
            if ((*it)->hwnd == w->hwnd) {
                failed.push_back(std::move(*it));
                it = sent.erase(it);
            } else {
                ++it;
            }
        }
        timersChangedLocked(*w->queue);
    }
    for (auto& sm : failed) completeSend(sm, false, 0);
    Globals& s = g();
    {
        win::CheckedWriteLock lk(s.windowsMu);
        s.windows.erase(serialOf(w->hwnd));
    }
    HWND expected = w->hwnd;
    s.foreground.compare_exchange_strong(expected, nullptr);
    w->cls->windows.fetch_sub(1);
}

std::vector<WindowPtr> childrenOf(HWND parent) {
    std::vector<WindowPtr> children;
    Globals& s = g();
    win::CheckedSharedLock lk(s.windowsMu);
    for (auto& [serial, w] : s.windows)
        if (w->parent == parent && w->alive.load()) children.push_back(w);
    return children;
}

void destroyWithMessages(const WindowPtr& w) {
    w->destroying = true;
    callProc(procOf(*w), w->hwnd, WM_DESTROY, 0, 0);
    for (auto& child : childrenOf(w->hwnd))
        if (child->tid == w->tid && !child->destroying) destroyWithMessages(child);
    callProc(procOf(*w), w->hwnd, WM_NCDESTROY, 0, 0);
    retireWindow(w);
}

void onThreadExit(void* arg) {
    auto* raw = static_cast<Queue*>(arg);
    t_exiting = true;
    t_queue = nullptr;
    Globals& s = g();
    QueuePtr q;
    {
        win::CheckedLock lk(s.queuesMu);
        auto it = s.queues.find(raw->tid);
        if (it == s.queues.end() || it->second.get() != raw) return;
        q = std::move(it->second);
        s.queues.erase(it);
    }
    std::vector<WindowPtr> own;
    {
        win::CheckedSharedLock lk(s.windowsMu);
        for (auto& [serial, w] : s.windows)
            if (w->queue == q) own.push_back(w);
    }
    for (auto& w : own) retireWindow(w);
    std::deque<SentPtr> pending;
    {
        win::CheckedLock lk(q->mu);
        q->dead = true;
        pending.swap(q->sent);
        q->posted.clear();
        q->timers.clear();
    }
    for (auto& sm : pending) completeSend(sm, false, 0);
    if (q->wakeHandle != nullptr) CloseHandle(q->wakeHandle);
}

// Sends to a window of another thread of this process and waits. Answers whether the
// procedure ran; sets the last error when it did not.
bool sendAcross(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                DWORD timeoutMs, LRESULT* result) {
    QueuePtr self = currentQueue();
    if (!self) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = w->hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->sender = self;
    {
        win::CheckedLock lk(w->queue->mu);
        if (w->queue->dead || !w->alive.load()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        w->queue->sent.push_back(sm);
    }
    wakeQueue(*w->queue);

    const bool bounded = timeoutMs != INFINITE;
    const auto deadline = bounded ? win::clock::DeadlineAfter(timeoutMs) : win::clock::RealTime{};
    const bool serve = (flags & SMTO_BLOCK) == 0;
    win::CheckedUniqueLock lk(self->mu);
    sm->sender->mu.AssertHeld();  // the same mutex: the sender is this thread's queue
    for (;;) {
        if (sm->done) break;
        if (serve && !self->sent.empty()) {
            serveAllSentLocked(*self, lk);
            continue;
        }
        if (!bounded) {
            self->cv.wait(lk);
        } else if (self->cv.wait_until(lk, deadline) == std::cv_status::timeout && !sm->done &&
                   std::chrono::steady_clock::now() >= deadline) {
            lk.unlock();
            win::CheckedLock tlk(w->queue->mu);
            auto& sent = w->queue->sent;
            sent.erase(std::remove(sent.begin(), sent.end(), sm), sent.end());
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
    if (!sm->delivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (result) *result = sm->result;
    return true;
}

// The show state travels as this message (never given to a window procedure): wParam 0 asks
// whether the window is minimised, 1 applies the ShowWindow command in lParam.
constexpr UINT kShowStateMessage = 0x03FE;
constexpr UINT kShowStateTimeoutMs = 10000;

bool sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                 LRESULT* result);

LRESULT showState(const WindowPtr& w, WPARAM op, LPARAM cmdShow) {
    bool was = false;
    bool now = false;
    {
        win::CheckedLock lk(w->mu);
        was = (w->style & win::WS_MINIMIZE) != 0;
        now = was;
        if (op == 1) {
            if (cmdShow == win::SW_MINIMIZE || cmdShow == win::SW_SHOWMINIMIZED) now = true;
            if (cmdShow == win::SW_RESTORE || cmdShow == win::SW_SHOWNORMAL || cmdShow == win::SW_SHOW)
                now = false;
            w->style = now ? (w->style | win::WS_MINIMIZE) : (w->style & ~win::WS_MINIMIZE);
        }
    }
    if (now != was)
        sendMessage(w->hwnd, WM_SIZE, now ? win::SIZE_MINIMIZED : win::SIZE_RESTORED, 0, 0,
                    kShowStateTimeoutMs, nullptr);
    return was ? 1 : 0;
}

bool sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                 LRESULT* result) {
    if (isForeign(hwnd)) {
        auto r = router();
        if (r) {
            try {
                return r->SendMessage(hwnd, msg, wParam, lParam, flags, timeoutMs, result) != 0;
            } catch (...) {
            }
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        if (auto r = localRouter(hwnd); r && msg != kShowStateMessage) {
            try {
                return r->SendMessage(hwnd, msg, wParam, lParam, flags, timeoutMs, result) != 0;
            } catch (...) {
            }
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (msg == kShowStateMessage) {
        LRESULT r = showState(w, wParam, lParam);
        if (result) *result = r;
        return true;
    }
    if (w->tid == GetCurrentThreadId()) {
        LRESULT r = callProc(procOf(*w), hwnd, msg, wParam, lParam);
        if (result) *result = r;
        return true;
    }
    return sendAcross(w, msg, wParam, lParam, flags, timeoutMs, result);
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || isAtom(wc->lpszClassName) || *wc->lpszClassName == 0 ||
        wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Globals& s = g();
    win::CheckedLock lk(s.classesMu);
    std::wstring key = classKey(wc->lpszClassName);
    if (s.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (s.nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->atom = s.nextAtom++;
    cls->proc = wc->lpfnWndProc;
    cls->windowExtra = wc->cbWndExtra;
    cls->instance = wc->hInstance;
    s.classes.emplace(key, cls);
    s.atoms.emplace(cls->atom, cls);
    return cls->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    Globals& s = g();
    win::CheckedLock lk(s.classesMu);
    auto cls = findClassLocked(className);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->windows.load() > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    s.classes.erase(classKey(cls->name.c_str()));
    s.atoms.erase(cls->atom);
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (parent != nullptr && parent != HWND_MESSAGE && !findWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    QueuePtr q = currentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    Globals& s = g();
    auto w = std::make_shared<Window>();
    {
        win::CheckedLock lk(s.classesMu);
        w->cls = findClassLocked(className);
        if (!w->cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        w->cls->windows.fetch_add(1);
    }
    w->tid = q->tid;
    w->queue = q;
    w->parent = parent;
    w->instance = instance;
    {
        win::CheckedLock init(w->mu);  // not shared yet: free, and every write is under it
        w->proc = w->cls->proc;
        w->style = style;
        w->exStyle = exStyle;
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->extra.assign(static_cast<size_t>(w->cls->windowExtra), 0);
    }
    {
        win::CheckedWriteLock lk(s.windowsMu);
        if (s.nextSerial == 0xFFFFFFFFu) {
            w->cls->windows.fetch_sub(1);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        uint32_t serial = s.nextSerial++;
        w->hwnd = win::MakeWindowHandle(ownPid(), serial);
        s.windows.emplace(serial, w);
    }
    CREATESTRUCTW cs{param, instance, menu,        parent,     height,    width,
                     y,     x,        LONG(style), windowName, className, exStyle};
    LPARAM csArg = reinterpret_cast<LPARAM>(&cs);
    if (!callProc(procOf(*w), w->hwnd, WM_NCCREATE, 0, csArg)) {
        callProc(procOf(*w), w->hwnd, WM_NCDESTROY, 0, 0);
        retireWindow(w);
        return nullptr;
    }
    if (callProc(procOf(*w), w->hwnd, WM_CREATE, 0, csArg) == -1) {
        destroyWithMessages(w);
        return nullptr;
    }
    return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        SetLastError(isForeign(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!w->destroying) destroyWithMessages(w);
    return TRUE;
}

BOOL win::IsIconic(HWND hwnd) {
    LRESULT r = 0;
    return sendMessage(hwnd, kShowStateMessage, 0, 0, 0, kShowStateTimeoutMs, &r) && r != 0 ? TRUE
                                                                                            : FALSE;
}

BOOL win::ShowWindow(HWND hwnd, int cmdShow) {
    LRESULT r = 0;
    return sendMessage(hwnd, kShowStateMessage, 1, cmdShow, 0, kShowStateTimeoutMs, &r) && r != 0
               ? TRUE
               : FALSE;
}

BOOL IsWindow(HWND hwnd) {
    if (!isForeign(hwnd) && findWindow(hwnd)) return TRUE;
    auto r = isForeign(hwnd) ? router() : localRouter(hwnd);
    if (!r) return FALSE;
    try {
        return r->IsWindow(hwnd) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    if (processId) *processId = 0;
    WindowPtr w = isForeign(hwnd) ? nullptr : findWindow(hwnd);
    if (w) {
        if (processId) *processId = ownPid();
        return w->tid;
    }
    // A window of another process, or of another window layer of this one.
    DWORD tid = 0;
    if (auto r = isForeign(hwnd) ? router() : localRouter(hwnd)) {
        try {
            tid = r->GetWindowThreadId(hwnd);
        } catch (...) {
            tid = 0;
        }
    }
    if (tid == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = win::WindowProcessId(hwnd);
    return tid;
}

namespace {

// REQUIRES: w.mu held. The field of a window long index, or null for a bad index.
LONG_PTR* fieldLocked(Window& w, int index) {
    w.mu.AssertHeld();
    switch (index) {
        case GWLP_USERDATA:
            return &w.userData;
        case GWLP_ID:
            return &w.id;
        case GWL_STYLE:
            return &w.style;
        case GWL_EXSTYLE:
            return &w.exStyle;
        default:
            return nullptr;
    }
}

// REQUIRES: w.mu held.
bool extraIndexOk(const Window& w, int index) QOR_REQUIRES(w.mu) {
    w.mu.AssertHeld();
    return index >= 0 && size_t(index) + sizeof(LONG_PTR) <= w.extra.size();
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    win::CheckedLock lk(w->mu);
    SetLastError(ERROR_SUCCESS);
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
    if (index == GWLP_HINSTANCE) return reinterpret_cast<LONG_PTR>(w->instance);
    if (index == GWLP_HWNDPARENT)
        return w->parent == HWND_MESSAGE ? 0 : reinterpret_cast<LONG_PTR>(w->parent);
    if (LONG_PTR* field = fieldLocked(*w, index)) return *field;
    if (extraIndexOk(*w, index)) {
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    win::CheckedLock lk(w->mu);
    SetLastError(ERROR_SUCCESS);
    if (index == GWLP_WNDPROC) {
        if (value == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        auto previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return previous;
    }
    if (LONG_PTR* field = fieldLocked(*w, index)) {
        LONG_PTR previous = *field;
        *field = value;
        return previous;
    }
    if (extraIndexOk(*w, index)) {
        LONG_PTR previous;
        std::memcpy(&previous, w->extra.data() + index, sizeof previous);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return previous;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        default:
            return 0;
    }
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return retrieve(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return retrieve(msg, hwnd, filterMin, filterMax, removeFlags, false) == 1 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr) return FALSE;
    switch (msg->message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            switch (msg->wParam) {
                case VK_BACK:
                case VK_TAB:
                case VK_RETURN:
                case VK_ESCAPE:
                case VK_SPACE:
                    PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                                 msg->wParam, msg->lParam);
                    break;
                default:
                    break;
            }
            return TRUE;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowPtr w;
    if (msg->hwnd != nullptr) {
        w = findWindow(msg->hwnd);
        if (!w || w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    if (msg->message == WM_TIMER) {
        QueuePtr q = w ? w->queue : currentQueue();
        if (!q) return 0;
        {
            win::CheckedLock lk(q->mu);
            bool live = std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
                return t.hwnd == msg->hwnd && t.id == msg->wParam;
            });
            if (!live) return 0;  // killed since it was retrieved
        }
        if (msg->lParam != 0) {
            auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
            try {
                proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            } catch (...) {
                // Exceptions do not cross the timer procedure's edge.
            }
            return 0;
        }
    }
    if (!w) return 0;  // a thread message has no procedure
    return callProc(procOf(*w), msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr) {
        QueuePtr q = currentQueue();
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return postTo(q, nullptr, nullptr, msg, wParam, lParam);
    }
    if (hwnd == HWND_BROADCAST) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (isForeign(hwnd)) {
        if (auto r = router()) {
            try {
                return r->PostMessage(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
            } catch (...) {
            }
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        if (auto r = localRouter(hwnd)) {
            try {
                return r->PostMessage(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
            } catch (...) {
            }
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return postTo(w->queue, w.get(), hwnd, msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    QueuePtr q = threadId == GetCurrentThreadId() ? currentQueue() : queueOfThread(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return postTo(q, nullptr, nullptr, msg, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    return sendMessage(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result) ? result : 0;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, PDWORD_PTR result) {
    LRESULT r = 0;
    if (!sendMessage(hwnd, msg, wParam, lParam, flags, timeoutMs, &r)) return 0;
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
}

void PostQuitMessage(int exitCode) {
    QueuePtr q = currentQueue();
    if (!q) return;
    {
        win::CheckedLock lk(q->mu);
        q->quit = true;
        q->quitCode = exitCode;
    }
    wakeQueue(*q);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    QueuePtr q;
    WindowPtr w;
    if (hwnd != nullptr) {
        w = findWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue;
    } else {
        q = currentQueue();
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return 0;
        }
    }
    UINT elapse = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    UINT_PTR answer;
    {
        win::CheckedLock lk(q->mu);
        if (q->dead || (w && !w->alive.load())) {  // destroyed meanwhile
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (hwnd == nullptr && it == q->timers.end()) {
            id = q->nextThreadTimerId++;
            if (q->nextThreadTimerId == 0) q->nextThreadTimerId = 1;
        }
        Timer timer{hwnd, id, elapse, win::clock::NowMs() + elapse, proc};
        if (it != q->timers.end())
            *it = timer;
        else
            q->timers.push_back(timer);
        timersChangedLocked(*q);
        answer = id != 0 ? id : 1;
    }
    wakeQueue(*q);
    return answer;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    QueuePtr q;
    if (hwnd != nullptr) {
        WindowPtr w = findWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    } else {
        q = currentQueue();
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
    }
    {
        win::CheckedLock lk(q->mu);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it == q->timers.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        q->timers.erase(it);
        timersChangedLocked(*q);
    }
    wakeQueue(*q);
    return TRUE;
}

HWND GetForegroundWindow() { return g().foreground.load(); }

BOOL SetForegroundWindow(HWND hwnd) {
    if (!findWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    g().foreground.store(hwnd);
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int, int, int, int, UINT) {
    WindowPtr w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    win::CheckedLock lk(w->mu);
    if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                DWORD wakeMask) {
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    QueuePtr q = currentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return WAIT_FAILED;
    }
    if (!q->wake) {
        q->wake = std::make_shared<WakeObject>(q);
        q->wakeHandle = win::detail::InsertHandle(q->wake);
    }
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(q->wakeHandle);

    struct Registration {
        Queue& q;
        explicit Registration(Queue& queue, DWORD mask) : q(queue) {
            win::CheckedLock lk(q.mu);
            q.waitMask = mask;
            q.timersChanged = false;
            q.kernelWaiters.fetch_add(1);
        }
        ~Registration() {
            win::CheckedLock lk(q.mu);
            q.kernelWaiters.fetch_sub(1);
            q.timersChanged = false;
        }
    } registration(*q, wakeMask);

    const bool bounded = timeoutMs != INFINITE;
    const uint64_t end = bounded ? win::clock::NowMs() + timeoutMs : UINT64_MAX;
    for (;;) {
        uint64_t now = win::clock::NowMs();
        uint64_t until = end;
        {
            win::CheckedLock lk(q->mu);
            q->timersChanged = false;
            if (wakeMask & QS_TIMER) until = std::min(until, nextDueLocked(*q, nullptr, 0, 0));
        }
        DWORD slice = INFINITE;
        if (until != UINT64_MAX)
            slice = until <= now ? 0
                                 : static_cast<DWORD>(std::min<uint64_t>(until - now, INFINITE - 1));
        DWORD r = WaitForMultipleObjects(count + 1, all.data(), FALSE, slice);
        if (r == WAIT_TIMEOUT) {
            if (bounded && win::clock::NowMs() >= end) return WAIT_TIMEOUT;
            continue;  // a timer fell due: the next round sees it as input
        }
        if (r == WAIT_OBJECT_0 + count) {
            win::CheckedLock lk(q->mu);
            if (!hasInputLocked(*q, wakeMask, win::clock::NowMs())) continue;  // timers changed
        }
        return r;
    }
}

namespace win {

HWND SetForegroundWindowForTest(HWND hwnd) { return g().foreground.exchange(hwnd); }

std::shared_ptr<ForeignWindowRouter> SetForeignWindowRouter(std::shared_ptr<ForeignWindowRouter> router) {
    Globals& s = g();
    win::CheckedLock lk(s.routerMu);
    std::swap(s.router, router);
    return router;
}

std::shared_ptr<ForeignWindowRouter> SetLocalWindowRouter(std::shared_ptr<ForeignWindowRouter> router) {
    Globals& s = g();
    win::CheckedLock lk(s.routerMu);
    std::swap(s.localRouter, router);
    return router;
}

HWND ReserveWindowHandle() {
    Globals& s = g();
    win::CheckedWriteLock lk(s.windowsMu);
    if (s.nextSerial == 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return MakeWindowHandle(ownPid(), s.nextSerial++);
}

DWORD WindowProcessId(HWND hwnd) {
    uint64_t pid = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)) >> 32;
    if (pid == 0 || pid > kMaxPid || serialOf(hwnd) == 0) return 0;
    return static_cast<DWORD>(pid);
}

HWND MakeWindowHandle(DWORD processId, uint32_t serial) {
    return reinterpret_cast<HWND>((static_cast<uintptr_t>(processId) << 32) | serial);
}

}  // namespace win
