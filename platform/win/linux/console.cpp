// Console control events on SIGINT (console.h).
//
// The signal handler only writes one byte into a pipe; a dispatcher thread, started with the
// first handler, reads it and calls the handlers. The dispatcher lives as long as the
// process (it owns nothing that needs an orderly end).
#include "platform/win/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/kernel.h"
#include "platform/win/sync.h"

namespace {

struct State {
    win::CheckedMutex mu{"the console state's mu"};
    std::vector<PHANDLER_ROUTINE> handlers QOR_GUARDED_BY(mu);  // the last added is asked first
    bool started QOR_GUARDED_BY(mu) = false;
    int pipe[2] = {-1, -1};  // constant once started
};

State& state() {
    static State* s = new State;  // lives until the process ends
    return *s;
}

int g_writeEnd = -1;                // the pipe's write end, for the signal handler
std::atomic<bool> g_ignore{false};  // Ctrl-C is ignored: decided when it comes
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (g_writeEnd >= 0 && !g_ignore.load()) {
        ssize_t ignored = ::write(g_writeEnd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void endByDefault() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::raise(SIGINT);
}

void dispatch(int readEnd) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(readEnd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::vector<PHANDLER_ROUTINE> handlers;
        {
            win::CheckedLock lock(state().mu);
            handlers = state().handlers;
        }
        bool handled = false;
        for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
            handled = (*it)(CTRL_C_EVENT) != FALSE;
        }
        if (!handled) endByDefault();
    }
}

// REQUIRES: holds state().mu.
bool start(State& s) QOR_REQUIRES(s.mu) {
    s.mu.AssertHeld();
    if (s.started) return true;
    if (::pipe2(s.pipe, O_CLOEXEC) != 0) return false;
    g_writeEnd = s.pipe[1];
    ::fcntl(s.pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(dispatch, s.pipe[0]).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0) return false;
    s.started = true;
    return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    State& s = state();
    win::CheckedLock lock(s.mu);
    if (handler == nullptr) {
        g_ignore.store(add != FALSE);
    } else if (add) {
        s.handlers.push_back(handler);
    } else {
        auto it = std::find(s.handlers.rbegin(), s.handlers.rend(), handler);
        if (it == s.handlers.rend()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        s.handlers.erase(std::next(it).base());
    }
    if (!start(s)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
