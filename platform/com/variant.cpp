/*
 * Decides which type codes are accepted, finds and sizes the value behind a code, and manages what
 * a VARIANT owns. The tag in vt steers all of it: the clear and copy functions check it before
 * they touch the union, because a wrong tag would make them free or follow the wrong member. Deep
 * copies are built in a local VARIANT and assigned whole, so a failed allocation never leaves a
 * half-filled destination. VariantCopy clears its destination before duplicating, while
 * VariantCopyInd duplicates first because source and destination may be the same variant.
 */
#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"

namespace com {

namespace {

bool IsScalarType(VARTYPE base) {
    switch (base) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_BOOL:
        case VT_BSTR:
        case VT_ERROR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsValidArrayElementType(VARTYPE vt) { return IsScalarType(vt) || vt == VT_VARIANT; }

bool IsValidVariantType(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE flags = vt & ~VT_TYPEMASK;
    // VT_TYPEMASK covers the low 12 bits, so a stray 0x1000 or 0x8000 lands in flags and is
    // refused here. 0x1003 fails although its base is VT_I4.
    if ((flags & ~(VT_ARRAY | VT_BYREF)) != 0) return false;
    // A plain VT_VARIANT (12) is refused: that code is valid only with VT_ARRAY or VT_BYREF.
    // VT_EMPTY and VT_NULL are the reverse, valid only without flags.
    if (flags == 0) return base == VT_EMPTY || base == VT_NULL || IsScalarType(base);
    if (flags & VT_ARRAY) return IsValidArrayElementType(base);
    return IsScalarType(base) || base == VT_VARIANT;  // VT_BYREF alone
}

size_t ValueSize(VARTYPE base) {
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

void* ValueAddress(VARIANT& v, VARTYPE vt) {
    // VT_BYREF wins over VT_ARRAY, since a variant with both holds a pointer to the SAFEARRAY
    // pointer, not the array pointer itself.
    if (vt & (VT_BYREF | VT_ARRAY))
        return (vt & VT_BYREF) ? static_cast<void*>(&v.byref) : &v.parray;
    switch (vt) {
        case VT_I1:
            return &v.cVal;
        case VT_UI1:
            return &v.bVal;
        case VT_I2:
            return &v.iVal;
        case VT_UI2:
            return &v.uiVal;
        case VT_BOOL:
            return &v.boolVal;
        case VT_I4:
            return &v.lVal;
        case VT_UI4:
            return &v.ulVal;
        case VT_INT:
            return &v.intVal;
        case VT_UINT:
            return &v.uintVal;
        case VT_R4:
            return &v.fltVal;
        case VT_ERROR:
            return &v.scode;
        case VT_I8:
            return &v.llVal;
        case VT_UI8:
            return &v.ullVal;
        case VT_R8:
            return &v.dblVal;
        case VT_DATE:
            return &v.date;
        case VT_BSTR:
            return &v.bstrVal;
        case VT_DISPATCH:
            return &v.pdispVal;
        case VT_UNKNOWN:
            return &v.punkVal;
        case VT_VARIANT:
            return &v;
        default:
            return &v.llVal;
    }
}

Variant Variant::I4(LONG value) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
Variant Variant::UI4(ULONG value) {
    Variant v;
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}
Variant Variant::I2(SHORT value) {
    Variant v;
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}
Variant Variant::Bool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
Variant Variant::R8(DOUBLE value) {
    Variant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}
Variant Variant::Str(std::wstring_view text) {
    Variant v;
    // The tag is set only once the string exists, so a failed allocation returns the VT_EMPTY
    // variant built above.
    if (BSTR b = AllocBstr(text)) {
        v.vt = VT_BSTR;
        v.bstrVal = b;
    }
    return v;
}
Variant Variant::Dispatch(IDispatch* p) {
    Variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = p;
    if (p) p->AddRef();
    return v;
}

}  // namespace com

// Overwrites without freeing, so it is for raw storage or for a variant whose value has been
// handed on; a live value needs VariantClear.
void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!com::IsValidVariantType(v->vt)) return E_INVALIDARG;
    if ((v->vt & VT_BYREF) == 0) {
        if (v->vt & VT_ARRAY) {
            if (v->parray != nullptr) {
                // A refused destroy, as for a locked array, returns before the reset below, so the
                // variant keeps its tag and its array.
                HRESULT hr = SafeArrayDestroy(v->parray);
                if (FAILED(hr)) return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
            // Serves VT_DISPATCH too: both pointers share the union's storage and IDispatch
            // derives from IUnknown.
            if (v->punkVal != nullptr) v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

namespace {

// Whether an array variant's SAFEARRAY holds the element type its VT names.
bool ArrayMatches(const VARIANT* v) {
    // Non-arrays and null arrays count as matching, because there is no element type to contradict
    // the tag.
    if ((v->vt & VT_ARRAY) == 0) return true;
    SAFEARRAY* psa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (psa == nullptr) return true;
    VARTYPE element = VT_EMPTY;
    return SUCCEEDED(SafeArrayGetVartype(psa, &element)) && element == (v->vt & VT_TYPEMASK);
}

// Deep copy of a value that is not by reference into a cleared dest.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
    // Starts as a shallow copy, which is already right for plain scalars; the branches below
    // replace or add a reference to what is owned. An error return leaves dest untouched and the
    // source's pointers unreleased.
    VARIANT out = *src;
    if (src->vt & VT_ARRAY) {
        out.parray = nullptr;
        if (src->parray != nullptr) {
            HRESULT hr = SafeArrayCopy(src->parray, &out.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (src->vt == VT_BSTR) {
        if (src->bstrVal != nullptr) {
            // The explicit length keeps embedded null characters, which a scan for a terminator
            // would cut off.
            out.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
        }
    } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
        if (src->punkVal != nullptr) src->punkVal->AddRef();
    }
    *dest = out;
    return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    // Without this test the clear below would destroy the value about to be copied.
    if (dest == src) return S_OK;
    // The source is checked before dest is cleared, so a bad tag costs dest nothing. If the
    // duplication fails later, dest is left VT_EMPTY.
    if (!com::IsValidVariantType(src->vt) || !ArrayMatches(src)) return E_INVALIDARG;
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    if (src->vt & VT_BYREF) {
        *dest = *src;
        return S_OK;
    }
    return CopyValue(dest, src);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!com::IsValidVariantType(src->vt) || !ArrayMatches(src)) return E_INVALIDARG;
    if ((src->vt & VT_BYREF) == 0) return VariantCopy(dest, src);
    if (src->byref == nullptr) return E_INVALIDARG;
    // Read the referenced value first: dest may be the source itself.
    VARIANT view;
    VariantInit(&view);
    VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // A shallow view that borrows the pointed-at variant's resources, so it must never be
        // cleared. An inner by-reference variant is refused: only one level is followed.
        view = *src->pvarVal;
        if ((view.vt & VT_BYREF) || !com::IsValidVariantType(view.vt) || !ArrayMatches(&view))
            return E_INVALIDARG;
    } else {
        view.vt = base;
        // For an array the pointed-at value is just the SAFEARRAY pointer; the array itself is
        // duplicated by CopyValue.
        std::memcpy(com::ValueAddress(view, base), src->byref,
                    (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : com::ValueSize(base));
    }
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = CopyValue(&copy, &view);
    if (FAILED(hr)) return hr;
    // When dest is the source it is by reference and owns nothing, so it can be overwritten
    // without a clear.
    if (dest != src) {
        hr = VariantClear(dest);
        if (FAILED(hr)) {
            VariantClear(&copy);
            return hr;
        }
    }
    *dest = copy;
    return S_OK;
}

namespace com {

void ClearExcepInfo(EXCEPINFO* info) {
    if (info == nullptr) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    // Zeroing drops the freed string pointers, so a second call finds nulls, which SysFreeString
    // ignores.
    std::memset(static_cast<void*>(info), 0, sizeof(EXCEPINFO));
}

}  // namespace com
