// QorPrProjectImpl: the working half of one open project, a member of its COM object
// QorPrProject (project.h). It owns the drawing table with the drawings, the datastore, the
// file-task queue, the recycle bin and the folder watchers; it turns client requests and
// folder notifications into posted drawing states and answers the drawings' questions.
//
// Design notes
// ------------
// States of the project:
//
//     built --StartDatabase--> attached --Close--> closing --(Close returns)--> closed
//       |                                              ^
//       +------------------------Close-----------------+
//
//   built:    no connection; drawings may be added and wait (the file-task queue has no
//             connection yet, so they are examined again once it has one).
//   attached: StartDatabase handed the connection to the queue and queued the two settings
//             jobs; changes arrive from the clients and the folder watchers.
//   closing:  Close set `closing_`; AddFile(s), RemoveFile(s) answer false, OnFileModified and
//             OnFileRemoved arm no timer. Close then, in this order: cancels every drawing under
//             the state lock, drops the drawings from the extraction queue outside it, stops
//             the folder watchers (no notification arrives after this), drops the project's
//             timers in the file-timer window (no post arrives after this), stops the recycle
//             bin and the file-task queue, closes the datastore, clears the table and
//             releases the project's own interface.
//
// Invariants:
//   1. Every table entry holds a drawing whose path is its key (the Windows form, upper case).
//   2. A drawing in the table is deleted only by the file-task thread (state 3, after
//      RemoveFileObject took its entry out) or by the table's Clear; a drawing that came out
//      of the table (Delete) is owned by the caller, who cancels its work and posts it 4.
//      Every drawing outside the table that was posted is in `orphans_` until its last step,
//      so Close frees the ones whose step never ran.
//   3. A cancelled drawing is never posted again (the queue refuses it), and its cancel is
//      signalled under the state lock before the lock is let go.
//   4. Fields of an entry are read before the entry is deleted.
//   5. A rename never makes two entries of one name: a rename onto a held name is refused
//      with 133 and changes nothing.
//   6. Only drawing names (".DWG") enter the table; only lock-file names (".DWL") go to the
//      lock-file monitor.
//
// Locks, in the order they are taken: the project lock (QorPrProject), a drawing's file lock,
// the file-timer window's section, the state lock (`state_`), then the file-task queue's, the extraction
// queue's and the recycle bin's mutexes. No thread takes an earlier one while it holds a later
// one. The list lock of the reported codes and the interface lock are taken alone.
//
// Threads: the RPC threads (through QorPrProject), the folder-watcher threads (notifications),
// the file-task thread (the drawings' services), the extraction reader (PostExtractionResult,
// FileError), the file-timer window's thread (PostFileState), the recycle bin's thread
// (AddFiles, ReportError) and the task queue's pool threads (AddFiles, ScanFolders,
// QueuePurgeJob).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "interfaces/messages.h"
#include "libs/fenwold/db_datastore.h"
#include "platform/win/sync.h"
#include "project/file_table.h"
#include "project/file_task_queue.h"
#include "project/folder_watcher.h"
#include "project/recycle_bin.h"
#include "worker/primitives.h"
#include "worker/synchronized.h"

class QorPrFile;

class QorPrProjectImpl {
public:
    static constexpr DWORD kLockTimeoutMs = 60000;
    static constexpr uint32_t kChangeDelayMs = 200;    // a change posts 9 after this quiet time
    static constexpr uint32_t kRemovalDelayMs = 1024;  // a removal is checked (17) after this

    QorPrProjectImpl();
    ~QorPrProjectImpl();  // REQUIRES: Close was called when the project was used
    QorPrProjectImpl(const QorPrProjectImpl&) = delete;
    QorPrProjectImpl& operator=(const QorPrProjectImpl&) = delete;

    // The Global Interface Table cookie of the project's own IQorPrProject (0 = none).
    void SetOwnCookie(DWORD cookie) { ownCookie_.store(cookie); }
    DWORD GetOwnCookie() const { return ownCookie_.load(); }

    // The key form of a client's drawing name: LISP form to Windows form, upper case.
    static std::wstring KeyForm(const std::wstring& name);
    static bool IsDrawingName(const std::wstring& name);   // ends in ".DWG", any case
    static bool IsLockFileName(const std::wstring& name);  // ends in ".DWL", any case

    // Drawings in and out. AddFile(s) and RemoveFile(s) answer false at once while closing.
    bool AddFile(const std::wstring& name, int32_t id);
    // names, ids: arrays of VARIANTs of equal length (BSTR names, integer ids).
    bool AddFiles(const VARIANT& names, const VARIANT& ids);
    bool RemoveFile(const std::wstring& name);
    bool RemoveFiles(const VARIANT& names);
    // newName: none for RenameStarted (and for a completed rename without a new name).
    bool RenameFile(const std::wstring& oldName, const std::optional<std::wstring>& newName,
                    int32_t id, bool started);
    bool CheckFile(const std::wstring& name, VARIANT_BOOL block);
    bool SetWorkingFile(const std::wstring& name, const std::wstring& workingCopy, short readNow);
    bool DwgInProject(const std::wstring& name);
    // Whether a client's working copy may be deleted after its write: it lies in the temporary
    // folder and no project of this process holds it as a drawing. REQUIRES: no state lock
    // held (each project's lock is taken in turn).
    static bool IsDisposableWorkingCopy(const std::wstring& path);

    // Folder notifications (Windows paths from the watchers).
    void OnFileAdded(const std::wstring& name);
    void OnFileModified(const std::wstring& name);
    void OnFileRemoved(const std::wstring& name);
    void OnFileRename(const std::wstring& oldName, const std::wstring& newName);
    // Starts a watcher for each folder that has none yet.
    void ScanFolders();

    // Services to the drawings, the queues and the timer window.
    void PostFileState(QorPrFile* drawing, int32_t state);
    void PostExtractionResult(QorPrFile* drawing, int32_t state);
    // REQUIRES: the state lock held.
    void PostFileStateLocked(QorPrFile* drawing, int32_t state, bool keepPending = false);
    bool QueueExtraction(QorPrFile* drawing);
    bool TakePendingState(QorPrFile* drawing);
    bool TakePendingNewName(QorPrFile* drawing);
    bool TakePendingWorkingCopy(QorPrFile* drawing);
    void MarkUpToDate(QorPrFile* drawing);
    void SetEntryFileId(QorPrFile* drawing, uint32_t id);
    void RenameEntry(QorPrFile* drawing, const std::wstring& oldPath, const std::wstring& newPath);
    void RemoveFileObject(QorPrFile* drawing);
    void FileError(QorPrFile* drawing, int32_t code);
    // No lock of its own: drops the drawing from the extraction queue (waiting while the reader
    // holds it), then from the file-task queue.
    void CancelFileWork(QorPrFile* drawing);
    std::wstring GetProjectName();
    QorPrDbDatastore& GetDatastore() { return datastore_; }
    bool CombTagLogic() const { return combTagLogic_.load(); }
    bool FromTo() const { return fromTo_.load(); }
    bool WireNetByDevice() const { return wireNetByDevice_.load(); }
    bool IsAttached() const { return attached_.load(); }
    bool IsClosing() const { return closing_.load(); }

    // Database, settings and the from/to pass.
    void StartDatabase();
    void CheckDb();
    // A drawing's pass found the database server's session lost in the connection's outage
    // `outage` (QorOleDbConnection::Outages): said once per outage, also when the check failed
    // before.
    void ConnectionLost(uint64_t outage);
    void RecheckAllFiles();
    bool ResetProjectDb();
    bool QueuePurgeJob();
    void QueueFromToCheck();
    void QueueWireNetCheck();
    bool FormatDwgIxList(std::wstring& quoted, std::wstring& plain);
    // counted, when given: false when the state lock was not taken (the counts are then not
    // written and the answer is false).
    bool IsDbIdle(uint32_t& total, uint32_t& upToDate, bool* counted = nullptr);
    void SetFromTo(VARIANT_BOOL flag);
    void SetCombTagLogic(bool flag);
    void SetIecMode(bool flag);
    void SetWireNetMode(bool flag);
    bool GetFromToAllReqd(int& count);
    bool GetFromToAllInfo(VARIANT* names, VARIANT* ids);
    void SetFromToAllDone(bool done);

    // Codes 108 and 128 to 135 reach the server every time, every other code once per project.
    void ReportError(int32_t code, const wchar_t* text);
    void Close();

    // Tests: called with (drawing, state) for every state handed to the file-task queue.
    void SetPostHookForTest(std::function<void(QorPrFile*, int32_t)> hook);
    // Tests: called on the file-task thread with the drawing when it is about to be queued for
    // its extraction (it is in state 15 already).
    void SetQueueExtractionHookForTest(std::function<void(QorPrFile*)> hook);
    // Tests: called on the file-task thread with (drawing, state) right before each step.
    void SetStepHookForTest(std::function<void(QorPrFile*, int32_t)> hook) {
        taskQueue_.SetStepHookForTest(std::move(hook));
    }
    // Tests: the jobs, probes and drawings outside the table still to take their last step.
    size_t OrphansForTest();
    // Tests: runs body while this thread holds the state lock.
    void WithStateLockForTest(const std::function<void()>& body);
    // Aborts (QOR_LOCK_CHECKS builds) unless this thread holds the state lock: for the
    // drawings' own REQUIRES checks.
    void AssertStateLockHeld(const char* where = __builtin_FUNCTION()) const {
        state_.AssertHeld(where);
    }
    // Whether this thread holds the state lock, or is the project's file-task thread.
    bool StateLockHeld() const { return state_.HeldByCurrentThread(); }
    bool OnFileTaskThread() const { return taskQueue_.IsCurrentThread(); }
    // Aborts (QOR_LOCK_CHECKS builds) unless this thread is the project's file-task thread.
    void AssertOnFileTaskThread(const char* where = __builtin_FUNCTION()) const {
#if QOR_LOCK_CHECKS
        if (!OnFileTaskThread()) win::WrongThread("the project's file-task thread", where);
#else
        (void)where;
#endif
    }
    // Tests: the table's entry of a key, copied under the state lock.
    std::optional<QorPrFileEntry> EntryForTest(const std::wstring& key);
    std::vector<std::wstring> FoldersToWatchForTest();
    std::vector<std::wstring> WatchedFoldersForTest();
    QorPrFileRecycleBin& RecycleBinForTest() { return recycleBin_; }

private:
    class BinOwner : public QorPrFileRecycleBin::Owner {
    public:
        explicit BinOwner(QorPrProjectImpl* project) : project_(project) {}
        void BinReportError(int32_t code, const std::wstring& name) override;
        void BinAddFiles(const VARIANT& names, const VARIANT& ids) override;

    private:
        QorPrProjectImpl* project_;
    };

    // REQUIRES: the state lock held (all three). A name the file layer refuses is not added; the
    // text of its report (131) goes to `refused`.
    bool AddFileCore(const std::wstring& name, int32_t id, std::vector<std::wstring>& addedNames,
                     std::wstring& missingName, std::vector<std::wstring>& refused);
    // Reports each text with 131; true when there was one. REQUIRES: no state lock held.
    bool ReportRefused(const std::vector<std::wstring>& texts);
    bool RemoveFileByName(const std::wstring& name);
    // Takes the drawing out of the table, cancels its work, posts it 4 and hands its name to
    // the recycle bin with the code. fileId is read before the entry goes.
    void DropEntry(const std::wstring& key, int32_t code);

    // Arms a removal probe (17) of the drawing `key` in the file-timer window; false when it
    // cannot. REQUIRES: the window's section and the state lock held.
    bool ArmRemovalProbeLocked(const std::wstring& key, uint32_t fileId);
    // After AddFileCore, without the state lock: the lock-file monitor and the folder callback
    // (false when the project's interface cannot be had for the callback).
    bool AfterAdd(const std::vector<std::wstring>& addedNames, bool lockMonitor, bool callback);
    // Hands (drawing, state) to the file-task queue. REQUIRES: the state lock held.
    bool PushState(QorPrFile* drawing, int32_t state);
    // The project's own interface, fetched on first need (null when it cannot be had).
    com::ComPtr<IQorPrProject> ProjectItf();
    // A job: a nameless drawing of this project, posted once. REQUIRES: the state lock held.
    bool PostJob(int32_t state);
    // Deletes the drawings outside the table whose last step can no longer run (the file-task
    // queue has stopped). REQUIRES: the state lock held, the file-task queue stopped.
    void DeleteOrphansLocked();

    std::atomic<DWORD> ownCookie_{0};

    win::CheckedMutex itfMutex_{"QorPrProjectImpl::itfMutex_"};  // guards these two alone
    com::ComPtr<IQorPrProject> projectItf_ QOR_GUARDED_BY(itfMutex_);
    bool itfReleased_ QOR_GUARDED_BY(itfMutex_) = false;  // Close let go of it: never fetched again

    std::atomic<bool> combTagLogic_{false};  // written under the state lock
    // What the state lock guards, reached only through state_ (worker/synchronized.h).
    struct State {
        std::vector<std::wstring> foldersToWatch;
        std::vector<std::wstring> watchedFolders;
        std::map<std::wstring, std::wstring> renames;  // new path -> old path of renames under way
        QorPrFileTable table{100};
        // Drawings outside the table that were handed to the file-task queue (jobs, removal
        // probes, drawings that left the table): each deletes itself in its last step, which
        // takes it out of this set (RemoveFileObject); Close deletes those whose step never ran.
        std::set<QorPrFile*> orphans;
        // The ([DWGIX], [STAMP]) rows the last GetFromToAllInfo gave out, for SetFromToAllDone.
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> fromToListed;
        bool fromToListedValid = false;
        std::vector<QorPrFolderWatcher*> watchers;  // owned
    };
    // The state lock and what it guards.
    QorWtSynchronized<State> state_{"QorPrProjectImpl::state_"};

    QorPrDbDatastore datastore_;
    BinOwner binOwner_;
    QorPrFileRecycleBin recycleBin_;
    QorPrFileTaskQueue taskQueue_;

    win::CheckedMutex reportedMutex_{"QorPrProjectImpl::reportedMutex_"};  // guards this alone
    std::vector<int32_t> reportedCodes_ QOR_GUARDED_BY(reportedMutex_);

    // Written under the state lock, read without it; except attached_ and closing_, and
    // ConnectionLost, which exchanges lostReported_ and clears dbCheckFailed_ before CheckDb
    // takes the lock.
    std::atomic<bool> dbCheckFailed_{false};
    std::atomic<uint64_t> lostReported_{0};  // the last outage reported; exchanged without the lock
    std::atomic<bool> resetPending_{false};
    std::atomic<bool> fromTo_{false};
    std::atomic<bool> attached_{false};
    std::atomic<bool> wireNetByDevice_{false};
    std::atomic<bool> closing_{false};

    win::CheckedMutex hookMutex_{"QorPrProjectImpl::hookMutex_"};
    std::function<void(QorPrFile*, int32_t)> postHook_ QOR_GUARDED_BY(hookMutex_);
    std::function<void(QorPrFile*)> queueExtractionHook_ QOR_GUARDED_BY(hookMutex_);
};
