/*
 * Puts DAO record set operations behind results of 1 or 0 and adds the opens a merge needs. A
 * source is read as a snapshot, while openAsDestination makes a temporary unique index and opens a
 * table-type set ordered by it. The tempIndexCreated flag links that open to close, which drops
 * the index again; the destructor calls close for a set still open. Values arrive as variants, by
 * field name or by index through the column map, and stringFrom and longFrom turn them into text
 * or numbers.
 */
#include "merge/db_merge_record_set.h"

#include <optional>

#include "merge/dao_guard.h"
#include "merge/db_merge_table.h"
#include "platform/dao/tabledef.h"

IMPLEMENT_DYNAMIC(CDbMergeRecordSet, CDaoRecordset)

using merge::detail::Guarded;

// Because the name is fixed, openAsDestination can recognise an index left by an earlier set and
// dropTempIndex needs only the table's name.
const wchar_t* const CDbMergeRecordSet::kTempIndexName = L"5C1E9A47-3B2D-4F60-8E7A-91D4C0B6F238";

CDbMergeRecordSet::CDbMergeRecordSet(CDaoDatabase* database, bool reportDaoErrors_)
    : CDaoRecordset(database), reportDaoErrors(reportDaoErrors_) {}

CDbMergeRecordSet::~CDbMergeRecordSet() {
    // close lets DAO errors out, and an exception that leaves a destructor ends the program, so
    // they stop here.
    try {
        close();
    } catch (const CDaoException& e) {
        if (reportDaoErrors) {
            merge::detail::ReportDaoError(e);
        }
    }
}

int CDbMergeRecordSet::open(int openType, const wchar_t* sql, int options) {
    return Guarded(reportDaoErrors, [&] { Open(openType, sql, options); }) ? 1 : 0;
}

int CDbMergeRecordSet::openAsSource(const CString& table) {
    // The name is put between square brackets in the SQL text, so it has to pass this check before
    // the statement is built.
    if (!merge::detail::CheckBracketSafe(reportDaoErrors, table, L"DAO.Recordset")) {
        return 0;
    }
    CString sql = L"SELECT * FROM [" + table + L"]";
    return open(dbOpenSnapshot, sql, 0);
}

// Lets DAO errors out to the caller. Both callers close the set first, since DAO will not delete
// an index of a table that is in use.
void CDbMergeRecordSet::dropTempIndex(const CString& table) {
    CDaoTableDef def(m_pDatabase);
    def.Open(table);
    def.DeleteIndex(kTempIndexName);
}

int CDbMergeRecordSet::openAsDestination(CDbMergeTable& table) {
    CDaoFieldInfo recnum;
    // The AutoNumber column's name is needed for the index; a table where it cannot be read is
    // refused before anything is changed.
    if (table.getFieldInfo(table.autoNumColumn(), recnum, AFX_DAO_PRIMARY_INFO) != 1) {
        return 0;
    }
    CString name;
    // Lives outside the guarded call so that the failure path can tell whether there is an index
    // to undo.
    bool indexMade = false;
    bool ok = Guarded(reportDaoErrors, [&] {
        name = table.GetName();
        CDaoTableDef def(m_pDatabase);
        def.Open(name);
        // An index left behind by a set that was never closed goes first.
        for (short i = 0; i < def.GetIndexCount(); ++i) {
            CDaoIndexInfo old;
            def.GetIndexInfo(i, old, AFX_DAO_PRIMARY_INFO);
            if (old.m_strName.CompareNoCase(kTempIndexName) == 0) {
                def.DeleteIndex(old.m_strName);
                // Index names are unique within a table, and the delete shifts the later
                // positions, so the loop must not go on.
                break;
            }
        }
        CDaoIndexInfo index;
        index.m_strName = kTempIndexName;
        CDaoIndexFieldInfo field;
        field.m_strName = recnum.m_strName;
        field.m_bDescending = FALSE;
        index.m_fieldInfos.push_back(field);
        index.m_bUnique = TRUE;
        // A table can have only one primary key and may already have its own, so this index is
        // unique without being primary.
        index.m_bPrimary = FALSE;
        index.m_bClustered = FALSE;
        index.m_bIgnoreNulls = FALSE;
        index.m_bRequired = FALSE;
        def.CreateIndex(index);
        indexMade = true;
        def.Close();
        Open(dbOpenTable, name, 0);
        // DAO accepts a current index only on a table-type set, hence dbOpenTable above.
        SetCurrentIndex(kTempIndexName);
    });
    // Undoes just what was reached: a failed CreateIndex leaves nothing to drop, while a failed
    // SetCurrentIndex leaves an open set that must be closed before its index can go.
    if (!ok) {
        if (indexMade) {
            if (IsOpen()) {
                Close();
            }
            try {
                dropTempIndex(name);
            } catch (const CDaoException&) {
                // Shown already: the index stays and goes with the next destination set.
            }
        }
        return 0;
    }
    // Set only after every step has worked; from here close is responsible for the index.
    tempIndexCreated = true;
    return 1;
}

// Opens a set from the caller's SQL without a temporary index. The table definition is opened
// first, so a table that cannot be opened fails before the SQL is run.
int CDbMergeRecordSet::openAsDest(CDbMergeTable& table, CString sql) {
    return Guarded(reportDaoErrors,
                   [&] {
                       CDaoTableDef def(m_pDatabase);
                       def.Open(table.GetName());
                       Open(AFX_DAO_USE_DEFAULT_TYPE, sql, 0);
                   })
               ? 1
               : 0;
}

void CDbMergeRecordSet::close() {
    if (!IsOpen()) {
        return;
    }
    // Read before Close, because the name is needed for the drop and a closed set can no longer
    // give it.
    CString name = GetName();
    // The temporary index goes even when the close could not keep the set's last writes.
    std::optional<CDaoException> failure;
    try {
        Close();
    } catch (const CDaoException& e) {
        failure = e;
    }
    if (tempIndexCreated) {
        // Cleared before the drop, so that a drop that throws is not tried again.
        tempIndexCreated = false;
        dropTempIndex(name);
    }
    if (failure) {
        throw *failure;
    }
}

// Moves the text out of the variant, so the variant must not be read afterwards.
int CDbMergeRecordSet::stringFrom(COleVariant& v, CString& value) {
    if (v.vt == dao::VT_BSTR) {
        value = CString(std::move(v.bstrVal));  // the variant is the caller's own copy
        return 1;
    }
    // Tests the type code's lowest bit: a long has code 3 and gives an empty text with 1, while an
    // integer has code 2 and falls through to 0 with the text untouched.
    if (v.vt & 1) {  // null, long, double, date, yes/no, byte, binary
        value.Empty();
        return 1;
    }
    return 0;
}

int CDbMergeRecordSet::longFrom(const COleVariant& v, LONG& value) {
    switch (v.vt) {
        case dao::VT_I2:
            value = v.iVal;
            return 1;
        case dao::VT_I4:
            value = v.lVal;
            return 1;
        case dao::VT_I8:
            // Goes through unsigned types to keep the low 32 bits: 4294967301, which is 2^32 + 5,
            // gives 5.
            value = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(v.llVal)));
            return 1;
        default:
            return 0;
    }
}

int CDbMergeRecordSet::getStringValue(int fieldIndex, CString& value) {
    COleVariant v;
    // Only the overloads that take an index go through the column map; a field name is passed to
    // DAO as it is.
    if (!Guarded(reportDaoErrors, [&] { v = GetFieldValue(column(fieldIndex)); })) {
        return 0;
    }
    return stringFrom(v, value);
}

int CDbMergeRecordSet::getStringValue(CString fieldName, CString& value) {
    COleVariant v;
    if (!Guarded(reportDaoErrors, [&] { v = GetFieldValue(fieldName); })) {
        return 0;
    }
    return stringFrom(v, value);
}

int CDbMergeRecordSet::getLongValue(int fieldIndex, LONG& value) {
    // Zeroed first, so that both a DAO error and an unsuitable type leave 0, as longFrom does not
    // touch the value when it fails.
    value = 0;
    COleVariant v;
    if (!Guarded(reportDaoErrors, [&] { v = GetFieldValue(column(fieldIndex)); })) {
        return 0;
    }
    return longFrom(v, value);
}

int CDbMergeRecordSet::getLongVal(CString fieldName, LONG& value) {
    value = 0;
    COleVariant v;
    if (!Guarded(reportDaoErrors, [&] { v = GetFieldValue(fieldName); })) {
        return 0;
    }
    return longFrom(v, value);
}

int CDbMergeRecordSet::getFieldValue(int fieldIndex, COleVariant& value) {
    return Guarded(reportDaoErrors, [&] { value = GetFieldValue(column(fieldIndex)); }) ? 1 : 0;
}

int CDbMergeRecordSet::getFieldValue(CString fieldName, COleVariant& value) {
    return Guarded(reportDaoErrors, [&] { value = GetFieldValue(fieldName); }) ? 1 : 0;
}

// The set must be in addNew or edit before a value is set, and the value reaches the table only
// with update.
int CDbMergeRecordSet::setFieldValue(int fieldIndex, const COleVariant& value) {
    return Guarded(reportDaoErrors, [&] { SetFieldValue(column(fieldIndex), value); }) ? 1 : 0;
}

int CDbMergeRecordSet::setFieldValue(CString fieldName, const COleVariant& value) {
    return Guarded(reportDaoErrors, [&] { SetFieldValue(fieldName, value); }) ? 1 : 0;
}

int CDbMergeRecordSet::getFieldCopy(int fieldIndex, CDaoFieldCopy& value) {
    return Guarded(reportDaoErrors, [&] { GetFieldCopy(column(fieldIndex), value); }) ? 1 : 0;
}

int CDbMergeRecordSet::setFieldCopy(int fieldIndex, const CDaoFieldCopy& value) {
    return Guarded(reportDaoErrors, [&] { SetFieldCopy(column(fieldIndex), value); }) ? 1 : 0;
}

int CDbMergeRecordSet::requery() {
    return Guarded(reportDaoErrors, [&] { Requery(); }) ? 1 : 0;
}
// Starts the edit buffer for a new record; in DAO, moving to another record before update discards
// what was set.
int CDbMergeRecordSet::addNew() {
    return Guarded(reportDaoErrors, [&] { AddNew(); }) ? 1 : 0;
}
int CDbMergeRecordSet::edit() {
    return Guarded(reportDaoErrors, [&] { Edit(); }) ? 1 : 0;
}
int CDbMergeRecordSet::update() {
    return Guarded(reportDaoErrors, [&] { Update(); }) ? 1 : 0;
}
int CDbMergeRecordSet::moveFirst() {
    return Guarded(reportDaoErrors, [&] { MoveFirst(); }) ? 1 : 0;
}
int CDbMergeRecordSet::moveNext() {
    return Guarded(reportDaoErrors, [&] { MoveNext(); }) ? 1 : 0;
}
int CDbMergeRecordSet::moveLast() {
    return Guarded(reportDaoErrors, [&] { MoveLast(); }) ? 1 : 0;
}

// Takes a position counted from 0: moveAt(3) goes to the first record and then three further, to
// the fourth. Zero and negative positions stay on the first.
int CDbMergeRecordSet::moveAt(LONG position) {
    return Guarded(reportDaoErrors,
                   [&] {
                       // Move counts from the current record, so the set is brought to its start
                       // first.
                       MoveFirst();
                       if (position > 0) {
                           Move(position);
                       }
                   })
               ? 1
               : 0;
}
