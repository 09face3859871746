// CDbTableMerger: merges the rows of one source table into one destination table of the same
// kind. The table copy (table_copy.h) builds one merger per table, runs it once through
// mergeTable and deletes it.
//
// Design notes.
// 1. mergeTable: dropIndexes, then the bulk statements (replaceBySql) or the row loop
//    (merge), then restoreIndexes and createIndexes, whatever the loop answered. Result: the
//    loop's 0 or -1, otherwise 1 only when the indexes were put back and made.
// 2. Indexes. dropIndexes drops the indexes that only speed reads up (neither primary,
//    unique nor required) and remembers each whole; the constraints stay and keep guarding
//    every row written. restoreIndexes makes the dropped ones again as they were, on the
//    table they came from. createIndexes makes the merger's own index only when the table
//    has none of that name, so a second merge finds the first one's index and keeps it.
// 3. The destination key map (CDbMergeTable::mapInsert/mapFind, key text -> record number)
//    is filled once per table by loadDestinationKeys; rows added or re-keyed during the loop
//    enter it at once, so a later source row with the same key finds them. A duplicate key
//    in the destination keeps the first row and gives one record error in the report.
// 4. The standard loop (runStandardLoop) works one source row at a time: read its key,
//    look it up (findCatalogItem fills the KeyData), then mergeRow: describe, skip rows the
//    catalog-number map drops, poll Cancel, seek the row found in the key map (a failed
//    seek or a record number that does not match counts the row as failed), and edit, add
//    or skip it by the decision table below. A cancel answers -1 at once.
//
//      no item, no target manufacturer, no key           skipped
//      no item, no target manufacturer, found, method 1  edit
//      no item, no target manufacturer, found, other     skipped
//      no item, no target manufacturer, not found        add
//      item or target manufacturer, found / not found    edit / add
//
// Row results: an edit or add that answers 1 counts as updated or added; 0 counts as failed.
// The record copies never store a row whose fields could not all be copied.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "merge/merge_manager.h"
#include "platform/dao/info.h"
#include "platform/mfc/cstring.h"

class CDbMergeRecordSet;
class CDbMergeTable;

// The name of one key column and whether it may be NULL on both sides and still match.
struct KeyField {
    CString name;
    bool nullable = false;
};

class CDbTableMerger {
public:
    // All four are borrowed; sourceRecords is open on the source rows before the merger is
    // built (unopened for a merger made only to remove a manufacturer).
    CDbTableMerger(CDbMergeManager* manager, CDbMergeRecordSet* sourceRecords,
                   CDbMergeTable* sourceTable, CDbMergeTable* destTable);
    virtual ~CDbTableMerger();
    CDbTableMerger(const CDbTableMerger&) = delete;
    CDbTableMerger& operator=(const CDbTableMerger&) = delete;

    // 1 merged, 0 failed, -1 cancelled by the user.
    int mergeTable(bool newTable, bool bulkSql);

    virtual int dropIndexes();
    virtual int merge(bool newTable) = 0;
    virtual int createIndexes();
    virtual bool removeManufacturer(const CString& databasePath, const CString& manufacturer);
    virtual int getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) = 0;
    virtual CString getIndexName();
    virtual int readSourceKey(bool& hasKey) = 0;
    virtual void findCatalogItem(const CString& manufacturer, const CString& targetManufacturer,
                                 CDbMergeManager::KeyData& key) = 0;
    virtual void describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                                const CString& targetManufacturer, const CatItem* item) = 0;
    virtual int addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                          const CString& targetManufacturer);
    virtual int editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                           const CString& targetManufacturer);
    virtual int makeDestKey(CDbMergeRecordSet& dest, CString& key) = 0;
    // The destination columns makeDestKey reads; empty when it may read any. loadDestinationKeys
    // reads only these (and the record number).
    virtual std::vector<int> destKeyColumns() const { return {}; }

    // 1, 0 (a read failed), -1 (cancelled while loading).
    int loadDestinationKeys(CDbMergeTable& dest, CDbMergeRecordSet& destRecords);
    // The select list of that read: the key columns and the record number, with the place of
    // each table column in it (-1 for a column left out); "*" and no places when the merger
    // names no key columns. False when a name cannot be used.
    bool keyColumnList(CDbMergeTable& dest, CString& list, std::vector<int>& columnAt) const;
    bool addKeyField(std::vector<KeyField>& source, std::vector<KeyField>& dest, int fieldIndex,
                     bool nullable);

    // The bulk path: one set-based delete of the rows whose keys the source has, then one
    // insert of every source row (no map, no row counts, no cancel poll).
    int replaceBySql();
    // The delete and insert statements of replaceBySql; false when one cannot be built.
    bool buildDeleteStatement(CString& sql);
    bool buildInsertStatement(CString& sql);

    // Puts back the indexes dropIndexes dropped; 1 when all were made again.
    int restoreIndexes();

    // Closes a record set; a DAO error of the close (keeping its last writes, dropping its
    // temporary index) is shown as the record set's destructor shows it, never thrown.
    // False after such an error.
    static bool closeRecords(CDbMergeRecordSet& records);

protected:
    // The manufacturer of the current source row for the vendor lookup; empty for kinds
    // without one (read after readSourceKey).
    virtual CString rowManufacturer() const { return CString(); }
    // True when the catalog-number map drops the row: an item whose table key part and
    // three replacement values are all empty.
    virtual bool dropsRow(const CatItem* item) const;

    // The standard loop; withNewTableTest: a table made in this run is never sought.
    int runStandardLoop(bool newTable, bool withNewTableTest);
    // The find loop of the PLC-side, cross-reference and footprint mergers (plc_mergers.h).
    // A row's key is the text of its key columns as they stand (blanks and case included),
    // made the same way for a source row and a destination row, so that what one run writes
    // the next one finds. The destination's keys are read once (a map from key to row), and
    // every row added or re-keyed enters the map at once: the loop is linear in rows.
    struct FindLoop {
        int method = 1;           // the merge method: 1 overwrites a found row
        int firstColumn = 0;      // columns from this one on are copied
        bool plcColumns = false;  // only the destination's columns; column 3 cut to its size
        bool keyMap = false;      // the destination key map (record numbers) and a seek
        std::vector<int> keyColumns;
        // The current source row's description; false when its columns cannot be read (the
        // row is then passed over).
        std::function<bool(CString& description)> describe;
    };
    int runFindLoop(const FindLoop& loop);
    // Copies the source row's columns from `first` on into the row being edited or added;
    // false (the edit cancelled) when one cannot be copied.
    bool copyColumns(CDbMergeRecordSet& dest, int first, bool plcColumns);
    // The destination table's name, refused (false) when it cannot stand in brackets.
    bool destinationName(CString& name);
    // Steps from the key-map lookup to the edit or add of one row (design note 4). 1 done
    // (whatever happened to the row), -1 cancelled.
    int mergeRow(CDbMergeRecordSet& dest, const CDbMergeManager::KeyData& keyData, bool hasKey,
                 const CString& targetManufacturer, bool seekAllowed, long rowNumber);
    // The target manufacturer: the [Vendor Map] replacement, or the manufacturer itself.
    CString targetOf(const CString& manufacturer) const;
    // Runs "CREATE INDEX" of getIndexName over the destination columns (names as given).
    int createIndexOn(const std::vector<int>& columns);
    bool hasIndexNamed(const CString& name);
    int execute(const CString& sql);
    void countFailed(long rowNumber);
    void countFailed(const CString& text);
    void countSkipped(const CString& text);

    CDbMergeManager* manager;
    CDbMergeRecordSet* sourceRecords;
    CDbMergeTable* sourceTable;
    CDbMergeTable* destTable;
    CString keyText;

private:
    struct DroppedIndex {
        CString table;
        CDaoIndexInfo info;
    };
    std::vector<DroppedIndex> dropped;
};

// Whether a kind has a merger here.
bool hasTableMerger(DbMerge::TableType type);
// The merger of a table kind, or null for a kind without one (0 and 10).
std::unique_ptr<CDbTableMerger> makeTableMerger(DbMerge::TableType type, CDbMergeManager* manager,
                                                CDbMergeRecordSet* sourceRecords,
                                                CDbMergeTable* sourceTable, CDbMergeTable* destTable);

// Texts of the mergers' keys and descriptions.
namespace merge::keys {
// "%s|%s|%s", or "%s|%s" without an assembly code.
CString threePart(const CString& manufacturer, const CString& catalog, const CString& assembly);
// "%s, %s, %s", or "%s, %s" without an assembly code.
CString threePartText(const CString& manufacturer, const CString& catalog, const CString& assembly);
// "%s|%s|%s" with an assembly code, else "%s|%s||%s" with an assembly list, else "%s|%s".
CString component(const CString& manufacturer, const CString& catalog, const CString& assembly,
                  const CString& list);
// Catalog, manufacturer, assembly code and list joined by ", ", leaving out the empty ones
// ("C1, M1" for a row without assembly; never ", ,").
CString componentText(const CString& catalog, const CString& manufacturer, const CString& assembly,
                      const CString& list);
// The key of a row of the find loop: the values of the columns, each as it stands (text,
// number, or a mark for NULL), joined by a character no catalog text holds. False when one
// cannot be read.
bool rowKey(CDbMergeRecordSet& rows, const std::vector<int>& columns, CString& key);
// A value as an SQL text literal: in apostrophes, every apostrophe doubled.
CString literal(const CString& value);
// The conditions of a self-join or a join of two tables over the key columns (DST named by
// dest, SRC by source, pairwise): "DST.[d] = SRC.[s]" of the non-nullable pairs joined by
// " AND " into join, and "(DST.[d] = SRC.[s] OR (DST.[d] IS NULL AND SRC.[s] IS NULL))" of
// the nullable ones into nulls. False when the lists differ in length or a name cannot stand
// in square brackets.
bool keyConditions(const std::vector<KeyField>& dest, const std::vector<KeyField>& source,
                   CString& join, CString& nulls);
}  // namespace merge::keys
