// QorPrFile: the life of a drawing in its project (creation, paths, cancel, release), the
// step dispatch, the retry, idle, row-removal and removal-check states, and the project jobs
// (reset, purge, the two settings checks). The synchronisation steps (6 and 8 to 12) are in
// file_sync.cpp.
#include "project/file.h"

#include <algorithm>
#include <cwctype>
#include <new>
#include <vector>

#include "libs/fenwold/db_parser.h"
#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/command.h"
#include "platform/win/clock.h"
#include "libs/ostlin/model.h"
#include "project/extract_queue.h"
#include "platform/win/format.h"
#include "project/file_wnd.h"
#include "project/project_impl.h"

namespace {

constexpr DWORD kFileLockTimeoutMs = 60000;
// Failed passes that still earn another try. OnRetry counts up before it compares, so counts 1 to
// 4 lead to a new pass and the fifth failure ends the drawing; Report tests the same constant to
// speak during that last pass.
constexpr uint16_t kMaxRetries = 4;

// Splits the datastore's table list at white space outside double quotes; each name loses
// its quotes and blanks at both ends. `stop` is asked after each name.
template <class Stop>
bool SplitTables(const std::wstring& text, std::vector<std::wstring>& names, Stop stop) {
    std::wstring current;
    bool quoted = false;
    // Ends one name and answers whether to go on. A piece of nothing but quotes and blanks adds no
    // name, so several spaces in a row do no harm.
    auto flush = [&]() {
        size_t b = current.find_first_not_of(L"\" ");
        size_t e = current.find_last_not_of(L"\" ");
        if (b != std::wstring::npos) names.push_back(current.substr(b, e - b + 1));
        current.clear();
        return !stop();
    };
    // Example: the text "Wire List" Parts, with the first two words quoted, gives Wire List and
    // Parts. The blank inside the quotes is kept because `quoted` is true there; the one after the
    // closing quote ends the name.
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
            current.push_back(c);
        } else if (!quoted && std::iswspace(static_cast<wint_t>(c))) {
            // A stop leaves the names found so far in `names` and still answers true when there is
            // one, so callers must look at the cancel again before they use the list.
            if (!flush()) return !names.empty();
        } else {
            current.push_back(c);
        }
    }
    // The last name has no white space after it. An unclosed quote also ends here, with the rest
    // of the text as one name.
    flush();
    return !names.empty();
}

}  // namespace

QorPrFile::QorPrFile(QorPrProjectImpl* project) : project_(project) {}

void QorPrFile::SetPathLocked(const std::wstring& path) {
    // A writer needs both the state lock and the file-task thread, while AssertPathReadable is
    // content with either. Holding one of them is thus enough to keep this writer out during a
    // read.
    if (project_ != nullptr) {
        project_->AssertStateLockHeld(__func__);
        project_->AssertOnFileTaskThread(__func__);
    }
    path_ = path;
}

void QorPrFile::AssertPathReadable(const char* where) const {
    if (project_ != nullptr && !project_->StateLockHeld() && !project_->OnFileTaskThread())
        win::LockNotHeld("QorPrProjectImpl::state_ (or the file-task thread)", where);
}

QorPrFile::~QorPrFile() {
    if (model_) model_->empty();
}

bool QorPrFile::Init() {
    // Both allocations are tried and the state is set even when one fails; the caller learns of it
    // from the result alone. The event is manual-reset, so once a cancel sets it, every later wait
    // sees it.
    model_.reset(new (std::nothrow) QorEcDatabase());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) cancelEvent_.Attach(event);
    state_.store(Idle);
    return model_ != nullptr && event != nullptr;
}

void QorPrFile::Cancel() {
    // Takes no file lock, so it can interrupt a step that holds the lock. That step may still
    // store its own next state over Cancelled; the event is what keeps the cancel known.
    state_.store(Cancelled);
    if (cancelEvent_.IsValid()) SetEvent(cancelEvent_.Get());
}

bool QorPrFile::IsCancelled() const {
    // Both marks are needed: the state may have been overwritten by a step that was running at the
    // cancel, and the event is missing when Init could not create it.
    if (state_.load() == Cancelled) return true;
    return cancelEvent_.IsValid() && WaitForSingleObject(cancelEvent_.Get(), 0) == WAIT_OBJECT_0;
}

void QorPrFile::Release() {
    Cancel();
    HANDLE cancel = cancelEvent_.Get();
    QorWtMutexLock lock(fileLock_, kFileLockTimeoutMs, cancelEvent_.IsValid() ? &cancel : nullptr,
                        cancelEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return;
    if (project_ != nullptr) project_->CancelFileWork(this);
    lock.Unlock();
    cancelEvent_.Close();
    delete this;
}

void QorPrFile::SetPath(const std::wstring& path) {
    HANDLE cancel = cancelEvent_.Get();
    // Waits without a time limit for a running step, but a cancel ends the wait; then neither the
    // path nor the stamp changes.
    QorWtMutexLock lock(fileLock_, INFINITE, cancelEvent_.IsValid() ? &cancel : nullptr,
                        cancelEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return;
    path_ = path;
    stamp_ = path.empty() ? 0 : QorUtFile::GetTimestamp(path);
}

void QorPrFile::SetProject(QorPrProjectImpl* project) {
    HANDLE cancel = cancelEvent_.Get();
    QorWtMutexLock lock(fileLock_, INFINITE, cancelEvent_.IsValid() ? &cancel : nullptr,
                        cancelEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return;
    project_ = project;
    // The next Step starts with the database lookup, whatever state the drawing had before it was
    // given to this project.
    state_.store(LookupInDb);
}

void QorPrFile::SetNewName(const std::wstring& name) {
    HANDLE cancel = cancelEvent_.Get();
    QorWtMutexLock lock(fileLock_, kFileLockTimeoutMs, cancelEvent_.IsValid() ? &cancel : nullptr,
                        cancelEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return;
    newName_ = name;
}

void QorPrFile::SetDwgIx(uint32_t id) {
    dwgIx_ = id;
    if (project_ != nullptr) project_->SetEntryFileId(this, id);
}

std::wstring QorPrFile::GetReadFile() const {
    // The existence is checked at each call, so a working copy that has vanished gives way to the
    // drawing's own path. The extraction reader and its checksum comparison go by the file named
    // here.
    if (!workingCopy_.empty() && QorUtFile::FileExists(workingCopy_)) return workingCopy_;
    return path_;
}

void QorPrFile::Step() {
    HANDLE cancel = cancelEvent_.Get();
    QorWtMutexLock lock(fileLock_, kFileLockTimeoutMs, cancelEvent_.IsValid() ? &cancel : nullptr,
                        cancelEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return;
    // The cancel may have come while this thread waited for the lock, so it is checked again
    // before any work starts.
    if (cancelEvent_.IsValid() && WaitForSingleObject(cancelEvent_.Get(), 0) == WAIT_OBJECT_0) {
        state_.store(Cancelled);
        return;
    }
    // The next state is posted unless a handler clears this flag, because it ends the chain, armed
    // a timer or leaves the post to someone else.
    bool post = true;
    int32_t state = state_.load();
    int32_t next = state;
    // A numeric range test: it relies on the order of the state values. A state outside the range,
    // such as one that still has to use the new name, must stay outside it.
    if (state >= Cancelled && state <= Write) newName_.clear();
    switch (state) {
        case ResetDb:
            next = OnResetDb();
            break;
        case PurgeDrawings:
            next = OnPurgeDrawings();
            break;
        case CheckFromTo:
            next = OnCheckSetting(L"FromTo", project_ && project_->FromTo(), false);
            break;
        case CheckWireNet:
            next = OnCheckSetting(L"WireNetByDeviceMode", project_ && project_->WireNetByDevice(),
                                  true);
            break;
        // Nothing is left to run: `next` stays Removed, and the block after the switch deletes the
        // object.
        case Removed:
            break;
        case RemoveRows:
            next = OnRemoveRows();
            break;
        case RenameInDb:
            next = OnRenameInDb();
            break;
        case Retry:
            next = OnRetry(&post);
            break;
        case LookupInDb:
            next = OnLookupInDb();
            break;
        case CheckCrc:
            next = OnCheckCrc(&post);
            break;
        case CompareWithDb:
            next = OnCompareWithDb();
            break;
        case StartExtract:
            next = OnStartExtract(&post);
            break;
        case Write:
            next = OnWrite(&post);
            break;
        case Idle:
            next = OnIdle(&post);
            break;
        case ConfirmRemoved:
            next = OnConfirmRemoved();
            break;
        default:
            // Cancelled, Finished and WaitExtract end the chain.
            post = false;
            break;
    }
    // Stored before the post, so that whoever takes up the posted state finds the drawing already
    // in it.
    state_.store(next);
    if (next == Removed) {
        // The project forgets the drawing while the file lock is still held. The lock must be let
        // go before the delete, since it is a member of this object, and nothing may touch a
        // member afterwards: hence the return. Callers must not use the drawing after a Step that
        // may end in Removed.
        if (project_ != nullptr) project_->RemoveFileObject(this);
        lock.Unlock();
        cancelEvent_.Close();
        delete this;
        return;
    }
    if (post && project_ != nullptr) project_->PostFileState(this, next);
    if (emptyModel_) {
        // Still under the file lock: no extraction fills the model before the next step. The
        // records go to the reader to be freed; the next extraction sets the fresh model's
        // options.
        emptyModel_ = false;
        std::unique_ptr<QorEcDatabase> fresh(new (std::nothrow) QorEcDatabase());
        std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get();
        // After the swap `fresh` holds the old, filled model, which goes to the queue. Without a
        // new model or a queue the old one is emptied here, on this thread, and kept.
        if (fresh && extract) {
            model_.swap(fresh);
            extract->Discard(std::move(fresh));
        } else {
            model_->empty();
        }
    }
    // Dropping the token lowers the queue's count of waiting models and wakes a reader held back
    // by it. It comes after the Discard, so the woken reader finds the old model in its list and
    // frees it before it fills the next one.
    modelToken_.reset();  // the model no longer waits for its write
}

uint32_t QorPrFile::RetryDelayMs(uint16_t retries) {
    // Counts 0 and 1 give 1000 ms, 2 gives 2000, 3 gives 4000, 4 gives 8000, and 5 or more 16000.
    // The test for 0 matters: the unsigned subtraction would wrap round and yield the longest
    // pause.
    const unsigned shift = retries > 0 ? std::min<unsigned>(retries - 1u, 4u) : 0u;
    return 1000u << shift;
}

int32_t QorPrFile::OnRetry(bool* post) {
    // A refusal with a text is settled at once and uses up no pass. A failed extraction without a
    // text, such as a file that could not be opened, goes on to the counted retries.
    if (extractFailed_ && !extractError_.empty()) return OnRefused(post);
    ++retries_;
    // The database server went away (its session is lost), whichever step found it: the
    // project says so once per outage, and the drawing stays due and waits for the server at the longest
    // pause, without using up its passes.
    if (connection_ != nullptr && connection_->IsLost()) {
        if (project_ != nullptr && !IsCancelled()) project_->ConnectionLost(connection_->Outages());
        if (retries_ >= kMaxRetries) retries_ = kMaxRetries - 1;
    }
    // Failures one to four pause 1, 2, 4 and 8 seconds; the fifth makes the count 5 and ends here.
    // RemoveRows is then posted as a step of its own, which leads on to Removed.
    if (retries_ > kMaxRetries) {
        // Whatever the fifth pass said (some failures have no text), the drawing's leaving is
        // told with its name.
        if (project_ != nullptr && !IsCancelled()) {
            project_->ReportError(QOR_PM_ERR_DRAWING_ROWS,
                                  win::FormatW(L"\n'%s'\n%s", path_.c_str(),
                                               L"The drawing failed five passes in a row; it leaves the "
                                               L"project and its rows are removed.")
                                      .c_str());
        }
        return RemoveRows;
    }
    // The next pass follows after a pause, so that a passing outage does not use up the
    // passes.
    return Later(RetryDelayMs(retries_), LookupInDb, Retry, post);
}

// `state` is what the drawing does after the pause, `waiting` the state it keeps while a timer
// runs.
int32_t QorPrFile::Later(uint32_t delay, int32_t state, int32_t waiting, bool* post) {
    // Through the file-timer window when there is one (the thread goes on with other
    // drawings), otherwise here, ended early by a cancel.
    if (project_ != nullptr) {
        // Under the window's section: a project that closes cancels its drawings before it
        // drops its timers, so a timer armed here is either dropped with them or not armed.
        QorPrFileWnd::Guard section = QorPrFileWnd::Lock();
        if (section && IsCancelled()) return Cancelled;
        if (section && QorPrFileWnd::SetTimer(project_, this, delay, state)) {
            *post = false;
            return waiting;
        }
    }
    // The window's section has been left by now, but the step's file lock is held for the whole
    // pause. A cancel can still end it, since Cancel needs neither.
    if (cancelEvent_.IsValid())
        WaitForSingleObject(cancelEvent_.Get(), delay);
    else
        Sleep(delay);
    return IsCancelled() ? Cancelled : state;
}

// Rest state: it posts nothing for itself, or the drawing would step in circles. Reaching it
// clears the failure count, so a later failure starts again at the shortest pause.
int32_t QorPrFile::OnIdle(bool* post) {
    retries_ = 0;
    *post = false;
    workingCopy_.clear();
    if (project_ == nullptr) return Idle;
    project_->TakePendingNewName(this);
    if (!newName_.empty()) {
        if (QorUtFile::FileExists(path_))
            project_->PostFileState(this, CheckCrc);
        else
            project_->FileError(this, QOR_PM_ERR_DRAWING_LEFT);
        // Cleared once acted on, so the next idle step does not start another check for the same
        // name.
        newName_.clear();
    } else {
        project_->MarkUpToDate(this);
    }
    return Idle;
}

int32_t QorPrFile::OnRemoveRows() {
    RemoveDrawingRows();
    // Set only after the deletes: RemoveDrawingRows gives up as soon as the drawing counts as
    // cancelled, so an earlier signal would leave the rows in place.
    if (cancelEvent_.IsValid()) SetEvent(cancelEvent_.Get());
    return Removed;
}

int32_t QorPrFile::OnConfirmRemoved() {
    if (project_ != nullptr && !QorUtFile::FileExists(path_)) {
        // Told before the path is cleared below. The object ends as Removed whether or not the
        // file is there; only the message depends on it.
        project_->FileError(this, QOR_PM_ERR_DRAWING_LEFT);
    }
    path_.clear();
    return Removed;
}

void QorPrFile::Report(int32_t code, const std::wstring& text) {
    // Speaks only while the count is exactly 4, that is during the fifth pass. The four passes
    // before it fail silently, so one lasting fault gives no message per pass.
    if (project_ == nullptr || retries_ != kMaxRetries || IsCancelled()) return;
    project_->ReportError(code, text.c_str());
}

void QorPrFile::RemoveDrawingRows() {
    if (project_ == nullptr) return;
    QorPrDbDatastore& store = project_->GetDatastore();
    if (IsCancelled()) return;
    if (connection_ == nullptr) {
        // The message names the data source, or the current catalog when the data source is
        // unknown or empty.
        std::wstring text;
        if (!store.GetDatasource(text) || text.empty()) store.GetCurrentCatalog(text);
        Report(QOR_PM_ERR_NO_CONNECTION, text);
        return;
    }
    // Fetches one statement by id, lets `fill` add the tokens, and executes the parsed text. A
    // statement that cannot be fetched is reported and skipped; the others still run.
    auto run = [&](int id, auto&& fill) {
        std::wstring sql;
        if (!store.GetSQL(id, sql)) {
            Report(QOR_PM_ERR_SQL, win::FormatW(L"\n%s", store.GetLastErrorText().c_str()));
            return;
        }
        QorPrDbParser parser;
        parser.SetBuffer(sql);
        fill(parser);
        QorOleDbCommand command;
        command.SetConnection(connection_);
        command.SetCommandText(parser.Parse());
        command.Execute();
        command.Close();
    };
    std::wstring list;
    std::vector<std::wstring> tables;
    if (!store.GetDwgIdxTables(list) || !SplitTables(list, tables, [&] { return IsCancelled(); })) {
        Report(QOR_PM_ERR_SQL, win::FormatW(L"\n%s", store.GetLastErrorText().c_str()));
    }
    // Statement 5 runs once per listed table. When no list could be had this loop does nothing,
    // and the statements below still run.
    for (const std::wstring& table : tables) {
        if (IsCancelled()) return;
        run(5, [&](QorPrDbParser& p) {
            p.AddToken(QorPrDbParser::kDwgIx, dwgIx_);
            p.AddToken(QorPrDbParser::kTable, table);
        });
    }
    for (int id : {6, 14, 7}) {
        if (IsCancelled()) return;
        run(id, [&](QorPrDbParser& p) { p.AddToken(QorPrDbParser::kDwgIx, dwgIx_); });
    }
}

int32_t QorPrFile::OnResetDb() {
    if (connection_ == nullptr || project_ == nullptr) return Removed;
    QorPrDbDatastore& store = project_->GetDatastore();
    for (int id : {14, 13}) {
        std::wstring sql;
        if (!store.GetSQL(id, sql)) continue;
        QorOleDbCommand command;
        command.SetConnection(connection_);
        command.SetCommandText(sql);
        command.Execute();
        command.Close();
    }
    // Follows the statements, so that the drawings are checked against the database as they leave
    // it. A statement that cannot be fetched does not prevent the recheck.
    project_->RecheckAllFiles();
    // Like the other project jobs, this one is a single step: Removed makes Step delete the job
    // object.
    return Removed;
}

int32_t QorPrFile::OnPurgeDrawings() {
    if (connection_ == nullptr || project_ == nullptr) return Removed;
    std::wstring quoted, plain;
    if (!project_->FormatDwgIxList(quoted, plain)) return Removed;
    // No id: "NOT IN ()" would match every row of every drawing (a project database of
    // Access refuses the statement), so a project without drawings purges nothing.
    if (plain.empty()) return Removed;
    QorPrDbDatastore& store = project_->GetDatastore();
    // `table` is null for the statements that name no table. The cancel is asked before each
    // statement, so a cancelled purge stops between two of them.
    auto run = [&](int id, const std::wstring* table) {
        std::wstring sql;
        if (IsCancelled() || !store.GetSQL(id, sql)) return;
        QorPrDbParser parser;
        parser.SetBuffer(sql);
        parser.AddToken(QorPrDbParser::kQuotedIdList, quoted);
        parser.AddToken(QorPrDbParser::kIdList, plain);
        if (table != nullptr) parser.AddToken(QorPrDbParser::kTable, *table);
        QorOleDbCommand command;
        command.SetConnection(connection_);
        command.SetCommandText(parser.Parse());
        command.Execute();
        command.Close();
    };
    std::wstring list;
    std::vector<std::wstring> tables;
    if (store.GetDwgIdxTables(list)) SplitTables(list, tables, [&] { return IsCancelled(); });
    for (const std::wstring& table : tables) run(10, &table);
    run(11, nullptr);
    run(12, nullptr);
    return Removed;
}

int32_t QorPrFile::OnCheckSetting(const wchar_t* name, bool flag, bool resetAlways) {
    if (project_ == nullptr) return Removed;
    bool unchanged = SyncSetting(name, flag);
    // A changed FromTo resets the database only when it was turned on, a changed
    // WireNetByDeviceMode in both directions. Example: stored 1 and FromTo now false writes 0 and
    // keeps the data. A setting without a stored row counts as changed. SyncSetting also answers
    // false without a connection, hence the extra test.
    if (!unchanged && connection_ != nullptr && (resetAlways || flag)) project_->ResetProjectDb();
    return Removed;
}

// Answers true only when the stored value already agrees with `flag`; otherwise it writes the
// value and answers false.
bool QorPrFile::SyncSetting(const wchar_t* name, bool flag) {
    if (connection_ == nullptr || project_ == nullptr) return false;
    QorOleDbCommand query;
    query.SetConnection(connection_);
    query.SetCommandText(win::FormatW(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='%s'", name));
    // A failed query, a missing row and a NULL all fall through to the write.
    if (query.Execute() == kStatusOk && query.FetchNext() == kStatusOk && query.IsNull(1) == 0) {
        // Only the exact text 1 means on; other values count as off and are left as they are when
        // `flag` is false.
        bool on = query.FieldAsString(1) == L"1";
        query.Close();
        if (on == flag) return true;
    }
    query.Close();
    QorOleDbDDLCommand write;
    write.SetConnection(connection_);
    write.SetTable(L"[PDS_SETTINGS]");
    write.AddSearchCol(L"[SETTING]", L"'%s'", name);
    write.AddColumn(L"[VALUE]", L"'%d'", flag ? 1 : 0);
    // Updates the row found by its setting name or inserts it, so the first check of a new
    // database creates it.
    write.UpdateInsert();
    write.Close();
    return false;
}
