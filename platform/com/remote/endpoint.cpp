/*
 * Finds and checks a private per-user folder and provides the steps by which processes meet in it:
 * one listens on a socket named after its process id and publishes a link per class to it, another
 * connects through that link. EnsureRuntimeFolder gives the folder that the name functions take as
 * their prefix, and LockFile lets one holder at a time through. Error codes are saved before
 * clean-up calls can change errno. The only state shared between calls is the folder override,
 * under g_folderMutex.
 */
#include "platform/com/remote/endpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/win/clock.h"
#include "platform/win/strings.h"

namespace com::remote {

namespace {

std::mutex g_folderMutex;
std::string g_folder;  // guarded by g_folderMutex

// The scan starts at 1 to skip the root slash: for /run/user/qor it makes /run and /run/user with
// 0755, then /run/user/qor with 0700. EEXIST counts as success at each step, so whatever already
// stands there is left for the caller to check.
int MakeFolders(const std::string& path) {
    // Parents as ordinary folders, the last one private.
    for (size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        std::string parent = path.substr(0, pos);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// False when the path does not fit together with its terminating zero, which the memset supplies:
// sun_path has 108 bytes on Linux, so 107 is the longest path.
bool SocketAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

}  // namespace

void SetRuntimeFolder(const std::string& folder) {
    std::lock_guard lock(g_folderMutex);
    g_folder = folder;
}

std::string RuntimeFolder() {
    {
        std::lock_guard lock(g_folderMutex);
        if (!g_folder.empty()) return g_folder;
    }
    if (const char* dir = std::getenv("QOR_RUNTIME_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/qor";
    return "/tmp/qor-rpc-" + std::to_string(geteuid());
}

int EnsureRuntimeFolder(std::string* folder) {
    std::string path = RuntimeFolder();
    if (path.empty() || path[0] != '/') return EINVAL;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    // lstat looks at a link itself, not at its target. The trailing slashes had to go first,
    // because a path that ends in a slash makes lstat follow the link.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        if (int err = MakeFolders(path)) return err;
        if (lstat(path.c_str(), &st) != 0) return errno;
    }
    // Applied to a folder just made as well as to an old one, since MakeFolders accepts one that
    // exists. Example: mode 0750 & 077 is 050, so it is refused; 0700 gives 0 and passes.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
    *folder = path;
    return 0;
}

std::string ProcessEndpoint(const std::string& folder, DWORD processId) {
    return folder + "/proc-" + std::to_string(processId);
}

std::string ClassLink(const std::string& folder, REFCLSID clsid) {
    return folder + "/class-" + win::ToUtf8(GuidToString(clsid));
}

std::string ClassLock(const std::string& folder, REFCLSID clsid) {
    return ClassLink(folder, clsid) + ".lock";
}

int ListenAt(const std::string& path, int* fd) {
    sockaddr_un addr;
    if (!SocketAddress(path, &addr)) return ENAMETOOLONG;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    // bind fails with EADDRINUSE while a file has this name, even when its former listener is
    // gone.
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 64) != 0) {
        int err = errno;
        close(s);
        return err;
    }
    *fd = s;
    return 0;
}

int ConnectTo(const std::string& path, int* fd) {
    sockaddr_un addr;
    if (!SocketAddress(path, &addr)) return ENAMETOOLONG;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    while (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(s);
        return err;
    }
    *fd = s;
    return 0;
}

int AcceptOn(int listenFd, int* fd) {
    for (;;) {
        int s = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) {
            *fd = s;
            return 0;
        }
        // A signal, or a client that gave up before it was accepted, says nothing about the
        // listening socket, so the loop goes on to the next connection.
        if (errno != EINTR && errno != ECONNABORTED) return errno;
    }
}

int PeerOf(int fd, PeerInfo* peer) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return errno;
    peer->processId = static_cast<DWORD>(cred.pid);
    peer->userId = static_cast<DWORD>(cred.uid);
    return 0;
}

int PublishLink(const std::string& link, const std::string& target) {
    std::string temp = link + ".new-" + std::to_string(getpid());
    // A leftover from an earlier process with the same id would make symlink fail with EEXIST.
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) return errno;
    // A process that connects through the link meanwhile finds the old target or the new one, not
    // a missing name.
    if (rename(temp.c_str(), link.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return err;
    }
    return 0;
}

void RemoveLinkTo(const std::string& link, const std::string& target) {
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n < 0) return;
    // readlink writes no terminating zero, so n bounds the text. A link that names another
    // process's endpoint differs from target and stays.
    if (std::string(buf, static_cast<size_t>(n)) == target) unlink(link.c_str());
}

int LockFile(const std::string& path, DWORD timeoutMs, int* fd) {
    int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) return errno;
    uint64_t deadline = win::clock::NowMs() + timeoutMs;
    for (;;) {
        // The attempt comes before the deadline test, so a timeoutMs of 0 still tries once. The
        // lock belongs to the open descriptor and ends when that is closed, also at process exit;
        // the file itself stays.
        if (flock(f, LOCK_EX | LOCK_NB) == 0) {
            *fd = f;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            close(f);
            return err;
        }
        if (win::clock::NowMs() >= deadline) {
            close(f);
            return ETIMEDOUT;
        }
        Sleep(10);
    }
}

bool SendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, whose
        // default is to end the process. send may take only part of the bytes, hence the loop.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        // The peer's end is a failure even after some bytes arrived, so data may be partly filled
        // on false.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CloseFd(int fd) {
    if (fd >= 0) close(fd);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

DWORD CurrentUserId() { return static_cast<DWORD>(geteuid()); }

}  // namespace com::remote
