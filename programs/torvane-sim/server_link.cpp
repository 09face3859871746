#include "programs/torvane-sim/server_link.h"

#include "interfaces/harbinex20.h"
#include "platform/com/remote/registration.h"
#include "platform/win/format.h"
#include "platform/win/process.h"

namespace torvane {

namespace {

// The server's events, as the add-on receives them: one log line each.
class Events : public com::ObjectRoot, public com::Dispatch<_IQorPmServerEvents> {
public:
    using Interfaces = com::InterfaceList<com::Entry<_IQorPmServerEvents>, com::Entry<IDispatch, _IQorPmServerEvents>>;
    explicit Events(CallLog* log) : log_(log) {}
    HRESULT Error(ULONG client, LONG errCode, BSTR errInfo) override {
        log_->Line(win::FormatW(L"EVENT Error(%u, %d, %s)", client, errCode,
                                errInfo ? CallLog::Quote(com::View(errInfo)).c_str() : L"<null>"));
        return S_OK;
    }
    HRESULT ShowScriptDlg(ULONG client, VARIANT_BOOL showdlg) override { return Flag(L"ShowScriptDlg", client, showdlg); }
    HRESULT ShowApp(ULONG client, VARIANT_BOOL show) override { return Flag(L"ShowApp", client, show); }
    HRESULT PostScript(ULONG client, VARIANT_BOOL postDlg) override { return Flag(L"PostScript", client, postDlg); }

private:
    HRESULT Flag(const wchar_t* name, ULONG client, VARIANT_BOOL flag) {
        log_->Line(win::FormatW(L"EVENT %s(%u, %d)", name, client, static_cast<int>(flag)));
        return S_OK;
    }
    CallLog* log_;
};

// The server's process ended or closed the connection: every call through it fails so.
bool ServerGone(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_CONNECTION_TERMINATED;
}
const wchar_t kServerGone[] = L"the server has gone away (its process ended or closed the connection)";

}  // namespace

HRESULT ServerLink::Call(const std::wstring& name, std::vector<com::Variant> args, com::Variant* result,
                         std::wstring* detail) {
    if (!server_) {
        *detail = L"not connected";
        return E_FAIL;
    }
    std::wstring member = name;
    LPOLESTR names[] = {member.data()};
    DISPID id = 0;
    HRESULT hr = server_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (ServerGone(hr)) {
        *detail = kServerGone;
        return hr;
    }
    if (FAILED(hr)) {
        *detail = L"no method " + name;
        return hr;
    }
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = server_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, &excep, &argErr);
    if (hr == DISP_E_EXCEPTION) {
        hr = excep.scode;
        *detail = CallLog::Quote(com::View(excep.bstrDescription));
    } else if (ServerGone(hr)) {
        *detail = kServerGone;
    }
    com::ClearExcepInfo(&excep);
    return hr;
}

HRESULT ServerLink::RegisterClient(bool add, VARIANT_BOOL* visible, std::wstring* detail) {
    VARIANT_BOOL shown = VARIANT_FALSE;
    std::vector<com::Variant> args(9);
    args[0] = com::Variant::UI4(GetCurrentProcessId());
    args[1] = com::Variant::Dispatch(host_.App());
    args[2] = com::Variant::Bool(add);
    args[3] = com::Variant::I2(0);
    args[4].vt = VT_UI8;
    args[4].ullVal = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(host_.Win().Client()));
    args[5] = com::Variant::Str(keys_.user);
    args[6] = com::Variant::Str(keys_.machine);
    args[7] = com::Variant::Str(host_.Opts().version);
    args[8].vt = VT_BYREF | VT_BOOL;
    args[8].pboolVal = &shown;
    com::Variant result;
    HRESULT hr = Call(L"RegisterClient", std::move(args), &result, detail);
    if (visible) *visible = shown;
    return hr;
}

HRESULT ServerLink::Connect(const std::wstring& progId, std::wstring* detail) {
    if (server_) {
        *detail = L"already connected";
        return E_FAIL;
    }
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
        *detail = L"unknown class " + progId;
        return hr;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, server_.PutVoid());
    if (FAILED(hr)) {
        *detail = L"activation failed";
        return hr;
    }
    VARIANT_BOOL visible = VARIANT_FALSE;
    hr = RegisterClient(true, &visible, detail);
    if (FAILED(hr)) {
        server_.Reset();
        return hr;
    }
    com::ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(server_.As(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__IQorPmServerEvents, point_.Put()))) {
        com::Object<Events>* sink = nullptr;
        if (SUCCEEDED(com::Object<Events>::Create(&sink, &host_.Log()))) {
            hr = point_->Advise(static_cast<IDispatch*>(sink), &cookie_);
            sink->Release();
            if (FAILED(hr)) point_.Reset();
        }
    }
    *detail = win::FormatW(L"visible=%d events=%s", static_cast<int>(visible), point_ ? L"yes" : L"no");
    return S_OK;
}

HRESULT ServerLink::Disconnect() {
    if (!server_) return S_FALSE;
    if (point_) point_->Unadvise(cookie_);
    point_.Reset();
    cookie_ = 0;
    std::wstring detail;
    HRESULT hr = RegisterClient(false, nullptr, &detail);
    server_.Reset();
    return hr;
}

}  // namespace torvane
