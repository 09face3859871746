// The merge run (merge_run.h).
#include "merge/merge_run.h"

#include <algorithm>
#include <vector>

#include "libs/tollivar/migrate.h"
#include "merge/corvasin_module.h"
#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_table.h"
#include "merge/file_utils.h"
#include "merge/map_file.h"
#include "merge/merge_windows.h"
#include "merge/report_file.h"
#include "merge/report_place.h"
#include "platform/mfc/message_box.h"
#include "platform/ui/constants.h"
#include "platform/win/clock.h"
#include "platform/win/file.h"

namespace {

// Report entries and texts of the run.
constexpr UINT kSourceNotOpened = 5043;
// These ids, like the others here, go to the report writer or to LoadText. The ones handed to
// writeErrorFormat or tell take one text argument, a path or a table name.
constexpr UINT kDestinationNotOpened = 5044;
constexpr UINT kNotValid = 5023;
constexpr UINT kSameFile = 5135;
constexpr UINT kReadOnlyDestination = 5160;
constexpr UINT kEmptySource = 5161;
constexpr UINT kUnreadable = 5162;
constexpr UINT kDiskFullStop = 5163;
constexpr UINT kUnfitDestination = 5150;
constexpr UINT kOtherKind = 5151;
constexpr UINT kReportsAre = 5088;
constexpr UINT kFinishedCaption = 5113;
constexpr UINT kPanelCaption = 5105;
// Replaces the file name in options.mapFile when the footprint block starts; the folder part
// stays.
constexpr const wchar_t* kFootprintMap = L"corvasinutil_footprint_lookup.map";

// How one block ended. Run::execute folds the outcomes of all blocks into the -1, 0 or 1 that
// mergeDatabases returns.
enum class Outcome { kFailed, kCompleted, kCancelled };

// What sets one database block apart from another. The paths are pointers to members of
// CDbMergeOptions, so one block routine serves all three kinds, reads the options at the time it
// runs and can write the report path back through `logFile`.
struct BlockSpec {
    DbMerge::DatabaseClass databaseClass;
    CString CDbMergeOptions::*source;
    CString CDbMergeOptions::*destination;
    CString CDbMergeOptions::*logFile;
    UINT caption;
    // Passed to writeHeader. The panel block has no BlockSpec and passes 4 itself.
    int headerKind;
};

const BlockSpec kPlc{DbMerge::kPlcDatabase,
                     &CDbMergeOptions::plcSource,
                     &CDbMergeOptions::plcDestination,
                     &CDbMergeOptions::plcLogFile,
                     5047,
                     1};
const BlockSpec kCatalog{DbMerge::kCatalogDatabase,
                         &CDbMergeOptions::catalogSource,
                         &CDbMergeOptions::catalogDestination,
                         &CDbMergeOptions::catalogLogFile,
                         5054,
                         2};
const BlockSpec kFootprint{DbMerge::kFootprintDatabase,
                           &CDbMergeOptions::footprintSource,
                           &CDbMergeOptions::footprintDestination,
                           &CDbMergeOptions::footprintLogFile,
                           5099,
                           3};

// Seconds since the system started, not a time of day: only the difference of two calls means
// anything. It does not jump when the clock is set.
long long nowSeconds() { return static_cast<long long>(GetTickCount64() / 1000); }

// The folder a path lies in ("." for a bare name).
CString folderOf(const CString& path) {
    // ReverseFind gives -1 for a separator that is absent, so the larger result is the last
    // separator of either sort. For "data\a/b.mdb" the finds are 4 and 6, the cut is 6 and the
    // folder is "data\a".
    const int cut = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    if (cut < 0) return L".";
    // A separator at position 0 is the root itself and is kept; cutting before it would leave an
    // empty path.
    return cut == 0 ? path.Left(1) : path.Left(cut);
}

bool hasReadOnlyAttribute(const CString& path) {
    const DWORD a = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the read-only bit too, so it must be ruled out
    // first. A path that does not exist therefore counts as not read-only.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// The destination, or the folder it lies in (where SQLite keeps its journal), may not be
// written: the owner's write bit is off.
bool isReadOnlyDestination(const CString& path) {
    return hasReadOnlyAttribute(path) || hasReadOnlyAttribute(folderOf(path));
}

// An existing file of 0 bytes.
bool isEmptyFile(const CString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Both halves of the size are tested because a file of exactly 4 GiB has a low half of 0 and a
    // high half of 1. A path whose attributes cannot be read is not called empty; the later checks
    // deal with it.
    return GetFileAttributesExW(path, GetFileExInfoStandard, &data) != FALSE &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == 0;
}

// False when the file opens as a database but its tables cannot be read (a damaged file, or
// no database at all). Files that cannot be opened for another reason are left to the open
// that reports them.
bool isReadableDatabase(const CString& path) {
    CDaoDatabase probe;
    try {
        // Opened shared and read-only, so the probe neither changes the file nor demands sole use
        // of it.
        probe.Open(path, FALSE, TRUE, L"");
        const short n = probe.GetTableDefCount();
        // A successful open is not enough: the definition of every table is read, so that damage
        // behind the file's header shows up here and not halfway through a merge.
        for (short i = 0; i < n; ++i) {
            CDaoTableDefInfo info;
            probe.GetTableDefInfo(i, info, AFX_DAO_ALL_INFO);
        }
        probe.Close();
        return true;
    } catch (const CDaoException& e) {
        // An exception without error information gives code 0, which counts as readable below.
        const long code = e.m_pErrorInfo ? e.m_pErrorInfo->m_lErrorCode : 0;
        // Just these two codes mean unreadable. Any other, for instance that of a missing file,
        // answers true, and the block then stops at its own open with the entry for a source or
        // destination that did not open.
        return code != 3343 && code != 3049;
    }
}

// Volume serial number and file index together identify a file on a machine, whatever path led to
// it. The index alone may repeat on another volume.
struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId&) const = default;
};

bool fileIdOf(const CString& path, FileId& id) {
    // Two empty options must not pass for one and the same file.
    if (path.IsEmpty()) return false;
    // Access 0 asks for attributes only, and sharing everything keeps this from clashing with a
    // program that has the file open. FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder as
    // well.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    // `id` is written on success only, so a caller must look at the result before comparing.
    if (ok) id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ok;
}

// Both paths name one existing file (links and other spellings included).
bool isSameFile(const CString& a, const CString& b) {
    FileId x;
    FileId y;
    // A path that cannot be opened makes the answer false, so a destination that does not exist
    // yet is never the same file as the source.
    return fileIdOf(a, x) && fileIdOf(b, y) && x == y;
}

// Sends the check to the routine for the database's class and passes its counts, invalid-table
// text and report entries back. With `repair` the database itself may be changed, which is why
// openAndMerge passes true for a catalog source only when it is the working copy.
bool validate(CDbMergeDatabase& db, short& tables, LONG& records, CString& invalid,
              CDbValidateReportData& report, bool repair) {
    switch (db.getDatabaseClass()) {
        case DbMerge::kCatalogDatabase:
            return db.isValidCatalogDatabase(tables, records, invalid, report, true, repair);
        case DbMerge::kPlcDatabase:
            return db.isValidPlcDatabase(tables, records, invalid, report, true, repair);
        case DbMerge::kFootprintDatabase:
            return db.isValidFooDatabase(tables, records, invalid, report, true, repair);
    }
    // Reached by a database class that has no validation of its own; such a database counts as not
    // valid.
    return false;
}

// The rows of the database's pin-list tables, those its validation found unfit left out.
LONG pinListRows(CDbMergeDatabase& db) {
    // Filled by the validation, so validate must have run on `db` before this list means anything.
    const std::vector<CString>& invalid = db.invalidTableNames();
    LONG rows = 0;
    const short n = db.getTableCount();
    for (short i = 0; i < n; ++i) {
        CString name;
        LONG count = 0;
        // The first 8 characters decide, without regard to case, so "_PINLIST" and "_PinList_ABC"
        // both pass. The list of unfit tables is searched by exact spelling.
        if (!db.getTableName(i, name) || name.Left(8).CompareNoCase(L"_PINLIST") != 0 ||
            std::find(invalid.begin(), invalid.end(), name) != invalid.end()) {
            continue;
        }
        CDbMergeTable table(&db, false);
        // Messages from opening the table go into a throwaway object, so that counting adds
        // nothing to the validation report.
        CDbValidateReportData scratch;
        // The name is only a first filter. A table that does not open, or that has the name but
        // not the kind, adds 0.
        if (table.open(name, scratch, false) == 1 && table.isPinListTable()) {
            count = table.getRecordCount(name);
        }
        rows += count;
    }
    return rows;
}

// The two list-box kinds are interchangeable in a catalog merge; tableLoop uses this to let one be
// merged into the other.
bool isListBox(DbMerge::TableType type) {
    return type == DbMerge::kListBoxDefinitions || type == DbMerge::kListBoxDefinitions2;
}

// One run of mergeDatabases: the blocks and what they share.
class Run {
public:
    // Holds the manager by reference and keeps the state of a single run. Make a new one for each
    // run: `diskFull_` and the report paths are not reset by execute.
    Run(CDbMergeManager& manager, bool backupDest, bool exclusiveSource, const CString& mfg)
        : m_(manager), backupDest_(backupDest), exclusiveSource_(exclusiveSource), mfg_(mfg) {}

    int execute();

private:
    // Without a status dialog there is nobody to cancel, so the run always goes to its end.
    bool cancelPending() { return m_.statusDlg && m_.statusDlg->isCancelled(); }
    void setCaption(UINT fallback);
    Outcome databaseBlock(const BlockSpec& block, CString& reportPath);
    UINT refusal(const CString& sourcePath, const CString& destPath, CString& about);
    Outcome openAndMerge(const BlockSpec& block, CDbMergeDatabase& source, CDbMergeDatabase& dest,
                         CDbMergeTable& sourceTable, CDbMergeTable& destTable);
    Outcome tableLoop(const BlockSpec& block, CDbMergeDatabase& dest, CDbMergeTable& sourceTable,
                      CDbMergeTable& destTable, const std::vector<CString>& tables,
                      const std::vector<CString>& invalid, const std::vector<CString>& destUnfit);
    Outcome panelBlock(CString& reportPath);
    void openReport(const CString& subject, CString& optionField);
    void closeReport(Outcome outcome, int failures, CString& optionField, CString& reportPath);
    void countTable(short& tables, CStringArray& list, const CString& name) {
        ++tables;
        list.Add(name);
    }
    // A refusal or a damaged file: in the report when there is one, else (or `always`) in
    // a message box.
    void tell(UINT id, const CString& path, bool always = false);
    void showReportPaths();

    // The run's results (statistics, current table, backup path, runFailures) are written straight
    // into the manager, where the copy routines and the caller read them.
    CDbMergeManager& m_;
    const bool backupDest_;
    const bool exclusiveSource_;
    const CString mfg_;
    ReportPlace place_;         // of the block's report
    int rowFailureTables_ = 0;  // tables of the block in work merged with rows that failed
    bool loopReached_ = false;  // the block in work reached its table loop
    bool diskFull_ = false;     // a block met a full disk: no later block runs
    // One for each block, filled by closeReport. A path stays empty when its block did not run or
    // had no report, and showReportPaths then leaves it out.
    CString plcReport, catalogReport, footprintReport, panelReport;
};

// A title set through SetStatusDlgTitle replaces the caption of every block of the run, not just
// the first.
void Run::setCaption(UINT fallback) {
    if (!m_.statusDlg) return;
    m_.statusDlg->SetWindowText(m_.statusTitle.IsEmpty() ? corvasin::LoadText(fallback)
                                                         : m_.statusTitle);
}

void Run::openReport(const CString& subject, CString& optionField) {
    m_.report = std::make_unique<CDbMergeReportFile>();
    // A report that finds no place or cannot be opened does not stop the merge. The place is given
    // up, the option is emptied and `report` becomes null, which is why every use of it tests the
    // pointer first.
    if (!place_.choose(subject) || !place_.open(*m_.report)) {
        place_.abandon();
        optionField.Empty();
        m_.report.reset();
        return;
    }
    optionField = place_.path();
}

// The block's last line, then the report goes to its place; a report of a block that did
// not merge everything never takes the place of one that did without keeping it.
void Run::closeReport(Outcome outcome, int failures, CString& optionField, CString& reportPath) {
    // `reportPath` keeps its empty value here, so no path is shown for this block.
    if (!m_.report) return;
    CString what;
    switch (outcome) {
        case Outcome::kFailed:
            what = L"failed";
            break;
        case Outcome::kCancelled:
            what = L"cancelled";
            break;
        case Outcome::kCompleted:
            if (failures == 0) {
                what = L"merged";
            } else {
                // A block that reached its end still says when something was lost: with two failed
                // tables and one merged table that lost rows the text is "merged with failures: 3
                // tables".
                what.Format(L"merged with failures: %d tables", failures);
            }
            break;
    }
    m_.report->writeText(ReportPlace::resultLine(what));
    // The report object is destroyed before the commit, so nothing more can be written to the file
    // once its place is being settled.
    m_.report.reset();
    // True only for a completed block with no failures. The option then takes the path that commit
    // answers, which need not be the one openReport stored.
    optionField = place_.commit(outcome == Outcome::kCompleted && failures == 0);
    reportPath = optionField;
}

// With a report open the message goes there and no box interrupts the run, unless `always` is set,
// as it is for a full disk: then the user gets both.
void Run::tell(UINT id, const CString& path, bool always) {
    if (m_.report) {
        m_.report->writeErrorFormat(id, ReportPlace::shown(path));
        if (!always) return;
    }
    CString text;
    text.Format(corvasin::LoadText(id), ReportPlace::shown(path));
    AfxMessageBox(text, ui::MB_ICONERROR);
}

// Runs the selected blocks in a fixed order: PLC, catalog, footprint, panel folders. A failed
// block does not stop the next one; a cancel or a full disk does. The outcomes are gathered in
// three flags and turned into one number at the end.
int Run::execute() {
    corvasin::SelectionFlags& flags = corvasin::Selection();
    m_.runFailures = 0;
    if (m_.showStatusDlg) {
        // The old dialog is destroyed before its successor is made, so two never exist together.
        m_.statusDlg.reset();
        m_.statusDlg = corvasin::MakeStatusDlg(m_.sheetWindow);
        // A dialog whose window cannot be created is dropped, and the run goes on as if none had
        // been asked for.
        if (m_.statusDlg && !m_.statusDlg->create(m_.sheetWindow)) {
            m_.statusDlg.reset();
        }
    }
    bool failed = false;
    bool completed = false;
    bool cancelled = false;
    // The flags only ever go from false to true, so a later success cannot hide an earlier
    // failure.
    auto note = [&](Outcome outcome) {
        switch (outcome) {
            case Outcome::kFailed:
                failed = true;
                break;
            case Outcome::kCompleted:
                completed = true;
                break;
            case Outcome::kCancelled:
                cancelled = true;
                break;
        }
    };
    const struct {
        int flag;
        const BlockSpec* spec;
        CString* report;
    } blocks[] = {{flags.plc, &kPlc, &plcReport},
                  {flags.catalog, &kCatalog, &catalogReport},
                  {flags.footprint, &kFootprint, &footprintReport}};
    for (const auto& b : blocks) {
        if (b.flag == 0) continue;
        // Tested at the head of the loop, so a disk that filled up in one block keeps the
        // following ones from starting.
        if (diskFull_) break;
        if (cancelPending()) {
            cancelled = true;
            break;
        }
        if (m_.statusDlg) {
            // The progress display is reset only when an earlier block was selected with flag 1.
            // The first block finds a fresh dialog; the PLC block always comes first and so is
            // never reset.
            if ((b.spec == &kCatalog && flags.plc == 1) ||
                (b.spec == &kFootprint && (flags.plc == 1 || flags.catalog == 1))) {
                m_.statusDlg->resetProgress(0);
            }
        }
        note(databaseBlock(*b.spec, *b.report));
        if (cancelled) break;
    }
    // The panel block stands outside the loop because it copies folders and has no databases. It
    // obeys the same two stops.
    if (!cancelled && !diskFull_ && flags.panel != 0) {
        if (cancelPending()) {
            cancelled = true;
        } else {
            note(panelBlock(panelReport));
        }
    }
    // The dialog goes before the final message box appears, and the title is emptied so that it
    // does not carry over into the next run.
    m_.statusDlg.reset();
    m_.statusTitle.Empty();
    if (m_.sheetWindow != nullptr) {
        showReportPaths();
    }
    // Cancelled outranks failed, and failed outranks completed: a PLC block that completes and a
    // catalog block that fails give 0. So does a run with no block selected.
    if (cancelled) return -1;
    if (failed) return 0;
    return completed ? 1 : 0;
}

void Run::showReportPaths() {
    CString list;
    for (const CString* path : {&plcReport, &catalogReport, &footprintReport, &panelReport}) {
        // Each path brings its own line break in front, so the list starts on the line below the
        // introductory text.
        if (!path->IsEmpty()) list += L"\n" + *path;
    }
    CString text;
    text.Format(L"%s: %s", corvasin::LoadText(kReportsAre), list);
    corvasin::MessageBox(m_.sheetWindow, text, corvasin::LoadText(kFinishedCaption),
                         ui::MB_ICONEXCLAMATION | ui::MB_OK);
}

// Why the block may not start, before it changes anything (`about` names the file); 0 when
// it may.
UINT Run::refusal(const CString& sourcePath, const CString& destPath, CString& about) {
    // `about` follows the checks: it names the destination for the first three and the source for
    // the rest. On a result of 0 its value means nothing.
    about = destPath;
    // Comes first because it only compares file identities; a database merged into itself would be
    // read and written at once.
    if (isSameFile(sourcePath, destPath)) return kSameFile;
    if (isReadOnlyDestination(destPath)) return kReadOnlyDestination;
    if (!isReadableDatabase(destPath)) return kUnreadable;
    about = sourcePath;
    // An empty file is caught before the probe, so that it gets its own message and not the one
    // for an unreadable database.
    if (isEmptyFile(sourcePath)) return kEmptySource;
    if (!isReadableDatabase(sourcePath)) return kUnreadable;
    return 0;
}

// The frame around one database block: it resets the shared state, opens the report, checks for a
// refusal, merges and then cleans up. openAndMerge may return from any point, because closing,
// deleting the working copy and finishing the report all happen here.
Outcome Run::databaseBlock(const BlockSpec& block, CString& reportPath) {
    CDbMergeDatabase source(block.databaseClass, nullptr, true);
    CDbMergeDatabase dest(block.databaseClass, nullptr, true);
    // The tables are declared after the databases they point to and so are destroyed before them.
    CDbMergeTable sourceTable(&source, true);
    CDbMergeTable destTable(&dest, true);
    const long long start = nowSeconds();
    const CString sourcePath = m_.options.*block.source;
    const CString destPath = m_.options.*block.destination;
    rowFailureTables_ = 0;
    loopReached_ = false;
    // The mark lives outside this object. Left over from earlier work it would end this block
    // after its first table.
    merge::detail::DiskFullMark() = false;
    m_.blockStatistics.reset();
    if (m_.statusDlg) {
        setCaption(block.caption);
        m_.statusDlg->setDatabaseLabels(sourcePath, destPath);
    }
    if (m_.writeLog) {
        openReport(destPath, m_.options.*block.logFile);
    }
    const bool catalog = block.databaseClass == DbMerge::kCatalogDatabase;
    if (catalog) {
        // Only a working copy this block made is deleted.
        m_.sourceBackupPath.clear();
    }
    Outcome outcome = Outcome::kFailed;
    CString about;
    if (const UINT refused = refusal(sourcePath, destPath, about); refused != 0) {
        tell(refused, about);
    } else {
        outcome = openAndMerge(block, source, dest, sourceTable, destTable);
    }
    // The end of the block, whatever ended it.
    sourceTable.close();
    destTable.close();
    source.close();
    dest.close();
    if (catalog && !m_.sourceBackupPath.empty()) {
        // The working copy goes; one that cannot be deleted stays beside the untouched source.
        if (DeleteFileW(m_.sourceBackupPath.c_str())) {
            m_.sourceBackupPath.clear();
        }
    }
    // A block that failed before its table loop has no figures worth a summary. One that failed
    // inside the loop, as on a full disk, still gets one.
    if (m_.report && (outcome != Outcome::kFailed || loopReached_)) {
        m_.report->writeSummary(m_.blockStatistics, nowSeconds() - start);
    }
    // A table counts once, however many rows it lost: two tables that failed outright and one
    // merged with 50 failed rows make 3.
    const int failures = m_.blockStatistics.failedTables + rowFailureTables_;
    m_.runFailures += failures;
    closeReport(outcome, failures, m_.options.*block.logFile, reportPath);
    return outcome;
}

// Prepares a block in an order that matters: map file, working copy, source validation,
// destination backup, destination validation, header, pin-list expansion, then the table loop.
// Everything up to the backup leaves the destination untouched, so a source that is turned down
// costs it nothing.
Outcome Run::openAndMerge(const BlockSpec& block, CDbMergeDatabase& source, CDbMergeDatabase& dest,
                          CDbMergeTable& sourceTable, CDbMergeTable& destTable) {
    const bool catalog = block.databaseClass == DbMerge::kCatalogDatabase;
    const bool footprint = block.databaseClass == DbMerge::kFootprintDatabase;
    const CString sourcePath = m_.options.*block.source;
    const CString destPath = m_.options.*block.destination;
    // Writes the entry when there is a report and yields the failed outcome, so a caller can
    // return it directly.
    auto error = [&](UINT id) {
        if (m_.report) m_.report->writeError(id);
        return Outcome::kFailed;
    };
    bool mapRead = false;
    if (catalog || footprint) {
        if (footprint) {
            // The file name follows the last separator: "\\" or "/", as paths take both.
            CString& map = m_.options.mapFile;
            // With "D:\maps\cat.map" the last separator is at 7, and the first 8 characters plus
            // the fixed name give "D:\maps\corvasinutil_footprint_lookup.map". A map name without
            // a separator is left as it is. The option itself is changed, which does not disturb
            // the catalog block because that one runs earlier.
            const int slash = std::max(map.ReverseFind(L'\\'), map.ReverseFind(L'/'));
            if (slash >= 0) map = map.Left(slash + 1) + kFootprintMap;
        }
        // A map file that cannot be read does not end the block; it only leaves the map listing
        // out of the report.
        mapRead = m_.parseMapFile() == 1;
    }
    if (catalog) {
        m_.sourceBackupPath.clear();
        // The result is not tested here: a path that is still empty afterwards is the sign that no
        // copy was made.
        CDbMergeManager::backupFile(sourcePath, m_.sourceBackupPath);
    }
    // The catalog block repairs (and, row by row, expands) a working copy of its source (the
    // backup) and merges from it. Every other source, and a catalog source that could not be
    // copied, is opened read-only: nothing is ever added to a database another tool wrote. A
    // bulk run shares what it reads: its statements read it through the destination's
    // connection.
    const bool working = catalog && !m_.sourceBackupPath.empty();
    const CString openPath = working ? CString(m_.sourceBackupPath) : sourcePath;
    const bool readOnlySource = !working;
    // Exclusive use would lock out the destination's connection, through which a bulk run reads
    // the source.
    const bool exclusive = exclusiveSource_ && !m_.bulkSql;
    if (!source.open(openPath, readOnlySource, exclusive)) {
        return error(kSourceNotOpened);
    }
    m_.validationReport.clear();
    m_.validationReport.text = sourcePath;
    short sourceTables = 0;
    LONG sourceRecords = 0;
    CString sourceInvalid;
    // `working` is the repair flag, so only the copy can be repaired, never the user's own source.
    const bool sourceValid =
        validate(source, sourceTables, sourceRecords, sourceInvalid, m_.validationReport, working);
    // Copied, because the source is closed and opened again before the table loop uses the list.
    const std::vector<CString> invalid = source.invalidTableNames();
    if (m_.report) m_.report->writeValidationReport(m_.validationReport, 0);
    // Only a footprint source is turned down as a whole. An invalid PLC or catalog source goes on,
    // and the table loop counts each unfit table as failed.
    if (footprint && !sourceValid) {
        return error(kNotValid);
    }
    // The backup is taken before the destination is opened for writing, so it holds the state
    // before this block.
    if (backupDest_) {
        switch (block.databaseClass) {
            case DbMerge::kPlcDatabase:
                m_.backupPlcDestDatabase();
                break;
            case DbMerge::kCatalogDatabase:
                m_.backupDestDatabase();
                break;
            case DbMerge::kFootprintDatabase:
                m_.backupFooDestDatabase();
                break;
        }
    }
    if (!dest.open(destPath, false, false)) {
        return error(kDestinationNotOpened);
    }
    m_.validationReport.clear();
    m_.validationReport.text = destPath;
    short destTables = 0;
    LONG destRecords = 0;
    CString destInvalid;
    // A destination with some tables that are not fit goes on: its report says which and why,
    // and only a source table meant for one of them fails. One whose tables cannot be read, or
    // that holds tables but none of its kind (a database of another kind), ends the block.
    if (!validate(dest, destTables, destRecords, destInvalid, m_.validationReport, footprint) &&
        (destInvalid.IsEmpty() || destTables == 0)) {
        if (m_.report) m_.report->writeValidationReport(m_.validationReport, 1);
        return error(kNotValid);
    }
    if (m_.report) m_.report->writeValidationReport(m_.validationReport, 1);
    const std::vector<CString> destUnfit = dest.invalidTableNames();
    // The source's tables, taken once before anything can add one (the pin-list expansion's
    // pattern table, the DAO layer's property table).
    std::vector<CString> tables;
    const short n = source.getTableCount();
    for (short i = 0; i < n; ++i) {
        CString name;
        if (source.getTableName(i, name)) tables.push_back(name);
    }
    // Cleared and filled again here, so the record counts hold the validated state before the pin
    // lists are expanded.
    m_.blockStatistics.reset();
    m_.blockStatistics.sourceTables = sourceTables;
    m_.blockStatistics.destinationTables = destTables;
    m_.blockStatistics.sourceRecords = sourceRecords;
    m_.blockStatistics.destinationRecords = destRecords;
    if (m_.report) {
        m_.report->writeHeader(m_.options, block.headerKind);
        if (mapRead) {
            CStringArray lines;
            m_.getMapAsString(lines);
            m_.report->writeMapListing(m_.options.mapFile, lines);
        }
    }
    if (catalog && !m_.bulkSql) {
        // Pattern rows of both pin lists become concrete rows (the source's in its working
        // copy). The block's record counts follow what the expansion made of the pin lists.
        const LONG sourcePins = pinListRows(source);
        const LONG destPins = pinListRows(dest);
        // Without a working copy the source is open read-only and its pattern rows stay as they
        // are; the destination is expanded either way.
        if (working) m_.expandDBPinlist(source);
        m_.expandDBPinlist(dest);
        m_.blockStatistics.sourceRecords += pinListRows(source) - sourcePins;
        m_.blockStatistics.destinationRecords += pinListRows(dest) - destPins;
        if (m_.statusDlg) {
            setCaption(block.caption);
            m_.statusDlg->setDatabaseLabels(sourcePath, destPath);
        }
    }
    if (m_.statusDlg) m_.statusDlg->setTableRange(sourceTables);
    sourceTable.close();
    // The source is closed and opened again from the same path, so the loop starts on a new
    // connection to what the expansion left there. In a bulk run this second open is always
    // read-only, even for the working copy.
    source.close();
    if (!source.open(openPath, readOnlySource || m_.bulkSql, exclusive)) {
        return error(kSourceNotOpened);
    }
    const Outcome outcome = tableLoop(block, dest, sourceTable, destTable, tables, invalid, destUnfit);
    // A completed loop may still hold failed tables, and Migrate runs all the same. A cancelled or
    // failed block never gets this far.
    if (outcome == Outcome::kCompleted && block.databaseClass == DbMerge::kPlcDatabase) {
        Migrate(m_.options.plcDestination, 0, m_.options.catOverwrite, 0, m_.options.catInputStr,
                m_.options.catOutputStr, m_.options.catComboStr, m_.language);
    }
    return outcome;
}

// Takes the source's tables one by one and decides for each whether it is skipped, failed, merged
// into an existing table or created. A table that fails adds to the counts and the loop moves on;
// only a cancel or a full disk ends it early.
Outcome Run::tableLoop(const BlockSpec& block, CDbMergeDatabase& dest, CDbMergeTable& sourceTable,
                       CDbMergeTable& destTable, const std::vector<CString>& tables,
                       const std::vector<CString>& invalid, const std::vector<CString>& destUnfit) {
    const bool plc = block.databaseClass == DbMerge::kPlcDatabase;
    const bool catalog = block.databaseClass == DbMerge::kCatalogDatabase;
    BlockStatistics& stats = m_.blockStatistics;
    auto cancel = [&] {
        if (m_.report) m_.report->writeCancelled();
        return Outcome::kCancelled;
    };
    // Table names compare without regard to case here, so an unfit "Motors" is found under
    // "MOTORS" too.
    auto isIn = [](const std::vector<CString>& list, const CString& name) {
        return std::any_of(list.begin(), list.end(),
                           [&](const CString& entry) { return entry.CompareNoCase(name) == 0; });
    };
    auto isInvalid = [&](const CString& name) { return isIn(invalid, name); };
    int progress = 0;
    // Set before the first table, so that even a block cancelled at once gets its summary.
    loopReached_ = true;
    // Every table of the list is counted: merged, created, skipped or failed (only system and
    // hidden tables are none of the user's).
    for (const CString& name : tables) {
        sourceTable.close();
        // The manager's current-table fields are cleared for each table, so nothing that reads
        // them sees values of the table before.
        m_.currentSourceTable.Empty();
        m_.currentDestTable.Empty();
        m_.currentTableType = DbMerge::kNoType;
        m_.currentFieldCount = 0;
        m_.currentRecordCount = 0;
        // Looked at between tables; the tables not yet reached are in none of the counts.
        if (cancelPending()) {
            return cancel();
        }
        m_.currentSourceTable = name;
        if (isInvalid(name)) {
            // Not fit for the database's kind (the source's validation report says why): its
            // rows did not go over, so it fails rather than pass for merged.
            countTable(stats.failedTables, stats.failedList, name);
            continue;
        }
        m_.validationReport.clear();
        // Opening can fail for a table that validation accepted, and it then counts as failed
        // under its source name.
        if (!sourceTable.open(name, m_.validationReport, false)) {
            countTable(stats.failedTables, stats.failedList, name);
            continue;
        }
        const DbMerge::TableType type = sourceTable.getTableType();
        if (sourceTable.isSystemTable() || sourceTable.isHiddenTable()) {
            continue;
        }
        // Without exclusive use of the source, list-box tables of a catalog are left out and
        // counted as skipped.
        if (catalog && !exclusiveSource_ && isListBox(type)) {
            countTable(stats.skippedTables, stats.skippedList, name);
            continue;
        }
        if (type == DbMerge::kNoType) {
            countTable(stats.skippedTables, stats.skippedList, name);
            continue;
        }
        if (plc && type == DbMerge::kPlcMessages) {
            countTable(stats.skippedTables, stats.skippedList, name);
            continue;
        }
        // PLC blocks use neither the field map nor the table map. They read no map file, so the
        // manager may still hold maps from other work, and `mapInUse` may be true.
        if (!plc) {
            m_.ValidateMappedField(sourceTable);
        }
        m_.currentTableType = type;
        m_.currentFieldCount = sourceTable.getFieldCount();
        m_.currentRecordCount = sourceTable.getRecordCount(name);
        CString destName = name;
        CString mapped;
        if (!plc && m_.mapInUse && m_.isTableInMap(name, mapped)) {
            // An entry with nothing after the "=" means the table is not wanted, which is
            // different from a table that has no entry and keeps its name.
            if (mapped.IsEmpty()) {
                countTable(stats.skippedTables, stats.skippedList, name);
                continue;
            }
            destName = mapped;
        } else if (catalog && !mfg_.IsEmpty() &&
                   (name.CompareNoCase(L"_PINLIST") == 0 || name.CompareNoCase(L"_TERMPROPS") == 0)) {
            // With the manufacturer "ABC" the table "_PINLIST" goes to "_PINLIST_ABC". A map entry
            // has precedence, because this branch is tried only when the map did not match.
            destName = name + L"_" + mfg_;
        }
        m_.currentDestTable = destName;
        if (m_.statusDlg) {
            m_.statusDlg->setTableProgress(++progress, name, destName);
            m_.statusDlg->setRecordProgress(0, CString());
            m_.statusDlg->setRecordRange(static_cast<int>(m_.currentRecordCount));
        }
        int r = 0;
        // Tested with the mapped name: what counts is where the rows would go. From here on
        // failures are listed under the destination's name.
        if (isIn(destUnfit, destName)) {
            if (m_.report) m_.report->writeErrorFormat(kUnfitDestination, destName);
            countTable(stats.failedTables, stats.failedList, destName);
            continue;
        }
        if (dest.isExistTable(destName)) {
            if (destTable.smartOpen(destName) != 1) {
                countTable(stats.failedTables, stats.failedList, destName);
                continue;
            }
            const DbMerge::TableType destType = destTable.getTableType();
            // Rows go only into a table of the same kind. The exception is a catalog's two
            // list-box kinds, which may be mixed.
            if (destType != type && !(catalog && isListBox(type) && isListBox(destType))) {
                if (m_.report) m_.report->writeErrorFormat(kOtherKind, destName);
                countTable(stats.failedTables, stats.failedList, destName);
                continue;
            }
            r = m_.overwriteTable(sourceTable, destTable, false);
            // A cancel in the middle of a table also counts it as merged, because rows may already
            // have gone over; the loop stops further down.
            if (r == 1 || r == -1) {
                countTable(stats.mergedTables, stats.mergedList, destName);
            } else {
                countTable(stats.failedTables, stats.failedList, destName);
            }
        } else {
            destTable.close();
            // Rows are copied only when the creation succeeded. Otherwise `r` keeps the failure
            // and the table ends up in the failed list below.
            r = destTable.create(destName);
            if (r == 1) {
                r = m_.overwriteTable(sourceTable, destTable, true);
            }
            // overwriteTable may change currentDestTable. A name that differs from the one asked
            // for means the rows did not go to the new table, so this counts as a merge and not as
            // a creation.
            if ((r == 1 || r == -1) && m_.currentDestTable.CompareNoCase(destName) != 0) {
                // The table copy put the rows into another table that was there already.
                countTable(stats.mergedTables, stats.mergedList, m_.currentDestTable);
            } else if (r == 1 || r == -1) {
                countTable(stats.createdTables, stats.createdList, destName);
            } else {
                countTable(stats.failedTables, stats.failedList, destName);
                destTable.close();
            }
        }
        // Comes after the counting, so the table in work when the user cancelled appears in the
        // summary.
        if (r == -1) {
            return cancel();
        }
        // Checked after every table that was tried, whatever its own result. The table has been
        // counted by now, and `diskFull_` tells execute to start no further block.
        if (merge::detail::DiskFullMark()) {
            // Said once; the block and the run end here.
            diskFull_ = true;
            tell(kDiskFullStop, m_.options.*block.destination, true);
            return Outcome::kFailed;
        }
        // tableStatistics belongs to the copy that has just finished, so this must be read before
        // the next table. Only tables that merged are counted here; a failed one is already in
        // failedTables, and databaseBlock adds the two numbers.
        if (r == 1 && m_.tableStatistics.failed > 0) {
            ++rowFailureTables_;
        }
    }
    return Outcome::kCompleted;
}

// Copies the panel folders and reuses the database blocks' statistics: folders stand for tables
// and drawings for records. It opens no database and checks no refusal.
Outcome Run::panelBlock(CString& reportPath) {
    corvasin::SelectionFlags& flags = corvasin::Selection();
    CDbMergeOptions& o = m_.options;
    if (m_.statusDlg) {
        if (flags.plc == 1 || flags.catalog == 1 || flags.footprint == 1) {
            m_.statusDlg->resetProgress(0);
        }
        setCaption(kPanelCaption);
        m_.statusDlg->setDatabaseLabels(o.panelSource, o.panelDestination);
        m_.statusDlg->setFolderCopyLabels();
    }
    const long long start = nowSeconds();
    if (m_.writeLog) {
        openReport(o.panelDestination, o.panelLogFile);
    }
    short sourceFolders = 0;
    short destFolders = 0;
    long sourceDrawings = 0;
    long destDrawings = 0;
    CString readOnly;
    // Both trees are counted before the copy, so the destination figures in the report show what
    // was there beforehand.
    countDrawingFiles(o.panelSource, sourceFolders, sourceDrawings, readOnly);
    countDrawingFiles(o.panelDestination, destFolders, destDrawings, readOnly);
    if (m_.statusDlg) m_.statusDlg->setTableRange(sourceFolders);
    m_.blockStatistics.reset();
    m_.blockStatistics.sourceTables = sourceFolders;
    m_.blockStatistics.destinationTables = destFolders;
    m_.blockStatistics.sourceRecords = sourceDrawings;
    m_.blockStatistics.destinationRecords = destDrawings;
    if (m_.report) m_.report->writeHeader(o, 4);
    // copyDir relies on this cursor, so both of its fields are set just before the call; a folder
    // count left from an earlier run would carry on.
    m_.folderCopyCursor.sourceRootTail = folderCopyRootTail(o.panelSource);
    m_.folderCopyCursor.folderCounter = 0;
    m_.copyDir(o.panelSource, o.panelDestination);
    if (m_.report) m_.report->writeFolderSummary(m_.blockStatistics, nowSeconds() - start);
    // Folders that could not be made and files that could not be copied are its failures.
    const int failures = m_.blockStatistics.failedTables +
                         static_cast<int>(m_.blockStatistics.failedRecords);
    m_.runFailures += failures;
    // This block never answers kFailed: folders and files that were not copied show up in
    // runFailures and in the report's last line, while the run's result can still be 1. A cancel
    // is seen from the dialog, since copyDir returns nothing.
    const Outcome outcome = cancelPending() ? Outcome::kCancelled : Outcome::kCompleted;
    closeReport(outcome, failures, o.panelLogFile, reportPath);
    return outcome;
}

}  // namespace

// Each call gets its own Run, so nothing but the manager's fields passes from one merge to the
// next.
int CDbMergeManager::mergeDatabases(bool backupDest, bool exclusiveSource, const CString& mfg) {
    Run run(*this, backupDest, exclusiveSource, mfg);
    return run.execute();
}

// Splits a text at each ", " and appends the pieces to `list`, which is not emptied first. For "A,
// BC" the comma is at 1, so "A" is added and the search restarts at 3; no further comma is found,
// and the last 2 characters give "BC".
void CDbMergeManager::createInvalidTablesList(const CString& invalidTables, CStringList& list) {
    int start = 0;
    for (;;) {
        const int comma = invalidTables.Find(L", ", start);
        const CString piece =
            invalidTables.Mid(start, (comma < 0 ? invalidTables.GetLength() : comma) - start);
        // An empty piece ends the split: an empty text adds nothing, a trailing ", " is harmless,
        // and anything after two separators in a row is not read.
        if (piece.IsEmpty()) return;
        list.AddTail(piece);
        if (comma < 0) return;
        start = comma + 2;
    }
}
