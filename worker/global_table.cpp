#include "worker/global_table.h"

#include "platform/com/runtime.h"
#include "platform/win/sync.h"

namespace {

// The process-wide pointer and its lock; never destroyed: used until the process ends.
struct Holder {
    win::CheckedMutex mu{"QorWtGit's table lock"};
    IGlobalInterfaceTable* table QOR_GUARDED_BY(mu) = nullptr;  // holds one reference
};

Holder& TheHolder() {
    static Holder* holder = new Holder;
    return *holder;
}

}  // namespace

HRESULT QorWtGit::Create(bool* created) {
    if (created) *created = false;
    Holder& h = TheHolder();
    win::CheckedLock g(h.mu);
    if (h.table != nullptr) return S_OK;
    IGlobalInterfaceTable* table = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
    if (FAILED(hr)) return hr;
    if (table == nullptr) return E_UNEXPECTED;
    h.table = table;
    if (created) *created = true;
    return S_OK;
}

com::ComPtr<IGlobalInterfaceTable> QorWtGit::Get() {
    Holder& h = TheHolder();
    win::CheckedLock g(h.mu);
    return com::ComPtr<IGlobalInterfaceTable>(h.table);
}

void QorWtGit::Release() {
    IGlobalInterfaceTable* table = nullptr;
    {
        Holder& h = TheHolder();
        win::CheckedLock g(h.mu);
        table = h.table;
        h.table = nullptr;
    }
    if (table != nullptr) table->Release();
}
