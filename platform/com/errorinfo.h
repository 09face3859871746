// Error objects and the per-thread error info.
//
// Promised behaviour:
// - Each thread has one error-info slot. SetErrorInfo(0, p) replaces it (adding a reference on
//   p, releasing the one it held; null empties it). GetErrorInfo(0, &p) hands the slot's
//   reference to the caller and empties the slot; S_FALSE with p null when it was empty. The
//   reserved argument must be 0 (E_INVALIDARG); a null out pointer gives E_POINTER. A thread's
//   slot is released when the thread ends.
// - CreateErrorInfo makes an error object with both IErrorInfo and ICreateErrorInfo; its texts
//   start empty, its GUID as GUID_NULL. Error objects are safe to use from several threads.
// - An object tells which of its interfaces set error info through ISupportErrorInfo: S_OK
//   for those, S_FALSE for the others.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct IErrorInfo : public IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    // The texts are new BSTRs the caller frees (null when the text was never set).
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : public IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    // Texts are copied; null sets no text.
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};

struct ISupportErrorInfo : public IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

inline constexpr IID IID_IErrorInfo = com::MakeGuid("1CF2B120-547D-101B-8E65-08002B2BD119");
inline constexpr IID IID_ICreateErrorInfo = com::MakeGuid("22F03340-547D-101B-8E65-08002B2BD119");
inline constexpr IID IID_ISupportErrorInfo = com::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");

QOR_COM_IID(IErrorInfo, IID_IErrorInfo)
QOR_COM_IID(ICreateErrorInfo, IID_ICreateErrorInfo)
QOR_COM_IID(ISupportErrorInfo, IID_ISupportErrorInfo)

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace com {

// Sets the thread's error info to a new error object with this description (and source and
// interface when given) and returns hr, for `return com::ReportError(E_FAIL, L"...")`.
HRESULT ReportError(HRESULT hr, const wchar_t* description, REFIID iid = IID_NULL,
                    const wchar_t* source = nullptr);

// Turns the EXCEPINFO a failed Invoke returned into the thread's error info (running its
// deferred fill-in first) and frees its texts.
void SetErrorInfoFromExcepInfo(EXCEPINFO* info);

// Fills *info (an out parameter: zeroed first, never freed) with scode = hr and, when errorInfo is given, its texts.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr, IErrorInfo* errorInfo);

}  // namespace com
