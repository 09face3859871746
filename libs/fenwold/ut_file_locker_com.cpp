// The VARIANT form of QorUtFileLocker::Lock.
#include "libs/fenwold/ut_file_locker.h"
#include "platform/com/safearray.h"

namespace {

HRESULT collect(const VARIANT& list, std::vector<std::wstring>* paths) {
    const VARIANT* v = &list;
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
        if (v->pvarVal == nullptr) return E_INVALIDARG;
        v = v->pvarVal;
    }
    SAFEARRAY* array = nullptr;
    VARTYPE element = VT_EMPTY;
    switch (v->vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_BSTR:
            paths->emplace_back(com::View(v->bstrVal));
            return S_OK;
        case VT_BYREF | VT_BSTR:
            if (v->pbstrVal == nullptr) return E_INVALIDARG;
            paths->emplace_back(com::View(*v->pbstrVal));
            return S_OK;
        case VT_ARRAY | VT_VARIANT:
        case VT_ARRAY | VT_BSTR:
            array = v->parray;
            element = VARTYPE(v->vt & VT_TYPEMASK);
            break;
        case VT_BYREF | VT_ARRAY | VT_VARIANT:
        case VT_BYREF | VT_ARRAY | VT_BSTR:
            array = v->pparray ? *v->pparray : nullptr;
            element = VARTYPE(v->vt & VT_TYPEMASK);
            break;
        default:
            return E_INVALIDARG;
    }
    if (array == nullptr || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return E_INVALIDARG;
    }
    for (LONG i = lower; i <= upper; ++i) {
        if (element == VT_BSTR) {
            BSTR text = nullptr;
            if (FAILED(SafeArrayGetElement(array, &i, &text))) return E_INVALIDARG;
            paths->emplace_back(com::View(text));
            SysFreeString(text);
            continue;
        }
        VARIANT item;
        if (FAILED(SafeArrayGetElement(array, &i, &item))) return E_INVALIDARG;
        const bool text = item.vt == VT_BSTR;
        if (text) paths->emplace_back(com::View(item.bstrVal));
        VariantClear(&item);
        if (!text) return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace

HRESULT QorUtFileLocker::Lock(DWORD client, const VARIANT& fileList, short dolock, VARIANT* failed) {
    if (failed) VariantInit(failed);
    std::vector<std::wstring> paths;
    HRESULT hr = collect(fileList, &paths);
    if (FAILED(hr)) return hr;
    std::vector<std::wstring> refused;
    bool all = Lock(client, paths, dolock, &refused);
    if (failed) {
        SAFEARRAY* out = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(refused.size()));
        if (out == nullptr) return E_OUTOFMEMORY;
        for (LONG i = 0; i < LONG(refused.size()); ++i) {
            VARIANT item;
            VariantInit(&item);
            item.vt = VT_BSTR;
            item.bstrVal = com::AllocBstr(refused[size_t(i)]);
            HRESULT put = item.bstrVal ? SafeArrayPutElement(out, &i, &item) : E_OUTOFMEMORY;
            VariantClear(&item);
            if (FAILED(put)) {
                SafeArrayDestroy(out);
                return E_OUTOFMEMORY;
            }
        }
        failed->vt = VT_ARRAY | VT_VARIANT;
        failed->parray = out;
    }
    return all ? S_OK : S_FALSE;
}
