#include "server/services.h"

#include <mutex>

#include "libs/gravmere/connection.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/com/remote/remote.h"
#include "platform/win/process.h"
#include "project/extract_queue.h"
#include "server/crash_reporter.h"
#include "project/file_wnd.h"
#include "server/script/script_manager.h"
#include "worker/lock_monitor.h"
#include "worker/task_queue.h"
#include "platform/win/sync.h"

namespace {

// How long the end of the server waits for the scripts to stop: each run gives up at its
// next host call, and the manager awaits a run for at most 60000 ms.
constexpr DWORD kScriptStopWaitMs = 65000;

// The server's view of the process-wide script manager.
class ScriptManagerPort : public QorPmScriptManagerPort {
public:
    explicit ScriptManagerPort(std::shared_ptr<QorPmScriptManager> manager)
        : manager_(std::move(manager)) {}
    DWORD AddScript(DWORD serverCookie, DWORD client, const std::wstring& scrfile,
                    const std::wstring& dwgfile, const std::wstring& project, bool visible, bool async,
                    std::vector<std::wstring>* fileNames, std::wstring* postText) override {
        return manager_->AddScript(serverCookie, client, scrfile, dwgfile, project, visible, async,
                                   fileNames, postText);
    }
    bool Execute(DWORD client, DWORD script) override { return manager_->Execute(client, script); }
    void CancelScripts(DWORD client, DWORD script) override {
        manager_->CancelScripts(client, script);
    }
    bool OpenDwgInScript(DWORD client, DWORD script, const std::wstring& dwgfile) override {
        return manager_->OpenDwgInScript(client, script, dwgfile);
    }
    bool SetVisibility(DWORD client, DWORD script, bool visible) override {
        return manager_->SetVisibility(client, script, visible);
    }
    bool MapExpression(const std::wstring& lispExp, const std::wstring& pdsExp,
                       const std::wstring& torvArgs) override {
        return manager_->MapExpression(lispExp, pdsExp, torvArgs);
    }
    bool IsScriptRunningFor(const std::wstring& project, DWORD client) override {
        return manager_->IsScriptRunningFor(project, client);
    }

private:
    const std::shared_ptr<QorPmScriptManager> manager_;
};

win::CheckedMutex g_servicesMu{"g_servicesMu"};
std::shared_ptr<QorPmServices> g_services QOR_GUARDED_BY(g_servicesMu);

}  // namespace

struct QorPmDefaultServices::StandIns {};

QorPmDefaultServices::QorPmDefaultServices() : standIns_(new StandIns) {}

QorPmDefaultServices::~QorPmDefaultServices() = default;

bool QorPmDefaultServices::AcquireScriptManager() { return QorPmScriptManager::AddRef(); }
void QorPmDefaultServices::ReleaseScriptManager() { QorPmScriptManager::Release(); }
void QorPmDefaultServices::AwaitScriptManagerStopped() {
    QorPmScriptManager::AwaitStopped(kScriptStopWaitMs);
}

std::shared_ptr<QorPmScriptManagerPort> QorPmDefaultServices::ScriptManager() {
    std::shared_ptr<QorPmScriptManager> manager = QorPmScriptManager::Instance();
    if (!manager) return nullptr;
    return std::make_shared<ScriptManagerPort>(std::move(manager));
}

bool QorPmDefaultServices::AcquireTaskQueue() { return QorWtTaskQueue::Acquire(); }
void QorPmDefaultServices::ReleaseTaskQueue() { QorWtTaskQueue::Release(); }
bool QorPmDefaultServices::InitDrawingHost() { return QorZykManager::initZykManager(); }
void QorPmDefaultServices::CloseDrawingHost() { QorZykManager::closeZykManager(); }
bool QorPmDefaultServices::AcquireExtractQueue() { return QorPrExtractQueue::Acquire(); }
void QorPmDefaultServices::ReleaseExtractQueue() { QorPrExtractQueue::Release(); }
bool QorPmDefaultServices::InitFileLocker() { return QorUtFileLocker::InitFileLocker(); }
void QorPmDefaultServices::CloseFileLocker() { QorUtFileLocker::CloseFileLocker(); }
std::shared_ptr<QorUtFileLocker> QorPmDefaultServices::FileLocker() {
    return QorUtFileLocker::GetFileLocker();
}
bool QorPmDefaultServices::AcquireLockMonitor() { return QorWtLockMonitor::Acquire(); }
void QorPmDefaultServices::ReleaseLockMonitor() { QorWtLockMonitor::Release(); }

void QorPmDefaultServices::ClearConnectionCache() {
    if (QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager())
        cache->ClearCache();
}

void QorPmDefaultServices::QueueTask(QorWtTask* task) { QorWtTaskQueue::QueueOrDelete(task); }
std::shared_ptr<QorWtProcessSource> QorPmDefaultServices::Processes() {
    return QorWtSystemProcesses();
}

bool QorPmDefaultServices::CreateFileTimerWindow() { return QorPrFileWnd::Create(); }
void QorPmDefaultServices::DestroyFileTimerWindow() { QorPrFileWnd::Destroy(); }

bool QorPmDefaultServices::StartCrashReporter(const std::wstring& regkeyUser,
                                              const std::wstring& regkeyMachine,
                                              const std::wstring& torvver) {
    return PdsCrashReporter::Start(regkeyUser, regkeyMachine, torvver);
}
void QorPmDefaultServices::InstallCrashFilter() { PdsCrashReporter::InstallExceptionFilter(); }
void QorPmDefaultServices::RefreshCrashReporter() { PdsCrashReporter::Refresh(); }
void QorPmDefaultServices::StopCrashReporter() { PdsCrashReporter::Stop(); }
void QorPmDefaultServices::CrashProcess() { PdsCrashReporter::OnInvalidParameter(); }

bool QorPmDefaultServices::RemoteCaller(DWORD* processId) {
    if (processId) *processId = 0;
    com::remote::CallerIdentity caller;
    if (com::remote::GetCallerIdentity(&caller) != S_OK) return false;
    if (processId) *processId = caller.processId;
    return true;
}

bool QorPmDefaultServices::ProcessStartTime(DWORD processId, uint64_t* startTime) {
    return win::GetProcessStartTime(processId, startTime);
}

void QorPmDefaultServices::EndProcess(UINT exitCode) {
    TerminateProcess(GetCurrentProcess(), exitCode);
}

std::shared_ptr<QorPmServices> QorPmGetServices() {
    win::CheckedLock g(g_servicesMu);
    if (!g_services) g_services = std::make_shared<QorPmDefaultServices>();
    return g_services;
}

void QorPmSetServices(std::shared_ptr<QorPmServices> services) {
    win::CheckedLock g(g_servicesMu);
    g_services = std::move(services);
}
