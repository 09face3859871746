// What the server-object tests share: services that record what the server asks of them,
// event sinks, a fake project class, client windows and a fixture that makes one server
// object per test and takes it down again.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/strings.h"
#include "interfaces/messages.h"
#include "server/server.h"
#include "server/server_wnd.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/platform/win/window_fixture.h"
#include "tests/worker/com_fakes.h"
#include "worker/global_table.h"
#include "worker/log.h"

namespace srvtest {

using com::ComPtr;

// ---- Services ----

// Every id the tests give their clients (below 65536) runs, so the sweep never orphans one,
// however often it comes on a sped-up clock.
class EveryoneRuns : public QorWtProcessSource {
public:
    // Appends to the list and does not clear it, so a caller that reuses a vector keeps its
    // earlier ids too.
    bool Snapshot(std::vector<DWORD>* ids) override {
        for (DWORD id = 0; id < 65536; ++id) ids->push_back(id);
        return true;
    }
    // No start time is known for any id here, and the output stays untouched. Tests that need one
    // use RecordedProcesses.
    bool StartTime(DWORD, uint64_t*) override { return false; }
};

// A recorded process list: ids with their start times.
class RecordedProcesses : public QorWtProcessSource {
public:
    explicit RecordedProcesses(std::map<DWORD, uint64_t> running) : running_(std::move(running)) {}
    bool Snapshot(std::vector<DWORD>* ids) override {
        std::lock_guard<std::mutex> g(mu_);
        for (const auto& [id, start] : running_) ids->push_back(id);
        return true;
    }
    // An id that was not recorded gives false and leaves *startTime as it was.
    bool StartTime(DWORD id, uint64_t* startTime) override {
        std::lock_guard<std::mutex> g(mu_);
        auto it = running_.find(id);
        if (it == running_.end()) return false;
        *startTime = it->second;
        return true;
    }
    // Replaces the whole list under the lock, so a Snapshot on another thread sees either the old
    // list or the new one, not a mix. Snapshot and StartTime lock separately: an id from a
    // snapshot may be gone when its start time is asked for.
    void Set(std::map<DWORD, uint64_t> running) {
        std::lock_guard<std::mutex> g(mu_);
        running_ = std::move(running);
    }

private:
    std::mutex mu_;
    std::map<DWORD, uint64_t> running_;  // guarded by mu_
};

// Sits between the server and the default services. An acquire goes through Take, which logs it
// and may refuse it, and is then passed on; a release is logged and passed on. With failStep
// "drawing", InitDrawingHost logs "+drawing" and answers false, and the default host is not
// started. Calls that would touch the crash reporter, the file timer window or the life of the
// process are only recorded.
class TestServices : public QorPmDefaultServices {
public:
    // Every acquire, release and close in order: "+script", "-script", ...
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(mu);
        return log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> g(mu);
        log.clear();
    }

    // Take comes first, so failStep "script" refuses even when the test supplies its own port.
    // With a port in `scripts` the default manager is not acquired; only scriptsHeld changes.
    bool AcquireScriptManager() override {
        if (!Take("script")) return false;
        if (!scripts) return QorPmDefaultServices::AcquireScriptManager();
        std::lock_guard<std::mutex> g(mu);
        scriptsHeld = true;
        return true;
    }
    void ReleaseScriptManager() override {
        // Note has to come before the guard: it locks mu itself, and a std::mutex must not be
        // locked twice by one thread.
        Note("-script");
        std::lock_guard<std::mutex> g(mu);
        scriptsHeld = false;
        QorPmDefaultServices::ReleaseScriptManager();
    }
    std::shared_ptr<QorPmScriptManagerPort> ScriptManager() override {
        if (!scripts) return QorPmDefaultServices::ScriptManager();
        std::lock_guard<std::mutex> g(mu);
        // The port is handed out only between acquire and release, as a real manager would be;
        // outside that span the answer is null although the test still holds the port.
        return scriptsHeld ? scripts : nullptr;
    }
    bool AcquireTaskQueue() override {
        // The && stops at a refused step, so the real queue is not acquired when the test makes
        // this step fail. The other acquires below work the same way.
        return Take("tasks") && QorPmDefaultServices::AcquireTaskQueue();
    }
    void ReleaseTaskQueue() override {
        Note("-tasks");
        QorPmDefaultServices::ReleaseTaskQueue();
    }
    bool InitDrawingHost() override {
        return Take("drawing") && QorPmDefaultServices::InitDrawingHost();
    }
    void CloseDrawingHost() override {
        Note("-drawing");
        QorPmDefaultServices::CloseDrawingHost();
    }
    bool AcquireExtractQueue() override {
        return Take("extract") && QorPmDefaultServices::AcquireExtractQueue();
    }
    void ReleaseExtractQueue() override {
        Note("-extract");
        QorPmDefaultServices::ReleaseExtractQueue();
    }
    bool InitFileLocker() override {
        return Take("locker") && QorPmDefaultServices::InitFileLocker();
    }
    void CloseFileLocker() override {
        Note("-locker");
        QorPmDefaultServices::CloseFileLocker();
    }
    bool AcquireLockMonitor() override {
        return Take("monitor") && QorPmDefaultServices::AcquireLockMonitor();
    }
    void ReleaseLockMonitor() override {
        Note("-monitor");
        QorPmDefaultServices::ReleaseLockMonitor();
    }
    void ClearConnectionCache() override {
        Note("-cache");
        QorPmDefaultServices::ClearConnectionCache();
    }
    // Unless a test records a process list, every client's process runs.
    std::shared_ptr<QorWtProcessSource> Processes() override {
        // EveryoneRuns has no state, so a fresh one for each call does as well as a shared one.
        return processes ? processes : std::make_shared<EveryoneRuns>();
    }
    // Answers false without making a window, and the attempt still shows in the log.
    // DestroyFileTimerWindow therefore has nothing to pass on to the default services.
    bool CreateFileTimerWindow() override {
        Note("+filewnd");
        return false;
    }
    void DestroyFileTimerWindow() override { Note("-filewnd"); }
    // Starts no reporter: the three strings are kept for the test to compare, and crashStartResult
    // decides what the server is told.
    bool StartCrashReporter(const std::wstring& user, const std::wstring& machine,
                            const std::wstring& ver) override {
        std::lock_guard<std::mutex> g(mu);
        crashStarts.push_back({user, machine, ver});
        return crashStartResult;
    }
    void InstallCrashFilter() override { ++filterInstalls; }
    void StopCrashReporter() override { Note("-crash"); }
    // Only counts, so the test process lives on and control returns to the caller.
    void CrashProcess() override { ++crashes; }
    // With remoteCaller set, the call is made to look as if it came from that process; otherwise
    // the default services decide.
    bool RemoteCaller(DWORD* processId) override {
        std::lock_guard<std::mutex> g(mu);
        if (!remoteCaller) return QorPmDefaultServices::RemoteCaller(processId);
        *processId = *remoteCaller;
        return true;
    }
    // Knows only the ids the test put into startTimes. A process that really runs but is not
    // recorded there gives false.
    bool ProcessStartTime(DWORD processId, uint64_t* startTime) override {
        std::lock_guard<std::mutex> g(mu);
        auto it = startTimes.find(processId);
        if (it == startTimes.end()) return false;
        *startTime = it->second;
        return true;
    }
    // Does not end the process; it returns to the caller. `ended` is set last, so a test that
    // wakes on it finds the exit code stored and onEnd finished.
    void EndProcess(UINT exitCode) override {
        exitCodes.push_back(exitCode);
        if (onEnd) onEnd();
        ended.Set();
    }

    std::mutex mu;
    std::vector<std::string> log;          // guarded by mu
    // Compared with the bare step name, without the plus sign of the log: "script", "tasks",
    // "drawing", "extract", "locker" or "monitor".
    std::string failStep;                  // the acquire that answers false
    std::optional<DWORD> remoteCaller;     // guarded by mu
    std::map<DWORD, uint64_t> startTimes;  // guarded by mu
    // When null, the default script manager is used. It is read without mu, so set it before
    // another thread can reach the services.
    std::shared_ptr<QorPmScriptManagerPort> scripts;
    bool scriptsHeld = false;  // guarded by mu
    std::shared_ptr<QorWtProcessSource> processes;
    struct CrashStart {
        std::wstring user, machine, version;
        bool operator==(const CrashStart&) const = default;
    };
    std::vector<CrashStart> crashStarts;  // guarded by mu
    bool crashStartResult = true;
    std::atomic<int> filterInstalls{0};
    std::atomic<int> crashes{0};
    std::vector<UINT> exitCodes;
    std::function<void()> onEnd;
    wintest::Event ended;

private:
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> g(mu);
        log.push_back(what);
    }
    // Logs before it decides, so a refused step also appears in the log with its plus sign.
    bool Take(const std::string& what) {
        Note("+" + what);
        return failStep != what;
    }
};

// ---- Event sinks ----

struct Fired {
    DISPID event;  // 1 Error, 2 ShowScriptDlg, 3 ShowApp, 4 PostScript
    ULONG client;
    // A flag is stored as its VARIANT_BOOL number: VARIANT_TRUE is -1, so ShowScriptDlg with true
    // for client 5 becomes {2, 5, -1}.
    LONG value;  // the error code or the flag
    std::wstring text;
    // Tells an Error with a null errInfo from one whose text has no characters. It is false for
    // the three events without text.
    bool hadText;
    bool operator==(const Fired& o) const {
        return event == o.event && client == o.client && value == o.value && text == o.text &&
               hadText == o.hadText;
    }
};

// Leaves out text and hadText, so two events that differ only there print alike in a failed
// comparison.
inline std::ostream& operator<<(std::ostream& os, const Fired& f) {
    return os << "{event " << f.event << ", client " << f.client << ", value " << f.value << "}";
}

// An event sink for tests. The four event methods turn their arguments into one Fired, and Record
// stores it, runs onEvent and looks up the answer. Invoke can replace that answer with the one of
// a dropped connection.
class Sink : public com::ObjectRoot,
             public com::Dispatch<_IQorPmServerEvents>,
             public com::SupportErrorInfo<_IQorPmServerEvents> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<_IQorPmServerEvents>,
                           com::Entry<IDispatch, _IQorPmServerEvents>, com::Entry<ISupportErrorInfo>>;

    HRESULT Error(ULONG client, LONG errCode, BSTR errInfo) override {
        // The text is copied into the record because the BSTR belongs to the caller and need not
        // outlive the call.
        return Record({1, client, errCode, std::wstring(com::View(errInfo)), errInfo != nullptr});
    }
    HRESULT ShowScriptDlg(ULONG client, VARIANT_BOOL show) override {
        return Record({2, client, show, L"", false});
    }
    HRESULT ShowApp(ULONG client, VARIANT_BOOL show) override {
        return Record({3, client, show, L"", false});
    }
    HRESULT PostScript(ULONG client, VARIANT_BOOL postDlg) override {
        return Record({4, client, postDlg, L"", false});
    }

    std::vector<Fired> Seen() {
        std::lock_guard<std::mutex> g(mu);
        return seen;
    }

    // A proxy whose connection dropped answers every call with RPC_E_DISCONNECTED itself.
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        HRESULT hr = com::Dispatch<_IQorPmServerEvents>::Invoke(dispid, riid, lcid, flags, params,
                                                                result, excep, argErr);
        // Checked after the base has handled the call, so the flag changes the answer but does not
        // keep the call from the base. The exception details are cleared because a caller takes
        // them over only with DISP_E_EXCEPTION; strings left in them would leak.
        if (disconnected) {
            com::ClearExcepInfo(excep);
            return RPC_E_DISCONNECTED;
        }
        return hr;
    }
    std::atomic<bool> disconnected{false};

    // What the sink answers for an event (S_OK unless set).
    std::map<std::pair<DISPID, LONG>, HRESULT> answers;
    std::function<void(const Fired&)> onEvent;

private:
    HRESULT Record(const Fired& f) {
        {
            std::lock_guard<std::mutex> g(mu);
            seen.push_back(f);
        }
        // The lock is released by now, so the handler may call Seen(), and the event it is told
        // about is already in the list.
        if (onEvent) onEvent(f);
        // The key is the event with its value: an entry for {4, -1} refuses PostScript with
        // VARIANT_TRUE, while PostScript with VARIANT_FALSE still gets S_OK.
        auto it = answers.find({f.event, f.value});
        if (it == answers.end()) return S_OK;
        return com::ReportError(it->second, L"the sink refused the event", DIID__IQorPmServerEvents);
    }

    std::mutex mu;
    std::vector<Fired> seen;  // guarded by mu
};

// ---- A fake project class ----

class FakeProject : public qortest::NotImplementedProject {
public:
    // Defined further down, because both bodies need ProjectRegistry, which in turn names this
    // class.
    FakeProject();
    ~FakeProject();

    HRESULT get_Project(BSTR* pVal) override {
        *pVal = com::AllocBstr(Name());
        return S_OK;
    }
    HRESULT put_Project(BSTR newVal) override {
        std::lock_guard<std::mutex> g(mu);
        name = com::View(newVal);
        return S_OK;
    }
    HRESULT AddClient(ULONG client) override {
        std::lock_guard<std::mutex> g(mu);
        Note(L"AddClient");
        // A client is listed once however often it is added, so a single RemoveClient takes it
        // out. Each call is noted all the same.
        if (std::find(clients.begin(), clients.end(), client) == clients.end())
            clients.push_back(client);
        return S_OK;
    }
    // As the project does: the last client leaving asks the server window to close it.
    HRESULT RemoveClient(ULONG client, VARIANT_BOOL* release) override {
        std::unique_lock<std::mutex> g(mu);
        Note(L"RemoveClient");
        auto it = std::find(clients.begin(), clients.end(), client);
        // A client that is not listed is passed over. If the list is empty at this point, the
        // project is released even so.
        if (it != clients.end()) clients.erase(it);
        if (!clients.empty()) {
            *release = VARIANT_FALSE;
            return S_OK;
        }
        *release = VARIANT_TRUE;
        DWORD own = ownCookie;
        // Unlocked before the close, since Close locks mu itself. The cookie was copied while the
        // lock was still held.
        g.unlock();
        // With a server window the close is posted, so RemoveClient returns before the project
        // closes. Without one, the project closes here on the caller's thread.
        if (HWND window = QorPmServerWnd::GetWindow())
            PostMessageW(window, WM_PM_PROJECT_CALLBACK, QOR_PM_CALLBACK_CLOSE,
                         static_cast<LPARAM>(own));
        else
            Close();
        return S_OK;
    }
    HRESULT HasClient(ULONG client) override {
        std::lock_guard<std::mutex> g(mu);
        // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would be
        // true for an absent client too.
        return std::find(clients.begin(), clients.end(), client) != clients.end() ? S_OK : S_FALSE;
    }
    HRESULT SetPmCookie(ULONG cookie) override {
        pmCookie = cookie;
        if (com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get()) {
            DWORD own = 0;
            // The global table keeps a reference to the project from here on, so the project stays
            // alive until Close revokes the cookie. The call is made without mu, which is taken
            // only to store the result.
            table->RegisterInterfaceInGlobal(static_cast<IQorPrProject*>(this), IID_IQorPrProject,
                                             &own);
            std::lock_guard<std::mutex> g(mu);
            ownCookie = own;
        }
        return S_OK;
    }
    HRESULT Callback(ULONG wParam) override {
        bool close = false;
        {
            std::lock_guard<std::mutex> g(mu);
            Note(L"Callback");
            // The list is looked at again because the request was posted: a client added between
            // the last RemoveClient and this message keeps the project open. Close itself runs
            // after the lock is gone, as it takes mu.
            close = wParam == QOR_PM_CALLBACK_CLOSE && clients.empty();
        }
        if (close) Close();
        return S_OK;
    }
    HRESULT SetFromTo(VARIANT_BOOL flag) override {
        // Stored before Forward, so an onForward handler already sees the new flag.
        fromTo = flag;
        return Forward(L"SetFromTo");
    }
    HRESULT GetDatasource(BSTR* datasource, BSTR* init) override {
        std::lock_guard<std::mutex> g(mu);
        *datasource = com::AllocBstr(this->datasource);
        *init = com::AllocBstr(this->init);
        // Both strings are allocated whatever this result is, so a test can pair a failure code
        // with filled outputs.
        return datasourceResult;
    }
    // This call and the ones below drop their arguments and record only their name; Forward
    // supplies the answer. Output parameters, such as those of IsDbIdle, are not written.
    HRESULT AttachDatabase(ULONG, BSTR, BSTR, BSTR) override { return Forward(L"AttachDatabase"); }
    HRESULT AddFile(ULONG, BSTR, LONG, VARIANT_BOOL) override { return Forward(L"AddFile"); }
    HRESULT AddFiles(ULONG, VARIANT, VARIANT, VARIANT_BOOL) override {
        return Forward(L"AddFiles");
    }
    HRESULT RenameStarted(ULONG, BSTR, LONG) override { return Forward(L"RenameStarted"); }
    HRESULT RenameCompleted(ULONG, BSTR, BSTR, LONG) override {
        return Forward(L"RenameCompleted");
    }
    HRESULT ProjectLoaded(ULONG) override { return Forward(L"ProjectLoaded"); }
    HRESULT SetProjectVar(ULONG, BSTR, VARIANT) override { return Forward(L"SetProjectVar"); }
    HRESULT ResetProjectDb(ULONG) override { return Forward(L"ResetProjectDb"); }
    HRESULT IsDbIdle(ULONG, LONG*, LONG*) override { return Forward(L"IsDbIdle"); }
    HRESULT GetFromToAllReqd(ULONG, LONG*, VARIANT_BOOL*) override {
        return Forward(L"GetFromToAllReqd");
    }
    HRESULT GetFromToAllInfo(ULONG, VARIANT*, VARIANT*, VARIANT_BOOL*) override {
        return Forward(L"GetFromToAllInfo");
    }
    HRESULT SetFromToAllDone(ULONG, VARIANT_BOOL) override { return Forward(L"SetFromToAllDone"); }
    HRESULT SetWorkingFile(BSTR, BSTR, VARIANT_BOOL) override { return Forward(L"SetWorkingFile"); }
    HRESULT CheckFile(BSTR, VARIANT_BOOL) override { return Forward(L"CheckFile"); }

    // Closing stops the project's work: it waits for `closeGate` (a write in progress) when set.
    void Close() {
        // Waits before taking mu, so Calls, Clients and HasClient still answer while a close is
        // held up at the gate.
        if (closeGate != nullptr) WaitForSingleObject(closeGate, INFINITE);
        DWORD own = 0;
        {
            std::lock_guard<std::mutex> g(mu);
            closed = true;
            // The cookie is taken and zeroed in one locked step, so a second Close finds 0 and
            // revokes nothing.
            own = ownCookie;
            ownCookie = 0;
        }
        *closedFlag = true;
        // The revoke comes last and outside the lock: it may drop the last reference and destroy
        // the project together with mu. No member may be touched after it.
        if (own != 0)
            if (com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get())
                table->RevokeInterfaceFromGlobal(own);
    }

    std::wstring Name() {
        std::lock_guard<std::mutex> g(mu);
        return name;
    }
    std::vector<std::wstring> Calls() {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
    std::vector<DWORD> Clients() {
        std::lock_guard<std::mutex> g(mu);
        return clients;
    }
    bool Closed() {
        std::lock_guard<std::mutex> g(mu);
        return closed;
    }

    std::mutex mu;
    std::wstring name;                // guarded by mu
    std::vector<DWORD> clients;       // guarded by mu
    std::vector<std::wstring> calls;  // guarded by mu
    bool closed = false;              // guarded by mu
    DWORD ownCookie = 0;              // guarded by mu
    std::atomic<DWORD> pmCookie{0};
    std::atomic<VARIANT_BOOL> fromTo{0};
    std::wstring datasource, init;  // guarded by mu
    HRESULT datasourceResult = S_OK;
    HRESULT forwardResult = S_OK;
    // Null means that Close does not wait. The handle stays the test's own; the project never
    // closes it.
    HANDLE closeGate = nullptr;
    // Set by Close; outlives the project for whoever keeps a copy.
    std::shared_ptr<std::atomic<bool>> closedFlag = std::make_shared<std::atomic<bool>>(false);
    std::function<HRESULT(const wchar_t*)> onForward;  // answers a forwarded call when set

private:
    void Note(const wchar_t* what) { calls.push_back(what); }  // REQUIRES: mu held
    HRESULT Forward(const wchar_t* what) {
        {
            std::lock_guard<std::mutex> g(mu);
            Note(what);
        }
        // Called without mu, so the handler may block or ask for Calls(), where its own call is
        // already noted. When set, it decides the answer and forwardResult is not used.
        if (onForward) return onForward(what);
        return forwardResult;
    }
};

// The fake projects alive now, in order of creation.
struct ProjectRegistry {
    std::mutex mu;
    std::vector<FakeProject*> alive;  // guarded by mu
    // Runs inside the project's constructor with the registry locked: it may set fields of the
    // project, but must not call LiveProjects or create another project, as both lock the registry
    // again.
    std::function<void(FakeProject*)> onCreate;
};
inline ProjectRegistry& Projects() {
    // A static inside an inline function is one object for the whole program, so all test sources
    // share this registry.
    static ProjectRegistry registry;
    return registry;
}
inline FakeProject::FakeProject() {
    ProjectRegistry& r = Projects();
    std::lock_guard<std::mutex> g(r.mu);
    r.alive.push_back(this);
    if (r.onCreate) r.onCreate(this);
}
inline FakeProject::~FakeProject() {
    ProjectRegistry& r = Projects();
    std::lock_guard<std::mutex> g(r.mu);
    // The constructor put this pointer in, so the search finds it; erasing at end() would be
    // undefined.
    r.alive.erase(std::find(r.alive.begin(), r.alive.end(), this));
}
inline std::vector<FakeProject*> LiveProjects() {
    ProjectRegistry& r = Projects();
    std::lock_guard<std::mutex> g(r.mu);
    // The list is a copy, but its pointers hold no references: each is valid only while its
    // project lives.
    return r.alive;
}

// ---- The fixture ----

inline com::Bstr B(const wchar_t* text) { return com::Bstr(text); }

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's log goes with the test, not into the user's state folder.
        ASSERT_TRUE(logFolder.ok());
        QorWtLog::SetFile(win::FromUtf8(logFolder.Linux("harbinex20.log")));
        // The services are put in place before the server is created, so the server finds the
        // recording ones from its first call on.
        services = std::make_shared<TestServices>();
        QorPmSetServices(services);
        ASSERT_EQ(com::Object<QorPmServer>::Create(&object), S_OK);
        server = ComPtr<IQorPmServer>::Adopt(static_cast<IQorPmServer*>(object));
    }
    void TearDown() override {
        // Loops over a copy, because Unregister erases from `registered` and would invalidate the
        // iteration.
        for (DWORD client : std::vector<DWORD>(registered)) Unregister(client);
        QorPmServerWnd::Drain(INFINITE);  // projects whose last client left close first
        // Fires the shut-down timer by hand instead of waiting for it. This comes after the drain,
        // so projects have closed before the server goes down.
        if (object->IsInitialised()) server->TimerFired(0, QOR_PM_TIMER_SHUTDOWN);
        EXPECT_FALSE(object->IsInitialised());
        if (projectClassCookie != 0) CoRevokeClassObject(projectClassCookie);
        // Has to come before server.Reset(), as Unadvise still reaches the server through
        // `object`.
        for (DWORD c : sinkCookies) Unadvise(c);
        server.Reset();
        windows.clear();
        QorPmSetServices(nullptr);
        scale.reset();
        QorWtLog::SetFile(L"");
    }

    // Runs the test's clock faster, until the end of TearDown.
    void Speed(double factor) { scale.emplace(factor); }

    HRESULT Register(DWORD client, HWND window = nullptr, IDispatch* host = nullptr,
                     const wchar_t* user = L"", const wchar_t* machine = L"",
                     const wchar_t* version = L"", VARIANT_BOOL add = VARIANT_TRUE) {
        VARIANT_BOOL visible = 0;
        HRESULT hr = server->RegisterClient(client, host, add, 0,
                                            reinterpret_cast<uintptr_t>(window), B(user).Get(),
                                            B(machine).Get(), B(version).Get(), &visible);
        // Only a client that was really added is remembered, and only once, so TearDown
        // unregisters it a single time even after repeated registrations.
        if (hr == S_OK && add == VARIANT_TRUE) {
            EXPECT_EQ(visible, VARIANT_TRUE);
            if (std::find(registered.begin(), registered.end(), client) == registered.end())
                registered.push_back(client);
        }
        return hr;
    }
    HRESULT Unregister(DWORD client) {
        // Taken off the list before the server is asked, so TearDown does not try again whatever
        // the answer is.
        registered.erase(std::remove(registered.begin(), registered.end(), client), registered.end());
        VARIANT_BOOL visible = 0;
        return server->RegisterClient(client, nullptr, VARIANT_FALSE, 0, 0, nullptr, nullptr,
                                      nullptr, &visible);
    }
    void Forget(DWORD client) {  // the client left by another way (orphaned)
        registered.erase(std::remove(registered.begin(), registered.end(), client), registered.end());
    }

    ComPtr<com::Object<Sink>> Advise(Sink** raw = nullptr) {
        Sink* sink = nullptr;
        auto keep = qortest::Make(&sink);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(object->FindConnectionPoint(DIID__IQorPmServerEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        // Connected as a plain IDispatch, so events arrive through Sink::Invoke, where a dropped
        // connection can be imitated.
        EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
        sinkCookies.push_back(cookie);
        if (raw) *raw = sink;
        return keep;
    }
    void Unadvise(DWORD cookie) {
        ComPtr<IConnectionPoint> point;
        if (SUCCEEDED(object->FindConnectionPoint(DIID__IQorPmServerEvents, point.Put())))
            point->Unadvise(cookie);
    }

    // Serves the fake project class in this process for the rest of the test.
    void ServeProjects() {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(com::ClassFactory<FakeProject>::Create(&factory), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_QorPrProject, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &projectClassCookie),
                  S_OK);
        // The class registration holds its own reference to the factory until TearDown revokes it,
        // so this one can go.
        factory->Release();
    }

    // A client window on a thread of its own that records what it gets.
    struct ClientWindow {
        // Declared before the thread: members are destroyed in reverse order, so the window thread
        // goes first and cannot write to a dead recorder.
        wintest::Recorder recorder;
        std::unique_ptr<wintest::WindowThread> thread;
        explicit ClientWindow(HANDLE gate = nullptr)
            : thread(new wintest::WindowThread(&recorder, gate)) {}
        HWND hwnd() const { return thread->hwnd(); }
        // Every message posted before this call, with its wParam.
        std::vector<std::pair<UINT, WPARAM>> Got() {
            wintest::Flush(hwnd(), recorder);
            std::vector<std::pair<UINT, WPARAM>> out;
            for (const wintest::Seen& s : recorder.Snapshot())
                if (s.message >= WM_APP && s.message != wintest::kMarker)
                    out.push_back({s.message, s.wParam});
            return out;
        }
    };
    ClientWindow& Window(HANDLE gate = nullptr) {
        windows.push_back(std::make_unique<ClientWindow>(gate));
        // The vector holds pointers, so this reference stays valid when later calls add more
        // windows.
        return *windows.back();
    }

    std::optional<win::clock::ScopedTimeScale> scale;
    qortest::TempFolder logFolder;  // the server's log
    std::shared_ptr<TestServices> services;
    com::Object<QorPmServer>* object = nullptr;
    ComPtr<IQorPmServer> server;
    std::vector<DWORD> registered;
    std::vector<DWORD> sinkCookies;
    // Stays 0 unless ServeProjects ran; TearDown revokes only a registration that was made.
    DWORD projectClassCookie = 0;
    std::vector<std::unique_ptr<ClientWindow>> windows;
};

}  // namespace srvtest
