#include "worker/global_table.h"

#include <mutex>

#include "platform/com/runtime.h"
#include "platform/win/sync.h"

namespace {

win::CheckedMutex& TableLock() {
    static win::CheckedMutex* mu =
        new win::CheckedMutex("TableLock()");  // never destroyed: used until the process ends
    return *mu;
}

IGlobalInterfaceTable* g_table = nullptr;  // guarded by TableLock(); holds one reference

}  // namespace

HRESULT QorWtGit::Create(bool* created) {
    if (created) *created = false;
    win::CheckedLock g(TableLock());
    if (g_table != nullptr) return S_OK;
    IGlobalInterfaceTable* table = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
    if (FAILED(hr)) return hr;
    if (table == nullptr) return E_UNEXPECTED;
    g_table = table;
    if (created) *created = true;
    return S_OK;
}

com::ComPtr<IGlobalInterfaceTable> QorWtGit::Get() {
    win::CheckedLock g(TableLock());
    return com::ComPtr<IGlobalInterfaceTable>(g_table);
}

void QorWtGit::Release() {
    IGlobalInterfaceTable* table = nullptr;
    {
        win::CheckedLock g(TableLock());
        table = g_table;
        g_table = nullptr;
    }
    if (table != nullptr) table->Release();
}
