// VARIANT: the tagged value of OLE Automation, and its conversions.
//
// Promised behaviour:
// - Types: VT_EMPTY, VT_NULL, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
//   VT_I8, VT_UI8, VT_R4, VT_R8, VT_DATE, VT_BOOL, VT_BSTR, VT_ERROR, VT_DISPATCH, VT_UNKNOWN;
//   VT_ARRAY with any of those element types or VT_VARIANT; VT_BYREF with any of those (the
//   variant then points at a value it does not own). Any other type code is unknown: every
//   function below answers E_INVALIDARG for it and leaves its variants unchanged.
// - A null VARIANT pointer gives E_INVALIDARG.
// - VariantClear frees what the variant owns (BSTR, interface reference, SAFEARRAY) and leaves
//   VT_EMPTY. A by-reference variant owns nothing. A locked array gives DISP_E_ARRAYISLOCKED.
// - VariantCopy clears the destination and makes a deep copy: a new BSTR, an added interface
//   reference, a copied SAFEARRAY; a by-reference source is copied as the same reference.
//   VariantCopyInd copies the value a by-reference source points at. An array variant whose
//   SAFEARRAY holds another element type than its VT says gives E_INVALIDARG.
// - VariantChangeType (see variant_change.cpp for the table) converts into a new value and
//   only then replaces the destination, so on failure the destination is unchanged; source and
//   destination may be the same variant. A by-reference source is read through its pointer.
//   Text forms are locale independent: "." is the decimal point, dates are
//   "YYYY-MM-DD[ HH:MM:SS]" or "HH:MM:SS". Failures: DISP_E_TYPEMISMATCH (no conversion),
//   DISP_E_OVERFLOW (value out of range), E_INVALIDARG (unknown type or a by-reference
//   target), E_OUTOFMEMORY.
#pragma once

#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // never read an object's value property
constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // VT_BOOL to text as "True"/"False", not "-1"/"0"

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
// The locale is accepted and ignored: conversions are locale independent.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

namespace com {

// True for the type codes listed above (VT_BYREF and VT_ARRAY combinations included).
bool IsValidVariantType(VARTYPE vt);
// True for the element types a SAFEARRAY may hold.
bool IsValidArrayElementType(VARTYPE vt);
// Size of the value a variant of this base type holds (VT_VARIANT: a whole VARIANT); 0 for a
// type without a value (VT_EMPTY, VT_NULL) or an unknown one.
size_t ValueSize(VARTYPE baseType);
// Address of the union member that holds a value of vt (a VARIANT for VT_VARIANT). REQUIRES:
// vt is a valid base type with a value, or a VT_BYREF or VT_ARRAY combination.
void* ValueAddress(VARIANT& v, VARTYPE vt);

// Owning VARIANT: cleared on destruction.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(const Variant& other) {
        VariantInit(this);
        VariantCopy(this, &other);
    }
    Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    ~Variant() { VariantClear(this); }
    Variant& operator=(const Variant& other) {
        if (this != &other) VariantCopy(this, &other);
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }

    static Variant I4(LONG value);
    static Variant UI4(ULONG value);
    static Variant I2(SHORT value);
    static Variant Bool(bool value);
    static Variant R8(DOUBLE value);
    // Takes a copy of text; VT_EMPTY when the copy fails.
    static Variant Str(std::wstring_view text);
    // Takes a new reference on p (which may be null).
    static Variant Dispatch(IDispatch* p);

    // Hands the value out (the caller owns it) and leaves this VT_EMPTY.
    VARIANT Detach() {
        VARIANT v = *this;
        VariantInit(this);
        return v;
    }
};

}  // namespace com
