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
//  1. initialised is true exactly between a successful Init and the next Shutdown; while it
//     is, the script manager, task queue, drawing-database host, extraction queue, file
//     locker and lock monitor are held once each, and the server's IQorPmServer is in the
//     process-wide Global Interface Table under serverCookie.
//  2. A failed Init holds nothing: the steps it took are undone in reverse order.
//  3. sweepTimerId is not 0 only while initialised and the server window exists.
//  4. clients is empty when the shut-down timer runs; a registration before it fires keeps
//     the server initialised.
//  5. The fields named here are those of Shared, reached through state_. Init, Shutdown,
//     RemoveClient, RemoveClientFromProjects, RemoveProjectClient and StartSweepers run with
//     the server lock held by their caller (state_.Held() checks it); RegisterClient and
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
    if (_wsetlocale(LC_ALL, L"") == nullptr) _wsetlocale(LC_ALL, L"C");
    SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
    {
        // Only the fields under the lock: the windows below start threads that call back.
        auto s = state_.wlock();
        s->initialised = false;
        s->serverCookie = 0;
        s->sweepTimerId = 0;
        s->shutdownTimerId = 0;
        s->helperHostMode = false;
        s->helperIdleLimitMs = 0;
        s->pendingHelperRequests.clear();
    }
    helperRegisteredEvent_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    services_->CreateFileTimerWindow();
    QorPmServerWnd::Create(nullptr);
    return S_OK;
}

void QorPmServer::FinalRelease() {
    // The waits run without the server lock: the script manager's runs and the windows'
    // threads may still call the server.
    services_->AwaitScriptManagerStopped();
    services_->StopCrashReporter();
    services_->DestroyFileTimerWindow();
    state_.wlock()->sweepTimerId = 0;
    QorPmServerWnd::Destroy();
}

HRESULT QorPmServer::RegisterInGit() {
    Shared* const s = &state_.Held();
    if (QorWtGit::Exists()) return S_OK;
    bool created = false;
    HRESULT hr = QorWtGit::Create(&created);
    if (FAILED(hr)) return hr;
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    if (!table) return E_FAIL;
    DWORD cookie = 0;
    hr = table->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(this), IID_IQorPmServer, &cookie);
    if (FAILED(hr)) {
        if (created) QorWtGit::Release();
        return hr;
    }
    s->serverCookie = cookie;
    QorPmServerWnd::SetServerCookie(cookie);
    return hr;
}

namespace {

// Revokes the server's entry and drops the process-wide table.
void LeaveGit(DWORD serverCookie) {
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    if (!table) return;
    if (serverCookie != 0) table->RevokeInterfaceFromGlobal(serverCookie);
    QorWtGit::Release();
}

}  // namespace

bool QorPmServer::Init() {
    Shared* const s = &state_.Held();
    if (s->initialised) return true;
    struct Step {
        std::function<bool()> take;
        std::function<void()> undo;
    };
    QorPmServices& svc = *services_;
    const Step steps[] = {
        {[&] { return svc.AcquireScriptManager(); }, [&] { svc.ReleaseScriptManager(); }},
        {[&] { return svc.AcquireTaskQueue(); }, [&] { svc.ReleaseTaskQueue(); }},
        {[&] { return svc.InitDrawingHost(); }, [&] { svc.CloseDrawingHost(); }},
        {[&] { return svc.AcquireExtractQueue(); }, [&] { svc.ReleaseExtractQueue(); }},
        {[&] { return svc.InitFileLocker(); }, [&] { svc.CloseFileLocker(); }},
        {[&] { return svc.AcquireLockMonitor(); }, [&] { svc.ReleaseLockMonitor(); }},
        {[&] { return SUCCEEDED(RegisterInGit()); }, [&] { LeaveGit(s->serverCookie); }},
    };
    const size_t count = sizeof(steps) / sizeof(steps[0]);
    for (size_t i = 0; i < count; ++i) {
        if (steps[i].take()) continue;
        while (i-- > 0) steps[i].undo();
        return false;
    }
    if (QorPmServerWnd::GetWindow() != nullptr && s->sweepTimerId == 0)
        s->sweepTimerId = QorPmServerWnd::SetTimer(QOR_PM_TIMER_SWEEP, kQorPmSweepPeriodMs);
    s->initialised = true;
    return true;
}

void QorPmServer::Shutdown() {
    Shared* const s = &state_.Held();
    if (!s->initialised) return;
    s->initialised = false;
    if (QorPmServerWnd::GetWindow() != nullptr && s->sweepTimerId != 0)
        QorPmServerWnd::KillTimer(QOR_PM_TIMER_SWEEP);
    s->sweepTimerId = 0;
    QorPmServices& svc = *services_;
    svc.ReleaseLockMonitor();
    svc.CloseFileLocker();
    svc.ReleaseExtractQueue();  // stops the reader, which uses the drawing-database host
    svc.CloseDrawingHost();
    svc.ClearConnectionCache();
    svc.ReleaseTaskQueue();
    svc.ReleaseScriptManager();
    LeaveGit(s->serverCookie);  // serverCookie keeps its value; the next registration replaces it
}

com::ComPtr<IDispatch> QorPmServer::RemoveClient(DWORD clientId) {
    Shared* const s = &state_.Held();
    UnlockFilesOf(clientId);
    com::ComPtr<IDispatch> host;
    for (auto it = s->clients.begin(); it != s->clients.end(); ++it) {
        if (it->client.clientId != clientId) continue;
        host = std::move(it->host);
        s->clients.erase(it);
        break;
    }
    ClientsChanged();
    RemoveClientFromProjects(clientId);
    if (s->clients.empty()) {
        s->shutdownTimerId = QorPmServerWnd::SetTimer(QOR_PM_TIMER_SHUTDOWN, kQorPmShutdownDelayMs);
        if (s->shutdownTimerId == 0) Shutdown();
    }
    return host;
}

void QorPmServer::RemoveClientFromProjects(DWORD clientId) {
    Shared* const s = &state_.Held();
    for (bool restart = true; restart;) {
        restart = false;
        for (auto it = s->projects.begin(); it != s->projects.end(); ++it) {
            VARIANT_BOOL release = VARIANT_FALSE;
            HRESULT hr = it->second->RemoveClient(clientId, &release);
            if (hr == S_OK && release == VARIANT_TRUE) {
                QorWtLog::Printf(L"project \"%ls\" closed: its last client %lu left",
                                 it->first.c_str(), clientId);
                s->projects.erase(it);
                restart = true;
                break;
            }
        }
    }
}

void QorPmServer::RemoveProjectClient(DWORD clientId, const std::wstring& upperName) {
    Shared* const s = &state_.Held();
    auto it = s->projects.find(upperName);
    if (it == s->projects.end()) return;
    VARIANT_BOOL release = VARIANT_FALSE;
    HRESULT hr = it->second->RemoveClient(clientId, &release);
    if (hr == S_OK && release == VARIANT_TRUE) {
        QorWtLog::Printf(L"project \"%ls\" closed: its last client %lu left", it->first.c_str(),
                         clientId);
        s->projects.erase(it);
    }
}

void QorPmServer::StartSweepers() {
    Shared* const s = &state_.Held();
    if (s->clients.empty()) return;
    auto* task = new (std::nothrow) QorWtSweeperTask(s->serverCookie);
    if (task == nullptr) return;
    try {
        for (const ClientEntry& e : s->clients) task->AddClient(e.client.clientId, e.startTime);
        task->SetProcessSource(services_->Processes());
    } catch (const std::bad_alloc&) {
        delete task;
        return;
    }
    services_->QueueTask(task);
}

HRESULT QorPmServer::TimerFired(LONG /*timerId*/, ULONG code) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    switch (code) {
        case QOR_PM_TIMER_HOST_TASK:
            // Without a task queue the task is deleted unrun.
            if (QorWtTask* task = new (std::nothrow) QorWtTorvTask(s->serverCookie))
                services_->QueueTask(task);
            break;
        case QOR_PM_TIMER_SWEEP:
            StartSweepers();
            break;
        case QOR_PM_TIMER_SHUTDOWN:
            if (s->shutdownTimerId != 0) {
                QorPmServerWnd::KillTimer(QOR_PM_TIMER_SHUTDOWN);
                s->shutdownTimerId = 0;
            }
            if (s->clients.empty()) Shutdown();
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT QorPmServer::OrphanedClient(ULONG client) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    com::ComPtr<IDispatch> dropped;  // released after the lock
    auto s = state_.wlock(INFINITE);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr) return S_OK;

    if (c->client.updateDialog != nullptr && IsWindow(c->client.updateDialog))
        PostMessageW(c->client.updateDialog, QOR_UI_UPDATE_CLOSE, 0, 0);
    UnlockFilesOf(client);
    for (auto it = s->clients.begin(); it != s->clients.end(); ++it) {
        if (it->client.clientId != client) continue;
        dropped = std::move(it->host);
        s->clients.erase(it);
        break;
    }
    ClientsChanged();
    RemoveClientFromProjects(client);

    if (!s->clients.empty()) {
        WPARAM first = 1;
        for (const ClientEntry& e : s->clients) {
            HWND window = e.client.clientWindow;
            if (window == nullptr || !IsWindow(window)) continue;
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
    s.Unlock();
    QorPmServerWnd::Drain(kProjectCloseWaitMs);
    QorWtLog::Printf(L"ended: the last client (%lu) died without leaving, exit code 1", client);
    services_->ReleaseScriptManager();
    services_->AwaitScriptManagerStopped();
    services_->EndProcess(1);
    return S_OK;
}
