// QorPrFile: the synchronisation steps of a drawing (file.h gives the states and invariants):
// 6 rename in the database, 8 find or register, 9 checksum, 10 compare with the database,
// 11 start the extraction, 12 write.
#include <cstdint>
#include <memory>

#include "libs/fenwold/db_datastore.h"
#include "libs/fenwold/db_parser.h"
#include "libs/fenwold/ut_crc.h"
#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/command.h"
#include "platform/win/clock.h"
#include "libs/ostlin/model.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "project/db/db_writer.h"
#include "project/file.h"
#include "project/project_impl.h"

namespace {

constexpr uint16_t kReportedPass = 4;  // failures are reported in this pass only
constexpr int kLookupAttempts = 3;
constexpr DWORD kBusyWaitMs = 512;

// The text of an error 128: the drawing and what the database said.
std::wstring registrationText(const std::wstring& path, const std::wstring& error) {
    return win::FormatW(L"\n'%s'\n%s", path.c_str(), error.c_str());
}

// A query that ran answered a row of at least `columns` columns, column 1 not NULL.
bool answered(QorOleDbCommand& command, int ran, int columns) {
    return ran == 1 && command.FetchNext() == kStatusOk && command.GetColumnCount() >= columns &&
           command.IsNull(1) == 0;
}

uint32_t checksumOf(const std::wstring& text) { return uint32_t(_wtoi64(text.c_str())); }

}  // namespace

int32_t QorPrFile::CancelledOr(int32_t otherwise) const {
    return IsCancelled() ? Cancelled : otherwise;
}

template <class Fill>
int QorPrFile::RunTemplate(int id, QorOleDbConnection* connection, QorOleDbCommand& command,
                           Fill&& fill) {
    QorPrDbDatastore& store = project_->GetDatastore();
    std::wstring sql;
    if (!store.GetSQL(id, sql)) {
        Report(QOR_PM_ERR_SQL, win::FormatW(L"\n%s", store.GetLastErrorText().c_str()));
        return -1;
    }
    QorPrDbParser parser;
    parser.SetBuffer(sql);
    fill(parser);
    command.SetConnection(connection);
    command.SetCommandText(parser.Parse());
    return command.Execute() == kStatusOk ? 1 : 0;
}

// ---- 6: a rename carried into the database ----

int32_t QorPrFile::OnRenameInDb() {
    if (project_ != nullptr && project_->TakePendingNewName(this) && !newName_.empty()) {
        const int32_t next = RenameInDatabase();
        newName_.clear();
        return next;
    }
    return CheckCrc;
}

int32_t QorPrFile::RenameInDatabase() {
    if (IsCancelled()) return Cancelled;
    if (connection_ == nullptr) {
        QorPrDbDatastore& store = project_->GetDatastore();
        std::wstring text;
        if (!store.GetDatasource(text) || text.empty()) store.GetCurrentCatalog(text);
        Report(QOR_PM_ERR_NO_CONNECTION, text);
        return CancelledOr();
    }
    const std::wstring lisp = QorUtFile::WinToLisp(newName_, true);
    auto tokens = [&](QorPrDbParser& p) {
        p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
        p.AddToken(QorPrDbParser::kPath, newName_);
        p.AddToken(QorPrDbParser::kLispPath, lisp);
    };
    for (int id : {8, 9}) {
        QorOleDbCommand command;
        if (RunTemplate(id, connection_, command, tokens) < 0) return Finished;
        command.Close();
        if (id == 8 && IsCancelled()) return Cancelled;
    }
    // The table entry and the drawing's path change together, under the state lock.
    project_->RenameEntry(this, path_, newName_);
    newName_.clear();
    return CancelledOr(CheckCrc);
}

// ---- 8: find or register the drawing ----

int32_t QorPrFile::OnLookupInDb() {
    if (IsCancelled()) return Cancelled;
    if (project_ == nullptr || connection_ == nullptr) return CancelledOr();
    int32_t next = Retry;
    return FindOrRegister(&next) ? next : Retry;
}

bool QorPrFile::FindOrRegister(int32_t* next) {
    QorPrDbDatastore& store = project_->GetDatastore();
    QorOleDbConnection* connection = store.GetConnection();
    std::wstring probe;
    if (!store.GetSQL(1, probe)) {
        Report(QOR_PM_ERR_SQL, win::FormatW(L"\n%s", store.GetLastErrorText().c_str()));
        return false;
    }
    int32_t found = CheckCrc;
    const std::wstring lisp = QorUtFile::WinToLisp(path_, true);
    for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
        QorOleDbCommand query;
        const int status = RunTemplate(1, connection, query, [&](QorPrDbParser& p) {
            p.AddToken(QorPrDbParser::kPath, path_);
            p.AddToken(QorPrDbParser::kLispPath, lisp);
        });
        if (status < 0) return false;
        if (answered(query, status, 2)) {
            const int32_t id = query.FieldAsLong(1);
            const std::wstring text = query.FieldAsString(2);
            query.Close();
            if (id == 0) continue;
            if (dwgIx_ == 0 || dwgIx_ == uint32_t(id)) {
                // A drawing that came without an index takes the one it is registered under,
                // so that its rows and its registration agree.
                if (dwgIx_ == 0) SetDwgIx(uint32_t(id));
                dbCrc_ = checksumOf(text);
                *next = found;
                return true;
            }
            // The path is registered under another index: that registration goes.
            QorOleDbCommand drop;
            const int dropped = RunTemplate(7, connection, drop, [&](QorPrDbParser& p) {
                p.AddToken(QorPrDbParser::kDwgIx, id);
            });
            if (dropped < 0) return false;
            if (dropped == 0) {
                Report(QOR_PM_ERR_DRAWING_ROWS, registrationText(path_, drop.GetErrorInfo(true)));
                return false;
            }
            continue;
        }
        query.Close();
        if (IsCancelled()) continue;
        // Not registered: register it with its checksum (when it can be had).
        if (QorUtCrc::GetFileCrc(GetReadFile(), crc_) == 0) {
            found = StartExtract;
        } else {
            crc_ = 0;
            found = CheckCrc;
        }
        QorOleDbCommand used;
        const int usedStatus = RunTemplate(2, connection, used, [&](QorPrDbParser& p) {
            p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
        });
        if (usedStatus < 0) return false;
        const bool taken = answered(used, usedStatus, 1);
        used.Close();
        if (taken) RemoveDrawingRows();  // rows of another drawing under this index
        QorOleDbCommand add;
        const int added = RunTemplate(3, connection, add, [&](QorPrDbParser& p) {
            p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
            p.AddToken(QorPrDbParser::kPath, path_);
            p.AddToken(QorPrDbParser::kChecksum, crc_);
        });
        if (added < 0) return false;
        if (added == 0) {
            Report(QOR_PM_ERR_DRAWING_ROWS, registrationText(path_, add.GetErrorInfo(true)));
            return false;
        }
    }
    if (IsCancelled()) return false;
    Report(QOR_PM_ERR_DRAWING_ROWS, registrationText(path_, store.GetLastErrorText()));
    return false;
}

// ---- 9: the checksum of the read file ----

int32_t QorPrFile::OnCheckCrc(bool* post) {
    if (project_ != nullptr) project_->TakePendingWorkingCopy(this);
    if (IsCancelled()) return Cancelled;
    if (project_ == nullptr) return CancelledOr();
    const std::wstring readFile = GetReadFile();
    const int code = QorUtCrc::GetFileCrc(readFile, crc_);
    if (code == 0) {
        unreadable_ = 0;
        if (crc_ != 0 && crc_ == dbCrc_) {
            if (stamp_ != 0 && QorUtFile::GetTimestamp(readFile) == stamp_) return VerifyDwgName();
            dbCrc_ = 0;  // the time stamp differs: the database is asked again
        }
        if (connection_ != nullptr) return CompareWithDb;
        // Not attached yet: look again after a pause instead of at once.
        if (cancelEvent_.IsValid()) WaitForSingleObject(cancelEvent_.Get(), kBusyWaitMs);
        return CancelledOr(CheckCrc);
    }
    if (code == 1 && _wcsicoll(readFile.c_str(), path_.c_str()) != 0) {
        // A working copy that is being written: wait for it a few times.
        ++retries_;
        if (retries_ <= kReportedPass) {
            Sleep(kBusyWaitMs);
            return CheckCrc;
        }
    }
    if (code < 1 || code > 3) return CancelledOr();
    if (!QorUtFile::FileExists(path_)) {
        project_->FileError(this, QOR_PM_ERR_DRAWING_MISSING);  // gone: the recycle bin waits for it
        return Retry;
    }
    // The drawing is there but cannot be read now (an opener that denies reading, no read
    // permission): it keeps its rows and is looked at again, less and less often. The user is
    // told once, at the fifth look.
    if (unreadable_ < UINT16_MAX) ++unreadable_;
    if (unreadable_ == kReportedPass + 1) project_->ReportError(QOR_PM_ERR_CHECKSUM, path_.c_str());
    return Later(RetryDelayMs(unreadable_), CheckCrc, CheckCrc, post);
}

int32_t QorPrFile::OnRefused(bool* post) {
    *post = false;
    const std::wstring why = std::move(extractError_);
    extractError_.clear();
    retries_ = 0;
    if (IsCancelled()) return Cancelled;
    if (project_ == nullptr) return Idle;
    // Its rows and registration stay as they are. The stored checksum no longer matches, so a
    // later pass (or run) reads the drawing again rather than finding it up to date.
    dbCrc_ = 0;
    if (connection_ != nullptr) {
        QorOleDbCommand changed;
        RunTemplate(15, connection_, changed,
                    [&](QorPrDbParser& p) { p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_)); });
        changed.Close();
    }
    project_->ReportError(QOR_PM_ERR_DRAWING_MISSING, registrationText(path_, why).c_str());
    // A change that came while the reader had it runs now; otherwise the next change does.
    project_->TakePendingState(this);
    return Idle;  // not marked up to date
}

// ---- 10: compare with the database ----

int32_t QorPrFile::OnCompareWithDb() {
    if (IsCancelled()) return Cancelled;
    if (connection_ == nullptr || project_ == nullptr) return CancelledOr();
    QorOleDbCommand query;
    const int status = RunTemplate(0, connection_, query, [&](QorPrDbParser& p) {
        p.AddToken(QorPrDbParser::kPath, path_);
    });
    if (status < 0) return CancelledOr();
    if (!answered(query, status, 1)) {
        query.Close();
        return Retry;
    }
    const uint32_t stored = checksumOf(query.FieldAsString(1));
    query.Close();
    if (stored == crc_) {
        dbCrc_ = stored;
        if (stamp_ != 0 && QorUtFile::GetTimestamp(GetReadFile()) == stamp_) return VerifyDwgName();
    }
    return PrepareExtract();
}

int32_t QorPrFile::VerifyDwgName() {
    if (IsCancelled()) return Cancelled;
    QorOleDbCommand query;
    const int status = RunTemplate(16, connection_, query, [&](QorPrDbParser& p) {
        p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
    });
    if (status < 0) return CancelledOr();
    if (answered(query, status, 1)) {
        const std::wstring stored = QorUtFile::LispToWin(query.FieldAsString(1), true);
        query.Close();
        if (_wcsicoll(stored.c_str(), path_.c_str()) == 0) return Idle;
        return PrepareExtract();
    }
    query.Close();
    return PrepareExtract();
}

int32_t QorPrFile::PrepareExtract() {
    if (!IsCancelled()) {
        // Until the write stores the new checksum, the drawing counts as changed.
        QorOleDbCommand ready;
        const int status = RunTemplate(15, connection_, ready, [&](QorPrDbParser& p) {
            p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
        });
        ready.Close();
        if (status == 1) return StartExtract;
    }
    return CancelledOr();
}

// ---- 11: queue the extraction ----

int32_t QorPrFile::OnStartExtract(bool* post) {
    if (IsCancelled()) return Cancelled;
    if (connection_ == nullptr || project_ == nullptr) return CancelledOr();
    extractFailed_ = false;
    model_->setIECMode(project_->CombTagLogic());
    model_->setFromTo(project_->FromTo());
    model_->setWireNetByDeviceMode(project_->WireNetByDevice());
    model_->setDwgIndex(int32_t(dwgIx_));
    model_->setProjectFileName(project_->GetProjectName());
    // 15 before the drawing is queued: the reader tests the state without the file lock.
    state_.store(WaitExtract);
    if (project_->QueueExtraction(this)) {
        *post = false;
        return WaitExtract;
    }
    return CancelledOr();
}

// ---- 12: write the rows ----

int32_t QorPrFile::OnWrite(bool* post) {
    if (project_ != nullptr && !project_->TakePendingState(this)) {
        // A state posted while the reader held the drawing replaces the write; it is queued.
        *post = false;
        return Retry;
    }
    return WriteAndCleanup();
}

int32_t QorPrFile::WriteAndCleanup() {
    if (IsCancelled()) return Cancelled;
    if (connection_ == nullptr || project_ == nullptr) return CancelledOr();
    if (extractFailed_) return Retry;
    if (WriteDatabase()) {
        if (!workingCopy_.empty()) {
            // Only a copy in the temporary folder that is no drawing of a project goes: a client
            // may name any file, the drawing itself or another drawing among them.
            if (!QorUtFile::SameFile(workingCopy_, path_, true) &&
                QorPrProjectImpl::IsDisposableWorkingCopy(workingCopy_))
                DeleteFileW(workingCopy_.c_str());
            workingCopy_.clear();
        }
        return Idle;
    }
    return CancelledOr();
}

bool QorPrFile::WriteDatabase() {
    if (IsCancelled()) {
        model_->empty();
        return false;
    }
    bool written = false;
    {
        QorPrDbWriter writer(project_->CombTagLogic(), connection_, model_.get(), path_,
                             int32_t(dwgIx_));
        // The drawing's time stamp and checksum go in the rows' transaction: one commit.
        bool stamped = false;
        const bool wrote = writer.Write([&] { stamped = UpdateFileTime(); });
        if (!wrote && stamped) dbCrc_ = 0;  // the commit failed: the stamp is not stored
        if (wrote) {
            if (IsCancelled()) return false;  // the model is left as it is
            written = stamped;
            // Values the database has no column for were left out: the user is told once per
            // write, the drawing is written.
            if (!writer.GetSkippedText().empty())
                project_->ReportError(QOR_PM_ERR_DRAWING_ROWS,
                                      registrationText(path_, writer.GetSkippedText()).c_str());
        } else if (!IsCancelled()) {
            // The tables before the failure keep their new rows ([FILETIME] among them), so
            // the drawing must count as changed until a write succeeds: a drawing registered
            // in this pass still has the checksum of its file.
            QorOleDbCommand changed;
            RunTemplate(15, connection_, changed, [&](QorPrDbParser& p) {
                p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
            });
            changed.Close();
            if (retries_ != kReportedPass) {
                // A lost server session is said by the pass's retry (once per outage).
                if (!connection_->IsLost()) project_->CheckDb();
            } else if (!writer.GetErrorText().empty()) {
                Report(QOR_PM_ERR_DRAWING_ROWS, registrationText(path_, writer.GetErrorText()));
            } else {
                Report(QOR_PM_ERR_WRITE_ROWS, path_);
            }
        }
    }
    // The model is emptied after this step's post (Step), not before it: freeing a large
    // drawing's records takes a while and the rows are written already.
    emptyModel_ = true;
    return written;
}

bool QorPrFile::UpdateFileTime() {
    if (IsCancelled() || connection_ == nullptr || project_ == nullptr) return false;
    stamp_ = QorUtFile::GetTimestamp(GetReadFile());
    QorOleDbCommand update;
    const int status = RunTemplate(4, connection_, update, [&](QorPrDbParser& p) {
        p.AddToken(QorPrDbParser::kPath, path_);
        p.AddToken(QorPrDbParser::kDwgIx, int32_t(dwgIx_));
        p.AddToken(QorPrDbParser::kChecksum, crc_);
    });
    update.Close();
    if (status != 1) return false;
    dbCrc_ = crc_;
    return true;
}
