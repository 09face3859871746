// Files and their attributes on Linux: CreateFileW and the calls on a file handle, and the
// attribute calls on a path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/linux/file_internal.h"

namespace win {

// The high half is widened before the shift, which would otherwise push it out of 32 bits. High 1
// and low 5 give 4294967301.
int64_t FileTimeToInt64(const FILETIME& ft) {
    return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Going through an unsigned value makes the right shift fill with zeros, so every bit pattern,
// negative ones included, survives a round trip through FileTimeToInt64.
FILETIME Int64ToFileTime(int64_t value) {
    auto u = uint64_t(value);
    return FILETIME{DWORD(u & 0xFFFFFFFFu), DWORD(u >> 32)};
}

// A FILETIME counts ticks of 100 ns, so a remainder below 100 ns is dropped: 1 second and 250 ns
// after the 1970 epoch is 10000002 ticks past the value for (0, 0).
int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds) {
    constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
    return (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
}

}  // namespace win

namespace win::detail {

FileObject::~FileObject() {
    if (fd_ >= 0) ::close(fd_);
}

// A folder never counts as readable or writable here, whatever rights it was opened with;
// transferAll relies on this to turn folder handles away.
bool FileObject::CanRead() const { return !directory_ && (access_ & FILE_READ_DATA) != 0; }
bool FileObject::CanWrite() const {
    return !directory_ && (access_ & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

DWORD MapGenericAccess(DWORD access) {
    // The generic bits are removed once they are translated, so later code tests specific rights
    // only. GENERIC_READ | DELETE, for example, keeps DELETE and gains the three read rights.
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & (GENERIC_READ | GENERIC_ALL))
        out |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
    if (access & (GENERIC_WRITE | GENERIC_ALL))
        out |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    if (access & (GENERIC_EXECUTE | GENERIC_ALL)) out |= FILE_EXECUTE | FILE_READ_ATTRIBUTES;
    if (access & GENERIC_ALL) out |= DELETE;
    return out;
}

// On false the last error is already set, so callers return their failure value at once and must
// not use `linuxPath`.
bool MapOrFail(LPCWSTR path, std::string* linuxPath) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD err = MapPathToLinux(path, linuxPath);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return false;
    }
    return true;
}

// The errno value comes in as an argument because the stat call below may overwrite errno itself.
// For ENOENT on "/a/b/c.txt" the folder "/a/b" is looked up: if it exists only the file is
// missing, otherwise the path is.
void SetErrorFromErrno(int err, const std::string& linuxPath) {
    if (err == ENOENT) {
        size_t slash = linuxPath.find_last_of('/');
        // For a name directly under the root, such as "/c.txt", the slash is at 0 and cutting
        // there would leave an empty parent, so the root is named outright.
        std::string parent = slash == 0 || slash == std::string::npos ? "/"
                                                                      : linuxPath.substr(0, slash);
        struct stat st;
        bool folderThere = stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        SetLastError(folderThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return;
    }
    SetLastError(ErrorFromErrno(err));
}

DWORD AttributesOf(const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is reported only when no other attribute is set, never combined with
    // one.
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

FILETIME ToFileTime(const struct timespec& ts) {
    return Int64ToFileTime(UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec));
}

}  // namespace win::detail

using namespace win::detail;
using win::ErrorFromErrno;

namespace {

bool readOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// The caller must keep the returned reference for as long as it uses fd(), because the descriptor
// is closed with the last reference.
std::shared_ptr<FileObject> lookupFile(HANDLE h) {
    auto f = LookupAs<FileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// Looks up a file handle and reads its status into `st`. On failure sets the error and returns
// null; a good handle with `argumentsValid` false fails with ERROR_INVALID_PARAMETER.
std::shared_ptr<FileObject> statFile(HANDLE h, bool argumentsValid, struct stat& st) {
    auto f = lookupFile(h);
    if (!f) return nullptr;
    if (!argumentsValid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // fstat also works on an O_PATH descriptor, so a handle opened for attributes only can still
    // be queried.
    if (fstat(f->fd(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    return f;
}

// Repeats the open while a signal interrupts it. `mode` matters only when `flags` contain O_CREAT;
// other callers pass 0. On failure errno is still that of the last open.
int openRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Creation time: the birth time where the file system keeps one, else the change time.
struct timespec creationTime(int fd, const struct stat& st) {
    struct statx sx;
    // statx can succeed without supplying a birth time, so the returned mask has to be tested
    // before stx_btime is read.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        return timespec{time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)};
    }
    return st.st_ctim;
}

// Each output may be null and is then skipped, which lets GetFileTime hand its caller's optional
// pointers straight through.
void fillTimes(int fd, const struct stat& st, FILETIME* created, FILETIME* accessed, FILETIME* written) {
    if (created) *created = ToFileTime(creationTime(fd, st));
    if (accessed) *accessed = ToFileTime(st.st_atim);
    if (written) *written = ToFileTime(st.st_mtim);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    std::string path;
    if (!MapOrFail(fileName, &path)) return INVALID_HANDLE_VALUE;
    // The five dispositions are consecutive numbers, so one range test rejects every unknown
    // value, zero included.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // Delete-on-close implies the DELETE right. That makes `wantsData` true, so the file is opened
    // with a real read descriptor instead of O_PATH and goes through the share locks.
    const DWORD access = MapGenericAccess(desiredAccess) | (deleteOnClose ? DELETE : 0);
    const bool wantsWrite = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const bool wantsData = (access & (FILE_READ_DATA | FILE_EXECUTE | DELETE)) != 0 || wantsWrite;
    const bool truncates = creationDisposition == CREATE_ALWAYS ||
                           creationDisposition == TRUNCATE_EXISTING;
    // Truncating needs write access. CREATE_ALWAYS is not held to this here, as it may be creating
    // the file.
    if (creationDisposition == TRUNCATE_EXISTING && !wantsWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    struct stat st;
    // stat follows links, so a link to a folder is handled as a folder. ENOENT is not yet a
    // failure, because the disposition may allow the file to be created; other errors end the
    // call.
    bool existed = stat(path.c_str(), &st) == 0;
    if (!existed && errno != ENOENT) {
        SetErrorFromErrno(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && S_ISDIR(st.st_mode)) {
        // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and never for writing or with a
        // disposition that would empty it.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantsWrite || truncates) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (creationDisposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        int fd = openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        // A folder that may not be listed can still be opened as O_PATH, which is enough for
        // reading its attributes.
        if (fd < 0) fd = openRetrying(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            SetErrorFromErrno(errno, path);
            return INVALID_HANDLE_VALUE;
        }
        // From here the object owns the descriptor and closes it in its destructor, so no later
        // path may close it by hand. Folders take no share locks.
        auto folder = std::make_shared<FileObject>(fd, access, true, path,
                                                   (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
        folder->deleteOnClose = deleteOnClose;
        SetLastError(creationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return InsertHandle(folder);
    }
    // This only catches the usual case early. A file that appears after the stat is caught by
    // O_EXCL in tryOpen.
    if (existed && creationDisposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    // The owner's write bit stands for the read-only attribute, so the open is refused even to a
    // process that Linux would let write, such as one running as root.
    if (existed && (wantsWrite || truncates) && readOnly(st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    const bool mayCreate = creationDisposition == CREATE_NEW ||
                           creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    // A new read-only file can still be written through the handle that creates it, because the
    // mode bits apply to later opens. The process umask may clear further bits.
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    bool created = false;
    auto tryOpen = [&](int accessMode) {
        const int flags = accessMode | O_CLOEXEC | O_NOCTTY;
        if (mayCreate) {
            // O_EXCL is what reveals whether this call made the file: success proves it did, and
            // EEXIST leads to the plain open below unless CREATE_NEW was asked for. O_CREAT alone
            // would not tell the two apart, and both the truncation and the last error depend on
            // `created`.
            int fd = openRetrying(path.c_str(), flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) created = true;
            if (fd >= 0 || errno != EEXIST || creationDisposition == CREATE_NEW) return fd;
        }
        return openRetrying(path.c_str(), flags, 0);
    };
    // An attributes-only open needs no permission on the file (O_PATH), unless it creates.
    int accessMode = wantsWrite ? O_RDWR : (wantsData || mayCreate) ? O_RDONLY : O_PATH;
    int fd = tryOpen(accessMode);
    if (fd < 0 && errno == EACCES && accessMode == O_RDWR) {
        // Writable but not readable by its owner: write only, without share locks.
        accessMode = O_WRONLY;
        fd = tryOpen(accessMode);
    }
    if (fd < 0) {
        SetErrorFromErrno(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    // The status is read again from the descriptor, since the name may have come to stand for
    // something else after the first stat.
    if (fstat(fd, &st) != 0) {
        // errno is saved before close, which may change it.
        int err = errno;
        ::close(fd);
        SetLastError(ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(st.st_mode)) {  // a folder appeared in its place since the first look
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_WRONLY and O_PATH descriptors skip the share locks, so such an open neither conflicts here
    // nor holds back later ones.
    if (accessMode == O_RDONLY || accessMode == O_RDWR) {
        DWORD err = TakeShareLocks(fd, access, shareMode);
        if (err != ERROR_SUCCESS) {
            ::close(fd);
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
    }
    // The file is emptied only after the share locks are granted. With O_TRUNC in the open flags,
    // a call that ends in a sharing violation would already have destroyed the contents. A file
    // just created is empty and needs no truncation.
    if (truncates && !created && ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        SetLastError(ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file yet leave ERROR_ALREADY_EXISTS as
    // the last error, which is how callers learn that the file was there.
    const bool reportExisting =
        !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    auto file = std::make_shared<FileObject>(fd, access, false, path,
                                             (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    file->deleteOnClose = deleteOnClose;
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return InsertHandle(file);
}

namespace {

enum class Transfer { kRead, kWrite };

// The body of ReadFile and WriteFile. `move(fd, done, offset)` reads or writes the bytes from
// `done` on, at `offset + done` or, for an offset of -1 (no OVERLAPPED), at the file pointer.
// A read stops at the end of the file; a write that moves nothing is a write fault.
template <class Move>
BOOL transferAll(HANDLE file, Transfer kind, bool hasBuffer, DWORD count, LPDWORD moved,
                 LPOVERLAPPED overlapped, Move move) {
    // The count is cleared before any check, so a call that fails early does not leave an old
    // value behind.
    if (moved) *moved = 0;
    auto f = lookupFile(file);
    if (!f) return FALSE;
    if (!(kind == Transfer::kRead ? f->CanRead() : f->CanWrite())) {
        SetLastError(f->directory() ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A null buffer is accepted for a transfer of zero bytes; the loop then does not run and the
    // call succeeds.
    if (!hasBuffer && count > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t offset = -1;
    if (overlapped) {
        // The two halves form one 64-bit position: OffsetHigh 1 and Offset 16 give 4294967312.
        // With an explicit position pread and pwrite are used, which leave the file pointer alone.
        offset = off_t((uint64_t(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset);
    }
    DWORD done = 0;
    // One system call may move fewer bytes than asked, so the loop goes on from `done`: a request
    // for 100 that moves 60 is followed by one for the remaining 40.
    while (done < count) {
        ssize_t n = move(f->fd(), done, offset);
        if (n < 0 && errno == EINTR) continue;
        // The end of the file is a success with a short count, which may be 0, not an error.
        if (n == 0 && kind == Transfer::kRead) break;
        if (n <= 0) {
            SetLastError(n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
            // Bytes moved before the error are still reported, so the caller can see how far the
            // transfer got.
            if (moved) *moved = done;
            return FALSE;
        }
        done += DWORD(n);
    }
    if (moved) *moved = done;
    // Completion is signalled only on success; the failing returns above queue no packet and set
    // no event. IoLock() must not be held by this point.
    if (overlapped) CompleteAtOnce(*f, overlapped, done, ERROR_SUCCESS);
    // Set last, so that nothing done by the calls above shows through as the last error.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    auto* p = static_cast<char*>(buffer);
    return transferAll(file, Transfer::kRead, buffer != nullptr, bytesToRead, bytesRead, overlapped,
                       [&](int fd, DWORD done, off_t offset) {
                           return offset < 0
                                      ? ::read(fd, p + done, bytesToRead - done)
                                      : ::pread(fd, p + done, bytesToRead - done, offset + done);
                       });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    const auto* p = static_cast<const char*>(buffer);
    return transferAll(file, Transfer::kWrite, buffer != nullptr, bytesToWrite, bytesWritten,
                       overlapped, [&](int fd, DWORD done, off_t offset) {
                           return offset < 0
                                      ? ::write(fd, p + done, bytesToWrite - done)
                                      : ::pwrite(fd, p + done, bytesToWrite - done, offset + done);
                       });
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod) {
    auto f = lookupFile(file);
    if (!f) return FALSE;
    if (f->directory()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The new position is worked out here rather than by lseek, so overflow and negative results
    // can be told apart from other failures.
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        off_t cur = lseek(f->fd(), 0, SEEK_CUR);
        if (cur < 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        base = cur;
    } else if (moveMethod == FILE_END) {
        struct stat st;
        if (fstat(f->fd(), &st) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        base = st.st_size;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t target;
    // With base 100 and distance -150 the target is -50 and the call fails with the pointer
    // unmoved. A target beyond the end is allowed and does not make the file longer.
    if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    if (lseek(f->fd(), off_t(target), SEEK_SET) < 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = target;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = lookupFile(file);
    if (!f) return FALSE;
    if (!f->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The new end is the current file pointer, so callers position it first with SetFilePointerEx.
    // The file is cut there or, if the pointer lies beyond the end, extended with zero bytes.
    off_t cur = lseek(f->fd(), 0, SEEK_CUR);
    if (cur < 0 || ftruncate(f->fd(), cur) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    struct stat st;
    auto f = statFile(file, size != nullptr, st);
    if (!f) return FALSE;
    // Linux reports a size for the folder entry itself, which is hidden behind 0 here, as in the
    // other calls that return a size.
    size->QuadPart = f->directory() ? 0 : st.st_size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = lookupFile(file);
    if (!f) return FALSE;
    if (!f->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(f->fd()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    struct stat st;
    auto f = statFile(file, true, st);
    if (!f) return FALSE;
    fillTimes(f->fd(), st, creation, lastAccess, lastWrite);
    return TRUE;
}

// The creation time is accepted but ignored; only the access and write times are set.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto f = lookupFile(file);
    if (!f) return FALSE;
    auto toTimespec = [](const FILETIME* ft) {
        // UTIME_OMIT tells utimensat to leave that time as it is, which is how a null pointer is
        // honoured.
        timespec ts{0, UTIME_OMIT};
        if (ft == nullptr) return ts;
        int64_t ticks = win::FileTimeToInt64(*ft) - win::UnixTimeToFileTime(0, 0);
        int64_t sec = ticks / 10000000, rem = ticks % 10000000;
        // Division rounds toward zero, but tv_nsec must not be negative, so times before 1970
        // borrow a second. One tick before the epoch gives sec 0 and rem -1, which become -1 and
        // 9999999, or 999999900 ns.
        if (rem < 0) {
            rem += 10000000;
            --sec;
        }
        ts.tv_sec = time_t(sec);
        ts.tv_nsec = long(rem * 100);
        return ts;
    };
    const timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
    // Going through /proc/self/fd reaches the open file even if it was renamed, and works for
    // O_PATH descriptors, which futimens refuses.
    std::string self = "/proc/self/fd/" + std::to_string(f->fd());
    if (utimensat(AT_FDCWD, self.c_str(), times, 0) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    struct stat st;
    auto f = statFile(file, info != nullptr, st);
    if (!f) return FALSE;
    std::memset(info, 0, sizeof *info);
    info->dwFileAttributes = AttributesOf(st);
    fillTimes(f->fd(), st, &info->ftCreationTime, &info->ftLastAccessTime, &info->ftLastWriteTime);
    auto dev = uint64_t(st.st_dev);
    // Folds the 64-bit device number into 32 bits so that the high half still counts: 0x100000005
    // becomes 4. Different devices can therefore share a serial number.
    info->dwVolumeSerialNumber = DWORD(dev ^ (dev >> 32));
    auto size = uint64_t(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    info->nFileSizeHigh = DWORD(size >> 32);
    info->nFileSizeLow = DWORD(size);
    info->nNumberOfLinks = DWORD(st.st_nlink);
    // The inode number serves as the file index, so two hard links to one file report the same
    // index.
    auto ino = uint64_t(st.st_ino);
    info->nFileIndexHigh = DWORD(ino >> 32);
    info->nFileIndexLow = DWORD(ino);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string path;
    if (!MapOrFail(fileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    if (!MapOrFail(fileName, &path)) return FALSE;
    // O_PATH needs no read permission on the file, and taking both the status and the birth time
    // from one descriptor keeps them from describing two different files.
    int fd = openRetrying(path.c_str(), O_PATH | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        SetErrorFromErrno(err, path);
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = AttributesOf(st);
    fillTimes(fd, st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
    auto size = uint64_t(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size);
    ::close(fd);
    return TRUE;
}

// Only the read-only attribute has an effect; the other bits are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    std::string path;
    if (!MapOrFail(fileName, &path)) return FALSE;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, path);
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Read-only clears the write bit for everyone, but clearing the attribute restores only
        // the owner's. Mode 0666 becomes 0444 and then 0644, not 0666 again.
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // An unchanged mode skips chmod, so a caller who does not own the file still succeeds when
    // there is nothing to change.
    if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string path;
    if (!MapOrFail(fileName, &path)) return FALSE;
    struct stat st;
    // lstat examines the link itself, so a link to a folder is not refused as a folder and unlink
    // removes just the link.
    if (lstat(path.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, path);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) {
        // unlink goes by the folder's permissions and would remove a read-only file, so the
        // refusal has to be made here.
        if (readOnly(st)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The descriptor serves only to check the share locks. O_NOFOLLOW and O_NONBLOCK cover a
        // name replaced since the lstat: a link is not followed, and a FIFO does not block the
        // open. If the open fails, the check is skipped and unlink decides.
        int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
        if (fd >= 0) {
            DWORD err = CheckDeleteAllowed(fd);
            ::close(fd);
            if (err != ERROR_SUCCESS) {
                SetLastError(err);
                return FALSE;
            }
        }
    }
    if (unlink(path.c_str()) != 0) {
        SetErrorFromErrno(errno, path);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
