/*
 * Replaces one drawing's rows in the project database inside a single transaction. Write checks
 * its pointers, lets Init copy what the tag rules need, begins or joins a transaction, runs the
 * table methods through WriteTables and then commits what it began itself. The table methods build
 * on the shared steps here, such as DeleteRows, StartTable and InsertRow. On a file database a row
 * may still be queued when InsertRow returns, so WaitForRows stands before each delete and before
 * the commit.
 */
#include "project/db/db_writer.h"

#include <time.h>

#include <ctime>
#include <type_traits>

#include "libs/fenwold/ut_file.h"
#include "platform/sql/connection.h"
#include "platform/win/crt.h"
#include "platform/win/format.h"
#include "platform/win/strings.h"

// WriteTables does not read this list. Its calls spell the same order by hand, so a change to one
// needs the same change in the other.
const wchar_t* const QorPrDbWriter::kTableOrder[] = {
    L"FILETIME",
    L"LADDERS",
    L"WNUM ZRLCOMP",
    L"TERMS",
    L"SIG",
    L"COMP ZRLCOMP",
    L"PNLCOMP",
    L"PNLTERM",
    L"COMPPINS",
    L"PINLIST",
    L"POSLIST",
    L"CONDUIT",
    L"USER",
    L"PNLXQLEV",
    L"TABREPORT",
    L"PLCIO",
    L"CIRCBLDR",
    L"COMPLINK",
    L"WDATA",
    L"WIREFRM2",
    L"BLOCK_NAME BLOCK_ATTR",
    L"XQ_M",
    L"WIRE_ERR",
    L"WIRETYPE WIRETYPE_USR",
    L"ZRLDEF ZRLDEFPROP",
    L"WIRESEG WIRENET",
};
const size_t QorPrDbWriter::kTableCount = sizeof(kTableOrder) / sizeof(kTableOrder[0]);

QorPrDbWriter::QorPrDbWriter(bool projectCombinedTags, QorOleDbConnection* connection,
                             QorEcDatabase* model, const std::wstring& path, int32_t dwgIx)
    : projectCombinedTags_(projectCombinedTags),
      model_(model),
      connection_(connection),
      path_(path),
      dwgIx_(dwgIx),
      dwgIxText_(std::to_wstring(dwgIx)) {}

QorPrDbWriter::~QorPrDbWriter() = default;

bool QorPrDbWriter::Init() {
    titleBlock_ = model_->getMBlk();
    panelBlock_ = model_->getPnlBlk();
    combinedTags_ = projectCombinedTags_;
    handleTable_.reset();
    const long inserts = model_->getInsertCount();
    // The sign test comes before the cast, which would turn a negative count into a huge size.
    // Without a table TagB goes straight to the parser.
    if (combinedTags_ && inserts > 0) {
        handleTable_ = QorPrDbHandleTable::Create(size_t(inserts));
        if (!handleTable_) return false;
    }
    return true;
}

bool QorPrDbWriter::Write(const std::function<void()>& beforeCommit) {
    if (!connection_ || !model_ || !connection_->IsConnected()) return false;
    if (!Init()) return false;

    // One transaction for the whole drawing: one sync of the file instead of one per row.
    bool outer = false;
    std::string engineError;
    const bool began = connection_->WithEngine([&](auto& e) {
        // outer stays false here, so this method takes no drawing lock and leaves the commit to
        // the caller.
        if (e.InTransaction()) return true;  // the caller's transaction
        if (!e.BeginImmediate()) {
            engineError = e.LastError().message;
            return false;
        }
        // Set only for a transaction begun here. If the lock then fails, LockDrawing has already
        // rolled back and Write returns before the commit.
        outer = true;
        return LockDrawing(e, &engineError);
    });
    if (!began) {
        errorText_ = engineError.empty() ? connection_->GetErrorInfo(true)
                                         : win::FromUtf8(engineError);
        return false;
    }

    if (!connection_->IsServer()) {
        rowQueue_ = std::make_unique<QorOleDbRowQueue>(connection_);
        if (!rowQueue_->Start()) rowQueue_.reset();  // the rows then run one by one
    }
    // True can mean that the last rows are merely queued; the wait below may still turn it into a
    // failure.
    bool ok = WriteTables();
    // Every row made runs before the commit, also after a failure.
    if (!WaitForRows()) ok = false;
    // Dropped before the caller's statements and the commit, once the table methods and their
    // commands are gone.
    rowQueue_.reset();
    if (ok && beforeCommit) beforeCommit();

    if (outer) {
        // Committed also after a failure: what the tables before it wrote is kept, as a write
        // of one statement at a time would keep it. An engine that rolled the transaction back
        // by itself (a full disk, an I/O error) has nothing left to commit.
        engineError.clear();
        const bool committed = connection_->WithEngine([&](auto& e) {
            if (!e.InTransaction()) return true;
            if (e.Commit()) return true;
            engineError = e.LastError().message;
            // A failed commit can leave the transaction open; without the rollback the connection
            // would stay inside it.
            if (e.InTransaction()) e.Rollback();
            return false;
        });
        if (!committed) {
            // The error text of a failed table is kept. The commit's text is taken only when the
            // tables went well or left no text.
            if (ok || errorText_.empty()) {
                errorText_ = engineError.empty() ? connection_->GetErrorInfo(true)
                                                 : win::FromUtf8(engineError);
            }
            ok = false;
        }
    }
    return ok;
}

template <typename Engine>
bool QorPrDbWriter::LockDrawing(Engine& e, std::string* error) {
    // if constexpr keeps LockKey out of the build for engine types other than PgConnection, so
    // they need not have it.
    if constexpr (std::is_same_v<Engine, sql::PgConnection>) {
        // Several servers may write one database: the drawing's rows are replaced by one of
        // them at a time (a file database is locked whole by its transaction).
        if (!e.LockKey(kDrawingLockSpace, dwgIx_)) {
            *error = e.LastError().message;
            // The error text is read first, so that the rollback cannot replace it.
            e.Rollback();
            return false;
        }
    }
    (void)e;
    (void)error;
    return true;
}

bool QorPrDbWriter::WriteTables() {
    if (!WriteFileTime()) return false;
    if (!WriteLadders()) return false;
    if (!WriteWireNumbers()) return false;
    if (!WriteTerminals()) return false;
    if (!WriteSignals()) return false;
    if (!WriteComponents()) return false;
    if (!WritePanelComponents()) return false;
    if (!WritePanelTerminals()) return false;
    if (!WriteComponentPins()) return false;
    if (!WritePinLists()) return false;
    if (!WriteSwitchPositions()) return false;
    if (!WriteConduits()) return false;
    if (!WriteUsers()) return false;
    if (!WritePanelLevels()) return false;
    if (!WriteTableReports()) return false;
    if (!WritePlcConnections()) return false;
    if (!WriteCircuits()) return false;
    // When this is false the three tables are not touched at all: their deletes sit inside the
    // methods, so rows from an earlier write stay.
    if (model_->getFromTo()) {
        if (!WriteLinks()) return false;
        if (!WriteWireData()) return false;
        if (!WriteWireFrames()) return false;
    }
    if (!WriteBlocks()) return false;
    if (!WriteTitleAttributes()) return false;
    if (!WriteWireErrors()) return false;
    if (!WriteWireTypes()) return false;
    if (!WriteDefinitions()) return false;
    if (!WriteWireNets()) return false;
    return true;
}

bool QorPrDbWriter::WaitForRows() {
    if (!rowQueue_ || rowQueue_->Wait()) return true;
    errorText_ = rowQueue_->GetErrorInfo(true);
    return false;
}

bool QorPrDbWriter::DeleteRows(const wchar_t* table, const wchar_t* keyColumn, int keyValue) {
    // A row of an earlier table that was refused in the queue shows up here, so the method that
    // returns false may not be the one that made the row.
    if (!WaitForRows()) return false;
    QorOleDbDDLCommand command;
    command.SetConnection(connection_);
    command.SetTable(table);
    command.AddSearchCol(L"[DWGIX]", L"'%ld'", dwgIx_);
    if (keyColumn) command.AddSearchCol(keyColumn, L"'%d'", keyValue);
    const bool ok = command.Delete();
    if (!ok) errorText_ = command.GetErrorInfo(true);
    command.Close();
    return ok;
}

void QorPrDbWriter::StartTable(QorOleDbInsertCommand& command, const wchar_t* table) {
    command.SetConnection(connection_);
    // Null when no queue runs, as on a server or when its thread did not start. The command gets a
    // plain pointer and must not outlive the queue.
    command.SetRowQueue(rowQueue_.get());
    command.SetTable(table);
    command.EmptyAsNull(true);
    command.AddKey(L"[DWGIX]", dwgIxText_);
}

bool QorPrDbWriter::InsertRow(QorOleDbInsertCommand& command) {
    if (command.Insert()) return true;
    errorText_ = command.GetErrorInfo(true);
    return false;
}

std::wstring QorPrDbWriter::TagA(const std::wstring& tag, bool ownTag, const std::wstring& inst,
                                 const std::wstring& loc, bool* parsed) const {
    if (parsed) *parsed = false;
    if (!combinedTags_ || ownTag) return tag;
    // Reached only when the parser makes the tag, so a caller can tell that from a tag returned as
    // it stood.
    if (parsed) *parsed = true;
    return iecParser_.ExtractIECDevice(tag, inst, loc, titleBlock_.iecInstallation,
                                       titleBlock_.iecLocation, true);
}

std::wstring QorPrDbWriter::TagB(const std::wstring& tag, bool ownTag, const std::wstring& hdl) const {
    if (!combinedTags_ || ownTag) return tag;
    if (handleTable_) {
        // Find answers the empty text both for an unknown handle and for a stored empty tag. Both
        // fall through to the parser, which then gets no installation or location of the record's
        // own.
        std::wstring found = handleTable_->Find(hdl);
        if (!found.empty()) return found;
    }
    return iecParser_.ExtractIECDevice(tag, L"", L"", titleBlock_.iecInstallation,
                                       titleBlock_.iecLocation, true);
}

int QorPrDbWriter::CheckDrawingColumn(const wchar_t* table, const std::wstring& column) {
    auto found = tableColumns_.find(table);
    if (found == tableColumns_.end()) {
        std::set<std::wstring> names;
        std::string name = win::ToUtf8(table);
        // The engine is asked for the bare name: [TERMS] becomes TERMS. The size test comes first
        // because front and back need a text that is not empty.
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        std::string engineError;
        const bool read = connection_->WithEngine([&](auto& e) {
            std::vector<std::string> columns;
            if (!e.ColumnNames(name, &columns)) {
                engineError = e.LastError().message;
                return false;
            }
            for (const auto& column : columns) names.insert(win::ToUpper(win::FromUtf8(column)));
            return true;
        });
        if (!read) {
            errorText_ = L"The columns of the table " + std::wstring(table) + L" cannot be read: " +
                         win::FromUtf8(engineError);
            return -1;
        }
        // Stored only after a successful read, so a failed one is tried again at the next call for
        // this table.
        found = tableColumns_.emplace(table, std::move(names)).first;
    }
    const std::wstring upper = win::ToUpper(column);
    std::wstring why;
    // Tested before the lookup, since [DWGIX] is itself a column of the table and would be found
    // there.
    if (upper == L"DWGIX") {
        why = L"The drawing gives a value for the column [DWGIX] of the table " +
              std::wstring(table) + L"; that column holds the drawing index. The value was left out.";
    } else if (found->second.count(upper)) {
        return 1;
    } else {
        why = L"The table " + std::wstring(table) + L" has no column [" + column +
              L"], which the drawing names. The value was left out.";
    }
    // One line per name and table, however many rows name it.
    if (skippedText_.find(why) == std::wstring::npos)
        skippedText_ += (skippedText_.empty() ? L"" : L"\n") + why;
    return 0;
}

std::wstring QorPrDbWriter::FormatStamp(int64_t fileTime) {
    if (fileTime == 0) return {};
    constexpr int64_t kUnixEpoch = 116444736000000000LL;  // 1970-01-01 as a FILETIME count
    int64_t delta = fileTime - kUnixEpoch;
    // A FILETIME counts steps of 100 ns, so ten million make a second.
    int64_t seconds = delta / 10000000;
    // Division cuts toward zero, so times before 1970 need one step down: a delta of -1 gives 0
    // seconds and remainder -1, hence second -1.
    if (delta % 10000000 < 0) --seconds;
    const time_t t = time_t(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    return win::FormatTime(L"%Y%m%d.%H%M%S", &local);
}

std::wstring QorPrDbWriter::Truncate(const std::wstring& text, size_t limit) {
    size_t units = 0, keep = 0;
    for (wchar_t c : text) {
        // With limit 2, "a" followed by U+1F600 would take 1 + 2 = 3 units, so only "a" is kept.
        const size_t n = uint32_t(c) > 0xFFFF ? 2 : 1;
        if (units + n > limit) break;
        units += n;
        ++keep;
    }
    return keep == text.size() ? text : text.substr(0, keep);
}
