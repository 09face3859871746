#include "worker/lock_monitor.h"

#include <mutex>

#include "libs/fenwold/ut_file.h"
#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "platform/win/process.h"
#include "platform/win/sync.h"
#include "worker/primitives.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr DWORD kPassPeriodMs = 3072;
constexpr DWORD kStopPollMs = 50;
constexpr DWORD kStopLimitMs = 60000;

bool Signalled(HANDLE event) {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

win::CheckedMutex g_mutex{"the lock monitor's g_mutex"};
std::shared_ptr<QorWtLockMonitor> g_monitor QOR_GUARDED_BY(g_mutex);
LONG g_holders QOR_GUARDED_BY(g_mutex) = 0;

}  // namespace

struct QorWtLockMonitor::Shared {
    QorWtHandle stopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    QorWtMutex lock{"QorWtLockMonitor::lock"};
    QorWtHandle thread QOR_GUARDED_BY(lock){INVALID_HANDLE_VALUE};
    QorWtHandle wakeEvent QOR_GUARDED_BY(lock){INVALID_HANDLE_VALUE};
    std::vector<std::wstring> files QOR_GUARDED_BY(lock);

    bool Stopped() const { return Signalled(stopEvent.Get()); }
    // REQUIRES: lock held.
    bool Wake(const std::shared_ptr<Shared>& self) QOR_REQUIRES(lock);
    static DWORD WINAPI ThreadMain(LPVOID param);
};

bool QorWtLockMonitor::Shared::Wake(const std::shared_ptr<Shared>& self) {
    lock.AssertHeld();
    if (!wakeEvent.IsValid()) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) return false;
        wakeEvent.Attach(event);
    }
    if (!thread.IsValid()) {
        auto* param = new std::shared_ptr<Shared>(self);
        HANDLE h = CreateThread(nullptr, 0, ThreadMain, param, 0, nullptr);
        if (h == nullptr) {
            delete param;
            return false;
        }
        thread.Attach(h);
        SetThreadPriority(h, THREAD_PRIORITY_BELOW_NORMAL);
    }
    return SetEvent(wakeEvent.Get()) != FALSE;
}

// The lock is let go and taken again through the loop, and re-taken recursively at the end:
// beyond what the analysis follows. Its REQUIRES callees check the hold at run time.
QOR_NO_THREAD_SAFETY_ANALYSIS DWORD WINAPI QorWtLockMonitor::Shared::ThreadMain(LPVOID param) {
    std::shared_ptr<Shared> keep = std::move(*static_cast<std::shared_ptr<Shared>*>(param));
    delete static_cast<std::shared_ptr<Shared>*>(param);
    Shared& s = *keep;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.lock, kLockTimeoutMs, &stop, 1);
    bool emptied = false;
    while (lock.IsLocked() && !s.Stopped() && !emptied) {
        HANDLE waits[2] = {stop, s.wakeEvent.Get()};
        lock.Unlock();
        WaitForMultipleObjects(2, waits, FALSE, kPassPeriodMs);
        if (s.Stopped() || !lock.Lock(kLockTimeoutMs)) continue;
        std::vector<std::wstring> kept;
        bool interrupted = false;
        for (const std::wstring& path : s.files) {
            if (s.Stopped() || Signalled(waits[1])) {
                // The wake was consumed by the test; a new look follows at once.
                if (!s.Stopped()) SetEvent(waits[1]);
                interrupted = true;
                break;
            }
            int fd = -1;
            if (_wsopen_s(&fd, path.c_str(), _O_RDWR, _SH_DENYWR, 0) == 0 && fd >= 0) {
                _close(fd);
                DeleteFileW(path.c_str());  // nobody holds it
            } else if (QorUtFile::FileExists(path)) {
                kept.push_back(path);  // somebody holds it
            }
        }
        if (!interrupted) s.files = std::move(kept);
        emptied = s.files.empty();
    }
    // Ending and forgetting the handle happen under the lock, so a later AddFile starts anew.
    QorWtMutexLock endLock(s.lock, INFINITE);
    s.thread.Close();
    return 0;
}

bool QorWtLockMonitor::Acquire() {
    win::CheckedLock g(g_mutex);
    if (g_holders > 0) {
        ++g_holders;
        return true;
    }
    std::shared_ptr<QorWtLockMonitor> monitor(new (std::nothrow) QorWtLockMonitor());
    if (!monitor) return false;
    g_monitor = std::move(monitor);
    g_holders = 1;
    return true;
}

void QorWtLockMonitor::Release() {
    std::shared_ptr<QorWtLockMonitor> old;
    {
        win::CheckedLock g(g_mutex);
        if (g_holders <= 0) return;
        if (--g_holders > 0) return;
        old = std::move(g_monitor);
    }
    if (old) old->Stop();
}

std::shared_ptr<QorWtLockMonitor> QorWtLockMonitor::Get() {
    win::CheckedLock g(g_mutex);
    return g_monitor;
}

QorWtLockMonitor::QorWtLockMonitor() : shared_(std::make_shared<Shared>()) {}

QorWtLockMonitor::~QorWtLockMonitor() { SetEvent(shared_->stopEvent.Get()); }

void QorWtLockMonitor::AddFile(const std::wstring& lockFilePath) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.lock, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked() || s.Stopped()) return;
    s.files.push_back(lockFilePath);
    s.Wake(shared_);
}

bool QorWtLockMonitor::AddFiles(const std::vector<std::wstring>& drawingPaths,
                                const std::wstring& extension) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.lock, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked() || s.Stopped()) return false;
    for (const std::wstring& path : drawingPaths)
        s.files.push_back(QorUtFile::AppendExtn(path, extension, true));
    return s.Wake(shared_);
}

void QorWtLockMonitor::RemoveFile(const std::wstring& lockFilePath) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.lock, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked() || s.Stopped()) return;
    for (auto it = s.files.begin(); it != s.files.end(); ++it) {
        if (*it == lockFilePath) {
            s.files.erase(it);
            break;
        }
    }
    if (s.thread.IsValid() || !s.files.empty()) s.Wake(shared_);
}

bool QorWtLockMonitor::Stop() {
    Shared& s = *shared_;
    SetEvent(s.stopEvent.Get());
    HANDLE thread = nullptr;
    {
        QorWtMutexLock lock(s.lock, INFINITE);
        if (s.thread.IsValid()) {
            DuplicateHandle(GetCurrentProcess(), s.thread.Get(), GetCurrentProcess(), &thread, 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
        }
    }
    if (thread == nullptr) return true;
    bool ended = true;
    uint64_t start = GetTickCount64();
    while (WaitForSingleObject(thread, kStopPollMs) == WAIT_TIMEOUT) {
        if (GetTickCount64() - start > kStopLimitMs) {
            ended = false;  // abandoned; it keeps its data and ends at its next look
            break;
        }
    }
    CloseHandle(thread);
    return ended;
}

std::vector<std::wstring> QorWtLockMonitor::ListedFiles() {
    QorWtMutexLock lock(shared_->lock, INFINITE);
    return shared_->files;
}

bool QorWtLockMonitor::ThreadRunning() {
    QorWtMutexLock lock(shared_->lock, INFINITE);
    return shared_->thread.IsValid();
}
