// Internal header of the Linux file layer: the object behind a file or directory HANDLE and
// the helpers the file, search and notification code share. Nothing outside platform/win
// includes it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/win/file.h"
#include "platform/win/kernel_object.h"

namespace win::detail {

// An open file or directory. Constant after construction; the descriptor is closed when the
// last reference goes (so an operation running on another thread while the last handle is
// closed still finishes on a valid descriptor).
class FileObject : public KernelObject {
public:
    FileObject(int fd, DWORD access, bool directory, std::string linuxPath)
        : fd_(fd), access_(access), directory_(directory), linuxPath_(std::move(linuxPath)) {}
    ~FileObject() override;

    bool IsSignalledFor(DWORD) const override { return false; }
    bool Acquire(DWORD) override { return false; }
    bool IsWaitable() const override { return false; }

    int fd() const { return fd_; }
    bool directory() const { return directory_; }
    bool CanRead() const;
    bool CanWrite() const;
    const std::string& linuxPath() const { return linuxPath_; }

private:
    const int fd_;
    const DWORD access_;  // mapped to FILE_* data rights
    const bool directory_;
    const std::string linuxPath_;
};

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
