// Internal header of the Linux file layer: the object behind a file or directory HANDLE and
// the helpers the file, search and notification code share. Nothing outside platform/win
// includes it.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/win/file.h"
#include "platform/win/kernel_object.h"
#include "platform/win/sync.h"

namespace win::detail {

using win::CheckedLock;
using win::CheckedMutex;

class CompletionPort;
struct DirectoryWatch;

// Guards the I/O state of every file object (port binding, folder watch) and all state of
// the change notifier. Taken before KernelLock(), never after it.
CheckedMutex& IoLock();

// An open file or directory. Constant after construction; the descriptor is closed when the
// last reference goes (so an operation running on another thread while the last handle is
// closed still finishes on a valid descriptor).
class FileObject : public KernelObject {
public:
    FileObject(int fd, DWORD access, bool directory, std::string linuxPath, bool overlapped)
        : fd_(fd),
          access_(access),
          directory_(directory),
          overlapped_(overlapped),
          linuxPath_(std::move(linuxPath)) {}
    ~FileObject() override;

    bool SignalledFor(DWORD) const override { return false; }
    bool TakeSignal(DWORD) override { return false; }
    bool IsWaitable() const override { return false; }
    // Cancels a pending folder read, ends the folder's watch and deletes a file opened
    // with FILE_FLAG_DELETE_ON_CLOSE.
    void OnLastHandleClosed() override;

    int fd() const { return fd_; }
    bool directory() const { return directory_; }
    bool CanRead() const;
    bool CanWrite() const;
    bool overlapped() const { return overlapped_; }
    const std::string& linuxPath() const { return linuxPath_; }

    // FILE_FLAG_DELETE_ON_CLOSE: the file goes with the last handle. Set before the handle
    // is handed out, constant afterwards.
    bool deleteOnClose = false;

    // Guarded by IoLock().
    std::shared_ptr<CompletionPort> port QOR_GUARDED_BY(IoLock());  // bound once for the handle's life
    ULONG_PTR key QOR_GUARDED_BY(IoLock()) = 0;
    std::shared_ptr<DirectoryWatch> watch QOR_GUARDED_BY(IoLock());  // folders only, from the first change read

private:
    const int fd_;
    const DWORD access_;  // mapped to FILE_* data rights
    const bool directory_;
    const bool overlapped_;  // FILE_FLAG_OVERLAPPED
    const std::string linuxPath_;
};

// One queued completion.
struct CompletionPacket {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    DWORD error = ERROR_SUCCESS;
};

// An I/O completion port: a queue of packets and its waiters.
class CompletionPort final : public KernelObject {
public:
    bool SignalledFor(DWORD) const override { return false; }
    bool TakeSignal(DWORD) override { return false; }
    bool IsWaitable() const override { return false; }
    void OnLastHandleClosed() override;

    // Queues a packet and wakes one waiter; dropped once the port is closed.
    void Post(const CompletionPacket& packet);
    // Waits up to timeoutMs (INFINITE: no limit). Returns ERROR_SUCCESS with a packet,
    // WAIT_TIMEOUT, or ERROR_ABANDONED_WAIT_0 when the port was closed.
    DWORD Get(DWORD timeoutMs, CompletionPacket* packet);

private:
    CheckedMutex mu_{"a completion port's mu_"};
    std::condition_variable_any cv_;
    std::deque<CompletionPacket> packets_ QOR_GUARDED_BY(mu_);
    bool closed_ QOR_GUARDED_BY(mu_) = false;
};

// Completes an overlapped operation of `file` that finished at once: writes the
// OVERLAPPED, queues the packet on the bound port and sets the OVERLAPPED's event.
// REQUIRES: IoLock() not held.
void CompleteAtOnce(FileObject& file, LPOVERLAPPED overlapped, DWORD bytes, DWORD error);

// Ends the folder watch of a file object. REQUIRES: IoLock() held.
void EndWatchLocked(FileObject& file, DWORD error) QOR_REQUIRES(IoLock());

// Test only: the bytes the notifier asks of inotify per read (at least one event).
void SetInotifyReadSizeForTest(size_t bytes);

// Generic rights folded into the specific ones the layer checks.
DWORD MapGenericAccess(DWORD access);

// Maps `path` (LPCWSTR, may be null) and sets the last error on failure.
bool MapOrFail(LPCWSTR path, std::string* linuxPath);

// Sets the last error from errno, telling a missing folder (ERROR_PATH_NOT_FOUND) from a
// missing file (ERROR_FILE_NOT_FOUND) for ENOENT on `linuxPath`.
void SetErrorFromErrno(int err, const std::string& linuxPath);

// Attributes of a stat result (directory, read-only by the owner's write bit, normal).
DWORD AttributesOf(const struct stat& st);
FILETIME ToFileTime(const struct timespec& ts);

// Share-mode locks on an open descriptor (see file.h). Returns ERROR_SUCCESS, or
// ERROR_SHARING_VIOLATION when another open conflicts, or another error.
DWORD TakeShareLocks(int fd, DWORD access, DWORD shareMode);
// ERROR_SUCCESS when no other open of the file behind `fd` withholds FILE_SHARE_DELETE.
DWORD CheckDeleteAllowed(int fd);

// Case-insensitive comparison of two UTF-8 names, as the path lookup does it.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);
// The upper case of one character, as the comparisons above use it.
wchar_t FoldCase(wchar_t c);
// Whether a Linux name (UTF-8) has a Windows form that maps back to it.
bool HasWindowsForm(std::string_view name);
// Whether a character may stand in a Windows file name.
bool IsNameChar(wchar_t c);

}  // namespace win::detail
