/*
 * Keeps one error object per thread and converts between such objects and EXCEPINFO. A failing
 * callee fills an object through ICreateErrorInfo and puts it in its thread's slot with
 * SetErrorInfo; a later GetErrorInfo on the same thread takes it out through IErrorInfo. The slot
 * owns one reference, which moves to whoever takes the object. ReportError and
 * SetErrorInfoFromExcepInfo both fill the slot, while FillExcepInfo copies from an object its
 * caller passes in and leaves the slot alone.
 */
#include "platform/com/errorinfo.h"
#include "platform/win/sync.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// The error object: fields guarded by mutex_; no server-process lock (it keeps no server alive).
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // Both bases derive from IUnknown, so a plain cast to it would be ambiguous. Answering
        // through IErrorInfo each time also gives one identity pointer, whichever interface was
        // asked.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ is gone once the object deletes itself.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr) return E_POINTER;
        win::CheckedLock lock(mutex_);
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Get(&source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Get(&description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Get(&helpFile_, out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (out == nullptr) return E_POINTER;
        win::CheckedLock lock(mutex_);
        *out = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID rguid) override {
        win::CheckedLock lock(mutex_);
        guid_ = rguid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return Set(&source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return Set(&description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return Set(&helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override {
        win::CheckedLock lock(mutex_);
        helpContext_ = context;
        return S_OK;
    }

private:
    struct Text {
        // Tells a text that was never set, or was set to null, from an empty one: Get answers a
        // null BSTR for the former and allocates for the latter.
        bool set = false;
        std::wstring value;
    };

    HRESULT Get(const Text* text, BSTR* out) {
        if (out == nullptr) return E_POINTER;
        win::CheckedLock lock(mutex_);
        *out = nullptr;
        if (!text->set) return S_OK;
        *out = com::AllocBstr(text->value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Set(Text* text, LPOLESTR value) {
        try {
            win::CheckedLock lock(mutex_);
            text->set = value != nullptr;
            text->value = value ? value : L"";
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Starts at 1: that reference belongs to the caller of CreateErrorInfo, which therefore does
    // not AddRef.
    std::atomic<ULONG> refs_{1};
    win::CheckedMutex mutex_{"an error object's mutex_"};
    GUID guid_ QOR_GUARDED_BY(mutex_){};
    Text source_ QOR_GUARDED_BY(mutex_);
    Text description_ QOR_GUARDED_BY(mutex_);
    Text helpFile_ QOR_GUARDED_BY(mutex_);
    DWORD helpContext_ QOR_GUARDED_BY(mutex_) = 0;
};

// The calling thread's error-info slot; released when the thread ends.
struct ThreadSlot {
    IErrorInfo* info = nullptr;
    ~ThreadSlot() {
        if (info) info->Release();
    }
};
thread_local ThreadSlot t_slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr) return E_POINTER;
    auto* object = new (std::nothrow) ErrorObject();
    *pperrinfo = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // The new reference is taken before the old one is released, so setting the object already in
    // the slot cannot destroy it.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = t_slot.info;
    // The slot is switched before the release, so code run by the old object's destruction never
    // finds a dying pointer there.
    t_slot.info = perrinfo;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    if (pperrinfo == nullptr) return E_POINTER;
    *pperrinfo = t_slot.info;
    // The slot's reference passes to the caller without an AddRef, so a second call in a row
    // answers S_FALSE with null.
    t_slot.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}

namespace com {

// Answers hr whatever happens, so a caller can return its result directly. When no object can be
// made, the slot keeps its earlier content.
HRESULT ReportError(HRESULT hr, const wchar_t* description, REFIID iid, const wchar_t* source) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(description));
    if (source) create->SetSource(const_cast<LPOLESTR>(source));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    return hr;
}

void SetErrorInfoFromExcepInfo(EXCEPINFO* excep) {
    if (excep == nullptr) return;
    if (excep->pfnDeferredFillIn != nullptr) {
        auto fill = excep->pfnDeferredFillIn;
        // Cleared before the call, so the callback sees a structure with no fill-in pending and is
        // not run twice.
        excep->pfnDeferredFillIn = nullptr;
        fill(excep);
    }
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
        if (excep->bstrSource) create->SetSource(excep->bstrSource);
        if (excep->bstrDescription) create->SetDescription(excep->bstrDescription);
        if (excep->bstrHelpFile) create->SetHelpFile(excep->bstrHelpFile);
        create->SetHelpContext(excep->dwHelpContext);
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    }
    // Runs even when no error object could be made, so the caller's texts are consumed in every
    // case and must not be freed again.
    ClearExcepInfo(excep);
}

void FillExcepInfo(EXCEPINFO* excep, HRESULT hr, IErrorInfo* errorInfo) {
    if (excep == nullptr) return;
    // Texts already in the structure are overwritten, not freed, so a caller reusing one must
    // clear it first.
    std::memset(static_cast<void*>(excep), 0, sizeof(EXCEPINFO));  // an out parameter: not read
    excep->scode = hr;
    if (errorInfo != nullptr) {
        // The getters allocate new strings straight into the structure, which then owns them;
        // ClearExcepInfo frees them. Texts that were never set stay null.
        errorInfo->GetSource(&excep->bstrSource);
        errorInfo->GetDescription(&excep->bstrDescription);
        errorInfo->GetHelpFile(&excep->bstrHelpFile);
        errorInfo->GetHelpContext(&excep->dwHelpContext);
    }
}

}  // namespace com
