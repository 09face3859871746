/*
 * Keeps a table definition together with its detected type and the layout that goes with it: the
 * record number's column and flags for the optional XQBLKNAM, WEBLINK and symbol columns. open and
 * append run the type detection, while upgrade sets a type's layout directly. The column methods
 * count back from the record number by those flags, and mapFieldIndexToDestTable compares two
 * tables' layouts to find where a source column belongs. Field descriptions are cached by column
 * index and record numbers are mapped by key; both belong to the table now open and are emptied
 * when another is opened.
 */
#include "merge/db_merge_table.h"

#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"

IMPLEMENT_DYNAMIC(CDbMergeTable, CDaoTableDef)

CDbMergeTable::CDbMergeTable(CDaoDatabase* database, bool reportDaoErrors_)
    : CDaoTableDef(database), reportDaoErrors(reportDaoErrors_) {
    // The class can be asked only of a CDbMergeDatabase; with any other database, or none,
    // databaseClass keeps its initial value.
    if (database && database->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))) {
        databaseClass = static_cast<CDbMergeDatabase*>(database)->getDatabaseClass();
    }
}

CDbMergeTable::~CDbMergeTable() {
    close();
    clear();
}

// Runs a DAO call and answers whether it succeeded. While probing is set an error is swallowed
// without being shown, whatever reportDaoErrors says.
bool CDbMergeTable::guarded(const std::function<void()>& call) const {
    if (probing) {
        try {
            call();
            return true;
        } catch (const CDaoException&) {
            return false;
        }
    }
    return merge::detail::Guarded(reportDaoErrors, call);
}

void CDbMergeTable::clear() {
    keyMap.clear();
    clearFieldCaches();
}

// The entries are found by column index alone, so they would describe the wrong columns once
// another table is open.
void CDbMergeTable::clearFieldCaches() {
    primaryInfoCache.clear();
    secondaryInfoCache.clear();
    allInfoCache.clear();
}

// Answers 0 when the table cannot be opened, and otherwise passes on what detectType answers. A 0
// therefore does not prove that the definition is closed.
int CDbMergeTable::open(const CString& name, CDbValidateReportData& report, bool repair) {
    clear();
    if (!guarded([&] { Open(name); })) {
        return 0;
    }
    // Hidden and system tables count as opened but skip detection, so the report gets no lines for
    // them from here.
    if (isHiddenTable() || isSystemTable()) {
        return 1;
    }
    return detectType(report, repair);
}

// Opens a table unless it is the one already open, which saves a new detection and keeps the
// caches and the key map.
int CDbMergeTable::smartOpen(const CString& name) {
    if (IsOpen()) {
        CString current;
        guarded([&] { current = GetName(); });
        // The comparison is case-sensitive, so a name that differs only in case is opened again.
        // If the current name cannot be read it stays empty, which also leads to a new open.
        if (current == name) {
            return 1;
        }
        Close();
    }
    // The detection needs a collector, but this caller wants no report: it is dropped on return,
    // and repair is off.
    CDbValidateReportData own;
    return open(name, own, false);
}

void CDbMergeTable::close() {
    xqblknamPresent = false;
    weblinkPresent = false;
    tableType = DbMerge::kNoType;
    recnumColumn = -1;
    // The layout fields above are reset even for a table that is not open; the caches and the key
    // map are emptied only together with a real close.
    if (IsOpen()) {
        clear();
        Close();
    }
}

// Begins a new definition that exists only in memory. Fields and indexes are added with
// createField and createIndex, and append then saves the table to the database.
int CDbMergeTable::create(const CString& name) {
    xqblknamPresent = false;
    weblinkPresent = false;
    tableType = DbMerge::kNoType;
    recnumColumn = -1;
    return guarded([&] { Create(name, 0, nullptr, nullptr); }) ? 1 : 0;
}

int CDbMergeTable::append() {
    if (!guarded([&] { Append(); })) {
        return 0;
    }
    CDbValidateReportData own;
    // The answer is ignored: the table is saved by now, so append succeeds even if its type is not
    // recognised.
    detectType(own, false);
    return 1;
}

int CDbMergeTable::createField(CDaoFieldInfo& info) {
    return guarded([&] { CreateField(info); }) ? 1 : 0;
}

// Answers 0 when the count cannot be read, the same as for a table without fields.
short CDbMergeTable::getFieldCount() {
    short n = 0;
    guarded([&] { n = GetFieldCount(); });
    return n;
}

bool CDbMergeTable::getCachedFieldInfo(int index, short fieldCount, CDaoFieldInfo& info,
                                       std::vector<FieldInfoCached>& cache) {
    size_t n = fieldCount > 0 ? static_cast<size_t>(fieldCount) : 0;
    // A cache shorter than the table is only grown, and the call counts as a miss. With an empty
    // cache and 5 fields, the first call makes 5 unfilled entries and answers false, and
    // getFieldInfo then fills the one it reads.
    if (cache.empty() || cache.size() < n) {
        cache.resize(n);
        return false;
    }
    if (index >= 0 && static_cast<size_t>(index) < cache.size() &&
        cache[static_cast<size_t>(index)].filled) {
        info = cache[static_cast<size_t>(index)].info;
        return true;
    }
    return false;
}

// Looks in the cache of each requested level first, then asks DAO and stores the answer under each
// requested level.
int CDbMergeTable::getFieldInfo(int index, CDaoFieldInfo& info, unsigned long options) {
    short n = 0;
    if (!guarded([&] { n = GetFieldCount(); })) {
        return 0;
    }
    // An index out of range, such as -1 for a column the table lacks, bypasses the caches and goes
    // to DAO, so that they are never indexed with it.
    const bool inRange = index >= 0 && index < n;
    // Each level has its own cache because the levels fill different parts of the info: an entry
    // read for primary info alone does not answer a call that asks only for all info.
    struct Level {
        unsigned long bit;
        std::vector<FieldInfoCached>* cache;
    } levels[] = {{AFX_DAO_PRIMARY_INFO, &primaryInfoCache},
                  {AFX_DAO_SECONDARY_INFO, &secondaryInfoCache},
                  {AFX_DAO_ALL_INFO, &allInfoCache}};
    if (inRange) {
        for (const auto& level : levels) {
            if ((options & level.bit) && getCachedFieldInfo(index, n, info, *level.cache)) {
                return 1;
            }
        }
    }
    if (!guarded([&] { GetFieldInfo(index, info, options); })) {
        return 0;
    }
    if (inRange) {
        for (const auto& level : levels) {
            if (options & level.bit) {
                auto& cache = *level.cache;
                if (cache.size() < static_cast<size_t>(n)) {
                    cache.resize(static_cast<size_t>(n));
                }
                cache[static_cast<size_t>(index)].filled = true;
                cache[static_cast<size_t>(index)].info = info;
            }
        }
    }
    return 1;
}

int CDbMergeTable::getFieldName(int index, CString& name) {
    CDaoFieldInfo info;
    if (!getFieldInfo(index, info, AFX_DAO_PRIMARY_INFO)) {
        return 0;
    }
    name = info.m_strName;
    return 1;
}

int CDbMergeTable::getIndexInfo(int index, CDaoIndexInfo& info, unsigned long options) {
    return guarded([&] { GetIndexInfo(index, info, options); }) ? 1 : 0;
}

int CDbMergeTable::createIndex(CDaoIndexInfo& info) {
    return guarded([&] { CreateIndex(info); }) ? 1 : 0;
}

// Counts the records of any table in the same database, not necessarily the one open here. A
// result of 0 stands for an empty table as well as for a refused name or a failed query.
LONG CDbMergeTable::getRecordCount(const CString& table) {
    if (!merge::detail::CheckBracketSafe(reportDaoErrors, table, L"DAO.Recordset")) {
        return 0;
    }
    CDbMergeRecordSet records(m_pDatabase, true);
    CString sql;
    sql.Format(L"SELECT COUNT(*) AS TOTAL FROM [%s]", table);  // counted from the b-tree, no row read
    if (!records.open(AFX_DAO_USE_DEFAULT_TYPE, sql, dbForwardOnly)) {
        return 0;
    }
    LONG count = 0;
    if (!records.IsEOF()) {
        records.getLongVal(L"TOTAL", count);
    }
    records.close();
    return count;
}

// Answers false when the count cannot be read, so a table is called empty only on proof.
bool CDbMergeTable::isEmpty() {
    LONG n = 0;
    if (!guarded([&] { n = GetRecordCount(); })) {
        return false;
    }
    return n < 1;
}

// Answers false when the attributes cannot be read, so such a table is treated as an ordinary one;
// isHiddenTable does the same.
bool CDbMergeTable::isSystemTable() {
    LONG a = 0;
    if (!guarded([&] { a = GetAttributes(); })) {
        return false;
    }
    return (a & dbSystemObject) != 0;
}

bool CDbMergeTable::isHiddenTable() {
    LONG a = 0;
    if (!guarded([&] { a = GetAttributes(); })) {
        return false;
    }
    return (a & dbHiddenObject) != 0;
}

// Accepts any detected type and does not compare it with the kinds a catalog may hold.
bool CDbMergeTable::isValidCatalogTable() {
    return !isSystemTable() && !isHiddenTable() && tableType != DbMerge::kNoType;
}

// Builds on the catalog test and adds one exclusion, the PLC messages table.
bool CDbMergeTable::isValidPlcTable() {
    return isValidCatalogTable() && tableType != DbMerge::kPlcMessages;
}

// Sets the type and its layout without looking at the table's actual columns, so the table must
// already have that layout.
void CDbMergeTable::upgrade(DbMerge::TableType type) {
    tableType = type;
    xqblknamPresent = false;
    weblinkPresent = false;
    switch (type) {
        case DbMerge::kComponent:
            xqblknamPresent = true;
            weblinkPresent = true;
            symbolColumnsPresent = true;
            // With the record number at 18, the column methods give 16 for the first symbol
            // column, 15 for XQBLKNAM and 14 for WEBLINK.
            recnumColumn = 18;
            break;
        case DbMerge::kPinList:
        case DbMerge::kTerminalProperties:
        case DbMerge::kCrossReferenceGraphics:
        case DbMerge::kFamilyDescriptions:
            recnumColumn = 0;
            break;
        case DbMerge::kCableWireConductors:
        case DbMerge::kListBoxDefinitions:
            recnumColumn = 4;
            break;
        case DbMerge::kListBoxDefinitions2:
            recnumColumn = 17;
            break;
        case DbMerge::kPlcStyles:
        case DbMerge::kPlcManufacturers:
        case DbMerge::kPlcData:
        case DbMerge::kPlc:
        case DbMerge::kFootprint:
        case DbMerge::kManufacturerAliases:
            // These types leave recnumColumn as it was.
            break;
        default:
            recnumColumn = -1;
            break;
    }
}

// The two symbol columns stand directly before the record number, so a record number at 18 puts
// them at 16 and 17.
int CDbMergeTable::symbol2DColumn() const { return symbolColumnsPresent ? recnumColumn - 2 : -1; }

// XQBLKNAM stands before the symbol columns when there are any: 18 - 3 gives 15 with them, 16 - 1
// gives 15 without.
int CDbMergeTable::xqblknamColumn() const {
    if (symbolColumnsPresent && xqblknamPresent) {
        return recnumColumn - 3;
    }
    return xqblknamPresent ? recnumColumn - 1 : -1;
}

int CDbMergeTable::weblinkColumn() const {
    if (!weblinkPresent) {
        return -1;
    }
    // Starts just before the record number and steps back over each optional group present. With
    // XQBLKNAM and the symbols, 18 - 1 - 1 - 2 gives 14; with neither, 15 - 1 also gives 14.
    int column = recnumColumn - 1;
    if (xqblknamPresent) {
        column -= 1;
    }
    if (symbolColumnsPresent) {
        column -= 2;
    }
    return column;
}

// The second list box layout has one more column ahead of this field, hence 2 instead of 1. A
// table without a detected type gives -1.
int CDbMergeTable::idxMFGfield() const {
    if (tableType == DbMerge::kListBoxDefinitions2) {
        return 2;
    }
    return tableType == DbMerge::kNoType ? -1 : 1;
}

int CDbMergeTable::idxTablefield() const {
    return tableType == DbMerge::kListBoxDefinitions || tableType == DbMerge::kListBoxDefinitions2
               ? 0
               : -1;
}

// Gives -1 for types without this field, so the result must be checked before it is used as a
// column index; idxTablefield and idxASSYCODEfield follow the same rule.
int CDbMergeTable::idxCATfield() const {
    switch (tableType) {
        case DbMerge::kComponent:
        case DbMerge::kCableWireConductors:
            return 0;
        case DbMerge::kPinList:
        case DbMerge::kTerminalProperties:
            return 2;
        default:
            return -1;
    }
}

int CDbMergeTable::idxASSYCODEfield() const {
    switch (tableType) {
        case DbMerge::kComponent:
            return 7;
        case DbMerge::kPinList:
        case DbMerge::kTerminalProperties:
            return 3;
        default:
            return -1;
    }
}

// The keys last until clear runs, so they must be inserted after the table is opened.
bool CDbMergeTable::mapInsert(const CString& key, LONG recnum, LONG* kept) {
    return keyMap.insert(key.view(), recnum, kept);
}

bool CDbMergeTable::mapFind(const CString& key, LONG& recnum) const {
    return keyMap.find(key.view(), recnum);
}

// Answers the destination's column for a source column. -2 means that the layouts give the column
// no place there, and -1 that the computed or named column does not exist in the destination. The
// cases are tried from the most specific to the general shift, so their order matters.
int CDbMergeTable::mapFieldIndexToDestTable(int index, CDbMergeTable& dest) {
    const int destCount = dest.getFieldCount();
    // Turns a position past the destination's last column into -1: with 16 columns, 15 stays and
    // 16 becomes -1.
    auto bounded = [&](int column) { return column < destCount ? column : -1; };
    const bool sourceListBox = isListBoxDefTable();
    if (sourceListBox) {
        if (tableType == DbMerge::kListBoxDefinitions2 &&
            dest.tableType == DbMerge::kListBoxDefinitions) {
            // Only five columns of the longer layout exist in the shorter one. The manufacturer
            // field goes from 2 to 1 and the record number from 17 to 4, matching idxMFGfield and
            // upgrade.
            switch (index) {
                case 0:
                    return 0;
                case 2:
                    return 1;
                case 4:
                    return 2;
                case 5:
                    return 3;
                case 17:
                    return 4;
                default:
                    return -2;
            }
        }
        if (tableType == DbMerge::kListBoxDefinitions &&
            dest.tableType == DbMerge::kListBoxDefinitions2) {
            // The exact reverse of the table above, so a column carried over and back keeps its
            // index.
            switch (index) {
                case 0:
                    return 0;
                case 1:
                    return 2;
                case 2:
                    return 4;
                case 3:
                    return 5;
                case 4:
                    return 17;
                default:
                    return -2;
            }
        }
        // Other pairs with a list box source keep the position, as far as the destination has that
        // many columns.
        return bounded(index);
    }
    // Terminal properties: the fixed columns by position, every other one by its name (a
    // source without INTERNALJUMPER has its own columns where the destination has that one).
    if (tableType == DbMerge::kTerminalProperties &&
        dest.tableType == DbMerge::kTerminalProperties && index >= 9) {
        CString name;
        if (!getFieldName(index, name)) {
            return -1;
        }
        // Starts at 9 because the columns before it are matched by position and must not be taken
        // for a named match.
        for (int j = 9; j < destCount; ++j) {
            CString other;
            if (dest.getFieldName(j, other) && other.CompareNoCase(name) == 0) {
                return j;
            }
        }
        return -1;
    }
    // A component table's record number goes to the other component table's record-number
    // column, whatever optional columns either layout has.
    if (tableType == DbMerge::kComponent && dest.tableType == DbMerge::kComponent &&
        index == recnumColumn && dest.recnumColumn >= 0) {
        // With a source record number at 18 and a destination's at 16, index 18 gives 16. Settling
        // this first keeps the shifts below from misplacing the record number.
        return bounded(dest.recnumColumn);
    }
    if (symbolColumnsPresent && !dest.symbolColumnsPresent && index >= 16) {
        // The source's two symbol columns have no counterpart here.
        if (index == 16 || index == 17) {
            return -2;
        }
        if (index == 18) {
            return 16;
        }
    } else if (!symbolColumnsPresent && dest.symbolColumnsPresent && index >= 16) {
        // The destination's symbols take 16 and 17, so whatever the source has at 16 goes to 18
        // and later columns also move up by two.
        if (index == 16) {
            return 18;
        }
        return bounded(index + 2);
    }
    // A destination without WEBLINK has its record number at 14: the source's WEBLINK has
    // no place there, as XQBLKNAM and the symbols have none.
    if (weblinkPresent && !dest.weblinkPresent && index == weblinkColumn()) {
        return -2;
    }
    if (xqblknamPresent == dest.xqblknamPresent) {
        return bounded(index);
    }
    if (xqblknamPresent && !dest.xqblknamPresent) {
        // The source's XQBLKNAM at 15 is dropped: columns before it keep their place and later
        // ones close the gap, so 16 goes to 15.
        if (index < 15) {
            return bounded(index);
        }
        if (index == 15) {
            return -2;
        }
        return bounded(index - 1);
    }
    if (weblinkPresent) {
        // Only the destination has XQBLKNAM: WEBLINK stays at 14, and 15 goes to 16 to leave its
        // place free.
        return bounded(index < 15 ? index : index + 1);
    }
    // The source has neither optional column, so its columns from 14 on skip both places: 13 stays
    // 13 and 14 goes to 16.
    return bounded(index < 14 ? index : index + 2);
}
