// Layout: a 16-byte header holding the element VARTYPE, then the SAFEARRAY with cDims bounds,
// all in one CoTaskMemAlloc block; the data is a second, zeroed block. The lock count is
// changed atomically, so concurrent readers may lock one array.
#include "platform/com/safearray.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/com/runtime.h"
#include "platform/com/unknown.h"

namespace {

constexpr size_t kHeader = 16;
constexpr uint64_t kMaxBytes = 0x7FFFFFFFu;

struct Header {
    VARTYPE vt;
};

Header* HeaderOf(SAFEARRAY* psa) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(psa) - kHeader);
}

SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) {
    return reinterpret_cast<SAFEARRAYBOUND*>(reinterpret_cast<char*>(psa) +
                                             offsetof(SAFEARRAY, rgsabound));
}

ULONG ElementSize(VARTYPE vt) { return static_cast<ULONG>(com::ValueSize(vt)); }

USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

uint64_t ElementCount(SAFEARRAY* psa) {
    uint64_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) n *= Bounds(psa)[i].cElements;
    return n;
}

void* ElementAt(SAFEARRAY* psa, uint64_t index) {
    return static_cast<char*>(psa->pvData) + index * psa->cbElements;
}

// Offset of the element at rgIndices, or false when an index is out of range.
bool Locate(SAFEARRAY* psa, const LONG* rgIndices, uint64_t* index) {
    uint64_t offset = 0;
    uint64_t stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = Bounds(psa)[d];
        int64_t rel = static_cast<int64_t>(rgIndices[d]) - b.lLbound;
        if (rel < 0 || static_cast<uint64_t>(rel) >= b.cElements) return false;
        offset += static_cast<uint64_t>(rel) * stride;
        stride *= b.cElements;
    }
    *index = offset;
    return true;
}

void ClearElement(VARTYPE vt, void* p) {
    switch (vt) {
        case VT_BSTR: {
            BSTR* b = static_cast<BSTR*>(p);
            SysFreeString(*b);
            *b = nullptr;
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown** u = static_cast<IUnknown**>(p);
            if (*u) (*u)->Release();
            *u = nullptr;
            break;
        }
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(p));
            break;
        default:
            break;
    }
}

// Copies the element at src into the uninitialised slot dst.
HRESULT CopyElement(VARTYPE vt, void* dst, const void* src, ULONG size) {
    switch (vt) {
        case VT_BSTR: {
            BSTR from = *static_cast<const BSTR*>(src);
            BSTR copy = nullptr;
            if (from != nullptr) {
                copy = SysAllocStringLen(from, SysStringLen(from));
                if (copy == nullptr) return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(dst) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* u = *static_cast<IUnknown* const*>(src);
            if (u) u->AddRef();
            *static_cast<IUnknown**>(dst) = u;
            return S_OK;
        }
        case VT_VARIANT: {
            VARIANT* v = static_cast<VARIANT*>(dst);
            VariantInit(v);
            return VariantCopy(v, static_cast<const VARIANT*>(src));
        }
        default:
            std::memcpy(dst, src, size);
            return S_OK;
    }
}

SAFEARRAY* Allocate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    if (!com::IsValidArrayElementType(vt) || cDims == 0 || cDims > 0xFFFF || rgsabound == nullptr)
        return nullptr;
    ULONG size = ElementSize(vt);
    uint64_t total = size;
    for (UINT d = 0; d < cDims; ++d) {
        const SAFEARRAYBOUND& b = rgsabound[d];
        if (b.cElements > 0 && static_cast<int64_t>(b.lLbound) + b.cElements - 1 > INT32_MAX)
            return nullptr;
        total *= b.cElements;
        if (total > kMaxBytes) return nullptr;
    }
    size_t descriptor = kHeader + offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(CoTaskMemAlloc(descriptor));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, descriptor);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeader);
    HeaderOf(psa)->vt = vt;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = size;
    std::memcpy(Bounds(psa), rgsabound, cDims * sizeof(SAFEARRAYBOUND));
    if (total > 0) {
        psa->pvData = CoTaskMemAlloc(total);
        if (psa->pvData == nullptr) {
            CoTaskMemFree(block);
            return nullptr;
        }
        std::memset(psa->pvData, 0, total);  // null BSTRs and pointers, VT_EMPTY variants
    }
    return psa;
}

void Free(SAFEARRAY* psa) {
    CoTaskMemFree(psa->pvData);
    CoTaskMemFree(HeaderOf(psa));
}

ULONG LockCount(SAFEARRAY* psa) { return __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE); }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    return Allocate(vt, cDims, rgsabound);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return Allocate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    if (LockCount(psa) != 0) return DISP_E_ARRAYISLOCKED;
    VARTYPE vt = HeaderOf(psa)->vt;
    if (psa->pvData != nullptr &&
        (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT)) {
        uint64_t n = ElementCount(psa);
        for (uint64_t i = 0; i < n; ++i) ClearElement(vt, ElementAt(psa, i));
    }
    Free(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr) return E_INVALIDARG;
    if (plLbound == nullptr) return E_POINTER;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = Bounds(psa)[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr) return E_INVALIDARG;
    if (plUbound == nullptr) return E_POINTER;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = Bounds(psa)[nDim - 1];
    *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr) return E_INVALIDARG;
    if (pvt == nullptr) return E_POINTER;
    *pvt = HeaderOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    __atomic_add_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL);
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    ULONG current = LockCount(psa);
    do {
        if (current == 0) return E_UNEXPECTED;
    } while (!__atomic_compare_exchange_n(&psa->cLocks, &current, current - 1, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr) return E_INVALIDARG;
    if (ppvData == nullptr) return E_POINTER;
    SafeArrayLock(psa);
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    if (ppvData == nullptr) return E_POINTER;
    uint64_t index;
    if (!Locate(psa, rgIndices, &index)) return DISP_E_BADINDEX;
    *ppvData = ElementAt(psa, index);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    if (pv == nullptr) return E_POINTER;
    uint64_t index;
    if (!Locate(psa, rgIndices, &index)) return DISP_E_BADINDEX;
    SafeArrayLock(psa);
    HRESULT hr = CopyElement(HeaderOf(psa)->vt, pv, ElementAt(psa, index), psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    VARTYPE vt = HeaderOf(psa)->vt;
    bool pointerType = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    if (pv == nullptr && !pointerType) return E_INVALIDARG;
    uint64_t index;
    if (!Locate(psa, rgIndices, &index)) return DISP_E_BADINDEX;
    SafeArrayLock(psa);
    // Copy first, then replace: on failure the old element stays.
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
    HRESULT hr = pointerType ? CopyElement(vt, fresh, &pv, psa->cbElements)
                             : CopyElement(vt, fresh, pv, psa->cbElements);
    if (SUCCEEDED(hr)) {
        void* slot = ElementAt(psa, index);
        ClearElement(vt, slot);
        std::memcpy(slot, fresh, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr) return E_POINTER;
    *ppsaOut = nullptr;
    if (psa == nullptr) return E_INVALIDARG;
    VARTYPE vt = HeaderOf(psa)->vt;
    SAFEARRAY* copy = Allocate(vt, psa->cDims, Bounds(psa));
    if (copy == nullptr) return E_OUTOFMEMORY;
    uint64_t n = psa->pvData ? ElementCount(psa) : 0;
    for (uint64_t i = 0; i < n; ++i) {
        HRESULT hr = CopyElement(vt, ElementAt(copy, i), ElementAt(psa, i), psa->cbElements);
        if (FAILED(hr)) {
            // The slot that failed is still zero (or VT_EMPTY): destroy frees what was copied.
            if (vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(ElementAt(copy, i)));
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

namespace com {

ULONG VectorLength(SAFEARRAY* psa) {
    if (psa == nullptr || psa->cDims != 1) return 0;
    return Bounds(psa)[0].cElements;
}

}  // namespace com
