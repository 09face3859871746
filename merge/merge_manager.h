// CDbMergeManager: the merge engine's object. A program makes one, sets its options and calls
// an entry point; everything the run, the table copy, the mergers, the wizard and the managed
// wrapper share lives here.
//
// Lifetime: a manager lives as long as its owner keeps it and may run any number of merges and
// validations one after another, on one thread at a time. The status dialog and the report
// exist only during a run (or a validation); `sheetWindow` is set only while the wizard runs.
// All managers share the module's resource module (corvasin_module.h): a manager built for
// another language replaces it for all of them.
//
// This header holds the object, its construction, options and statistics. The entry points,
// the run, the table copy, the map-file operations, the pin-list expansion and the file
// functions are members added by their own areas.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "merge/cat_item.h"
#include "merge/merge_options.h"
#include "merge/merge_statistics.h"
#include "merge/table_type.h"
#include "merge/validate_report_data.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win/types.h"

class CDbMergeMapFile;
class CDbMergeDatabase;
class CDbMergeStatus;
class CDbMergeReportFile;
class CDbMergeTable;
class CDbMergeRecordSet;
class CDaoFieldInfo;
class COleVariant;
class CDaoFieldCopy;
class CWnd;
struct RecordCopyPlan;

// An empty tag type that selects an overload of the field creation by table kind.
template <int N>
struct Int2Type {};

class CDbMergeManager {
public:
    // One source row of a merger: its lookup key and the catalog-number map entry that
    // applies to it.
    struct KeyData {
        CString key;
        const CatItem* item = nullptr;
        // Hands `item` back and asks the destination's key map for the record number of
        // `key`; true when the map holds it.
        bool find(const CatItem*& item, CDbMergeTable& destination, LONG& recordNumber) const;
        ~KeyData();
    };

    // Called by a record copy after the row's fields are set and before Update; 0 fails the
    // row, which is then not stored.
    using RowHook = std::function<int(CDbMergeRecordSet& destRows)>;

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

    // Entry points (entry_points.cpp). merge: a direct run answers the run's result (1 done,
    // 0 failed, -1 cancelled); isValidDatabase: the database opens and is valid for its
    // switch ("-C", "-F", "-P"); remove: a manufacturer's rows leave a catalog database.
    int merge(const CString& csSrcDatabase, const CString& csDstPlcDatabase,
              const CString& csDstCatDatabase, const CString& csDstFooDatabase,
              const CString& csDstPanFolder, const CString& csMapFile, const CString& csHelpPath,
              bool bCmd, int iCat, int iPLC, int iFoo, int iPan, const CString& csMfg);
    bool isValidDatabase(const CString& dbPath, const CString& dbType, bool isSourceDb);
    // The wizard of `merge`: its modal result.
    int runWizard(const CString& helpPath);
    bool remove(const CString& dbPath, const CString& dbType, const CString& manufacturer);

    // The merge run (merge_run.h).
    int mergeDatabases(bool backupDest, bool exclusiveSource, const CString& mfg);
    static void createInvalidTablesList(const CString& invalidTables, CStringList& list);

    // The table copy and the record copies (table_copy.h).
    int overwriteTable(CDbMergeTable& source, CDbMergeTable& destination, bool created);
    int validateFields(CDbMergeTable& source, CDbMergeTable& destination);
    int createFields(CDbMergeTable& source, CDbMergeTable& destination);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<1>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<5>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<6>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<7>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<8>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<9>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<11>);
    int _createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<12>);
    static void reviseField(CDaoFieldInfo& info, int ordinal);
    // The information of the source field a field map puts at `index`, under the name of the
    // source's own field at `index`.
    bool mappedFieldInfo(CDbMergeTable& source, int index, CDaoFieldInfo& info);
    int addRecord(CDbMergeTable& source, CDbMergeTable& destination, CDbMergeRecordSet& sourceRows,
                  CDbMergeRecordSet& destRows, const CatItem* item, const CString& vendor,
                  const RowHook& beforeUpdate = {});
    int editRecord(CDbMergeTable& source, CDbMergeTable& destination, CDbMergeRecordSet& sourceRows,
                   CDbMergeRecordSet& destRows, const CatItem* item, const CString& vendor,
                   const RowHook& beforeUpdate = {});
    int overwriteRecord(CDbMergeTable& source, CDbMergeTable& destination,
                        CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                        const CatItem* item, const CString& vendor, const RowHook& beforeUpdate = {});
    int addCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                          CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                          const CatItem* item, const CString& vendor);
    int editCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                           CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                           const CatItem* item, const CString& vendor);
    int overwriteCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                                const CatItem* item, const CString& vendor, bool isNew);
    int GetMappedFieldIndex(CDbMergeTable& table, int index);
    void ValidateMappedField(CDbMergeTable& table);
    int checkFieldValueAndSet(CDbMergeRecordSet& rs, int fieldIndex, const CDaoFieldInfo& info,
                              COleVariant& value);
    // The same for a value copied from a source row (CDbMergeRecordSet::getFieldCopy).
    int checkFieldCopyAndSet(CDbMergeRecordSet& rs, int fieldIndex, const CDaoFieldInfo& info,
                             CDaoFieldCopy& value);
    // Reads where the fields of a record copy between the two tables go, unless known.
    bool planRecordCopy(CDbMergeTable& source, CDbMergeTable& destination);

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
    const CatItem* findCompCatalogItem(const CString& table, const CString& key0, const CString& key1,
                                       const CString& key2, const CString& key3) const;
    void findCompCatalogItemIgnoreTabStr(const CString& table, const CString& key1,
                                         const CString& key2, const CString& key3,
                                         CArray<const CatItem*>& items, bool unique) const;
    void findCompCatalogItemOfPinList(const CString& table, const CString& pattern1,
                                      const CString& pattern2, const CString& pattern3,
                                      CArray<const CatItem*>& items, bool unique) const;
    void getMapAsString(CStringArray& lines) const;

    // Pin-list expansion and duplicate removal (pin_list_expand.h).
    // Texts in order without regard to case, as Access compares them.
    struct NoCaseLess {
        bool operator()(const CString& a, const CString& b) const;
    };
    // Manufacturer (without regard to case) -> the component-type tables holding its rows,
    // each once, in the order met.
    using ManufacturerMap = std::map<CString, std::vector<CString>, NoCaseLess>;
    int expandDBPinlist(CDbMergeDatabase& db);
    int prepare(CDbMergeDatabase& db, ManufacturerMap& map);
    int expandTablePinlistSpace(CDbMergeTable& pinTable, ManufacturerMap& map);
    int expandTablePinlist(CDbMergeTable& pinTable, ManufacturerMap& map);
    int collectMfgOfPinlistTable(CDbMergeTable& pinTable, std::set<CString>& manufacturers);
    int prepareDeletePinlistTable(CDbMergeTable& pinTable, std::vector<LONG>& keys);
    int createTmpTable(CDbMergeTable& pinTable, CDbMergeTable& tmpTable);
    int copyPinlistTable(CDbMergeTable& pinTable, CDbMergeTable& tmpTable);
    int expandPinlistOnMfgTable(CDbMergeTable& pinTable, const wchar_t* patternTable,
                                const wchar_t* componentTable);
    static DWORD expandPinlistOnMfgTableThread(void* block);
    static bool hasSpace(CString text);
    static bool hasWildcard(CString text);
    // A pin-list catalog number that can be nothing but a pattern: it holds "*" or "?", or a
    // set with a range or a negation ("[0-9]", "[~A]"), none of them escaped by "`".
    static bool isPattern(CString text);
    static CString GenerateUUID();
    void toAccessWildcard(const wchar_t* pattern, CString& accessPattern);
    int delRecords(CDbMergeTable& table, std::vector<LONG> keys);
    int removeTableDuplicateRecords(CDbMergeTable& table);
    int prepareRemoveDuplicateRecordSQL(CDbMergeTable& table, CString& sql);
    int removeDuplicateRecords(CDbMergeDatabase& db);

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
    // None when showStatusDlg is false or no window side is registered (merge_windows.h).
    std::unique_ptr<CDbMergeStatus> statusDlg;
    std::unique_ptr<CDbMergeReportFile> report;  // none when no report is open
    // The wizard sheet while the wizard runs, else null: the status dialog's parent and the
    // owner of the run's final message. Not owned.
    CWnd* sheetWindow = nullptr;
    CString currentSourceTable;
    CString currentDestTable;
    DbMerge::TableType currentTableType = DbMerge::kNoType;
    short currentFieldCount = 0;
    long currentRecordCount = 0;
    CString statusTitle;            // emptied at the end of every run
    std::wstring sourceBackupPath;  // the catalog source's ".bak" copy; empty when none
    // Tables of the last run that failed or kept rows that failed (in the panel block: the
    // folders and files that were not copied); 0 when everything merged.
    int runFailures = 0;
    // Where the last validation's report went; empty when it wrote none.
    CString validationReportPath;
    std::unique_ptr<RecordCopyPlan> copyPlan;  // of the record copies of the table in work
};
