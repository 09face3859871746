// CDaoException: the one exception the DAO layer throws, with DAO's error codes and texts.
//
// Promised behaviour:
// - Every failing DAO call throws a CDaoException by value (catch it by reference); nothing
//   else leaves the layer, apart from std::bad_alloc.
// - m_pErrorInfo points at the exception's own CDaoErrorInfo: m_lErrorCode is the DAO error
//   number, m_strDescription DAO's text with its "|" places filled, m_strSource the object
//   kind ("DAO.Database", "DAO.TableDef", "DAO.Recordset", "DAO.Field", "DAO.Index").
//   m_scode is the error as an HRESULT (0x800A0000 + code); there is one error per exception.
// - ReportError shows the description through AfxMessageBox (platform/mfc/message_box.h).
// - The codes used are those listed in DaoErrorText (exception.cpp) and in docs/dao.md.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/object.h"

#include <initializer_list>

class CDaoErrorInfo {
public:
    LONG m_lErrorCode = 0;
    CString m_strSource;
    CString m_strDescription;
    CString m_strHelpFile;
    LONG m_lHelpContext = 0;
};

class CDaoException : public CException {
    DECLARE_DYNAMIC(CDaoException)
public:
    CDaoException();
    CDaoException(LONG code, const CString& description, const CString& source);
    CDaoException(const CDaoException& other);
    CDaoException& operator=(const CDaoException& other);

    short GetErrorCount() const { return m_pErrorInfo ? 1 : 0; }
    // Makes error `index` the one m_pErrorInfo points at; there is only error 0.
    void GetErrorInfo(int index);
    CString GetErrorText() const override;
    const char* what() const noexcept override { return "CDaoException"; }

    HRESULT m_scode = 0;
    int m_nAfxDaoError = 0;
    CDaoErrorInfo* m_pErrorInfo = nullptr;

private:
    CDaoErrorInfo info_;
};

namespace dao {

// DAO's text of an error code with its "|" places still in it; empty for a code not listed.
CString DaoErrorText(LONG code);

// A CDaoException for `code` with the text's "|" places filled by args, in order.
CDaoException MakeDaoException(LONG code, const CString& source,
                               std::initializer_list<CString> args = {});
[[noreturn]] void ThrowDao(LONG code, const CString& source, std::initializer_list<CString> args = {});
// As ThrowDao, but with a description of its own.
[[noreturn]] void ThrowDaoText(LONG code, const CString& source, const CString& description);

}  // namespace dao
