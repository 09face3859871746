// The engine's entry points: merge, isValidDatabase and remove (merge_manager.h).
//
// merge: the options take the paths (the panel destination with a trailing "/" cut and every
// "/" turned into "\"), the map file is resolved (the given file; else, for a bare name,
// the one beside libcorvasin.so; else "CorvasinUtil.map" beside it), and for the call MFC's
// resource handle is the engine's resource module. A direct run sets the selection flags,
// uses the one source for every selected block and answers mergeDatabases(not bCmd, bCmd,
// csMfg). A manager set to show the wizard runs the wizard sheet (merge_ui/merge_sheet.h,
// through merge/merge_windows.h) modally with csHelpPath as its help file, remembers it as its
// sheetWindow while it shows, and answers the sheet's modal result (ID_WIZFINISH, or IDCANCEL
// when cancelled; -1 when no window side is registered).
//
// isValidDatabase: the database opens (read-only for a source) and is valid for its switch;
// its validation report goes beside it (its path without the last four characters, then
// ".log"), marked as a source's or a destination's by isSourceDb. Another switch validates
// nothing: a database that opens is valid.
//
// remove: "-C" removes a manufacturer's rows from a catalog database (CDbCompTableMerger;
// an empty manufacturer, or one holding "[" or "]", is refused and removes nothing); "-P"
// removes a manufacturer, or the one behind an alias, from a PLC database
// (CDbPlcManufMerger); "-F" drops the manufacturer's table from a footprint database
// (CDbFooDataMerger; refused for a name that cannot stand in brackets). The result is the
// removal's: false when it was refused or could not reach the database. Any other switch
// does nothing and answers true.
#include <memory>

#include "merge/catalog_mergers.h"
#include "merge/dao_guard.h"
#include "merge/merge_windows.h"
#include "merge/table_merger.h"
#include "platform/dao/recordset.h"
#include "platform/mfc/message_box.h"
#include "merge/corvasin_module.h"
#include "merge/footprint_mergers.h"
#include "merge/plc_mergers.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/file_utils.h"
#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "merge/report_place.h"
#include "platform/ui/constants.h"

namespace {

constexpr const wchar_t* kDefaultMapFile = L"CorvasinUtil.map";
constexpr UINT kWizardCaption = 5052;
const wchar_t* const kKindNames[] = {L"", L"catalog", L"footprint", L"PLC"};
// The collector's entry of a database without a table of its kind.
constexpr const wchar_t* kNoTables = L"(the database)";

// The class of a switch, or 0 for none of the three.
int classOf(const CString& dbType) {
    for (int c = 1; c <= 3; ++c) {
        if (dbType.CompareNoCase(DbMerge::kNames.switches[c]) == 0) return c;
    }
    return 0;
}

// Whether the database holds anything of the manufacturer that `remove` would take away: for
// a catalog a row of it in a table with a MANUFACTURER field, or its pin-list or
// terminal-property table; for a PLC database its row in PLC_Manufacturer or an alias; for a
// footprint database its table. True as well when the database cannot be read here (the
// removal then says why).
bool holdsManufacturer(const CString& path, int cls, const CString& mfg) {
    CDaoDatabase db;
    try {
        db.Open(path, FALSE, TRUE, L"");
    } catch (const CDaoException&) {
        return true;
    }
    auto hasTable = [&](const CString& name) {
        try {
            CDaoTableDefInfo info;
            db.GetTableDefInfo(name, info, AFX_DAO_PRIMARY_INFO);
            return true;
        } catch (const CDaoException&) {
            return false;
        }
    };
    auto hasRow = [&](const CString& table, const CString& field) {
        try {
            CDaoRecordset rows(&db);
            rows.Open(dbOpenSnapshot, L"SELECT [" + field + L"] FROM [" + table + L"] WHERE [" +
                                          field + L"] = " + merge::keys::literal(mfg));
            return !rows.IsEOF();
        } catch (const CDaoException&) {
            return false;  // no such table or field
        }
    };
    switch (cls) {
        case DbMerge::kCatalogDatabase: {
            if (hasTable(L"_PINLIST_" + mfg) || hasTable(L"_TERMPROPS_" + mfg)) return true;
            short n = 0;
            try {
                n = db.GetTableDefCount();
            } catch (const CDaoException&) {
                return true;
            }
            for (short i = 0; i < n; ++i) {
                CDaoTableDefInfo info;
                try {
                    db.GetTableDefInfo(i, info, AFX_DAO_PRIMARY_INFO);
                } catch (const CDaoException&) {
                    continue;
                }
                if (merge::detail::IsBracketSafe(info.m_strName) &&
                    hasRow(info.m_strName, L"MANUFACTURER"))
                    return true;
            }
            return false;
        }
        case DbMerge::kPlcDatabase:
            return hasRow(L"PLC_Manufacturer", L"MANUFACTURER") || hasRow(L"MFG_Alias", L"Alias");
        default:
            return hasTable(mfg);
    }
}

// Swaps the windows' resource handle for the engine's resource module for a scope.
class ResourceScope {
public:
    ResourceScope() : windows_(corvasin::Windows()) {
        if (windows_ != nullptr && corvasin::ResourceModule() != nullptr) {
            saved_ = windows_->setResourceHandle(corvasin::ResourceModule());
            swapped_ = true;
        }
    }
    ~ResourceScope() {
        if (swapped_) windows_->setResourceHandle(saved_);
    }
    ResourceScope(const ResourceScope&) = delete;
    ResourceScope& operator=(const ResourceScope&) = delete;

private:
    CDbMergeWindows* windows_;
    HINSTANCE saved_ = nullptr;
    bool swapped_ = false;
};

}  // namespace

int CDbMergeManager::merge(const CString& csSrcDatabase, const CString& csDstPlcDatabase,
                           const CString& csDstCatDatabase, const CString& csDstFooDatabase,
                           const CString& csDstPanFolder, const CString& csMapFile,
                           const CString& csHelpPath, bool bCmd, int iCat, int iPLC, int iFoo,
                           int iPan, const CString& csMfg) {
    CString folder;
    getModuleFolder(folder, corvasin::kModuleName);
    appendBackslash(folder);
    options.catalogSource = csSrcDatabase;
    options.catalogDestination = csDstCatDatabase;
    options.plcDestination = csDstPlcDatabase;
    options.footprintDestination = csDstFooDatabase;
    CString panel = csDstPanFolder;
    if (!panel.IsEmpty() && panel.Right(1) == L"/") {
        panel = panel.Left(panel.GetLength() - 1);
        panel.Trim();
    }
    panel.Replace(L'/', L'\\');
    options.panelDestination = panel;
    options.mapFile.Empty();
    if (fileExists(csMapFile)) {
        options.mapFile = csMapFile;
    } else if (!csMapFile.IsEmpty() && csMapFile.Find(L'\\') < 0 && fileExists(folder + csMapFile)) {
        options.mapFile = folder + csMapFile;
    }
    if (options.mapFile.IsEmpty()) {
        options.mapFile = folder + kDefaultMapFile;
    }
    ResourceScope resources;
    if (showWizard) {
        return runWizard(csHelpPath);
    }
    corvasin::SelectionFlags& flags = corvasin::Selection();
    flags.plc = iPLC;
    if (iPLC != 0) options.plcSource = options.catalogSource;
    flags.footprint = iFoo;
    if (iFoo != 0) options.footprintSource = options.catalogSource;
    flags.panel = iPan;
    if (iPan != 0) options.panelSource = options.catalogSource;
    flags.catalog = iCat;
    return mergeDatabases(!bCmd, bCmd, csMfg);
}

int CDbMergeManager::runWizard(const CString& helpPath) {
    CDbMergeWindows* windows = corvasin::Windows();
    return windows != nullptr ? windows->runWizard(*this, kWizardCaption, helpPath) : -1;
}

bool CDbMergeManager::isValidDatabase(const CString& dbPath, const CString& dbType, bool isSourceDb) {
    const int cls = classOf(dbType);
    CDbMergeDatabase db(static_cast<DbMerge::DatabaseClass>(cls != 0 ? cls : DbMerge::kCatalogDatabase),
                        nullptr, true);
    validationReportPath.Empty();
    if (!db.open(dbPath, isSourceDb, false)) {
        return false;
    }
    ReportPlace place;
    if (!report) {
        report = std::make_unique<CDbMergeReportFile>();
    }
    if (!place.choose(dbPath) || !place.open(*report)) {
        place.abandon();
        report.reset();
    }
    validationReport.clear();
    validationReport.text = dbPath;
    short tables = 0;
    LONG records = 0;
    CString invalid;
    bool valid = true;
    switch (cls) {
        case DbMerge::kCatalogDatabase:
            valid = db.isValidCatalogDatabase(tables, records, invalid, validationReport, false, false);
            break;
        case DbMerge::kFootprintDatabase:
            valid = db.isValidFooDatabase(tables, records, invalid, validationReport, false, false);
            break;
        case DbMerge::kPlcDatabase:
            valid = db.isValidPlcDatabase(tables, records, invalid, validationReport, false, false);
            break;
        default:
            break;
    }
    if (cls != 0 && valid && tables == 0 && (isSourceDb || db.getTableCount() > 0)) {
        // Nothing of its kind: only an empty database is fit to be merged into.
        CString line;
        line.Format(L"\tThe database holds no %s table (docs/corvasin-merge.md lists them).\n",
                    kKindNames[cls]);
        validationReport.addMessage(kNoTables, line);
        validationReport.setValid(kNoTables, false);
        valid = false;
    }
    const bool result = valid && invalid.IsEmpty();
    if (report) {
        report->writeValidationReport(validationReport, isSourceDb ? 0 : 1);
        report->writeText(ReportPlace::resultLine(result ? L"valid" : L"not valid"));
        report->close();
        validationReportPath = place.commit(result);
    }
    return result;
}

bool CDbMergeManager::remove(const CString& dbPath, const CString& dbType, const CString& manufacturer) {
    const int cls = classOf(dbType);
    if (cls == 0) {
        return true;
    }
    if (merge::detail::IsBracketSafe(manufacturer) && !holdsManufacturer(dbPath, cls, manufacturer)) {
        // Said, so that a script does not take an empty removal for one that worked.
        CString text;
        text.Format(corvasin::LoadText(5164), manufacturer);
        AfxMessageBox(text, ui::MB_ICONEXCLAMATION);
        return false;
    }
    CDbMergeRecordSet records(nullptr, true);
    CDbMergeTable sourceTable(nullptr, true);
    CDbMergeTable destTable(nullptr, true);
    std::unique_ptr<CDbTableMerger> merger;
    switch (cls) {
        case DbMerge::kCatalogDatabase:
            merger = std::make_unique<CDbCompTableMerger>(this, &records, &sourceTable, &destTable);
            break;
        case DbMerge::kPlcDatabase:
            merger = std::make_unique<CDbPlcManufMerger>(this, &records, &sourceTable, &destTable);
            break;
        default:
            merger = std::make_unique<CDbFooDataMerger>(this, &records, &sourceTable, &destTable);
            break;
    }
    return merger->removeManufacturer(dbPath, manufacturer);
}
