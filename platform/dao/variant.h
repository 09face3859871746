// COleVariant: the value of one DAO field, with the variant type DAO gives each field type.
//
// This is the DAO layer's own small variant (platform/com has the full VARIANT); its type
// codes live in namespace dao so that they never meet COM's. Field types map to:
//   dbBoolean VT_BOOL (VARIANT_TRUE -1 / VARIANT_FALSE 0)   dbByte VT_UI1   dbInteger VT_I2
//   dbLong VT_I4   dbBigInt VT_I8   dbCurrency VT_CY (scaled by 10000)   dbSingle VT_R4
//   dbDouble, dbFloat, dbNumeric, dbDecimal VT_R8   dbDate, dbTime, dbTimeStamp VT_DATE
//   (days since 1899-12-30, the time as the fraction)   dbText, dbMemo, dbChar, dbGUID VT_BSTR
//   dbBinary, dbVarBinary, dbLongBinary VT_ARRAY | VT_UI1; a null field VT_NULL.
// VT_EMPTY is a variant that holds nothing; written to a field it stands for null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/win/types.h"

namespace dao {

using VARTYPE = unsigned short;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_ARRAY = 0x2000;

using VARIANT_BOOL = short;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct CY {
    int64_t int64;  // the amount times 10000
};

}  // namespace dao

class COleVariant {
public:
    COleVariant() : llVal(0) {}
    COleVariant(const wchar_t* text) : vt(dao::VT_BSTR), llVal(0), bstrVal(text ? text : L"") {}
    COleVariant(const CString& text) : vt(dao::VT_BSTR), llVal(0), bstrVal(text.str()) {}
    COleVariant(const std::wstring& text) : vt(dao::VT_BSTR), llVal(0), bstrVal(text) {}
    COleVariant(BYTE value) : vt(dao::VT_UI1), llVal(0) { bVal = value; }
    // VT_I2, or VT_BOOL (any non-zero value becomes VARIANT_TRUE).
    COleVariant(short value, dao::VARTYPE type = dao::VT_I2);
    // VT_I4, or VT_BOOL.
    COleVariant(LONG value, dao::VARTYPE type = dao::VT_I4);
    COleVariant(float value) : vt(dao::VT_R4), llVal(0) { fltVal = value; }
    COleVariant(double value) : vt(dao::VT_R8), llVal(0) { dblVal = value; }

    static COleVariant Null();
    static COleVariant Bool(bool value);
    static COleVariant Int64(int64_t value);
    static COleVariant Date(double oleDate);
    static COleVariant Currency(int64_t scaledBy10000);
    static COleVariant Binary(std::vector<BYTE> bytes);

    void Clear();
    bool IsNull() const { return vt == dao::VT_NULL; }

    friend bool operator==(const COleVariant& a, const COleVariant& b);
    friend bool operator!=(const COleVariant& a, const COleVariant& b) { return !(a == b); }

    dao::VARTYPE vt = dao::VT_EMPTY;
    union {
        dao::VARIANT_BOOL boolVal;
        BYTE bVal;
        SHORT iVal;
        LONG lVal;
        LONGLONG llVal;
        float fltVal;
        double dblVal;
        double date;
        dao::CY cyVal;
    };
    std::wstring bstrVal;      // VT_BSTR
    std::vector<BYTE> parray;  // VT_ARRAY | VT_UI1
};
