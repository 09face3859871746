#include "platform/win/linux/process_object.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "platform/win/linux/procfs.h"

namespace win::detail {
namespace {

// Exit codes for processes ended by a signal, in the forms Windows programs expect.
DWORD codeForSignal(int signal) {
    switch (signal) {
        case SIGABRT:
            return 3;
        case SIGSEGV:
        case SIGBUS:
            return 0xC0000005u;
        case SIGILL:
            return 0xC000001Du;
        case SIGFPE:
            return 0xC0000094u;
        default:
            return DWORD(128 + signal);
    }
}

uint64_t toHundredNs(const timeval& t) {
    return uint64_t(t.tv_sec) * 10000000ULL + uint64_t(t.tv_usec) * 10;
}

// Never destroyed: processes may end while static destructors run.
class Watcher {
public:
    Watcher() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return;
        try {
            std::thread([this] { Run(); }).detach();
            ok_ = true;
        } catch (...) {
        }
    }

    bool Add(const std::shared_ptr<ProcessObject>& p) {
        if (!ok_) return false;
        win::CheckedLock g(mu_);
        const uint64_t id = next_++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, p->pidfd, &ev) != 0) return false;
        watched_.emplace(id, p);
        if (p->child) children_[p->pid] = p;
        return true;
    }

    // Stops watching a process that is not our child.
    void Remove(ProcessObject* p) {
        win::CheckedLock g(mu_);
        for (auto it = watched_.begin(); it != watched_.end(); ++it) {
            if (it->second.get() == p) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, p->pidfd, nullptr);
                watched_.erase(it);
                return;
            }
        }
    }

    std::shared_ptr<ProcessObject> Child(pid_t pid) {
        win::CheckedLock g(mu_);
        auto it = children_.find(pid);
        return it == children_.end() ? nullptr : it->second.lock();
    }

private:
    void Run() {
        epoll_event events[16];
        for (;;) {
            const int n = epoll_wait(epoll_, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0) {
                    uint64_t drain;
                    while (read(wake_, &drain, sizeof drain) > 0) {
                    }
                    continue;
                }
                std::shared_ptr<ProcessObject> p;
                {
                    win::CheckedLock g(mu_);
                    auto it = watched_.find(events[i].data.u64);
                    if (it == watched_.end()) continue;  // removed meanwhile
                    p = std::move(it->second);
                    watched_.erase(it);
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, p->pidfd, nullptr);
                    if (p->child) children_.erase(p->pid);
                }
                Ended(*p);
            }
        }
    }

    static void Ended(ProcessObject& p) {
        bool known = false;
        DWORD code = 0;
        uint64_t kernel = 0, user = 0;
        if (p.child) {
            siginfo_t info{};
            rusage usage{};
            // The raw call also reports the child's resource use.
            long rc;
            do {
                rc = syscall(SYS_waitid, P_PIDFD, p.pidfd, &info, WEXITED, &usage);
            } while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                known = true;
                if (info.si_code == CLD_EXITED)
                    code = DWORD(info.si_status & 0xFF);
                else
                    code = codeForSignal(info.si_status);
                kernel = toHundredNs(usage.ru_stime);
                user = toHundredNs(usage.ru_utime);
            }
        }
        const uint64_t now = procfs::NowFileTime();
        win::CheckedLock g(KernelLock());
        p.ended = true;
        p.exitTime = now;
        p.kernelTime = kernel;
        p.userTime = user;
        if (p.terminateRequested) {
            p.exitCodeKnown = true;
            p.exitCode = p.terminateCode;
        } else {
            p.exitCodeKnown = known;
            p.exitCode = known ? code : 0;
        }
        p.NotifyWaiters();
        if (auto t = p.mainThread.lock()) t->NotifyWaiters();
    }

    int epoll_ = -1;
    int wake_ = -1;
    bool ok_ = false;
    win::CheckedMutex mu_{"the process watcher's mu_"};
    uint64_t next_ QOR_GUARDED_BY(mu_) = 1;
    std::unordered_map<uint64_t, std::shared_ptr<ProcessObject>> watched_ QOR_GUARDED_BY(mu_);
    std::unordered_map<pid_t, std::weak_ptr<ProcessObject>> children_ QOR_GUARDED_BY(mu_);
};

Watcher& watcher() {
    static Watcher* w = new Watcher;
    return *w;
}

}  // namespace

ProcessObject::ProcessObject(pid_t p, int fd, bool isChild, uint64_t created)
    : pid(p), pidfd(fd), child(isChild), creationTime(created) {}

ProcessObject::~ProcessObject() {
    if (pidfd >= 0) close(pidfd);
}

void ProcessObject::OnLastHandleClosed() {
    if (!child) watcher().Remove(this);
}

bool WatchProcess(const std::shared_ptr<ProcessObject>& process) { return watcher().Add(process); }

std::shared_ptr<ProcessObject> FindChild(pid_t pid) { return watcher().Child(pid); }

}  // namespace win::detail
