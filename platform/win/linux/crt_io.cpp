// _wsopen_s and _close on top of CreateFileW.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/linux/file_internal.h"

using namespace win::detail;

namespace {

// Folds Win32 errors into a few errno values; whatever is not listed becomes EINVAL.
errno_t errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            return EINVAL;
    }
}

}  // namespace

// Translates the CRT flags into CreateFileW arguments, then keeps only a duplicate of the file's
// descriptor, so the caller owns a plain fd and no HANDLE. After the null check, *fd stays -1 on
// every failure.
errno_t _wsopen_s(int* fd, LPCWSTR fileName, int openFlag, int shareFlag, int permissionMode) {
    if (fd == nullptr) return EINVAL;
    *fd = -1;
    DWORD access = 0;
    switch (openFlag & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
        case _O_RDONLY:
            access = GENERIC_READ;
            break;
        case _O_WRONLY:
            access = GENERIC_WRITE;
            break;
        case _O_RDWR:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            return EINVAL;
    }
    DWORD share = 0;
    switch (shareFlag) {
        case _SH_DENYRW:
            share = 0;
            break;
        case _SH_DENYWR:
            share = FILE_SHARE_READ;
            break;
        case _SH_DENYRD:
            share = FILE_SHARE_WRITE;
            break;
        case _SH_DENYNO:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            return EINVAL;
    }
    // _O_EXCL counts only together with _O_CREAT and then wins over _O_TRUNC: all three give
    // CREATE_NEW, while _O_EXCL alone leaves OPEN_EXISTING.
    DWORD disposition = OPEN_EXISTING;
    if (openFlag & _O_CREAT) {
        disposition = (openFlag & _O_EXCL)    ? CREATE_NEW
                      : (openFlag & _O_TRUNC) ? CREATE_ALWAYS
                                              : OPEN_ALWAYS;
    } else if (openFlag & _O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // permissionMode matters only when the call may create the file; without _O_CREAT it is
    // ignored.
    if ((openFlag & _O_CREAT) && !(permissionMode & _S_IWRITE))
        attributes = FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(fileName, access, share, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errnoOf(GetLastError());
    auto file = LookupAs<FileObject>(h);
    // The duplicate shares the open file description, and with it the share locks.
    int dup = fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    // Saved at once, since the clean-up below may change errno.
    int err = errno;
    // This reference would otherwise keep the object alive past CloseHandle.
    file.reset();
    CloseHandle(h);
    if (dup < 0) return err == EMFILE ? EMFILE : EINVAL;
    // CreateFileW was not told about appending, so it is set here. F_SETFL replaces the status
    // flags, hence the old ones are read and kept.
    if (openFlag & _O_APPEND) fcntl(dup, F_SETFL, fcntl(dup, F_GETFL) | O_APPEND);
    *fd = dup;
    return 0;
}

// Any failure reads as EBADF, whichever errno close() left.
int _close(int fd) {
    if (fd < 0 || close(fd) != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}
