// Internal to the process layer: the kernel object behind a process handle, and the one
// watcher thread that learns when watched processes end.
//
// Invariants:
//  1. A process object owns its pidfd for its whole life; the fd is closed by the destructor,
//     so TerminateProcess can always signal through it (a signal to an ended process is lost
//     harmlessly).
//  2. A child of this process is watched until it ends and is then reaped, whether or not
//     handles to it are still open; a process that is not our child is watched only while a
//     handle to it is open.
//  3. `ended` goes from false to true once, under KernelLock(), and the waiters of the process
//     and of its main-thread object are notified then.
#pragma once

#include <memory>
#include <sys/types.h>

#include "platform/win/kernel_object.h"

namespace win::detail {

class ProcessObject final : public KernelObject {
public:
    ProcessObject(pid_t pid, int pidfd, bool child, uint64_t creationTime);
    ~ProcessObject() override;

    bool SignalledFor(DWORD) const override {
        KernelLock().AssertHeld();
        return ended;
    }
    bool TakeSignal(DWORD) override { return false; }
    void OnLastHandleClosed() override;

    const pid_t pid;
    const int pidfd;
    const bool child;
    const uint64_t creationTime;  // FILETIME count

    // Guarded by KernelLock().
    bool ended QOR_GUARDED_BY(KernelLock()) = false;
    bool exitCodeKnown QOR_GUARDED_BY(KernelLock()) = false;
    DWORD exitCode QOR_GUARDED_BY(KernelLock()) = STILL_ACTIVE;
    bool terminateRequested QOR_GUARDED_BY(KernelLock()) = false;
    DWORD terminateCode QOR_GUARDED_BY(KernelLock()) = 0;
    uint64_t exitTime QOR_GUARDED_BY(KernelLock()) = 0;
    uint64_t kernelTime QOR_GUARDED_BY(KernelLock()) = 0;  // 100 ns, known after a child ended
    uint64_t userTime QOR_GUARDED_BY(KernelLock()) = 0;
    DWORD priorityClass QOR_GUARDED_BY(KernelLock()) = 0;  // 0: never set through a handle
    std::weak_ptr<KernelObject> mainThread QOR_GUARDED_BY(KernelLock());
};

// The object behind a handle of a process's main thread: signalled with the process.
class MainThreadObject final : public KernelObject {
public:
    explicit MainThreadObject(std::shared_ptr<ProcessObject> p) : process(std::move(p)) {}
    bool SignalledFor(DWORD) const override {
        KernelLock().AssertHeld();
        return process->ended;
    }
    bool TakeSignal(DWORD) override { return false; }

    const std::shared_ptr<ProcessObject> process;
};

// Starts watching a process; returns false when the watcher cannot take it.
bool WatchProcess(const std::shared_ptr<ProcessObject>& process);

// The object of a child of this process that has not been reaped yet, or null.
std::shared_ptr<ProcessObject> FindChild(pid_t pid);

}  // namespace win::detail
