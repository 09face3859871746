// The process-wide Global Interface Table.
//
// Promised behaviour:
// - CoCreateInstance(CLSID_StdGlobalInterfaceTable, null, CLSCTX_INPROC_SERVER,
//   IID_IGlobalInterfaceTable) answers the one table of the process, every time. The table
//   is never destroyed; Release only drops the caller's reference.
// - RegisterInterfaceInGlobal asks the object for riid, holds that reference and answers a
//   cookie that is never 0 and not in use. GetInterfaceFromGlobal hands out a new reference
//   on every fetch (asking the registered interface for riid). RevokeInterfaceFromGlobal
//   releases the table's reference, outside the table's lock, so an object may revoke or
//   fetch other entries from its destructor.
// - An unknown cookie gives E_INVALIDARG; a null object E_INVALIDARG; a null out pointer
//   E_POINTER. All calls are safe from many threads at once.
// - All threads of the process share one apartment, so no marshalling is involved.
#pragma once

#include "platform/com/unknown.h"

struct IGlobalInterfaceTable : public IUnknown {
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

inline constexpr IID IID_IGlobalInterfaceTable = com::MakeGuid("00000146-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable =
    com::MakeGuid("00000323-0000-0000-C000-000000000046");

QOR_COM_IID(IGlobalInterfaceTable, IID_IGlobalInterfaceTable)

namespace com::detail {

// The class object behind CLSID_StdGlobalInterfaceTable (immortal).
IClassFactory* GlobalInterfaceTableFactory();

}  // namespace com::detail
