// Folder change notification on inotify and epoll.
//
// Design notes.
// One inotify instance per watched folder handle (DirectoryWatch), all polled by one
// notifier thread through epoll. Every field of every watch is guarded by IoLock().
//
//   inotify events --Drain--> [held move-from] --> queue of records --TryComplete--> read
//
// Invariants:
//  1. A RENAMED_OLD_NAME record in the queue is always directly followed by its
//     RENAMED_NEW_NAME record; Fill never separates them.
//  2. queueBytes is the formatted size of the queue; it never exceeds budget (the last
//     read's buffer length): crossing it drops the queue and sets overflow.
//  3. While overflow is set the queue is empty and new changes are dropped; the next read
//     completes with 0 bytes and clears it.
//  4. `held` is an IN_MOVED_FROM still waiting for its IN_MOVED_TO; it becomes a REMOVED
//     record at its deadline (notifier thread), on the next IN_MOVED_FROM, on a create or
//     delete in the folder, or when the folder goes.
//  5. A pending read is finished exactly once: by TryComplete, CancelIo or the last close.
//     Finishing writes the caller's OVERLAPPED and bytes count under IoLock(), so after
//     CancelIo or CloseHandle returns, nothing writes into the caller's memory.
//
// Drain runs on the notifier thread when epoll reports events, and in
// ReadDirectoryChangesW before a new read, so changes made before the call are seen by it.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/win/change_notify.h"
#include "platform/win/clock.h"
#include "platform/win/kernel.h"
#include "platform/win/linux/file_internal.h"
#include "platform/win/strings.h"

namespace win::detail {

namespace {

struct SyncWait {
    bool done = false;
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

struct PendingRead {
    char* buffer = nullptr;
    DWORD length = 0;
    LPDWORD bytesReturned = nullptr;
    LPOVERLAPPED overlapped = nullptr;
    std::shared_ptr<CompletionPort> port;
    ULONG_PTR key = 0;
    SyncWait* sync = nullptr;  // a waiting synchronous call
};

struct ChangeRecord {
    DWORD action;
    std::wstring name;
};

struct HeldMove {
    uint32_t cookie;
    std::wstring name;
    clock::RealTime deadline;
};

// Bytes asked of inotify per read; a test makes it one event to split every rename.
std::atomic<size_t> g_inotifyReadSize{16 * 1024};

constexpr size_t kNameOffset = offsetof(FILE_NOTIFY_INFORMATION, FileName);

size_t recordSize(const ChangeRecord& r) {
    size_t size = kNameOffset + r.name.size() * sizeof(WCHAR);
    return (size + 3) & ~size_t(3);
}

constexpr DWORD kAllFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                              FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
constexpr DWORD kDataFilters = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kAttributeFilters = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                    FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION |
                                    FILE_NOTIFY_CHANGE_SECURITY;

uint32_t inotifyMask(DWORD filter) {
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                    IN_MOVE_SELF | IN_ONLYDIR;
    if (filter & kDataFilters) mask |= IN_MODIFY;
    if (filter & kAttributeFilters) mask |= IN_ATTRIB;
    return mask;
}

}  // namespace

struct DirectoryWatch {
    uint64_t id = 0;
    int inotifyFd = -1;
    int folderFd = -1;  // a duplicate of the folder handle's descriptor
    int folderWd = -1;  // inotify watch of the folder
    int parentWd = -1;  // inotify watch of its parent, to see the folder deleted
    DWORD filter = 0;
    std::deque<ChangeRecord> queue;
    size_t queueBytes = 0;
    size_t budget = 0;
    bool overflow = false;
    bool gone = false;
    std::optional<HeldMove> held;
    std::optional<PendingRead> read;
};

namespace {

class Notifier {
public:
    static Notifier& Get() {
        static Notifier* n = new Notifier;  // never destroyed: its thread runs to the end
        return *n;
    }

    // REQUIRES: IoLock() held (each of these checks it).
    std::shared_ptr<DirectoryWatch> Create(const FileObject& folder, DWORD filter, DWORD* error)
        QOR_REQUIRES(IoLock());
    void SetFilter(DirectoryWatch& w, DWORD filter) QOR_REQUIRES(IoLock());
    void Drain(DirectoryWatch& w) QOR_REQUIRES(IoLock());
    void TryComplete(DirectoryWatch& w) QOR_REQUIRES(IoLock());
    void Finish(DirectoryWatch& w, DWORD bytes, DWORD error) QOR_REQUIRES(IoLock());
    void Remove(DirectoryWatch& w) QOR_REQUIRES(IoLock());
    void WatchParent(DirectoryWatch& w) QOR_REQUIRES(IoLock());
    static bool FolderDeleted(const DirectoryWatch& w);
    static std::string selfPath(const DirectoryWatch& w) {
        return "/proc/self/fd/" + std::to_string(w.folderFd);
    }
    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }

    std::condition_variable_any syncDone;  // signalled when a synchronous read finishes

private:
    Notifier() {
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
        std::thread([this] { Run(); }).detach();
    }

    void Run();
    void Handle(DirectoryWatch& w, const inotify_event& ev) QOR_REQUIRES(IoLock());
    void Push(DirectoryWatch& w, DWORD action, std::wstring name);
    void FlushHeld(DirectoryWatch& w);
    void SetOverflow(DirectoryWatch& w);
    DWORD Fill(DirectoryWatch& w, char* buffer, DWORD length);

    int epollFd_ = -1;
    int wakeFd_ = -1;
    uint64_t nextId_ QOR_GUARDED_BY(IoLock()) = 1;
    std::unordered_map<uint64_t, std::shared_ptr<DirectoryWatch>> watches_ QOR_GUARDED_BY(IoLock());
};

std::shared_ptr<DirectoryWatch> Notifier::Create(const FileObject& folder, DWORD filter, DWORD* error) {
    IoLock().AssertHeld();
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    auto w = std::make_shared<DirectoryWatch>();
    w->inotifyFd = fd;
    w->folderFd = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    // Watch the folder the handle holds, wherever it is now.
    w->folderWd = w->folderFd < 0 ? -1
                                  : inotify_add_watch(fd, selfPath(*w).c_str(), inotifyMask(filter));
    if (w->folderWd < 0) {
        *error = errno == ENOENT ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
        if (w->folderFd >= 0) close(w->folderFd);
        close(fd);
        return nullptr;
    }
    WatchParent(*w);
    w->id = nextId_++;
    w->filter = filter;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = w->id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        *error = ErrorFromErrno(errno);
        close(w->folderFd);
        close(fd);
        return nullptr;
    }
    watches_[w->id] = w;
    return w;
}

void Notifier::SetFilter(DirectoryWatch& w, DWORD filter) {
    IoLock().AssertHeld();
    if (filter == w.filter) return;
    w.filter = filter;
    if (w.gone) return;
    // Adding the watch again replaces the mask of the one it already has.
    inotify_add_watch(w.inotifyFd, selfPath(w).c_str(), inotifyMask(filter));
}

void Notifier::WatchParent(DirectoryWatch& w) {
    IoLock().AssertHeld();
    // A folder that is still open is not reported deleted by inotify until its last
    // descriptor goes; its parent reports the deletion of its entry instead.
    if (w.parentWd >= 0) inotify_rm_watch(w.inotifyFd, w.parentWd);
    w.parentWd = -1;
    const std::string parent = selfPath(w) + "/..";
    struct stat self, up;
    if (fstat(w.folderFd, &self) != 0 || stat(parent.c_str(), &up) != 0 ||
        (self.st_dev == up.st_dev && self.st_ino == up.st_ino)) {
        return;  // "/" has no parent
    }
    w.parentWd = inotify_add_watch(w.inotifyFd, parent.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
}

bool Notifier::FolderDeleted(const DirectoryWatch& w) {
    struct stat st;
    return fstat(w.folderFd, &st) != 0 || st.st_nlink == 0;
}

void Notifier::Remove(DirectoryWatch& w) {
    IoLock().AssertHeld();
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.inotifyFd, nullptr);
    close(w.inotifyFd);
    close(w.folderFd);
    w.inotifyFd = -1;
    w.folderFd = -1;
    watches_.erase(w.id);
}

void Notifier::SetOverflow(DirectoryWatch& w) {
    w.queue.clear();
    w.queueBytes = 0;
    w.held.reset();
    w.overflow = true;
}

void Notifier::Push(DirectoryWatch& w, DWORD action, std::wstring name) {
    if (w.overflow) return;
    if (action == FILE_ACTION_MODIFIED && !w.queue.empty() &&
        w.queue.back().action == FILE_ACTION_MODIFIED && w.queue.back().name == name) {
        return;
    }
    w.queue.push_back(ChangeRecord{action, std::move(name)});
    w.queueBytes += recordSize(w.queue.back());
    if (w.queueBytes > w.budget && action != FILE_ACTION_RENAMED_OLD_NAME) SetOverflow(w);
}

void Notifier::FlushHeld(DirectoryWatch& w) {
    if (!w.held) return;
    std::wstring name = std::move(w.held->name);
    w.held.reset();
    Push(w, FILE_ACTION_REMOVED, std::move(name));
}

void Notifier::Handle(DirectoryWatch& w, const inotify_event& ev) {
    IoLock().AssertHeld();
    const uint32_t mask = ev.mask;
    if (mask & IN_Q_OVERFLOW) {
        SetOverflow(w);
        return;
    }
    if (ev.wd != w.folderWd) {
        if (ev.wd == w.parentWd && (mask & IN_ISDIR) && !w.gone && FolderDeleted(w)) {
            FlushHeld(w);
            w.gone = true;
        }
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) {
        FlushHeld(w);
        w.gone = true;
        return;
    }
    if (mask & IN_MOVE_SELF) {
        WatchParent(w);  // moved: still watched, under its new parent
        return;
    }
    if (ev.len == 0) return;  // about the folder itself
    std::wstring name = FromUtf8(std::string_view(ev.name, strnlen(ev.name, ev.len)));
    const bool names = (mask & IN_ISDIR) ? (w.filter & FILE_NOTIFY_CHANGE_DIR_NAME) != 0
                                         : (w.filter & FILE_NOTIFY_CHANGE_FILE_NAME) != 0;
    if (mask & IN_MOVED_FROM) {
        FlushHeld(w);
        if (names && !w.overflow) {
            w.held = HeldMove{ev.cookie, std::move(name), clock::DeadlineAfter(kUnpairedMoveMs)};
        }
    } else if (mask & IN_MOVED_TO) {
        if (w.held && w.held->cookie == ev.cookie) {
            std::wstring old = std::move(w.held->name);
            w.held.reset();
            Push(w, FILE_ACTION_RENAMED_OLD_NAME, std::move(old));
            Push(w, FILE_ACTION_RENAMED_NEW_NAME, std::move(name));
        } else {
            FlushHeld(w);
            if (names) Push(w, FILE_ACTION_ADDED, std::move(name));
        }
    } else if (mask & (IN_CREATE | IN_DELETE)) {
        // The folder's lock keeps these out of the middle of a rename: the old half of a
        // move still held is a move out.
        FlushHeld(w);
        if (names)
            Push(w, (mask & IN_CREATE) ? FILE_ACTION_ADDED : FILE_ACTION_REMOVED, std::move(name));
    } else if (mask & IN_MODIFY) {
        if (w.filter & kDataFilters) Push(w, FILE_ACTION_MODIFIED, std::move(name));
    } else if (mask & IN_ATTRIB) {
        if (w.filter & kAttributeFilters) Push(w, FILE_ACTION_MODIFIED, std::move(name));
    }
}

void Notifier::Drain(DirectoryWatch& w) {
    IoLock().AssertHeld();
    if (w.inotifyFd < 0) return;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        ssize_t n = read(w.inotifyFd, buf, std::min(sizeof buf, g_inotifyReadSize.load()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            // The kernel pads each event so that the next one is aligned.
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            Handle(w, *ev);
            at += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
}

DWORD Notifier::Fill(DirectoryWatch& w, char* buffer, DWORD length) {
    size_t used = 0;
    size_t previous = SIZE_MAX;
    while (!w.queue.empty()) {
        size_t take =
            w.queue.front().action == FILE_ACTION_RENAMED_OLD_NAME && w.queue.size() >= 2 ? 2 : 1;
        size_t need = 0;
        for (size_t i = 0; i < take; ++i) need += recordSize(w.queue[i]);
        if (used + need > length) break;
        for (size_t i = 0; i < take; ++i) {
            const ChangeRecord& r = w.queue.front();
            if (previous != SIZE_MAX) {
                DWORD next = DWORD(used - previous);
                std::memcpy(buffer + previous, &next, sizeof next);
            }
            DWORD zero = 0;
            DWORD nameBytes = DWORD(r.name.size() * sizeof(WCHAR));
            std::memcpy(buffer + used, &zero, sizeof zero);
            std::memcpy(buffer + used + offsetof(FILE_NOTIFY_INFORMATION, Action), &r.action,
                        sizeof r.action);
            std::memcpy(buffer + used + offsetof(FILE_NOTIFY_INFORMATION, FileNameLength),
                        &nameBytes, sizeof nameBytes);
            std::memcpy(buffer + used + kNameOffset, r.name.data(), nameBytes);
            previous = used;
            size_t size = recordSize(r);
            used += size;
            w.queueBytes -= size;
            w.queue.pop_front();
        }
    }
    return DWORD(used);
}

void Notifier::TryComplete(DirectoryWatch& w) {
    IoLock().AssertHeld();
    if (!w.read) return;
    if (w.overflow) {
        w.overflow = false;
        Finish(w, 0, ERROR_SUCCESS);
    } else if (!w.queue.empty()) {
        DWORD n = Fill(w, w.read->buffer, w.read->length);
        if (n == 0) {  // the first change alone does not fit: an overflow
            w.queue.clear();
            w.queueBytes = 0;
        }
        Finish(w, n, ERROR_SUCCESS);
    } else if (w.gone && !w.held) {
        Finish(w, 0, ERROR_ACCESS_DENIED);
    }
}

void Notifier::Finish(DirectoryWatch& w, DWORD bytes, DWORD error) {
    IoLock().AssertHeld();
    PendingRead r = std::move(*w.read);
    w.read.reset();
    if (r.bytesReturned) *r.bytesReturned = bytes;
    if (r.sync) {
        r.sync->done = true;
        r.sync->bytes = bytes;
        r.sync->error = error;
        syncDone.notify_all();
        return;
    }
    // Once the packet is queued the OVERLAPPED belongs to its owner again: read it first.
    HANDLE event = r.overlapped->hEvent;
    r.overlapped->Internal = error;
    r.overlapped->InternalHigh = bytes;
    if (r.port) r.port->Post(CompletionPacket{bytes, r.key, r.overlapped, error});
    if (event != nullptr) SetEvent(event);
}

void Notifier::Run() {
    for (;;) {
        int timeoutMs = -1;
        {
            win::CheckedLock g(IoLock());
            for (auto& [id, w] : watches_) {
                if (!w->held) continue;
                auto left = clock::RealLeft(w->held->deadline);
                int ms = int((left.count() + 999999) / 1000000);
                if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
            }
        }
        epoll_event events[32];
        int n = epoll_wait(epollFd_, events, 32, timeoutMs);
        win::CheckedLock g(IoLock());
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == 0) {
                uint64_t value;
                while (read(wakeFd_, &value, sizeof value) > 0) {
                }
                continue;
            }
            auto it = watches_.find(events[i].data.u64);
            if (it == watches_.end()) continue;
            Drain(*it->second);
            TryComplete(*it->second);
        }
        for (auto& [id, w] : watches_) {
            if (w->held && clock::RealLeft(w->held->deadline).count() == 0) {
                FlushHeld(*w);
                TryComplete(*w);
            }
        }
    }
}

}  // namespace

void SetInotifyReadSizeForTest(size_t bytes) { g_inotifyReadSize = bytes; }

void EndWatchLocked(FileObject& file, DWORD error) {
    IoLock().AssertHeld();
    if (!file.watch) return;
    Notifier& n = Notifier::Get();
    if (file.watch->read) n.Finish(*file.watch, 0, error);
    n.Remove(*file.watch);
    file.watch.reset();
}

void FileObject::OnLastHandleClosed() {
    {
        win::CheckedLock g(IoLock());
        EndWatchLocked(*this, ERROR_OPERATION_ABORTED);
    }
    if (deleteOnClose) {
        if (directory()) {
            rmdir(linuxPath().c_str());
        } else {
            unlink(linuxPath().c_str());
        }
    }
}

}  // namespace win::detail

using namespace win::detail;

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                           DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
    auto folder = LookupAs<FileObject>(directory);
    if (!folder) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (watchSubtree || completionRoutine != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const bool async = folder->overlapped();
    if (!folder->directory() || notifyFilter == 0 || (notifyFilter & ~kAllFilters) != 0 ||
        (buffer == nullptr && bufferLength > 0) || (reinterpret_cast<uintptr_t>(buffer) & 3) != 0 ||
        (async && overlapped == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Notifier& n = Notifier::Get();
    std::unique_lock<CheckedMutex> lk(IoLock());
    IoLock().AssertHeld();  // for the analysis, which does not know unique_lock
    if (!folder->watch) {
        DWORD error = ERROR_SUCCESS;
        folder->watch = n.Create(*folder, notifyFilter, &error);
        if (!folder->watch) {
            SetLastError(error);
            return FALSE;
        }
    }
    DirectoryWatch& w = *folder->watch;
    if (w.read) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    n.SetFilter(w, notifyFilter);
    w.budget = bufferLength;
    n.Drain(w);
    if (w.gone && w.queue.empty() && !w.overflow && !w.held) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (w.held) n.Wake();  // the notifier thread times the held move
    PendingRead read;
    read.buffer = static_cast<char*>(buffer);
    read.length = bufferLength;
    read.bytesReturned = bytesReturned;
    read.overlapped = overlapped;
    SyncWait sync;
    if (async) {
        read.port = folder->port;
        read.key = folder->key;
        overlapped->Internal = ERROR_IO_PENDING;
        overlapped->InternalHigh = 0;
    } else {
        read.sync = &sync;
    }
    w.read = std::move(read);
    n.TryComplete(w);
    if (async) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    n.syncDone.wait(lk, [&] { return sync.done; });
    SetLastError(sync.error);
    return sync.error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CancelIo(HANDLE file) {
    auto f = LookupAs<FileObject>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win::CheckedLock g(IoLock());
    if (f->watch && f->watch->read) Notifier::Get().Finish(*f->watch, 0, ERROR_OPERATION_ABORTED);
    return TRUE;
}
