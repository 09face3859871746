// The PLC mergers and the find loop they share with the cross-reference merger
// (plc_mergers.h).
#include "merge/plc_mergers.h"

#include <algorithm>
#include <set>

#include "merge/dao_guard.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge_ui/status_dialog.h"
#include "platform/win/strings.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;
namespace keys = merge::keys;

namespace {

// The text cut to at most `size` UTF-16 code units, the measure of a Text field's size.
std::wstring cutToSize(const std::wstring& text, LONG size) {
    size_t units = 0;
    size_t end = 0;
    for (; end < text.size(); ++end) {
        const size_t width = win::Utf16Length(std::wstring_view(&text[end], 1));
        if (units + width > static_cast<size_t>(size)) {
            break;
        }
        units += width;
    }
    return text.substr(0, end);
}

void cancelEdit(CDbMergeRecordSet& rows) {
    Guarded(false, [&] {
        if (rows.GetEditMode() != dbEditNone) rows.CancelUpdate();
    });
}

CString groupText(const CString& group, LONG number) {
    CString text;
    text.Format(L"%s, %ld", group, static_cast<long>(number));
    return text;
}

}  // namespace

namespace merge::find {

bool textCriterion(std::initializer_list<std::pair<CString, CString>> terms, CString& criterion) {
    criterion.Empty();
    for (const auto& [name, value] : terms) {
        if (!IsBracketSafe(name)) {
            return false;
        }
        if (!criterion.IsEmpty()) {
            criterion += L" AND ";
        }
        criterion += L"[" + name + L"] = " + keys::literal(value);
    }
    return true;
}

bool readKeyColumn(CDbMergeRecordSet& rows, CDbMergeTable& table, int index, bool trim, CString& value,
                   CString& name) {
    if (!rows.getStringValue(index, value) || !table.getFieldName(index, name)) {
        return false;
    }
    if (trim) {
        value.Trim();
    }
    return true;
}

}  // namespace merge::find

using merge::find::readKeyColumn;
using merge::find::textCriterion;

namespace {

// Columns 0 to 2 of the source row, trimmed, with their names, and "%s,%s,%s" of them.
bool firstThreeColumns(CDbMergeRecordSet& rows, CDbMergeTable& table, CString (&values)[3], CString (&names)[3],
                       CString& description) {
    for (int i = 0; i < 3; ++i) {
        if (!readKeyColumn(rows, table, i, true, values[i], names[i])) {
            return false;
        }
    }
    description.Format(L"%s,%s,%s", values[0], values[1], values[2]);
    return true;
}

}  // namespace

// ---- the find loop ----

bool CDbTableMerger::destinationName(CString& name) {
    return Guarded(destTable->reportsDaoErrors(), [&] { name = destTable->GetName(); }) &&
           merge::detail::CheckBracketSafe(destTable->reportsDaoErrors(), name, L"DAO.Recordset");
}

bool CDbTableMerger::copyColumns(CDbMergeRecordSet& dest, int first, bool plcColumns) {
    const short n = sourceTable->getFieldCount();
    const int autoNumber = sourceTable->autoNumColumn();
    short destCount = 0;
    if (!Guarded(true, [&] { destCount = dest.GetFieldCount(); })) {
        cancelEdit(dest);
        return false;
    }
    for (int i = first; i < n; ++i) {
        if (i == autoNumber || (plcColumns && i >= destCount)) {
            continue;  // the engine numbers the row; a column the destination lacks
        }
        COleVariant value;
        if (!sourceRecords->getFieldValue(i, value)) {
            cancelEdit(dest);
            return false;
        }
        if (plcColumns && i == 3 && value.vt == dao::VT_BSTR) {
            CDaoFieldInfo from;
            CDaoFieldInfo to;
            if (sourceTable->getFieldInfo(3, from, AFX_DAO_PRIMARY_INFO) &&
                destTable->getFieldInfo(3, to, AFX_DAO_PRIMARY_INFO) && to.m_nType == dbText &&
                from.m_lSize > to.m_lSize) {
                value = COleVariant(cutToSize(value.bstrVal, to.m_lSize));
            }
        }
        if (!dest.setFieldValue(i, value)) {
            cancelEdit(dest);
            return false;
        }
    }
    return true;
}

int CDbTableMerger::runFindLoop(const FindLoop& loop) {
    CString table;
    if (!destinationName(table)) {
        return 0;
    }
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    if (loop.keyMap) {
        const int loaded = loadDestinationKeys(*destTable, dest);
        if (loaded != 1) {
            return loaded;
        }
    } else if (!dest.openAsDest(*destTable, L"SELECT * FROM [" + table + L"]")) {
        return 0;
    }
    // Whether the destination has the row, positioned on it when it has; false when that
    // cannot be known.
    auto locate = [&](const CString& lookup, BOOL& found) {
        found = FALSE;
        if (!loop.keyMap) {
            return Guarded(true, [&] { found = dest.FindFirst(lookup); });
        }
        LONG recnum = 0;
        if (destTable->mapFind(lookup, recnum)) {
            // A seek that fails counts as not found.
            COleVariant key(recnum);
            if (!Guarded(true, [&] { found = dest.Seek(L"=", &key); })) {
                found = FALSE;
            }
        }
        return true;
    };
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    TableStatistics& stats = manager->tableStatistics;
    // One source row: 1 next row, 0 the table failed, -1 cancelled.
    auto mergeOne = [&](long row) {
        bool hasKey = false;
        if (!readSourceKey(hasKey)) {
            countFailed(row);
            return 1;
        }
        CString description;
        CString lookup;
        if (!loop.rowKey(description, lookup)) {
            return 1;
        }
        BOOL found = FALSE;
        if (!locate(lookup, found)) {
            countFailed(description);  // not known whether the row is there: not written
            return 1;
        }
        if (manager->statusDlg) {
            manager->statusDlg->setRecordProgress(static_cast<int>(row), description);
            if (manager->statusDlg->isCancelled()) {
                return -1;
            }
        }
        if (!hasKey || (found && loop.method != 1)) {
            countSkipped(CString());
            return 1;
        }
        if (!(found ? dest.edit() : dest.addNew())) {
            return 0;
        }
        if (!copyColumns(dest, loop.firstColumn, loop.plcColumns)) {
            countFailed(description);
            return 1;
        }
        if (!dest.update()) {
            cancelEdit(dest);
            if (found) {
                return 0;
            }
            countFailed(description);
            return 1;
        }
        ++(found ? stats.updated : stats.added);
        (found ? stats.updatedList : stats.addedList).Add(description);
        return 1;
    };
    for (long row = 1; !sourceRecords->IsEOF(); ++row) {
        const int r = mergeOne(row);
        if (r != 1) {
            return r;
        }
        if (!sourceRecords->moveNext()) {
            return 0;
        }
    }
    closeRecords(dest);
    return 1;
}

// ---- PLC manufacturers ----

int CDbPlcManufMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) || !sourceRecords->getStringValue(1, part1) ||
        !sourceRecords->getStringValue(2, part2)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && !part1.IsEmpty() && !part2.IsEmpty();
    return 1;
}

int CDbPlcManufMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.rowKey = [this](CString& description, CString& criterion) {
        CString v[3];
        CString n[3];
        if (!firstThreeColumns(*sourceRecords, *sourceTable, v, n, description)) {
            return false;
        }
        return textCriterion({{n[0], v[0]}, {n[1], v[1]}, {n[2], v[2]}}, criterion);
    };
    return runFindLoop(loop);
}

int CDbPlcManufMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, false) &&
                   addKeyField(source, dest, 2, false)
               ? 1
               : 0;
}

// ---- manufacturer aliases ----

int CDbManufAliasTableMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) || !sourceRecords->getStringValue(1, alias)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty() && !alias.IsEmpty();
    return 1;
}

int CDbManufAliasTableMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.rowKey = [this](CString& description, CString& criterion) {
        CString v[2];
        CString n[2];
        // The alias is compared as it stands; the manufacturer trimmed.
        if (!readKeyColumn(*sourceRecords, *sourceTable, 0, true, v[0], n[0]) ||
            !readKeyColumn(*sourceRecords, *sourceTable, 1, false, v[1], n[1])) {
            return false;
        }
        description.Format(L"%s,%s", v[0], v[1]);
        return textCriterion({{n[0], v[0]}, {n[1], v[1]}}, criterion);
    };
    return runFindLoop(loop);
}

int CDbManufAliasTableMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, false) ? 1 : 0;
}

// ---- PLC tables ----

int CDbPlcMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty();
    return 1;
}

int CDbPlcMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.plcColumns = true;
    loop.rowKey = [this](CString& description, CString& criterion) {
        CString v[3];
        CString n[3];
        if (!firstThreeColumns(*sourceRecords, *sourceTable, v, n, description)) {
            return false;
        }
        return textCriterion({{n[0], v[0]}}, criterion);
    };
    return runFindLoop(loop);
}

int CDbPlcMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) ? 1 : 0;
}

// ---- PLC styles ----

int CDbPlcStyleMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getLongValue(0, style)) {
        return 0;
    }
    hasKey = style != 0;
    return 1;
}

int CDbPlcStyleMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.rowKey = [this](CString& description, CString& criterion) {
        LONG value = 0;
        CString name;
        if (!sourceRecords->getLongValue(0, value) || !sourceTable->getFieldName(0, name) ||
            !IsBracketSafe(name)) {
            return false;
        }
        description.Format(L"%d", static_cast<int>(value));
        criterion.Format(L"[%s]=%d", name, static_cast<int>(value));
        return true;
    };
    return runFindLoop(loop);
}

int CDbPlcStyleMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) ? 1 : 0;
}

// ---- PLC data ----

int CDbPlcDataMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) || !sourceRecords->getLongValue(1, number)) {
        return 0;
    }
    hasKey = !keyText.IsEmpty();
    return 1;
}

int CDbPlcDataMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, true) ? 1 : 0;
}

namespace {

// One buffered source row of a PLC data group.
struct GroupRow {
    std::vector<COleVariant> values;
    LONG number = 0;
};

// " AND [c] = n " for one number, " AND [c] in ( n1, n2, ... )" for several.
CString numberCondition(const CString& column, const std::vector<LONG>& numbers) {
    CString condition;
    if (numbers.size() == 1) {
        condition.Format(L" AND [%s] = %ld ", column, static_cast<long>(numbers[0]));
        return condition;
    }
    condition.Format(L" AND [%s] in ( ", column);
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        condition.AppendFormat(L"%ld, ", static_cast<long>(numbers[i]));
    }
    condition.AppendFormat(L"%ld )", static_cast<long>(numbers.back()));
    return condition;
}

}  // namespace

int CDbPlcDataMerger::merge(bool) {
    CString groupColumn;
    CString numberColumn;
    CString sourceName;
    CString destName;
    if (!sourceTable->getFieldName(0, groupColumn) || !sourceTable->getFieldName(1, numberColumn) ||
        !IsBracketSafe(groupColumn) || !IsBracketSafe(numberColumn) || !destinationName(destName) ||
        !Guarded(sourceTable->reportsDaoErrors(), [&] { sourceName = sourceTable->GetName(); }) ||
        !IsBracketSafe(sourceName)) {
        return 0;
    }
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    if (!dest.openAsDest(*destTable, L"SELECT * FROM [" + destName + L"]")) {
        return 0;
    }
    const short n = sourceTable->getFieldCount();
    rowCounter = 0;
    const bool counting = manager->writeLog;
    TableStatistics& stats = manager->tableStatistics;

    // The group keys, in the order of their first appearance.
    std::vector<CString> groups;
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    for (long row = 0; !sourceRecords->IsEOF(); ++row) {
        bool hasKey = false;
        if (!readSourceKey(hasKey) || !hasKey) {
            if (counting) {
                countFailed(row);
            }
        } else if (std::find(groups.begin(), groups.end(), keyText) == groups.end()) {
            groups.push_back(keyText);
        }
        if (!sourceRecords->moveNext()) {
            return 0;
        }
    }

    // One group: 1 done, 0 failed, -1 cancelled.
    auto mergeGroup = [&](const CString& group) {
        const CString match = L"[" + groupColumn + L"] = " + keys::literal(group);
        std::vector<GroupRow> rows;
        {
            CDbMergeRecordSet groupRows(sourceTable->m_pDatabase, true);
            if (!groupRows.open(dbOpenSnapshot, L"SELECT * FROM [" + sourceName + L"] WHERE " + match, 0)) {
                return 0;
            }
            while (!groupRows.IsEOF()) {
                GroupRow row;
                row.values.resize(static_cast<size_t>(std::max<short>(n, 0)));
                for (short i = 0; i < n; ++i) {
                    if (!groupRows.getFieldValue(i, row.values[static_cast<size_t>(i)])) {
                        return 0;
                    }
                }
                groupRows.getLongValue(1, row.number);  // a missing number reads as 0
                rows.push_back(std::move(row));
                if (!groupRows.moveNext()) {
                    return 0;
                }
            }
        }
        BOOL found = FALSE;
        if (!Guarded(true, [&] { found = dest.FindFirst(match); })) {
            return 0;
        }
        std::set<LONG> updated;
        if (found && manager->options.plcMethod != 1) {
            if (counting) {
                CString trimmed = group;
                trimmed.Trim();
                for (const GroupRow& row : rows) {
                    countSkipped(groupText(trimmed, row.number));
                }
            }
            return 1;
        }
        if (found) {
            std::vector<LONG> numbers;
            for (const GroupRow& row : rows) {
                numbers.push_back(row.number);
            }
            if (!numbers.empty()) {
                const CString where = match + numberCondition(numberColumn, numbers);
                if (counting) {
                    CDbMergeRecordSet existing(destTable->m_pDatabase, true);
                    if (!existing.open(dbOpenSnapshot, L"SELECT * FROM [" + destName + L"] WHERE " + where, 0)) {
                        return 0;
                    }
                    while (!existing.IsEOF()) {
                        LONG value = 0;
                        if (existing.getLongValue(1, value) && updated.insert(value).second) {
                            ++stats.updated;
                            stats.updatedList.Add(groupText(group, value));
                        }
                        if (!existing.moveNext()) {
                            return 0;
                        }
                    }
                }
                // Adding the group after a delete that failed would double its rows.
                if (execute(L"DELETE FROM [" + destName + L"] WHERE " + where) != 1 || !dest.requery()) {
                    return 0;
                }
            }
        }
        for (const GroupRow& row : rows) {
            ++rowCounter;
            if (manager->statusDlg) {
                manager->statusDlg->setRecordProgress(static_cast<int>(rowCounter), groupText(group, row.number));
                if (manager->statusDlg->isCancelled()) {
                    return -1;
                }
            }
            if (!dest.addNew()) {
                return 0;
            }
            if (counting && updated.count(row.number) == 0) {
                ++stats.added;
                stats.addedList.Add(groupText(group, row.number));
            }
            for (size_t i = 0; i < row.values.size(); ++i) {
                if (!dest.setFieldValue(static_cast<int>(i), row.values[i])) {
                    cancelEdit(dest);
                    return 0;
                }
            }
            if (!dest.update()) {
                cancelEdit(dest);
                return 0;
            }
        }
        return 1;
    };
    for (const CString& group : groups) {
        const int r = mergeGroup(group);
        if (r != 1) {
            return r;
        }
    }
    closeRecords(dest);
    return 1;
}
