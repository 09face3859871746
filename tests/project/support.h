// Test support for the project tests: a private folder, a recording stand-in for a project's
// IQorPrProject registered in the Global Interface Table, and waiting on the test clock.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/com/com.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "project/global_table.h"
#include "project/project_impl.h"
#include "worker/global_table.h"

namespace project_test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorpr-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) linux_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!linux_.empty()) std::filesystem::remove_all(linux_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !linux_.empty(); }
    std::string Linux(const std::string& name = {}) const {
        return name.empty() ? linux_ : linux_ + "/" + name;
    }
    // The Windows form of the folder or of a name in it, as the system writes it.
    std::wstring Win(const std::wstring& name = {}) const {
        std::wstring folder = win::LinuxPathToWindows(linux_);
        return name.empty() ? folder : folder + L"\\" + name;
    }
    // The LISP form (forward slashes), as a client sends it.
    std::wstring Lisp(const std::wstring& name) const {
        std::wstring path = Win(name);
        for (wchar_t& c : path) {
            if (c == L'\\') c = L'/';
        }
        return path;
    }
    void Write(const std::string& name, const std::string& content = "x") const {
        std::ofstream(Linux(name), std::ios::binary) << content;
    }
    void Remove(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove(Linux(name), ec);
    }
    void Rename(const std::string& from, const std::string& to) const {
        std::error_code ec;
        std::filesystem::rename(Linux(from), Linux(to), ec);
    }
    void MakeFolder(const std::string& name) const {
        std::filesystem::create_directories(Linux(name));
    }

private:
    std::string linux_;
};

// Waits on the test clock until done() holds or `ms` virtual milliseconds have passed.
inline bool WaitFor(const std::function<bool()>& done, uint64_t ms) {
    uint64_t end = win::clock::NowMs() + ms;
    while (!done()) {
        if (win::clock::NowMs() >= end) return done();
        Sleep(5);
    }
    return true;
}

struct Report {
    LONG code;
    std::wstring text;
    ULONG client;
};

// A project's interface for the project state object and the folder watchers: it records the
// reports, the folder callbacks and the notifications (which it may hand to a state object),
// and answers the name. Members the tests do not use answer E_NOTIMPL.
class FakeProject : public com::ObjectRoot, public com::Dispatch<IQorPrProject> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<IQorPrProject>, com::Entry<IDispatch, IQorPrProject>>;

    struct Change {
        std::wstring name;
        ULONG action;  // 1 to 3; 0 for a rename
        std::wstring newName;
    };

    std::mutex mu;
    std::vector<Report> reports;
    std::vector<Change> changes;
    std::atomic<int> folderCallbacks{0};
    std::wstring name = L"Plant1";
    QorPrProjectImpl* forward = nullptr;  // notifications go on to it when set
    // Hooks, set under mu and called outside it: each report's code, each notification.
    void SetOnReport(std::function<void(LONG)> hook) {
        std::lock_guard<std::mutex> g(mu);
        onReport = std::move(hook);
    }
    void SetOnChange(std::function<void()> hook) {
        std::lock_guard<std::mutex> g(mu);
        onChange = std::move(hook);
    }
    std::function<void(LONG)> onReport;
    std::function<void()> onChange;

    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> g(mu);
        return reports;
    }
    std::vector<Change> Changes() {
        std::lock_guard<std::mutex> g(mu);
        return changes;
    }
    size_t CountCode(LONG code) {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (const Report& r : reports) n += r.code == code;
        return n;
    }

    HRESULT get_Project(BSTR* pVal) override {
        *pVal = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT put_Project(BSTR) override { return E_NOTIMPL; }
    HRESULT AddClient(ULONG) override { return E_NOTIMPL; }
    HRESULT RemoveClient(ULONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT AttachDatabase(ULONG, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT AddFile(ULONG, BSTR, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT SetPmCookie(ULONG) override { return E_NOTIMPL; }
    HRESULT OnFileChange(BSTR filename, ULONG action) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(mu);
            changes.push_back({std::wstring(com::View(filename)), action, {}});
            hook = onChange;
        }
        if (hook) hook();
        if (forward != nullptr) {
            std::wstring n(com::View(filename));
            if (action == 1) forward->OnFileAdded(n);
            if (action == 2) forward->OnFileRemoved(n);
            if (action == 3) forward->OnFileModified(n);
        }
        return S_OK;
    }
    HRESULT OnFileRename(BSTR oldname, BSTR newname) override {
        {
            std::lock_guard<std::mutex> g(mu);
            changes.push_back({std::wstring(com::View(oldname)), 0, std::wstring(com::View(newname))});
        }
        if (forward != nullptr)
            forward->OnFileRename(std::wstring(com::View(oldname)), std::wstring(com::View(newname)));
        return S_OK;
    }
    HRESULT ReportError(LONG errorCode, BSTR errorInfo, ULONG client) override {
        std::function<void(LONG)> hook;
        {
            std::lock_guard<std::mutex> g(mu);
            reports.push_back({errorCode, std::wstring(com::View(errorInfo)), client});
            hook = onReport;
        }
        if (hook) hook(errorCode);
        return S_OK;
    }
    HRESULT AddFiles(ULONG, VARIANT, VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ProjectTaskDone(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetDatasource(BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT HasClient(ULONG) override { return E_NOTIMPL; }
    HRESULT RenameStarted(ULONG, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT RenameCompleted(ULONG, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    // The system queues a task that scans the folders; here the scan runs at once.
    HRESULT InitAddFolderCallback() override {
        ++folderCallbacks;
        if (forward != nullptr) forward->ScanFolders();
        return S_OK;
    }
    HRESULT DwgInProject(ULONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Callback(ULONG) override { return E_NOTIMPL; }
    HRESULT SetProjectVar(ULONG, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT SetWorkingFile(BSTR, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CheckFile(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ProjectLoaded(ULONG) override { return E_NOTIMPL; }
    HRESULT ResetProjectDb(ULONG) override { return E_NOTIMPL; }
    HRESULT IsDbIdle(ULONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetFromTo(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT GetFromToAllReqd(ULONG, LONG*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFromToAllInfo(ULONG, VARIANT*, VARIANT*, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT SetFromToAllDone(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddThreadFiles(VARIANT, VARIANT) override { return E_NOTIMPL; }
};

// A FakeProject registered in the Global Interface Table for the test's life.
class RegisteredFake {
public:
    RegisteredFake() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        QorWtGit::Create(&createdTable_);
        com::Object<FakeProject>::Create(&object_);
        com::ComPtr<IGlobalInterfaceTable> table = QorPrGlobalTable();
        if (table && object_ != nullptr)
            table->RegisterInterfaceInGlobal(static_cast<IQorPrProject*>(object_),
                                             IID_IQorPrProject, &cookie_);
    }
    ~RegisteredFake() {
        com::ComPtr<IGlobalInterfaceTable> table = QorPrGlobalTable();
        if (table && cookie_ != 0) table->RevokeInterfaceFromGlobal(cookie_);
        if (object_ != nullptr) object_->Release();
        if (createdTable_) QorWtGit::Release();
        CoUninitialize();
    }
    RegisteredFake(const RegisteredFake&) = delete;
    RegisteredFake& operator=(const RegisteredFake&) = delete;

    FakeProject& operator*() { return *object_; }
    FakeProject* operator->() { return object_; }
    DWORD cookie() const { return cookie_; }

private:
    com::Object<FakeProject>* object_ = nullptr;
    DWORD cookie_ = 0;
    bool createdTable_ = false;
};

// Records the states handed to a project's file-task queue. The drawings' own steps post
// their next states on the file-task thread (a drawing of a project without a database goes
// round its lookup and retry states); ByCaller keeps only what the test's thread posted.
class PostLog {
public:
    struct Post {
        QorPrFile* drawing;
        int32_t state;
        uint64_t atMs;
        bool byCaller;  // posted on the thread that made the log
    };
    explicit PostLog(QorPrProjectImpl& project)
        : project_(project), caller_(std::this_thread::get_id()) {
        project_.SetPostHookForTest([this](QorPrFile* d, int32_t s) {
            std::lock_guard<std::mutex> g(mu_);
            posts_.push_back({d, s, win::clock::NowMs(), std::this_thread::get_id() == caller_});
        });
    }
    ~PostLog() { project_.SetPostHookForTest(nullptr); }
    std::vector<Post> Of(int32_t state) {
        return Select([&](const Post& p) { return p.state == state; });
    }
    std::vector<Post> ByCaller(int32_t state) {
        return Select([&](const Post& p) { return p.byCaller && p.state == state; });
    }
    std::vector<Post> AllByCaller() {
        return Select([](const Post& p) { return p.byCaller; });
    }
    std::vector<Post> All() {
        return Select([](const Post&) { return true; });
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mu_);
        posts_.clear();
    }

private:
    template <class Pred>
    std::vector<Post> Select(Pred pred) {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Post> out;
        for (const Post& p : posts_) {
            if (pred(p)) out.push_back(p);
        }
        return out;
    }

    QorPrProjectImpl& project_;
    const std::thread::id caller_;
    std::mutex mu_;
    std::vector<Post> posts_;
};

}  // namespace project_test
