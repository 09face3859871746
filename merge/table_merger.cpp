// The table-merger framework (table_merger.h).
#include "merge/table_merger.h"

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <string>

#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/file_utils.h"
#include "merge/merge_windows.h"
#include "merge/report_file.h"
#include "platform/dao/tabledef.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;

namespace merge::keys {

namespace {

// The parts with `separator` between them, in one allocation.
CString joined(std::initializer_list<const CString*> parts, const wchar_t* separator) {
    // A separator is counted for the last part too, so the reserve is one gap more than needed:
    // "A" and "B" with "|" reserve 4 characters for a text of 3.
    const size_t gap = std::wcslen(separator);
    size_t length = 0;
    for (const CString* part : parts) {
        length += static_cast<size_t>(part->GetLength()) + gap;
    }
    std::wstring text;
    text.reserve(length);
    // A flag marks the first part instead of a test for empty text, so an empty part still keeps
    // its place: an empty string and "C1" give "|C1", not "C1".
    bool first = true;
    for (const CString* part : parts) {
        if (!first) {
            text += separator;
        }
        first = false;
        text += part->view();
    }
    return CString(std::move(text));
}

}  // namespace

CString threePart(const CString& manufacturer, const CString& catalog, const CString& assembly) {
    return assembly.IsEmpty() ? joined({&manufacturer, &catalog}, L"|")
                              : joined({&manufacturer, &catalog, &assembly}, L"|");
}

CString threePartText(const CString& manufacturer, const CString& catalog, const CString& assembly) {
    return assembly.IsEmpty() ? joined({&manufacturer, &catalog}, L", ")
                              : joined({&manufacturer, &catalog, &assembly}, L", ");
}

// The assembly code wins over the list: when both are given, the list does not enter the key.
CString component(const CString& manufacturer, const CString& catalog, const CString& assembly,
                  const CString& list) {
    static const CString kNone;
    if (!assembly.IsEmpty()) {
        return joined({&manufacturer, &catalog, &assembly}, L"|");
    }
    if (!list.IsEmpty()) {
        // The empty third place keeps a list apart from an assembly code of the same text: list
        // "X" gives "M1|C1||X", assembly code "X" gives "M1|C1|X".
        return joined({&manufacturer, &catalog, &kNone, &list}, L"|");
    }
    return joined({&manufacturer, &catalog}, L"|");
}

CString componentText(const CString& catalog, const CString& manufacturer, const CString& assembly,
                      const CString& list) {
    // The key's parts that hold something, so an empty part leaves no ", ," behind.
    CString text = catalog;
    for (const CString* part : {&manufacturer, &assembly, &list}) {
        if (part->IsEmpty()) continue;
        // The catalog may itself be empty, so the separator depends on what has been gathered so
        // far: an empty catalog with "M1" and "A1" gives "M1, A1".
        if (!text.IsEmpty()) text += L", ";
        text += *part;
    }
    return text;
}

// The key is cleared first and built in place, so after a false result it may hold the leading
// columns and must not be used.
bool rowKey(CDbMergeRecordSet& rows, const std::vector<int>& columns, CString& key) {
    key.Empty();
    for (size_t i = 0; i < columns.size(); ++i) {
        COleVariant v;
        if (!rows.getFieldValue(columns[i], v)) {
            return false;
        }
        // The position decides, not the text so far, so an empty first value still gets its
        // separator and the pair ("", "A") differs from ("A", "").
        if (i > 0) {
            key += L'\x1f';
        }
        switch (v.vt) {
            case dao::VT_BSTR:
                key += CString(v.bstrVal);
                break;
            case dao::VT_NULL:
            case dao::VT_EMPTY:
                // NULL gets a mark of its own, so a NULL column and an empty text give different
                // keys.
                key += L'\x01';
                break;
            case dao::VT_I2:
                // Integers of all widths are written as plain decimals, so a 5 held in a 16-bit
                // column on one side matches a 5 held in a 32-bit column on the other.
                key.AppendFormat(L"%d", static_cast<int>(v.iVal));
                break;
            case dao::VT_I4:
                key.AppendFormat(L"%ld", static_cast<long>(v.lVal));
                break;
            case dao::VT_UI1:
                key.AppendFormat(L"%d", static_cast<int>(v.bVal));
                break;
            case dao::VT_I8:
                key += CString(std::to_wstring(v.llVal));
                break;
            default:
                return false;  // no key column of these kinds holds another type
        }
    }
    return true;
}

// Works on a copy, so the caller's value stays as it is: D'1 becomes 'D''1', and an empty value
// becomes two apostrophes, an empty SQL text.
CString literal(const CString& value) {
    CString doubled = value;
    doubled.Replace(L"'", L"''");
    return L"'" + doubled + L"'";
}

// Terms are appended to join and nulls without clearing them, so both must come in empty. After a
// false result they may hold the terms of the earlier pairs.
bool keyConditions(const std::vector<KeyField>& dest, const std::vector<KeyField>& source,
                   CString& join, CString& nulls) {
    if (source.size() != dest.size()) {
        return false;
    }
    for (size_t i = 0; i < source.size(); ++i) {
        const CString& d = dest[i].name;
        const CString& s = source[i].name;
        if (!IsBracketSafe(d) || !IsBracketSafe(s)) {
            return false;
        }
        CString term;
        // The source side's flag alone decides here. addKeyField gives both sides of a pair the
        // same flag, which keeps the two lists in agreement.
        if (source[i].nullable) {
            // In SQL, NULL = NULL is not true, so a plain comparison would pass over rows whose
            // key column is NULL on both sides. The brackets hold the OR together when terms are
            // joined by AND.
            term.Format(L"(DST.[%s] = SRC.[%s] OR (DST.[%s] IS NULL AND SRC.[%s] IS NULL))", d, s,
                        d, s);
            nulls += (nulls.IsEmpty() ? L"" : L" AND ") + term;
        } else {
            term.Format(L"DST.[%s] = SRC.[%s]", d, s);
            join += (join.IsEmpty() ? L"" : L" AND ") + term;
        }
    }
    return true;
}

}  // namespace merge::keys

// The catalog item is handed out whether or not the key is in the map; the result and the record
// number speak for the destination map alone.
bool CDbMergeManager::KeyData::find(const CatItem*& found, CDbMergeTable& destination,
                                    LONG& recordNumber) const {
    found = item;
    return destination.mapFind(key, recordNumber);
}

CDbTableMerger::CDbTableMerger(CDbMergeManager* manager_, CDbMergeRecordSet* sourceRecords_,
                               CDbMergeTable* sourceTable_, CDbMergeTable* destTable_)
    : manager(manager_),
      sourceRecords(sourceRecords_),
      sourceTable(sourceTable_),
      destTable(destTable_) {}

CDbTableMerger::~CDbTableMerger() = default;

int CDbTableMerger::mergeTable(bool newTable, bool bulkSql) {
    dropIndexes();
    const int result = bulkSql ? replaceBySql() : merge(newTable);
    // Both index steps run after a failed or cancelled merge too, otherwise the table would be
    // left without the indexes dropped above. Restoring comes before creating, so that
    // createIndexOn sees an index of its own name that was dropped and put back.
    const int restored = restoreIndexes();
    const int created = createIndexes();
    // A failure or cancel of the merge outranks the index results. After a good merge, restored 0
    // with created 1 still answers 0.
    if (result == 0 || result == -1) {
        return result;
    }
    return restored == 1 ? created : 0;
}

// Answers 1 even when indexes could not be read or dropped: they then stay on the table, which
// makes the merge slower but not wrong. The list is cleared first, so restoreIndexes sees nothing
// of an earlier run.
int CDbTableMerger::dropIndexes() {
    dropped.clear();
    CString table;
    short count = 0;
    if (!Guarded(false, [&] {
            table = destTable->GetName();
            count = destTable->GetIndexCount();
        })) {
        return 1;
    }
    // Names are collected first and deleted afterwards, because a delete inside the loop would
    // shift the positions it counts by: with index 0 gone, the old index 1 would become 0 and be
    // passed over.
    std::vector<CDaoIndexInfo> speedOnly;
    std::vector<CString> leftovers;
    for (short i = 0; i < count; ++i) {
        CDaoIndexInfo info;
        // The secondary level is needed for the primary, unique and required flags tested below.
        // An index whose description cannot be read is left in place, since it could not be made
        // again.
        if (!Guarded(false, [&] { destTable->GetIndexInfo(i, info, AFX_DAO_SECONDARY_INFO); })) {
            continue;
        }
        // A leftover temporary index is deleted without being remembered, so restoreIndexes does
        // not bring it back.
        if (info.m_strName.CompareNoCase(CDbMergeRecordSet::kTempIndexName) == 0) {
            leftovers.push_back(info.m_strName);  // a destination set's, never closed
        } else if (!info.m_bPrimary && !info.m_bUnique && !info.m_bRequired) {
            speedOnly.push_back(info);
        }
    }
    for (const CString& name : leftovers) {
        Guarded(false, [&] { destTable->DeleteIndex(name); });
    }
    for (CDaoIndexInfo& info : speedOnly) {
        // An index is remembered after its delete succeeded; one that is still on the table would
        // make the later CreateIndex fail on a duplicate name.
        if (Guarded(false, [&] { destTable->DeleteIndex(info.m_strName); })) {
            dropped.push_back({table, std::move(info)});
        }
    }
    return 1;
}

int CDbTableMerger::restoreIndexes() {
    int result = 1;
    for (DroppedIndex& index : dropped) {
        // The table is opened afresh by its remembered name instead of through destTable, which
        // may stand for another table by now.
        CDaoTableDef def(destTable->m_pDatabase);
        if (!Guarded(false, [&] { def.Open(index.table); })) {
            continue;  // the table went (the pin-list merge replaced a table it had made)
        }
        if (!Guarded(destTable->reportsDaoErrors(), [&] { def.CreateIndex(index.info); })) {
            // One index that cannot be made turns the result to 0, but the loop goes on so that
            // the others are still put back.
            result = 0;
        }
    }
    // With the list empty, a second call does nothing and answers 1.
    dropped.clear();
    return result;
}

// A kind without an index of its own reports success, so mergeTable's result then rests on the
// merge and the restore.
int CDbTableMerger::createIndexes() { return 1; }

bool CDbTableMerger::removeManufacturer(const CString&, const CString&) { return true; }

CString CDbTableMerger::getIndexName() {
    CString table;
    Guarded(destTable->reportsDaoErrors(), [&] { table = destTable->GetName(); });
    CString name;
    // A table "PIN-LIST A" gives "PIN-LIST A_INDEX", then "PIN_LIST A_INDEX", and finally
    // "PIN_LISTA_INDEX". The same table gives the same name on a later run, which is how
    // hasIndexNamed recognises the index.
    name.Format(L"%s_INDEX", table);
    name.Replace(L'-', L'_');
    name.Remove(L' ');
    return name;
}

// Compares without regard to case, as the database does for index names. An unreadable index count
// answers false, and the caller then goes on to try the creation.
bool CDbTableMerger::hasIndexNamed(const CString& name) {
    short count = 0;
    if (!Guarded(false, [&] { count = destTable->GetIndexCount(); })) {
        return false;
    }
    for (short i = 0; i < count; ++i) {
        CDaoIndexInfo info;
        if (destTable->getIndexInfo(i, info, AFX_DAO_PRIMARY_INFO) &&
            info.m_strName.CompareNoCase(name) == 0) {
            return true;
        }
    }
    return false;
}

int CDbTableMerger::execute(const CString& sql) {
    CDaoDatabase* db = destTable->m_pDatabase;
    // A merge database runs the statement through its own execute; another DAO database is called
    // directly and its exception turned into 0.
    if (db != nullptr && db->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))) {
        return static_cast<CDbMergeDatabase*>(db)->execute(sql);
    }
    // Without dbFailOnError, DAO would pass over rows it could not change and raise no error, and
    // the statement would count as a success.
    return Guarded(destTable->reportsDaoErrors(), [&] { db->Execute(sql, dbFailOnError); }) ? 1 : 0;
}

int CDbTableMerger::createIndexOn(const std::vector<int>& columns) {
    const CString index = getIndexName();
    if (hasIndexNamed(index)) {
        return 1;  // made by an earlier merge and put back as it was
    }
    CString table;
    if (!Guarded(destTable->reportsDaoErrors(), [&] { table = destTable->GetName(); })) {
        return 0;
    }
    CString list;
    // The order of the columns is the order of the index. Columns 2 and 0 named "CAT" and "MFG"
    // give "[CAT], [MFG]"; a name that cannot stand in brackets ends the call before any SQL runs.
    for (int column : columns) {
        CString name;
        if (!destTable->getFieldName(column, name) || !IsBracketSafe(name)) {
            return 0;
        }
        list += (list.IsEmpty() ? L"[" : L", [") + name + L"]";
    }
    if (!IsBracketSafe(index) || !IsBracketSafe(table)) {
        return 0;
    }
    CString sql;
    sql.Format(L"CREATE INDEX [%s] ON [%s] (%s)", index, table, list);
    return execute(sql);
}

// The same field number is looked up in both tables, whose names for it may differ. Both names are
// read before either is stored, so the lists stay equal in length and pairwise, as keyConditions
// requires.
bool CDbTableMerger::addKeyField(std::vector<KeyField>& source, std::vector<KeyField>& dest,
                                 int fieldIndex, bool nullable) {
    CString sourceName;
    CString destName;
    if (!sourceTable->getFieldName(fieldIndex, sourceName) ||
        !destTable->getFieldName(fieldIndex, destName)) {
        return false;
    }
    source.push_back({sourceName, nullable});
    dest.push_back({destName, nullable});
    return true;
}

bool CDbTableMerger::buildDeleteStatement(CString& sql) {
    std::vector<KeyField> source;
    std::vector<KeyField> dest;
    CString join;
    CString nulls;
    // The non-nullable pairs fill the ON clause and the nullable ones the WHERE clause, so a
    // merger's key needs at least one non-nullable column for the ON to hold a condition.
    if (getKeyFields(source, dest) != 1 || !merge::keys::keyConditions(dest, source, join, nulls)) {
        return false;
    }
    CString destName;
    CString sourceName;
    CString sourcePath;
    if (!Guarded(destTable->reportsDaoErrors(), [&] {
            destName = destTable->GetName();
            sourceName = sourceTable->GetName();
            // The source database's name qualifies the source table in the statement, so the
            // destination's connection can read both tables in one statement.
            sourcePath = sourceTable->m_pDatabase->GetName();
        })) {
        return false;
    }
    if (!IsBracketSafe(destName) || !IsBracketSafe(sourceName) || !IsBracketSafe(sourcePath)) {
        return false;
    }
    // DISTINCTROW lets Jet delete from one table of a join. With a key column CAT it reads: DELETE
    // DISTINCTROW DST.* FROM [T] AS DST INNER JOIN [path].[T] AS SRC ON (DST.[CAT] = SRC.[CAT]).
    sql.Format(L"DELETE DISTINCTROW DST.* FROM [%s] AS DST INNER JOIN [%s].[%s] AS SRC ON (%s)",
               destName, sourcePath, sourceName, join);
    if (!nulls.IsEmpty()) {
        sql.AppendFormat(L" WHERE %s", nulls);
    }
    return true;
}

bool CDbTableMerger::buildInsertStatement(CString& sql) {
    const short n = sourceTable->getFieldCount();
    const int autoNumber = sourceTable->autoNumColumn();
    CString targets;
    CString values;
    for (short i = 0; i < n; ++i) {
        // The record number is left out so that the destination assigns its own; copied source
        // numbers could collide with those of rows already there.
        if (i == autoNumber) {
            continue;
        }
        CString name;
        if (!sourceTable->getFieldName(i, name) || !IsBracketSafe(name)) {
            return false;
        }
        // Both lists grow together and stay in step: columns CAT and MFG give "[CAT], [MFG]" and
        // "SRC.[CAT], SRC.[MFG]". The names come from the source table, so the destination must
        // have columns of the same names.
        targets += (targets.IsEmpty() ? L"[" : L", [") + name + L"]";
        values += (values.IsEmpty() ? L"SRC.[" : L", SRC.[") + name + L"]";
    }
    CString destName;
    CString sourceName;
    CString sourcePath;
    if (!Guarded(destTable->reportsDaoErrors(), [&] {
            destName = destTable->GetName();
            sourceName = sourceTable->GetName();
            sourcePath = sourceTable->m_pDatabase->GetName();
        })) {
        return false;
    }
    // The target list is empty when the source has no column besides the record number; there is
    // then nothing to insert and no valid statement.
    if (targets.IsEmpty() || !IsBracketSafe(destName) || !IsBracketSafe(sourceName) ||
        !IsBracketSafe(sourcePath)) {
        return false;
    }
    // The columns are named on both sides: an insert without a target list would meet the
    // destination's record-number column too.
    sql.Format(L"INSERT INTO [%s] (%s) SELECT %s FROM [%s].[%s] AS SRC", destName, targets, values,
               sourcePath, sourceName);
    return true;
}

int CDbTableMerger::replaceBySql() {
    CString sourceName;
    if (!Guarded(sourceTable->reportsDaoErrors(), [&] { sourceName = sourceTable->GetName(); })) {
        return 0;
    }
    // An empty source is a finished merge: the destination keeps its rows.
    if (sourceTable->getRecordCount(sourceName) == 0) {
        return 1;
    }
    // The delete must come before the insert, because afterwards its join would match the new rows
    // as well and remove them. An empty destination needs no delete.
    if (!destTable->isEmpty()) {
        CString remove;
        if (!buildDeleteStatement(remove) || execute(remove) != 1) {
            return 0;
        }
    }
    CString insert;
    if (!buildInsertStatement(insert)) {
        return 0;
    }
    return execute(insert) > 0 ? 1 : 0;
}

bool CDbTableMerger::keyColumnList(CDbMergeTable& dest, CString& list, std::vector<int>& columnAt) const {
    const std::vector<int> keys = destKeyColumns();
    const short count = dest.getFieldCount();
    columnAt.clear();
    // A single column number outside the table makes the whole list unusable, and the read falls
    // back to "*" just as it does with no key columns.
    const bool someColumns = !keys.empty() && std::all_of(keys.begin(), keys.end(),
                                                          [&](int k) { return k >= 0 && k < count; });
    if (!someColumns) {
        list = L"*";
        return true;
    }
    // The set's columns are these; columnAt gives the table's column numbers their places.
    list.Empty();
    // With 5 columns, record number 0 and keys {3, 1}, columnAt becomes {0, 1, -1, 2, -1}: the
    // select list follows the table's order, not the order of the keys.
    columnAt.assign(static_cast<size_t>(count), -1);
    int selected = 0;
    for (short i = 0; i < count; ++i) {
        if (i != dest.autoNumColumn() && std::find(keys.begin(), keys.end(), i) == keys.end()) {
            continue;
        }
        CString name;
        if (!dest.getFieldName(i, name) ||
            !merge::detail::CheckBracketSafe(dest.reportsDaoErrors(), name, L"loadDestinationKeys")) {
            return false;
        }
        list += (list.IsEmpty() ? L"[" : L", [") + name + L"]";
        columnAt[static_cast<size_t>(i)] = selected++;
    }
    return true;
}

int CDbTableMerger::loadDestinationKeys(CDbMergeTable& dest, CDbMergeRecordSet& destRecords) {
    // The set is opened even when the map is already filled, because the caller seeks and writes
    // through it.
    if (!destRecords.openAsDestination(dest)) {
        return 0;
    }
    // An empty table has no keys to read, and a map that holds entries is not loaded a second
    // time.
    if (destRecords.isEmpty() || !dest.isMapEmpty()) {
        return 1;
    }
    CString table;
    Guarded(dest.reportsDaoErrors(), [&] { table = dest.GetName(); });
    // The keys come from one read of the table, in the set's record-number order; moving the
    // table-type set row by row would look for other connections' commits at every row.
    CDaoFieldInfo recnumField;
    if (dest.getFieldInfo(dest.autoNumColumn(), recnumField, AFX_DAO_PRIMARY_INFO) != 1 ||
        !merge::detail::CheckBracketSafe(dest.reportsDaoErrors(), table, L"loadDestinationKeys") ||
        !merge::detail::CheckBracketSafe(dest.reportsDaoErrors(), recnumField.m_strName,
                                         L"loadDestinationKeys")) {
        return 0;
    }
    CString columns;
    std::vector<int> columnAt;
    if (!keyColumnList(dest, columns, columnAt)) {
        return 0;
    }
    CDbMergeRecordSet rows(destRecords.m_pDatabase, dest.reportsDaoErrors());
    // With the places known, the loop below and makeDestKey can go on using the table's own column
    // numbers although the set holds fewer columns.
    rows.mapColumns(std::move(columnAt));
    if (!rows.open(dbOpenForwardOnly,
                   L"SELECT " + columns + L" FROM [" + table + L"] ORDER BY [" +
                       recnumField.m_strName + L"]",
                   0)) {
        return 0;
    }
    LONG rowCount = 0;
    // The count serves the reservation alone, so a failure here is not reported and the load goes
    // on.
    if (Guarded(false, [&] { rowCount = rows.GetRecordCount(); })) {
        dest.mapReserve(static_cast<size_t>(rowCount));
    }
    // Each key enters the map once the next row's key is read, so that its slot comes from
    // memory meanwhile.
    CString key;
    LONG recnum = 0;
    bool pending = false;
    // Inserts the key held back from the previous row. For rows A, B, C, reading B inserts A,
    // reading C inserts B, and C is inserted after the loop; every way out from inside the loop
    // therefore calls this first, or the last key read would be lost.
    auto insertPending = [&] {
        LONG first = 0;
        // The insert is refused when the key is already present, and first then holds the record
        // number of the row that keeps it. As rows come in record-number order, that is the lowest
        // number with this key.
        if (pending && !dest.mapInsert(key, recnum, &first) && manager->report) {
            manager->report->writeRecordError(first, recnum, table);
        }
        pending = false;
    };
    CString next;
    while (!rows.IsEOF()) {
        LONG nextRecnum = 0;
        if (!rows.getLongValue(dest.autoNumColumn(), nextRecnum) || makeDestKey(rows, next) != 1) {
            insertPending();
            return 0;
        }
        dest.mapPrefetch(next);
        insertPending();
        // The swap passes the new key on and leaves the old buffer for the next row to fill.
        std::swap(key, next);
        recnum = nextRecnum;
        pending = true;
        // Polled after the current row became the pending one, so a cancel still puts its key into
        // the map.
        if (manager->statusDlg && manager->statusDlg->isCancelled()) {
            insertPending();
            return -1;
        }
        if (!rows.moveNext()) {
            insertPending();
            return 0;
        }
    }
    insertPending();
    return 1;
}

// An empty manufacturer without a replacement stays empty, and mergeRow relies on that to tell
// rows that no map touches.
CString CDbTableMerger::targetOf(const CString& manufacturer) const {
    CString target;
    if (manager->isVendorInMap(manufacturer, target)) {
        return target;
    }
    return manufacturer;
}

// A null item means that the row has no catalog mapping, which is not a drop; such a row goes on
// through the merge.
bool CDbTableMerger::dropsRow(const CatItem* item) const {
    return item != nullptr && item->key0.IsEmpty() && item->value0.IsEmpty() &&
           item->value1.IsEmpty() && item->value2.IsEmpty();
}

// Used where the row has no readable key or no longer matches the table; the list then shows its
// 1-based position in the source.
void CDbTableMerger::countFailed(long rowNumber) {
    CString text;
    text.Format(L"%d", static_cast<int>(rowNumber));
    countFailed(text);
}

void CDbTableMerger::countFailed(const CString& text) {
    ++manager->tableStatistics.failed;
    manager->tableStatistics.failedList.Add(text);
}

void CDbTableMerger::countSkipped(const CString& text) {
    ++manager->tableStatistics.skipped;
    manager->tableStatistics.skippedList.Add(text);
}

int CDbTableMerger::runStandardLoop(bool newTable, bool withNewTableTest) {
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    const int loaded = loadDestinationKeys(*destTable, dest);
    if (loaded != 1) {
        return loaded;
    }
    // The source set may stand anywhere when the loop starts. Moving to the first row of an empty
    // set is an error in DAO, so emptiness is tested first.
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    // With seeking off, a key found in the map does not position the set, and mergeRow adds the
    // row instead of editing it.
    const bool seekAllowed = !(withNewTableTest && newTable);
    for (long row = 1; !sourceRecords->IsEOF(); ++row) {
        bool hasKey = false;
        if (!readSourceKey(hasKey)) {
            // A row whose key cannot be read is counted and passed over; the loop goes on with the
            // next one.
            countFailed(row);
        } else {
            CDbMergeManager::KeyData keyData;
            // The order matters: the manufacturer is valid once readSourceKey has read the row,
            // and the catalog lookup needs both it and its replacement.
            const CString manufacturer = rowManufacturer();
            const CString target = targetOf(manufacturer);
            findCatalogItem(manufacturer, target, keyData);
            if (mergeRow(dest, keyData, hasKey, target, seekAllowed, row) == -1) {
                return -1;
            }
        }
        if (!sourceRecords->moveNext()) {
            return 0;
        }
    }
    // The last writes are kept when the set closes: a table whose writes were lost failed.
    return closeRecords(dest) ? 1 : 0;
}

bool CDbTableMerger::closeRecords(CDbMergeRecordSet& records) {
    try {
        records.close();
        return true;
    } catch (const CDaoException& e) {
        merge::detail::ReportDaoError(e);
        return false;
    }
}

int CDbTableMerger::mergeRow(CDbMergeRecordSet& dest, const CDbMergeManager::KeyData& keyData,
                             bool hasKey, const CString& targetManufacturer, bool seekAllowed,
                             long rowNumber) {
    // The key's slot of the map comes from memory while the row is described.
    destTable->mapPrefetch(keyData.key);
    const CatItem* item = keyData.item;
    CString targetKey;
    CString sourceText;
    CString targetText;
    // Described before the drop test, because a dropped row is still listed by its source text.
    describeRecord(targetKey, sourceText, targetText, targetManufacturer, item);
    LONG recnum = 0;
    const bool found = keyData.find(item, *destTable, recnum);
    // Dropped rows leave before the progress display and the cancel poll; a cancel is then noticed
    // at the next row that is kept.
    if (dropsRow(item)) {
        countSkipped(sourceText);
        return 1;
    }
    if (manager->statusDlg) {
        manager->statusDlg->setRecordProgress(static_cast<int>(rowNumber), sourceText);
        if (manager->statusDlg->isCancelled()) {
            return -1;
        }
    }
    bool positioned = false;
    if (found && seekAllowed) {
        COleVariant key(recnum);
        BOOL hit = FALSE;
        const bool sought = Guarded(true, [&] { hit = dest.Seek(L"=", &key); });
        LONG current = 0;
        // A hit alone is not enough: the record number is read back and compared, so that an edit
        // cannot land on a different row.
        if (sought && hit && dest.getLongValue(destTable->autoNumColumn(), current) &&
            current == recnum) {
            positioned = true;
        } else {
            // The key map names a row the table no longer gives: the row is not written.
            countFailed(rowNumber);
            return 1;
        }
    }
    // True when neither the catalog map nor a manufacturer bears on the row; the key and the merge
    // method then decide. In the other case a row without a key can still be added.
    const bool noMap = item == nullptr && targetManufacturer.IsEmpty();
    enum class Action { kSkip, kEdit, kAdd } action;
    if (noMap) {
        if (!hasKey) {
            action = Action::kSkip;
        } else if (positioned) {
            action = manager->options.catalogMethod == 1 ? Action::kEdit : Action::kSkip;
        } else {
            action = Action::kAdd;
        }
    } else {
        action = positioned ? Action::kEdit : Action::kAdd;
    }
    // Kept under a method other than 1, with nothing of the maps to write (the vendor map
    // leaves the manufacturer as the row has it): the row is skipped, not updated.
    if (action == Action::kEdit && manager->options.catalogMethod != 1 && item == nullptr &&
        targetManufacturer == rowManufacturer()) {
        action = Action::kSkip;
    }
    TableStatistics& stats = manager->tableStatistics;
    switch (action) {
        case Action::kSkip:
            countSkipped(sourceText);
            break;
        case Action::kEdit:
            if (editRecord(dest, item, targetManufacturer) == 1) {
                ++stats.updated;
                stats.updatedList.Add(std::move(targetText));
                // A mapped row may have a new key after the edit, so it enters the map under
                // targetKey and a later source row with that key finds it. Without a mapping its
                // key is already there.
                if (!noMap) {
                    destTable->mapInsert(targetKey, recnum);
                }
            } else {
                countFailed(targetText);
            }
            break;
        case Action::kAdd:
            if (addRecord(dest, item, targetManufacturer) == 1) {
                LONG added = 0;
                // The set runs in record-number order, so the row just added is the last one and
                // its new number can be read there. If that fails, the row still counts as added
                // but later rows cannot find it by key.
                if (dest.moveLast() && dest.getLongValue(destTable->autoNumColumn(), added)) {
                    destTable->mapInsert(targetKey, added);
                }
                ++stats.added;
                stats.addedList.Add(std::move(targetText));
            } else {
                countFailed(targetText);
            }
            break;
    }
    return 1;
}

int CDbTableMerger::addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                              const CString& targetManufacturer) {
    return manager->addRecord(*sourceTable, *destTable, *sourceRecords, dest, item, targetManufacturer);
}

int CDbTableMerger::editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                               const CString& targetManufacturer) {
    // Method 1 copies the whole source row over the found one. Under the other methods the row
    // keeps its data and just the catalog, assembly code and manufacturer columns take mapped
    // values.
    if (manager->options.catalogMethod == 1) {
        return manager->editRecord(*sourceTable, *destTable, *sourceRecords, dest, item,
                                   targetManufacturer);
    }
    if (item == nullptr && targetManufacturer.IsEmpty()) {
        return 1;
    }
    if (!dest.edit()) {
        return 0;
    }
    auto put = [&](int column, const CString& text) {
        // A negative column number means the table has no such field; that counts as success, so
        // the remaining fields are still written.
        if (column < 0) {
            return true;
        }
        CDaoFieldInfo info;
        if (!destTable->getFieldInfo(column, info, AFX_DAO_SECONDARY_INFO)) {
            return false;
        }
        COleVariant value;
        // The text becomes a variant first, and checkFieldValueAndSet receives it together with
        // the field's description.
        variantFromText(value, text);
        return manager->checkFieldValueAndSet(dest, column, info, value) == 1;
    };
    bool ok = true;
    if (item != nullptr) {
        // The first field that cannot be set stops the rest, and the edit is then given up as a
        // whole.
        ok = put(destTable->idxCATfield(), item->value0) &&
             put(destTable->idxASSYCODEfield(), item->value1);
    }
    if (ok && !targetManufacturer.IsEmpty()) {
        ok = put(destTable->idxMFGfield(), targetManufacturer);
    }
    if (!ok) {
        // Cancelling discards the fields already set, so no half-changed row is stored. An error
        // of the cancel itself is not shown, since the row is reported as failed anyway.
        Guarded(false, [&] { dest.CancelUpdate(); });
        return 0;
    }
    return dest.update();
}
