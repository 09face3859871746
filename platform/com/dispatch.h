// IDispatch, the late-bound call, and the type information that drives it.
//
// Promised behaviour of every IDispatch of this system (com::Dispatch, com::idl::Invoke):
// - GetIDsOfNames matches names without regard to case (ASCII letters). The first name is a
//   member, the others its parameters; an unknown one gets DISPID_UNKNOWN and the call
//   answers DISP_E_UNKNOWNNAME. riid must be IID_NULL (DISP_E_UNKNOWNINTERFACE).
// - Invoke: arguments arrive in reverse order (rgvarg[cArgs - 1] is the first parameter).
//   A DISPID and flag pair no member has gives DISP_E_MEMBERNOTFOUND; named arguments give
//   DISP_E_NONAMEDARGS (a property put may name its value DISPID_PROPERTYPUT); an argument
//   count other than the member's [in] parameters gives DISP_E_BADPARAMCOUNT; an argument
//   that does not convert to its declared type gives DISP_E_TYPEMISMATCH with *puArgErr set to
//   its index in rgvarg. [out] parameters take VT_BYREF of their type, or VT_BYREF|VT_VARIANT;
//   [out, retval] goes to *pVarResult (overwritten, not cleared). A property's get and put
//   share a DISPID and are told apart by the flags.
// - When the member fails and pExcepInfo is given, Invoke answers DISP_E_EXCEPTION with the
//   member's HRESULT in scode and the thread's error info (when the object's
//   ISupportErrorInfo accepts the interface) in the texts; without pExcepInfo it answers the
//   member's HRESULT. A member that throws fails with E_OUTOFMEMORY (std::bad_alloc) or
//   E_UNEXPECTED; the exception goes no further.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct ITypeInfo;

struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;
};

enum TYPEKIND {
    TKIND_ENUM,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS
};

constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FAGGREGATABLE = 0x400;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;

enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};

constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

// The part of a type's attributes that callers of this system read.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;      // members (a property's get and put count as two)
    WORD cImplTypes;  // coclass: implemented interfaces
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

// Type information of one interface or coclass, as far as dispatch and class information
// need it. Objects of this runtime are immortal: AddRef and Release do not destroy them.
struct ITypeInfo : public IUnknown {
    // *ppTypeAttr is freed with ReleaseTypeAttr.
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    // The member's name, then its parameters' names; *pcNames receives how many were written.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    // Coclass only: the href of the index-th implemented interface, and its flags.
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    // REQUIRES: pvInstance is a pointer to the interface this type information describes.
    virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL: the type's own name and help string. Any out pointer may be null.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
};

struct IProvideClassInfo : public IUnknown {
    // The type information of the object's coclass.
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : public IProvideClassInfo {
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the IID of the default event interface; any other kind
    // gives E_INVALIDARG.
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;
};

inline constexpr IID IID_IDispatch = com::MakeGuid("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeInfo = com::MakeGuid("00020401-0000-0000-C000-000000000046");
inline constexpr IID IID_IProvideClassInfo = com::MakeGuid("B196B283-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IProvideClassInfo2 = com::MakeGuid("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");

QOR_COM_IID(IDispatch, IID_IDispatch)
QOR_COM_IID(ITypeInfo, IID_ITypeInfo)
QOR_COM_IID(IProvideClassInfo, IID_IProvideClassInfo)
QOR_COM_IID(IProvideClassInfo2, IID_IProvideClassInfo2)

namespace com {

// Frees the texts of an EXCEPINFO and zeroes it. Accepts null.
void ClearExcepInfo(EXCEPINFO* info);

}  // namespace com
