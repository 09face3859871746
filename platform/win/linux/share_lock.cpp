// Share modes as open-file-description locks; the slot layout is in file.h.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/win/linux/file_internal.h"

namespace win::detail {
namespace {

enum Slot {
    kReadAccess = 0,
    kWriteAccess,
    kDeleteAccess,
    kReadDenied,
    kWriteDenied,
    kDeleteDenied
};

struct flock slotLock(short type, int slot) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(kShareLockBase + slot);
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

// Whether another open file description holds a lock on the slot.
bool slotTaken(int fd, int slot, DWORD* error) {
    struct flock fl = slotLock(F_WRLCK, slot);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        *error = ErrorFromErrno(errno);
        return false;
    }
    return fl.l_type != F_UNLCK;
}

// Serialises test-and-take among all openers of the file. Held for a few calls only.
class Gate {
public:
    explicit Gate(int fd) : fd_(fd) {
        int r;
        do r = flock(fd_, LOCK_EX);
        while (r != 0 && errno == EINTR);
        error_ = r == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
    }
    ~Gate() {
        if (error_ == ERROR_SUCCESS) flock(fd_, LOCK_UN);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    DWORD error() const { return error_; }

private:
    int fd_;
    DWORD error_;
};

}  // namespace

DWORD TakeShareLocks(int fd, DWORD access, DWORD shareMode) {
    const bool wants[3] = {(access & (FILE_READ_DATA | FILE_EXECUTE)) != 0,
                           (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
                           (access & DELETE) != 0};
    if (!wants[0] && !wants[1] && !wants[2]) return ERROR_SUCCESS;
    const bool denies[3] = {(shareMode & FILE_SHARE_READ) == 0, (shareMode & FILE_SHARE_WRITE) == 0,
                            (shareMode & FILE_SHARE_DELETE) == 0};
    Gate gate(fd);
    if (gate.error() != ERROR_SUCCESS) return gate.error();
    DWORD error = ERROR_SUCCESS;
    for (int k = 0; k < 3; ++k) {
        if (wants[k] && slotTaken(fd, kReadDenied + k, &error)) return ERROR_SHARING_VIOLATION;
        if (denies[k] && slotTaken(fd, kReadAccess + k, &error)) return ERROR_SHARING_VIOLATION;
        if (error != ERROR_SUCCESS) return error;
    }
    for (int k = 0; k < 3; ++k) {
        for (int slot : {wants[k] ? kReadAccess + k : -1, denies[k] ? kReadDenied + k : -1}) {
            if (slot < 0) continue;
            struct flock fl = slotLock(F_RDLCK, slot);
            if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return ErrorFromErrno(errno);
        }
    }
    return ERROR_SUCCESS;
}

DWORD CheckDeleteAllowed(int fd) {
    Gate gate(fd);
    if (gate.error() != ERROR_SUCCESS) return gate.error();
    DWORD error = ERROR_SUCCESS;
    if (slotTaken(fd, kDeleteDenied, &error)) return ERROR_SHARING_VIOLATION;
    return error;
}

}  // namespace win::detail
