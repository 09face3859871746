// QorPmServer: the helper-host option and GetTorv2Interface.
//
// With the option on, GetTorv2Interface starts a second host instance for a client (a helper
// host) and shows the update dialog over the client's host window while it comes up. No code
// registers a helper host or sets helperRegisteredEvent_, so every such call waits the full
// kHelperRegisterWaitMs, and no client ever has a helper host: the methods that act for one
// behave as without it. With the option off (always, outside tests) the call answers E_FAIL.
#include <new>
#include <string>

#include "libs/fenwold/ut_file.h"
#include "interfaces/torvane.h"
#include "platform/com/bstr.h"
#include "platform/com/runtime.h"
#include "platform/win/clock.h"
#include "platform/win/format.h"
#include "server/server.h"
#include "server/update_dlg.h"

namespace {

// The main window of a client's host; null when it has none or does not answer.
HWND HostMainWindow(IDispatch* host) {
    com::ComPtr<ITorvApplication> application;
    if (host == nullptr || FAILED(host->QueryInterface(IID_ITorvApplication, application.PutVoid())))
        return nullptr;
    LONGLONG window = 0;
    if (FAILED(application->get_HWND(&window))) return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

// A text as the inside of a LISP string literal.
std::wstring LispStringBody(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += L'\\';
        out += c;
    }
    return out;
}

// Opens the project in a host instance: once the host is quiescent (or the wait ran out),
// the active document, activated, gets the open command.
void OpenProjectInHost(IDispatch* instance, const std::wstring& project) {
    com::ComPtr<ITorvApplication> application;
    if (FAILED(instance->QueryInterface(IID_ITorvApplication, application.PutVoid()))) return;
    com::ComPtr<IDispatch> active;
    com::ComPtr<ITorvDocument> document;
    if (FAILED(application->get_ActiveDocument(active.Put())) || !active ||
        FAILED(active.As(&document)))
        return;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < QorPmServer::kHelperQuiescentWaitMs) {
        com::ComPtr<IDispatch> stateObject;
        com::ComPtr<ITorvState> state;
        VARIANT_BOOL quiescent = VARIANT_FALSE;
        if (FAILED(application->GetState(stateObject.Put())) || !stateObject ||
            FAILED(stateObject.As(&state)) || FAILED(state->get_IsQuiescent(&quiescent)))
            break;
        if (quiescent == VARIANT_TRUE) break;
        Sleep(QorPmServer::kHelperQuiescentPollMs);
    }
    // The path enters the host's LISP as a string literal: its quotes and backslashes escaped.
    std::wstring command = win::FormatW(L"(QOR_OPENPROJECT \"%s\" 1)\n",
                                        LispStringBody(QorUtFile::WinToLisp(project, true)).c_str());
    document->Activate();
    document->SendCommand(com::Bstr(command).Get());
}

}  // namespace

void QorPmServer::SetHelperHostMode(bool on, DWORD idleLimitMs) {
    auto s = state_.wlock(kLockTimeoutMs);
    s->helperHostMode = on;
    s->helperIdleLimitMs = idleLimitMs;
}

std::vector<DWORD> QorPmServer::PendingHelperRequests() {
    auto s = state_.wlock(kLockTimeoutMs);
    return s ? s->pendingHelperRequests : std::vector<DWORD>();
}

HRESULT QorPmServer::GetTorv2Interface(ULONG client, LONG cmdsize, IDispatch** pIDispatch,
                                       VARIANT_BOOL* showdlg) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (pIDispatch == nullptr || showdlg == nullptr) return E_POINTER;
    com::ComPtr<IDispatch> host;
    std::wstring activeProject;
    DWORD cookie = 0;
    HANDLE registered = nullptr;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return E_FAIL;
        *pIDispatch = nullptr;
        *showdlg = VARIANT_TRUE;
        ClientEntry* c = FindClient(client);
        if (c == nullptr || !s->helperHostMode) return E_FAIL;
        s->pendingHelperRequests.push_back(client);
        ResetEvent(helperRegisteredEvent_.Get());
        host = c->host;
        activeProject = c->client.activeProject;
        cookie = s->serverCookie;
        registered = helperRegisteredEvent_.Get();
    }
    // The host is another process: asked for its window outside the lock.
    if (HWND parent = HostMainWindow(host.Get())) {
        auto* dlg = new (std::nothrow) QorUiUpdateDlg;
        if (dlg != nullptr) {
            dlg->SetParentWindow(parent);
            dlg->SetServerCookie(cookie);
            dlg->SetClientId(client);
            dlg->SetRange(cmdsize > 0 ? static_cast<UINT>(cmdsize) : 0);
            if (dlg->Start())
                *showdlg = VARIANT_FALSE;
            else
                delete dlg;
        }
    }
    com::ComPtr<IUnknown> instance;
    if (FAILED(CoCreateInstance(CLSID_TorvApplication, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                instance.PutVoid())) ||
        !instance)
        return E_FAIL;
    HRESULT hr = instance->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pIDispatch));
    instance.Reset();
    if (WaitForSingleObject(registered, 0) != WAIT_OBJECT_0)
        WaitForSingleObject(registered, kHelperRegisterWaitMs);
    if (*pIDispatch != nullptr && !activeProject.empty())
        OpenProjectInHost(*pIDispatch, activeProject);
    return hr;
}
