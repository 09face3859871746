/*
 * Connects the simulated add-on to its server and carries late-bound calls to it. Connect
 * activates the class, registers this process as a client and then tries to attach an event sink,
 * whose events end up as lines in the host's log. Every method call, registration included, passes
 * through ServerLink::Call, so server_ must be set before registering and may be released only
 * after unregistering. The helper functions turn error codes into text that goes back beside the
 * HRESULT through the detail argument.
 */
#include "programs/torvane-sim/server_link.h"

#include "interfaces/error_meanings.h"
#include "interfaces/harbinex20.h"
#include "platform/com/remote/registration.h"
#include "platform/win/format.h"
#include "platform/win/message_text.h"
#include "platform/win/process.h"

namespace torvane {

namespace {

// The server's events, as the add-on receives them: one log line each.
class Events : public com::ObjectRoot, public com::Dispatch<_IQorPmServerEvents> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<_IQorPmServerEvents>, com::Entry<IDispatch, _IQorPmServerEvents>>;
    explicit Events(CallLog* log) : log_(log) {}
    HRESULT Error(ULONG client, LONG errCode, BSTR errInfo) override {
        // The docs' words beside the code, after the event as it came.
        const std::wstring meaning = QorPmErrorExplanation(errCode, com::View(errInfo));
        log_->Line(win::FormatW(L"EVENT Error(%u, %d, %s)%s%s", client, errCode,
                                errInfo ? CallLog::Quote(com::View(errInfo)).c_str() : L"<null>",
                                meaning.empty() ? L"" : L" ; ", meaning.c_str()));
        return S_OK;
    }
    HRESULT ShowScriptDlg(ULONG client, VARIANT_BOOL showdlg) override {
        return Flag(L"ShowScriptDlg", client, showdlg);
    }
    HRESULT ShowApp(ULONG client, VARIANT_BOOL show) override {
        return Flag(L"ShowApp", client, show);
    }
    HRESULT PostScript(ULONG client, VARIANT_BOOL postDlg) override {
        return Flag(L"PostScript", client, postDlg);
    }

private:
    HRESULT Flag(const wchar_t* name, ULONG client, VARIANT_BOOL flag) {
        // The flag is logged as the raw number that came, so VARIANT_TRUE shows as -1: EVENT
        // ShowApp(1, -1).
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

constexpr const wchar_t* kNotRegistered =
    L" is not registered: register the server first (harbinex20 -RegServerPerUser), with the same "
    L"QOR_REGISTRY_DIR as this host";

// Why a call did not reach the server.
std::wstring Unreachable(HRESULT hr) {
    if (ServerGone(hr)) return kServerGone;
    return L"the call did not reach the server";
}

// A call with the wrong number of arguments: what the member takes.
std::wstring ArgumentCount(const std::wstring& name, size_t given) {
    const com::idl::MethodInfo* m = IQorPmServer::Describe().FindByName(name.c_str());
    if (m == nullptr)
        return win::FormatW(L"%s got %u arguments, not the number it takes", name.c_str(),
                            static_cast<unsigned>(given));
    std::wstring names;
    for (USHORT i = 0; i < m->paramCount; ++i) {
        // The return value is described as a parameter too, but the caller does not pass it, so it
        // is left out of the listed names.
        if (m->Retval() == &m->params[i]) continue;
        if (!names.empty()) names += L", ";
        names += m->params[i].name ? m->params[i].name : L"?";
    }
    return win::FormatW(L"%s takes %u arguments (%s), %u given", m->name, m->ArgCount(),
                        names.c_str(), static_cast<unsigned>(given));
}

// An activation that failed: what was tried, and the next step.
std::wstring ActivationFailure(const std::wstring& progId, REFCLSID clsid, HRESULT hr) {
    // Goes from the most specific cause to the most general: no class registered, no start command
    // found for it, and last a command that did not lead to a running server.
    if (hr == REGDB_E_CLASSNOTREG) return progId + kNotRegistered;
    std::wstring command;
    if (FAILED(com::remote::LocalServerCommand(clsid, &command)))
        return L"activation of " + progId + L" failed";
    // A system error (a program that is missing or cannot run) has a text of its own.
    std::wstring text = ((static_cast<unsigned>(hr) >> 16) & 0x1FFF) == FACILITY_WIN32
                            ? win::SystemErrorText(static_cast<DWORD>(hr & 0xFFFF))
                            : std::wstring();
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return L"activation of " + progId + L" failed: the registered program " + command +
           L" -Embedding could not be started or did not answer" +
           (text.empty() ? L"" : L" (" + text + L")") +
           L"; register the server again where it is installed (harbinex20 -RegServerPerUser)";
}

}  // namespace

HRESULT ServerLink::Call(const std::wstring& name, std::vector<com::Variant> args,
                         com::Variant* result, std::wstring* detail) {
    if (!server_) {
        *detail = L"not connected";
        return E_FAIL;
    }
    std::wstring member = name;
    LPOLESTR names[] = {member.data()};
    DISPID id = 0;
    HRESULT hr = server_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        *detail = hr == DISP_E_UNKNOWNNAME ? L"no method " + name : Unreachable(hr);
        return hr;
    }
    const size_t given = args.size();
    // DISPPARAMS takes its arguments last to first, so 1, 2, 3 is sent as 3, 2, 1. The copies are
    // plain VARIANT structures that share strings and objects with args, which must stay alive
    // until Invoke returns.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = server_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, &excep,
                         &argErr);
    if (hr == DISP_E_EXCEPTION) {
        // DISP_E_EXCEPTION only says that the method itself failed. The code the server put in the
        // exception record replaces it, so callers see the actual error.
        hr = excep.scode;
        *detail = SysStringLen(excep.bstrDescription) != 0
                      ? CallLog::Quote(com::View(excep.bstrDescription))
                      : L"(the server gave no reason; its Error events are in this host's log)";
    } else if (ServerGone(hr)) {
        *detail = kServerGone;
    } else if (hr == DISP_E_BADPARAMCOUNT) {
        *detail = ArgumentCount(name, given);
    } else if (FAILED(hr) && detail->empty()) {
        *detail = Unreachable(hr);
    }
    // The strings in the record belong to the caller of Invoke. They are freed here, after the
    // description has been copied into detail.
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
    // The server writes its answer straight into the local variable, which works because the call
    // returns before the variable goes out of scope. If nothing is written, shown stays
    // VARIANT_FALSE.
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
        *detail = progId + kNotRegistered;
        return hr;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, server_.PutVoid());
    if (FAILED(hr)) {
        *detail = ActivationFailure(progId, clsid, hr);
        return hr;
    }
    VARIANT_BOOL visible = VARIANT_FALSE;
    hr = RegisterClient(true, &visible, detail);
    if (FAILED(hr)) {
        // A server that refuses the registration is released at once, so the link counts as not
        // connected and Connect can be tried again.
        server_.Reset();
        return hr;
    }
    com::ComPtr<IConnectionPointContainer> container;
    // Events are optional. When the server has no such connection point or the sink cannot be
    // attached, Connect still succeeds and the detail says events=no.
    if (SUCCEEDED(server_.As(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__IQorPmServerEvents, point_.Put()))) {
        com::Object<Events>* sink = nullptr;
        if (SUCCEEDED(com::Object<Events>::Create(&sink, &host_.Log()))) {
            hr = point_->Advise(static_cast<IDispatch*>(sink), &cookie_);
            // The connection point holds its own reference after a successful Advise. If Advise
            // failed, this release lets go of the sink, and point_ is cleared so that Disconnect
            // does not try to detach it.
            sink->Release();
            if (FAILED(hr)) point_.Reset();
        }
    }
    *detail = win::FormatW(L"visible=%d events=%s", static_cast<int>(visible), point_ ? L"yes" : L"no");
    return S_OK;
}

HRESULT ServerLink::Disconnect() {
    // Makes a repeated call harmless: the destructor calls this again after main has already
    // disconnected.
    if (!server_) return S_FALSE;
    // The sink is detached before the client unregisters, so events raised by the unregistering
    // are not logged. The server is released even when that call fails, and its result is still
    // returned.
    if (point_) point_->Unadvise(cookie_);
    point_.Reset();
    cookie_ = 0;
    std::wstring detail;
    HRESULT hr = RegisterClient(false, nullptr, &detail);
    server_.Reset();
    return hr;
}

}  // namespace torvane
