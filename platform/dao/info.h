// The description records of DAO objects, as MFC's Get...Info calls fill them.
//
// Levels (AFX_DAO_PRIMARY_INFO 1, AFX_DAO_SECONDARY_INFO 2, AFX_DAO_ALL_INFO 4) are
// cumulative: a call asking for a level fills that level and every level below it; members
// of higher levels keep their defaults. The level of each member is noted beside it.
#pragma once

#include <vector>

#include "platform/dao/constants.h"
#include "platform/mfc/cstring.h"

class CDaoFieldInfo {
public:
    // Primary.
    CString m_strName;
    short m_nType = 0;
    LONG m_lSize = 0;
    LONG m_lAttributes = 0;
    // Secondary.
    short m_nOrdinalPosition = 0;
    BOOL m_bRequired = FALSE;
    BOOL m_bAllowZeroLength = FALSE;
    LONG m_lCollatingOrder = 0;
    CString m_strForeignName;
    CString m_strSourceField;
    CString m_strSourceTable;
    // All.
    CString m_strValidationRule;
    CString m_strValidationText;
    CString m_strDefaultValue;
};

class CDaoIndexFieldInfo {
public:
    CString m_strName;
    BOOL m_bDescending = FALSE;
};

class CDaoIndexInfo {
public:
    // Primary.
    CString m_strName;
    std::vector<CDaoIndexFieldInfo> m_fieldInfos;  // the fields in key order
    BOOL m_bPrimary = FALSE;
    BOOL m_bUnique = FALSE;
    // Secondary.
    BOOL m_bClustered = FALSE;
    BOOL m_bIgnoreNulls = FALSE;
    BOOL m_bRequired = FALSE;
    BOOL m_bForeign = FALSE;
    // All.
    LONG m_lDistinctCount = 0;

    short fieldCount() const { return static_cast<short>(m_fieldInfos.size()); }
};

class CDaoTableDefInfo {
public:
    // Primary.
    CString m_strName;
    BOOL m_bUpdatable = FALSE;
    LONG m_lAttributes = 0;
    // Secondary (creation and update times are not kept: both are 0).
    double m_dateCreated = 0;
    double m_dateLastUpdated = 0;
    CString m_strSrcTableName;
    CString m_strConnect;
    CString m_strValidationRule;
    CString m_strValidationText;
    // All.
    LONG m_lRecordCount = 0;
};
