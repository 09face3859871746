/*
 * Cuts a process loose from its terminal and turns stop signals into a call on an ordinary thread.
 * Detaching starts a new session, redirects the standard streams and moves to the root folder; it
 * carries on past a failed step and returns the first error. For signals, the handler only writes
 * the signal's number into a pipe, and a detached thread blocked on the other end passes it to the
 * callback. The pipe and the watching flag are process-wide.
 */
#include "platform/win/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/win/file.h"

namespace win {

namespace {

// Opens `path` (Linux form) on descriptor `target`; 0 or the errno value.
int OpenOn(const std::string& path, int flags, int target) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    if (fd != target && dup2(fd, target) < 0) err = errno;
    if (fd != target) close(fd);
    return err;
}

int ErrorLogOn(std::wstring_view path) {
    std::string target;
    if (!path.empty() && MapPathToLinux(path, &target) == ERROR_SUCCESS &&
        OpenOn(target, O_WRONLY | O_CREAT | O_APPEND, STDERR_FILENO) == 0)
        return 0;
    // Standard error falls back to /dev/null, yet a named log that could not be opened still
    // yields an error, so the caller learns of it.
    int err = OpenOn("/dev/null", O_WRONLY, STDERR_FILENO);
    return path.empty() ? err : (err != 0 ? err : ENOENT);
}

int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_watching{false};

void OnStopSignal(int signal) {
    // write() may change errno under the code that the signal interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (write(g_signalPipe[1], &number, 1) < 0) {
        // The pipe is full: a stop is already on its way.
    }
    errno = saved;
}

}  // namespace

DWORD DetachFromTerminal(std::wstring_view errorLog) {
    DWORD result = ERROR_SUCCESS;
    auto keep = [&](int err) {
        if (err != 0 && result == ERROR_SUCCESS) result = ErrorFromErrno(err);
    };
    if (setsid() < 0) keep(errno);
    keep(OpenOn("/dev/null", O_RDONLY, STDIN_FILENO));
    keep(OpenOn("/dev/null", O_WRONLY, STDOUT_FILENO));
    keep(ErrorLogOn(errorLog));
    if (chdir("/") != 0) keep(errno);
    return result;
}

DWORD RedirectStandardError(std::wstring_view path) {
    int err = ErrorLogOn(path);
    return err == 0 ? ERROR_SUCCESS : ErrorFromErrno(err);
}

bool WatchStopSignals(std::function<void(int)> onSignal) {
    if (g_watching.exchange(true)) return false;
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The reading end blocks; only the handler's end must never block.
    fcntl(g_signalPipe[0], F_SETFL, 0);
    try {
        std::thread([onSignal = std::move(onSignal)] {
            unsigned char number = 0;
            ssize_t n;
            do {
                n = read(g_signalPipe[0], &number, 1);
            } while (n < 0 && errno == EINTR);
            // The thread ends after one number, so the callback runs at most once, however many
            // signals follow.
            if (n == 1) onSignal(number);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    // Installed last, when the pipe and its reader already exist for the handler to use.
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    return true;
}

}  // namespace win
