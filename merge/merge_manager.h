// CDbMergeManager: the merge engine's object. A program makes one, sets its options and calls
// an entry point; everything the run, the table copy, the mergers, the wizard and the managed
// wrapper share lives here.
//
// Lifetime: a manager lives as long as its owner keeps it and may run any number of merges and
// validations one after another, on one thread at a time. The status dialog and the report
// exist only during a run (or a validation); `sheet` is set only while the wizard runs. All
// managers share the module's resource module (corvasin_module.h): a manager built for
// another language replaces it for all of them.
//
// This header holds the object, its construction, options and statistics. The entry points,
// the run, the table copy, the map-file operations, the pin-list expansion and the file
// functions are members added by their own areas.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "merge/cat_item.h"
#include "merge/merge_options.h"
#include "merge/merge_statistics.h"
#include "merge/table_type.h"
#include "merge/validate_report_data.h"
#include "platform/mfc/cstring.h"

class CDbMergeMapFile;
class CDbMergeStatusDlg;
class CDbMergeReportFile;
class CMergesheet;

class CDbMergeManager {
public:
    // One source row of a merger: its lookup key, the key of its own values, and the
    // catalog-number map entry that applies to it.
    struct KeyData {
        CString key;
        CString sourceKey;
        const CatItem* item = nullptr;
        ~KeyData();
    };

    // Progress bookkeeping of the panel-folder copy, set by the run before the copy: the
    // source root's tail (from its last backslash) and the folders counted so far.
    struct FolderCopyCursor {
        CString sourceRootTail;
        int folderCounter = 0;
    };

    // The wizard constructor: showWizard, showStatusDlg, reserved, writeLog and mapInUse
    // true, bulkSql false.
    explicit CDbMergeManager(const CString& language = CString());
    CDbMergeManager(bool showWizard, bool showStatusDlg, bool reserved, bool writeLog,
                    bool mapInUse, const CString& language, bool bulkSql);
    virtual ~CDbMergeManager();
    CDbMergeManager(const CDbMergeManager&) = delete;
    CDbMergeManager& operator=(const CDbMergeManager&) = delete;

    // catalogMethod = 1 for overwrite, else 0, and the three keep-flags. Always true.
    bool SetOptions(bool overwrite, bool maintainUserFields, bool maintainTextValue,
                    bool maintainWebLink);
    // The PLC category texts and overwrite flag handed to Migrate. Always true.
    bool SetCategoryOptions(const CString& catInputStr, const CString& catOutputStr,
                            const CString& catComboStr, bool catOverwrite);
    // The caption of the next run's status dialog. Always true.
    bool SetStatusDlgTitle(const CString& title);

    // Map files (map_file.h).
    int parseMapFile();
    int parseSingleMap(CDbMergeMapFile& file, std::map<CString, CString>& map);
    int parseMfgMap(CDbMergeMapFile& file, const CString& table);
    int parseFieldMap(CDbMergeMapFile& file, std::map<CString, std::map<int, int>>& map);
    int initCatKey(const CString& keyText, CString& key, CatItem* item) const;
    int initCatItem(const CString& valueText, CatItem* const item) const;
    void clearMfgMap();
    bool isTableInMap(const CString& sourceTable, CString& destinationTable) const;
    bool isVendorInMap(const CString& vendor, CString& newVendor) const;
    const CatItem* findCompCatalogItem(const CString& table, const CString& key0,
                                       const CString& key1, const CString& key2,
                                       const CString& key3) const;
    void findCompCatalogItemIgnoreTabStr(const CString& table, const CString& key1,
                                         const CString& key2, const CString& key3,
                                         CArray<const CatItem*>& items, bool unique) const;
    void findCompCatalogItemOfPinList(const CString& table, const CString& pattern1,
                                      const CString& pattern2, const CString& pattern3,
                                      CArray<const CatItem*>& items, bool unique) const;
    void getMapAsString(CStringArray& lines) const;

    // File functions, backups and the panel-folder copy (file_utils.h).
    static int backupFile(const wchar_t* path, std::wstring& backupPath);
    int backupDestDatabase();
    int backupPlcDestDatabase();
    int backupFooDestDatabase();
    void copyDir(const wchar_t* from, const wchar_t* to);
    int copyFile(const wchar_t* from, const wchar_t* to);
    int makeDir(const wchar_t* path);
    int isaDir(const wchar_t* path);
    void getFileCount(const wchar_t* folder, int& count);

    // Fields, in the order the engine's areas rely on.
    FolderCopyCursor folderCopyCursor;
    bool showWizard;
    bool showStatusDlg;
    bool reserved;  // a constructor argument nothing reads
    bool writeLog;
    bool mapInUse;  // recomputed by every map-file read
    CString language;
    std::map<CString, CString> tableMap;
    std::map<CString, std::map<int, int>> fieldMap;
    std::map<CString, CString> vendorMap;
    std::map<CString, std::unique_ptr<CatItemMap>> catalogNumberMap;  // owns its items
    CDbMergeOptions options;
    bool bulkSql;
    BlockStatistics blockStatistics;
    TableStatistics tableStatistics;
    CDbValidateReportData validationReport;
    std::unique_ptr<CDbMergeStatusDlg> statusDlg;  // none when showStatusDlg is false
    std::unique_ptr<CDbMergeReportFile> report;    // none when no report is open
    CMergesheet* sheet = nullptr;                   // not owned
    CString currentSourceTable;
    CString currentDestTable;
    DbMerge::TableType currentTableType = DbMerge::kNoType;
    short currentFieldCount = 0;
    long currentRecordCount = 0;
    CString statusTitle;  // emptied at the end of every run
    CString titleScratch;
    CString rowScratch;
    std::wstring sourceBackupPath;  // the catalog source's ".bak" copy; empty when none
};
