// SAFEARRAY: a bounds-checked array of Automation values.
//
// Promised behaviour:
// - Element types: those com::IsValidArrayElementType accepts (the VARIANT value types and
//   VT_VARIANT). The array owns its elements: SafeArrayDestroy frees BSTRs, releases
//   interfaces and clears VARIANTs; new elements are zero (null BSTR, VT_EMPTY, null pointer).
// - Dimensions are numbered from 1; rgIndices[0] is the index in dimension 1. Element
//   (i1, i2, ...) lies at offset ((i1 - lb1) + n1 * ((i2 - lb2) + n2 * ...)) * cbElements.
// - SafeArrayGetElement hands out a copy (a new BSTR, an added reference, a VariantCopy into a
//   VARIANT it initialises first); SafeArrayPutElement stores a copy and frees the element it
//   replaces. For VT_BSTR, VT_UNKNOWN and VT_DISPATCH, pv is the BSTR or interface pointer
//   itself; for the other types it points at the value.
// - Null pointers give E_INVALIDARG (out pointers: E_POINTER), an index or dimension out of
//   range DISP_E_BADINDEX, destroying a locked array DISP_E_ARRAYISLOCKED, unlocking an
//   unlocked one E_UNEXPECTED. Arrays larger than 0x7FFFFFFF bytes, or whose upper bound does
//   not fit a LONG, are refused (SafeArrayCreate returns null).
// - SAFEARRAY pointers come only from these functions; anything else is undefined.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, dimension 1 first
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// Null on an invalid type, no dimensions, null bounds, a size too large, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// A null array is accepted (S_OK).
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its data; every call needs one SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Deep copy (elements copied as SafeArrayGetElement does). *ppsaOut is null on failure.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

namespace com {

// Number of elements of a one-dimensional array (0 for null or another dimension count).
ULONG VectorLength(SAFEARRAY* psa);

}  // namespace com
