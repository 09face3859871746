// torvane-sim as the server sees it: this test process serves the class the host connects
// to, receives its application object and drives the automation model through the proxies,
// as the script runner will; the control input sets the host's switches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/proxies.h"
#include "interfaces/torvane.h"
#include "platform/com/com.h"
#include "platform/com/remote/registration.h"
#include "platform/com/remote/remote.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "platform/win/window.h"
#include "tests/e2e/host_driver.h"
#include "tests/e2e/hub_idl.h"

namespace {

using com::ComPtr;
using e2etest::Eventually;
using e2etest::Host;
using e2etest::InOrder;
using e2etest::ReadFile;

// What a host hands over when it registers: this process plays the server.
class Catcher : public com::ObjectRoot, public com::Dispatch<ITestHub> {
public:
    using Interfaces = com::InterfaceList<com::Entry<ITestHub>, com::Entry<IDispatch, ITestHub>>;
    // Runs when a host's connect reaches this process. The VARIANT_TRUE written to visible comes
    // back to Connect as "visible=-1". A call with add false is answered S_OK but changes nothing,
    // so a recorded host stays listed until the suite is torn down.
    HRESULT RegisterClient(ULONG client, IDispatch* host, VARIANT_BOOL add, SHORT, ULONGLONG, BSTR,
                           BSTR, BSTR, VARIANT_BOOL* visible) override {
        *visible = VARIANT_TRUE;
        // The call comes in while the test's own thread may be polling the same list in HostOf.
        std::lock_guard lock(Mutex());
        if (add == VARIANT_TRUE) Hosts().emplace_back(client, ComPtr<IDispatch>(host));
        return S_OK;
    }
    // The rest of the interface is there only to complete the class: these tests use the hub for
    // registration alone, so the calls answer E_NOTIMPL and leave their out parameters untouched.
    HRESULT CallHosts(BSTR*) override { return E_NOTIMPL; }
    HRESULT FireError(LONG, BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT PostToClients(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT Clients(LONG*) override { return E_NOTIMPL; }
    HRESULT Connections(LONG*) override { return E_NOTIMPL; }
    HRESULT Locks(LONG*) override { return E_NOTIMPL; }
    HRESULT Pid(ULONG*) override { return E_NOTIMPL; }
    HRESULT CheckClient(ULONG) override { return E_NOTIMPL; }

    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    // Pairs of client number and application, in order of registration. Whoever reads or changes
    // the list must hold Mutex(). It outlives the single tests, so TearDownTestSuite has to empty
    // it while COM still runs.
    static std::vector<std::pair<ULONG, ComPtr<IDispatch>>>& Hosts() {
        static std::vector<std::pair<ULONG, ComPtr<IDispatch>>> hosts;
        return hosts;
    }
    // The application of the host with process id pid, once it registered.
    static ComPtr<ITorvApplication> HostOf(pid_t pid) {
        // Stays null when the host has not registered before Eventually gives up; callers check
        // for that with ASSERT_TRUE.
        ComPtr<ITorvApplication> app;
        Eventually([&] {
            // Taken anew for each poll and released between polls; held across the whole wait, it
            // would keep RegisterClient from adding the host being waited for.
            std::lock_guard lock(Mutex());
            // Hosts pass their process id as the client number, which is how one host is told from
            // another when two are connected.
            for (auto& [client, host] : Hosts())
                if (client == static_cast<ULONG>(pid)) return SUCCEEDED(host.As(&app));
            return false;
        });
        return app;
    }
};

// Changes the separators only and adds no drive: "/tmp/x/One.DWG" becomes "\tmp\x\One.DWG".
std::wstring WindowsForm(const std::string& path) {
    std::wstring w = win::FromUtf8(path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// Asks the object for interface I. The result is null both for a null d and for an object that
// lacks the interface, so the two cases look alike to the caller.
template <class I>
ComPtr<I> As(IDispatch* d) {
    ComPtr<I> p;
    if (d) d->QueryInterface(com::IidOf<I>(), p.PutVoid());
    return p;
}

// An omitted optional argument in Automation's convention: VT_ERROR carrying DISP_E_PARAMNOTFOUND.
// Close and SaveAs get it where a script would leave the argument out.
com::Variant Missing() {
    com::Variant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// The folder, the COM state and the registered class are set up once and shared by all the tests,
// so each test picks its own file and log names; a drawing or log of the same name would mix two
// tests' results.
class TorvaneSim : public ::testing::Test {
protected:
    // The order matters: folders first, then COM and the proxies, then the class registration, and
    // the class object last, since a host can connect as soon as that is registered.
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/qor-sim-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Set ahead of the COM calls below, so that this run's registry and runtime files lie
        // under dir_ and go with it at teardown.
        setenv("QOR_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        setenv("QOR_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        // In the multithreaded apartment incoming calls are served without this thread pumping
        // messages; the tests block in Eventually while RegisterClient has to get through.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        proxies::Harbinex20();
        proxies::Torvane();
        proxies::QorE2eHub();
        // The class is served by this running process. Its registered command is /bin/false, which
        // exits at once with a failure, so an activation that misses the class object below cannot
        // start another server.
        com::remote::LocalServerClass catcher =
            com::remote::ClassFromCoclass(coclass::TestHub(), LIBID_QorE2eHub, L"/bin/false");
        ASSERT_EQ(com::remote::RegisterLocalServer(catcher, true), S_OK);
        ASSERT_EQ(com::remote::Start(), S_OK);
        // Without this reference the server count could drop to zero when a host lets go, and COM
        // would then suspend the class objects, shutting out the next test's host.
        // TearDownTestSuite gives it back.
        CoAddRefServerProcess();  // this process stays a server while its hosts come and go
        IClassFactory* factory = nullptr;
        com::SingletonFactory<Catcher>::Create(&factory);
        // REGCLS_MULTIPLEUSE lets one registration serve the connections of all the tests' hosts.
        // The cookie is needed to revoke it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestHub, factory, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        // The registration holds its own reference to the factory, so the local one can go.
        factory->Release();
    }
    // Undoes the setup from the outside in. The host pointers go first, because releasing them
    // calls into other processes and needs remoting still running; the folder goes last, after its
    // users have stopped.
    static void TearDownTestSuite() {
        {
            std::lock_guard lock(Catcher::Mutex());
            Catcher::Hosts().clear();
        }
        CoRevokeClassObject(cookie_);
        CoReleaseServerProcess();
        com::remote::Stop();
        std::system(("rm -rf " + dir_).c_str());
    }

    // The host connected to this process; its application.
    ComPtr<ITorvApplication> Connect(Host& sim) {
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. After a failure the
        // null application stops the test at the caller's ASSERT_TRUE.
        EXPECT_TRUE(sim.Ready());
        EXPECT_EQ(sim.Command("connect QorE2E.TestHub"), "OK visible=-1 events=no");
        return Catcher::HostOf(sim.Pid());
    }
    // Writes a minimal DXF text with an empty ENTITIES section, whatever the extension says. The
    // temporary stream is closed at the end of its statement, so the file is complete before a
    // host is told its path.
    static std::string Drawing(const std::string& name) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n";
        return path;
    }
    // Opens by Linux path through the host's Documents collection. A null result means the open
    // failed; pass hr to learn the code.
    static ComPtr<ITorvDocument> Open(ITorvApplication* app, const std::string& path,
                                      HRESULT* hr = nullptr) {
        ComPtr<IDispatch> docs, doc;
        app->get_Documents(docs.Put());
        HRESULT result = As<ITorvDocuments>(docs.Get())
                             ->Open(com::Bstr(win::FromUtf8(path)).Get(), com::Variant(),
                                    com::Variant(), doc.Put());
        if (hr) *hr = result;
        return As<ITorvDocument>(doc.Get());
    }
    // True only if both calls succeed and the host says it is idle. A refused call, such as one
    // answered "retry later", counts as not quiescent, so Eventually can keep polling through it.
    static bool Quiescent(ITorvApplication* app) {
        ComPtr<IDispatch> state;
        VARIANT_BOOL q = VARIANT_FALSE;
        return SUCCEEDED(app->GetState(state.Put())) &&
               SUCCEEDED(As<ITorvState>(state.Get())->get_IsQuiescent(&q)) && q == VARIANT_TRUE;
    }
    // Accepts a 16-bit integer only. -99 stands for a failed call or another type; it lies outside
    // the values the tests expect (0, 1 and 7), so it fails their comparisons.
    static SHORT Variable(ITorvDocument* doc, const wchar_t* name) {
        com::Variant v;
        if (FAILED(doc->GetVariable(com::Bstr(name).Get(), &v)) || v.vt != VT_I2) return -99;
        return v.iVal;
    }

    // Static because the suite's setup and teardown run without a fixture object.
    static std::string dir_;
    static DWORD cookie_;
};
std::string TorvaneSim::dir_;
DWORD TorvaneSim::cookie_ = 0;

// Follows two drawings through one host: opening, lookup, variables, commands, a script and
// closing. The steps build on each other; DBMOD and the number of open drawings carry over from
// one to the next.
TEST_F(TorvaneSim, DocumentsVariablesAndCommands) {
    const std::string log = dir_ + "/model.log";
    Host sim(Host::Logging(log));
    ComPtr<ITorvApplication> app = Connect(sim);
    ASSERT_TRUE(app);
    ComPtr<IDispatch> docsDispatch;
    ASSERT_EQ(app->get_Documents(docsDispatch.Put()), S_OK);
    ComPtr<ITorvDocuments> docs = As<ITorvDocuments>(docsDispatch.Get());
    // Starts at a value no count can have, so an answer that leaves it unwritten is noticed.
    LONG count = -1;
    ASSERT_EQ(docs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<IDispatch> none;
    // With no drawing open, asking for the active one is an error and not a success with a null
    // object.
    EXPECT_EQ(app->get_ActiveDocument(none.Put()), E_FAIL);

    const std::string first = Drawing("One.DWG"), second = Drawing("two.dwg");
    ComPtr<ITorvDocument> one = Open(app.Get(), first);
    ASSERT_TRUE(one);
    ComPtr<ITorvDocument> two = Open(app.Get(), second);
    ASSERT_TRUE(two);
    // The lock file keeps the drawing's name and the case of its extension: One.DWG gives One.DWL,
    // two.dwg gives two.dwl.
    EXPECT_EQ(access((dir_ + "/One.DWL").c_str(), F_OK), 0) << "an open drawing has its lock file";
    EXPECT_EQ(access((dir_ + "/two.dwl").c_str(), F_OK), 0);
    docs->get_Count(&count);
    EXPECT_EQ(count, 2);
    ComPtr<IDispatch> byIndex, byName, bad;
    // Indexes count from 0, so with two drawings 0 is One.DWG and 2 is one past the end. Names
    // match regardless of case: "TWO.DWG" finds two.dwg.
    ASSERT_EQ(docs->Item(com::Variant::I4(0), byIndex.Put()), S_OK);
    ASSERT_EQ(docs->Item(com::Variant::Str(L"TWO.DWG"), byName.Put()), S_OK);
    EXPECT_EQ(docs->Item(com::Variant::I4(2), bad.Put()), E_INVALIDARG);
    com::Bstr name;
    As<ITorvDocument>(byIndex.Get())->get_Name(name.Put());
    EXPECT_EQ(name.Str(), L"One.DWG");
    com::Bstr full;
    ASSERT_EQ(one->get_FullName(full.Put()), S_OK);
    EXPECT_EQ(full.Str(), WindowsForm(dir_ + "/One.DWG"));
    VARIANT_BOOL readOnly = VARIANT_TRUE;
    EXPECT_EQ(one->get_ReadOnly(&readOnly), S_OK);
    EXPECT_EQ(readOnly, VARIANT_FALSE);
    LONGLONG hwnd = 0;
    EXPECT_EQ(one->get_HWND(&hwnd), S_OK);
    EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(hwnd)))
        << "the document's window, in the host's process";

    // Variables.
    EXPECT_EQ(Variable(one.Get(), L"SDI"), 0);
    // Variable names are accepted in either case; the same variable is asked for as DBMOD below.
    EXPECT_EQ(Variable(one.Get(), L"dbmod"), 0);
    // SDI may become 1 only while a single drawing is open; the same call succeeds near the end of
    // the test, once One.DWG is closed.
    EXPECT_EQ(one->SetVariable(com::Bstr(L"SDI").Get(), com::Variant::I2(1)), E_FAIL)
        << "two drawings are open";
    EXPECT_EQ(one->SetVariable(com::Bstr(L"DBMOD").Get(), com::Variant::I2(1)), E_FAIL) << "read-only";
    com::Variant unknown;
    EXPECT_EQ(one->GetVariable(com::Bstr(L"NOSUCHVAR").Get(), &unknown), E_INVALIDARG);

    // A command line that edits, then a script that saves: DBMOD follows.
    ASSERT_EQ(two->SendCommand(com::Bstr(L"_.LINE 0,0 10,10\n").Get()), S_OK);
    // SendCommand may return before the command has ended, so its effects are read only once the
    // host is idle again.
    EXPECT_TRUE(Eventually([&] { return Quiescent(app.Get()); }));
    EXPECT_EQ(Variable(two.Get(), L"DBMOD"), 1);
    VARIANT_BOOL saved = VARIANT_TRUE;
    two->get_Saved(&saved);
    EXPECT_EQ(saved, VARIANT_FALSE);
    const std::string script = dir_ + "/save.scr";
    // Three lines, three checks: the comment must be logged but harmless, the SETVAR leaves 7 in
    // USERI1, and the save takes DBMOD from 1 back to 0.
    std::ofstream(script) << "; a comment\n(SETVAR \"USERI1\" 7)\n_.QSAVE\n";
    // Named as the server's script runner names it: the Windows form in a LISP string.
    std::wstring lisp;
    // A backslash starts an escape in a LISP string, so each one is doubled: \tmp\save.scr is sent
    // as \\tmp\\save.scr.
    for (wchar_t c : WindowsForm(script))
        lisp += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    ASSERT_EQ(two->SendCommand(com::Bstr(L"(COMMAND-S \"_.SCRIPT\" \"" + lisp + L"\")\n").Get()), S_OK);
    EXPECT_TRUE(Eventually([&] { return Quiescent(app.Get()); }));
    EXPECT_EQ(Variable(two.Get(), L"DBMOD"), 0) << "the script's _.QSAVE saved it";
    EXPECT_EQ(Variable(two.Get(), L"USERI1"), 7);
    std::string text = ReadFile(log);
    // The log names the script by its Linux path although the command gave the Windows form, and
    // it escapes the quotes inside a script line. The SAVE must fall between the _.QSAVE line and
    // the script's END.
    EXPECT_TRUE(InOrder(text, {"SCRIPT \"" + script + "\"", "LINE \"; a comment\"",
                               "LINE \"(SETVAR \\\"USERI1\\\" 7)\"", "LINE \"_.QSAVE\"",
                               "SAVE \"" + second + "\"\n", "END \"" + script + "\""}))
        << text;
    // Calls are logged with their result code and the value handed out; this is the read made
    // after the LINE command, when DBMOD was 1.
    EXPECT_NE(text.find("CALL Document[\"two.dwg\"].GetVariable(\"DBMOD\") = 0x00000000 -> 1"),
              std::string::npos)
        << text;

    // Close with and without saving; the lock files go.
    ASSERT_EQ(one->SendCommand(com::Bstr(L"ERASE L\n").Get()), S_OK);
    EXPECT_TRUE(Eventually([&] { return Quiescent(app.Get()); }));
    EXPECT_EQ(one->Close(com::Variant::Bool(false), Missing()), S_OK);
    EXPECT_NE(ReadFile(log).find("CLOSE \"" + first + "\" discarded"), std::string::npos)
        << ReadFile(log);
    EXPECT_NE(access((dir_ + "/One.DWL").c_str(), F_OK), 0);
    // The proxy outlives the drawing: the call still reaches the host, which answers with an
    // error.
    EXPECT_EQ(one->get_FullName(full.Put()), E_FAIL) << "a closed document";
    EXPECT_EQ(two->SaveAs(com::Bstr(win::FromUtf8(dir_ + "/Three.dwg")).Get(), Missing(), Missing()),
              S_OK);
    EXPECT_EQ(access((dir_ + "/Three.dwg").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir_ + "/Three.dwl").c_str(), F_OK), 0) << "the document now is the new file";
    EXPECT_NE(access((dir_ + "/two.dwl").c_str(), F_OK), 0);
    EXPECT_EQ(two->SetVariable(com::Bstr(L"SDI").Get(), com::Variant::I2(1)), S_OK)
        << "one drawing open";
    EXPECT_EQ(two->Close(Missing(), Missing()), S_OK);
    docs->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// The order of opening decides: the first host holds the lock file and may write, the second gets
// the same drawing read-only.
TEST_F(TorvaneSim, ADrawingHeldByAnotherHostOpensReadOnly) {
    Host first(Host::Logging(dir_ + "/first.log")), second(Host::Logging(dir_ + "/second.log"));
    ComPtr<ITorvApplication> a = Connect(first);
    ComPtr<ITorvApplication> b = Connect(second);
    ASSERT_TRUE(a && b);
    const std::string path = Drawing("Shared.DWG");
    ComPtr<ITorvDocument> mine = Open(a.Get(), path);
    ComPtr<ITorvDocument> theirs = Open(b.Get(), path);
    ASSERT_TRUE(mine && theirs);
    VARIANT_BOOL readOnly = VARIANT_FALSE;
    theirs->get_ReadOnly(&readOnly);
    EXPECT_EQ(readOnly, VARIANT_TRUE);
    EXPECT_EQ(theirs->Save(), E_FAIL);
    // Fetched straight after the failed Save, because a later COM call on this thread may replace
    // the error information.
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr why;
    info->GetDescription(why.Put());
    EXPECT_EQ(why.Str(), L"the drawing is read-only");
    // The variable still holds VARIANT_TRUE from the other document, so the FALSE expected here
    // has to come from this call.
    mine->get_ReadOnly(&readOnly);
    EXPECT_EQ(readOnly, VARIANT_FALSE);
    EXPECT_EQ(theirs->Close(Missing(), Missing()), S_OK);
    EXPECT_EQ(access((dir_ + "/Shared.DWL").c_str(), F_OK), 0)
        << "the reader's close leaves the writer's lock file";
    // A file without write permission opens read-only too.
    const std::string locked = Drawing("Locked.dwg");
    chmod(locked.c_str(), 0444);
    ComPtr<ITorvDocument> ro = Open(b.Get(), locked);
    ASSERT_TRUE(ro);
    ro->get_ReadOnly(&readOnly);
    EXPECT_EQ(readOnly, VARIANT_TRUE);
    HRESULT hr = S_OK;
    // A failed open gives a null document and the Win32 error as an HRESULT: error 2, file not
    // found, is 0x80070002.
    EXPECT_FALSE(Open(b.Get(), dir_ + "/missing.dwg", &hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Two kinds of busy host: one that refuses the call itself, and one that answers but reports that
// it is not quiescent. Each must end, by running out, by Escape or with its script.
TEST_F(TorvaneSim, BusyHostsAnswerRetryLaterOrStayNotQuiescent) {
    const std::string log = dir_ + "/busy.log";
    Host sim(Host::Logging(log));
    ComPtr<ITorvApplication> app = Connect(sim);
    ASSERT_TRUE(app);
    EXPECT_TRUE(Quiescent(app.Get()));
    ASSERT_EQ(sim.Command("retrylater 300"), "OK");
    ComPtr<IDispatch> state;
    EXPECT_EQ(app->GetState(state.Put()), RPC_E_SERVERCALL_RETRYLATER);
    EXPECT_TRUE(Eventually([&] { return SUCCEEDED(app->GetState(state.Put())); }))
        << "the switch runs out";
    // 0x8001010A is RPC_E_SERVERCALL_RETRYLATER, the code the proxy returned above.
    EXPECT_NE(ReadFile(log).find("CALL Application.GetState() = 0x8001010A"), std::string::npos);

    // Much longer than the 300 above, so that the host turning idle below comes from the Escape
    // key and not from the time running out.
    ASSERT_EQ(sim.Command("busy 600000"), "OK");
    EXPECT_FALSE(Quiescent(app.Get()));
    // Escape posted to the host's main window (from this process) cancels the busy state.
    LONGLONG main = 0;
    ASSERT_EQ(app->get_HWND(&main), S_OK);
    ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(main), WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_TRUE(Eventually([&] { return Quiescent(app.Get()); }));
    // The posted message as the host saw it: 0x0100 is WM_KEYDOWN and 0x1B is VK_ESCAPE.
    EXPECT_NE(ReadFile(log).find("MSG main 0x0100 0x1B 0x0"), std::string::npos);

    // A script that takes its time keeps the host busy until it ends.
    const std::string script = dir_ + "/slow.scr";
    // The delay keeps the script running after SendCommand has returned, which leaves time to see
    // the host busy.
    std::ofstream(script) << "_.DELAY 300\n";
    const std::string drawing = Drawing("Slow.dwg");
    ComPtr<ITorvDocument> doc = Open(app.Get(), drawing);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->SendCommand(
                  com::Bstr(L"(COMMAND-S \"_.SCRIPT\" \"" + win::FromUtf8(script) + L"\")\n").Get()),
              S_OK);
    EXPECT_FALSE(Quiescent(app.Get()));
    EXPECT_TRUE(Eventually([&] { return Quiescent(app.Get()); }));
    EXPECT_EQ(sim.Command("state"), "OK quiescent=1 documents=1 active=\"Slow.dwg\"");
}

// The commands arrive in two writes. Each temporary stream closes at the end of its statement, so
// the text is in the file before NextLine waits for the answer.
TEST_F(TorvaneSim, AControlFileDrivesTheHostAsItGrows) {
    const std::string control = dir_ + "/control.txt", log = dir_ + "/control.log";
    const std::string drawing = Drawing("Ctl.dwg");
    Host sim(Host::Logging(log, {"--control", control}));
    ASSERT_TRUE(sim.Ready());
    std::ofstream(control, std::ios::app) << "open " << drawing << "\n";
    EXPECT_EQ(sim.NextLine(), "OK Ctl.dwg");
    // Two commands in one write are answered one by one, in their order; quit answers BYE and ends
    // the host with status 0.
    std::ofstream(control, std::ios::app) << "state\nquit\n";
    EXPECT_EQ(sim.NextLine(), "OK quiescent=1 documents=1 active=\"Ctl.dwg\"");
    EXPECT_EQ(sim.NextLine(), "BYE");
    EXPECT_EQ(sim.Wait(), 0);
    // The CLOSE before EXIT shows that quit closes the drawing still open.
    EXPECT_TRUE(InOrder(ReadFile(log), {"CONTROL open", "OPEN \"" + drawing + "\"\n", "ANSWER OK Ctl.dwg",
                                        "CONTROL state", "CLOSE \"" + drawing + "\"\n", "EXIT"}))
        << ReadFile(log);
}

// A quoted word of a control command.
std::string Q(const std::string& text) {
    // Puts a backslash before quotes and backslashes: a\b becomes "a\\b" with its quotes. Nested
    // calls escape once per level, as for a LISP string inside a control word.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whatever form a path comes in, the host's answers and log name the file by its Linux path.
TEST_F(TorvaneSim, AnswersAndTheLogNameFilesByTheirLinuxPaths) {
    const std::string log = dir_ + "/paths.log";
    const std::string drawing = Drawing("Motor Panel [1].dwg"), missing = dir_ + "/o'neil gone.dwg";
    const std::string script = dir_ + "/no such.scr";
    const std::string upper = win::ToUtf8(win::ToUpper(WindowsForm(drawing)));
    Host sim(Host::Logging(log));
    ASSERT_TRUE(sim.Ready());
    struct Case {
        std::string command, answer;
        std::string logged;  // the log line it leads to, or ""
    };
    // The cases share one host and run in order: the last closes the drawing the third opened. The
    // third's answer repeats the upper-case name, "MOTOR PANEL [1].DWG", while the log has the
    // spelling on disk.
    const Case cases[] = {
        {"open " + Q(missing), "ERROR 0x80070002 cannot open " + missing + " (error 2)", ""},
        {"open " + Q(win::ToUtf8(WindowsForm(missing))),
         "ERROR 0x80070002 cannot open " + missing + " (error 2)", ""},
        // The upper-cased key the server holds names the file as it is spelt on disk.
        {"open " + Q(upper), "OK " + upper.substr(upper.rfind('\\') + 1), "OPEN \"" + drawing + "\"\n"},
        {"command \"\" " + Q("(COMMAND-S \"_.SCRIPT\" " + Q(win::ToUtf8(WindowsForm(script))) + ")"),
         "OK", "SCRIPT-ERROR \"" + script + "\" error 2\n"},
        {"close " + Q(drawing), "OK", "CLOSE \"" + drawing + "\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(sim.Command(c.command), c.answer);
        if (!c.logged.empty()) {
            EXPECT_TRUE(sim.LogHas(c.logged)) << sim.Log();
        }
    }
    // Only the commands, logged as they came, hold a Windows path.
    std::istringstream lines(sim.Log());
    // A backslash in any other line means that a path was logged in the form it came in.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CONTROL ", 0) != 0 && line.rfind("COMMAND ", 0) != 0) {
            EXPECT_EQ(line.find('\\'), std::string::npos) << line;
        }
}

// Files named at start that cannot be opened are named in the Linux form, with what failed.
TEST_F(TorvaneSim, StartFilesThatCannotBeOpenedAreNamed) {
    // The folder itself is missing, so opening a drawing in it fails with error 3, path not found,
    // and not with error 2 as for a missing file.
    const std::string missing = dir_ + "/no such folder";
    {
        Host sim(Host::Logging(dir_ + "/start.log",
                               {"--open", win::ToUtf8(WindowsForm(missing + "/A.dwg"))}));
        // A drawing that cannot be opened does not stop the host: it gets ready and goes on with
        // no documents.
        ASSERT_TRUE(sim.Ready());
        EXPECT_EQ(sim.Lines("ERROR "), std::vector<std::string>{"ERROR 0x80070003 cannot open " +
                                                                missing + "/A.dwg (error 3)"});
        EXPECT_EQ(sim.Command("state"), "OK quiescent=1 documents=0 active=<none>");
    }
    {
        // A missing control file does end the host: after the error it says BYE and exits with
        // status 3.
        Host sim(Host::Logging(dir_ + "/control-missing.log", {"--control", missing + "/control.txt"}));
        ASSERT_TRUE(sim.Ready());
        EXPECT_EQ(sim.NextLine(), "ERROR cannot open the control file " + missing + "/control.txt");
        EXPECT_EQ(sim.NextLine(), "BYE");
        const int status = sim.Wait();
        // WIFEXITED comes first, because WEXITSTATUS has a meaning only for a process that exited
        // by itself.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    // Without a log there is nowhere else to report, so the message goes to standard error;
    // RunProgram captures it along with the exit status.
    const e2etest::Finished noLog =
        e2etest::RunProgram(e2etest::kTorvaneSim, {"--log", missing + "/host.log"});
    EXPECT_EQ(noLog.exitCode, 3);
    EXPECT_EQ(noLog.err, "torvane-sim: cannot open the log " + missing + "/host.log\n");
}

// Registers torvane-sim as a local server, reads the command back from the registry, then
// activates the class twice. The windows' process ids tell whether the two objects live in
// separate hosts.
TEST_F(TorvaneSim, ActivationStartsANewHostInstanceEachTime) {
    const e2etest::Finished registered = e2etest::RunProgram(e2etest::kTorvaneSim, {"--regserver"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out.rfind("OK", 0), 0u) << registered.out;
    std::wstring command;
    ASSERT_EQ(com::remote::LocalServerCommand(CLSID_TorvApplication, &command), S_OK);
    EXPECT_NE(command.find(L"torvane-sim"), std::wstring::npos);

    ComPtr<ITorvApplication> one, two;
    ASSERT_EQ(CoCreateInstance(CLSID_TorvApplication, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_ITorvApplication, one.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TorvApplication, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_ITorvApplication, two.PutVoid()),
              S_OK);
    LONGLONG h1 = 0, h2 = 0;
    one->get_HWND(&h1);
    two->get_HWND(&h2);
    EXPECT_NE(win::WindowProcessId(reinterpret_cast<HWND>(h1)),
              win::WindowProcessId(reinterpret_cast<HWND>(h2)))
        << "one host instance per activation";
    com::Bstr name;
    EXPECT_EQ(one->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.Str(), L"Torvane");
    EXPECT_EQ(one->Quit(), S_OK);
    EXPECT_EQ(two->Quit(), S_OK);
    DWORD p1 = win::WindowProcessId(reinterpret_cast<HWND>(h1));
    // Signal 0 sends nothing and only tests whether the process exists. A process that has ended
    // but is not yet reaped still counts as existing, so the vanished window is accepted as well.
    EXPECT_TRUE(Eventually([&] {
        return kill(static_cast<pid_t>(p1), 0) != 0 || !IsWindow(reinterpret_cast<HWND>(h1));
    }));
}

}  // namespace
