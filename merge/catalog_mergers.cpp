// The catalog mergers (catalog_mergers.h).
#include "merge/catalog_mergers.h"

#include <set>

#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/file_utils.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;
namespace keys = merge::keys;

namespace {

// Both the name of the common table and the start of the names of tables for one manufacturer, as
// in "_PINLIST_M1".
constexpr const wchar_t* kPinListTable = L"_PINLIST";
// The number of characters convertRow puts into one column when it splits a long pin list.
constexpr int kPinListPart = 255;

// The length test comes first, so a name shorter than the prefix never matches.
bool beginsNoCase(const CString& name, const wchar_t* prefix) {
    const int n = CString(prefix).GetLength();
    return name.GetLength() >= n && name.Left(n).CompareNoCase(prefix) == 0;
}

// The index of the column of that name (ignoring case), or -1.
int columnOf(CDbMergeTable& table, const wchar_t* name) {
    const short n = table.getFieldCount();
    for (short i = 0; i < n; ++i) {
        CString field;
        // A column whose name cannot be read is skipped, not treated as an error.
        if (table.getFieldName(i, field) && field.CompareNoCase(name) == 0) {
            return i;
        }
    }
    return -1;
}

// Gives null both for a table without a database and for a database of another class; the runtime
// class check is what makes the static_cast valid.
CDbMergeDatabase* mergeDatabaseOf(CDbMergeTable& table) {
    CDaoDatabase* db = table.m_pDatabase;
    return db != nullptr && db->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))
               ? static_cast<CDbMergeDatabase*>(db)
               : nullptr;
}

}  // namespace

// ---- pin lists ----

int CDbPinListTableMerger::readSourceKey(bool& hasKey) {
    // The return value tells whether the row could be read, hasKey whether it can be identified. A
    // row needs a manufacturer and a catalog number; an empty assembly code still leaves it a key.
    hasKey = false;
    if (!sourceRecords->getStringValue(1, manufacturer) ||
        !sourceRecords->getStringValue(2, catalog) || !sourceRecords->getStringValue(3, assembly)) {
        return 0;
    }
    hasKey = !manufacturer.IsEmpty() && !catalog.IsEmpty();
    return 1;
}

void CDbPinListTableMerger::findCatalogItem(const CString& rowMfg, const CString& targetMfg,
                                            CDbMergeManager::KeyData& key) {
    CString table;
    Guarded(sourceTable->reportsDaoErrors(), [&] { table = sourceTable->GetName(); });
    // A map item replaces the catalog number and the assembly code in the key. Without one the row
    // keeps its own values, and only the manufacturer is the target's.
    key.item = manager->findCompCatalogItem(rowMfg, table, catalog, assembly, CString());
    key.key = key.item ? keys::threePart(targetMfg, key.item->value0, key.item->value1)
                       : keys::threePart(targetMfg, catalog, assembly);
}

void CDbPinListTableMerger::describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                                           const CString& targetMfg, const CatItem* item) {
    // The source text shows the row as read, the target text and key show it as it will be
    // written. An empty targetMfg means that the manufacturer does not change.
    sourceText = keys::threePartText(manufacturer, catalog, assembly);
    const CString& m = targetMfg.IsEmpty() ? manufacturer : targetMfg;
    const CString& c = item ? item->value0 : catalog;
    const CString& a = item ? item->value1 : assembly;
    targetText = keys::threePartText(m, c, a);
    targetKey = keys::threePart(m, c, a);
}

// Builds the key from columns 1, 2 and 3 with the same function as the source side. The two must
// stay alike, or rows already in the destination would not be recognised.
int CDbPinListTableMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    CString m;
    CString c;
    CString a;
    if (!dest.getStringValue(1, m) || !dest.getStringValue(2, c) || !dest.getStringValue(3, a)) {
        return 0;
    }
    key = keys::threePart(m, c, a);
    return 1;
}

int CDbPinListTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 1, false) && addKeyField(source, dest, 2, false) &&
                   addKeyField(source, dest, 3, true)
               ? 1
               : 0;
}

int CDbPinListTableMerger::createIndexes() { return createIndexOn({2, 3}); }

// When the layouts differ, convertRow is passed along to fill the pin list columns, which do not
// match one to one between source and destination.
int CDbPinListTableMerger::addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                                     const CString& targetMfg) {
    if (conversion == Conversion::kNone) {
        return CDbTableMerger::addRecord(dest, item, targetMfg);
    }
    return manager->addRecord(*sourceTable, *destTable, *sourceRecords, dest, item, targetMfg,
                              [this](CDbMergeRecordSet& rows) { return convertRow(rows); });
}

int CDbPinListTableMerger::editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                                      const CString& targetMfg) {
    // Edited rows are converted only under catalogMethod 1; in the other cases the base class does
    // the edit even while a conversion is on.
    if (conversion == Conversion::kNone || manager->options.catalogMethod != 1) {
        return CDbTableMerger::editRecord(dest, item, targetMfg);
    }
    return manager->editRecord(*sourceTable, *destTable, *sourceRecords, dest, item, targetMfg,
                               [this](CDbMergeRecordSet& rows) { return convertRow(rows); });
}

// Merges each source row once for every catalog map item found for it and once more unmapped. It
// works on whatever sourceRecords and destTable are open on, which lets splitToJoined call it for
// one manufacturer after another. Returns 1 when done, 0 on failure, and passes on a -1 from
// mergeRow.
int CDbPinListTableMerger::mergeRecords(bool) {
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    const int loaded = loadDestinationKeys(*destTable, dest);
    if (loaded != 1) {
        return loaded;
    }
    // Moving to the first record of an empty set is an error in DAO, so an empty source skips the
    // move and falls through the loop.
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    for (long row = 1; !sourceRecords->IsEOF(); ++row) {
        bool hasKey = false;
        if (!readSourceKey(hasKey)) {
            // A row that cannot be read is counted with its number, starting at 1, and the loop
            // goes on.
            countFailed(row);
        } else {
            CArray<const CatItem*> items;
            manager->findCompCatalogItemOfPinList(manufacturer, catalog, assembly, CString(), items,
                                                  true);
            // The null entry stands for the row with its own catalog number. It comes last, so
            // with two map items the row is merged three times, the unmapped form at the end.
            items.Add(nullptr);
            const CString target = targetOf(manufacturer);
            CDbMergeManager::KeyData keyData;
            for (const CatItem* entry : items) {
                keyData.item = entry;
                keyData.key = entry ? keys::threePart(target, entry->value0, entry->value1)
                                    : keys::threePart(target, catalog, assembly);
                // Only -1 ends the run here; other results of mergeRow let the remaining items and
                // rows go on.
                if (mergeRow(dest, keyData, hasKey, target, true, row) == -1) {
                    return -1;
                }
            }
        }
        if (!sourceRecords->moveNext()) {
            return 0;
        }
    }
    return closeRecords(dest) ? 1 : 0;
}

// Compares the column count of the source with that of a pin list table in the destination and
// picks the plain merge or one of the two conversions.
int CDbPinListTableMerger::merge(bool newTable) {
    // The member keeps its value between calls, and addRecord and editRecord depend on it, so it
    // is reset before anything else.
    conversion = Conversion::kNone;
    CDbMergeDatabase* db = mergeDatabaseOf(*destTable);
    if (db == nullptr) {
        return 0;
    }
    CString layoutTable;
    if (db->isExistTable(kPinListTable)) {
        layoutTable = kPinListTable;
    } else {
        const short n = db->getTableCount();
        for (short i = 0; i < n; ++i) {
            CString name;
            // There is no break, so the last table whose name begins with _PINLIST supplies the
            // layout when the plain one is missing.
            if (db->getTableName(i, name) && beginsNoCase(name, kPinListTable)) {
                layoutTable = name;
            }
        }
    }
    // A destination without pin list tables has nothing to compare with; this counts as success
    // and no row is merged.
    if (layoutTable.IsEmpty()) {
        return 1;
    }
    short destColumns = 0;
    {
        // The table is opened only to count its columns, and the block ends its life before the
        // merge starts.
        CDbMergeTable layout(db, true);
        CDbValidateReportData scratch;
        const int opened = layout.open(layoutTable, scratch, false);
        if (opened != 1) {
            return opened;
        }
        destColumns = layout.getFieldCount();
    }
    const short sourceColumns = sourceTable->getFieldCount();
    if (sourceColumns == destColumns) {
        return mergeRecords(newTable);
    }
    // Twelve columns hold a pin list spread over several columns, eight hold it in one. Any other
    // unequal pair has no conversion and ends in 0.
    if (sourceColumns == 12 && destColumns == 8) {
        return splitToJoined(newTable);
    }
    if (sourceColumns == 8 && destColumns == 12) {
        return joinedToSplit(newTable);
    }
    return 0;
}

// Sends the rows of each manufacturer to that manufacturer's own table, if there is one, and the
// others to _PINLIST. For this it reopens sourceRecords with a filter and points destTable at the
// right table before each call of mergeRecords.
int CDbPinListTableMerger::splitToJoined(bool newTable) {
    CDbMergeDatabase* db = mergeDatabaseOf(*destTable);
    {
        // Loads the keys once up front so that a destination that cannot be read ends the merge
        // before any table is switched. The set is dropped here, as mergeRecords loads the keys of
        // its own table again.
        CDbMergeRecordSet keysSet(destTable->m_pDatabase, true);
        const int loaded = loadDestinationKeys(*destTable, keysSet);
        if (loaded != 1) {
            return loaded;
        }
    }
    CString sourceName;
    // The name is placed between square brackets in the SQL below, so one that IsBracketSafe
    // refuses ends the merge.
    if (!Guarded(sourceTable->reportsDaoErrors(), [&] { sourceName = sourceTable->GetName(); }) ||
        !IsBracketSafe(sourceName)) {
        return 0;
    }
    // The source's manufacturers, each once, in the order the query gives them.
    std::vector<CString> manufacturers;
    {
        CDbMergeRecordSet distinct(sourceTable->m_pDatabase, true);
        CString sql;
        sql.Format(L"SELECT DISTINCT [MANUFACTURER] FROM [%s]", sourceName);
        if (!distinct.open(dbOpenSnapshot, sql, 0)) {
            return 0;
        }
        // The set removes repeats among the texts as read, and the vector keeps the order. A
        // repeated manufacturer would have its rows merged twice.
        std::set<CString> seen;
        while (!distinct.IsEOF()) {
            CString m;
            if (distinct.getStringValue(0, m) && seen.insert(m).second) {
                manufacturers.push_back(m);
            }
            if (!distinct.moveNext()) {
                return 0;
            }
        }
    }
    // Remembers which table destTable is open on, so that it is reopened only when the target
    // changes.
    CString current;
    Guarded(destTable->reportsDaoErrors(), [&] { current = destTable->GetName(); });
    // Must be set before mergeRecords runs, because addRecord and editRecord look at it for each
    // row.
    conversion = Conversion::kSplitToJoined;
    for (const CString& m : manufacturers) {
        const CString target = m.IsEmpty() ? CString(kPinListTable)
                                           : CString(kPinListTable) + L"_" + m;
        CString sql;
        if (m.IsEmpty()) {
            // In SQL a comparison with '' does not match Null, so rows without a manufacturer need
            // both conditions.
            sql.Format(L"SELECT * FROM [%s] WHERE [MANUFACTURER] IS NULL OR [MANUFACTURER] = ''",
                       sourceName);
        } else {
            sql.Format(L"SELECT * FROM [%s] WHERE [MANUFACTURER] = %s", sourceName, keys::literal(m));
        }
        // The open record set is closed before it is opened again on the rows of this manufacturer
        // alone.
        closeRecords(*sourceRecords);
        if (!sourceRecords->open(dbOpenSnapshot, sql, 0)) {
            return 0;
        }
        if (target.CompareNoCase(current) != 0) {
            // For manufacturer "M1" the target is "_PINLIST_M1". If that table is missing, cannot
            // be opened or has a name unfit for brackets, the rows go to _PINLIST instead.
            if (IsBracketSafe(target) && db->isExistTable(target) && destTable->smartOpen(target) == 1) {
                current = target;
            } else {
                if (destTable->smartOpen(kPinListTable) != 1) {
                    return 0;
                }
                current = kPinListTable;
            }
        }
        const int merged = mergeRecords(newTable);
        if (merged != 1) {
            return merged;
        }
    }
    return 1;
}

// All rows go into the table that is open. If that table was newly made under another name, it is
// deleted first and _PINLIST takes its place.
int CDbPinListTableMerger::joinedToSplit(bool newTable) {
    CString name;
    Guarded(destTable->reportsDaoErrors(), [&] { name = destTable->GetName(); });
    if (newTable && name.CompareNoCase(kPinListTable) != 0) {
        // Both the name and the database pointer are fetched while the table is still open, since
        // they are needed after it is closed. The table must be closed before its definition is
        // deleted.
        CDaoDatabase* db = destTable->m_pDatabase;
        destTable->close();
        Guarded(true, [&] { db->DeleteTableDef(name); });
        CDbValidateReportData scratch;
        const int opened = destTable->open(kPinListTable, scratch, false);
        if (opened != 1) {
            return opened;
        }
        // The rows go to the split table: the run reports that one, not the one deleted.
        manager->currentDestTable = kPinListTable;
    }
    conversion = Conversion::kJoinedToSplit;
    return mergeRecords(newTable);
}

// Fills the pin list columns of a destination row from the current source row. Columns are found
// by name, because their positions differ between the two layouts. Returns 0 as soon as a column
// cannot be read or set, which fails the row.
int CDbPinListTableMerger::convertRow(CDbMergeRecordSet& dest) {
    auto read = [&](const wchar_t* column, CString& text) {
        return sourceRecords->getStringValue(CString(column), text) == 1;
    };
    // Sets one column through the manager's own check of the value against the field. A column the
    // destination does not have is a failure, so data is not dropped silently.
    auto put = [&](const wchar_t* column, const CString& text) {
        const int index = columnOf(*destTable, column);
        if (index < 0) {
            return false;
        }
        CDaoFieldInfo info;
        if (!destTable->getFieldInfo(index, info, AFX_DAO_SECONDARY_INFO)) {
            return false;
        }
        COleVariant value;
        variantFromText(value, text);
        return manager->checkFieldValueAndSet(dest, index, info, value) == 1;
    };
    // Appends the continuation columns with ";" between them and skips empty ones: "A1,A2", "" and
    // "13,14" give "A1,A2;13,14".
    auto joined = [&](const wchar_t* first, std::initializer_list<const wchar_t*> rest, CString& text) {
        if (!read(first, text)) {
            return false;
        }
        for (const wchar_t* column : rest) {
            CString part;
            if (!read(column, part)) {
                return false;
            }
            if (!part.IsEmpty()) {
                text += L";" + part;
            }
        }
        return true;
    };
    // Cuts the text every 255 characters. A text of 600 characters over four columns gives 255,
    // 255, 90 and an empty one.
    auto split = [&](const wchar_t* from, std::initializer_list<const wchar_t*> into) {
        CString text;
        if (!read(from, text)) {
            return false;
        }
        // What the parts cannot hold fails the row: a text is never cut.
        if (text.GetLength() > static_cast<int>(into.size()) * kPinListPart) {
            return false;
        }
        int at = 0;
        for (const wchar_t* column : into) {
            // Columns past the end of the text are set to empty, not skipped, so an edited row
            // keeps no old continuation.
            if (!put(column, at < text.GetLength() ? text.Mid(at, kPinListPart) : CString())) {
                return false;
            }
            at += kPinListPart;
        }
        return true;
    };
    CString coil;
    // This column has the same name in both layouts and is copied unchanged in either direction.
    if (!read(L"PEER_COILPINS", coil) || !put(L"PEER_COILPINS", coil)) {
        return 0;
    }
    if (conversion == Conversion::kSplitToJoined) {
        CString pins;
        CString peers;
        if (!joined(L"PINLIST", {L"PINLISTCONT", L"PINLISTCONT2", L"PINLISTCONT3"}, pins) ||
            !joined(L"PEER_PINLIST", {L"PEER_PINLISTCONT"}, peers)) {
            return 0;
        }
        return put(L"PINLIST", pins) && put(L"PEER_PINLIST", peers) ? 1 : 0;
    }
    return split(L"PINLIST", {L"PINLIST", L"PINLISTCONT", L"PINLISTCONT2", L"PINLISTCONT3"}) &&
                   split(L"PEER_PINLIST", {L"PEER_PINLIST", L"PEER_PINLISTCONT"})
               ? 1
               : 0;
}

// ---- terminal properties ----

int CDbTermPropsTableMerger::merge(bool newTable) { return mergeRecords(newTable); }

// ---- component tables ----

CDbCompTableMerger::~CDbCompTableMerger() = default;

int CDbCompTableMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    // The match of the previous row is cleared first, so that a failed read cannot leave it in
    // use.
    mapItem = nullptr;
    itemCopy.reset();
    if (!sourceRecords->getStringValue(1, manufacturer) ||
        !sourceRecords->getStringValue(0, catalog) || !sourceRecords->getStringValue(7, assembly) ||
        !sourceRecords->getStringValue(8, assemblyList)) {
        return 0;
    }
    // A row with both an assembly code and an assembly list has no key; with one of them, or
    // neither, it has one if catalog number and manufacturer are filled.
    hasKey = !catalog.IsEmpty() && !manufacturer.IsEmpty() &&
             !(!assembly.IsEmpty() && !assemblyList.IsEmpty());
    return 1;
}

// Looks for a map item from the most exact form to the loosest and leaves in mapItem the one
// found, in itemCopy the version the row is written with.
void CDbCompTableMerger::findCatalogItem(const CString& rowMfg, const CString& targetMfg,
                                         CDbMergeManager::KeyData& key) {
    CString table;
    Guarded(sourceTable->reportsDaoErrors(), [&] { table = sourceTable->GetName(); });
    const CString e;
    // The order is the priority, as the first hit wins. Table name, assembly code and assembly
    // list are given up in turn by passing an empty text; the manufacturer and the catalog number
    // are always required. The last try uses those two alone.
    const CString* tries[8][4] = {
        {&table, &catalog, &assembly, &assemblyList},
        {&e, &catalog, &assembly, &assemblyList},
        {&table, &catalog, &e, &assemblyList},
        {&table, &catalog, &assembly, &e},
        {&table, &catalog, &e, &e},
        {&e, &catalog, &e, &assemblyList},
        {&e, &catalog, &assembly, &e},
        {&e, &catalog, &e, &e},
    };
    mapItem = nullptr;
    for (const auto& t : tries) {
        mapItem = manager->findCompCatalogItem(rowMfg, *t[0], *t[1], *t[2], *t[3]);
        if (mapItem != nullptr) {
            break;
        }
    }
    itemCopy.reset();
    if (mapItem != nullptr) {
        // The row works on a copy that keeps the row's assembly code and list where the
        // item gives none, so the key and the row written agree.
        itemCopy = std::make_unique<CatItem>(*mapItem);
        // With an empty value1 in the item and assembly "A5" in the row, both the key and the
        // written row get "A5".
        if (itemCopy->value1.IsEmpty()) {
            itemCopy->value1 = assembly;
        }
        if (itemCopy->value2.IsEmpty()) {
            itemCopy->value2 = assemblyList;
        }
        // The pointer belongs to itemCopy, so it is valid only until the next row is read or
        // looked up, or merge ends.
        key.item = itemCopy.get();
        key.key = keys::component(targetMfg, itemCopy->value0, itemCopy->value1, itemCopy->value2);
    } else {
        key.item = nullptr;
        key.key = keys::component(targetMfg, catalog, assembly, assemblyList);
    }
}

// Ignores the item passed in and tests the one from the map, because the copy may have had its
// empty values filled from the row.
bool CDbCompTableMerger::dropsRow(const CatItem*) const {
    return CDbTableMerger::dropsRow(mapItem);
}

void CDbCompTableMerger::describeRecord(CString& targetKey, CString& sourceText, CString& targetText,
                                        const CString& targetMfg, const CatItem* item) {
    // The argument orders differ: the text takes the catalog number first, the key takes the
    // manufacturer first.
    sourceText = keys::componentText(catalog, manufacturer, assembly, assemblyList);
    const CString& m = targetMfg.IsEmpty() ? manufacturer : targetMfg;
    const CString& c = item ? item->value0 : catalog;
    const CString& a = item ? item->value1 : assembly;
    const CString& l = item ? item->value2 : assemblyList;
    targetText = keys::componentText(c, m, a, l);
    targetKey = keys::component(m, c, a, l);
}

int CDbCompTableMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    CString m;
    CString c;
    CString a;
    CString l;
    // Reads the same columns as readSourceKey, 1, 0, 7 and 8, and must change together with it so
    // that source and destination keys stay comparable.
    if (!dest.getStringValue(1, m) || !dest.getStringValue(0, c) || !dest.getStringValue(7, a) ||
        !dest.getStringValue(8, l)) {
        return 0;
    }
    key = keys::component(m, c, a, l);
    return 1;
}

int CDbCompTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, false) &&
                   addKeyField(source, dest, 7, true) && addKeyField(source, dest, 8, true)
               ? 1
               : 0;
}

int CDbCompTableMerger::createIndexes() { return createIndexOn({0, 1, 7}); }

int CDbCompTableMerger::merge(bool newTable) {
    const int result = runStandardLoop(newTable, false);
    // The last row's match is released here, so no pointer into the map is kept after the run.
    mapItem = nullptr;
    itemCopy.reset();
    return result;
}

int CDbCompTableMerger::addRecord(CDbMergeRecordSet& dest, const CatItem* item,
                                  const CString& targetMfg) {
    return manager->addCompTypeRecord(*sourceTable, *destTable, *sourceRecords, dest, item, targetMfg);
}

// Under catalogMethod 1 the manager edits the whole record. Otherwise only the catalog number,
// assembly code, assembly list and manufacturer are rewritten, and the other columns keep the
// destination's values.
int CDbCompTableMerger::editRecord(CDbMergeRecordSet& dest, const CatItem* item,
                                   const CString& targetMfg) {
    if (manager->options.catalogMethod == 1) {
        return manager->editCompTypeRecord(*sourceTable, *destTable, *sourceRecords, dest, item,
                                           targetMfg);
    }
    // With neither a map item nor a new manufacturer there is nothing to rewrite, and the row
    // counts as done without being opened for editing.
    if (item == nullptr && targetMfg.IsEmpty()) {
        return 1;
    }
    if (!dest.edit()) {
        return 0;
    }
    auto put = [&](int column, const CString& text) {
        // A negative index means the table has no such column; it is passed over and the edit goes
        // on.
        if (column < 0) {
            return true;
        }
        CDaoFieldInfo info;
        if (!destTable->getFieldInfo(column, info, AFX_DAO_SECONDARY_INFO)) {
            return false;
        }
        COleVariant value;
        variantFromText(value, text);
        return manager->checkFieldValueAndSet(dest, column, info, value) == 1;
    };
    bool ok = true;
    if (item != nullptr) {
        ok = put(destTable->idxCATfield(), item->value0) &&
             put(destTable->idxASSYCODEfield(), item->value1) && put(8, item->value2);
    }
    // A new manufacturer is written even without a map item, but not after one of the item's
    // values has failed.
    if (ok && !targetMfg.IsEmpty()) {
        ok = put(destTable->idxMFGfield(), targetMfg);
    }
    if (!ok) {
        // Ends the edit begun above and discards the values already set, so no half-changed row is
        // stored.
        Guarded(false, [&] { dest.CancelUpdate(); });
        return 0;
    }
    return dest.update();
}

// ---- family descriptions ----

int CDbFamilyDescTableMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    // Column 1 holds the family, which is the whole key; a row with an empty one has no key.
    if (!sourceRecords->getStringValue(1, family)) {
        return 0;
    }
    hasKey = !family.IsEmpty();
    return 1;
}

void CDbFamilyDescTableMerger::findCatalogItem(const CString&, const CString&,
                                               CDbMergeManager::KeyData& key) {
    // The catalog map plays no part for families, so the manufacturer arguments are ignored and
    // the item is always null.
    key.key = family;
    key.item = nullptr;
}

void CDbFamilyDescTableMerger::describeRecord(CString& targetKey, CString& sourceText,
                                              CString& targetText, const CString&, const CatItem*) {
    targetKey = family;
    sourceText = family;
    targetText = family;
}

int CDbFamilyDescTableMerger::makeDestKey(CDbMergeRecordSet& dest, CString& key) {
    // The text is used as it stands, to match the key findCatalogItem gives, and the result of the
    // read serves as the return value.
    return dest.getStringValue(1, key);
}

int CDbFamilyDescTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 1, false) ? 1 : 0;
}

int CDbFamilyDescTableMerger::createIndexes() { return createIndexOn({0}); }

int CDbFamilyDescTableMerger::merge(bool newTable) { return runStandardLoop(newTable, true); }
