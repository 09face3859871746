#include "server/services.h"

#include <mutex>

#include "libs/gravmere/connection.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/com/remote/remote.h"
#include "platform/win/process.h"
#include "project/extract_queue.h"
#include "server/crash_reporter.h"
#include "project/file_wnd.h"
#include "worker/lock_monitor.h"
#include "worker/task_queue.h"

namespace {

// The script manager of a build without scripts: it exists, and it refuses every request.
class RefusingScriptManager : public QorPmScriptManagerPort {
public:
    DWORD AddScript(DWORD, DWORD, const std::wstring&, const std::wstring&, const std::wstring&, bool, bool,
                    std::vector<std::wstring>*, std::wstring*) override {
        return 0;
    }
    bool Execute(DWORD, DWORD) override { return false; }
    void CancelScripts(DWORD, DWORD) override {}
    bool OpenDwgInScript(DWORD, DWORD, const std::wstring&) override { return false; }
    bool SetVisibility(DWORD, DWORD, bool) override { return false; }
    bool MapExpression(const std::wstring&, const std::wstring&, const std::wstring&) override { return false; }
    bool IsScriptRunningFor(const std::wstring&, DWORD) override { return false; }
};

std::mutex g_servicesMu;
std::shared_ptr<QorPmServices> g_services;  // guarded by g_servicesMu

}  // namespace

struct QorPmDefaultServices::StandIns {
    std::mutex mu;
    int scriptHolders = 0;                                  // guarded by mu
    std::shared_ptr<QorPmScriptManagerPort> scriptManager;  // guarded by mu
};

QorPmDefaultServices::QorPmDefaultServices() : standIns_(new StandIns) {}

QorPmDefaultServices::~QorPmDefaultServices() = default;

bool QorPmDefaultServices::AcquireScriptManager() {
    std::lock_guard<std::mutex> g(standIns_->mu);
    if (standIns_->scriptHolders > 0) return true;  // the count does not grow past 1
    standIns_->scriptManager = std::make_shared<RefusingScriptManager>();
    standIns_->scriptHolders = 1;
    return true;
}

void QorPmDefaultServices::ReleaseScriptManager() {
    std::lock_guard<std::mutex> g(standIns_->mu);
    if (standIns_->scriptHolders == 0) return;
    standIns_->scriptHolders = 0;
    standIns_->scriptManager.reset();
}

std::shared_ptr<QorPmScriptManagerPort> QorPmDefaultServices::ScriptManager() {
    std::lock_guard<std::mutex> g(standIns_->mu);
    return standIns_->scriptManager;
}

bool QorPmDefaultServices::AcquireTaskQueue() { return QorWtTaskQueue::Acquire(); }
void QorPmDefaultServices::ReleaseTaskQueue() { QorWtTaskQueue::Release(); }
bool QorPmDefaultServices::InitDrawingHost() { return QorZykManager::initZykManager(); }
void QorPmDefaultServices::CloseDrawingHost() { QorZykManager::closeZykManager(); }
bool QorPmDefaultServices::AcquireExtractQueue() { return QorPrExtractQueue::Acquire(); }
void QorPmDefaultServices::ReleaseExtractQueue() { QorPrExtractQueue::Release(); }
bool QorPmDefaultServices::InitFileLocker() { return QorUtFileLocker::InitFileLocker(); }
void QorPmDefaultServices::CloseFileLocker() { QorUtFileLocker::CloseFileLocker(); }
std::shared_ptr<QorUtFileLocker> QorPmDefaultServices::FileLocker() { return QorUtFileLocker::GetFileLocker(); }
bool QorPmDefaultServices::AcquireLockMonitor() { return QorWtLockMonitor::Acquire(); }
void QorPmDefaultServices::ReleaseLockMonitor() { QorWtLockMonitor::Release(); }

void QorPmDefaultServices::ClearConnectionCache() {
    if (QorOleDbConnectionCache* cache = QorOleDbConnectionCache::GetCacheManager()) cache->ClearCache();
}

void QorPmDefaultServices::QueueTask(QorWtTask* task) { QorWtTaskQueue::QueueOrDelete(task); }
std::shared_ptr<QorWtProcessSource> QorPmDefaultServices::Processes() { return QorWtSystemProcesses(); }

bool QorPmDefaultServices::CreateFileTimerWindow() { return QorPrFileWnd::Create(); }
void QorPmDefaultServices::DestroyFileTimerWindow() { QorPrFileWnd::Destroy(); }

bool QorPmDefaultServices::StartCrashReporter(const std::wstring& regkeyUser, const std::wstring& regkeyMachine,
                                              const std::wstring& torvver) {
    return PdsCrashReporter::Start(regkeyUser, regkeyMachine, torvver);
}
void QorPmDefaultServices::InstallCrashFilter() { PdsCrashReporter::InstallExceptionFilter(); }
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

void QorPmDefaultServices::EndProcess(UINT exitCode) { TerminateProcess(GetCurrentProcess(), exitCode); }

std::shared_ptr<QorPmServices> QorPmGetServices() {
    std::lock_guard<std::mutex> g(g_servicesMu);
    if (!g_services) g_services = std::make_shared<QorPmDefaultServices>();
    return g_services;
}

void QorPmSetServices(std::shared_ptr<QorPmServices> services) {
    std::lock_guard<std::mutex> g(g_servicesMu);
    g_services = std::move(services);
}
