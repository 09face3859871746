// QorWtGit: the process-wide Global Interface Table pointer that the server object creates
// at its initialisation and releases at its shut-down, and through which the server's
// window, the tasks and the projects reach IQorPmServer and IQorPrProject by cookie.
//
// Promised behaviour:
// - The pointer exists from Create to Release (or the next Create after it). Get hands out a
//   counted reference taken under the holder's lock, so a caller that got the table keeps a
//   valid table for as long as it holds that reference, also while another thread releases
//   the process-wide pointer: the pointer itself is never used after Release.
// - Fetch answers E_FAIL with a null result when there is no table, else the table's answer
//   (E_INVALIDARG for an unknown or 0 cookie).
//
// Thread-safe: every call may come from any thread.
#pragma once

#include "platform/com/git.h"
#include "platform/com/unknown.h"

class QorWtGit {
public:
    // Makes the process-wide pointer when there is none (the standard table, in process).
    // *created tells whether this call made it. Answers the creation's HRESULT.
    static HRESULT Create(bool* created);
    // The table with a reference of the caller's, or null when there is none.
    static com::ComPtr<IGlobalInterfaceTable> Get();
    static bool Exists() { return static_cast<bool>(Get()); }
    // Drops the process-wide pointer; nothing when there is none.
    static void Release();

    // The interface registered under cookie, asked for I.
    template <class I>
    static HRESULT Fetch(DWORD cookie, com::ComPtr<I>* out) {
        if (out == nullptr) return E_POINTER;
        out->Reset();
        com::ComPtr<IGlobalInterfaceTable> table = Get();
        if (!table) return E_FAIL;
        return table->GetInterfaceFromGlobal(cookie, com::IidOf<I>(), out->PutVoid());
    }
};
