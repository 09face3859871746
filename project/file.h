// QorPrFile: one drawing of a project, or a nameless project job, and the state machine that
// keeps the drawing's rows in the project database in step with its file.
//
// Promised behaviour (what the project state object, the drawing table, the queues and the
// timer window rely on):
// - A drawing made by the drawing table has no project (constructor, Init: state 14), then
//   SetPath, SetProject (state 8) and SetDwgIx; the project then queues 8. Jobs (states 0, 1,
//   16, 18) and removal probes (17) are made with their project, have no table entry, run one
//   step and delete themselves.
// - Step runs on the project's file-task thread only, one step per posted state, under the
//   file lock. A step that ends in state 3 removes the drawing from its project
//   (RemoveFileObject) and deletes the object; otherwise the next state is posted through the
//   project unless the chain ends (2, 3, 5, 14, 15).
// - Cancel is final: state 2 and the cancel event signalled. A cancelled drawing takes no
//   further step. Release cancels, waits for the file lock (the cancel event ends the wait)
//   and, when it got it, drops the drawing's queued work and deletes it.
// - SetPath, SetProject and SetNewName take the file lock (the cancel event ends their wait);
//   SetState, SetConnection, SetExtractFailed and SetWorkingCopy are plain stores for the
//   file-task thread, the reader thread and the project (under its state lock).
//
// Design notes
// ------------
// States (QorPrFile::State) and who moves a drawing from one to the next:
//
//   AddFile --> 8 LookupInDb --(registered)--> 9 CheckCrc --(changed)--> 10 CompareWithDb
//                   |   (registered now, checksum known)        |  |             |
//                   +-------------------------> 11 StartExtract <--+------(PrepareExtract)
//                                                  | QueueExtraction      (unchanged: 16 name
//                                                  v                       check, VerifyDwgName)
//   reader: 12 (PostExtractionResult) <-- 15 WaitExtract                        |
//           7 (failed extraction)                                               v
//   12 Write --(written, UpdateFileTime)--> 14 Idle <------------------------- 14
//   12 with a pending state: that state instead (no write)
//   6 RenameInDb --> 9 (or 5 Finished when a template is missing)
//   any SQL or writer failure --> 7 Retry --(timer: 1, 2, 4, 8 s)--> 8
//   7 after the fifth failed pass --> 4 RemoveRows --> 3 Removed (object deleted)
//   9 on a drawing that exists but cannot be read --(timer: 1, 2, 4, 8, 16 s ...)--> 9
//   7 from the reader that refused the drawing --> 14, reported, not up to date (its rows and
//     registration stay; the next change of the file brings it back through 9)
//   Cancel --> 2 Cancelled (final); jobs 0, 1, 16, 18 and probe 17 --> 3
//
// Invariants:
//   1. Step runs only on the project's file-task thread, under the file lock; the handlers
//      of 6 and 8 to 12 are in file_sync.cpp, the others in file.cpp.
//   2. A drawing enters 15 before it is queued for extraction and takes no step while it waits
//      there: the reader reads its state, read file and model without the file lock.
//   3. `retries` counts failed passes; failures are reported only in the fifth pass (retries
//      4) and never for a cancelled drawing. A retry waits before it runs again, so a short
//      outage (a locked database, a file being saved) does not use all passes at once.
//   4. The database always stores `path`; checksums, time stamps and the extraction use the
//      read file. A working copy is deleted after its write only when it is not the drawing.
//   5. A drawing given DWGIX 0 that the database knows under another index takes that index.
//   6. A drawing leaves its project only by a client's removal, a file that is gone, or the
//      sixth failed pass (which is reported in the fifth). A drawing the host holds open, or
//      that cannot be read for a while, or that the reader refuses, keeps its rows.
//
// Threads: `path` is read by the drawing table under the owner's state lock; it is written
// before the drawing is known to other threads (SetPath at insertion, the probe's SetPath) and
// by the rename step under the owner's state lock (SetPathLocked, from RenameEntry). `state`
// is read without a lock by the queues and the project (atomic). See project_impl.h for the
// lock order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "worker/primitives.h"

class QorEcDatabase;
class QorOleDbCommand;
class QorOleDbConnection;
class QorPrProjectImpl;

class QorPrFile {
public:
    // QorPrFile::State. Where two requests for one drawing meet, the smaller number wins.
    enum State : int32_t {
        ResetDb = 0,
        PurgeDrawings = 1,
        Cancelled = 2,
        Removed = 3,
        RemoveRows = 4,
        Finished = 5,
        RenameInDb = 6,
        Retry = 7,
        LookupInDb = 8,
        CheckCrc = 9,
        CompareWithDb = 10,
        StartExtract = 11,
        Write = 12,
        Idle = 14,
        WaitExtract = 15,
        CheckFromTo = 16,
        ConfirmRemoved = 17,
        CheckWireNet = 18,
        NoPendingState = 19,  // only in a drawing-table entry: nothing pending
    };

    // project: null for drawings made by the drawing table. Init follows.
    explicit QorPrFile(QorPrProjectImpl* project);
    virtual ~QorPrFile();
    QorPrFile(const QorPrFile&) = delete;
    QorPrFile& operator=(const QorPrFile&) = delete;

    // Creates the model and the cancel event; state 14. False when either cannot be made.
    bool Init();

    // One step of the state machine. REQUIRES: the project's file-task thread.
    void Step();
    void Cancel();
    void Release();
    bool IsCancelled() const;

    void SetPath(const std::wstring& path);
    void SetProject(QorPrProjectImpl* project);
    void SetNewName(const std::wstring& name);
    void SetDwgIx(uint32_t id);
    void SetState(int32_t state) { state_.store(state); }
    void SetConnection(QorOleDbConnection* connection) { connection_ = connection; }
    void SetExtractFailed(bool failed) { extractFailed_ = failed; }
    // Why the reader refused the drawing, set with SetExtractFailed(true) before its post of 7;
    // empty when the extraction failed otherwise (its file could not be read).
    void SetExtractError(const std::wstring& text) { extractError_ = text; }
    // REQUIRES: the owner's state lock, on the owner's file-task thread (the rename step).
    // Both are checked (QOR_LOCK_CHECKS builds) when there is an owner.
    void SetPathLocked(const std::wstring& path);
    void SetWorkingCopy(const std::wstring& path) { workingCopy_ = path; }

    QorEcDatabase* GetModel() { return model_.get(); }
    // The reader's token for a model that waits to be written (the extraction queue counts
    // the tokens it handed out to bound the models held at once). Set by the reader before it
    // posts the result; dropped by the drawing's next step, whatever that step does, and with
    // the drawing.
    void SetModelToken(std::shared_ptr<void> token) { modelToken_ = std::move(token); }
    // workingCopy when it is set and exists, otherwise path.
    std::wstring GetReadFile() const;

    // REQUIRES: the owner's state lock, or the owner's file-task thread (checked in
    // QOR_LOCK_CHECKS builds when there is an owner).
    const std::wstring& GetPath() const {
#if QOR_LOCK_CHECKS
        AssertPathReadable();
#endif
        return path_;
    }
    uint32_t GetDwgIx() const { return dwgIx_; }
    // The checksum of the read file as the last checksum step computed it.
    uint32_t GetCrc() const { return crc_; }
    int32_t GetState() const { return state_.load(); }
    QorPrProjectImpl* GetProject() const { return project_; }
    // The cancel event (null before Init); the extraction adds it to its abort set.
    HANDLE GetCancelEvent() const { return cancelEvent_.Get(); }

    // How long a retry waits before its next pass (retries counts from 1).
    static uint32_t RetryDelayMs(uint16_t retries);

private:
    // Aborts when there is an owner and this thread neither holds its state lock nor is its
    // file-task thread.
    void AssertPathReadable(const char* where = "GetPath") const;

    // Handlers; each returns the next state.
    int32_t OnRetry(bool* post);
    // The reader refused the drawing: report it, keep it (not up to date) until it changes.
    int32_t OnRefused(bool* post);
    // Posts `state` after `delay` through the file-timer window and answers `waiting`; without
    // a window waits here (a cancel ends the wait) and answers `state`.
    int32_t Later(uint32_t delay, int32_t state, int32_t waiting, bool* post);
    int32_t OnIdle(bool* post);
    int32_t OnRemoveRows();
    int32_t OnConfirmRemoved();
    int32_t OnResetDb();
    int32_t OnPurgeDrawings();
    int32_t OnCheckSetting(const wchar_t* name, bool flag, bool resetAlways);
    void RemoveDrawingRows();
    // True (unchanged) when [PDS_SETTINGS] holds the flag; otherwise writes it.
    bool SyncSetting(const wchar_t* name, bool flag);
    void Report(int32_t code, const std::wstring& text);

    // The synchronisation steps (file_sync.cpp).
    int32_t OnRenameInDb();
    int32_t RenameInDatabase();
    int32_t OnLookupInDb();
    bool FindOrRegister(int32_t* next);
    int32_t OnCheckCrc(bool* post);
    int32_t OnCompareWithDb();
    int32_t VerifyDwgName();
    int32_t PrepareExtract();
    int32_t OnStartExtract(bool* post);
    int32_t OnWrite(bool* post);
    int32_t WriteAndCleanup();
    bool WriteDatabase();
    bool UpdateFileTime();
    // 2 when cancelled, otherwise `otherwise` (7 unless said).
    int32_t CancelledOr(int32_t otherwise = Retry) const;
    // Runs template `id` with the tokens `fill` adds, on `connection`. Answers 1 when it ran,
    // 0 when it failed (the command keeps its error), -1 when there is no template (error 126
    // is reported).
    template <class Fill>
    int RunTemplate(int id, QorOleDbConnection* connection, QorOleDbCommand& command, Fill&& fill);

    std::wstring path_;
    std::wstring workingCopy_;
    std::wstring newName_;
    uint32_t crc_ = 0;
    uint32_t dbCrc_ = 0;
    uint32_t dwgIx_ = 0;
    bool extractFailed_ = false;
    std::wstring extractError_;  // set by the reader with extractFailed_
    uint16_t retries_ = 0;
    uint16_t unreadable_ = 0;  // looks at a drawing that exists but cannot be read
    std::atomic<int32_t> state_{Idle};
    QorWtMutex fileLock_{"QorPrFile::fileLock_"};
    QorWtHandle cancelEvent_{INVALID_HANDLE_VALUE};
    QorPrProjectImpl* project_;                 // not owned
    QorOleDbConnection* connection_ = nullptr;  // not owned; set before every step
    std::unique_ptr<QorEcDatabase> model_;
    bool emptyModel_ = false;           // the write is done with the model: Step empties it
    std::shared_ptr<void> modelToken_;  // see SetModelToken
    int64_t stamp_ = 0;
};
