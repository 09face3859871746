// The helper-host option: GetTorv2Interface with the option off and on, the update dialog it
// shows (run headless on its own thread, scripted), and the messages the server posts to it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/torvane.h"
#include "platform/ui/headless.h"
#include "platform/ui/messages.h"
#include "server/resources.h"
#include "server/update_dlg.h"
#include "tests/server/server_fixture.h"

namespace {

using namespace srvtest;

// What the fake hosts saw, shared by every instance of the test.
struct HostLog {
    // Guards the command list alone. The counters and the window handle beside it are atomics
    // because the server may call the fakes on threads other than the test's, and they are read
    // without the lock.
    std::mutex mu;
    std::vector<std::wstring> commands;  // guarded by mu; "activate" or the command line
    std::atomic<int> instances{0};       // helper instances activated
    std::atomic<int> statePolls{0};
    std::atomic<HWND> mainWindow{nullptr};
    std::atomic<int> busyPolls{0};  // polls that answer "not quiescent" first
    void Note(std::wstring what) {
        std::lock_guard<std::mutex> g(mu);
        commands.push_back(std::move(what));
    }
    std::vector<std::wstring> Commands() {
        std::lock_guard<std::mutex> g(mu);
        return commands;
    }
};
// One log serves the whole process and so outlives each test. SetUp resets the counters and the
// list; mainWindow is not reset there but set anew by each RegisterWithHost.
HostLog& Log() {
    static HostLog log;
    return log;
}

class FakeState : public com::ObjectRoot, public com::Dispatch<ITorvState> {
public:
    using Interfaces = com::InterfaceList<com::Entry<ITorvState>, com::Entry<IDispatch, ITorvState>>;
    HRESULT get_IsQuiescent(VARIANT_BOOL* quiescent) override {
        // The increment comes first, so polls count from 1. With busyPolls at 2, polls 1 and 2
        // answer false and poll 3 answers true. The count belongs to the log, not to this object,
        // so it goes on when GetState hands out a new FakeState.
        int poll = ++Log().statePolls;
        *quiescent = poll > Log().busyPolls ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
};

class FakeDocument : public com::ObjectRoot, public com::Dispatch<ITorvDocument> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvDocument>, com::Entry<IDispatch, ITorvDocument>>;
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ReadOnly(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_Saved(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Save() override { return E_NOTIMPL; }
    HRESULT SaveAs(BSTR, VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT Close(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT Activate() override {
        // Noted in the same list as the command lines, so a test can check that activation came
        // before the command that opens the project.
        Log().Note(L"activate");
        return S_OK;
    }
    HRESULT get_HWND(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetVariable(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetVariable(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT SendCommand(BSTR command) override {
        Log().Note(std::wstring(com::View(command)));
        return S_OK;
    }
};

// The client's host and, activated through the class, each helper instance.
class FakeHost : public com::ObjectRoot, public com::Dispatch<ITorvApplication> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvApplication>, com::Entry<IDispatch, ITorvApplication>>;
    HRESULT get_Documents(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ActiveDocument(IDispatch** document) override {
        FakeDocument* raw = nullptr;
        // Each call makes a new document. keep holds it until QueryInterface has taken the
        // caller's own reference; after that the caller alone decides its lifetime. A new object
        // per call loses nothing, as what it records goes to the shared log.
        auto keep = qortest::Make(&raw);
        return keep->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(document));
    }
    HRESULT GetState(IDispatch** state) override {
        FakeState* raw = nullptr;
        auto keep = qortest::Make(&raw);
        return keep->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(state));
    }
    HRESULT get_HWND(LONGLONG* hwnd) override {
        *hwnd = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(Log().mainWindow.load()));
        return S_OK;
    }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Quit() override { return E_NOTIMPL; }
};

// A helper instance: counted when the class makes it.
class HelperInstance : public FakeHost {
public:
    // The count is taken here and not in FakeHost, so the client's own host, which
    // RegisterWithHost makes as a plain FakeHost, does not add to it. A count of 1 therefore means
    // one activation through the class factory.
    HRESULT FinalConstruct() {
        ++Log().instances;
        return S_OK;
    }
};

class HelperHost : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        Log().instances = 0;
        Log().statePolls = 0;
        Log().busyPolls = 0;
        Log().commands.clear();
        // The factor shortens waits in real time: 5000 ms at 200 takes about 25 ms.
        Speed(200);  // the 5000 ms wait for a helper's registration
    }
    void TearDown() override {
        // The update dialogs run on threads of their own, so they have to be gone before the host
        // class is revoked and the base class takes the server down. Waiting later would leave a
        // dialog talking to a server that is being removed.
        EXPECT_TRUE(QorUiUpdateDlg::WaitAllClosed(60000));
        if (hostClassCookie != 0) CoRevokeClassObject(hostClassCookie);
        ServerTest::TearDown();
    }
    // The host application class, served in this process as a local server.
    void ServeHostClass() {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(com::ClassFactory<HelperInstance>::Create(&factory), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_TorvApplication, factory, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &hostClassCookie),
                  S_OK);
        // COM keeps its own reference to a registered class object until CoRevokeClassObject, so
        // the local one can go at once. REGCLS_MULTIPLEUSE lets this one registration answer
        // repeated activations, which the tests that ask twice depend on.
        factory->Release();
    }
    // Registers client 7 with a host whose main window is a window of a thread of its own.
    void RegisterWithHost(bool withWindow = true) {
        ClientWindow& main = Window();
        // Without a window the host still registers and answers get_HWND with S_OK, but the handle
        // is 0. That is the case in which the server has nothing to put its dialog over.
        Log().mainWindow = withWindow ? main.hwnd() : nullptr;
        FakeHost* raw = nullptr;
        // host is a member so that the fake stays alive for the whole test; raw is just the typed
        // pointer to the same object.
        host = qortest::Make(&raw);
        ASSERT_EQ(Register(7, nullptr, static_cast<IDispatch*>(raw)), S_OK);
    }
    HRESULT Ask(LONG cmdsize, ComPtr<IDispatch>* helper, VARIANT_BOOL* showdlg) {
        return server->GetTorv2Interface(7, cmdsize, helper->Put(), showdlg);
    }
    // The positions the update dialog's bar showed, in order.
    std::vector<long long> BarPositions() {
        std::vector<long long> out;
        // Filters the backend's recorded progress calls by control id, so another bar would not
        // mix into the list. It reads the record of calls and not the control, so it still works
        // once the dialog is closed.
        for (const ui::headless::Call& c : ui.backend().CallsOf("progress"))
            if (c.id == qorpmres::kUpdateProgressBar) out.push_back(c.c);
        return out;
    }

    ui::headless::Session ui;
    ComPtr<com::Object<FakeHost>> host;
    // 0 means that ServeHostClass was not called, and TearDown then has nothing to revoke.
    DWORD hostClassCookie = 0;
};

TEST_F(HelperHost, OffAnswersAsWithoutTheOption) {
    RegisterWithHost();
    // The class is served although no case should activate it. Without it an attempted activation
    // would fail and leave the instance count at 0, and the check below would prove nothing.
    ServeHostClass();
    struct Case {
        const char* name;
        bool on;
        DWORD client;
    } cases[] = {
        {"off, registered", false, 7},
        {"off, unknown", false, 9},
        {"on, unknown", true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object->SetHelperHostMode(c.on, 0);
        // A value that is neither null nor a real object shows that the server itself writes null
        // on failure. It is a plain pointer because a ComPtr would try to release address 1.
        // showdlg likewise starts at the opposite of the expected answer.
        IDispatch* helper = reinterpret_cast<IDispatch*>(1);
        VARIANT_BOOL showdlg = 0;
        EXPECT_EQ(server->GetTorv2Interface(c.client, 10, &helper, &showdlg), E_FAIL);
        EXPECT_EQ(helper, nullptr);
        EXPECT_EQ(showdlg, VARIANT_TRUE);
    }
    EXPECT_TRUE(object->PendingHelperRequests().empty());
    EXPECT_EQ(Log().instances, 0) << "no host was started";
    EXPECT_EQ(QorUiUpdateDlg::OpenCount(), 0) << "no update dialog was shown";
}

// The dialog comes up over the client's host window, registers itself, shows each step the
// server posts and closes on the server's close; the helper opens the client's project.
TEST_F(HelperHost, OnStartsAHelperShowsTheDialogAndOpensTheProject) {
    RegisterWithHost();
    ServeHostClass();
    // The path carries both backslashes and quotes, to test how it is put into the command string:
    // backslashes become forward slashes and each quote gets a backslash before it. The unescaped
    // text would end the string early at the first quote.
    ASSERT_EQ(server->SetActiveProject(7, B(L"C:\\Plant \"A\"\\unit.wdp").Get()), S_OK);
    object->SetHelperHostMode(true, 0);
    Log().busyPolls = 2;

    // The four events make the test and the dialog's thread take turns: up hands over the window
    // handle, stepped lets the dialog handle the posted steps, closing says that they were
    // handled, and closed lets it handle the server's close.
    wintest::Event up, stepped, closing, closed;
    std::vector<long long> seenBeforeSteps;
    HWND dialog = nullptr;
    std::wstring title;  // read on the dialog's thread, which owns it
    ui.backend().WhenModal([&](HWND modal) {
        dialog = modal;
        title = ui::GetWindowTextW(modal);
        seenBeforeSteps = BarPositions();
        up.Set();
        stepped.Wait();  // the server posts its steps meanwhile
    });
    // This second script runs after the first has returned and the messages posted meanwhile were
    // handled. Holding the dialog here until the close is posted keeps it from running out of
    // scripts first, which the last check would report as script-exhausted.
    ui.backend().WhenModal([&](HWND) {
        closing.Set();
        closed.Wait();  // the server posts its close meanwhile
    });

    ComPtr<IDispatch> helper;
    VARIANT_BOOL showdlg = VARIANT_TRUE;
    EXPECT_EQ(Ask(5, &helper, &showdlg), S_OK);
    EXPECT_NE(helper.Get(), nullptr);
    EXPECT_EQ(showdlg, VARIANT_FALSE) << "the server shows the dialog itself";
    EXPECT_EQ(Log().instances, 1);
    EXPECT_EQ(object->PendingHelperRequests(), std::vector<DWORD>{7});
    // Two busy answers and one quiescent answer need at least three polls. The bound is a minimum
    // because further polls would do no harm.
    EXPECT_GE(Log().statePolls, 3) << "waited until the helper was quiescent";
    EXPECT_EQ(Log().Commands(),
              (std::vector<std::wstring>{L"activate",
                                         L"(QOR_OPENPROJECT \"C:/Plant \\\"A\\\"/unit.wdp\" 1)\n"}));

    ASSERT_TRUE(up.Wait(60000));
    EXPECT_EQ(title, L"Updating...");
    EXPECT_EQ(seenBeforeSteps.back(), 1) << "one step shown at the start";
    // Steps come from the server's file-open events and lock calls, as plain HWND posts.
    EXPECT_EQ(server->FileOpenEvent(7, B(L"A.DWG").Get()), S_OK);
    EXPECT_EQ(server->FileOpenEvent(7, B(L"B.DWG").Get()), S_OK);
    // The two file-open events have moved the bar from 1 to 3. Setting position 4 and then
    // stepping once gives 5, so the list read below tells the two messages apart and shows that
    // they were handled in the order posted.
    EXPECT_TRUE(PostMessageW(dialog, QOR_UI_UPDATE_POSITION, 4, 0));
    EXPECT_TRUE(PostMessageW(dialog, QOR_UI_UPDATE_STEP, 0, 0));
    stepped.Set();
    ASSERT_TRUE(closing.Wait(60000));
    EXPECT_EQ(BarPositions(), (std::vector<long long>{0, 1, 2, 3, 4, 5}));  // range, first step
    EXPECT_EQ(server->ScriptRunning(7, VARIANT_FALSE), S_OK);               // posts the close
    closed.Set();
    EXPECT_TRUE(QorUiUpdateDlg::WaitAllClosed(60000));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(ui.backend().CallsOf("script-exhausted").empty()) << "closed by the server";
}

TEST_F(HelperHost, RangeMessageRestartsTheBar) {
    RegisterWithHost();
    ServeHostClass();
    object->SetHelperHostMode(true, 0);
    wintest::Event up, go;
    HWND dialog = nullptr;
    std::vector<long long> seen;
    ui.backend().WhenModal([&](HWND modal) {
        dialog = modal;
        up.Set();
        // Keeps the dialog from handling messages until the range and all three steps are queued.
        // The second script then reads the bar after the whole group and not halfway through it.
        go.Wait();
    });
    ui.backend().WhenModal([&](HWND modal) {
        HWND bar = ui::GetDlgItem(modal, qorpmres::kUpdateProgressBar);
        // PBM_GETRANGE returns the low limit for TRUE and the high limit for FALSE, so seen holds
        // low, high and position.
        seen = {ui::SendMessageW(bar, ui::PBM_GETRANGE, TRUE, 0),
                ui::SendMessageW(bar, ui::PBM_GETRANGE, FALSE, 0),
                ui::SendMessageW(bar, ui::PBM_GETPOS, 0, 0)};
        ui::EndDialog(modal, 1);
    });
    ComPtr<IDispatch> helper;
    VARIANT_BOOL showdlg = VARIANT_TRUE;
    EXPECT_EQ(Ask(100000, &helper, &showdlg), S_OK);
    ASSERT_TRUE(up.Wait(60000));
    // 0x8001: 1 .. wParam, stepped by 1 from then on.
    EXPECT_TRUE(PostMessageW(dialog, QOR_UI_UPDATE_RANGE, 3, 0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessageW(dialog, QOR_UI_UPDATE_STEP, 0, 0));
    go.Set();
    EXPECT_TRUE(QorUiUpdateDlg::WaitAllClosed(60000));
    // The range message puts the bar at 1 in a range of 1 to 3. Two steps reach 3; the third would
    // be 4, which wraps within the span of 2: (4 - 1) mod 2 + 1 = 2.
    EXPECT_EQ(seen, (std::vector<long long>{1, 3, 2})) << "1, 2, 3, then round to 2";
}

// Cancel tells the server once (SetClientUpdateDlg(7, 0), DlgCancelled(7)) and closes.
TEST_F(HelperHost, CancelTellsTheServerOnceAndCloses) {
    RegisterWithHost();
    ServeHostClass();
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    object->SetHelperHostMode(true, 0);
    struct Case {
        const char* name;
        std::function<void(HWND)> close;
    } cases[] = {
        {"Cancel button", [](HWND modal) { ui::headless::Session::Click(modal, ui::IDCANCEL); }},
        {"close box", [](HWND modal) { ui::PostMessageW(modal, ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink keeps its events from one case to the next, so each case counts from where the
        // last one ended. Exactly one more event means that the cancel was reported once, even
        // though closing the dialog follows the cancel.
        size_t before = sink->Seen().size();
        HWND dialog = nullptr;
        ui.backend().WhenModal([&](HWND modal) {
            dialog = modal;
            c.close(modal);
        });
        ComPtr<IDispatch> helper;
        VARIANT_BOOL showdlg = VARIANT_TRUE;
        EXPECT_EQ(Ask(3, &helper, &showdlg), S_OK);
        EXPECT_TRUE(QorUiUpdateDlg::WaitAllClosed(60000));
        std::vector<Fired> seen = sink->Seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back(), (Fired{2, 7, VARIANT_FALSE, L"", false}))
            << "DlgCancelled hides the script dialog";
        EXPECT_TRUE(ui.backend().CallsOf("script-exhausted").empty());
        // The server forgot the dialog: its steps go nowhere now.
        EXPECT_FALSE(IsWindow(dialog));
        // The client is still registered, so the call succeeds although the dialog's window no
        // longer exists. The next case also relies on this: client 7 asks again and gets a new
        // dialog.
        EXPECT_EQ(server->FileOpenEvent(7, B(L"A.DWG").Get()), S_OK);
    }
}

TEST_F(HelperHost, NoHostWindowNoDialogAndNoHostClassIsAFailure) {
    RegisterWithHost(false);
    object->SetHelperHostMode(true, 0);
    ComPtr<IDispatch> helper;
    VARIANT_BOOL showdlg = 0;
    EXPECT_EQ(Ask(3, &helper, &showdlg), E_FAIL) << "the host class cannot be activated";
    EXPECT_EQ(helper.Get(), nullptr);
    EXPECT_EQ(showdlg, VARIANT_TRUE) << "no host window: the client shows its own dialog";
    EXPECT_EQ(QorUiUpdateDlg::OpenCount(), 0);
    ServeHostClass();
    EXPECT_EQ(Ask(3, &helper, &showdlg), S_OK);
    EXPECT_EQ(showdlg, VARIANT_TRUE);
    EXPECT_TRUE(Log().Commands().empty()) << "no active project: nothing opened";
    // Both calls left an entry, the one that failed to activate a host as well as the one that
    // succeeded, and the list does not merge equal clients. An unknown client, by contrast, leaves
    // no entry.
    EXPECT_EQ(object->PendingHelperRequests(), (std::vector<DWORD>{7, 7}));
}

}  // namespace
