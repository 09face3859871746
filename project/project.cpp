// QorPrProject: identity and clients, the database attach, the forwards to the project state
// object, the project tasks, the settings and the error report.
#include "project/project.h"

#include <new>

#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/connect_string.h"
#include "platform/win/crt.h"
#include "platform/win/window.h"
#include "interfaces/messages.h"
#include "worker/global_table.h"
#include "worker/server_window.h"
#include "worker/task_queue.h"
#include "platform/win/sync.h"

namespace {

std::wstring Str(BSTR b) { return std::wstring(com::View(b)); }

// A text that may be a whole connection string, with its passwords hidden.
std::wstring Shown(const std::wstring& text) {
    // An equals sign marks a connection string: "C:\P\a.mdb" is returned as it is, while
    // "Provider=X;Password=Y" goes through the masking. Texts for error reports and for
    // GetDatasource pass through here.
    return text.find(L'=') == std::wstring::npos ? text : QorOleDbHelper::MaskConnectString(text);
}

}  // namespace

// The project lock, taken for a member: E_FAIL from the member when it is not taken.
#define QOR_PROJECT_LOCK()                                    \
    QorWtMutexLock projectLock(projectLock_, kLockTimeoutMs); \
    if (!projectLock.IsLocked()) return E_FAIL

QorPrProject::QorPrProject() = default;

QorPrProject::~QorPrProject() {
    // A project that was never registered (no table) is not reached by the server window's
    // callback; its work ends here.
    if (!closed_.exchange(true)) state_.Close();
}

// Registers the project so that tasks and other threads can reach it by cookie instead of by
// pointer. Without a table this still succeeds and the cookie stays 0, which makes RemoveClient
// close the project directly; a failed registration fails the construction.
HRESULT QorPrProject::FinalConstruct() {
    ownCookie_ = 0;
    serverCookie_ = 0;
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    if (!table) return S_OK;
    DWORD cookie = 0;
    HRESULT hr = table->RegisterInterfaceInGlobal(ControllingUnknown(), IID_IQorPrProject, &cookie);
    if (FAILED(hr)) return hr;
    ownCookie_ = cookie;
    state_.SetOwnCookie(cookie);
    return S_OK;
}

// The answer comes from the datastore's connection at each call; no flag is kept that could go
// stale.
bool QorPrProject::Attached() {
    projectLock_.AssertHeld();
    QorOleDbConnection* connection = state_.GetDatastore().GetConnection();
    return connection != nullptr && connection->IsConnected();
}

// ---- Identity and clients ----

HRESULT QorPrProject::get_Project(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    // Reading takes only the identity mutex, so it does not wait for a member that holds the
    // project lock during a long attach.
    win::CheckedLock g(identityMutex_);
    const std::wstring& name = IdentityToRead().name;
    *pVal = com::AllocBstr(name);
    // An empty name may come back as a null BSTR, which COM treats as an empty string, so null
    // counts as out of memory only when there was text to copy.
    return *pVal != nullptr || name.empty() ? S_OK : E_OUTOFMEMORY;
}

// Members that change the identity take the project lock first and the identity mutex second. Keep
// that order: the opposite one could deadlock with them.
HRESULT QorPrProject::put_Project(BSTR newVal) {
    QOR_PROJECT_LOCK();
    win::CheckedLock g(identityMutex_);
    IdentityToChange().name = Str(newVal);
    return S_OK;
}

// A client is listed once however often it is added, so a single RemoveClient takes it off again.
HRESULT QorPrProject::AddClient(ULONG client) {
    QOR_PROJECT_LOCK();
    win::CheckedLock g(identityMutex_);
    std::vector<DWORD>& clients = IdentityToChange().clients;
    for (DWORD c : clients) {
        if (c == client) return S_OK;
    }
    clients.push_back(client);
    return S_OK;
}

// A client that is not listed is no error: the answer depends only on whether the list is empty
// afterwards. Then release is true and the project closes, now or through the window's message.
HRESULT QorPrProject::RemoveClient(ULONG client, VARIANT_BOOL* release) {
    if (release == nullptr) return E_POINTER;
    QOR_PROJECT_LOCK();
    bool empty = false;
    {
        win::CheckedLock g(identityMutex_);
        std::vector<DWORD>& clients = IdentityToChange().clients;
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (*it == client) {
                clients.erase(it);
                break;
            }
        }
        empty = clients.empty();
    }
    if (!empty) {
        *release = VARIANT_FALSE;
        return S_OK;
    }
    // The server window's thread closes the project once it handles the message; without the
    // window, or without a cookie that the window could call back by, it closes now.
    HWND window = QorWtServerWindow::Get();
    // The conditions run left to right, so the message is posted only when both window and cookie
    // exist; a post that fails also leads to Close.
    DWORD cookie = ownCookie_.load();
    if (window == nullptr || cookie == 0 ||
        !PostMessageW(window, WM_PM_PROJECT_CALLBACK, QOR_PM_CALLBACK_CLOSE,
                      static_cast<LPARAM>(cookie)))
        Close();
    *release = VARIANT_TRUE;
    return S_OK;
}

// E_FAIL means either that the client is not listed or that the project lock was not taken in
// time.
HRESULT QorPrProject::HasClient(ULONG client) {
    QOR_PROJECT_LOCK();
    win::CheckedLock g(identityMutex_);
    for (DWORD c : IdentityToRead().clients) {
        if (c == client) return S_OK;
    }
    return E_FAIL;
}

HRESULT QorPrProject::SetPmCookie(ULONG cookie) {
    serverCookie_ = cookie;
    return S_OK;
}

HRESULT QorPrProject::Callback(ULONG wParam) {
    if (wParam != QOR_PM_CALLBACK_CLOSE) return S_OK;
    {
        // The guard must end before Close, which may destroy the project and this mutex with it.
        win::CheckedLock g(identityMutex_);
        if (!IdentityToRead().clients.empty()) return S_OK;  // a client came back meanwhile
    }
    Close();
    return S_OK;  // `this` may be gone: the table's reference was the last but the caller's
}

// Picks the client that an error without one is reported to. Client numbers are compared with
// process ids: with clients 1200 and 3400 and a foreground window of process 3400 the answer is
// 3400, and with a window of process 5000 it is 0. A single client is taken without looking at the
// window.
DWORD QorPrProject::GetReportClient() {
    win::CheckedLock g(identityMutex_);
    const std::vector<DWORD>& clients = IdentityToRead().clients;
    if (clients.size() == 1) return clients[0];
    if (clients.empty()) return 0;
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return 0;
    DWORD processId = 0;
    GetWindowThreadProcessId(foreground, &processId);
    for (DWORD c : clients) {
        if (c == processId) return c;
    }
    return 0;
}

// RemoveClient and Callback can both get here; the exchange lets only the first caller do the
// work, and the destructor tests the same flag. The state closes while the table still holds its
// reference to the project.
void QorPrProject::Close() {
    if (closed_.exchange(true)) return;
    state_.Close();
    DWORD cookie = ownCookie_.load();
    com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
    // The registration's reference may be the last one: nothing of `this` is used after it.
    if (table && cookie != 0) table->RevokeInterfaceFromGlobal(cookie);
}

// ---- Database ----

HRESULT QorPrProject::AttachDatabase(ULONG client, BSTR provider, BSTR mdbfile, BSTR inifile) {
    QOR_PROJECT_LOCK();
    QorPrDbDatastore& store = state_.GetDatastore();
    std::wstring name;
    {
        // The name is copied and the mutex released at once, because ReportError below may call
        // GetReportClient, which takes the same mutex.
        win::CheckedLock g(identityMutex_);
        name = IdentityToRead().name;
    }
    if (Attached()) {
        // Attaching again with the same init string, compared without case, succeeds and changes
        // nothing. Any other string is refused while the connection lasts.
        if (win::EqualNoCase(store.GetInit(), com::View(provider))) return S_OK;
        std::wstring text;
        // The text names what is attached now: the catalog if there is one, else the data source,
        // else the masked init string. With a project name it reads like "[Plant] C:\P\a.mdb".
        if (!store.GetCurrentCatalog(text) && !store.GetDatasource(text))
            text = Shown(store.GetInit());
        if (!name.empty()) text = L"[" + name + L"] " + text;
        com::Bstr info(text);
        ReportError(QOR_PM_ERR_PROJECT_ATTACHED, info.Get(), client);
        return E_FAIL;
    }
    std::wstring mdb = Str(mdbfile);
    // An empty mdb means that the provider string alone names the database, so nothing is created
    // and the file checks are skipped. A named file that does not exist yet is to be created.
    bool create = !mdb.empty() && !QorUtFile::FileExists(mdb);
    if (!create && !mdb.empty()) {
        // Every drawing writes into the database: one that cannot be written is refused now,
        // not drawing by drawing later.
        const wchar_t* why = nullptr;
        if (QorUtFile::IsReadOnly(mdb))
            why = L"The project database cannot be written: the file is read-only.";
        else if (QorUtFile::IsReadOnly(QorUtFile::GetPath(mdb, false)))
            why = L"The project database cannot be written: its folder is read-only.";
        if (why != nullptr) {
            com::Bstr info(mdb), detail(why);
            // Two reports go out: the coded one with the file's path, then one with code 0 that
            // carries the explanation as text.
            ReportError(QOR_PM_ERR_DB_ATTACH, info.Get(), client);
            ReportError(0, detail.Get(), client);
            return E_FAIL;
        }
    }
    if (store.Attach(Str(provider), Str(inifile), mdb, create)) {
        // Started only after a successful attach.
        state_.StartDatabase();
        return S_OK;
    }
    // The text is copied before the store is closed further down.
    std::wstring lastError = store.GetLastErrorText();
    LONG code = QOR_PM_ERR_PROVIDER_ATTACH;
    std::wstring text = Shown(Str(provider));
    // Three cases: a file that was to be created and is still absent is reported missing; any
    // other named file is reported as a failed database attach; with no file named, the provider
    // code stays, with the masked connection string.
    if (create && !QorUtFile::FileExists(mdb)) {
        code = QOR_PM_ERR_DB_MISSING;
        text = mdb;
    } else if (!mdb.empty()) {
        code = QOR_PM_ERR_DB_ATTACH;
        text = mdb;
    }
    com::Bstr info(text);
    ReportError(code, info.Get(), client);
    if (!lastError.empty()) {
        com::Bstr detail(lastError);
        ReportError(0, detail.Get(), client);
    }
    store.Close(false);
    return E_FAIL;
}

HRESULT QorPrProject::GetDatasource(BSTR* datasource, BSTR* init) {
    QOR_PROJECT_LOCK();
    // Without a database this is still a success, and both outputs keep what the caller put in
    // them.
    if (!Attached()) return S_OK;
    QorPrDbDatastore& store = state_.GetDatastore();
    std::wstring source;
    if (datasource != nullptr && store.GetDatasource(source)) *datasource = com::AllocBstr(source);
    // A password in the init string never leaves the project (GetProjectDb hands it out).
    if (init != nullptr) *init = com::AllocBstr(Shown(store.GetInit()));
    return S_OK;
}

HRESULT QorPrProject::ResetProjectDb(ULONG) { return state_.ResetProjectDb() ? S_OK : E_FAIL; }

HRESULT QorPrProject::IsDbIdle(ULONG, LONG* fcount, LONG* icount) {
    if (fcount == nullptr || icount == nullptr) return E_INVALIDARG;
    uint32_t total = 0, upToDate = 0;
    bool counted = false;
    state_.IsDbIdle(total, upToDate, &counted);
    if (!counted) return E_FAIL;  // the project is too busy to count: never reported idle
    *fcount = static_cast<LONG>(total);
    *icount = static_cast<LONG>(upToDate);
    return S_OK;
}

HRESULT QorPrProject::SetFromTo(VARIANT_BOOL flag) {
    state_.SetFromTo(flag);
    return S_OK;
}

HRESULT QorPrProject::GetFromToAllReqd(ULONG, LONG* count, VARIANT_BOOL* result) {
    if (count == nullptr || result == nullptr) return E_INVALIDARG;
    int n = static_cast<int>(*count);  // stays as it is when the pass cannot be asked
    bool due = state_.GetFromToAllReqd(n);
    *count = n;
    *result = due ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT QorPrProject::GetFromToAllInfo(ULONG, VARIANT* files, VARIANT* dwgidx, VARIANT_BOOL* result) {
    if (files == nullptr || dwgidx == nullptr || result == nullptr) return E_INVALIDARG;
    *result = state_.GetFromToAllInfo(files, dwgidx) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT QorPrProject::SetFromToAllDone(ULONG, VARIANT_BOOL flag) {
    // VARIANT_TRUE is -1, so a caller that passes 1 is read as false here. The add flags of
    // AddFile and AddFiles are compared the same way.
    state_.SetFromToAllDone(flag == VARIANT_TRUE);
    return S_OK;
}

// ---- Drawings ----

HRESULT QorPrProject::AddFile(ULONG client, BSTR filename, LONG fileid, VARIANT_BOOL add) {
    QOR_PROJECT_LOCK();
    if (!Attached()) {
        std::wstring name;
        {
            win::CheckedLock g(identityMutex_);
            name = IdentityToRead().name;
        }
        com::Bstr info(name);
        ReportError(QOR_PM_ERR_NOT_ATTACHED, info.Get(), client);
        return E_FAIL;
    }
    bool ok = add == VARIANT_TRUE ? state_.AddFile(Str(filename), fileid)
                                  : state_.RemoveFile(Str(filename));
    return ok ? S_OK : E_FAIL;
}

HRESULT QorPrProject::AddFiles(ULONG, VARIANT filelist, VARIANT fileidlist, VARIANT_BOOL add) {
    if (filelist.vt != (VT_ARRAY | VT_VARIANT)) return E_INVALIDARG;
    // Removal runs at once on the caller's thread under the project lock; only adding is handed to
    // the task queue.
    if (add != VARIANT_TRUE) {
        QOR_PROJECT_LOCK();
        return state_.RemoveFiles(filelist) ? S_OK : E_FAIL;
    }
    if (std::shared_ptr<QorWtTaskQueue> queue = QorWtTaskQueue::Get()) {
        // The task gets the cookie, not a pointer, so it does not depend on the project's lifetime
        // while it waits in the queue.
        auto* task = new (std::nothrow) QorWtPrAddFilesTask(ownCookie_.load());
        if (task == nullptr) return E_FAIL;
        if (task->Init(&filelist, &fileidlist)) {
            {
                // The count must rise before the task is queued. Otherwise a pool thread could
                // finish AddThreadFiles first, find 0 and skip its decrement; the late increment
                // would then leave the count at 1 and hold back every later purge.
                win::CheckedLock g(purgeMutex_);
                ++pendingAddTasks_;
            }
            queue->Queue(task);  // the task calls AddThreadFiles on a pool thread
            return S_OK;
        }
        delete task;  // lists of unequal length: added at once below
    }
    // Reached without a queue or when Init refused the lists. The lock is taken only here, so
    // queueing a batch does not wait for it.
    QOR_PROJECT_LOCK();
    return state_.AddFiles(filelist, fileidlist) ? S_OK : E_FAIL;
}

HRESULT QorPrProject::AddThreadFiles(VARIANT filelist, VARIANT fileidlist) {
    HRESULT hr = E_FAIL;
    {
        // The lock is taken by hand because QOR_PROJECT_LOCK would return at once on a timeout,
        // skip the count below and leave a deferred purge waiting for good.
        QorWtMutexLock projectLock(projectLock_, kLockTimeoutMs);
        if (!projectLock.IsLocked() || !Attached())
            hr = E_FAIL;
        else if (filelist.vt != (VT_ARRAY | VT_VARIANT))
            hr = E_INVALIDARG;
        else
            hr = state_.AddFiles(filelist, fileidlist) ? S_OK : E_FAIL;
    }
    // This batch is in (or never will be): a purge that waited for the last one runs now.
    bool purge = false;
    {
        // With two batches pending and a purge deferred, the first brings the count to 1 and
        // nothing happens; the second brings it to 0, clears the flag and starts the purge, so it
        // runs once. The job is queued after the mutex is released.
        win::CheckedLock g(purgeMutex_);
        if (pendingAddTasks_ > 0) --pendingAddTasks_;
        purge = pendingAddTasks_ == 0 && purgeDeferred_;
        if (purge) purgeDeferred_ = false;
    }
    if (purge) state_.QueuePurgeJob();
    return hr;
}

// True means that the purge is queued or has been left to the last pending AddThreadFiles. Purging
// while batches are outstanding would judge a project whose files are not all in yet.
bool QorPrProject::PurgeWhenAdded() {
    {
        win::CheckedLock g(purgeMutex_);
        if (pendingAddTasks_ > 0) {
            purgeDeferred_ = true;
            return true;
        }
    }
    return state_.QueuePurgeJob();
}

HRESULT QorPrProject::RenameStarted(ULONG, BSTR filename, LONG fileid) {
    QOR_PROJECT_LOCK();
    // No new name is known yet: nullopt and the final true mark the start of a rename, and
    // RenameCompleted passes false.
    return state_.RenameFile(Str(filename), std::nullopt, fileid, true) ? S_OK : E_FAIL;
}

HRESULT QorPrProject::RenameCompleted(ULONG, BSTR oldname, BSTR newname, LONG fileid) {
    QOR_PROJECT_LOCK();
    // A null newname reaches the state as no value, which stays distinct from an empty name.
    std::optional<std::wstring> name;
    if (newname != nullptr) name = Str(newname);
    return state_.RenameFile(Str(oldname), name, fileid, false) ? S_OK : E_FAIL;
}

HRESULT QorPrProject::DwgInProject(ULONG, BSTR filename, VARIANT_BOOL* result) {
    if (result == nullptr) return E_POINTER;
    QOR_PROJECT_LOCK();
    *result = state_.DwgInProject(Str(filename)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT QorPrProject::SetWorkingFile(BSTR dwgfile, BSTR tmpfile, VARIANT_BOOL readNow) {
    return state_.SetWorkingFile(Str(dwgfile), Str(tmpfile), readNow) ? S_OK : E_FAIL;
}

HRESULT QorPrProject::CheckFile(BSTR dwgfile, VARIANT_BOOL block) {
    return state_.CheckFile(Str(dwgfile), block) ? S_OK : E_FAIL;
}

// The folder watcher's thread calls this with the Windows action codes: 1 added, 2 removed, 3
// modified. Renames come through OnFileRename instead, so other codes are ignored with S_OK. It
// takes no project lock itself.
HRESULT QorPrProject::OnFileChange(BSTR filename, ULONG action) {
    switch (action) {
        case 1:
            state_.OnFileAdded(Str(filename));
            break;
        case 2:
            state_.OnFileRemoved(Str(filename));
            break;
        case 3:
            state_.OnFileModified(Str(filename));
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT QorPrProject::OnFileRename(BSTR oldname, BSTR newname) {
    state_.OnFileRename(Str(oldname), Str(newname));
    return S_OK;
}

// ---- Project tasks ----

HRESULT QorPrProject::InitAddFolderCallback() {
    QOR_PROJECT_LOCK();
    std::shared_ptr<QorWtTaskQueue> queue = QorWtTaskQueue::Get();
    if (!queue) return E_FAIL;
    auto* task = new (std::nothrow) QorWtProjectTask(ownCookie_.load());
    if (task == nullptr) return E_FAIL;
    // ProjectTaskDone answers 1 by scanning the folders; ProjectLoaded uses 4, which leads to the
    // purge.
    task->callbackID = 1;
    queue->Queue(task);
    return S_OK;
}

HRESULT QorPrProject::ProjectLoaded(ULONG) {
    std::shared_ptr<QorWtTaskQueue> queue = QorWtTaskQueue::Get();
    // Without a queue the purge is asked for directly, still through PurgeWhenAdded, so that
    // pending batches can defer it.
    if (!queue) return PurgeWhenAdded() ? S_OK : E_FAIL;
    auto* task = new (std::nothrow) QorWtProjectTask(ownCookie_.load());
    if (task == nullptr) return E_FAIL;
    task->callbackID = 4;
    queue->Queue(task);
    return S_OK;
}

HRESULT QorPrProject::ProjectTaskDone(LONG, LONG callbackID) {
    if (callbackID == 1) state_.ScanFolders();
    if (callbackID == 4) PurgeWhenAdded();
    return S_OK;
}

// ---- Settings ----

HRESULT QorPrProject::SetProjectVar(ULONG, BSTR var, VARIANT value) {
    QOR_PROJECT_LOCK();
    bool flag = false;
    switch (value.vt) {
        // The types differ in what counts as true: a VT_BOOL must hold VARIANT_TRUE exactly, while
        // an integer may have any value but 0. Other types are refused before a setting is
        // touched.
        case VT_BOOL:
            flag = value.boolVal == VARIANT_TRUE;
            break;
        case VT_I2:
            flag = value.iVal != 0;
            break;
        case VT_I4:
            flag = value.lVal != 0;
            break;
        default:
            return E_FAIL;
    }
    // Names are matched without case, so "iec" works like "IEC"; an unknown name fails and changes
    // nothing.
    std::wstring key = win::ToUpper(com::View(var));
    if (key == L"COMB_TAG_LOGIC") {
        state_.SetCombTagLogic(flag);
    } else if (key == L"IEC") {
        state_.SetIecMode(flag);
    } else if (key == L"WNSMODE") {
        state_.SetWireNetMode(flag);
    } else {
        return E_FAIL;
    }
    return S_OK;
}

// ---- Errors ----

HRESULT QorPrProject::ReportError(LONG errorCode, BSTR errorInfo, ULONG client) {
    // The server is fetched from the table by cookie for each report, since errors can come from
    // different threads. No cookie or no table gives E_FAIL, while a server that cannot be fetched
    // loses the report but still gives S_OK.
    DWORD serverCookie = serverCookie_.load();
    if (serverCookie == 0 || !QorWtGit::Exists()) return E_FAIL;
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie, &server)) || !server) return S_OK;  // dropped
    // Client 0 means that the caller named none. The lookup may give 0 again, and that is passed
    // on as it is.
    if (client == 0) client = GetReportClient();
    server->RegisterError(client, errorCode, errorInfo);
    return S_OK;
}
