// QorPmServer: construction, initialisation and shut-down, the removal of clients, timers.
//
// Design notes: the server object's lifecycle
//
//   constructed --RegisterClient(add), no client yet: Init--> initialised
//   initialised --last client leaves: RemoveClient--> initialised, shut-down timer (50 ms)
//       --TimerFired(3), still no client: Shutdown--> constructed
//       --a client registers first: TimerFired(3) finds it--> initialised (timer gone)
//   initialised --no window for the timer: RemoveClient calls Shutdown at once--> constructed
//   initialised --OrphanedClient drops the last client--> process ends (exit code 1), after
//       the projects that lost their last client have closed (bounded wait)
//   any --class objects revoked at process end: FinalRelease--> destroyed
//
// Invariants:
//  1. initialised_ is true exactly between a successful Init and the next Shutdown; while it
//     is, the script manager, task queue, drawing-database host, extraction queue, file
//     locker and lock monitor are held once each, and the server's IQorPmServer is in the
//     process-wide Global Interface Table under serverCookie_.
//  2. A failed Init holds nothing: the steps it took are undone in reverse order.
//  3. sweepTimerId_ is not 0 only while initialised_ and the server window exists.
//  4. clients_ is empty when the shut-down timer runs; a registration before it fires keeps
//     the server initialised.
//  5. Init, Shutdown, RemoveClient, RemoveClientFromProjects, RemoveProjectClient and
//     StartSweepers run with serverLock_ held by their caller; RegisterClient and
//     OrphanedClient wait for the lock without limit, the others 60000 ms.
//  6. The window thread holds no server lock; its timers arrive here through TimerFired.
#include <clocale>
#include <functional>
#include <new>

#include "platform/win/crt.h"
#include "platform/win/process.h"
#include "interfaces/messages.h"
#include "server/server.h"
#include "server/server_wnd.h"
#include "worker/global_table.h"
#include "worker/log.h"
#include "worker/task.h"

HRESULT QorPmServer::FinalConstruct() {
    if (_wsetlocale(LC_ALL, L"") == nullptr)
        _wsetlocale(LC_ALL, L"C");
    SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
    initialised_ = false;
    serverCookie_ = 0;
    sweepTimerId_ = 0;
    shutdownTimerId_ = 0;
    helperHostMode_ = false;
    helperIdleLimitMs_ = 0;
    pendingHelperRequests_.clear();
    helperRegisteredEvent_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    services_->CreateFileTimerWindow();
    QorPmServerWnd::Create(nullptr);
    return S_OK;
}

void QorPmServer::FinalRelease() {
    services_->AwaitScriptManagerStopped();
    services_->StopCrashReporter();
    services_->DestroyFileTimerWindow();
    sweepTimerId_ = 0;
    QorPmServerWnd::Destroy();
}

HRESULT QorPmServer::RegisterInGit() {
    if (QorWtGit::Exists())
        return S_OK;
    bool created = false;
    HRESULT hr = QorWtGit::Create(&created);
    if (FAILED(hr))
        return hr;
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    if (!table)
        return E_FAIL;
    DWORD cookie = 0;
    hr = table->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(this), IID_IQorPmServer,
                                          &cookie);
    if (FAILED(hr)) {
        if (created)
            QorWtGit::Release();
        return hr;
    }
    serverCookie_ = cookie;
    QorPmServerWnd::SetServerCookie(cookie);
    return hr;
}

namespace {

// Revokes the server's entry and drops the process-wide table.
void LeaveGit(DWORD serverCookie) {
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    if (!table)
        return;
    if (serverCookie != 0)
        table->RevokeInterfaceFromGlobal(serverCookie);
    QorWtGit::Release();
}

}  // namespace

bool QorPmServer::Init() {
    if (initialised_)
        return true;
    struct Step {
        std::function<bool()> take;
        std::function<void()> undo;
    };
    QorPmServices& s = *services_;
    const Step steps[] = {
        {[&] { return s.AcquireScriptManager(); }, [&] { s.ReleaseScriptManager(); }},
        {[&] { return s.AcquireTaskQueue(); }, [&] { s.ReleaseTaskQueue(); }},
        {[&] { return s.InitDrawingHost(); }, [&] { s.CloseDrawingHost(); }},
        {[&] { return s.AcquireExtractQueue(); }, [&] { s.ReleaseExtractQueue(); }},
        {[&] { return s.InitFileLocker(); }, [&] { s.CloseFileLocker(); }},
        {[&] { return s.AcquireLockMonitor(); }, [&] { s.ReleaseLockMonitor(); }},
        {[&] { return SUCCEEDED(RegisterInGit()); }, [&] { LeaveGit(serverCookie_); }},
    };
    const size_t count = sizeof(steps) / sizeof(steps[0]);
    for (size_t i = 0; i < count; ++i) {
        if (steps[i].take())
            continue;
        while (i-- > 0)
            steps[i].undo();
        return false;
    }
    if (QorPmServerWnd::GetWindow() != nullptr && sweepTimerId_ == 0)
        sweepTimerId_ = QorPmServerWnd::SetTimer(QOR_PM_TIMER_SWEEP, kQorPmSweepPeriodMs);
    initialised_ = true;
    return true;
}

void QorPmServer::Shutdown() {
    if (!initialised_)
        return;
    initialised_ = false;
    if (QorPmServerWnd::GetWindow() != nullptr && sweepTimerId_ != 0)
        QorPmServerWnd::KillTimer(QOR_PM_TIMER_SWEEP);
    sweepTimerId_ = 0;
    QorPmServices& s = *services_;
    s.ReleaseLockMonitor();
    s.CloseFileLocker();
    s.ReleaseExtractQueue();  // stops the reader, which uses the drawing-database host
    s.CloseDrawingHost();
    s.ClearConnectionCache();
    s.ReleaseTaskQueue();
    s.ReleaseScriptManager();
    LeaveGit(serverCookie_);  // serverCookie_ keeps its value; the next registration replaces it
}

com::ComPtr<IDispatch> QorPmServer::RemoveClient(DWORD clientId) {
    UnlockFilesOf(clientId);
    com::ComPtr<IDispatch> host;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->client.clientId != clientId)
            continue;
        host = std::move(it->host);
        clients_.erase(it);
        break;
    }
    ClientsChanged();
    RemoveClientFromProjects(clientId);
    if (clients_.empty()) {
        shutdownTimerId_ = QorPmServerWnd::SetTimer(QOR_PM_TIMER_SHUTDOWN, kQorPmShutdownDelayMs);
        if (shutdownTimerId_ == 0)
            Shutdown();
    }
    return host;
}

void QorPmServer::RemoveClientFromProjects(DWORD clientId) {
    for (bool restart = true; restart;) {
        restart = false;
        for (auto it = projects_.begin(); it != projects_.end(); ++it) {
            VARIANT_BOOL release = VARIANT_FALSE;
            HRESULT hr = it->second->RemoveClient(clientId, &release);
            if (hr == S_OK && release == VARIANT_TRUE) {
                QorWtLog::Printf(L"project \"%ls\" closed: its last client %lu left", it->first.c_str(), clientId);
                projects_.erase(it);
                restart = true;
                break;
            }
        }
    }
}

void QorPmServer::RemoveProjectClient(DWORD clientId, const std::wstring& upperName) {
    auto it = projects_.find(upperName);
    if (it == projects_.end())
        return;
    VARIANT_BOOL release = VARIANT_FALSE;
    HRESULT hr = it->second->RemoveClient(clientId, &release);
    if (hr == S_OK && release == VARIANT_TRUE) {
        QorWtLog::Printf(L"project \"%ls\" closed: its last client %lu left", it->first.c_str(), clientId);
        projects_.erase(it);
    }
}

void QorPmServer::StartSweepers() {
    if (clients_.empty())
        return;
    auto* task = new (std::nothrow) QorWtSweeperTask(serverCookie_);
    if (task == nullptr)
        return;
    try {
        for (const ClientEntry& e : clients_)
            task->AddClient(e.client.clientId, e.startTime);
        task->SetProcessSource(services_->Processes());
    } catch (const std::bad_alloc&) {
        delete task;
        return;
    }
    services_->QueueTask(task);
}

HRESULT QorPmServer::TimerFired(LONG /*timerId*/, ULONG code) {
    QorWtThreadLock lock(serverLock_.Get(), kLockTimeoutMs, nullptr, 0);
    if (!lock.IsLocked())
        return E_FAIL;
    switch (code) {
        case QOR_PM_TIMER_HOST_TASK:
            // Without a task queue the task is deleted unrun.
            if (QorWtTask* task = new (std::nothrow) QorWtTorvTask(serverCookie_))
                services_->QueueTask(task);
            break;
        case QOR_PM_TIMER_SWEEP:
            StartSweepers();
            break;
        case QOR_PM_TIMER_SHUTDOWN:
            if (shutdownTimerId_ != 0) {
                QorPmServerWnd::KillTimer(QOR_PM_TIMER_SHUTDOWN);
                shutdownTimerId_ = 0;
            }
            if (clients_.empty())
                Shutdown();
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT QorPmServer::OrphanedClient(ULONG client) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result))
        return scope.result;
    com::ComPtr<IDispatch> dropped;  // released after the lock
    QorWtThreadLock lock(serverLock_.Get(), INFINITE, nullptr, 0);
    if (!lock.IsLocked())
        return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr)
        return S_OK;

    if (c->client.updateDialog != nullptr && IsWindow(c->client.updateDialog))
        PostMessageW(c->client.updateDialog, QOR_UI_UPDATE_CLOSE, 0, 0);
    UnlockFilesOf(client);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->client.clientId != client)
            continue;
        dropped = std::move(it->host);
        clients_.erase(it);
        break;
    }
    ClientsChanged();
    RemoveClientFromProjects(client);

    if (!clients_.empty()) {
        WPARAM first = 1;
        for (const ClientEntry& e : clients_) {
            HWND window = e.client.clientWindow;
            if (window == nullptr || !IsWindow(window))
                continue;
            PostMessageW(window, QOR_PM_CLIENT_DROPPED, first, 0);
            first = 0;
        }
        return S_OK;
    }

    // The last client is gone: the process ends. The projects that lost their last client
    // have asked the server window to close them; the window works through its queue in
    // order, so once it has reached a message posted now, they have closed and no database
    // write is cut short. The lock is let go first: the window thread may be waiting for it.
    // The scripts stop and remove their temporary files before the process ends.
    lock.Unlock();
    QorPmServerWnd::Drain(kProjectCloseWaitMs);
    QorWtLog::Printf(L"ended: the last client (%lu) died without leaving, exit code 1", client);
    services_->ReleaseScriptManager();
    services_->AwaitScriptManagerStopped();
    services_->EndProcess(1);
    return S_OK;
}
