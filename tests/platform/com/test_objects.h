// Objects the COM runtime tests share: Calc implements ITestCalc through the type library.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/com.h"
#include "tests/platform/com/test_idl.h"

namespace comtest {

// Serves the runtime tests as a scriptable object: Add, Concat, Count and the Name pair hand back
// results, Store and Take record their arguments in public fields for a test to inspect, and Fail
// and Throw produce the two kinds of failure. Calls change the fields without any lock. Out
// pointers are tested for null before they are written, and a BSTR, array or object handed out
// belongs to the caller.
class Calc : public com::ObjectRoot,
             public com::Dispatch<ITestCalc>,
             public com::SupportErrorInfo<ITestCalc>,
             public com::ProvideClassInfo2<&coclass::TestCalc> {
public:
    using Interfaces = com::InterfaceList<
        com::Entry<ITestCalc>, com::Entry<IDispatch, ITestCalc>, com::Entry<ISupportErrorInfo>,
        com::Entry<IProvideClassInfo, IProvideClassInfo2>, com::Entry<IProvideClassInfo2>>;

    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Concat(BSTR left, BSTR right, BSTR* joined) override {
        if (joined == nullptr) return E_POINTER;
        std::wstring text(com::View(left));
        text += com::View(right);
        *joined = com::AllocBstr(text);
        return S_OK;
    }
    HRESULT Store(VARIANT_BOOL f, SHORT s, ULONG c, ULONGLONG w, DOUBLE r, DATE d) override {
        flag = f, small = s, count = c, wide = w, real = r, when = d;
        return S_OK;
    }
    // Text is copied, so takenText outlives the call, but the object pointer is stored without
    // AddRef and is good only while the caller keeps the object alive.
    HRESULT Take(VARIANT value, IDispatch* object) override {
        takenType = value.vt;
        if (value.vt == VT_BSTR) takenText = com::View(value.bstrVal);
        takenObject = object;
        return S_OK;
    }
    HRESULT Fill(IDispatch** target) override {
        if (target == nullptr) return E_POINTER;
        *target = static_cast<ITestCalc*>(this);
        (*target)->AddRef();
        return S_OK;
    }
    HRESULT Fail(LONG code, BSTR text) override {
        return com::ReportError(code, text, IID_ITestCalc, L"TestCalc");
    }
    HRESULT Throw() override { throw std::runtime_error("thrown from a COM method"); }
    HRESULT get_Name(BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = com::AllocBstr(name);
        return S_OK;
    }
    HRESULT put_Name(BSTR value) override {
        name = com::View(value);
        return S_OK;
    }
    HRESULT Count(LONG* n, VARIANT_BOOL* ok, VARIANT* list) override {
        // All three pointers are checked before the first write, so E_POINTER leaves every output
        // untouched.
        if (n == nullptr || ok == nullptr || list == nullptr) return E_POINTER;
        *n = 3;
        *ok = VARIANT_TRUE;
        // An out VARIANT may arrive uninitialised, so it is initialised here and not cleared,
        // which could free garbage.
        VariantInit(list);
        list->vt = VT_ARRAY | VT_VARIANT;
        list->parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
        return S_OK;
    }

    VARIANT_BOOL flag = 0;
    SHORT small = 0;
    ULONG count = 0;
    ULONGLONG wide = 0;
    DOUBLE real = 0;
    DATE when = 0;
    // Differs from VT_EMPTY, which is 0, so a test can tell that Take never ran.
    VARTYPE takenType = 0xFFFF;
    std::wstring takenText;
    IDispatch* takenObject = nullptr;
    std::wstring name = L"first";
};

}  // namespace comtest
