// The server object's clients: registration and the methods on the clients' own records.
#include "tests/server/server_fixture.h"

#include "platform/win/process.h"

namespace srvtest {
namespace {

// A host application object the client hands over; counts its references.
class Host : public com::ObjectRoot, public com::Dispatch<_IQorPmServerEvents> {
public:
    using Interfaces = com::InterfaceList<com::Entry<IDispatch, _IQorPmServerEvents>>;
    // The events do nothing: the tests use a Host only for the identity of its pointer and for its
    // references.
    HRESULT Error(ULONG, LONG, BSTR) override { return S_OK; }
    HRESULT ShowScriptDlg(ULONG, VARIANT_BOOL) override { return S_OK; }
    HRESULT ShowApp(ULONG, VARIANT_BOOL) override { return S_OK; }
    HRESULT PostScript(ULONG, VARIANT_BOOL) override { return S_OK; }
};

// The returned pointer holds its own reference, so the object outlives the local one.
ComPtr<IDispatch> MakeHost() {
    auto host = qortest::Make<Host>();
    ComPtr<IDispatch> dispatch;
    host.As(&dispatch);
    return dispatch;
}

using Clients = ServerTest;

TEST_F(Clients, TheFirstRegistrationInitialisesAndAnAddOfOneRemovesInstead) {
    // Creating the server object does not initialise it; the first registration that adds a client
    // does.
    EXPECT_FALSE(object->IsInitialised());
    // add = 1 is not VARIANT_TRUE: it removes, and for an unknown client it does nothing.
    EXPECT_EQ(Register(7, nullptr, nullptr, L"", L"", L"", 1), S_OK);
    EXPECT_FALSE(object->IsInitialised());

    ASSERT_EQ(Register(7), S_OK);
    EXPECT_TRUE(object->IsInitialised());
    ULONG helper = 0;
    EXPECT_EQ(server->GetHelperProcessID(7, &helper), S_OK);
    EXPECT_EQ(helper, 7u);

    // The same call that did nothing for an unknown client now removes client 7. The lookup after
    // it fails and overwrites the 7 left in helper with 0xFFFFFFFF.
    EXPECT_EQ(Register(7, nullptr, nullptr, L"", L"", L"", 1), S_OK);
    EXPECT_EQ(server->GetHelperProcessID(7, &helper), E_FAIL);
    EXPECT_EQ(helper, 0xFFFFFFFFu);
    Forget(7);
}

TEST_F(Clients, ASecondRegistrationOfAClientChangesNothing) {
    ClientWindow& first = Window();
    ClientWindow& second = Window();
    ComPtr<IDispatch> host1 = MakeHost(), host2 = MakeHost();
    ASSERT_EQ(Register(7, first.hwnd(), host1.Get()), S_OK);
    // Drops what the first registration logged, so that an entry found below can come only from
    // the second.
    services->ClearLog();
    ASSERT_EQ(Register(7, second.hwnd(), host2.Get()), S_OK);
    EXPECT_TRUE(services->Log().empty());  // no second initialisation

    ComPtr<IDispatch> got;
    ASSERT_EQ(server->GetTorvInterface(7, got.Put()), S_OK);
    EXPECT_EQ(got.Get(), host1.Get());
    EXPECT_EQ(server->BackupGBLVar(7), S_OK);
    // The backup message shows which window the server kept: it went to the first one, just as the
    // host handed out is still host1.
    EXPECT_EQ(first.Got(), (std::vector<std::pair<UINT, WPARAM>>{{QOR_PM_BACKUP_GBL_VAR, 0}}));
    EXPECT_TRUE(second.Got().empty());
}

TEST_F(Clients, TheHostInterfaceIsHandedOutWithAReferenceOnlyWhenRegistered) {
    ComPtr<IDispatch> host = MakeHost();
    ASSERT_EQ(Register(7, nullptr, host.Get()), S_OK);
    ASSERT_EQ(Register(8), S_OK);
    // Starts as a pointer that is not null, so that the null expected after a failure must have
    // been written by the method.
    IDispatch* got = reinterpret_cast<IDispatch*>(1);
    // ASSERT and not EXPECT here: after a failure, the Release below would go through the made-up
    // pointer 1.
    ASSERT_EQ(server->GetTorvInterface(7, &got), S_OK);
    ASSERT_EQ(got, host.Get());
    // Gives back the reference that came with the answer; host still holds its own.
    got->Release();

    got = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(server->GetTorvInterface(8, &got), E_FAIL);  // registered without one
    EXPECT_EQ(got, nullptr);
    got = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(server->GetTorvInterface(9, &got), E_FAIL);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(server->GetTorvInterface(7, nullptr), E_POINTER);
}

// Empty stored paths count as none. Client 1 stores empty ones, so client 2 still finds none,
// stores its own and causes the second start. Client 3 finds those of client 2 and starts nothing,
// though its start would have succeeded; so filterInstalls stays 0.
TEST_F(Clients, KeyPathsAreStoredByTheFirstClientThatFindsNoneAndStartTheCrashReporter) {
    services->crashStartResult = false;
    ASSERT_EQ(Register(1, nullptr, nullptr, L"", L"", L"9.0"),
              S_OK);  // empty paths are stored as such
    ASSERT_EQ(Register(2, nullptr, nullptr, L"Software\\Ann", L"SOFTWARE\\Torv", L"24.1"), S_OK);
    services->crashStartResult = true;
    ASSERT_EQ(Register(3, nullptr, nullptr, L"Software\\Bob", L"SOFTWARE\\Other", L"25.0"), S_OK);
    using Start = TestServices::CrashStart;
    EXPECT_EQ(services->crashStarts,
              (std::vector<Start>{{L"", L"", L"9.0"}, {L"Software\\Ann", L"SOFTWARE\\Torv", L"24.1"}}));
    EXPECT_EQ(services->filterInstalls, 0);  // neither start succeeded

    // After every client left, the stored paths stay: no new start.
    for (DWORD c : {1u, 2u, 3u}) Unregister(c);
    ASSERT_EQ(Register(4, nullptr, nullptr, L"Software\\Cid", L"SOFTWARE\\Torv", L"26.0"), S_OK);
    EXPECT_EQ(services->crashStarts.size(), 2u);
}

// The counterpart of the test above: crashStartResult is left as the fixture has it, the start
// succeeds, and the filter is installed once.
TEST_F(Clients, TheCrashFilterIsInstalledWhenTheReporterStarts) {
    ASSERT_EQ(Register(1, nullptr, nullptr, L"Software\\Ann", L"SOFTWARE\\Torv", L"24.1"), S_OK);
    EXPECT_EQ(services->crashStarts.size(), 1u);
    EXPECT_EQ(services->filterInstalls, 1);
}

TEST_F(Clients, TheActiveProjectIsKeptAsGiven) {
    ASSERT_EQ(Register(7), S_OK);
    com::Bstr got;
    ASSERT_EQ(server->GetActiveProject(7, got.Put()), S_OK);
    EXPECT_EQ(got.View(), L"");
    EXPECT_EQ(server->SetActiveProject(7, B(L"Plant1").Get()), S_OK);
    ASSERT_EQ(server->GetActiveProject(7, got.Put()), S_OK);
    EXPECT_EQ(got.View(), L"Plant1");
    EXPECT_EQ(server->SetActiveProject(7, nullptr), S_OK);
    ASSERT_EQ(server->GetActiveProject(7, got.Put()), S_OK);
    // A null name is stored as an empty string and comes back as a real, empty BSTR. The view
    // alone would not tell that from a null one, so the pointer is checked as well.
    EXPECT_NE(got.Get(), nullptr);
    EXPECT_EQ(got.View(), L"");

    EXPECT_EQ(server->SetActiveProject(8, B(L"X").Get()), E_FAIL);
    EXPECT_EQ(server->GetActiveProject(8, got.Put()), E_FAIL);
    EXPECT_EQ(server->GetActiveProject(7, nullptr), E_POINTER);
}

TEST_F(Clients, HelperHostMethodsAnswerAsWithoutAHelperHost) {
    ASSERT_EQ(Register(7), S_OK);
    // Not 0 at the start, so that the 0 expected after the failure must have been written by the
    // call.
    LONGLONG window = 5;
    EXPECT_EQ(server->GetHelperProcessWindow(7, &window), E_FAIL);
    EXPECT_EQ(window, 0);
    window = 5;
    EXPECT_EQ(server->GetHostProcessWindow(7, &window), E_FAIL);
    EXPECT_EQ(window, 0);
    EXPECT_EQ(server->CloseHelperProcess(7), E_FAIL);
    // Client 7 is registered and 8 is not; both get the same answer. showdlg starts at 0, so
    // VARIANT_TRUE has to come from the method.
    for (DWORD client : {7u, 8u}) {
        IDispatch* host = reinterpret_cast<IDispatch*>(1);
        VARIANT_BOOL showdlg = 0;
        EXPECT_EQ(server->GetTorv2Interface(client, 10, &host, &showdlg), E_FAIL);
        EXPECT_EQ(host, nullptr);
        EXPECT_EQ(showdlg, VARIANT_TRUE);
    }
    EXPECT_EQ(server->TaskEnded(3), S_OK);
}

// Of the four FileOpenEvent calls only the one for client 0 sends a step. The first comes before
// client 7 has a dialog, client 8 never gets one, and the last comes after the dialog was taken
// away again.
TEST_F(Clients, FileOpenEventStepsTheUpdateDialogOfTheMappedClient) {
    ClientWindow& dialog = Window();
    ASSERT_EQ(Register(7), S_OK);
    ASSERT_EQ(Register(8), S_OK);
    EXPECT_EQ(server->SetClientUpdateDlg(9, reinterpret_cast<uintptr_t>(dialog.hwnd()), nullptr),
              S_OK);                                               // unknown
    EXPECT_EQ(server->FileOpenEvent(7, B(L"A.DWG").Get()), S_OK);  // no dialog yet: nothing
    ASSERT_EQ(server->SetClientUpdateDlg(7, reinterpret_cast<uintptr_t>(dialog.hwnd()), nullptr), S_OK);
    EXPECT_EQ(server->FileOpenEvent(0, B(L"A.DWG").Get()), S_OK);  // 0 is the first client, 7
    EXPECT_EQ(server->FileOpenEvent(8, B(L"A.DWG").Get()), S_OK);  // 8 has none
    EXPECT_EQ(dialog.Got(), (std::vector<std::pair<UINT, WPARAM>>{{QOR_UI_UPDATE_STEP, 0}}));
    // A window handle of 0 removes the dialog; the event after it leaves the count at 1.
    ASSERT_EQ(server->SetClientUpdateDlg(7, 0, nullptr), S_OK);
    EXPECT_EQ(server->FileOpenEvent(7, B(L"A.DWG").Get()), S_OK);
    EXPECT_EQ(dialog.Got().size(), 1u);
}

TEST_F(Clients, CrashComServerTakesTheCrashPath) {
    EXPECT_EQ(server->CrashComServer(), E_UNEXPECTED);  // the test's crash path returns
    EXPECT_EQ(services->crashes, 1);
}

// The body creates nothing: it checks what the fixture's construction of the server left behind.
// The priority class belongs to the whole process.
TEST_F(Clients, ConstructionStartsBothWindowsAtBelowNormalPriority) {
    EXPECT_NE(QorPmServerWnd::GetWindow(), nullptr);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), BELOW_NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(services->Log(), std::vector<std::string>{"+filewnd"});
}

// Works without the fixture, because the test itself must drop the last reference. The services
// are set before Create, since construction already writes to their log. At the end the reporter
// is stopped before the file window closes.
TEST(ServerObject, ReleaseStopsTheCrashReporterAndClosesBothWindows) {
    auto services = std::make_shared<TestServices>();
    QorPmSetServices(services);
    com::Object<QorPmServer>* object = nullptr;
    ASSERT_EQ(com::Object<QorPmServer>::Create(&object), S_OK);
    ASSERT_NE(QorPmServerWnd::GetWindow(), nullptr);
    object->Release();
    EXPECT_EQ(QorPmServerWnd::GetWindow(), nullptr);
    EXPECT_EQ(services->Log(), (std::vector<std::string>{"+filewnd", "-crash", "-filewnd"}));
    QorPmSetServices(nullptr);
}

TEST(ServerObject, TheSingletonFactoryAnswersOneObjectAndRefusesAggregation) {
    QorPmSetServices(std::make_shared<TestServices>());
    IClassFactory* factory = nullptr;
    ASSERT_EQ(com::SingletonFactory<QorPmServer>::Create(&factory), S_OK);
    ComPtr<IQorPmServer> a, b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQorPmServer, a.PutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQorPmServer, b.PutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IUnknown> outer;
    // Any outer object that is not null asks for aggregation; the server's own IUnknown serves as
    // one here.
    a.As(&outer);
    IUnknown* inner = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    // All three pointers must let go first, so that the factory holds the last reference when it
    // is released.
    a.Reset();
    b.Reset();
    outer.Reset();
    factory->Release();  // the factory's hold goes: the object is destroyed
    EXPECT_EQ(QorPmServerWnd::GetWindow(), nullptr);
    QorPmSetServices(nullptr);
}

}  // namespace
}  // namespace srvtest
