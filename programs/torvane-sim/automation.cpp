// The automation objects of torvane-sim: every call is logged with its arguments and result,
// and answers RPC_E_SERVERCALL_RETRYLATER while that switch is on.
#include "platform/win/format.h"
#include "programs/torvane-sim/host.h"

namespace torvane {

namespace {

// Converts into a local variant, so the caller's argument stays as it was. A value that cannot be
// converted, such as the string "abc", counts as false. The test is against 0 because VARIANT_TRUE
// is -1: a VT_I4 of 5 converts to -1 and passes.
bool IsTrue(const VARIANT& v) {
    com::Variant b;
    return SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && b.boolVal != 0;
}

// Automation callers mark an omitted optional argument as VT_ERROR holding DISP_E_PARAMNOTFOUND;
// an empty variant is treated the same way. A VT_ERROR with another code counts as a given
// argument.
bool Missing(const VARIANT& v) {
    return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

// A null object is a valid answer: it stores null and still returns S_OK. Only a null out pointer
// fails.
HRESULT HandOut(IDispatch* object, IDispatch** out) {
    if (out == nullptr) return E_POINTER;
    *out = object;
    // The caller receives a reference of its own, as COM requires of an out pointer, and must
    // release it. Without this the object could vanish once the method's local ComPtr lets go.
    if (object) object->AddRef();
    return S_OK;
}

}  // namespace

// ---- Document ----

std::wstring Document::SafeName() const {
    // The name is copied under the lock, so the result stays valid after the lock is gone, even if
    // the document is renamed.
    std::lock_guard lock(host_->mutex);
    return name;
}

// Builds the label that starts each log line of a document, for example Document["a.dwg"] followed
// by ".Save()". It takes the lock itself and lets go on return, so the methods below call it
// before they lock.
std::wstring Document::Who() const {
    std::lock_guard lock(host_->mutex);
    return L"Document[" + CallLog::Quote(name) + L"]";
}

// Has no check for an open document, unlike FullName: a closed one still answers its name.
HRESULT Document::get_Name(BSTR* value) {
    Host::Call call(*host_, Who() + L".Name");
    // Busy is asked before the arguments are checked, so a call with a null pointer also gets the
    // retry answer while the host is busy.
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (value == nullptr) return call.Done(E_POINTER);
    std::wstring text;
    {
        // The lock covers just the copy; allocating the BSTR and finishing the log entry happen
        // after it is released.
        std::lock_guard lock(host_->mutex);
        text = name;
    }
    *value = com::AllocBstr(text);
    return call.Done(S_OK, CallLog::Quote(text));
}

HRESULT Document::get_FullName(BSTR* value) {
    Host::Call call(*host_, Who() + L".FullName");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (value == nullptr) return call.Done(E_POINTER);
    std::wstring text;
    {
        std::lock_guard lock(host_->mutex);
        // The open flag and the path are read under one lock, so the document cannot close between
        // the test and the copy.
        if (!open) return call.Fail(E_FAIL, L"the document is closed");
        text = path;
    }
    *value = com::AllocBstr(text);
    return call.Done(S_OK, CallLog::Quote(text));
}

HRESULT Document::get_ReadOnly(VARIANT_BOOL* value) {
    Host::Call call(*host_, Who() + L".ReadOnly");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (value == nullptr) return call.Done(E_POINTER);
    // Held to the end of the method, Done included. Being declared after call, the lock is
    // destroyed first, so it is already free when call's destructor runs.
    std::lock_guard lock(host_->mutex);
    if (!open) return call.Fail(E_FAIL, L"the document is closed");
    *value = file.ReadOnly() ? VARIANT_TRUE : VARIANT_FALSE;
    return call.Done(S_OK, *value ? L"TRUE" : L"FALSE");
}

HRESULT Document::get_Saved(VARIANT_BOOL* value) {
    Host::Call call(*host_, Who() + L".Saved");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (value == nullptr) return call.Done(E_POINTER);
    // The answer is the inverse of the modified flag: modified true gives VARIANT_FALSE.
    std::lock_guard lock(host_->mutex);
    *value = modified ? VARIANT_FALSE : VARIANT_TRUE;
    return call.Done(S_OK, *value ? L"TRUE" : L"FALSE");
}

HRESULT Document::Save() {
    Host::Call call(*host_, Who() + L".Save()");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    std::wstring error;
    // The empty path tells this request from SaveAs, which passes a name to the same host method.
    HRESULT hr = host_->SaveDocument(this, std::wstring(), &error);
    return FAILED(hr) ? call.Fail(hr, error.c_str()) : call.Done(hr);
}

HRESULT Document::SaveAs(BSTR fileName, VARIANT fileType, VARIANT securityParams) {
    Host::Call call(*host_, Who() + L".SaveAs(" + CallLog::Quote(com::View(fileName)) + L", " +
                                CallLog::Value(fileType) + L", " + CallLog::Value(securityParams) +
                                L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    // An empty name must stop here, since SaveDocument would receive the same empty path that Save
    // passes.
    if (com::View(fileName).empty()) return call.Fail(E_INVALIDARG, L"no file name");
    std::wstring error;
    HRESULT hr = host_->SaveDocument(this, std::wstring(com::View(fileName)), &error);
    return FAILED(hr) ? call.Fail(hr, error.c_str()) : call.Done(hr);
}

// Three outcomes: TRUE with "b.dwg" saves under that name and then closes with 0; TRUE without a
// name closes with 1; FALSE or an omitted saveChanges closes with 0, and a file name given with it
// is ignored.
HRESULT Document::Close(VARIANT saveChanges, VARIANT fileName) {
    Host::Call call(*host_, Who() + L".Close(" + CallLog::Value(saveChanges) + L", " +
                                CallLog::Value(fileName) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    std::wstring error;
    HRESULT hr = S_OK;
    // The variant's type is tested before bstrVal is read, because the union holds a string only
    // for VT_BSTR. SysStringLen gives 0 for a null BSTR, so null and empty both count as no name.
    if (!Missing(saveChanges) && IsTrue(saveChanges) && fileName.vt == VT_BSTR &&
        SysStringLen(fileName.bstrVal) != 0) {
        hr = host_->SaveDocument(this, std::wstring(com::View(fileName.bstrVal)), &error);
        // Closes only after a successful save; if the save fails, CloseDocument is not called and
        // the save's error is returned.
        if (SUCCEEDED(hr)) hr = host_->CloseDocument(this, 0, &error);
    } else {
        hr = host_->CloseDocument(this, !Missing(saveChanges) && IsTrue(saveChanges) ? 1 : 0, &error);
    }
    return FAILED(hr) ? call.Fail(hr, error.c_str()) : call.Done(hr);
}

HRESULT Document::Activate() {
    Host::Call call(*host_, Who() + L".Activate()");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    HRESULT hr = host_->ActivateDocument(this);
    // Whatever failure the host returns, the log gives this one reason.
    return FAILED(hr) ? call.Fail(hr, L"the document is closed") : call.Done(hr);
}

HRESULT Document::get_HWND(LONGLONG* hwnd) {
    Host::Call call(*host_, Who() + L".HWND");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (hwnd == nullptr) return call.Done(E_POINTER);
    std::lock_guard lock(host_->mutex);
    if (!open) return call.Fail(E_FAIL, L"the document is closed");
    *hwnd = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(window));
    return call.Done(S_OK, win::FormatW(L"0x%llX", static_cast<unsigned long long>(*hwnd)));
}

HRESULT Document::GetVariable(BSTR name, VARIANT* value) {
    Host::Call call(*host_, Who() + L".GetVariable(" + CallLog::Quote(com::View(name)) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Must come before the host call, which is handed this pointer to fill, and before the log
    // line that reads it back.
    if (value == nullptr) return call.Done(E_POINTER);
    HRESULT hr = host_->GetVariable(this, std::wstring(com::View(name)), value);
    if (FAILED(hr)) return call.Fail(hr, L"no such variable");
    return call.Done(hr, CallLog::Value(*value));
}

HRESULT Document::SetVariable(BSTR name, VARIANT value) {
    Host::Call call(*host_, Who() + L".SetVariable(" + CallLog::Quote(com::View(name)) + L", " +
                                CallLog::Value(value) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    HRESULT hr = host_->SetVariable(this, std::wstring(com::View(name)), value);
    return FAILED(hr) ? call.Fail(hr, L"the variable cannot be set so") : call.Done(hr);
}

HRESULT Document::SendCommand(BSTR command) {
    Host::Call call(*host_, Who() + L".SendCommand(" + CallLog::Quote(com::View(command)) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    {
        // The inner scope frees the lock before the command is handed to the host below, so the
        // document may close in between.
        std::lock_guard lock(host_->mutex);
        if (!open) return call.Fail(E_FAIL, L"the document is closed");
    }
    host_->SendCommand(this, std::wstring(com::View(command)));
    // S_OK means the command was handed over; it says nothing about how the command ended.
    return call.Done(S_OK);
}

// ---- Documents ----

HRESULT Documents::Item(VARIANT index, IDispatch** document) {
    Host::Call call(*host_, L"Documents.Item(" + CallLog::Value(index) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (document == nullptr) return call.Done(E_POINTER);
    *document = nullptr;
    // The ComPtr keeps the document alive until the method returns, even if it is closed
    // meanwhile. The out pointer was set to null first, so a failed lookup leaves null there.
    com::ComPtr<Document> doc = host_->Find(index);
    if (!doc) return call.Fail(E_INVALIDARG, L"no such document");
    HandOut(static_cast<ITorvDocument*>(doc.Get()), document);
    // SafeName takes the lock itself, so no lock is held here.
    return call.Done(S_OK, CallLog::Quote(doc->SafeName()));
}

HRESULT Documents::get_Count(LONG* count) {
    Host::Call call(*host_, L"Documents.Count");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (count == nullptr) return call.Done(E_POINTER);
    *count = static_cast<LONG>(host_->OpenDocuments().size());
    return call.Done(S_OK, std::to_wstring(*count));
}

HRESULT Documents::Open(BSTR name, VARIANT readOnly, VARIANT password, IDispatch** document) {
    Host::Call call(*host_, L"Documents.Open(" + CallLog::Quote(com::View(name)) + L", " +
                                CallLog::Value(readOnly) + L", " + CallLog::Value(password) + L")");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (document == nullptr) return call.Done(E_POINTER);
    *document = nullptr;
    if (com::View(name).empty()) return call.Fail(E_INVALIDARG, L"no file name");
    com::ComPtr<Document> doc;
    std::wstring error;
    // An omitted readOnly counts as false. The password goes into the log entry but is not passed
    // to the host.
    HRESULT hr = host_->OpenDocument(std::wstring(com::View(name)),
                                     !Missing(readOnly) && IsTrue(readOnly), &doc, &error);
    if (FAILED(hr)) return call.Fail(hr, error.c_str());
    HandOut(static_cast<ITorvDocument*>(doc.Get()), document);
    return call.Done(S_OK, CallLog::Quote(doc->SafeName()));
}

// ---- State ----

HRESULT State::get_IsQuiescent(VARIANT_BOOL* quiescent) {
    Host::Call call(*host_, L"State.IsQuiescent");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (quiescent == nullptr) return call.Done(E_POINTER);
    *quiescent = host_->Quiescent() ? VARIANT_TRUE : VARIANT_FALSE;
    return call.Done(S_OK, *quiescent ? L"TRUE" : L"FALSE");
}

// ---- Application ----

HRESULT Application::get_Documents(IDispatch** documents) {
    Host::Call call(*host_, L"Application.Documents");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Needs no null check of its own: HandOut returns E_POINTER for a null out pointer, and Done
    // passes that result on. GetState works the same way.
    return call.Done(HandOut(host_->DocumentsObject(), documents));
}

HRESULT Application::get_ActiveDocument(IDispatch** document) {
    Host::Call call(*host_, L"Application.ActiveDocument");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (document == nullptr) return call.Done(E_POINTER);
    *document = nullptr;
    com::ComPtr<Document> doc = host_->Active();
    // With no document open the call fails and leaves null in the out pointer, rather than
    // succeeding with null.
    if (!doc) return call.Fail(E_FAIL, L"no document is open");
    HandOut(static_cast<ITorvDocument*>(doc.Get()), document);
    return call.Done(S_OK, CallLog::Quote(doc->SafeName()));
}

HRESULT Application::GetState(IDispatch** state) {
    Host::Call call(*host_, L"Application.GetState()");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    return call.Done(HandOut(host_->StateObject(), state));
}

HRESULT Application::get_HWND(LONGLONG* hwnd) {
    Host::Call call(*host_, L"Application.HWND");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (hwnd == nullptr) return call.Done(E_POINTER);
    *hwnd = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(host_->Win().Main()));
    // The handle is logged in hexadecimal, so a value of 26 shows as 0x1A.
    return call.Done(S_OK, win::FormatW(L"0x%llX", static_cast<unsigned long long>(*hwnd)));
}

HRESULT Application::get_Name(BSTR* name) {
    Host::Call call(*host_, L"Application.Name");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (name == nullptr) return call.Done(E_POINTER);
    *name = com::AllocBstr(L"Torvane");
    return call.Done(S_OK);
}

HRESULT Application::get_Version(BSTR* version) {
    Host::Call call(*host_, L"Application.Version");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (version == nullptr) return call.Done(E_POINTER);
    *version = com::AllocBstr(host_->Opts().version);
    return call.Done(S_OK, CallLog::Quote(host_->Opts().version));
}

// The answer is fixed: put_Visible stores nothing, so this stays TRUE even after Visible was set
// to FALSE.
HRESULT Application::get_Visible(VARIANT_BOOL* visible) {
    Host::Call call(*host_, L"Application.Visible");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    if (visible == nullptr) return call.Done(E_POINTER);
    *visible = VARIANT_TRUE;
    return call.Done(S_OK, L"TRUE");
}

HRESULT Application::put_Visible(VARIANT_BOOL visible) {
    // Any nonzero value is logged as TRUE, not just VARIANT_TRUE.
    Host::Call call(*host_, L"Application.Visible = " + std::wstring(visible ? L"TRUE" : L"FALSE"));
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    return call.Done(S_OK);
}

HRESULT Application::Quit() {
    Host::Call call(*host_, L"Application.Quit()");
    if (call.Busy()) return RPC_E_SERVERCALL_RETRYLATER;
    // Reached only when the host is not busy; a caller that got the retry answer has not requested
    // the quit and must call again.
    host_->RequestQuit();
    return call.Done(S_OK);
}

}  // namespace torvane
