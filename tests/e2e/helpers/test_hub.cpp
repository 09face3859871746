// The test server of the whole-process tests: a local server of the singleton class TestHub,
// started by activation with "-Embedding". Clients register as with the system's server
// (RegisterClient with their process id, host application and window; the caller must be
// that process), and the hub calls into their hosts, raises Error to their sinks and posts
// to their windows. Each start appends "START <pid>" to $QOR_HUB_LOG when it is set. The
// process ends when its lock count reaches 0 after the last remote reference went.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "interfaces/proxies.h"
#include "interfaces/torvane.h"
#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/format.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/text_file.h"
#include "platform/win/window.h"
#include "tests/e2e/hub_idl.h"

namespace {

HANDLE g_done = nullptr;

struct Client {
    com::ComPtr<IDispatch> host;
    HWND window = nullptr;
};

class Hub : public com::ObjectRoot,
            public com::Dispatch<ITestHub>,
            public com::SupportErrorInfo<ITestHub>,
            public com::ConnectionPointContainer {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITestHub>, com::Entry<IDispatch, ITestHub>,
                           com::Entry<ISupportErrorInfo>, com::Entry<IConnectionPointContainer>>;

    HRESULT RegisterClient(ULONG client, IDispatch* host, VARIANT_BOOL add, SHORT, ULONGLONG hwnd,
                           BSTR, BSTR, BSTR, VARIANT_BOOL* visible) override {
        if (HRESULT hr = CheckClient(client); FAILED(hr)) return hr;
        if (visible) *visible = VARIANT_TRUE;
        std::lock_guard lock(mutex_);
        if (add != VARIANT_TRUE) {
            clients_.erase(client);
            return S_OK;
        }
        if (clients_.count(client)) return S_OK;
        clients_[client] = Client{com::ComPtr<IDispatch>(host),
                                  reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd))};
        return S_OK;
    }

    // "<pid>:<documents>:<active document's full name>" per client, or "<pid>:<HRESULT>".
    HRESULT CallHosts(BSTR* report) override {
        std::map<ULONG, Client> clients;
        {
            std::lock_guard lock(mutex_);
            clients = clients_;
        }
        std::wstring text;
        for (auto& [pid, c] : clients) {
            text += win::FormatW(L"%u:", pid);
            com::ComPtr<ITorvApplication> app;
            com::ComPtr<IDispatch> docsDispatch, docDispatch;
            com::ComPtr<ITorvDocuments> docs;
            com::ComPtr<ITorvDocument> doc;
            LONG count = 0;
            com::Bstr name;
            HRESULT hr = c.host ? c.host->QueryInterface(IID_ITorvApplication, app.PutVoid()) : E_FAIL;
            if (SUCCEEDED(hr)) hr = app->get_Documents(docsDispatch.Put());
            if (SUCCEEDED(hr)) hr = docsDispatch.As(&docs);
            if (SUCCEEDED(hr)) hr = docs->get_Count(&count);
            if (SUCCEEDED(hr)) hr = app->get_ActiveDocument(docDispatch.Put());
            if (SUCCEEDED(hr)) hr = docDispatch.As(&doc);
            if (SUCCEEDED(hr)) hr = doc->get_FullName(name.Put());
            if (SUCCEEDED(hr))
                text += win::FormatW(L"%d:%s;", count, name.Str().c_str());
            else
                text += win::FormatW(L"0x%08X;", static_cast<unsigned>(hr));
        }
        *report = com::AllocBstr(text);
        return S_OK;
    }

    HRESULT FireError(LONG code, BSTR text, LONG* result) override {
        VARIANT args[3];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        VariantInit(&args[2]);
        args[2].vt = VT_I4;  // client 0: every client
        args[1].vt = VT_I4;
        args[1].lVal = code;
        args[0].vt = VT_BSTR;
        args[0].bstrVal = text;
        DISPPARAMS dp{args, nullptr, 3, 0};
        *result = events.InvokeAll(1, &dp, LOCALE_SYSTEM_DEFAULT);
        return S_OK;
    }

    HRESULT PostToClients(ULONG msg, LONG* posted) override {
        std::map<ULONG, Client> clients;
        {
            std::lock_guard lock(mutex_);
            clients = clients_;
        }
        *posted = 0;
        for (auto& [pid, c] : clients)
            if (c.window && IsWindow(c.window) && PostMessageW(c.window, msg, pid, 0)) ++*posted;
        return S_OK;
    }

    HRESULT Clients(LONG* count) override {
        std::lock_guard lock(mutex_);
        *count = static_cast<LONG>(clients_.size());
        return S_OK;
    }
    HRESULT Connections(LONG* count) override {
        *count = static_cast<LONG>(com::remote::OpenConnections());
        return S_OK;
    }
    HRESULT Locks(LONG* count) override {
        *count = static_cast<LONG>(com::ServerProcessLockCount());
        return S_OK;
    }
    HRESULT Pid(ULONG* pid) override {
        *pid = GetCurrentProcessId();
        return S_OK;
    }
    // A remote caller acts only for its own process id.
    HRESULT CheckClient(ULONG client) override {
        com::remote::CallerIdentity who;
        if (com::remote::GetCallerIdentity(&who) == S_OK && who.processId != client)
            return com::ReportError(E_ACCESSDENIED, L"a client acts only for its own process",
                                    IID_ITestHub);
        return S_OK;
    }

    com::ConnectionPoint events{this, DIID__IQorPmServerEvents};

private:
    std::mutex mutex_;
    std::map<ULONG, Client> clients_;  // guarded by mutex_
};

void NoteStart() {
    const char* path = std::getenv("QOR_HUB_LOG");
    if (path == nullptr) return;
    win::TextFile file;
    if (file.Open(win::FromUtf8(path), win::TextFile::Mode::Append))
        file.Write(win::FormatW(L"START %u\n", GetCurrentProcessId()));
}

}  // namespace

int main(int argc, char** argv) {
    bool embedding = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "/Embedding") == 0)
            embedding = true;
    if (!embedding) return 2;
    NoteStart();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::Harbinex20();
    proxies::Torvane();
    proxies::QorE2eHub();
    if (FAILED(com::remote::Start())) return 4;
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    com::SetServerReleasedHook([] { SetEvent(g_done); });
    IClassFactory* factory = nullptr;
    com::SingletonFactory<Hub>::Create(&factory);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestHub, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 5;
    factory->Release();
    for (;;) {
        if (WaitForSingleObject(g_done, 60000) == WAIT_OBJECT_0) break;
        if (com::ServerProcessLockCount() == 0) break;  // nobody came
    }
    CoRevokeClassObject(cookie);
    com::remote::Stop();
    return 0;
}
