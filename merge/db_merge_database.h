// CDbMergeDatabase: the merge engine's handle on one catalog, PLC or footprint database.
//
// Promised behaviour:
// - Every operation calls DAO inside the error pattern of dao_guard.h: a DAO error is shown
//   (when the object was built to report errors), and the operation answers 0 or false,
//   leaving the object as it was. isExistTable never shows error 3265 (a missing table).
// - The validations go through every table definition in order and list every table that
//   is not fit for the database's kind in invalidTables (names joined by ", ") and, one name
//   each, in invalidTableNames (a name may hold ", " itself), filling the
//   caller's collector for all three kinds: each table's detection lines, a cannot-open line
//   "\tCannot open table\n\n" and its valid flag. Hidden and system tables are passed over.
//   Allowed kinds: catalog 1, 2, 3, 4, 10, 11, 13, 14, 15; PLC 5, 6, 7, 8, 10, 12;
//   footprint 9, 10.
// - The presence checks open the fixed table and check its detected kind.
// Lifetime: made closed, opened once, closed by close or the destructor.
#pragma once

#include <vector>

#include "merge/db_merge_types.h"
#include "merge/validate_report_data.h"
#include "platform/dao/database.h"

class CDbMergeDatabase : public CDaoDatabase {
    DECLARE_DYNAMIC(CDbMergeDatabase)
public:
    CDbMergeDatabase(DbMerge::DatabaseClass databaseClass, CDaoWorkspace* workspace = nullptr,
                     bool reportDaoErrors = true);
    ~CDbMergeDatabase() override;

    DbMerge::DatabaseClass getDatabaseClass() const { return databaseClass; }
    bool reportsDaoErrors() const { return reportDaoErrors; }

    int open(const CString& path, bool readOnly, bool exclusive);
    void close();
    int execute(const CString& sql);
    int getTableName(short index, CString& name);
    int getTableRecordCount(const CString& table, LONG& count);
    // The number of table definitions; 0 when it cannot be read.
    short getTableCount();
    bool isExistTable(const CString& table);

    bool isValidCatalogDatabase(short& tableCount, LONG& recordCount, CString& invalidTables,
                                CDbValidateReportData& report, bool countRecords, bool repair);
    bool isValidPlcDatabase(short& tableCount, LONG& recordCount, CString& invalidTables,
                            CDbValidateReportData& report, bool countRecords, bool repair);
    bool isValidFooDatabase(short& tableCount, LONG& recordCount, CString& invalidTables,
                            CDbValidateReportData& report, bool countRecords, bool repair);

    // The tables the last validation found unfit, one name each, in table order.
    const std::vector<CString>& invalidTableNames() const { return invalidNames; }

    bool isExistPinListTable();
    bool isExistCableWireConductorListTable();
    bool isExistListBoxDefTable();

private:
    bool validate(const int* allowed, short& tableCount, LONG& recordCount, CString& invalidTables,
                  CDbValidateReportData& report, bool countRecords, bool repair);
    bool isExistTableOfType(const wchar_t* name, int type, int otherType);

    bool reportDaoErrors;
    DbMerge::DatabaseClass databaseClass;
    std::vector<CString> invalidNames;
};
