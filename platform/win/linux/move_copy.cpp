// MoveFileExW and CopyFileW.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/linux/file_internal.h"
#include "platform/win/strings.h"

using namespace win::detail;

namespace {

// "/a/b" gives "/a"; "/a" gives "/", since cutting at the first character would leave an empty
// string.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// ERROR_SUCCESS when a regular file may be deleted or renamed by share modes.
DWORD deleteAllowed(const std::string& path) {
    // Callers have seen a regular file, but the path may name something else by now. O_NOFOLLOW
    // refuses a link and O_NONBLOCK keeps the open from waiting on a pipe.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ERROR_SUCCESS;  // unreadable files hold no share locks
    DWORD err = CheckDeleteAllowed(fd);
    close(fd);
    return err;
}

// Syncing the folder writes out its entries, which syncing a file does not ensure. The result is
// not reported, so a failed sync does not fail the move.
void syncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The last component of a Windows path as given, in UTF-8.
std::string givenName(LPCWSTR path) {
    // Keeps the caller's spelling, which the mapped path loses when an entry exists in another
    // case. "C:\dir\New.txt\" gives "New.txt" and "C:x" gives "x".
    std::wstring_view p(path);
    while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.remove_suffix(1);
    size_t cut = p.find_last_of(L"\\/:");
    return win::ToUtf8(cut == std::wstring_view::npos ? p : p.substr(cut + 1));
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    if (newFileName == nullptr || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
        SetLastError(newFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::string from, to;
    if (!MapOrFail(existingFileName, &from) || !MapOrFail(newFileName, &to)) return FALSE;
    struct stat src, dst;
    // lstat describes a symbolic link itself, as rename moves the link and not its target.
    if (lstat(from.c_str(), &src) != 0) {
        SetErrorFromErrno(errno, from);
        return FALSE;
    }
    if (S_ISREG(src.st_mode)) {
        DWORD err = deleteAllowed(from);
        if (err != ERROR_SUCCESS) {
            SetLastError(err);
            return FALSE;
        }
    }
    bool targetExists = lstat(to.c_str(), &dst) == 0;
    if (targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
        // The target names the source itself (the lookup ignores case): rename to the
        // spelling given, or nothing to do.
        std::string spelled = parentOf(to) + (parentOf(to) == "/" ? "" : "/") + givenName(newFileName);
        // Renaming "/d/a.txt" to "A.TXT" maps to "/d/a.txt" again, so the target is rebuilt as
        // "/d/A.TXT". Clearing targetExists below skips the replace checks, which would otherwise
        // refuse the source as an existing target.
        if (spelled == from) return TRUE;
        to = spelled;
        targetExists = false;
    }
    if (targetExists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // A folder is not replaced even with the replace flag, and a file without the owner's
        // write bit counts as read-only.
        if (S_ISDIR(dst.st_mode) || (S_ISREG(dst.st_mode) && (dst.st_mode & S_IWUSR) == 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (S_ISREG(dst.st_mode)) {
            DWORD err = deleteAllowed(to);
            if (err != ERROR_SUCCESS) {
                SetLastError(err);
                return FALSE;
            }
        }
    }
    // Without the replace flag the kernel itself must refuse an existing target: one created after
    // the lstat above then gives EEXIST and is not overwritten.
    int r = (flags & MOVEFILE_REPLACE_EXISTING)
                ? rename(from.c_str(), to.c_str())
                : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // rename cannot cross file systems. A file is then copied and its source removed, if the
    // caller allowed that; a folder is refused.
    if (r != 0 && errno == EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        if (!CopyFileW(existingFileName, newFileName, !(flags & MOVEFILE_REPLACE_EXISTING))) {
            return FALSE;
        }
        // The new entry is synced before the old name is removed, so the order on disk follows the
        // order of the move.
        if (flags & MOVEFILE_WRITE_THROUGH) syncFolder(parentOf(to));
        // If the source cannot be removed, the call fails and both files remain.
        if (unlink(from.c_str()) != 0) {
            SetErrorFromErrno(errno, from);
            return FALSE;
        }
        return TRUE;
    }
    if (r != 0) {
        int err = errno;
        if (err == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
        } else {
            // The source was found by lstat earlier, so ENOENT is put down to the target's folder.
            // The line after this one then replaces the error code with the one for a missing
            // path.
            SetErrorFromErrno(err, err == ENOENT ? to : from);
            if (err == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);
        }
        return FALSE;
    }
    // A rename changes the entries of both folders, so both are synced.
    if (flags & MOVEFILE_WRITE_THROUGH) {
        syncFolder(parentOf(from));
        syncFolder(parentOf(to));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Without the replace flag an existing target makes this fail; moves to another file system work
// for files.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    HANDLE in = CreateFileW(existingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    auto source = LookupAs<FileObject>(in);
    struct stat st;
    // Size, times and mode are taken once, before copying. The size bounds the loop, so bytes
    // appended to the source later are not copied.
    if (fstat(source->fd(), &st) != 0) {
        SetLastError(win::ErrorFromErrno(errno));
        CloseHandle(in);
        return FALSE;
    }
    HANDLE out = CreateFileW(newFileName, GENERIC_WRITE, 0, nullptr,
                             failIfExists ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // The error is saved first, as CloseHandle may set its own.
        DWORD err = GetLastError();
        CloseHandle(in);
        SetLastError(err);
        return FALSE;
    }
    auto target = LookupAs<FileObject>(out);
    DWORD err = ERROR_SUCCESS;
    off_t offset = 0;
    while (offset < st.st_size) {
        // The call advances `offset` itself. The null target offset makes it write at the target
        // descriptor's own position and move that on.
        ssize_t n = copy_file_range(source->fd(), &offset, target->fd(), nullptr,
                                    size_t(st.st_size - offset), 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these two files. One block is then
        // copied by hand and the loop tries again: a file of 150000 bytes may go as 65536, 65536
        // and 18928.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            // Fall back to plain reads and writes.
            char buf[65536];
            ssize_t got = pread(source->fd(), buf, sizeof buf, offset);
            if (got <= 0) {
                err = got < 0 ? win::ErrorFromErrno(errno) : ERROR_SUCCESS;
                break;
            }
            DWORD written = 0;
            if (!WriteFile(out, buf, DWORD(got), &written, nullptr)) {
                err = GetLastError();
                break;
            }
            // pread leaves the file position and `offset` alone, so the progress is added here.
            offset += got;
            continue;
        }
        if (n <= 0) {
            err = n < 0 ? win::ErrorFromErrno(errno) : ERROR_SUCCESS;  // 0: the source shrank
            break;
        }
    }
    if (err == ERROR_SUCCESS) {
        // Set after the last write, since writing would move the modification time again.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(target->fd(), times) != 0) err = win::ErrorFromErrno(errno);
    }
    // Carries over a read-only source by leaving just its read bits: mode 0550 gives 0440. A
    // writable source leaves the target's mode as created.
    if (err == ERROR_SUCCESS && (st.st_mode & S_IWUSR) == 0 &&
        fchmod(target->fd(), 0444 & st.st_mode) != 0) {
        err = win::ErrorFromErrno(errno);
    }
    // The path is copied out while the object is still held; the clean-up below needs it after the
    // file is closed.
    std::string targetPath = target->linuxPath();
    // The local references go first, so that they do not keep the files open past CloseHandle.
    source.reset();
    target.reset();
    CloseHandle(in);
    CloseHandle(out);
    if (err != ERROR_SUCCESS) {
        // An incomplete target is removed. The error is set last so that the closing and unlinking
        // cannot replace it.
        unlink(targetPath.c_str());
        SetLastError(err);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
