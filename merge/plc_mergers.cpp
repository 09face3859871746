// The PLC mergers and the find loop they share with the cross-reference merger
// (plc_mergers.h).
#include "merge/plc_mergers.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "merge/dao_guard.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "merge/merge_windows.h"
#include "platform/win/strings.h"

using merge::detail::Guarded;
using merge::detail::IsBracketSafe;
namespace keys = merge::keys;

namespace {

// The text cut to at most `size` UTF-16 code units, the measure of a Text field's size.
std::wstring cutToSize(const std::wstring& text, LONG size) {
    // Measures by UTF-16 units, not by elements of the wstring, so an element that takes two units
    // is kept whole or dropped whole. With size 3, an "a", a two-unit character and a "b" give 1 +
    // 2 = 3 units, and the "b" is cut.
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

// Drops a pending Edit or AddNew so that the record set can go on to another row. The edit mode is
// asked first because there may be nothing to cancel, and a DAO error here is not reported, as the
// caller is already handling a failure.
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


namespace {

// "%s,%s,%s" of columns 0 to 2 of the source row, trimmed.
bool firstThreeColumns(CDbMergeRecordSet& rows, CString& description) {
    // On a failed read the caller's description stays as it was, since it is formatted only after
    // all three columns were read.
    CString values[3];
    for (int i = 0; i < 3; ++i) {
        if (!rows.getStringValue(i, values[i])) {
            return false;
        }
        values[i].Trim();
    }
    description.Format(L"%s,%s,%s", values[0], values[1], values[2]);
    return true;
}

}  // namespace

// ---- the find loop ----

bool CDbTableMerger::destinationName(CString& name) {
    // The name is checked as well as read because callers place it between square brackets in a
    // SELECT. A failed read ends the test before the check, so an unread name is not judged.
    return Guarded(destTable->reportsDaoErrors(), [&] { name = destTable->GetName(); }) &&
           merge::detail::CheckBracketSafe(destTable->reportsDaoErrors(), name, L"DAO.Recordset");
}

// Expects dest to be inside an edit or an add. Columns are paired by position, not by name. On
// failure the pending edit is already cancelled, so the caller may go on to the next source row
// without any clean-up.
bool CDbTableMerger::copyColumns(CDbMergeRecordSet& dest, int first, bool plcColumns) {
    const short n = sourceTable->getFieldCount();
    const int autoNumber = sourceTable->autoNumColumn();
    short destCount = 0;
    if (!Guarded(true, [&] { destCount = dest.GetFieldCount(); })) {
        cancelEdit(dest);
        return false;
    }
    for (int i = first; i < n; ++i) {
        // With plcColumns, a source of 12 columns and a destination of 10 copies columns up to
        // index 9 and drops 10 and 11. Without it, such a column goes on to setFieldValue, and a
        // failure there fails the row.
        if (i == autoNumber || (plcColumns && i >= destCount)) {
            continue;  // the engine numbers the row; a column the destination lacks
        }
        COleVariant value;
        if (!sourceRecords->getFieldValue(i, value)) {
            cancelEdit(dest);
            return false;
        }
        // Only text in column 3 is shortened, and only when the source field is declared wider
        // than a destination Text field: from size 255 to size 50, at most 50 units remain. If
        // either field's info cannot be read, the value is passed on uncut.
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

// Returns 1 when the table is done, 0 when it failed and -1 when the user cancelled. This loop
// opens no transaction of its own, so rows written before a failure or a cancel are not undone
// here. The destination is found either through the table's key map and a seek, or through
// bookmarks gathered in one pass.
int CDbTableMerger::runFindLoop(const FindLoop& loop) {
    CString table;
    if (!destinationName(table)) {
        return 0;
    }
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    // Without the key map: each destination key, read once, and the row it names (the first
    // row of a key that two rows share).
    std::unordered_map<std::wstring, COleVariant> rowsByKey;
    if (loop.keyMap) {
        // A result other than 1 is handed to the caller unchanged.
        const int loaded = loadDestinationKeys(*destTable, dest);
        if (loaded != 1) {
            return loaded;
        }
    } else {
        if (!dest.openAsDest(*destTable, L"SELECT * FROM [" + table + L"]")) {
            return 0;
        }
        // An empty record set has no first row to move to, so the move is made only when there are
        // rows; an empty destination simply leaves the map empty.
        if (!dest.isEmpty() && !dest.moveFirst()) {
            return 0;
        }
        while (!dest.IsEOF()) {
            CString key;
            COleVariant mark;
            // The same rowKey with the same columns builds the source lookup below, so the two
            // texts can be compared directly.
            if (!merge::keys::rowKey(dest, loop.keyColumns, key) ||
                !Guarded(true, [&] { mark = dest.GetBookmark(); })) {
                return 0;
            }
            rowsByKey.emplace(key.str(), std::move(mark));
            if (!dest.moveNext()) {
                return 0;
            }
        }
    }
    // Whether the destination has the row, positioned on it when it has; false when that
    // cannot be known.
    auto locate = [&](const CString& lookup, BOOL& found) {
        // Two answers are kept apart: the return value tells whether the search could be made, and
        // found tells what it gave. A known row whose bookmark cannot be set returns false, and
        // its source row is counted as failed rather than added a second time.
        found = FALSE;
        if (!loop.keyMap) {
            const auto it = rowsByKey.find(lookup.str());
            if (it == rowsByKey.end()) {
                return true;
            }
            found = TRUE;
            return Guarded(true, [&] { dest.SetBookmark(it->second); });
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
    // The row just added takes its key, so that a later row of the same key finds it.
    auto remember = [&](const CString& lookup, LONG recnum) {
        if (loop.keyMap) {
            destTable->mapInsert(lookup, recnum);
            return;
        }
        // In DAO the current row after an added row is saved is still the one that was current
        // before the add. The last-modified bookmark is what names the new row.
        COleVariant mark;
        if (Guarded(true, [&] { mark = dest.GetLastModifiedBookmark(); })) {
            rowsByKey.emplace(lookup.str(), std::move(mark));
        }
    };
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    TableStatistics& stats = manager->tableStatistics;
    const int autoNumber = destTable->autoNumColumn();
    // One source row: 1 next row, 0 the table failed, -1 cancelled.
    auto mergeOne = [&](long row) {
        // Separates trouble with one row, which is counted and passed over with 1, from trouble
        // that ends the table with 0.
        bool hasKey = false;
        // No description exists yet at this point, so the failure is logged under the row's
        // position, which starts at 1.
        if (!readSourceKey(hasKey)) {
            countFailed(row);
            return 1;
        }
        CString description;
        CString lookup;
        if (!loop.describe(description) ||
            !merge::keys::rowKey(*sourceRecords, loop.keyColumns, lookup)) {
            return 1;
        }
        BOOL found = FALSE;
        if (!locate(lookup, found)) {
            countFailed(description);  // not known whether the row is there: not written
            return 1;
        }
        // The cancel is looked at before edit or addNew, so it cannot leave a half-filled row
        // pending.
        if (manager->statusDlg) {
            manager->statusDlg->setRecordProgress(static_cast<int>(row), description);
            if (manager->statusDlg->isCancelled()) {
                return -1;
            }
        }
        // A row that exists is overwritten only with method 1; with any other method it is
        // skipped. A row with an incomplete key is skipped under every method, even if the lookup
        // found a match.
        if (!hasKey || (found && loop.method != 1)) {
            countSkipped(CString());
            return 1;
        }
        // If an edit or add cannot even be opened, the whole table is given up, whereas a failed
        // column copy just below costs only that row.
        if (!(found ? dest.edit() : dest.addNew())) {
            return 0;
        }
        if (!copyColumns(dest, loop.firstColumn, loop.plcColumns)) {
            countFailed(description);
            return 1;
        }
        // During an add the AutoNumber reads as the number the row gets.
        LONG recnum = 0;
        // With the key map, a new row is of use to later source rows only through its number. If
        // that number cannot be read, the add is cancelled, since a second source row with the
        // same key could not find this one.
        if (!found && loop.keyMap && (autoNumber < 0 || !dest.getLongValue(autoNumber, recnum))) {
            cancelEdit(dest);
            countFailed(description);
            return 1;
        }
        // A refused update of an existing row ends the table, while a refused add is counted as
        // one failed row and the loop goes on.
        if (!dest.update()) {
            cancelEdit(dest);
            if (found) {
                return 0;
            }
            countFailed(description);
            return 1;
        }
        // Must follow the successful update: before it the last-modified bookmark does not name
        // this row, and a key remembered for a row that was not saved would mislead later lookups.
        if (!found) {
            remember(lookup, recnum);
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
    // All rows may have been written and the result still be 0, when closing the records fails.
    return closeRecords(dest) ? 1 : 0;
}

// ---- PLC manufacturers ----

int CDbPlcManufMerger::readSourceKey(bool& hasKey) {
    hasKey = false;
    if (!sourceRecords->getStringValue(0, keyText) || !sourceRecords->getStringValue(1, part1) ||
        !sourceRecords->getStringValue(2, part2)) {
        return 0;
    }
    // All three parts are needed: one empty part makes the row count as having no key, and the
    // find loop skips it.
    hasKey = !keyText.IsEmpty() && !part1.IsEmpty() && !part2.IsEmpty();
    return 1;
}

// Supplies only what differs between tables; the FindLoop fields not set here keep their defaults.
// The describe lambda reads whatever source row is current when the loop calls it.
int CDbPlcManufMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.keyColumns = {0, 1, 2};
    loop.describe = [this](CString& description) {
        return firstThreeColumns(*sourceRecords, description);
    };
    return runFindLoop(loop);
}

// Names the same columns as keyColumns in merge, so a change to one list concerns the other. The
// chain stops at the first column that cannot be added and then returns 0.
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
    // Both the manufacturer and the alias must be present for the row to be merged.
    hasKey = !keyText.IsEmpty() && !alias.IsEmpty();
    return 1;
}

int CDbManufAliasTableMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.keyColumns = {0, 1};
    loop.describe = [this](CString& description) {
        CString manufacturer;
        CString name;
        if (!sourceRecords->getStringValue(0, manufacturer) || !sourceRecords->getStringValue(1, name)) {
            return false;
        }
        // Only the manufacturer is trimmed for display; the alias is shown as read.
        manufacturer.Trim();
        description.Format(L"%s,%s", manufacturer, name);
        return true;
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
    // Turns on the column handling of copyColumns: surplus source columns are dropped and column 3
    // is cut to the destination's size.
    loop.plcColumns = true;
    // The key is column 0 alone, although the description shows the first three columns. Two rows
    // that differ only in columns 1 or 2 are therefore the same row to the find loop.
    loop.keyColumns = {0};
    loop.describe = [this](CString& description) {
        return firstThreeColumns(*sourceRecords, description);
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
    // Zero stands for no key, so a row with style 0 is skipped.
    hasKey = style != 0;
    return 1;
}

int CDbPlcStyleMerger::merge(bool) {
    FindLoop loop;
    loop.method = manager->options.plcMethod;
    loop.keyColumns = {0};
    loop.describe = [this](CString& description) {
        LONG value = 0;
        if (!sourceRecords->getLongValue(0, value)) {
            return false;
        }
        description.Format(L"%d", static_cast<int>(value));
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
    // The number does not take part in this test, so 0 is an accepted number; a number that cannot
    // be read makes the whole read fail.
    hasKey = !keyText.IsEmpty();
    return 1;
}

int CDbPlcDataMerger::getKeyFields(std::vector<KeyField>& source, std::vector<KeyField>& dest) {
    return addKeyField(source, dest, 0, false) && addKeyField(source, dest, 1, true) ? 1 : 0;
}

namespace {

// One source row of a PLC data group.
struct GroupRow {
    // Indexed by source column. The number below is a copy of column 1, kept apart so that it can
    // be compared without unpacking the variant.
    std::vector<COleVariant> values;
    LONG number = 0;
};

struct Group {
    // The key as read, without trimming; the rows keep their source order, and rows with equal
    // numbers are all kept.
    CString key;
    std::vector<GroupRow> rows;
};

// A destination row of a PLC data table: its number and where it is.
struct DestRow {
    LONG number = 0;
    // A bookmark belongs to the record set it was taken from, so it is used only with the same
    // open dest.
    COleVariant mark;
};

// The database's transaction, undone unless committed.
class GroupTransaction {
public:
    // The transaction starts here, but a constructor cannot return failure, so the creator must
    // ask begun() before writing.
    explicit GroupTransaction(CDaoDatabase* db) : db_(db) { begin(); }
    // Also serves to start a new transaction on the same object after a commit, as the outer
    // transaction does between batches.
    bool begin() {
        begun_ = Guarded(true, [&] { db_->BeginTrans(); });
        return begun_;
    }
    ~GroupTransaction() {
        if (begun_) Guarded(false, [&] { db_->Rollback(); });
    }
    GroupTransaction(const GroupTransaction&) = delete;
    GroupTransaction& operator=(const GroupTransaction&) = delete;
    bool begun() const { return begun_; }
    bool commit() {
        begun_ = false;
        return Guarded(true, [&] { db_->CommitTrans(); });
    }

private:
    CDaoDatabase* db_;
    bool begun_ = false;
};

}  // namespace

// The groups are read in one pass over the source and the destination's rows in one pass
// over it (group key -> its rows and their numbers); each group is then replaced inside a
// nested transaction of its own, so a group is written whole or not at all. The outer
// transaction is committed every kRowsPerCommit rows and at the end; rows are counted once
// their commit succeeded. Keys are compared as they stand, on both sides.
int CDbPlcDataMerger::merge(bool) {
    CString destName;
    if (!destinationName(destName)) {
        return 0;
    }
    CDbMergeRecordSet dest(destTable->m_pDatabase, true);
    if (!dest.openAsDest(*destTable, L"SELECT * FROM [" + destName + L"]")) {
        return 0;
    }
    const short n = sourceTable->getFieldCount();
    rowCounter = 0;
    // Without a log, merge neither counts nor lists this table's rows, though it writes them all
    // the same.
    const bool counting = manager->writeLog;
    TableStatistics& stats = manager->tableStatistics;

    // The groups, in the order of their first appearance. A row without a group key or
    // without a number is failed, and not written.
    std::vector<Group> groups;
    // Holds an index and not a pointer, because groups may move its elements when it grows. Source
    // rows A1, B1, A2 give A the index 0 with numbers 1 and 2, and B the index 1.
    std::unordered_map<std::wstring, size_t> groupOf;
    if (!sourceRecords->isEmpty() && !sourceRecords->moveFirst()) {
        return 0;
    }
    for (long row = 0; !sourceRecords->IsEOF(); ++row) {
        bool hasKey = false;
        if (!readSourceKey(hasKey) || !hasKey) {
            if (counting) {
                countFailed(row);
            }
        } else {
            GroupRow buffered;
            buffered.number = number;
            // A negative field count would turn into a huge size in the cast, so it is raised to 0
            // first.
            buffered.values.resize(static_cast<size_t>(std::max<short>(n, 0)));
            for (short i = 0; i < n; ++i) {
                // The whole source is buffered before the first write, so a read error here ends
                // the merge with the destination unchanged.
                if (!sourceRecords->getFieldValue(i, buffered.values[static_cast<size_t>(i)])) {
                    return 0;
                }
            }
            const auto [it, added] = groupOf.emplace(keyText.str(), groups.size());
            if (added) {
                groups.push_back({keyText, {}});
            }
            groups[it->second].rows.push_back(std::move(buffered));
        }
        if (!sourceRecords->moveNext()) {
            return 0;
        }
    }
    // With nothing to write, the pass over the destination and the transaction are spared, and the
    // table counts as done.
    if (groups.empty()) {
        return closeRecords(dest) ? 1 : 0;
    }

    std::unordered_map<std::wstring, std::vector<DestRow>> destRows;
    if (!dest.isEmpty() && !dest.moveFirst()) {
        return 0;
    }
    while (!dest.IsEOF()) {
        CString key;
        DestRow row;
        if (!dest.getStringValue(0, key) || !Guarded(true, [&] { row.mark = dest.GetBookmark(); })) {
            return 0;
        }
        // The raw value is looked at first so that only an integer variant is accepted as a
        // number; a null is not.
        COleVariant value;
        // A row without a number is no row of any group's numbers.
        if (dest.getFieldValue(1, value) && (value.vt == dao::VT_I2 || value.vt == dao::VT_I4) &&
            dest.getLongValue(1, row.number)) {
            destRows[key.str()].push_back(std::move(row));
        } else {
            // The index operator alone creates an empty list for the key. The group thus counts as
            // present, and with a method other than 1 it is skipped rather than added.
            destRows[key.str()];
        }
        if (!dest.moveNext()) {
            return 0;
        }
    }

    // Counts of the groups written since the last commit.
    std::vector<CString> pendingUpdated;
    std::vector<CString> pendingAdded;
    // Declared after dest, so on an early return it is rolled back before dest is destroyed.
    GroupTransaction outer(destTable->m_pDatabase);
    if (!outer.begun()) {
        return 0;
    }
    // Counts and lists are taken over only after the commit succeeded, so the statistics do not
    // claim rows that were rolled back.
    auto commit = [&] {
        if (!outer.commit()) {
            return false;
        }
        if (counting) {
            for (const CString& text : pendingUpdated) {
                ++stats.updated;
                stats.updatedList.Add(text);
            }
            for (const CString& text : pendingAdded) {
                ++stats.added;
                stats.addedList.Add(text);
            }
        }
        pendingUpdated.clear();
        pendingAdded.clear();
        return true;
    };

    // One group: 1 done, 0 failed, -1 cancelled; nothing of it is kept unless it is 1.
    auto mergeGroup = [&](const Group& group) {
        const auto existing = destRows.find(group.key.str());
        const bool found = existing != destRows.end();
        // Skipping is decided for the group as a whole: with a method other than 1, source numbers
        // the destination lacks are not added either.
        if (found && manager->options.plcMethod != 1) {
            if (counting) {
                CString trimmed = group.key;
                trimmed.Trim();
                for (const GroupRow& row : group.rows) {
                    countSkipped(groupText(trimmed, row.number));
                }
            }
            return 1;
        }
        // Each return of 0 or -1 from here on leaves through the destructor, which undoes this
        // group's deletes and adds but not the groups before it.
        GroupTransaction transaction(destTable->m_pDatabase);
        if (!transaction.begun()) {
            return 0;
        }
        // Only numbers that the source brings are replaced. With source numbers 1 and 2 and
        // destination numbers 2 and 3, row 2 is deleted, 1 and 2 are added and 3 stays; 2 is then
        // logged as updated and 1 as added.
        std::set<LONG> numbers;
        for (const GroupRow& row : group.rows) {
            numbers.insert(row.number);
        }
        std::set<LONG> updated;
        if (found) {
            for (const DestRow& row : existing->second) {
                if (numbers.count(row.number) == 0) {
                    continue;
                }
                // The move and the delete share one guard: if the bookmark cannot be set, the
                // delete does not run, and no other row is deleted in its place.
                if (!Guarded(true, [&] {
                        dest.SetBookmark(row.mark);
                        dest.Delete();
                    })) {
                    return 0;
                }
                // A set, so several destination rows with the same number are logged as one
                // update.
                updated.insert(row.number);
            }
        }
        std::vector<CString> added;
        for (const GroupRow& row : group.rows) {
            ++rowCounter;
            if (manager->statusDlg) {
                manager->statusDlg->setRecordProgress(static_cast<int>(rowCounter),
                                                      groupText(group.key, row.number));
                // A cancel may fall between two rows of a group whose old rows are already
                // deleted; the rollback brings them back.
                if (manager->statusDlg->isCancelled()) {
                    return -1;
                }
            }
            if (!dest.addNew()) {
                return 0;
            }
            // Every buffered column is written back by its position, starting at 0.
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
            if (updated.count(row.number) == 0) {
                added.push_back(groupText(group.key, row.number));
            }
        }
        if (!transaction.commit()) {
            return 0;
        }
        // Filled only after the group's own commit, so a group that was undone leaves no entry for
        // the outer commit to publish.
        for (LONG value : updated) {
            pendingUpdated.push_back(groupText(group.key, value));
        }
        pendingAdded.insert(pendingAdded.end(), added.begin(), added.end());
        return 1;
    };
    constexpr size_t kRowsPerCommit = 1000;
    size_t rows = 0;
    for (const Group& group : groups) {
        const int r = mergeGroup(group);
        // The failed group's own transaction was already undone when mergeGroup returned, so this
        // commit saves only the earlier complete groups. The result is then r, which is 0 or -1,
        // but a failed commit turns a cancel into 0.
        if (r != 1) {
            // The groups before it stay; the set no longer holds what the table holds.
            const bool kept = commit();
            closeRecords(dest);
            return kept ? r : 0;
        }
        // Skipped groups add their rows too. The limit is tested only between groups: groups of
        // 600 and 500 rows are committed together at 1100, and the count starts again from 0.
        rows += group.rows.size();
        if (rows >= kRowsPerCommit) {
            rows = 0;
            // A new outer transaction has to follow at once, as the next groups nest inside it and
            // the next commit needs one to close.
            if (!commit() || !outer.begin()) {
                closeRecords(dest);
                return 0;
            }
        }
    }
    const bool kept = commit();
    // The close is tried even when the last commit failed; both must succeed for a result of 1.
    return closeRecords(dest) && kept ? 1 : 0;
}
