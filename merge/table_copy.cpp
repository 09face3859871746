// The table copy and the record copies (table_copy.h).
#include "merge/table_copy.h"

#include <algorithm>
#include <vector>

#include "merge/dao_guard.h"
#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/file_utils.h"
#include "merge/report_file.h"
#include "merge/table_merger.h"
#include "merge/wildcard.h"
#include "platform/win/strings.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;

namespace {

// Report entries of the field checks.
constexpr UINT kMismatch = 5045;
constexpr UINT kSourceFieldUnreadable = 5057;
constexpr UINT kDestFieldUnreadable = 5058;
constexpr UINT kColumnNotAltered = 5059;
constexpr UINT kMemoIntoText = 5130;

// The standard component columns, by index.
const wchar_t* const kComponentColumns[19] = {
    L"CATALOG",        L"MANUFACTURER",   L"DESCRIPTION",  L"QUERY1",       L"QUERY2",
    L"MISCELLANEOUS1", L"MISCELLANEOUS2", L"ASSEMBLYCODE", L"ASSEMBLYLIST", L"ASSEMBLYQUANTITY",
    L"USER1",          L"USER2",          L"USER3",        L"TEXTVALUE",    L"WEBLINK",
    L"XQBLKNAM",       L"SYMBOL2D",       L"SYMBOL3D",     L"RECNUM",
};

// The fixed type and size of the first ten terminal-property columns.
const short kTermPropTypes[10] = {dbLong, dbText, dbText, dbText, dbText,
                                  dbMemo, dbText, dbText, dbText, dbText};
// Entry i belongs to kTermPropTypes[i]. The Long column at 0 and the Memo column at 5 have size 0,
// as they carry no text length.
const LONG kTermPropSizes[10] = {0, 24, 60, 60, 8, 0, 255, 255, 255, 255};

// The assembly columns of a component table hold at least this many characters.
constexpr LONG kAssemblyWidth = 60;

bool isTextual(short type) { return type == dbText || type == dbMemo; }

// The ordinal is the one-based position in the new table, while the loops below count fields from
// 0: INTERNALJUMPER, the field of index 9, is made with ordinal 10.
CDaoFieldInfo newField(const wchar_t* name, short type, LONG size, LONG attributes, short ordinal,
                       bool allowZeroLength) {
    CDaoFieldInfo f;
    f.m_strName = name;
    f.m_nType = type;
    f.m_lSize = size;
    f.m_lAttributes = attributes;
    f.m_nOrdinalPosition = ordinal;
    f.m_bRequired = FALSE;
    f.m_bAllowZeroLength = allowZeroLength ? TRUE : FALSE;
    return f;
}

// Answers 1 or 0, and 0 for a null database. A CDbMergeDatabase runs the statement through its own
// execute; another DAO database runs it with dbFailOnError, without which DAO can pass over rows
// it could not change and report no error.
int executeOn(CDaoDatabase* db, const CString& sql) {
    if (db != nullptr && db->IsKindOf(RUNTIME_CLASS(CDbMergeDatabase))) {
        return static_cast<CDbMergeDatabase*>(db)->execute(sql);
    }
    return db != nullptr && Guarded(true, [&] { db->Execute(sql, dbFailOnError); }) ? 1 : 0;
}

// A name that could not be read comes back empty. planRecordCopy treats that as a failure, so two
// unreadable names cannot make a valid plan.
CString tableName(CDbMergeTable& table) {
    CString name;
    Guarded(table.reportsDaoErrors(), [&] { name = table.GetName(); });
    return name;
}

// Does nothing when no edit is pending, so the failure paths of the record copies can call it
// without knowing how far the row got. An error of the cancel itself is not passed on, since the
// row has failed already.
void cancelEdit(CDbMergeRecordSet& rows) {
    Guarded(false, [&] {
        if (rows.GetEditMode() != dbEditNone) rows.CancelUpdate();
    });
}

// These are the kinds whose fields validateFields pairs through mapFieldIndexToDestTable; the
// other kinds it knows are compared position by position.
bool isCatalogKind(DbMerge::TableType type) {
    switch (type) {
        case DbMerge::kComponent:
        case DbMerge::kPinList:
        case DbMerge::kCableWireConductors:
        case DbMerge::kListBoxDefinitions:
        case DbMerge::kTerminalProperties:
        case DbMerge::kCrossReferenceGraphics:
        case DbMerge::kFamilyDescriptions:
        case DbMerge::kListBoxDefinitions2:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- the plan of a record copy ----

bool RecordCopyPlan::matches(CDbMergeTable& source, CDbMergeTable& destination) const {
    // Addresses alone would not do: the same table object can be opened on another table, or a new
    // object can lie where an old one was. The names are therefore read again for each row.
    return valid && sourceTable == &source && destTable == &destination &&
           sourceName == tableName(source) && destName == tableName(destination);
}

// Works out once where each source column goes, so that the record copies, which call this for
// every row, need not ask both tables for their layout again. A failed attempt leaves the plan
// invalid, and the next row tries anew. The plan does not notice a layout changed under the same
// name; overwriteTable drops it for that reason.
bool CDbMergeManager::planRecordCopy(CDbMergeTable& source, CDbMergeTable& destination) {
    RecordCopyPlan& plan = *copyPlan;
    if (plan.matches(source, destination)) {
        return true;
    }
    plan = RecordCopyPlan();
    // A table has at least one field: 0 is a read that failed.
    const short sourceCount = source.getFieldCount();
    const short destCount = destination.getFieldCount();
    if (sourceCount <= 0 || destCount <= 0) {
        return false;
    }
    // The mapping reads the destination's layout on every call; it is read twice and must
    // agree, so that a read that failed once cannot leave a column out of every row.
    std::vector<int> first;
    std::vector<int> second;
    for (auto* pass : {&first, &second}) {
        for (short i = 0; i < sourceCount; ++i) {
            pass->push_back(source.mapFieldIndexToDestTable(i, destination));
        }
    }
    if (first != second || destination.getFieldCount() != destCount) {
        return false;
    }
    for (short i = 0; i < sourceCount; ++i) {
        RecordCopyPlan::Column c;
        c.source = i;
        // Two indexes are kept apart: dest says where position i lands, mapped says from which
        // source field its value is read. With a map entry 3 -> 5, position 2 keeps its own
        // destination but takes the value of field 4.
        c.mapped = GetMappedFieldIndex(source, i);
        c.dest = first[static_cast<size_t>(i)];
        // A column with no destination stays in the plan with dest negative and without field
        // infos; the record copies must test dest before they use either info.
        if (c.dest >= 0) {
            // The secondary level is needed for the destination because it brings Required and
            // AllowZeroLength, which decide how empty texts are stored. Of the source the type is
            // enough, and the primary level has it.
            if (!destination.getFieldInfo(c.dest, c.destInfo, AFX_DAO_SECONDARY_INFO) ||
                !source.getFieldInfo(c.mapped, c.sourceInfo, AFX_DAO_PRIMARY_INFO)) {
                return false;
            }
        }
        plan.columns.push_back(c);
    }
    plan.sourceTable = &source;
    plan.destTable = &destination;
    plan.sourceName = tableName(source);
    plan.destName = tableName(destination);
    plan.valid = !plan.sourceName.IsEmpty() && !plan.destName.IsEmpty();
    return plan.valid;
}

// ---- fields of a merged table ----

int CDbMergeManager::GetMappedFieldIndex(CDbMergeTable& table, int index) {
    // The map counts fields from 1 and the code from 0, hence the +1 and -1: an entry 3 -> 5 turns
    // index 2 into 4. A table or field without an entry keeps its index. The early return saves
    // reading the table's name for each field when there is no map at all.
    if (fieldMap.empty()) {
        return index;
    }
    auto entry = fieldMap.find(tableName(table));
    if (entry == fieldMap.end()) {
        return index;
    }
    auto field = entry->second.find(index + 1);
    return field == entry->second.end() ? index : field->second - 1;
}

// Drops the table's whole map, not just the offending entry, when it moves a protected column, so
// the table is then copied in its own layout. Call it before the map is used, as fields already
// created by it would not follow.
void CDbMergeManager::ValidateMappedField(CDbMergeTable& table) {
    auto entry = fieldMap.find(tableName(table));
    if (entry == fieldMap.end()) {
        return;
    }
    std::vector<int> keys;
    switch (table.getTableType()) {
        case DbMerge::kComponent:
            keys = {0, 1, 7, 8};
            break;
        case DbMerge::kPinList:
        case DbMerge::kTerminalProperties:
            keys = {1, 2, 3};
            break;
        case DbMerge::kCableWireConductors:
            keys = {0, 1, 2};
            break;
        case DbMerge::kListBoxDefinitions:
        case DbMerge::kListBoxDefinitions2:
            keys = {0};
            break;
        case DbMerge::kCrossReferenceGraphics:
            break;
        default:
            return;  // other kinds: nothing is protected
    }
    // The AutoNumber column is protected too; for cross-reference graphics it is the only one. A
    // negative index means the table has none.
    if (table.autoNumColumn() >= 0) {
        keys.push_back(table.autoNumColumn());
    }
    for (int key : keys) {
        // keys holds indexes from 0 and the map positions from 1. The method returns right after
        // the erase, since entry is no longer valid then.
        if (entry->second.count(key + 1) != 0) {
            fieldMap.erase(entry);
            return;
        }
    }
}

// Gives the definition for position index of the new table: type, size and flags of the mapped
// field, so that its values fit, under the name of the position itself.
bool CDbMergeManager::mappedFieldInfo(CDbMergeTable& source, int index, CDaoFieldInfo& info) {
    const int mapped = GetMappedFieldIndex(source, index);
    if (!source.getFieldInfo(mapped, info, AFX_DAO_ALL_INFO)) {
        return false;
    }
    if (mapped != index) {
        // The value moves, the layout stays: the field keeps the name of its own position, so
        // two moved fields never share one.
        CString own;
        if (!source.getFieldName(index, own)) {
            return false;
        }
        info.m_strName = own;
        info.m_strSourceField = own;
    }
    return true;
}

// Here ordinal counts from 0 and is the place in the new table, not in the source. Positions 3 to
// 6, 10 to 12 and those from 19 on keep the source's names. Both names are set together, so that
// the field does not still refer to its former one. An assembly column of 24 characters becomes
// 60; one of 80 stays.
void CDbMergeManager::reviseField(CDaoFieldInfo& info, int ordinal) {
    static const int kRenamed[] = {0, 1, 2, 7, 8, 9, 13, 14, 15, 16, 17, 18};
    if (std::find(std::begin(kRenamed), std::end(kRenamed), ordinal) != std::end(kRenamed)) {
        info.m_strName = kComponentColumns[ordinal];
        info.m_strSourceField = kComponentColumns[ordinal];
    }
    if ((ordinal == 7 || ordinal == 8) && info.m_lSize < kAssemblyWidth) {
        info.m_lSize = kAssemblyWidth;
    }
}

// The mapped copy: any kind without its own variant.
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination) {
    for (int i = 0; i < currentFieldCount; ++i) {
        CDaoFieldInfo info;
        if (!mappedFieldInfo(source, i, info)) {
            return 0;
        }
        // The position read from the source is replaced by a count from 1 without gaps, so the new
        // fields follow the loop's order whatever numbers the source holds.
        info.m_nOrdinalPosition = static_cast<short>(i + 1);
        if (!destination.createField(info)) {
            return 0;
        }
    }
    return 1;
}

// The Int2Type argument carries no data; its number picks the overload at compile time. This
// variant copies position by position and does not consult the field map, unlike the mapped copy
// above.
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<9>) {
    for (int i = 0; i < currentFieldCount; ++i) {
        CDaoFieldInfo info;
        if (!source.getFieldInfo(i, info, AFX_DAO_ALL_INFO)) {
            return 0;
        }
        info.m_nOrdinalPosition = static_cast<short>(i + 1);
        if (!destination.createField(info)) {
            return 0;
        }
    }
    return 1;
}

namespace {

// The copy with the source's first index; with zeroLength every Text or Memo field allows
// zero-length texts.
int copyWithIndex(CDbMergeManager& m, CDbMergeTable& source, CDbMergeTable& destination,
                  bool zeroLength) {
    short indexes = 0;
    if (!Guarded(source.reportsDaoErrors(), [&] { indexes = source.GetIndexCount(); })) {
        return 0;
    }
    CDaoIndexInfo index;
    const bool withIndex = indexes > 0;
    // A source without an index is no error: the fields are then copied alone. The index is read
    // before the first field is made, so a failed read stops the copy while the destination is
    // still untouched.
    if (withIndex && !source.getIndexInfo(0, index, AFX_DAO_SECONDARY_INFO)) {
        return 0;
    }
    for (int i = 0; i < m.currentFieldCount; ++i) {
        CDaoFieldInfo info;
        if (!source.getFieldInfo(i, info, AFX_DAO_ALL_INFO)) {
            return 0;
        }
        // The flag is only ever switched on: a field that already allows zero-length texts keeps
        // that in both variants, and types other than Text and Memo are left alone.
        if (zeroLength && isTextual(info.m_nType) && !info.m_bAllowZeroLength) {
            info.m_bAllowZeroLength = TRUE;
        }
        info.m_nOrdinalPosition = static_cast<short>(i + 1);
        if (!destination.createField(info)) {
            return 0;
        }
    }
    // Made once its fields are all there.
    return !withIndex || destination.createIndex(index) ? 1 : 0;
}

}  // namespace

int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<5>) {
    return copyWithIndex(*this, source, destination, false);
}
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<6>) {
    return copyWithIndex(*this, source, destination, false);
}
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<12>) {
    return copyWithIndex(*this, source, destination, false);
}
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<7>) {
    return copyWithIndex(*this, source, destination, true);
}
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<8>) {
    return copyWithIndex(*this, source, destination, true);
}

int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<11>) {
    CString ninth;
    // The count is tested first, so that index 9 is not asked of a shorter table. The name is
    // compared without regard to case; a tenth field of another name counts as no INTERNALJUMPER,
    // and one is added.
    const bool hasJumper = currentFieldCount > 9 && source.getFieldName(9, ninth) &&
                           ninth.CompareNoCase(L"INTERNALJUMPER") == 0;
    int result = 1;
    short ordinal = 1;
    for (int i = 0; i < currentFieldCount; ++i) {
        if (i == 9 && !hasJumper) {
            ++ordinal;  // the tenth position is INTERNALJUMPER's
        }
        CDaoFieldInfo info;
        if (!source.getFieldInfo(i, info, AFX_DAO_ALL_INFO)) {
            result = 0;
            break;
        }
        // Size is replaced only together with the type. A Text field of 40 characters at index 2
        // stays at 40 though the table says 60, while a Memo there becomes Text of 60.
        if (i < 10 && info.m_nType != kTermPropTypes[i]) {
            info.m_nType = kTermPropTypes[i];
            info.m_lSize = kTermPropSizes[i];
        }
        info.m_nOrdinalPosition = ordinal++;
        if (!destination.createField(info)) {
            result = 0;
            break;
        }
    }
    // Made last but given position 10, which the loop left free: in a source of 11 fields without
    // it, the first nine get 1 to 9 and the other two 11 and 12. After a failed loop result stays
    // 0, whether or not this field can be made.
    if (!hasJumper) {
        CDaoFieldInfo jumper =
            newField(L"INTERNALJUMPER", dbText, 255, dbVariableField | dbUpdatableField, 10, false);
        if (!destination.createField(jumper)) {
            result = 0;
        }
    }
    return result;
}

// Copies a component table and puts in the standard columns its source lacks, each just before the
// source field that follows it in the standard order. In a source of 15 fields with none of them,
// field 14 is reached with ordinal 15; WEBLINK takes 15, XQBLKNAM 16, SYMBOL2D 17 and SYMBOL3D 18,
// and field 14 itself gets 19.
int CDbMergeManager::_createFields(CDbMergeTable& source, CDbMergeTable& destination, Int2Type<1>) {
    const bool hasWeb = source.hasWEBLINK();
    const bool hasXq = source.hasXQBLKNAM();
    const bool hasSymbols = source.hasSYMBOLCOL();
    bool webInserted = false;
    short ordinal = 1;
    auto make = [&](CDaoFieldInfo info) { return destination.createField(info) == 1; };
    for (int i = 0; i < currentFieldCount; ++i) {
        if (!hasWeb && i == 14) {
            if (!make(newField(L"WEBLINK", dbText, 255, dbVariableField, 15, false))) return 0;
            ++ordinal;
            webInserted = true;
        }
        // With WEBLINK in the source, XQBLKNAM belongs before index 15. When WEBLINK has just been
        // put in, the source is one field behind, so it belongs before index 14, in the same pass
        // and after WEBLINK.
        if (!hasXq && ((hasWeb && i == 15) || (webInserted && i == 14))) {
            if (!make(newField(L"XQBLKNAM", dbText, 255, dbVariableField, 16, false))) return 0;
            ++ordinal;
        }
        // The symbol columns stand at index 16 of a full layout. The source index is 15 when
        // XQBLKNAM is missing and 14 when WEBLINK is missing as well. This test must follow the
        // two insertions above, as they move ordinal on to 17.
        const bool symbolsHere = (hasWeb && hasXq && i == 16) || (hasWeb && !hasXq && i == 15) ||
                                 (!hasWeb && !hasXq && i == 14);
        if (!hasSymbols && symbolsHere) {
            const LONG memo = dbVariableField | dbUpdatableField;
            if (!make(newField(L"SYMBOL2D", dbMemo, 0, memo, 17, true)) ||
                !make(newField(L"SYMBOL3D", dbMemo, 0, memo, 18, true))) {
                return 0;
            }
            ordinal += 2;
        }
        CDaoFieldInfo info;
        if (!mappedFieldInfo(source, i, info)) {
            return 0;
        }
        // The name follows the new position, not i: in the example of 15 fields, source field 14
        // arrives with ordinal 19 and takes the name at index 18, RECNUM.
        reviseField(info, ordinal - 1);
        info.m_nOrdinalPosition = ordinal;
        if (!make(info)) {
            return 0;
        }
        ++ordinal;
    }
    return 1;
}

// Picks the copy variant by the source's kind; the tag numbers must agree with the overloads
// above. The table is appended only when all its fields were made, so a half-made definition is
// not added to the database.
int CDbMergeManager::createFields(CDbMergeTable& source, CDbMergeTable& destination) {
    const DbMerge::TableType type = source.getTableType();
    int created = 0;
    switch (type) {
        case DbMerge::kComponent:
            created = _createFields(source, destination, Int2Type<1>());
            break;
        case DbMerge::kPlcStyles:
            created = _createFields(source, destination, Int2Type<5>());
            break;
        case DbMerge::kPlcManufacturers:
            created = _createFields(source, destination, Int2Type<6>());
            break;
        case DbMerge::kManufacturerAliases:
            created = _createFields(source, destination, Int2Type<12>());
            break;
        case DbMerge::kPlcData:
            created = _createFields(source, destination, Int2Type<7>());
            break;
        case DbMerge::kPlc:
            created = _createFields(source, destination, Int2Type<8>());
            break;
        case DbMerge::kFootprint:
            created = _createFields(source, destination, Int2Type<9>());
            break;
        case DbMerge::kTerminalProperties:
            created = _createFields(source, destination, Int2Type<11>());
            break;
        default:
            created = _createFields(source, destination);
            break;
    }
    destination.upgrade(type);
    return created == 1 ? destination.append() : 0;
}

// Checks that the source's rows fit an existing destination and, for the catalog kinds, changes
// the destination where it can: missing columns are added and short Text columns widened. Columns
// of differing type are collected and reported in one entry at the end. Answers 1 when the copy
// may go on, else 0; changes already made are not taken back.
int CDbMergeManager::validateFields(CDbMergeTable& source, CDbMergeTable& destination) {
    const DbMerge::TableType type = source.getTableType();
    CString mismatch;
    bool changed = false;
    auto error = [&](UINT id) {
        if (report) report->writeError(id);
        return 0;
    };
    auto widen = [&](const CString& column, LONG size) {
        CString sql;
        // Both names go between square brackets in the statement, so a name that IsBracketSafe
        // turns down leaves sql empty and ends as a column that could not be altered. For column C
        // of table T and size 80 it reads ALTER TABLE [T] ALTER COLUMN [C] TEXT(80).
        if (IsBracketSafe(currentDestTable) && IsBracketSafe(column)) {
            sql.Format(L"ALTER TABLE [%s] ALTER COLUMN [%s] TEXT(%d)", currentDestTable, column,
                       static_cast<int>(size));
        }
        if (sql.IsEmpty() || executeOn(destination.m_pDatabase, sql) != 1) {
            if (report) report->writeErrorFormat(kColumnNotAltered, column);
            return false;
        }
        changed = true;
        return true;
    };
    int result = 1;
    if (isCatalogKind(type)) {
        for (int i = 0; i < currentFieldCount && result == 1; ++i) {
            CDaoFieldInfo s;
            if (!source.getFieldInfo(GetMappedFieldIndex(source, i), s, AFX_DAO_ALL_INFO)) {
                result = error(kSourceFieldUnreadable);
                break;
            }
            // Three answers matter here: -2 passes the field over, -1 means the destination has no
            // such column, and 0 or more is the column's index. Pin lists do not gain columns, so
            // for them -1 is passed over further down.
            const int j = source.mapFieldIndexToDestTable(i, destination);
            if (j == -2) {
                continue;
            }
            if (j == -1 && type != DbMerge::kPinList) {
                // The new column goes behind the existing ones, which keep their positions.
                // Assembly columns are made with at least 60 characters, as in a newly created
                // table.
                s.m_nOrdinalPosition = static_cast<short>(destination.getFieldCount() + 1);
                if (type == DbMerge::kComponent && (i == 7 || i == 8)) {
                    s.m_lSize = std::max(s.m_lSize, kAssemblyWidth);
                }
                if (!destination.createField(s)) {
                    result = 0;
                    break;
                }
                changed = true;
                continue;
            }
            if (destination.isPinListTable() && destination.getFieldCount() <= i) {
                break;  // the rest of a longer pin list has nowhere to go
            }
            if (j < 0) {
                continue;
            }
            CDaoFieldInfo d;
            if (!destination.getFieldInfo(j, d, AFX_DAO_PRIMARY_INFO)) {
                result = error(kDestFieldUnreadable);
                break;
            }
            // The minimum width is applied before source and destination are compared, and d is
            // brought up to date for that comparison. With 24 characters here and 80 in the
            // source, the column is widened to 60 and then, further down, to 80.
            if (type == DbMerge::kComponent && (j == 7 || j == 8) && d.m_lSize < kAssemblyWidth) {
                if (!widen(d.m_strName, kAssemblyWidth)) {
                    result = 0;
                    break;
                }
                d.m_lSize = kAssemblyWidth;
            }
            if (s.m_nType != d.m_nType) {
                const bool textual = isTextual(s.m_nType) && isTextual(d.m_nType);
                // Pin lists and terminal properties may exchange Text and Memo. A Memo going into
                // a Text column gets an entry in the report, since its texts may be longer than
                // the column. Any other difference of type goes into the mismatch list, and the
                // check goes on, so the report can name several columns at once.
                if ((type == DbMerge::kPinList || type == DbMerge::kTerminalProperties) && textual) {
                    if (s.m_nType == dbMemo && d.m_nType == dbText && report) {
                        report->writeEntry(kMemoIntoText, d.m_strName);
                    }
                } else {
                    appendListItem(mismatch, s.m_strName);
                    continue;
                }
            }
            if (s.m_lSize > d.m_lSize) {
                if (s.m_nType != dbText) {
                    result = 0;
                } else if (d.m_nType == dbText) {
                    // A Text column is widened to the source's size. A Memo destination passes as
                    // it is: its size reads 0, so a Text source looks longer although the Memo has
                    // room for it.
                    if (!widen(d.m_strName, s.m_lSize)) result = 0;
                } else if (d.m_nType != dbMemo) {
                    result = 0;
                }
            }
        }
    } else if (type == DbMerge::kPlcStyles || type == DbMerge::kPlcManufacturers ||
               type == DbMerge::kPlcData || type == DbMerge::kFootprint ||
               type == DbMerge::kManufacturerAliases || type == DbMerge::kPlc) {
        // These kinds are compared by position and the destination is not altered. For the PLC
        // kind, positions beyond the end of either table are passed over, so the two may differ in
        // length.
        const bool plc = type == DbMerge::kPlc;
        const short sourceCount = source.getFieldCount();
        for (int i = 0; i < currentFieldCount; ++i) {
            if (plc && i >= sourceCount) {
                continue;
            }
            CDaoFieldInfo s;
            if (!source.getFieldInfo(i, s, AFX_DAO_ALL_INFO)) {
                result = error(kSourceFieldUnreadable);
                break;
            }
            if (plc && i >= destination.getFieldCount()) {
                continue;
            }
            CDaoFieldInfo d;
            if (!destination.getFieldInfo(i, d, AFX_DAO_PRIMARY_INFO)) {
                result = error(kDestFieldUnreadable);
                break;
            }
            // A source field longer than its destination counts as a mismatch, except at index 3,
            // where only the type must agree.
            if (s.m_nType != d.m_nType || (s.m_lSize > d.m_lSize && i != 3)) {
                appendListItem(mismatch, s.m_strName);
            }
        }
    }
    // Done on failure as well: a column added or widened before the failure is really there, and
    // cached field infos would still describe the old layout.
    if (changed) {
        destination.clearFieldCaches();
    }
    if (result == 1 && !mismatch.IsEmpty()) {
        if (report) report->writeErrorFormat(kMismatch, mismatch);
        result = 0;
    }
    return result;
}

// ---- the table copy ----

int CDbMergeManager::overwriteTable(CDbMergeTable& source, CDbMergeTable& destination, bool created) {
    CDbMergeRecordSet rows(source.m_pDatabase, true);
    if (report) {
        // Written before the fields are checked, so that the entries of validateFields stand under
        // the header of their table.
        report->writeTableHeader(currentSourceTable, currentDestTable, currentTableType);
    }
    tableStatistics.reset();
    // The next step may add or widen columns. A plan left from before would still match by address
    // and name, and would copy rows with the old field infos.
    copyPlan->valid = false;
    tableStatistics.sourceRecords = source.getRecordCount(currentSourceTable);
    int result = 0;
    // No merger for the kind: fail before the destination gets a field.
    if (hasTableMerger(source.getTableType())) {
        if (created) {
            tableStatistics.destinationRecords = 0;
            result = createFields(source, destination);
        } else {
            // Counted before the merger runs, so that the summary shows the table as it was,
            // without the rows added now.
            tableStatistics.destinationRecords = destination.getRecordCount(currentDestTable);
            result = validateFields(source, destination);
        }
    }
    if (result == 1) {
        if (!rows.openAsSource(currentSourceTable)) {
            result = 0;
        } else {
            std::unique_ptr<CDbTableMerger> merger =
                makeTableMerger(source.getTableType(), this, &rows, &source, &destination);
            // Both values are taken just before the merge: a disk that was already marked full is
            // not blamed on this table, and only the commits made from here on are counted.
            const bool diskFullBefore = merge::detail::DiskFullMark();
            const uint64_t committedBefore = destination.m_pDatabase->GetCommittedWriteCount();
            result = merger ? merger->mergeTable(created, bulkSql) : 0;
            // The merger holds pointers to rows and must be gone before they are closed. The
            // commit count is read after that, so anything the merger commits while ending is
            // included.
            merger.reset();
            CDbTableMerger::closeRecords(rows);
            const long committed = static_cast<long>(
                destination.m_pDatabase->GetCommittedWriteCount() - committedBefore);
            const long written = tableStatistics.updated + tableStatistics.added;
            // In a bulk run the number of committed writes is not held against the rows; there
            // only the disk mark tells of a rollback.
            if ((!diskFullBefore && merge::detail::DiskFullMark()) ||
                (!bulkSql && committed < written)) {
                // Writes not yet committed were rolled back (a full disk, a failed commit, an
                // I/O error). Rows are written in turn, so the committed writes are the first
                // ones: they count, as updates first, then as additions; every other row
                // written counts as failed, and so does the table.
                const long keptUpdates = std::min(tableStatistics.updated, committed);
                // With 60 updates and 50 additions but 80 committed writes, the 60 updates stay,
                // 20 additions stay, and the other 30 rows are added to the failed ones.
                const long keptAdds = std::min(tableStatistics.added, committed - keptUpdates);
                tableStatistics.failed += written - keptUpdates - keptAdds;
                tableStatistics.updated = keptUpdates;
                tableStatistics.added = keptAdds;
                result = 0;
            }
            // Both 1 and -1 from the merger get a summary. A table that failed gets none, yet its
            // corrected counts still enter the block's totals below.
            if (report && (result == 1 || result == -1)) {
                report->writeTableSummary(tableStatistics);
            }
        }
    }
    blockStatistics.updatedRecords += tableStatistics.updated;
    blockStatistics.addedRecords += tableStatistics.added;
    blockStatistics.skippedRecords += tableStatistics.skipped;
    blockStatistics.failedRecords += tableStatistics.failed;
    // Source and destination belong to the caller and may be gone after this, so the pointers held
    // by the plan must not be used for a later table.
    copyPlan->valid = false;
    return result;
}

// ---- the record copies ----

int CDbMergeManager::checkFieldValueAndSet(CDbMergeRecordSet& rs, int fieldIndex,
                                           const CDaoFieldInfo& info, COleVariant& value) {
    // An empty text survives only where the field is required and allows zero-length texts;
    // elsewhere it becomes Null. A value of VT_EMPTY becomes Null where zero-length texts are not
    // allowed and is otherwise handed on as it is.
    const bool emptyText = value.vt == dao::VT_BSTR && value.bstrVal.empty();
    if (!info.m_bAllowZeroLength && (emptyText || value.vt == dao::VT_EMPTY)) {
        value = COleVariant::Null();
    } else if (!info.m_bRequired && emptyText) {
        value = COleVariant::Null();
    }
    return rs.setFieldValue(fieldIndex, value);
}

int CDbMergeManager::checkFieldCopyAndSet(CDbMergeRecordSet& rs, int fieldIndex,
                                          const CDaoFieldInfo& info, CDaoFieldCopy& value) {
    // A copy is never VT_EMPTY (a record set gives none), so only its empty text counts.
    if (value.IsEmptyText() && (!info.m_bAllowZeroLength || !info.m_bRequired)) {
        value.SetNull();
    }
    return rs.setFieldCopy(fieldIndex, value);
}

int CDbMergeManager::addRecord(CDbMergeTable& source, CDbMergeTable& destination,
                               CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                               const CatItem* item, const CString& vendor,
                               const RowHook& beforeUpdate) {
    // Opens the new row; overwriteRecord then closes it on each of its paths, with an update or a
    // cancel, so the caller has no pending row to clear up.
    if (!destRows.addNew()) {
        return 0;
    }
    return overwriteRecord(source, destination, sourceRows, destRows, item, vendor, beforeUpdate);
}

int CDbMergeManager::editRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                                const CatItem* item, const CString& vendor,
                                const RowHook& beforeUpdate) {
    // DAO edits the current record, so destRows must already stand on the row to be replaced.
    if (!destRows.edit()) {
        return 0;
    }
    return overwriteRecord(source, destination, sourceRows, destRows, item, vendor, beforeUpdate);
}

// Fills the row opened by addRecord or editRecord and writes it. Nothing is stored before the last
// line: a column that cannot be read or set, or a hook that refuses, cancels the row as a whole.
int CDbMergeManager::overwriteRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                     CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                                     const CatItem* item, const CString& vendor,
                                     const RowHook& beforeUpdate) {
    if (!planRecordCopy(source, destination)) {
        cancelEdit(destRows);
        return 0;
    }
    const int manufacturerColumn = destination.idxMFGfield();
    const int catalogColumn = destination.idxCATfield();
    const int assemblyColumn = destination.idxASSYCODEfield();
    const int sourceAuto = source.autoNumColumn();
    const int destAuto = destination.autoNumColumn();
    const bool pinList = source.isPinListTable();
    // One buffer, owned by the plan, serves all columns and rows. The plan must not be renewed
    // inside the loop, as the loop also runs over its columns.
    CDaoFieldCopy& copied = copyPlan->value;
    bool ok = true;
    for (const RecordCopyPlan::Column& c : copyPlan->columns) {
        // AutoNumber values are not carried over, neither out of the source's column nor into the
        // destination's, which the database fills itself.
        if (c.source == sourceAuto || c.dest < 0 || c.dest == destAuto) {
            continue;
        }
        const CString* text = nullptr;
        // Texts handed in by the caller take precedence over the source row. An empty vendor or a
        // null item means there is no such text, and the column is copied from the source like the
        // others.
        if (c.dest == manufacturerColumn && !vendor.IsEmpty()) {
            text = &vendor;
        } else if (c.dest == assemblyColumn && item != nullptr) {
            text = &item->value1;
        } else if (c.dest == catalogColumn && item != nullptr) {
            text = &item->value0;
        }
        int set = 0;
        if (text != nullptr) {
            COleVariant value;
            variantFromText(value, *text);
            set = checkFieldValueAndSet(destRows, c.dest, c.destInfo, value);
        } else {
            if (!sourceRows.getFieldCopy(c.mapped, copied)) {
                ok = false;
                break;
            }
            const LONG size = c.destInfo.m_lSize;
            // From source index 5 on, a pin-list text too long for its column is left out instead
            // of failing the row: 300 characters do not go into Text of 255. With a negative size
            // no text is taken at all. A Memo column takes any length.
            if (pinList && c.mapped > 4 && c.destInfo.m_nType != dbMemo &&
                (size < 0 ? copied.IsText() : copied.IsTextLongerThan(static_cast<size_t>(size)))) {
                continue;  // does not fit; a layout conversion may set it
            }
            set = checkFieldCopyAndSet(destRows, c.dest, c.destInfo, copied);
        }
        if (set != 1) {
            ok = false;
            break;
        }
    }
    if (ok && beforeUpdate) {
        // The hook comes after the columns, so it can replace values just copied or fill one that
        // was passed over, and it sees the row before it is stored.
        ok = beforeUpdate(destRows) == 1;
    }
    if (!ok) {
        cancelEdit(destRows);
        return 0;
    }
    return destRows.update();
}

int CDbMergeManager::addCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                       CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                                       const CatItem* item, const CString& vendor) {
    if (!destRows.addNew()) {
        return 0;
    }
    // The last argument marks a new row: the options that protect user fields, text value and web
    // link do not apply to it, and its block-name list starts with the source table's name.
    return overwriteCompTypeRecord(source, destination, sourceRows, destRows, item, vendor, true);
}

int CDbMergeManager::editCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                        CDbMergeRecordSet& sourceRows, CDbMergeRecordSet& destRows,
                                        const CatItem* item, const CString& vendor) {
    if (!destRows.edit()) {
        return 0;
    }
    return overwriteCompTypeRecord(source, destination, sourceRows, destRows, item, vendor, false);
}

// The variant for component tables, which relies on their fixed column positions and also fills
// block names and symbols. Some failures do not end the column loop at once, but a result of 0
// stays and the row is cancelled at the end.
int CDbMergeManager::overwriteCompTypeRecord(CDbMergeTable& source, CDbMergeTable& destination,
                                             CDbMergeRecordSet& sourceRows,
                                             CDbMergeRecordSet& destRows, const CatItem* item,
                                             const CString& vendor, bool isNew) {
    if (!planRecordCopy(source, destination)) {
        cancelEdit(destRows);
        return 0;
    }
    int result = 1;
    const int destAuto = destination.autoNumColumn();
    CDaoFieldCopy& copied = copyPlan->value;
    for (const RecordCopyPlan::Column& c : copyPlan->columns) {
        const int j = c.dest;
        if (j < 0 || j == destAuto) {
            continue;
        }
        // Columns behind the AutoNumber column lie outside the standard layout, so their types are
        // compared here. Another type there fails the row, except for an auto-increment column,
        // which is passed over.
        if (destAuto >= 0 && j > destAuto) {
            if (c.destInfo.m_lAttributes & dbAutoIncrField) {
                continue;
            }
            if (c.sourceInfo.m_nType != c.destInfo.m_nType) {
                result = 0;
                continue;
            }
        }
        // By index these are USER1 to USER3 (10 to 12), TEXTVALUE (13) and WEBLINK (14). Passing a
        // column over leaves the value the edited row already has.
        if (!isNew && ((j >= 10 && j <= 12 && options.maintainUserFields) ||
                       (j == 13 && options.maintainTextValue) || (j == 14 && options.maintainWebLink))) {
            continue;  // the existing row keeps it
        }
        int set = 0;
        // With an item, columns 0, 7 and 8 take value0, value1 and value2; column 1 takes the
        // vendor when there is one. The chain below tests j == 1 first because item may be null in
        // that case.
        if ((item != nullptr && (j == 0 || j == 7 || j == 8)) || (j == 1 && !vendor.IsEmpty())) {
            COleVariant value;
            variantFromText(value, j == 1   ? vendor
                                   : j == 0 ? item->value0
                                   : j == 7 ? item->value1
                                            : item->value2);
            set = checkFieldValueAndSet(destRows, j, c.destInfo, value);
        } else if (!sourceRows.getFieldCopy(c.mapped, copied)) {
            result = 0;
            continue;
        } else {
            set = checkFieldCopyAndSet(destRows, j, c.destInfo, copied);
        }
        if (set != 1) {
            result = 0;
            break;
        }
    }
    // Block names: the source table's name goes into the block-name list.
    const int xq = destination.xqblknamColumn();
    // Applies when the source has no XQBLKNAM column of its own and the two tables differ in name.
    // From source table A, a new row gets "A", and an existing list "B" becomes "B,A". A name
    // already matched by the list is not added again, and a list that cannot be read is left
    // alone.
    if (result == 1 && !source.hasXQBLKNAM() && destination.hasXQBLKNAM() && xq >= 0 &&
        currentSourceTable.Compare(currentDestTable) != 0) {
        CString text;
        bool write = false;
        if (isNew) {
            text = currentSourceTable;
            write = true;
        } else {
            CString existing;
            if (destRows.getStringValue(xq, existing)) {
                if (existing.IsEmpty()) {
                    text = currentSourceTable;
                    write = true;
                } else if (!matchWildcardList(currentSourceTable, existing, false)) {
                    text = existing + L"," + currentSourceTable;
                    write = true;
                }
            }
        }
        CDaoFieldInfo info;
        if (write && destination.getFieldInfo(xq, info, AFX_DAO_SECONDARY_INFO)) {
            // A list that has outgrown its column fails the row instead of being cut in the middle
            // of a name: 252 characters, a comma and a name of 5 make 258, too many for 255. A
            // size of 0 sets no limit.
            if (info.m_lSize > 0 && text.GetLength() > info.m_lSize) {
                result = 0;
            } else {
                COleVariant value;
                variantFromText(value, text);
                if (checkFieldValueAndSet(destRows, xq, info, value) != 1) result = 0;
            }
        }
    }
    // Symbols: SYMBOL2D from the block names when the source has no symbol columns.
    const int symbol = destination.symbol2DColumn();
    // Must follow the block-name step, because it reads the list back from the pending row,
    // including a name added just now. A list that is Null leaves the symbol column as it is.
    if (result == 1 && !source.hasSYMBOLCOL() && destination.hasSYMBOLCOL() && symbol >= 0 && xq >= 0) {
        COleVariant names;
        if (!destRows.getFieldValue(xq, names)) {
            result = 0;
        } else if (names.vt == dao::VT_BSTR) {
            // Escaping the whole list before it is split does no harm to the split, since XML
            // entities contain no comma.
            CString escaped = xmlEscape(names.bstrVal.c_str());
            CString joined;
            int start = 0;
            while (start <= escaped.GetLength()) {
                int comma = escaped.Find(L',', start);
                CString block = escaped.Mid(start, (comma < 0 ? escaped.GetLength() : comma) - start);
                block.Trim();
                if (!block.IsEmpty()) {
                    // Each block gives an H and a V entry: "A, B" becomes "HA|VA|HB|VB". Blanks
                    // around a name are trimmed, and empty pieces, as from "A,,B" or a trailing
                    // comma, add nothing.
                    joined += (joined.IsEmpty() ? L"H" : L"|H") + block + L"|V" + block;
                }
                if (comma < 0) break;
                start = comma + 1;
            }
            CDaoFieldInfo info;
            if (!joined.IsEmpty()) {
                COleVariant value(joined);
                if (!destination.getFieldInfo(symbol, info, AFX_DAO_SECONDARY_INFO) ||
                    checkFieldValueAndSet(destRows, symbol, info, value) != 1) {
                    result = 0;
                }
            }
        }
    }
    // Failures of all the steps above meet here, so a row with a missing value, block name or
    // symbol is dropped whole and the destination keeps what it had.
    if (result != 1) {
        cancelEdit(destRows);
        return 0;
    }
    return destRows.update();
}
