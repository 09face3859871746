// CDbMergeTable's single-column schema checks and their repairs.

#include "merge/dao_guard.h"
#include "merge/db_merge_table.h"

namespace {

// The format must hold exactly one %s, which takes the field's name.
CString LineWithName(const wchar_t* format, const CString& name) {
    CString line;
    line.Format(format, name);
    return line;
}

}  // namespace

// Gives false both for another type and for a column that cannot be read, so callers may ask about
// an index that might not exist. The match is exact: a Memo is not taken for Text. The description
// is read from DAO, not from the caches.
bool CDbMergeTable::isFieldOfType(int index, short type) {
    CDaoFieldInfo info;
    if (!guarded([&] { GetFieldInfo(index, info, AFX_DAO_PRIMARY_INFO); })) {
        return false;
    }
    return info.m_nType == type;
}

bool CDbMergeTable::isAutoNumberField(int index) {
    CDaoFieldInfo info;
    if (!guarded([&] { GetFieldInfo(index, info, AFX_DAO_PRIMARY_INFO); })) {
        return false;
    }
    // Both parts are needed: DAO gives an AutoNumber the type dbLong, the same as a plain Long,
    // and only the attribute bit tells them apart.
    return info.m_nType == dbLong && (info.m_lAttributes & dbAutoIncrField) != 0;
}

// The caller decides whether the column passes and words the complaint; this method reports,
// repairs and sets failed. It only ever sets failed to true, so one flag can gather the result of
// many columns.
void CDbMergeTable::validateType(int index, const CString& tableName, bool& failed,
                                 CDbValidateReportData& report, bool repair, bool passes,
                                 const CString& fieldName, const CString& line,
                                 const wchar_t* repairType) {
    if (passes) {
        return;
    }
    if (probing) {
        // Only a column that is not there cannot be repaired.
        if (index < 0 || index >= getFieldCount()) {
            failed = true;
        }
        return;
    }
    report.addMessage(tableName, line);
    if (repair) {
        if (changeFieldType(index, repairType)) {
            report.addMessage(tableName,
                              LineWithName(L"\t=== Autofix: Field [%s] has been corrected ===\n",
                                           fieldName));
            // Returns before failed is set, so a repaired column counts as passed, though the
            // complaint stays in the report above the Autofix line.
            return;
        }
    }
    failed = true;
}

// Memo passes as well, since it can hold whatever a text column can. The length is never checked,
// only printed, but with withLength the array must have an entry at index even for a column that
// passes.
void CDbMergeTable::validateTextField(int index, const CString& tableName, bool& failed,
                                      CDbValidateReportData& report, bool repair, bool withLength,
                                      const int* lengths) {
    CDaoFieldInfo info;
    getFieldInfo(index, info, AFX_DAO_PRIMARY_INFO);
    bool passes = info.m_nType == dbMemo || info.m_nType == dbText;
    CString line;
    if (withLength) {
        line.Format(L"\tField [%s] should be at least of Type [Short Text]/[Text] length %d.\n",
                    info.m_strName, lengths[index]);
    } else {
        line.Format(L"\tField [%s] should be at least of Type [Short Text]/[Text].\n", info.m_strName);
    }
    validateType(index, tableName, failed, report, repair, passes, info.m_strName, line, L"Text");
}

// Stricter than the text check: a Text column does not pass here and is changed to Memo under
// repair.
void CDbMergeTable::validateMemoField(int index, const CString& tableName, bool& failed,
                                      CDbValidateReportData& report, bool repair) {
    CDaoFieldInfo info;
    getFieldInfo(index, info, AFX_DAO_PRIMARY_INFO);
    validateType(index, tableName, failed, report, repair, info.m_nType == dbMemo, info.m_strName,
                 LineWithName(L"\tField [%s] should be of Type [Long Text]/[Memo]\n", info.m_strName),
                 L"Memo");
}

// Only DAO's 16-bit Integer passes; a Long column is reported and, under repair, changed.
void CDbMergeTable::validateIntegerField(int index, const CString& tableName, bool& failed,
                                         CDbValidateReportData& report, bool repair) {
    CDaoFieldInfo info;
    getFieldInfo(index, info, AFX_DAO_PRIMARY_INFO);
    validateType(index, tableName, failed, report, repair, info.m_nType == dbInteger, info.m_strName,
                 LineWithName(L"\tField [%s] should be of Type [Integer]\n", info.m_strName),
                 L"Integer");
}

// Passes the same types as validateTextField; the difference is that the caller chooses what a
// wrong column is turned into.
void CDbMergeTable::validateTextOrMemoField(int index, const CString& tableName, bool& failed,
                                            CDbValidateReportData& report, bool repair,
                                            const wchar_t* repairType) {
    CDaoFieldInfo info;
    getFieldInfo(index, info, AFX_DAO_PRIMARY_INFO);
    bool passes = info.m_nType == dbMemo || info.m_nType == dbText;
    validateType(index, tableName, failed, report, repair, passes, info.m_strName,
                 LineWithName(L"\tField [%s] should be at least of Type [Short Text]/[Text]\n",
                              info.m_strName),
                 repairType);
}

// typeText goes into the SQL as it is, without brackets, so it has to be a plain type name such as
// the Text, Memo and Integer that the checks pass.
bool CDbMergeTable::changeFieldType(int index, CString typeText) {
    CDaoFieldInfo info;
    // The full level is read because the primary one does not fill in the source table and source
    // field, from which the SQL is built.
    if (!guarded([&] { GetFieldInfo(index, info, AFX_DAO_ALL_INFO); })) {
        return false;
    }
    if (!merge::detail::CheckBracketSafe(reportDaoErrors, info.m_strSourceTable, L"DAO.Database") ||
        !merge::detail::CheckBracketSafe(reportDaoErrors, info.m_strSourceField, L"DAO.Database")) {
        return false;
    }
    CString sql;
    sql.Format(L"ALTER TABLE [%s] ALTER COLUMN [%s] %s;", info.m_strSourceTable,
               info.m_strSourceField, typeText);
    // dbFailOnError makes DAO raise an error when the statement cannot be carried out, which is
    // what lets guarded return false here.
    bool ok = guarded([&] { m_pDatabase->Execute(sql, dbFailOnError); });
    clearFieldCaches();  // the old descriptions are wrong now, or unknown after a failure
    return ok;
}

bool CDbMergeTable::changeRECNUMFieldType(int index) {
    CDaoFieldInfo info;
    if (!guarded([&] { GetFieldInfo(index, info, AFX_DAO_ALL_INFO); })) {
        return false;
    }
    if (!merge::detail::CheckBracketSafe(reportDaoErrors, info.m_strSourceTable, L"DAO.Database") ||
        !merge::detail::CheckBracketSafe(reportDaoErrors, info.m_strSourceField, L"DAO.Database")) {
        return false;
    }
    CString sql;
    // The constraint looked for bears the column's own name. It is dropped before the column is
    // changed.
    sql.Format(L"ALTER TABLE [%s] DROP CONSTRAINT [%s];", info.m_strSourceTable, info.m_strSourceField);
    // A plain try is used instead of guarded because a failure here is expected and must not count
    // as an error; the result of the method depends on MakeAutoNumberField alone.
    try {
        m_pDatabase->Execute(sql, dbFailOnError);
    } catch (const CDaoException&) {
        // A table without such a constraint is normal.
    }
    // The column becomes the AutoNumber in place: it keeps its name, its position and every
    // record's number, and it is never lost when the change fails.
    bool ok = guarded([&] { MakeAutoNumberField(index); });
    // Runs after success and failure alike, because the constraint may be gone even when the
    // column was not changed.
    clearFieldCaches();
    return ok;
}

// Returns true when the column is an AutoNumber, has just been made one or, during the probe,
// could be made one. Under repair a true result means the table may have been altered on the way.
bool CDbMergeTable::validateNFixRECNUM(int index, const CString& label,
                                       CDbValidateReportData& report, bool repair) {
    CDaoFieldInfo info;
    getFieldInfo(index, info, AFX_DAO_ALL_INFO);
    // Lines are filed under the column's table, which is this table.
    CString table = info.m_strSourceTable;
    if (table.IsEmpty()) {
        guarded([&] { table = GetName(); });
    }
    // The name is tested before the type: a column with another name is never repaired, however
    // close its type is. The line counts from 1, so index 4 is reported as Field 5.
    if (info.m_strName.CompareNoCase(L"RECNUM") != 0 && info.m_strName.CompareNoCase(L"ID") != 0) {
        if (!probing) {
            CString line;
            line.Format(
                L"\tUnknown Schema: Field %d should be RECNUM of Type [Auto Number] field "
                L"size Long Integer for %s table. This table will be ignored in the "
                L"migration\n",
                index + 1, label);
            report.addMessage(table, line);
        }
        return false;
    }
    if (info.m_nType == dbLong && (info.m_lAttributes & dbAutoIncrField)) {
        return true;
    }
    if (probing) {
        return true;  // a record-number column of the wrong type can be repaired
    }
    report.addMessage(table, L"\tField [RECNUM] should be of Type Long Integer [Auto Number]\n");
    if (!repair) {
        return false;
    }
    // The caches were emptied by the repair, so the next read of this column sees the AutoNumber.
    if (changeRECNUMFieldType(index)) {
        report.addMessage(table, L"\t=== Autofix: Field [RECNUM] has been corrected ===\n");
        return true;
    }
    report.addMessage(table, L"\t=== Autofix: Fixing Field [RECNUM] has failed ===\n");
    return false;
}
