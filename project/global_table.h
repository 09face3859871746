// The process's Global Interface Table as the project reaches it: the table the server core
// creates at its initialisation. Projects register themselves in it, and the project's
// threads fetch IQorPmServer and IQorPrProject from it by cookie.
#pragma once

#include "platform/com/git.h"
#include "platform/com/unknown.h"

// The table with a reference of the caller's, or null when the process has none.
com::ComPtr<IGlobalInterfaceTable> QorPrGlobalTable();

// The interface registered under cookie, asked for I; E_FAIL without a table.
template <class I>
HRESULT QorPrFetchGlobal(DWORD cookie, com::ComPtr<I>* out) {
    if (out == nullptr) return E_POINTER;
    out->Reset();
    com::ComPtr<IGlobalInterfaceTable> table = QorPrGlobalTable();
    if (!table) return E_FAIL;
    return table->GetInterfaceFromGlobal(cookie, com::IidOf<I>(), out->PutVoid());
}
