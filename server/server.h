// QorPmServer: the one COM object of the project server. Every client (the add-on inside
// one CAD host process, known by that process's id) talks to the same object through
// IQorPmServer; the object answers through the events of _IQorPmServerEvents, raised to every
// connected sink, and through messages posted to the windows the clients register
// (messages.h).
//
// The object's methods are spread over files by concern:
//   server_core.cpp       clients, events, the methods of the clients' own records
//   server_lifecycle.cpp  construction, Init/Shutdown, removal of clients, timers
//   server_requests.cpp   projects, file locks and scripts
//   server_helper.cpp     the helper-host option and GetTorv2Interface
//
// Promised behaviour beyond the interface's own:
// - A call from another process acts only for that process: a client id other than the
//   caller's process id is refused with E_ACCESSDENIED (0 is accepted where the method maps
//   0 to the first client, and only when the caller is that client or none is registered).
//   Calls from inside the server process are not checked.
// - Events and messages that reach into a client (PostScript, BackupGBLVar's message) are made
//   without the server lock held.
// - A sink whose connection dropped is unadvised when an event finds it so; its failure is not
//   counted.
// - A client's registration remembers its process's start time; the sweep compares it.
//
// Thread-safe: all methods run concurrently on COM's threads. The server lock guards the
// fields of Shared, reached only through state_; the sinks are guarded by their connection point.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/com/com.h"
#include "platform/win/window.h"
#include "server/services.h"
#include "worker/primitives.h"
#include "worker/synchronized.h"

// The server's record of one client.
struct QorPmClient {
    DWORD clientId = 0;           // the host process id
    HWND clientWindow = nullptr;  // receives QorPmClientMessage; may be null
    HWND updateDialog = nullptr;  // receives QorUiUpdateDlgMessage; null when none
    std::wstring activeProject;   // as the client gave it, not upper-cased
};

class QorPmServer : public com::ObjectRoot,
                    public com::Dispatch<IQorPmServer>,
                    public com::ConnectionPointContainer,
                    public com::SupportErrorInfo<IQorPmServer>,
                    public com::ProvideClassInfo2<&coclass::QorPmServer> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<IQorPmServer>, com::Entry<IDispatch, IQorPmServer>,
                           com::Entry<IConnectionPointContainer>, com::Entry<ISupportErrorInfo>,
                           com::Entry<IProvideClassInfo, IProvideClassInfo2>, com::Entry<IProvideClassInfo2>>;

    QorPmServer();
    ~QorPmServer();

    HRESULT FinalConstruct();
    void FinalRelease();

    // IQorPmServer, in DISPID order.
    HRESULT ServiceError(ULONG client, LONG errCode) override;
    HRESULT RegisterClient(ULONG client, IDispatch* pIDispatch, VARIANT_BOOL add, SHORT torv2,
                           ULONGLONG hwnd, BSTR regkey_user, BSTR regkey_machine, BSTR torvver,
                           VARIANT_BOOL* visible) override;
    HRESULT AddProject(ULONG client, BSTR project, VARIANT_BOOL add, VARIANT_BOOL fromTo) override;
    HRESULT OpenProjectDb(ULONG client, BSTR project, BSTR provider, BSTR mdbfile, BSTR inifile) override;
    HRESULT AddScript(ULONG client, BSTR scrfile, BSTR dwgfile, VARIANT_BOOL visible,
                      VARIANT_BOOL async, ULONG* script, VARIANT* clientFiles,
                      BSTR* postprocess) override;
    HRESULT ExecuteScript(ULONG client, ULONG script) override;
    HRESULT GetTorvInterface(ULONG client, IDispatch** pIDispatch) override;
    HRESULT RegisterError(ULONG client, LONG errCode, BSTR errInfo) override;
    HRESULT CmdCancelled(ULONG client, ULONG script) override;
    HRESULT MapScriptExpression(BSTR lispExp, BSTR pdsExp, BSTR torvArgs) override;
    HRESULT GetTorv2Interface(ULONG client, LONG cmdsize, IDispatch** pIDispatch,
                              VARIANT_BOOL* showdlg) override;
    HRESULT TaskEnded(LONG taskId) override;
    HRESULT TimerFired(LONG timerId, ULONG code) override;
    HRESULT CmdFailed(ULONG client, ULONG script) override;
    HRESULT ScriptRunning(ULONG client, VARIANT_BOOL flag) override;
    HRESULT OrphanedClient(ULONG client) override;
    HRESULT AddProjectFile(ULONG client, BSTR project, BSTR filename, LONG fileid,
                           VARIANT_BOOL add) override;
    HRESULT AddProjectFiles(ULONG client, BSTR project, VARIANT filelist, VARIANT fileidlist,
                            VARIANT_BOOL add) override;
    HRESULT RenameStarted(ULONG client, BSTR project, BSTR filename, LONG fileid) override;
    HRESULT RenameCompleted(ULONG client, BSTR project, BSTR oldname, BSTR newname, LONG fileid) override;
    HRESULT SetActiveProject(ULONG client, BSTR project) override;
    HRESULT ShowHelperProcess(ULONG client, VARIANT_BOOL show) override;
    HRESULT DwgInProject(ULONG client, BSTR filename, VARIANT_BOOL* result) override;
    HRESULT GetHelperProcessID(ULONG client, ULONG* helper) override;
    HRESULT GetHelperProcessWindow(ULONG client, LONGLONG* hwnd) override;
    HRESULT CloseHelperProcess(ULONG client) override;
    HRESULT SetClientUpdateDlg(ULONG client, ULONGLONG hwnd, BSTR* titleStr) override;
    HRESULT DlgCancelled(ULONG client) override;
    HRESULT ProjectLoaded(ULONG client, BSTR project) override;
    HRESULT GetHostProcessWindow(ULONG client, LONGLONG* hwnd) override;
    HRESULT LockFiles(ULONG client, VARIANT filelist, VARIANT_BOOL dolock, VARIANT* failed) override;
    HRESULT GetProjectDb(BSTR project, VARIANT_BOOL initString, BSTR* db) override;
    HRESULT GetActiveProject(ULONG client, BSTR* project) override;
    HRESULT SetProjectVar(ULONG client, BSTR project, BSTR var, VARIANT value) override;
    HRESULT OpenDwgInScript(ULONG client, ULONG script, BSTR dwgfile) override;
    HRESULT SetScriptVisibility(ULONG client, ULONG script, VARIANT_BOOL visible) override;
    HRESULT SetWorkingFile(ULONG client, BSTR dwgfile, BSTR tmpfile, VARIANT_BOOL readNow) override;
    HRESULT CheckFile(ULONG client, BSTR dwgfile, VARIANT_BOOL block) override;
    HRESULT FileOpenEvent(ULONG client, BSTR filename) override;
    HRESULT ResetProjectDb(ULONG client, BSTR project) override;
    HRESULT IsProjectDbIdle(ULONG client, BSTR project, LONG* fcount, LONG* icount) override;
    HRESULT UnlockAllFiles(ULONG client) override;
    HRESULT FilesLocked(ULONG client, VARIANT_BOOL* result) override;
    HRESULT SetFromTo(ULONG client, VARIANT_BOOL flag) override;
    HRESULT GetFromToAllReqd(ULONG client, BSTR project, LONG* count, VARIANT_BOOL* result) override;
    HRESULT GetFromToAllInfo(ULONG client, BSTR project, VARIANT* files, VARIANT* dwgidx,
                             VARIANT_BOOL* result) override;
    HRESULT SetFromToAllDone(ULONG client, BSTR project, VARIANT_BOOL flag) override;
    HRESULT CrashComServer() override;
    HRESULT BackupGBLVar(ULONG client) override;

    // Diagnostics for tests: whether Init ran and Shutdown has not, and the cookie.
    bool IsInitialised();
    DWORD ServerCookie();
    // The helper-host option (server_helper.cpp). Off from construction; nothing in the
    // system switches it on: only tests do, to drive GetTorv2Interface's helper branch.
    void SetHelperHostMode(bool on, DWORD idleLimitMs);
    // The client ids that asked for a helper host, oldest first.
    std::vector<DWORD> PendingHelperRequests();

    // How long GetTorv2Interface waits for a helper host to register, and how long and how
    // often it waits for the new host to become quiescent before it opens the project there.
    static constexpr DWORD kHelperRegisterWaitMs = 5000;
    static constexpr DWORD kHelperQuiescentWaitMs = 120000;
    static constexpr DWORD kHelperQuiescentPollMs = 50;

    static constexpr DWORD kLockTimeoutMs = 60000;
    // How long the end after the last orphaned client waits for the projects to close.
    static constexpr DWORD kProjectCloseWaitMs = 60000;

private:
    // Marks a call of the interface on this thread. A remote caller's client id is checked
    // (CheckCaller), except in calls the server's own work makes back into it on the same
    // thread for the same caller (a project that reports an error while it serves that
    // caller's request), which act for the request's client.
    class CallScope {
    public:
        CallScope(QorPmServer& server, ULONG client, bool zeroMapsToFirst);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        HRESULT result = S_OK;
    };

    struct ClientEntry {
        QorPmClient client;
        com::ComPtr<IDispatch> host;  // the host application the client registered; may be null
        uint64_t startTime = 0;       // of the client's process; 0 when unknown
    };
    using ClientList = std::vector<ClientEntry>;

    // Refuses a remote caller that names another client (E_ACCESSDENIED); S_OK otherwise.
    HRESULT CheckCaller(ULONG client, bool zeroMapsToFirst);

    // REQUIRES: the server lock held (all of these; each checks it with state_.Held()).
    ClientEntry* FindClient(DWORD clientId);
    IQorPrProject* FindProject(BSTR name);
    bool IsProjectSharedByOtherClient(const ClientEntry& client);
    HRESULT RegisterInGit();
    bool Init();
    void Shutdown();
    // Drops a client; its host interface is handed to the caller, who releases it after the lock.
    com::ComPtr<IDispatch> RemoveClient(DWORD clientId);
    void RemoveClientFromProjects(DWORD clientId);
    void RemoveProjectClient(DWORD clientId, const std::wstring& upperName);
    void StartSweepers();
    void ClientsChanged();

    // No lock needed.
    DWORD MapClient(DWORD clientId);
    void UnlockFilesOf(DWORD clientId);
    HRESULT FireEvent(DISPID dispid, VARIANT* args, UINT count);
    HRESULT Fire_Error(DWORD client, LONG errCode, BSTR errInfo);
    HRESULT Fire_ShowScriptDlg(DWORD client, VARIANT_BOOL show);
    HRESULT Fire_ShowApp(DWORD client, VARIANT_BOOL show);
    HRESULT Fire_PostScript(DWORD client, VARIANT_BOOL postDlg);

    // An Error event decided under the server lock and raised after it.
    struct PendingError {
        bool set = false;
        DWORD client = 0;
        LONG code = 0;
        std::wstring text;
        void Set(DWORD c, LONG errCode, std::wstring_view t);
    };
    // Runs body under the server lock (60000 ms; E_FAIL when not taken), then raises the error
    // body decided on.
    HRESULT UnderLockThenRaise(const std::function<HRESULT(PendingError&)>& body);
    std::shared_ptr<QorPmScriptManagerPort> ScriptManagerUnderLock();
    // Runs body under the server lock with the named project; E_INVALIDARG when there is none.
    HRESULT WithProject(BSTR project, const std::function<HRESULT(IQorPrProject*)>& body);

    // Constant after construction.
    const std::shared_ptr<QorPmServices> services_;

    // Everything the server lock guards, reached only through state_ (worker/synchronized.h).
    struct Shared {
        std::map<std::wstring, com::ComPtr<IQorPrProject>> projects;  // by upper-cased name
        ClientList clients;                                           // in order of registration
        UINT_PTR sweepTimerId = 0;
        UINT_PTR shutdownTimerId = 0;
        bool initialised = false;
        DWORD serverCookie = 0;
        std::wstring regkeyUser;
        std::wstring regkeyMachine;
        std::wstring torvver;
        // The helper-host option, set by FinalConstruct (server_helper.cpp).
        bool helperHostMode = false;
        DWORD helperIdleLimitMs = 0;
        std::vector<DWORD> pendingHelperRequests;
    };
    // The server lock and what it guards.
    QorWtSynchronized<Shared> state_{"QorPmServer::state_"};

    // Manual-reset; made by FinalConstruct and only reset afterwards (callers may wait on it
    // outside the lock, so it is never replaced while the server lives).
    QorWtHandle helperRegisteredEvent_{nullptr};

    // The first client's id, kept beside clients_ for MapClient, which takes no lock.
    std::atomic<DWORD> firstClientId_{0};

    com::ConnectionPoint events_{this, DIID__IQorPmServerEvents};
    com::ConnectionPoint propertyNotify_{this, IID_IPropertyNotifySink};  // never raised
};
