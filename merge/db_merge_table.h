// CDbMergeTable: the merge engine's handle on one table: its kind, the column layout the
// kind implies, the destination key map and cached field descriptions.
//
// Design notes.
// 1. States: closed -> open (open, smartOpen: kind detected) or created (create) -> open
//    (append: kind detected); close returns to closed. The kind and layout hold from a
//    detection or upgrade until the next close, create or detection.
// 2. Detection (detectType) decides the kind from the database class, the table name and
//    the fields, writing every check's report line into the collector under the table's
//    name. With repair, the rules run first as a probe that writes nothing and changes
//    nothing, and assumes every wrong column type can be repaired; only when the probe ends
//    with a kind do the real checks repair. So a table whose kind cannot be known (a missing
//    record-number column, too few fields) is never altered.
// 3. Repairs alter the table at once (ALTER COLUMN; the record-number repair makes the
//    column the AutoNumber in place, keeping every number). After each repair the field
//    caches are emptied, so later reads see the new type.
// 4. The caches (one per information level) serve field descriptions by index until open,
//    close or a repair empties them; a cache shorter than the field count grows.
// 5. Every DAO call follows the error pattern of dao_guard.h. Names that cannot stand in
//    square brackets (holding "[" or "]") are refused before any SQL is made with them.
#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merge/db_merge_types.h"
#include "merge/key_map.h"
#include "merge/validate_report_data.h"
#include "platform/dao/tabledef.h"

class CDbMergeTable : public CDaoTableDef {
    DECLARE_DYNAMIC(CDbMergeTable)
public:
    struct FieldInfoCached {
        bool filled = false;
        CDaoFieldInfo info;
    };

    CDbMergeTable(CDaoDatabase* database, bool reportDaoErrors);
    ~CDbMergeTable() override;

    int open(const CString& name, CDbValidateReportData& report, bool repair);
    int smartOpen(const CString& name);
    void close();
    int create(const CString& name);
    int append();
    int createField(CDaoFieldInfo& info);
    int getFieldName(int index, CString& name);
    int getFieldInfo(int index, CDaoFieldInfo& info, unsigned long options);
    bool getCachedFieldInfo(int index, short fieldCount, CDaoFieldInfo& info,
                            std::vector<FieldInfoCached>& cache);
    int getIndexInfo(int index, CDaoIndexInfo& info, unsigned long options);
    int createIndex(CDaoIndexInfo& info);
    LONG getRecordCount(const CString& table);
    void upgrade(DbMerge::TableType type);
    int mapFieldIndexToDestTable(int index, CDbMergeTable& dest);

    // False, with the record number the map keeps for the key in `kept`, when the key is in
    // the map already.
    bool mapInsert(const CString& key, LONG recnum, LONG* kept = nullptr);
    void mapReserve(size_t keys) { keyMap.reserve(keys); }
    bool mapFind(const CString& key, LONG& recnum) const;
    void mapPrefetch(const CString& key) const { keyMap.prefetch(key.view()); }
    bool isMapEmpty() const { return keyMap.empty(); }
    bool isEmpty();

    DbMerge::TableType getTableType() const { return tableType; }
    DbMerge::DatabaseClass getDatabaseClass() const { return databaseClass; }
    void setDatabaseClass(DbMerge::DatabaseClass value) { databaseClass = value; }
    bool hasXQBLKNAM() const { return xqblknamPresent; }
    bool hasWEBLINK() const { return weblinkPresent; }
    bool hasSYMBOLCOL() const { return symbolColumnsPresent; }
    int autoNumColumn() const { return recnumColumn; }
    int symbol2DColumn() const;
    int xqblknamColumn() const;
    int weblinkColumn() const;
    int idxMFGfield() const;
    int idxTablefield() const;
    int idxCATfield() const;
    int idxASSYCODEfield() const;
    bool isSystemTable();
    bool isHiddenTable();
    bool isValidCatalogTable();
    bool isValidFooTable() { return isValidCatalogTable(); }
    bool isValidPlcTable();
    // The number of fields; 0 when it cannot be read.
    short getFieldCount();
    bool reportsDaoErrors() const { return reportDaoErrors; }
    // Forgets the cached field descriptions (after the table's columns were changed by SQL).
    void clearFieldCaches();

    bool isComponentTypeTable() const { return tableType == DbMerge::kComponent; }
    bool isPinListTable() const { return tableType == DbMerge::kPinList; }
    bool isCableWireConductorListTable() const {
        return tableType == DbMerge::kCableWireConductors;
    }
    bool isListBoxDefTable() const {
        return tableType == DbMerge::kListBoxDefinitions || tableType == DbMerge::kListBoxDefinitions2;
    }
    bool isPlcStylesTable() const { return tableType == DbMerge::kPlcStyles; }
    bool isPlcManufTable() const { return tableType == DbMerge::kPlcManufacturers; }
    bool isPlcDataTable() const { return tableType == DbMerge::kPlcData; }
    bool isPlcTable() const { return tableType == DbMerge::kPlc; }
    bool isFooTable() const { return tableType == DbMerge::kFootprint; }
    bool isTermPropsTable() const { return tableType == DbMerge::kTerminalProperties; }
    bool isManufAliasTable() const { return tableType == DbMerge::kManufacturerAliases; }
    bool isXrefGraphicsTable() const { return tableType == DbMerge::kCrossReferenceGraphics; }
    bool isFamilyDescTable() const { return tableType == DbMerge::kFamilyDescriptions; }

protected:
    int detectType(CDbValidateReportData& report, bool repair);
    void clear();
    bool isFieldOfType(int index, short type);
    // A Long AutoNumber column.
    bool isAutoNumberField(int index);
    void validateTextField(int index, const CString& tableName, bool& failed,
                           CDbValidateReportData& report, bool repair, bool withLength,
                           const int* lengths);
    void validateMemoField(int index, const CString& tableName, bool& failed,
                           CDbValidateReportData& report, bool repair);
    void validateIntegerField(int index, const CString& tableName, bool& failed,
                              CDbValidateReportData& report, bool repair);
    bool changeFieldType(int index, CString typeText);
    bool changeRECNUMFieldType(int index);
    bool validateNFixRECNUM(int index, const CString& label, CDbValidateReportData& report,
                            bool repair);

private:
    // The rules of detectType, once.
    void runRules(CDbValidateReportData& report, bool repair);
    void detectComponent(const CString& name, short fieldCount, CDbValidateReportData& report,
                         bool repair);
    // The text-or-memo check of the terminal-property and cross-reference columns.
    void validateTextOrMemoField(int index, const CString& tableName, bool& failed,
                                 CDbValidateReportData& report, bool repair,
                                 const wchar_t* repairType);
    // The common body of the text, memo and integer checks.
    void validateType(int index, const CString& tableName, bool& failed,
                      CDbValidateReportData& report, bool repair, bool passes,
                      const CString& fieldName, const CString& line, const wchar_t* repairType);
    bool isNamedRECNUM(int index);
    void minimumFieldsLine(const CString& name, CDbValidateReportData& report, const wchar_t* text,
                           int minimum);
    bool guarded(const std::function<void()>& call) const;

    bool reportDaoErrors;
    DbMerge::TableType tableType = DbMerge::kNoType;
    DbMerge::DatabaseClass databaseClass = static_cast<DbMerge::DatabaseClass>(0);
    int recnumColumn = -1;
    bool xqblknamPresent = false;
    bool weblinkPresent = false;
    bool symbolColumnsPresent = false;
    CDbMergeKeyMap keyMap;  // looked up once per source row
    std::vector<FieldInfoCached> primaryInfoCache;
    std::vector<FieldInfoCached> secondaryInfoCache;
    std::vector<FieldInfoCached> allInfoCache;
    // True while detectType probes its rules (design note 2): checks then write nothing,
    // repair nothing, show no error and take every existing column of a wrong type as
    // repaired.
    bool probing = false;
};
