// Building blocks for Automation objects: IDispatch from the type library, ISupportErrorInfo
// and IProvideClassInfo2.
//
// - com::Dispatch<IFoo> implements IFoo's four IDispatch methods from IFoo::Describe() (see
//   dispatch.h for what they promise); the class implements IFoo's own methods.
// - com::SupportErrorInfo<IFoo, IBar> answers S_OK for the listed interfaces, S_FALSE for
//   any other.
// - com::ProvideClassInfo2<&coclass::Foo> answers the coclass's type information and the IID
//   of its default source interface (E_FAIL with GUID_NULL when it has none).
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/idl.h"

namespace com {

template <class Itf>
class Dispatch : public Itf {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo == nullptr) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr) return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0) return DISP_E_BADINDEX;
        ITypeInfo* info = idl::TypeInfoOf(Itf::Describe());
        if (info == nullptr) return E_OUTOFMEMORY;
        info->AddRef();
        *ppTInfo = info;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                          DISPID* rgDispId) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return idl::GetIDsOfNames(Itf::Describe(), rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return idl::Invoke(Itf::Describe(), static_cast<Itf*>(this), dispIdMember, wFlags,
                           pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    ~Dispatch() = default;
};

template <class... Itfs>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return ((riid == IidOf<Itfs>()) || ...) ? S_OK : S_FALSE;
    }

protected:
    ~SupportErrorInfo() = default;
};

template <const idl::CoclassInfo& (*Coclass)()>
class ProvideClassInfo2 : public IProvideClassInfo2 {
public:
    HRESULT GetClassInfo(ITypeInfo** ppTI) override {
        if (ppTI == nullptr) return E_POINTER;
        *ppTI = idl::TypeInfoOf(Coclass());
        if (*ppTI == nullptr) return E_OUTOFMEMORY;
        (*ppTI)->AddRef();
        return S_OK;
    }
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override {
        if (pGUID == nullptr) return E_POINTER;
        *pGUID = GUID_NULL;
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
        const idl::InterfaceInfo* source = Coclass().DefaultSource();
        if (source == nullptr) return E_FAIL;
        *pGUID = *source->iid;
        return S_OK;
    }

protected:
    ~ProvideClassInfo2() = default;
};

}  // namespace com
