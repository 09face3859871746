/*
 * Builds the field values that need a conversion or have no inline constructor, and empties and
 * compares them. Each builder sets the type code together with its matching payload, because
 * equality picks the member to compare from that code alone.
 */
#include "platform/dao/variant.h"

// Any type other than VT_BOOL yields VT_I2. Zeroing llVal first clears the union bytes that a
// narrower payload leaves unwritten.
COleVariant::COleVariant(short value, dao::VARTYPE type) : llVal(0) {
    if (type == dao::VT_BOOL) {
        vt = dao::VT_BOOL;
        boolVal = value ? dao::VARIANT_TRUE : dao::VARIANT_FALSE;
    } else {
        vt = dao::VT_I2;
        iVal = value;
    }
}

COleVariant::COleVariant(LONG value, dao::VARTYPE type) : llVal(0) {
    if (type == dao::VT_BOOL) {
        vt = dao::VT_BOOL;
        boolVal = value ? dao::VARIANT_TRUE : dao::VARIANT_FALSE;
    } else {
        vt = dao::VT_I4;
        lVal = value;
    }
}

COleVariant COleVariant::Null() {
    COleVariant v;
    v.vt = dao::VT_NULL;
    return v;
}

COleVariant COleVariant::Bool(bool value) {
    // true widens to 1, which the constructor stores as VARIANT_TRUE, so boolVal becomes -1.
    return COleVariant(static_cast<short>(value), dao::VT_BOOL);
}

COleVariant COleVariant::Int64(int64_t value) {
    COleVariant v;
    v.vt = dao::VT_I8;
    v.llVal = value;
    return v;
}

COleVariant COleVariant::Date(double oleDate) {
    COleVariant v;
    v.vt = dao::VT_DATE;
    v.date = oleDate;
    return v;
}

// The caller does the scaling: 12.34 is passed as 123400.
COleVariant COleVariant::Currency(int64_t scaledBy10000) {
    COleVariant v;
    v.vt = dao::VT_CY;
    v.cyVal.int64 = scaledBy10000;
    return v;
}

COleVariant COleVariant::Binary(std::vector<BYTE> bytes) {
    COleVariant v;
    v.vt = dao::VT_ARRAY | dao::VT_UI1;
    v.parray = std::move(bytes);
    return v;
}

void COleVariant::Clear() {
    vt = dao::VT_EMPTY;
    llVal = 0;
    // Text and bytes live outside the union, so zeroing llVal does not reach them.
    bstrVal.clear();
    parray.clear();
}

bool operator==(const COleVariant& a, const COleVariant& b) {
    // Nothing is converted between types: 5 as VT_I2 differs from 5 as VT_I4.
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
        case dao::VT_EMPTY:
        // Two nulls count as equal here, unlike in SQL.
        case dao::VT_NULL:
            return true;
        case dao::VT_BOOL:
            return a.boolVal == b.boolVal;
        case dao::VT_UI1:
            return a.bVal == b.bVal;
        case dao::VT_I2:
            return a.iVal == b.iVal;
        case dao::VT_I4:
            return a.lVal == b.lVal;
        case dao::VT_I8:
            return a.llVal == b.llVal;
        case dao::VT_R4:
            return a.fltVal == b.fltVal;
        case dao::VT_R8:
            return a.dblVal == b.dblVal;
        case dao::VT_DATE:
            return a.date == b.date;
        case dao::VT_CY:
            return a.cyVal.int64 == b.cyVal.int64;
        case dao::VT_BSTR:
            return a.bstrVal == b.bstrVal;
        case dao::VT_ARRAY | dao::VT_UI1:
            return a.parray == b.parray;
        default:
            return a.llVal == b.llVal;
    }
}
