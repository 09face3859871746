// CDbMergeRecordSet: the merge engine's record set, with DAO's record set behind the error
// pattern of dao_guard.h, the fixed opens of a source and a destination table, and readers
// that turn a field's variant into text or a number.
//
// Promised behaviour:
// - Every operation but the constructor, the destructor, close and isEmpty answers 1 (or
//   true) on success and 0 after a DAO error (shown when the object reports errors).
// - openAsDestination opens the destination table as a table-type set ordered by a unique
//   temporary index over its AutoNumber column. An index of that name left behind (by a run
//   that never closed its set) is dropped before the new one is made; when opening the set
//   or setting the index fails, the new index is dropped again.
// - close drops the temporary index and clears the flag that says it exists, also when the
//   drop fails; close's DAO errors reach the caller. The destructor never throws: it shows
//   (when reporting) what close threw.
// - getStringValue: text as it is; null and every type whose variant code has its lowest bit
//   set (long, double, date, yes/no, byte, binary) give an empty text and 1; other types
//   (empty, integer, single, currency, 64-bit) leave the text and give 0.
//   getLongValue/getLongVal: integer and long values (and a 64-bit value's low 32 bits)
//   give 1; every other type gives 0 and sets the value to 0.
#pragma once

#include <utility>
#include <vector>

#include "platform/dao/recordset.h"

class CDbMergeTable;

class CDbMergeRecordSet : public CDaoRecordset {
    DECLARE_DYNAMIC(CDbMergeRecordSet)
public:
    // The name of the temporary index of a destination set: the same for every table.
    static const wchar_t* const kTempIndexName;

    CDbMergeRecordSet(CDaoDatabase* database, bool reportDaoErrors);
    ~CDbMergeRecordSet() override;

    int open(int openType, const wchar_t* sql, int options);
    int openAsSource(const CString& table);
    int openAsDestination(CDbMergeTable& table);
    int openAsDest(CDbMergeTable& table, CString sql);
    void close();
    bool isEmpty() const { return IsBOF() != FALSE; }
    bool isTempIndexCreated() const { return tempIndexCreated; }

    // From now on the readers and setFieldValue by index take `columnAt[i]` for the table's
    // column i: for a set that selected some of a table's columns, read by the table's
    // numbers. A column not selected (-1, or past the end) fails as a missing field.
    void mapColumns(std::vector<int> columnAt) { columnMap = std::move(columnAt); }

    int getStringValue(int fieldIndex, CString& value);
    int getStringValue(CString fieldName, CString& value);
    int getLongValue(int fieldIndex, LONG& value);
    int getLongVal(CString fieldName, LONG& value);
    int getFieldValue(int fieldIndex, COleVariant& value);
    int getFieldValue(CString fieldName, COleVariant& value);
    int setFieldValue(int fieldIndex, const COleVariant& value);
    int setFieldValue(CString fieldName, const COleVariant& value);
    // A field's value carried to another set's edit buffer (recordset.h, Copies).
    int getFieldCopy(int fieldIndex, CDaoFieldCopy& value);
    int setFieldCopy(int fieldIndex, const CDaoFieldCopy& value);
    int requery();
    int addNew();
    int edit();
    int update();
    int moveFirst();
    int moveNext();
    int moveLast();
    int moveAt(LONG position);

private:
    int stringFrom(COleVariant& variant, CString& value);  // takes the variant's text
    int longFrom(const COleVariant& variant, LONG& value);
    void dropTempIndex(const CString& table);

    int column(int fieldIndex) const {
        if (columnMap.empty()) return fieldIndex;
        return fieldIndex >= 0 && static_cast<size_t>(fieldIndex) < columnMap.size()
                   ? columnMap[static_cast<size_t>(fieldIndex)]
                   : -1;
    }

    std::vector<int> columnMap;
    bool tempIndexCreated = false;
    bool reportDaoErrors;
};
