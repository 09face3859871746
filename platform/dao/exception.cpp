/*
 * Turns a DAO error number into a CDaoException and throws it. The number's text comes from one
 * fixed table, the caller's arguments go into its "|" places, and the constructor stores the
 * result and derives the HRESULT. The exception holds its error record by value and also points at
 * it, so construction, copying and assignment must aim that pointer at the object's own record. A
 * number without a text still gives a readable message and keeps its own number.
 */
#include "platform/dao/exception.h"

#include <map>
#include <vector>

IMPLEMENT_DYNAMIC(CDaoException, CException)

CDaoException::CDaoException() : m_pErrorInfo(&info_) {}

// The low 16 bits of the code are added to 0x800A0000: 3021 is 0x0BCD, so m_scode becomes
// 0x800A0BCD. The record keeps the code unmasked.
CDaoException::CDaoException(LONG code, const CString& description, const CString& source)
    : m_scode(static_cast<HRESULT>(0x800A0000u + static_cast<uint32_t>(code & 0xFFFF))),
      m_pErrorInfo(&info_) {
    info_.m_lErrorCode = code;
    info_.m_strDescription = description;
    info_.m_strSource = source;
}

// The pointer is aimed at this object's record, not copied: a pointer into `other` would dangle
// once `other` is destroyed. A copy therefore has its error selected even if GetErrorInfo had
// cleared the pointer in the source.
CDaoException::CDaoException(const CDaoException& other)
    : CException(other),
      m_scode(other.m_scode),
      m_nAfxDaoError(other.m_nAfxDaoError),
      m_pErrorInfo(&info_),
      info_(other.info_) {}

// The pointer stays with this object's own record, as in the copy constructor. Assigning an object
// to itself changes no value.
CDaoException& CDaoException::operator=(const CDaoException& other) {
    m_scode = other.m_scode;
    m_nAfxDaoError = other.m_nAfxDaoError;
    info_ = other.info_;
    m_pErrorInfo = &info_;
    return *this;
}

// An index other than 0 leaves m_pErrorInfo null, and GetErrorCount then returns 0 until
// GetErrorInfo(0) selects the record again.
void CDaoException::GetErrorInfo(int index) { m_pErrorInfo = index == 0 ? &info_ : nullptr; }

// Reads the record itself, so the text is there even while m_pErrorInfo is null.
CString CDaoException::GetErrorText() const { return info_.m_strDescription; }

namespace dao {

CString DaoErrorText(LONG code) {
    // Built once, on the first call. The values point at string literals, so they stay valid for
    // the whole run.
    static const std::map<LONG, const wchar_t*> kTexts = {
        {3000, L"Reserved error (|); there is no message for this error."},
        {3001, L"Invalid argument."},
        {3010, L"Table '|' already exists."},
        {3019, L"Operation invalid without a current index."},
        {3020, L"Update or CancelUpdate without AddNew or Edit."},
        {3021, L"No current record."},
        {3022,
         L"The changes you requested to the table were not successful because they would "
         L"create duplicate values in the index, primary key, or relationship. Change the "
         L"data in the field or fields that contain duplicate data, remove the index, or "
         L"redefine the index to permit duplicate entries and try again."},
        {3024, L"Could not find file '|'."},
        {3026, L"Not enough space on disk."},
        {3027, L"Cannot update. Database or object is read-only."},
        {3034, L"You tried to commit or rollback a transaction without first beginning a transaction."},
        {3035, L"System resource exceeded."},
        {3043, L"Disk or network error."},
        {3045, L"Could not use '|'; file already in use."},
        {3049,
         L"Cannot open database '|'. It may not be a database that your application "
         L"recognizes, or the file may be corrupt."},
        {3051,
         L"The database engine cannot open or write to the file '|'. It is already opened "
         L"exclusively by another user, or you need permission to view and write its "
         L"data."},
        {3058, L"Index or primary key cannot contain a Null value."},
        {3059, L"Operation canceled by user."},
        {3061, L"Too few parameters. Expected |."},
        {3065, L"Cannot execute a select query."},
        {3075, L"Syntax error in query expression '|'."},
        {3078,
         L"The database engine cannot find the input table or query '|'. Make sure it "
         L"exists and that its name is spelled correctly."},
        {3125,
         L"'|' is not a valid name. Make sure that it does not include invalid characters "
         L"or punctuation and that it is not too long."},
        {3163,
         L"The field is too small to accept the amount of data you attempted to add. Try "
         L"inserting or pasting less data."},
        {3159, L"Not a valid bookmark."},
        {3164, L"Field cannot be updated."},
        {3167, L"Record is deleted."},
        {3191, L"Cannot define field more than once."},
        {3204, L"Database already exists."},
        {3218, L"Could not update; currently locked."},
        {3219, L"Invalid operation."},
        {3251, L"Operation is not supported for this type of object."},
        {3259, L"Invalid field data type."},
        {3264, L"No field defined--cannot append TableDef or Index."},
        {3265, L"Item not found in this collection."},
        {3280, L"Cannot delete a field that is part of an index or is needed by the system."},
        {3283, L"Primary key already exists."},
        {3284, L"Index already exists."},
        {3314,
         L"The field '|' cannot contain a Null value because the Required property for "
         L"this field is set to True. Enter a value in this field."},
        {3315, L"Field '|' cannot be a zero-length string."},
        {3343, L"Unrecognized database format '|'."},
        {3349, L"Numeric field overflow."},
        {3367, L"Cannot append. An object with that name already exists in the collection."},
        {3371, L"Cannot find table or constraint."},
        {3420, L"Object invalid or no longer set."},
        {3421, L"Data type conversion error."},
        {3800, L"'|' is not an index in this table."},
    };
    // The empty string is the sign for an unlisted code that MakeDaoException tests for, so a
    // listed code must not have an empty text.
    auto it = kTexts.find(code);
    return it == kTexts.end() ? CString() : CString(it->second);
}

// Code 3010 with the argument Orders gives "Table 'Orders' already exists."
CDaoException MakeDaoException(LONG code, const CString& source, std::initializer_list<CString> args) {
    CString text = DaoErrorText(code);
    std::vector<CString> fill(args);
    // An unlisted code borrows the text of 3000 and fills it with its own number, dropping the
    // caller's arguments: 9999 reads "Reserved error (9999); ...". The exception still carries
    // 9999.
    if (text.IsEmpty()) {
        text = DaoErrorText(3000);
        CString number;
        number.Format(L"%ld", code);
        fill = {number};
    }
    CString out;
    // Taken after `fill` may have been replaced, since that assignment would invalidate an earlier
    // iterator.
    auto arg = fill.begin();
    for (int i = 0; i < text.GetLength(); ++i) {
        wchar_t c = text[i];
        // With no argument left, a "|" is copied as it stands; surplus arguments are ignored. The
        // loop scans the text and not the output, so a "|" inside an argument is not filled again.
        if (c == L'|' && arg != fill.end()) {
            out += *arg++;
        } else {
            out += c;
        }
    }
    return CDaoException(code, out, source);
}

void ThrowDao(LONG code, const CString& source, std::initializer_list<CString> args) {
    throw MakeDaoException(code, source, args);
}

// The description is used as given: no lookup takes place and a "|" in it stays.
void ThrowDaoText(LONG code, const CString& source, const CString& description) {
    throw CDaoException(code, description, source);
}

}  // namespace dao
