// CObject with run-time class information, and CException.
//
// Promised behaviour:
// - A class that says DECLARE_DYNAMIC(name) in its body and IMPLEMENT_DYNAMIC(name, base) in
//   one source file gets the static class record class<name> (class name, object size,
//   base), GetThisClass, _GetBaseClass and a virtual GetRuntimeClass; IsKindOf walks the
//   bases. CObject is the root (its record has no base).
// - CException is the base of the exceptions the stand-ins throw. They are thrown by value
//   and caught by reference; Delete does nothing (the catch's end frees the object).
//   ReportError shows GetErrorMessage's text through AfxMessageBox (message_box.h), or the
//   text of nMessageID's fall-back when the exception has no message.
#pragma once

#include <exception>

#include "platform/mfc/cstring.h"
#include "platform/win/types.h"

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CRuntimeClass* (*m_pfnGetBaseClass)();
    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(name) (name::GetThisClass())

#define DECLARE_DYNAMIC(name)              \
public:                                    \
    static CRuntimeClass class##name;      \
    static CRuntimeClass* GetThisClass();  \
    static CRuntimeClass* _GetBaseClass(); \
    CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(name, base)                                                                \
    CRuntimeClass* name::_GetBaseClass() { return RUNTIME_CLASS(base); }                             \
    CRuntimeClass name::class##name = {#name, static_cast<int>(sizeof(name)), &name::_GetBaseClass}; \
    CRuntimeClass* name::GetThisClass() { return &name::class##name; }                               \
    CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }

class CObject {
public:
    static CRuntimeClass classCObject;
    static CRuntimeClass* GetThisClass() { return &classCObject; }
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

class CException : public CObject, public std::exception {
    DECLARE_DYNAMIC(CException)
public:
    // Copies the error text into buffer (at most maxLength - 1 characters and a NUL); the help
    // context, when asked for, is 0. False when the exception has no text.
    virtual BOOL GetErrorMessage(wchar_t* buffer, UINT maxLength, UINT* helpContext = nullptr) const;
    // The error text as a string; empty when there is none.
    virtual CString GetErrorText() const { return CString(); }
    // Shows the error text in a message box of the given type (MB_OK is 0); without text, the
    // string nMessageID stands in ("An unknown error occurred." here). Returns the box's answer.
    virtual int ReportError(UINT type = 0, UINT messageId = 0) const;
    void Delete() {}
    const char* what() const noexcept override { return "CException"; }
};
