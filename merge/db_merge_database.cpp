/*
 * Wraps a DAO database so that DAO errors come back as 0 or false instead of exceptions, and
 * checks which kinds of tables it holds. The three isValid methods differ only in the list of
 * kinds they hand to validate, which opens each table through CDbMergeTable, compares its detected
 * kind with the list and fills the totals, the invalid names and the report. The isExist methods
 * for particular tables ask for both a fixed name and a matching kind. The database must be open
 * before tables are listed or checked.
 */
#include "merge/db_merge_database.h"

#include <vector>

#include "merge/dao_guard.h"
#include "merge/db_merge_table.h"

IMPLEMENT_DYNAMIC(CDbMergeDatabase, CDaoDatabase)

namespace merge::detail {

bool IsBracketSafe(const CString& name) { return !name.IsEmpty() && name.FindOneOf(L"[]") < 0; }

// The error is thrown inside Guarded, so a refused name gives the same false as a failed DAO call
// and is shown only when reportDaoErrors is set.
bool CheckBracketSafe(bool reportDaoErrors, const CString& name, const wchar_t* source) {
    if (IsBracketSafe(name)) {
        return true;
    }
    return Guarded(reportDaoErrors, [&] { dao::ThrowDao(3125, source, {name}); });
}

}  // namespace merge::detail

using merge::detail::Guarded;

namespace {

// Allowed table kinds per validation, ended by -1.
const int kCatalogTypes[] = {1, 2, 3, 4, 10, 11, 13, 14, 15, -1};
// Kind 10 is in all three lists, so a table of that kind passes each validation; no other kind is
// shared.
const int kPlcTypes[] = {5, 6, 7, 8, 10, 12, -1};
const int kFootprintTypes[] = {9, 10, -1};

// Stops at the first negative entry, so a list without its closing -1 would be read past its end.
// Kind 9 against kPlcTypes matches nothing up to -1 and gives false.
bool Allowed(const int* list, int type) {
    for (; *list >= 0; ++list) {
        if (*list == type) {
            return true;
        }
    }
    return false;
}

}  // namespace

CDbMergeDatabase::CDbMergeDatabase(DbMerge::DatabaseClass databaseClass_, CDaoWorkspace* workspace,
                                   bool reportDaoErrors_)
    : CDaoDatabase(workspace), reportDaoErrors(reportDaoErrors_), databaseClass(databaseClass_) {}

// Goes through the guarded close, so a DAO error while closing does not leave the destructor as an
// exception.
CDbMergeDatabase::~CDbMergeDatabase() { close(); }

int CDbMergeDatabase::open(const CString& path, bool readOnly, bool exclusive) {
    // Open takes exclusive before readOnly, the reverse of this method's parameters; as both are
    // flags, a swap would still compile.
    return Guarded(reportDaoErrors, [&] { Open(path, exclusive, readOnly, L""); }) ? 1 : 0;
}

void CDbMergeDatabase::close() {
    if (IsOpen()) {
        Guarded(reportDaoErrors, [&] { Close(); });
    }
}

int CDbMergeDatabase::execute(const CString& sql) {
    // With dbFailOnError a statement that cannot change all its rows raises an error and is rolled
    // back; without it DAO would skip those rows silently.
    return Guarded(reportDaoErrors, [&] { Execute(sql, dbFailOnError); }) ? 1 : 0;
}

int CDbMergeDatabase::getTableName(short index, CString& name) {
    CDaoTableDefInfo info;
    if (!Guarded(reportDaoErrors, [&] { GetTableDefInfo(index, info, AFX_DAO_PRIMARY_INFO); })) {
        return 0;
    }
    name = info.m_strName;
    return 1;
}

int CDbMergeDatabase::getTableRecordCount(const CString& table, LONG& count) {
    CDaoTableDefInfo info;
    // The record count is filled in only at the AFX_DAO_ALL_INFO level, so the cheaper primary
    // level used for names is not enough here.
    if (!Guarded(reportDaoErrors, [&] { GetTableDefInfo(table, info, AFX_DAO_ALL_INFO); })) {
        return 0;
    }
    count = info.m_lRecordCount;
    return 1;
}

// A failure also answers 0, like a database without tables. validate needs to tell the two apart
// and therefore makes its own guarded call.
short CDbMergeDatabase::getTableCount() {
    short n = 0;
    Guarded(reportDaoErrors, [&] { n = GetTableDefCount(); });
    return n;
}

bool CDbMergeDatabase::isExistTable(const CString& table) {
    CDaoTableDefInfo info;
    try {
        GetTableDefInfo(table, info, AFX_DAO_PRIMARY_INFO);
        return true;
    } catch (const CDaoException& e) {
        // A missing table (3265, item not found in the collection) is an ordinary answer here, so
        // it is not shown. That is why this does not use Guarded; other errors are reported but
        // still give false.
        if (reportDaoErrors && e.m_pErrorInfo && e.m_pErrorInfo->m_lErrorCode != 3265) {
            merge::detail::ReportDaoError(e);
        }
        return false;
    }
}

// Runs on after a bad table so that one pass lists them all; a single failure makes the result
// false. tableCount and recordCount cover accepted tables only.
bool CDbMergeDatabase::validate(const int* allowed, short& tableCount, LONG& recordCount,
                                CString& invalidTables, CDbValidateReportData& report,
                                bool countRecords, bool repair) {
    CDbMergeTable table(this, true);
    tableCount = 0;
    recordCount = 0;
    bool result = true;
    invalidTables.Empty();
    invalidNames.clear();
    // Keeps the list of names and the display text in step: "A" and then "B" give "A, B".
    auto listInvalid = [&](const CString& name) {
        invalidNames.push_back(name);
        if (!invalidTables.IsEmpty()) {
            invalidTables += L", ";
        }
        invalidTables += name;
    };
    short n = 0;
    if (!Guarded(reportDaoErrors, [&] { n = GetTableDefCount(); })) {
        return false;
    }
    // The names are taken first: a repair may add the DAO layer's property table, which
    // would move every later table's index.
    std::vector<CString> names;
    for (short i = 0; i < n; ++i) {
        CString name;
        if (!getTableName(i, name)) {
            // There is no name to list, so the result can be false while invalidTables stays
            // empty.
            result = false;
            continue;
        }
        names.push_back(name);
    }
    for (const CString& name : names) {
        // One table object serves the whole loop, so the previous table is closed before the next
        // is opened.
        table.close();
        if (!table.open(name, report, repair)) {
            listInvalid(name);
            result = false;
            report.addMessage(name, L"\tCannot open table\n\n");
            report.setValid(name, false);
            continue;
        }
        // These flags are asked of the opened table, so a hidden or system table that cannot be
        // opened still counts as invalid. One that opens is neither counted nor entered in the
        // report.
        if (table.isHiddenTable() || table.isSystemTable()) {
            continue;
        }
        if (!Allowed(allowed, table.getTableType())) {
            listInvalid(name);
            result = false;
            report.setValid(name, false);
            continue;
        }
        ++tableCount;
        if (countRecords) {
            recordCount += table.getRecordCount(name);
        }
        report.setValid(name, true);
    }
    return result;
}

bool CDbMergeDatabase::isValidCatalogDatabase(short& tableCount, LONG& recordCount,
                                              CString& invalidTables, CDbValidateReportData& report,
                                              bool countRecords, bool repair) {
    return validate(kCatalogTypes, tableCount, recordCount, invalidTables, report, countRecords,
                    repair);
}

bool CDbMergeDatabase::isValidPlcDatabase(short& tableCount, LONG& recordCount,
                                          CString& invalidTables, CDbValidateReportData& report,
                                          bool countRecords, bool repair) {
    return validate(kPlcTypes, tableCount, recordCount, invalidTables, report, countRecords, repair);
}

bool CDbMergeDatabase::isValidFooDatabase(short& tableCount, LONG& recordCount,
                                          CString& invalidTables, CDbValidateReportData& report,
                                          bool countRecords, bool repair) {
    return validate(kFootprintTypes, tableCount, recordCount, invalidTables, report, countRecords,
                    repair);
}

bool CDbMergeDatabase::isExistTableOfType(const wchar_t* name, int type, int otherType) {
    // Asked first so that a missing table gives a quiet false before any attempt to open it.
    if (!isExistTable(name)) {
        return false;
    }
    CDbMergeTable table(this, true);
    CDbValidateReportData own;
    // Opened without repair, as this is only a question; the messages go into a local report that
    // is dropped.
    if (!table.open(name, own, false)) {
        return false;
    }
    int detected = table.getTableType();
    table.close();
    return detected == type || detected == otherType;
}

bool CDbMergeDatabase::isExistPinListTable() {
    return isExistTableOfType(DbMerge::kNames.pinListTable, DbMerge::kPinList, -1);
}

bool CDbMergeDatabase::isExistCableWireConductorListTable() {
    return isExistTableOfType(DbMerge::kNames.cableWireConductorTable,
                              DbMerge::kCableWireConductors, -1);
}

// Two kinds are accepted under this one name, while the other checks pass -1 as the second kind.
bool CDbMergeDatabase::isExistListBoxDefTable() {
    return isExistTableOfType(DbMerge::kNames.listBoxDefTable, DbMerge::kListBoxDefinitions,
                              DbMerge::kListBoxDefinitions2);
}
