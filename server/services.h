// What the server object reaches outside itself, behind one narrow interface: the
// process-wide pieces that it holds from Init to Shutdown (script manager, task queue,
// drawing-database host, extraction queue, file locker, lock monitor), the pieces it starts
// with its construction (file-timer window) or with its first client (crash reporter), and
// the few process facts it asks for (the caller of a call, process start times, the end of
// the process).
//
// QorPmDefaultServices wires each to the library that provides it: the script manager is the
// process-wide QorPmScriptManager (server/script), the crash reporter PdsCrashReporter
// (crash_reporter.h).
// Tests derive from QorPmDefaultServices and override what they observe or break.
//
// Thread-safe: the server calls these from its COM threads, under its lock where the caller
// holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/fenwold/ut_file_locker.h"
#include "platform/win/types.h"
#include "worker/task.h"

// The script manager's requests as the server makes them.
class QorPmScriptManagerPort {
public:
    virtual ~QorPmScriptManagerPort() = default;
    // The new script's id; 0xFFFFFFFF when the client runs the script itself; 0 on failure.
    virtual DWORD AddScript(DWORD serverCookie, DWORD client, const std::wstring& scrfile,
                            const std::wstring& dwgfile, const std::wstring& project, bool visible,
                            bool async, std::vector<std::wstring>* fileNames,
                            std::wstring* postText) = 0;
    virtual bool Execute(DWORD client, DWORD script) = 0;
    virtual void CancelScripts(DWORD client, DWORD script) = 0;
    virtual bool OpenDwgInScript(DWORD client, DWORD script, const std::wstring& dwgfile) = 0;
    virtual bool SetVisibility(DWORD client, DWORD script, bool visible) = 0;
    virtual bool MapExpression(const std::wstring& lispExp, const std::wstring& pdsExp,
                               const std::wstring& torvArgs) = 0;
    // An unfinished script of another client for this project.
    virtual bool IsScriptRunningFor(const std::wstring& project, DWORD client) = 0;
};

class QorPmServices {
public:
    virtual ~QorPmServices() = default;

    // Held from Init to Shutdown; each acquire answers whether the piece exists afterwards.
    virtual bool AcquireScriptManager() = 0;
    virtual void ReleaseScriptManager() = 0;
    // Waits (bounded) until the stops that ReleaseScriptManager began have ended. Called
    // without the server lock.
    virtual void AwaitScriptManagerStopped() {}
    virtual std::shared_ptr<QorPmScriptManagerPort> ScriptManager() = 0;  // null when none
    virtual bool AcquireTaskQueue() = 0;
    virtual void ReleaseTaskQueue() = 0;
    virtual bool InitDrawingHost() = 0;
    virtual void CloseDrawingHost() = 0;
    virtual bool AcquireExtractQueue() = 0;
    // Stops the queue's reader and waits for it.
    virtual void ReleaseExtractQueue() = 0;
    virtual bool InitFileLocker() = 0;
    virtual void CloseFileLocker() = 0;
    virtual std::shared_ptr<QorUtFileLocker> FileLocker() = 0;  // null when none
    virtual bool AcquireLockMonitor() = 0;
    virtual void ReleaseLockMonitor() = 0;
    virtual void ClearConnectionCache() = 0;
    // Queues a task on the task queue, or deletes it unrun when there is none.
    virtual void QueueTask(QorWtTask* task) = 0;
    // Where the sweep learns which processes run.
    virtual std::shared_ptr<QorWtProcessSource> Processes() = 0;

    // The file-timer window of the projects: exists when Create returns true.
    virtual bool CreateFileTimerWindow() = 0;
    virtual void DestroyFileTimerWindow() = 0;

    // Crash reporter: Start answers whether it runs; the filter is installed after a start.
    virtual bool StartCrashReporter(const std::wstring& regkeyUser, const std::wstring& regkeyMachine,
                                    const std::wstring& torvver) = 0;
    virtual void InstallCrashFilter() = 0;
    // The crash reporter reads its settings again (a later registration).
    virtual void RefreshCrashReporter() {}
    virtual void StopCrashReporter() = 0;
    // Ends the process through the crash path.
    virtual void CrashProcess() = 0;

    // True during a call from another process, with that process's id.
    virtual bool RemoteCaller(DWORD* processId) = 0;
    // The start time of a process, or false.
    virtual bool ProcessStartTime(DWORD processId, uint64_t* startTime) = 0;
    // Ends the process with the code, at once.
    virtual void EndProcess(UINT exitCode) = 0;
};

class QorPmDefaultServices : public QorPmServices {
public:
    QorPmDefaultServices();
    ~QorPmDefaultServices() override;

    bool AcquireScriptManager() override;
    void ReleaseScriptManager() override;
    void AwaitScriptManagerStopped() override;
    std::shared_ptr<QorPmScriptManagerPort> ScriptManager() override;
    bool AcquireTaskQueue() override;
    void ReleaseTaskQueue() override;
    bool InitDrawingHost() override;
    void CloseDrawingHost() override;
    bool AcquireExtractQueue() override;
    void ReleaseExtractQueue() override;
    bool InitFileLocker() override;
    void CloseFileLocker() override;
    std::shared_ptr<QorUtFileLocker> FileLocker() override;
    bool AcquireLockMonitor() override;
    void ReleaseLockMonitor() override;
    void ClearConnectionCache() override;
    void QueueTask(QorWtTask* task) override;
    std::shared_ptr<QorWtProcessSource> Processes() override;
    bool CreateFileTimerWindow() override;
    void DestroyFileTimerWindow() override;
    bool StartCrashReporter(const std::wstring& regkeyUser, const std::wstring& regkeyMachine,
                            const std::wstring& torvver) override;
    void InstallCrashFilter() override;
    void RefreshCrashReporter() override;
    void StopCrashReporter() override;
    void CrashProcess() override;
    bool RemoteCaller(DWORD* processId) override;
    bool ProcessStartTime(DWORD processId, uint64_t* startTime) override;
    void EndProcess(UINT exitCode) override;

private:
    struct StandIns;
    std::unique_ptr<StandIns> standIns_;
};

// The services every new server object uses; QorPmDefaultServices unless a test or the
// program set others. Setting null goes back to the defaults.
std::shared_ptr<QorPmServices> QorPmGetServices();
void QorPmSetServices(std::shared_ptr<QorPmServices> services);
