/*
 * Turns delayed requests into posts: SetTimer records a project, drawing and state under a fresh
 * id and starts a window timer, and when it expires the window's thread goes through WindowProc to
 * OnTimer, which takes the record out and calls the project. g_mutex guards only the instance
 * pointer, while section_ guards the timer records and the window handle. The static operations
 * copy the instance pointer through Instance and let g_mutex go before they enter section_. Create
 * has to succeed before timers can be set, and Destroy ends the thread before it gives up its
 * reference.
 */
#include "project/file_wnd.h"

#include <vector>

#include "platform/win/module.h"
#include "platform/win/sync.h"
#include "project/file.h"
#include "project/project_impl.h"

namespace {

constexpr const wchar_t* kClassName = L"QorPrFileWnd";

win::CheckedMutex g_mutex{"the file window's g_mutex"};
std::shared_ptr<QorPrFileWnd> g_instance QOR_GUARDED_BY(g_mutex);

}  // namespace

// The sections this thread holds through a Guard, for AssertSectionHeld.
thread_local int t_guardsHeld = 0;

QorPrFileWnd::Guard::Guard(std::shared_ptr<QorPrFileWnd> wnd) : wnd_(std::move(wnd)) {
    // A null wnd_ makes both constructor and destructor do nothing. That also covers a moved-from
    // Guard, whose shared_ptr is empty, so the section is left just once.
    if (!wnd_) return;
    EnterCriticalSection(&wnd_->section_);
    ++t_guardsHeld;
}

// Has to run on the thread that entered, since both the section's ownership and t_guardsHeld
// belong to that thread. wnd_ is released after this body, so the section still exists when it is
// left.
QorPrFileWnd::Guard::~Guard() {
    if (!wnd_) return;
    --t_guardsHeld;
    LeaveCriticalSection(&wnd_->section_);
}

// Sees holds taken through a Guard only; a plain EnterCriticalSection, as the static operations
// here use, does not raise the count.
void QorPrFileWnd::AssertSectionHeld(const char* where) {
#if QOR_LOCK_CHECKS
    if (t_guardsHeld == 0) win::LockNotHeld("QorPrFileWnd::section_", where);
#else
    (void)where;
#endif
}

QorPrFileWnd::QorPrFileWnd() { InitializeCriticalSection(&section_); }

QorPrFileWnd::~QorPrFileWnd() {
    for (auto& [id, timer] : timers_) {
        // Only probes belong to their timer record; the drawings of other records are owned
        // elsewhere and must not be deleted here.
        if (timer.state == QorPrFile::ConfirmRemoved) delete timer.drawing;
    }
    timers_.clear();
    DeleteCriticalSection(&section_);
}

std::shared_ptr<QorPrFileWnd> QorPrFileWnd::Instance() {
    win::CheckedLock lock(g_mutex);
    return g_instance;
}

bool QorPrFileWnd::Exists() { return Instance() != nullptr; }

bool QorPrFileWnd::Create() {
    win::CheckedLock lock(g_mutex);
    if (g_instance) return true;
    std::shared_ptr<QorPrFileWnd> wnd(new (std::nothrow) QorPrFileWnd());
    if (!wnd) return false;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr));
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // an existing registration (after a failed Destroy) is fine

    wnd->ready_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wnd->ready_.IsValid()) return false;
    // The thread gets a raw pointer and holds no reference. The object outlives it because the
    // failure path below and Destroy both wait for the thread to end before letting go.
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, wnd.get(), 0, &wnd->threadId_);
    if (thread == nullptr) return false;
    wnd->thread_.Attach(thread);
    // Waiting with g_mutex held cannot deadlock: up to the signal the thread takes section_ but
    // not g_mutex.
    WaitForSingleObject(wnd->ready_.Get(), INFINITE);
    if (wnd->window_ == nullptr) {
        // The thread could not make its window and has ended.
        WaitForSingleObject(thread, INFINITE);
        return false;
    }
    g_instance = std::move(wnd);
    return true;
}

void QorPrFileWnd::Destroy() {
    std::shared_ptr<QorPrFileWnd> wnd;
    {
        win::CheckedLock lock(g_mutex);
        // Taking the pointer out ends the hold on g_mutex before the long wait below. From here
        // Instance answers null, so new calls return at once instead of blocking until the thread
        // has ended.
        wnd = std::move(g_instance);
    }
    if (!wnd) return;
    if (wnd->thread_.IsValid()) {
        // The thread's message queue is sure to exist, because Create returned true only after the
        // thread had made its window. Destroy must not run on that thread, as it would wait for
        // itself.
        PostThreadMessageW(wnd->threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(wnd->thread_.Get(), INFINITE);
        wnd->thread_.Close();
    }
    {
        // Timers set by calls that raced with this Destroy can no longer fire: the window is
        // gone. Their probes are deleted with the object.
        EnterCriticalSection(&wnd->section_);
        wnd->window_ = nullptr;
        LeaveCriticalSection(&wnd->section_);
    }
    wnd.reset();
    // UnregisterClassW needs the class's windows to be gone; the thread destroyed its window
    // before it ended.
    UnregisterClassW(kClassName, reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)));
}

DWORD WINAPI QorPrFileWnd::ThreadMain(LPVOID param) {
    auto* self = static_cast<QorPrFileWnd*>(param);
    HWND hwnd = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr);
    if (hwnd != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnterCriticalSection(&self->section_);
    self->window_ = hwnd;
    LeaveCriticalSection(&self->section_);
    // Signalled on failure as well, so that Create wakes up and finds window_ null.
    SetEvent(self->ready_.Get());
    if (hwnd == nullptr) return 1;

    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // 0 is the WM_QUIT from Destroy and -1 an error; both end the loop.
        if (got == 0 || got == -1) break;
        if (msg.hwnd == hwnd) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    EnterCriticalSection(&self->section_);
    // Cleared before DestroyWindow so that a SetTimer entering the section next sees null and
    // answers false, rather than using a dying window.
    self->window_ = nullptr;
    LeaveCriticalSection(&self->section_);
    DestroyWindow(hwnd);
    return 0;
}

LRESULT QorPrFileWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Window creation is abandoned unless WM_NCCREATE is answered with TRUE.
    if (msg == WM_NCCREATE) return TRUE;
    if (msg == WM_TIMER) {
        // Window timers repeat until killed; this makes each one fire once.
        KillTimer(hwnd, wParam);
        auto* self = reinterpret_cast<QorPrFileWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) self->OnTimer(wParam);
    }
    (void)lParam;
    return 1;
}

void QorPrFileWnd::OnTimer(UINT_PTR id) {
    EnterCriticalSection(&section_);
    // KillTimer does not remove a WM_TIMER already in the queue, so a cancelled id can still
    // arrive. Ids are not reused: if timer 2 was replaced by 3, a late message for 2 finds nothing
    // and only 3 posts.
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        Timer timer = it->second;
        timers_.erase(it);
        // Posted under the section: a drawing whose timer was cancelled gets no post.
        timer.project->PostFileState(timer.drawing, timer.state);
    }
    LeaveCriticalSection(&section_);
}

void QorPrFileWnd::CancelTimerLocked(QorPrFile* drawing) {
    win::AssertCriticalSectionHeld(&section_, "QorPrFileWnd::section_");
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.drawing != drawing) continue;
        if (window_ != nullptr) ::KillTimer(window_, it->first);
        timers_.erase(it);
        // One match is enough, because SetTimer cancels before it adds and a drawing thus has at
        // most one record. The drawing itself is left alone, even a probe.
        return;
    }
}

// With 200 ms asked for at time 0 and again at 150, the first timer is dropped and the post comes
// at about 350. The section is re-entrant, so a thread that holds a Guard may call this.
bool QorPrFileWnd::SetTimer(QorPrProjectImpl* project, QorPrFile* drawing, uint32_t ms, int32_t state) {
    std::shared_ptr<QorPrFileWnd> wnd = Instance();
    if (!wnd) return false;
    EnterCriticalSection(&wnd->section_);
    bool set = false;
    if (wnd->window_ != nullptr) {
        wnd->CancelTimerLocked(drawing);
        uint64_t id = ++wnd->lastTimerId_;
        wnd->timers_[id] = Timer{project, drawing, state};
        set = ::SetTimer(wnd->window_, static_cast<UINT_PTR>(id), ms, nullptr) != 0;
        // By now the drawing's earlier timer is cancelled too, so failing here leaves it with none
        // pending.
        if (!set) wnd->timers_.erase(id);
    }
    LeaveCriticalSection(&wnd->section_);
    return set;
}

void QorPrFileWnd::CancelTimer(QorPrFile* drawing) {
    std::shared_ptr<QorPrFileWnd> wnd = Instance();
    if (!wnd) return;
    EnterCriticalSection(&wnd->section_);
    wnd->CancelTimerLocked(drawing);
    LeaveCriticalSection(&wnd->section_);
}

void QorPrFileWnd::CancelProjectTimers(QorPrProjectImpl* project) {
    std::shared_ptr<QorPrFileWnd> wnd = Instance();
    if (!wnd) return;
    std::vector<QorPrFile*> probes;
    EnterCriticalSection(&wnd->section_);
    for (auto it = wnd->timers_.begin(); it != wnd->timers_.end();) {
        if (it->second.project != project) {
            ++it;
            continue;
        }
        if (wnd->window_ != nullptr) ::KillTimer(wnd->window_, it->first);
        if (it->second.state == QorPrFile::ConfirmRemoved) probes.push_back(it->second.drawing);
        it = wnd->timers_.erase(it);
    }
    LeaveCriticalSection(&wnd->section_);
    // Deleted after this call has left the section, from a list of their own: their records are
    // already out of timers_, so neither OnTimer nor the destructor can reach them again.
    for (QorPrFile* probe : probes) delete probe;
}

QorPrFileWnd::Guard QorPrFileWnd::Lock() { return Guard(Instance()); }

size_t QorPrFileWnd::PendingTimers(QorPrProjectImpl* project) {
    std::shared_ptr<QorPrFileWnd> wnd = Instance();
    if (!wnd) return 0;
    EnterCriticalSection(&wnd->section_);
    size_t n = 0;
    for (const auto& [id, timer] : wnd->timers_) {
        if (project == nullptr || timer.project == project) ++n;
    }
    LeaveCriticalSection(&wnd->section_);
    return n;
}

uint64_t QorPrFileWnd::NextTimerId() {
    std::shared_ptr<QorPrFileWnd> wnd = Instance();
    // 0 cannot be mistaken for a timer's id, since the first one given is 2.
    if (!wnd) return 0;
    EnterCriticalSection(&wnd->section_);
    uint64_t next = wnd->lastTimerId_ + 1;
    LeaveCriticalSection(&wnd->section_);
    return next;
}
