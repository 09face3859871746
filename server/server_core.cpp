// QorPmServer: clients, events and the methods that work on the clients' own records.
#include <algorithm>
#include <new>

#include "platform/com/remote/remote.h"

#include "platform/win/crt.h"
#include "platform/win/shown_path.h"
#include "interfaces/messages.h"
#include "server/server.h"
#include "interfaces/error_meanings.h"
#include "worker/log.h"

namespace {

// The locale id the events are raised with.
constexpr LCID kEventLcid = 0x0400;

// How long an event waits for the sinks that keep up, and after how long without an answer a
// sink is dropped as a dead one is.
constexpr com::ConnectionPoint::RaiseBounds kEventBounds{2000, 30000, 512};

// A sink the events dropped, in the server's log.
void LogDroppedSink(DWORD cookie, IUnknown* sink, HRESULT why) {
    // Stays 0 in the log line when the lookup does not fill it in.
    DWORD process = 0;
    com::remote::PeerProcessOf(sink, &process);
    // Any code other than the two tested reads as a sink that went away.
    const char* cause = why == RPC_E_TIMEOUT   ? "did not answer an event in time"
                        : why == E_OUTOFMEMORY ? "has too many events waiting"
                                               : "went away";
    QorWtLog::Printf(L"the event sink %lu of process %lu %hs (0x%08lX, bound %lu ms); it is disconnected",
                     static_cast<unsigned long>(cookie), static_cast<unsigned long>(process), cause,
                     static_cast<unsigned long>(why), static_cast<unsigned long>(kEventBounds.deadMs));
}

// The interface calls under way on this thread, and the caller of the outermost one.
struct ThreadCalls {
    // How many CallScope objects are alive on this thread. The two fields below are written when
    // this goes from 0 to 1, so between calls they hold the values of the last outermost call and
    // mean nothing.
    int depth = 0;
    bool remote = false;
    DWORD caller = 0;
};
// One per thread, because calls run concurrently on COM's threads and a nested call is recognised
// by running on the same thread as its outer one.
thread_local ThreadCalls t_calls;

HWND ToWindow(ULONGLONG value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

// Posts without waiting for the receiver. A null or already destroyed window drops the message
// silently, so callers need no check of their own.
void PostToWindow(HWND window, UINT message, WPARAM wParam) {
    if (window != nullptr && IsWindow(window)) PostMessageW(window, message, wParam, 0);
}

// The bits are kept but the type is signed: 0xFFFFFFFF goes out as -1, and a receiver must cast
// back to get the id.
VARIANT I4Arg(DWORD value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(value);
    return v;
}

VARIANT BoolArg(VARIANT_BOOL value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

}  // namespace

// The hook is set in the constructor, before a sink can connect, so no drop goes unlogged.
QorPmServer::QorPmServer() : services_(QorPmGetServices()) {
    events_.SetDroppedSinkHook(&LogDroppedSink);
}

QorPmServer::~QorPmServer() = default;

// ---- Helpers ----

QorPmServer::CallScope::CallScope(QorPmServer& server, ULONG client, bool zeroMapsToFirst) {
    DWORD caller = 0;
    bool remote = server.services_->RemoteCaller(&caller);
    ThreadCalls& calls = t_calls;
    // The depth is raised before any check, so the destructor's decrement balances on every path,
    // a refusal included. Example: process 4120 calls for client 4120, depth goes 0 to 1 and the
    // caller is recorded. A call back in on this thread for the same caller finds depth 1 and
    // returns with S_OK, whichever client it names. If COM delivers a call from process 5008 on
    // this thread meanwhile, the callers differ and it is checked like an outermost one, without
    // overwriting the record.
    if (calls.depth++ == 0) {
        calls.remote = remote;
        calls.caller = caller;
    } else if (remote == calls.remote && caller == calls.caller) {
        return;  // made by the server's own work for the outer call
    }
    // A constructor cannot return the refusal, so each method has to test scope.result before it
    // does anything else.
    result = server.CheckCaller(client, zeroMapsToFirst);
}

QorPmServer::CallScope::~CallScope() { --t_calls.depth; }

HRESULT QorPmServer::CheckCaller(ULONG client, bool zeroMapsToFirst) {
    DWORD caller = 0;
    if (!services_->RemoteCaller(&caller)) return S_OK;
    if (client == caller) return S_OK;
    // 0 stands for the first client: a remote caller may use it only when that is itself
    // (or there is none yet), never to act for another process.
    if (zeroMapsToFirst && client == 0) {
        // Read without the server lock, hence the atomic. With 4120 registered first, a 0 from
        // 4120 passes and a 0 from 5008 is refused; with no client registered, first is 0 and
        // either passes.
        const DWORD first = firstClientId_.load();
        if (first == 0 || first == caller) return S_OK;
    }
    return E_ACCESSDENIED;
}

QorPmServer::ClientEntry* QorPmServer::FindClient(DWORD clientId) {
    // The result points into the vector, so it is good only while the lock is held and until an
    // entry is added or removed. Copy out what is needed after the unlock.
    Shared* const s = &state_.Held();
    for (ClientEntry& e : s->clients)
        if (e.client.clientId == clientId) return &e;
    return nullptr;
}

void QorPmServer::ClientsChanged() {
    // Must follow every change to the list, under the same lock. Otherwise MapClient and
    // CheckCaller, which read the atomic without the lock, would go on using a client that has
    // left.
    Shared* const s = &state_.Held();
    firstClientId_ = s->clients.empty() ? 0 : s->clients.front().client.clientId;
}

DWORD QorPmServer::MapClient(DWORD clientId) {
    // Still 0 when no client is registered; an event raised then carries client 0.
    return clientId != 0 ? clientId : firstClientId_.load();
}

// Names match without regard to case, as projects are looked up (FindProject).
bool QorPmServer::IsProjectSharedByOtherClient(const ClientEntry& client) {
    // The client itself is skipped by address, so the argument must be the entry in the list. A
    // copy of it would match its own original and report a project as shared.
    Shared* const s = &state_.Held();
    for (const ClientEntry& e : s->clients)
        if (&e != &client && win::EqualNoCase(e.client.activeProject, client.client.activeProject))
            return true;
    return false;
}

void QorPmServer::UnlockFilesOf(DWORD clientId) {
    // The services may have no locker, and then there is nothing to unlock. The local shared_ptr
    // keeps the locker alive through the call.
    if (std::shared_ptr<QorUtFileLocker> locker = services_->FileLocker()) locker->Unlock(clientId);
}

bool QorPmServer::IsInitialised() {
    // False also when the lock is not obtained in time, so it does not prove that Shutdown ran.
    auto s = state_.wlock(kLockTimeoutMs);
    return s && s->initialised;
}

DWORD QorPmServer::ServerCookie() {
    auto s = state_.wlock(kLockTimeoutMs);
    return s ? s->serverCookie : 0;
}

// ---- Events ----

// Each sink gets the event through its own queue: a client that is slow, stopped or gone
// delays only its own events (see com::ConnectionPoint::Raise).
HRESULT QorPmServer::FireEvent(DISPID dispid, VARIANT* args, UINT count) {
    // IDispatch takes positional arguments last first. That is why the Fire_ methods fill their
    // arrays backwards, with the client id at the highest index.
    DISPPARAMS params{args, nullptr, count, 0};
    return events_.Raise(dispid, &params, kEventLcid, kEventBounds);
}

// The event's text is meant for a person: its paths go out in their Linux form (the keys the
// projects and scripts name drawings and files by stay as they are everywhere else).
HRESULT QorPmServer::Fire_Error(DWORD client, LONG errCode, BSTR errInfo) {
    // Must live until FireEvent returns, because text may point into it. If no converted string
    // results, text falls back to the caller's own, which may be null.
    com::Bstr shown;
    if (errInfo != nullptr) shown = com::Bstr(win::ShownPathsIn(com::View(errInfo)));
    BSTR text = shown.Get() != nullptr ? shown.Get() : errInfo;  // owned by `shown` or the caller
    const std::wstring meaning = QorPmErrorExplanation(errCode, com::View(text));
    QorWtLog::Printf(L"Error event %ld to client %lu: %ls%ls%ls%ls", static_cast<long>(errCode),
                     client, text == nullptr ? L"(no text)" : text, meaning.empty() ? L"" : L" (",
                     meaning.c_str(), meaning.empty() ? L"" : L")");
    // The string is borrowed, so the array is not passed to VariantClear, which would free it a
    // second time. A null BSTR is a valid empty string, which is what ServiceError sends.
    VARIANT args[3] = {VARIANT{}, I4Arg(static_cast<DWORD>(errCode)), I4Arg(client)};
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = text;
    return FireEvent(1, args, 3);
}

HRESULT QorPmServer::Fire_ShowScriptDlg(DWORD client, VARIANT_BOOL show) {
    VARIANT args[2] = {BoolArg(show), I4Arg(client)};
    return FireEvent(2, args, 2);
}

HRESULT QorPmServer::Fire_ShowApp(DWORD client, VARIANT_BOOL show) {
    VARIANT args[2] = {BoolArg(show), I4Arg(client)};
    return FireEvent(3, args, 2);
}

HRESULT QorPmServer::Fire_PostScript(DWORD client, VARIANT_BOOL postDlg) {
    VARIANT args[2] = {BoolArg(postDlg), I4Arg(client)};
    return FireEvent(4, args, 2);
}

// ---- Errors ----

HRESULT QorPmServer::ServiceError(ULONG client, LONG errCode) {
    CallScope scope(*this, client, true);
    if (FAILED(scope.result)) return scope.result;
    // The result of the event is dropped: the caller gets S_OK even when no sink could be reached.
    Fire_Error(MapClient(client), errCode, nullptr);
    return S_OK;
}

HRESULT QorPmServer::RegisterError(ULONG client, LONG errCode, BSTR errInfo) {
    CallScope scope(*this, client, true);
    if (FAILED(scope.result)) return scope.result;
    // SysStringLen gives 0 for null as well, so without a text the thread's current error object
    // stays in place. Failing to build a new one is ignored, and the event goes out regardless.
    if (SysStringLen(errInfo) != 0) {
        com::ComPtr<ICreateErrorInfo> create;
        if (SUCCEEDED(CreateErrorInfo(create.Put())) && create) {
            create->SetDescription(errInfo);
            com::ComPtr<IErrorInfo> info;
            if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
        }
    }
    Fire_Error(MapClient(client), errCode, errInfo);
    return S_OK;
}

// ---- Registration ----

HRESULT QorPmServer::RegisterClient(ULONG client, IDispatch* pIDispatch, VARIANT_BOOL add,
                                    SHORT /*torv2*/, ULONGLONG hwnd, BSTR regkey_user,
                                    BSTR regkey_machine, BSTR torvver, VARIANT_BOOL* visible) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    // Declared before the lock so that it is destroyed after it. Releasing a host interface can
    // call into the client's process, which must not happen while other calls wait for the lock.
    com::ComPtr<IDispatch> dropped;  // released after the lock
    // Waits without limit, where the other methods give up after kLockTimeoutMs.
    auto s = state_.wlock(INFINITE);
    if (!s) return E_FAIL;
    QorWtLog::Printf(L"client %lu %ls (host version %ls)", client,
                     add == VARIANT_TRUE ? L"registers" : L"leaves", com::View(torvver).data());

    // Only VARIANT_TRUE, which is -1, registers; any other value, 1 included, counts as leaving.
    const bool adding = add == VARIANT_TRUE;
    // The first client starts the server, under the lock, so no second registration can overlap
    // it. A failure leaves the list empty, and the next registration tries again.
    if (s->clients.empty() && adding && !Init()) return E_FAIL;
    if (visible != nullptr) *visible = VARIANT_TRUE;
    if (!adding) {
        if (FindClient(client) != nullptr) dropped = RemoveClient(client);
        return S_OK;
    }
    // Registering twice succeeds but changes nothing: the window and host passed the second time
    // are ignored. A client has to leave before it can replace them.
    if (FindClient(client) != nullptr) return S_OK;

    try {
        // The entry is completed before it joins the list, so running out of memory here leaves
        // the list as it was.
        ClientEntry entry;
        entry.client.clientId = client;
        entry.client.clientWindow = ToWindow(hwnd);
        entry.host = pIDispatch;
        // With 0 the start time counts as unknown; a failed query must not leave anything else for
        // the sweep to compare.
        if (!services_->ProcessStartTime(client, &entry.startTime)) entry.startTime = 0;
        s->clients.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    ClientsChanged();

    // The first client that brings a registry key decides the keys and version for the crash
    // reporter; those of later clients are ignored. If both keys are empty, the next registration
    // takes this branch again.
    if (s->regkeyUser.empty() && s->regkeyMachine.empty()) {
        s->regkeyMachine = com::View(regkey_machine);
        s->regkeyUser = com::View(regkey_user);
        s->torvver = com::View(torvver);
        if (services_->StartCrashReporter(s->regkeyUser, s->regkeyMachine, s->torvver))
            services_->InstallCrashFilter();
    } else {
        services_->RefreshCrashReporter();  // what the crash needs is prepared before it
    }
    return S_OK;
}

// ---- The clients' records ----

HRESULT QorPmServer::GetTorvInterface(ULONG client, IDispatch** pIDispatch) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (pIDispatch == nullptr) return E_POINTER;
    *pIDispatch = nullptr;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr || !c->host) return E_FAIL;
    // Copied while the lock is held, since another thread could otherwise remove the entry and
    // drop the host. A script's AttachHost gets its application object this way, and reports error
    // 110 when this method fails.
    return c->host.CopyTo(pIDispatch);
}

HRESULT QorPmServer::SetActiveProject(ULONG client, BSTR project) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr) return E_FAIL;
    try {
        // Memory failure is turned into a result code here because a C++ exception must not cross
        // a COM call.
        c->client.activeProject = com::View(project);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT QorPmServer::GetActiveProject(ULONG client, BSTR* project) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (project == nullptr) return E_POINTER;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr) return E_FAIL;
    *project = com::AllocBstr(c->client.activeProject);
    // The caller owns the string and frees it.
    return *project != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT QorPmServer::ShowHelperProcess(ULONG client, VARIANT_BOOL show) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    {
        // The block ends the lock before the event is raised below.
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s || FindClient(client) == nullptr) return E_FAIL;
    }
    Fire_ShowApp(client, show);
    return S_OK;
}

HRESULT QorPmServer::GetHelperProcessID(ULONG client, ULONG* helper) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (helper == nullptr) return E_POINTER;
    *helper = 0xFFFFFFFFu;
    // A failure from here on leaves 0xFFFFFFFF in the output. On success it is the client's own
    // process id, as no separate helper exists.
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || FindClient(client) == nullptr) return E_FAIL;
    *helper = client;
    return S_OK;
}

// No client has a helper host, so there is no window to answer.
HRESULT QorPmServer::GetHelperProcessWindow(ULONG client, LONGLONG* hwnd) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    // A null pointer is accepted, since the call fails either way; the 0 serves callers that read
    // the output regardless.
    if (hwnd != nullptr) *hwnd = 0;
    return E_FAIL;
}

HRESULT QorPmServer::GetHostProcessWindow(ULONG client, LONGLONG* hwnd) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (hwnd != nullptr) *hwnd = 0;
    return E_FAIL;
}

HRESULT QorPmServer::CloseHelperProcess(ULONG client) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    // There is no helper to close, but a caller naming another client has already been refused
    // with E_ACCESSDENIED.
    return E_FAIL;
}

HRESULT QorPmServer::SetClientUpdateDlg(ULONG client, ULONGLONG hwnd, BSTR* /*titleStr*/) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    // A window of 0 clears the dialog, and an unknown client is ignored without an error.
    if (ClientEntry* c = FindClient(client)) c->client.updateDialog = ToWindow(hwnd);
    return S_OK;
}

HRESULT QorPmServer::FileOpenEvent(ULONG client, BSTR /*filename*/) {
    CallScope scope(*this, client, true);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    // Maps 0 to the first client, as the true passed to the scope allows. Posting under the lock
    // is fine because it does not wait for the dialog.
    ClientEntry* c = FindClient(MapClient(client));
    if (c != nullptr && c->client.updateDialog != nullptr)
        PostMessageW(c->client.updateDialog, QOR_UI_UPDATE_STEP, 0, 0);
    return S_OK;
}

HRESULT QorPmServer::BackupGBLVar(ULONG client) {
    CallScope scope(*this, client, true);
    if (FAILED(scope.result)) return scope.result;
    // Copied out under the lock and used after it. If the window is destroyed in between,
    // SendMessageW simply fails and the call still returns S_OK.
    HWND window = nullptr;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return E_FAIL;
        if (ClientEntry* c = FindClient(MapClient(client))) window = c->client.clientWindow;
    }
    // Sent outside the lock: the client may take its time, and only this call waits for it.
    if (window != nullptr) SendMessageW(window, QOR_PM_BACKUP_GBL_VAR, 0, 0);
    return S_OK;
}

HRESULT QorPmServer::ScriptRunning(ULONG client, VARIANT_BOOL flag) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    // Raised for start and end alike, before the client is looked up. The result is kept because
    // it decides below whether a posted message has to stand in for the event.
    HRESULT shown = Fire_ShowScriptDlg(client, flag);
    HWND window = nullptr;
    HWND dialog = nullptr;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return E_FAIL;
        ClientEntry* c = FindClient(client);
        // A start needs no more than the event above; what follows is the end of a run, which a
        // script's Finish reports with VARIANT_FALSE.
        if (c == nullptr || flag != 0) return S_OK;
        window = c->client.clientWindow;
        dialog = c->client.updateDialog;
        // Taken out of the record under the lock, so two ends arriving together cannot both close
        // the same dialog.
        c->client.updateDialog = nullptr;
        if (FAILED(shown)) PostToWindow(window, QOR_PM_SCRIPT_DLG, 0);
    }
    // The post-script events reach into the clients: raised without the lock, in their order.
    if (FAILED(Fire_PostScript(client, VARIANT_FALSE))) PostToWindow(window, QOR_PM_POST_SCRIPT, 0);
    // The dialog closes between the two PostScript events.
    if (dialog != nullptr) PostMessageW(dialog, QOR_UI_UPDATE_CLOSE, 0, 0);
    // When the second event cannot be raised, the server releases the client's file locks itself,
    // and does so before posting. The 1 in the message matches this event's VARIANT_TRUE, as the 0
    // above matches VARIANT_FALSE.
    if (FAILED(Fire_PostScript(client, VARIANT_TRUE))) {
        UnlockFilesOf(client);
        PostToWindow(window, QOR_PM_POST_SCRIPT, 1);
    }
    return S_OK;
}

HRESULT QorPmServer::TaskEnded(LONG) { return S_OK; }

HRESULT QorPmServer::CrashComServer() {
    services_->CrashProcess();
    return E_UNEXPECTED;  // the crash path came back
}
