// What the run tests share: a server object of this process with the real script manager, a
// torvane-sim host served in this process as the client's host, drawings and scripts in a
// private folder, and a sink that waits for the server's events.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/fenwold/ut_file.h"
#include "platform/com/remote/rpc_pool.h"
#include "platform/win/file.h"
#include "platform/win/keyboard.h"
#include "platform/win/strings.h"
#include "programs/torvane-sim/call_log.h"
#include "programs/torvane-sim/host.h"
#include "programs/torvane-sim/windows.h"
#include "server/script/script_manager.h"
#include "tests/server/server_fixture.h"

namespace scripttest {

namespace fs = std::filesystem;
using com::ComPtr;

constexpr ULONG kClientRunsIt = 0xFFFFFFFF;

// The server's events in order, as text: "Error(131)", "ShowScriptDlg(-1)", "PostScript(0)".
class Events : public com::ObjectRoot,
               public com::Dispatch<_IQorPmServerEvents>,
               public com::SupportErrorInfo<_IQorPmServerEvents> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<_IQorPmServerEvents>,
                           com::Entry<IDispatch, _IQorPmServerEvents>, com::Entry<ISupportErrorInfo>>;
    HRESULT Error(ULONG, LONG code, BSTR) override {
        return Note("Error(" + std::to_string(code) + ")");
    }
    HRESULT ShowScriptDlg(ULONG, VARIANT_BOOL show) override {
        return Note("ShowScriptDlg(" + std::to_string(show) + ")");
    }
    HRESULT ShowApp(ULONG, VARIANT_BOOL show) override {
        return Note("ShowApp(" + std::to_string(show) + ")");
    }
    HRESULT PostScript(ULONG, VARIANT_BOOL postDlg) override {
        return Note("PostScript(" + std::to_string(postDlg) + ")");
    }

    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> g(mu_);
        return seen_;
    }
    // Waits until `what` has been seen `times` times in all; false after 60 s of real time.
    bool WaitFor(const std::string& what, int times = 1) {
        std::unique_lock<std::mutex> g(mu_);
        return changed_.wait_for(g, std::chrono::seconds(60), [&] {
            return std::count(seen_.begin(), seen_.end(), what) >= times;
        });
    }

private:
    HRESULT Note(std::string what) {
        {
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back(std::move(what));
        }
        changed_.notify_all();
        return S_OK;
    }
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;  // guarded by mu_
};

// The events of one finished run that attached to the host and had several directives.
inline std::vector<std::string> RunEvents() {
    return {"ShowScriptDlg(-1)", "ShowScriptDlg(0)", "PostScript(0)", "PostScript(-1)"};
}

// Faults a wrapped host shows; every other call goes to the real host.
struct Faults {
    bool documentsSFalse = false;  // the documents call succeeds with S_FALSE
    bool readOnlyFails = false;    // a document's read-only flag cannot be read
};

class FaultyDocument : public com::ObjectRoot, public com::Dispatch<ITorvDocument> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvDocument>, com::Entry<IDispatch, ITorvDocument>>;
    ComPtr<ITorvDocument> inner;
    Faults faults;
    HRESULT get_Name(BSTR* v) override { return inner->get_Name(v); }
    HRESULT get_FullName(BSTR* v) override { return inner->get_FullName(v); }
    HRESULT get_ReadOnly(VARIANT_BOOL* v) override {
        return faults.readOnlyFails ? E_FAIL : inner->get_ReadOnly(v);
    }
    HRESULT get_Saved(VARIANT_BOOL* v) override { return inner->get_Saved(v); }
    HRESULT Save() override { return inner->Save(); }
    HRESULT SaveAs(BSTR f, VARIANT t, VARIANT p) override { return inner->SaveAs(f, t, p); }
    HRESULT Close(VARIANT s, VARIANT f) override { return inner->Close(s, f); }
    HRESULT Activate() override { return inner->Activate(); }
    HRESULT get_HWND(LONGLONG* v) override { return inner->get_HWND(v); }
    HRESULT GetVariable(BSTR n, VARIANT* v) override { return inner->GetVariable(n, v); }
    HRESULT SetVariable(BSTR n, VARIANT v) override { return inner->SetVariable(n, v); }
    HRESULT SendCommand(BSTR c) override { return inner->SendCommand(c); }
};

// Puts what a real call gave (*object) behind a wrapper of the class W, whose `inner` gets
// the interface iid of it.
template <class W>
HRESULT WrapObject(HRESULT hr, const Faults& faults, REFIID iid, IDispatch** object) {
    if (FAILED(hr) || *object == nullptr) return hr;
    com::Object<W>* raw = nullptr;
    if (FAILED(com::Object<W>::Create(&raw))) return E_OUTOFMEMORY;
    (*object)->QueryInterface(iid, raw->inner.PutVoid());
    raw->faults = faults;
    (*object)->Release();
    *object = static_cast<IDispatch*>(raw);
    return hr;
}
inline HRESULT WrapDocument(HRESULT hr, const Faults& faults, IDispatch** document) {
    return WrapObject<FaultyDocument>(hr, faults, IID_ITorvDocument, document);
}

class FaultyDocuments : public com::ObjectRoot, public com::Dispatch<ITorvDocuments> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvDocuments>, com::Entry<IDispatch, ITorvDocuments>>;
    ComPtr<ITorvDocuments> inner;
    Faults faults;
    HRESULT Item(VARIANT index, IDispatch** d) override {
        return WrapDocument(inner->Item(index, d), faults, d);
    }
    HRESULT get_Count(LONG* count) override { return inner->get_Count(count); }
    HRESULT Open(BSTR name, VARIANT r, VARIANT p, IDispatch** d) override {
        return WrapDocument(inner->Open(name, r, p, d), faults, d);
    }
};

class FaultyApplication : public com::ObjectRoot, public com::Dispatch<ITorvApplication> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvApplication>, com::Entry<IDispatch, ITorvApplication>>;
    ComPtr<ITorvApplication> inner;
    Faults faults;
    HRESULT get_Documents(IDispatch** documents) override {
        HRESULT hr = WrapObject<FaultyDocuments>(inner->get_Documents(documents), faults,
                                                 IID_ITorvDocuments, documents);
        return SUCCEEDED(hr) && faults.documentsSFalse ? S_FALSE : hr;
    }
    HRESULT get_ActiveDocument(IDispatch** d) override {
        return WrapDocument(inner->get_ActiveDocument(d), faults, d);
    }
    HRESULT GetState(IDispatch** state) override { return inner->GetState(state); }
    HRESULT get_HWND(LONGLONG* hwnd) override { return inner->get_HWND(hwnd); }
    HRESULT get_Name(BSTR* name) override { return inner->get_Name(name); }
    HRESULT get_Version(BSTR* version) override { return inner->get_Version(version); }
    HRESULT get_Visible(VARIANT_BOOL* visible) override { return inner->get_Visible(visible); }
    HRESULT put_Visible(VARIANT_BOOL visible) override { return inner->put_Visible(visible); }
    HRESULT Quit() override { return inner->Quit(); }
};

class ScriptRun : public srvtest::ServerTest {
protected:
    void SetUp() override {
        srvtest::ServerTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "qorrun-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "tmp");
        if (const char* t = getenv("TMPDIR")) oldTmp_ = t;
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        for (const char* d : {"A.dwg", "B.dwg", "C.dwg"})
            Write(d, "0\nSECTION\n0\nENDSEC\n0\nEOF\n");
        logPath_ = (root_ / "host.log").string();
    }
    void TearDown() override {
        win::SetKeyStateForTest(VK_SHIFT, false);
        srvtest::ServerTest::TearDown();  // the manager stops with the server
        if (host_) host_->Stop();
        if (windows_) windows_->Stop();
        host_.reset();
        windows_.reset();
        if (oldTmp_) {
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the host (SDI as given) and registers it as the client kClient, with events.
    void StartHost(SHORT sdi = 0) {
        ASSERT_TRUE(log_.Open(win::FromUtf8(logPath_)));
        windows_ = std::make_unique<torvane::Windows>(log_);
        torvane::Host::Options options;
        options.sdi = sdi;
        host_ = std::make_unique<torvane::Host>(log_, *windows_, options);
        windows_->SetEscapeHandler([this] { host_->ClearSwitches(); });
        ASSERT_TRUE(windows_->Start());
        ASSERT_EQ(host_->Start(), S_OK);
        ASSERT_EQ(Register(kClient, windows_->Client(), host_->App()), S_OK);
        AdviseEvents();
    }
    void AdviseEvents() {
        com::Object<Events>* raw = nullptr;
        ASSERT_EQ(com::Object<Events>::Create(&raw), S_OK);
        events_ = ComPtr<com::Object<Events>>::Adopt(raw);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(object->FindConnectionPoint(DIID__IQorPmServerEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IDispatch*>(raw), &cookie), S_OK);
        sinkCookies.push_back(cookie);
    }
    Events& Seen() { return *events_.Get(); }
    // The host's application behind a wrapper that shows the faults.
    ComPtr<IDispatch> FaultyHost(const Faults& faults) {
        com::Object<FaultyApplication>* raw = nullptr;
        EXPECT_EQ(com::Object<FaultyApplication>::Create(&raw), S_OK);
        auto app = ComPtr<com::Object<FaultyApplication>>::Adopt(raw);
        host_->App()->QueryInterface(IID_ITorvApplication, raw->inner.PutVoid());
        raw->faults = faults;
        return ComPtr<IDispatch>(static_cast<IDispatch*>(raw));
    }

    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(root_ / name, std::ios::binary) << text;
    }
    std::wstring Win(const std::string& name) const {
        return win::LinuxPathToWindows((root_ / name).string());
    }
    std::string Lisp(const std::string& name) const {
        return win::ToUtf8(QorUtFile::WinToLisp(Win(name), true));
    }
    // "$A" and the like stand for the LISP path of A.dwg in the folder.
    std::string Expand(std::string text) const {
        for (const char* d : {"A", "B", "C"}) {
            std::string key = std::string("$") + d;
            std::string path = Lisp(std::string(d) + ".dwg");
            for (size_t at = text.find(key); at != std::string::npos;
                 at = text.find(key, at + path.size()))
                text.replace(at, key.size(), path);
        }
        return text;
    }

    // Adds the script text as a script of kClient; the id, or 0 when the server refused it.
    ULONG Add(const std::string& text, bool async = false, std::vector<std::wstring>* files = nullptr,
              HRESULT* result = nullptr, ULONG client = kClient) {
        Write("run.scr", Expand(text));
        ULONG id = 0;
        com::Variant list;
        com::Bstr post;
        HRESULT hr = server->AddScript(client, srvtest::B(Win("run.scr").c_str()).Get(),
                                       srvtest::B(L"").Get(), VARIANT_TRUE,
                                       async ? VARIANT_TRUE : VARIANT_FALSE, &id, &list, post.Put());
        if (result) *result = hr;
        if (files && list.vt == (VT_ARRAY | VT_VARIANT)) {
            LONG upper = -1;
            SafeArrayGetUBound(list.parray, 1, &upper);
            for (LONG i = 0; i <= upper; ++i) {
                com::Variant v;
                SafeArrayGetElement(list.parray, &i, &v);
                files->push_back(std::wstring(com::View(v.bstrVal)));
            }
        }
        return hr == S_OK ? id : 0;
    }
    // Executes the script and waits for the end of its run (and of the host's commands).
    void RunToEnd(ULONG id, int runsBefore = 0) {
        ASSERT_EQ(server->ExecuteScript(kClient, id), S_OK);
        ASSERT_TRUE(Seen().WaitFor("PostScript(-1)", runsBefore + 1));
        ASSERT_TRUE(host_->WaitQuiescent(60000));
    }

    com::ComPtr<torvane::Document> OpenInHost(const std::string& name, bool readOnly = false) {
        com::ComPtr<torvane::Document> doc;
        std::wstring error;
        EXPECT_EQ(host_->OpenDocument(Win(name), readOnly, &doc, &error), S_OK) << win::ToUtf8(error);
        return doc;
    }
    HRESULT LockForClient(const std::string& name) {
        com::Variant failed;
        return server->LockFiles(kClient, com::Variant::Str(Win(name)), 1, &failed);
    }

    // Polls until the condition holds; false after 60 s of real time.
    template <class Pred>
    static bool WaitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The threads of this process, less the workers of the call pool that delivers events:
    // those wait idle for a while after their last task, whichever test raised the event, so
    // the first event of the process starts one that outlives the run. A worker that is ending
    // has left the pool's count but may still show in /proc for a moment.
    static int ThreadsOutsideThePool() {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
        return n - com::remote::RpcPool::Instance().Threads();
    }

    // The files in the temporary folder and below it.
    size_t TemporaryFiles() const {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root_ / "tmp"))
            if (e.is_regular_file()) ++n;
        return n;
    }

    // The host's log lines.
    std::vector<std::string> Log() const {
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The whole log, for failure messages.
    std::string Dump() const {
        std::string out;
        for (const std::string& l : Log()) out += l + "\n";
        return out;
    }
    // The log lines that begin with `kind` (e.g. "OPEN ", "LINE ") and hold `text`.
    std::vector<std::string> Lines(const std::string& kind, const std::string& text = "") const {
        std::vector<std::string> out;
        for (const std::string& l : Log())
            if (l.rfind(kind, 0) == 0 && l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    // The log's happenings of these kinds, shortened to kind and file name: "OPEN A.dwg",
    // "LINE text", "CLOSE B.dwg discarded", "SAVE A.dwg".
    std::vector<std::string> Story() const {
        std::vector<std::string> out;
        for (const std::string& l : Log()) {
            for (const char* kind : {"OPEN ", "CLOSE ", "SAVE ", "LINE "}) {
                if (l.rfind(kind, 0) != 0) continue;
                std::string rest = l.substr(strlen(kind));
                if (std::string(kind) != "LINE ") {
                    size_t slash = rest.find_last_of("\\/");
                    if (slash != std::string::npos) rest = rest.substr(slash + 1);
                    std::erase(rest, '"');
                } else {
                    std::erase(rest, '"');
                    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\\n") == 0)
                        rest.resize(rest.size() - 2);
                }
                out.push_back(std::string(kind) + rest);
            }
        }
        return out;
    }

    static constexpr DWORD kClient = 4711;
    fs::path root_;
    std::optional<std::string> oldTmp_;
    std::string logPath_;
    torvane::CallLog log_;
    std::unique_ptr<torvane::Windows> windows_;
    std::unique_ptr<torvane::Host> host_;
    ComPtr<com::Object<Events>> events_;
};

}  // namespace scripttest
