// QorPrProject: the COM object of one open project (IQorPrProject). The server creates one per
// project name and forwards its clients' project requests to it; tasks, the server window,
// the project state object and the folder watchers reach it through the Global Interface
// Table by its cookie. It holds the project's identity (name, clients, the two cookies) and
// the project lock; the drawing and database work is QorPrProjectImpl's (project_impl.h).
//
// Promised behaviour beyond the interface's own:
// - FinalConstruct registers the object in the process's Global Interface Table when the
//   table exists (a failed registration fails the creation); the registration keeps the object
//   alive after the server let go of it, until Close revokes it.
// - When its last client leaves (RemoveClient), the object posts WM_PM_PROJECT_CALLBACK
//   (wParam 3, lParam its cookie) to the server window, whose thread calls Callback(3); that
//   closes the project when still no client is listed. Without a server window it closes at
//   once. Close runs once.
// - The members marked with the project lock in the interface's table take it (60000 ms) and
//   answer E_FAIL without effect when it is not taken. Callback, ReportError and
//   GetReportClient read the client list without it (a small lock of its own guards it).
// - Texts of the error reports never show a connection string's password.
//
// Threads: all members run concurrently on RPC and worker threads (free-threaded).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/com/com.h"
#include "platform/win/sync.h"
#include "project/project_impl.h"
#include "worker/primitives.h"

class QorPrProject : public com::ObjectRoot,
                     public com::Dispatch<IQorPrProject>,
                     public com::SupportErrorInfo<IQorPrProject>,
                     public com::ProvideClassInfo2<&coclass::QorPrProject> {
public:
    using Interfaces = com::InterfaceList<
        com::Entry<IQorPrProject>, com::Entry<IDispatch, IQorPrProject>, com::Entry<ISupportErrorInfo>,
        com::Entry<IProvideClassInfo, IProvideClassInfo2>, com::Entry<IProvideClassInfo2>>;
    static constexpr bool kAggregatable = true;
    static constexpr DWORD kLockTimeoutMs = 60000;

    QorPrProject();
    ~QorPrProject();

    HRESULT FinalConstruct();

    // IQorPrProject, in DISPID order.
    HRESULT get_Project(BSTR* pVal) override;
    HRESULT put_Project(BSTR newVal) override;
    HRESULT AddClient(ULONG client) override;
    HRESULT RemoveClient(ULONG client, VARIANT_BOOL* release) override;
    HRESULT AttachDatabase(ULONG client, BSTR provider, BSTR mdbfile, BSTR inifile) override;
    HRESULT AddFile(ULONG client, BSTR filename, LONG fileid, VARIANT_BOOL add) override;
    HRESULT SetPmCookie(ULONG cookie) override;
    HRESULT OnFileChange(BSTR filename, ULONG action) override;
    HRESULT OnFileRename(BSTR oldname, BSTR newname) override;
    HRESULT ReportError(LONG errorCode, BSTR errorInfo, ULONG client) override;
    HRESULT AddFiles(ULONG client, VARIANT filelist, VARIANT fileidlist, VARIANT_BOOL add) override;
    HRESULT ProjectTaskDone(LONG taskId, LONG callbackID) override;
    HRESULT GetDatasource(BSTR* datasource, BSTR* init) override;
    HRESULT HasClient(ULONG client) override;
    HRESULT RenameStarted(ULONG client, BSTR filename, LONG fileid) override;
    HRESULT RenameCompleted(ULONG client, BSTR oldname, BSTR newname, LONG fileid) override;
    HRESULT InitAddFolderCallback() override;
    HRESULT DwgInProject(ULONG client, BSTR filename, VARIANT_BOOL* result) override;
    HRESULT Callback(ULONG wParam) override;
    HRESULT SetProjectVar(ULONG client, BSTR var, VARIANT value) override;
    HRESULT SetWorkingFile(BSTR dwgfile, BSTR tmpfile, VARIANT_BOOL readNow) override;
    HRESULT CheckFile(BSTR dwgfile, VARIANT_BOOL block) override;
    HRESULT ProjectLoaded(ULONG client) override;
    HRESULT ResetProjectDb(ULONG client) override;
    HRESULT IsDbIdle(ULONG client, LONG* fcount, LONG* icount) override;
    HRESULT SetFromTo(VARIANT_BOOL flag) override;
    HRESULT GetFromToAllReqd(ULONG client, LONG* count, VARIANT_BOOL* result) override;
    HRESULT GetFromToAllInfo(ULONG client, VARIANT* files, VARIANT* dwgidx,
                             VARIANT_BOOL* result) override;
    HRESULT SetFromToAllDone(ULONG client, VARIANT_BOOL flag) override;
    HRESULT AddThreadFiles(VARIANT filelist, VARIANT fileidlist) override;

    // The client named in a report that carries none: the only client; none: 0; several: the
    // process owning the foreground window when it is a client, else 0.
    DWORD GetReportClient();
    void Close();

    // Tests.
    QorPrProjectImpl& StateForTest() { return state_; }
    DWORD OwnCookieForTest() const { return ownCookie_.load(); }
    bool ClosedForTest() const { return closed_.load(); }

private:
    // REQUIRES: projectLock_ held.
    bool Attached() QOR_REQUIRES(projectLock_);

    // The project's name and clients: written under projectLock_ and identityMutex_, read under
    // identityMutex_ (Callback, ReportError and get_Project take no project lock). Reached only
    // through the two accessors, which check their locks (QOR_LOCK_CHECKS builds).
    struct Identity {
        std::wstring name;
        std::vector<DWORD> clients;
    };
    // REQUIRES: projectLock_ and identityMutex_ held.
    Identity& IdentityToChange(const char* where = __builtin_FUNCTION())
        QOR_REQUIRES(projectLock_, identityMutex_) {
        projectLock_.AssertHeld(where);
        identityMutex_.AssertHeld(where);
        return identity_;
    }
    // REQUIRES: identityMutex_ held.
    const Identity& IdentityToRead(const char* where = __builtin_FUNCTION()) const
        QOR_REQUIRES(identityMutex_) {
        identityMutex_.AssertHeld(where);
        return identity_;
    }
    friend struct QorPrProjectTestPeer;  // tests: the accessors' checks

    mutable win::CheckedMutex identityMutex_{"QorPrProject::identityMutex_"};
    Identity identity_ QOR_GUARDED_BY(identityMutex_);
    QorWtMutex projectLock_{"QorPrProject::projectLock_"};
    std::atomic<DWORD> ownCookie_{0};
    std::atomic<DWORD> serverCookie_{0};
    std::atomic<bool> closed_{false};
    // Batches of AddFiles queued to the pool and not yet added, and a purge that waits for
    // them: the purge must not run before drawings the client has already named are in.
    win::CheckedMutex purgeMutex_{"QorPrProject::purgeMutex_"};
    int pendingAddTasks_ QOR_GUARDED_BY(purgeMutex_) = 0;
    bool purgeDeferred_ QOR_GUARDED_BY(purgeMutex_) = false;
    // Queues the purge job now, or once the pending batches are in.
    bool PurgeWhenAdded();
    QorPrProjectImpl state_;
};
