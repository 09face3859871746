// The server's project, file-lock and script requests.
#include "tests/server/server_fixture.h"

#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace srvtest {
namespace {

using Messages = std::vector<std::pair<UINT, WPARAM>>;

// Fixture for the server's project requests with fake projects in place of real ones, so a test
// can set what a project answers and then read which calls reached it. Locks and Scripts build on
// it.
class Requests : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ServeProjects();
    }
    // Finds a live project by name without regard to case, so L"PLANT1" finds "Plant1". Returns
    // null when there is none; the tests that use the result directly have asserted AddProject
    // first. The plain pointer keeps nothing alive, so don't use it after the project's last
    // client has left.
    FakeProject* Project(const std::wstring& name) {
        for (FakeProject* p : LiveProjects())
            if (win::EqualNoCase(p->Name(), name)) return p;
        return nullptr;
    }
};

// Two clients join under two spellings and must share one project, which ends when the second of
// them leaves.
TEST_F(Requests, ProjectNamesMatchWithoutCaseAndKeepTheFirstSpelling) {
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_TRUE), S_OK);
    ASSERT_EQ(server->AddProject(41, B(L"PLANT1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // Asserted, not just expected, because the next line indexes element 0.
    ASSERT_EQ(LiveProjects().size(), 1u);
    FakeProject* p = LiveProjects()[0];
    EXPECT_EQ(p->Name(), L"Plant1");
    EXPECT_EQ(p->Clients(), (std::vector<DWORD>{40, 41}));
    EXPECT_EQ(p->pmCookie, object->ServerCookie());
    // The value comes from the call that made the project. Client 41 joined later with
    // VARIANT_FALSE, and that must not overwrite it.
    EXPECT_EQ(p->fromTo, VARIANT_TRUE);

    EXPECT_EQ(server->AddProject(40, nullptr, VARIANT_TRUE, VARIANT_FALSE), E_FAIL);
    // Leaving: the project goes from the map when its last client left.
    EXPECT_EQ(server->AddProject(40, B(L"plant1").Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
    // Leaving as "plant1" must find the project kept as "Plant1". Client 41 still holds it, so p
    // is still valid here.
    EXPECT_EQ(p->Clients(), std::vector<DWORD>{41});
    // VARIANT_TRUE is -1, so an add flag of 1 takes the leaving path. Client 41 was the last one,
    // which empties the project.
    EXPECT_EQ(server->AddProject(41, B(L"plant1").Get(), 1, VARIANT_FALSE), S_OK);  // 1 is not add
    // The project closes through the server window, after AddProject has returned. Without the
    // drain the next check could still see it alive.
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_TRUE(LiveProjects().empty());
    // Leaving a project that nobody has added is not an error.
    EXPECT_EQ(server->AddProject(41, B(L"Gone").Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
}

// A host may add its project before it registers: the membership is kept and ends when the
// client leaves.
TEST_F(Requests, AMembershipMadeBeforeRegistrationLastsUntilTheClientLeaves) {
    // Client 40 is not registered yet and is still taken as a member. OpenProjectDb is stricter
    // and refuses an unregistered client.
    ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_NE(Project(L"Plant1"), nullptr);
    EXPECT_EQ(Project(L"Plant1")->Clients(), std::vector<DWORD>{40});
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    ASSERT_EQ(server->AddProject(41, B(L"PLANT1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // Registering afterwards neither drops the early membership nor adds a second one: 40 is
    // listed once, ahead of 41.
    EXPECT_EQ(Project(L"Plant1")->Clients(), (std::vector<DWORD>{40, 41}));
    // No leaving AddProject call is made here, so unregistering alone has to take the client out
    // of its projects.
    ASSERT_EQ(Unregister(40), S_OK);
    EXPECT_EQ(Project(L"Plant1")->Clients(), std::vector<DWORD>{41});
    ASSERT_EQ(Unregister(41), S_OK);
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_TRUE(LiveProjects().empty());
}

// A conflict report quotes connection details, so this test gives both projects a connection text
// that holds a password and searches the report for it.
TEST_F(Requests, FaultTheDatabaseConflictNeverShowsAPassword) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"A").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    const wchar_t* secret =
        L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=\\db\\a.mdb;Jet OLEDB:Database Password=s3cret";
    {
        // Project A is given its database directly in the fake, so the conflict check has
        // something to compare with and no real file is needed.
        FakeProject* a = Project(L"A");
        std::lock_guard<std::mutex> g(a->mu);
        a->datasource = L"\\db\\a.mdb";
        a->init = secret;
    }
    ASSERT_EQ(server->AddProject(40, B(L"B").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // B asks with the very text A holds, so the open is refused as a conflict and a report is
    // sent.
    EXPECT_EQ(server->OpenProjectDb(40, B(L"B").Get(), B(secret).Get(), B(L"").Get(), nullptr), E_FAIL);
    ASSERT_EQ(sink->Seen().size(), 1u);
    EXPECT_EQ(sink->Seen()[0].value, QOR_PM_ERR_DB_IN_OTHER_PROJECT);
    EXPECT_EQ(sink->Seen()[0].text.find(L"s3cret"), std::wstring::npos);
    // The report must still name the holder, A. Without this check an empty text would pass the
    // password check above.
    EXPECT_NE(sink->Seen()[0].text.find(L"A' '("), std::wstring::npos);
}

TEST_F(Requests, WithoutTheProjectClassAddProjectFails) {
    // With the class revoked, the server can no longer create a project object, and AddProject has
    // to answer with a failure.
    CoRevokeClassObject(projectClassCookie);
    // The cookie no longer stands for a registration, so it must not be used again.
    projectClassCookie = 0;
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), E_FAIL);
}

// Follows OpenProjectDb through its checks: the project name, the databases other projects hold,
// and the client's membership. The event list and the call count at the end show which opens were
// stopped before they reached the project.
TEST_F(Requests, OpenProjectDbChecksTheProjectItsClientAndTheOtherProjectsDatabases) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(server->OpenProjectDb(40, B(L"Nope").Get(), B(L"Prov").Get(), B(L"").Get(), nullptr),
              E_FAIL);
    // A null name fails like an unknown one but sends no event: the list at the end has an entry
    // for "Nope" and none for this call.
    EXPECT_EQ(server->OpenProjectDb(40, nullptr, B(L"Prov").Get(), nullptr, nullptr), E_FAIL);

    ASSERT_EQ(server->AddProject(40, B(L"A").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* a = Project(L"A");
    // S_FALSE is neither plain success nor an error, so seeing it come back proves that the answer
    // is the project's own.
    a->forwardResult = S_FALSE;
    // One project: no comparison, the attach answers.
    EXPECT_EQ(server->OpenProjectDb(40, B(L"a").Get(), B(L"Prov").Get(), B(L"\\db\\a.mdb").Get(),
                                    nullptr),
              S_FALSE);
    {
        std::lock_guard<std::mutex> g(a->mu);
        // A holds the path in upper case while the requests below use lower case, so the conflicts
        // are found only if both the path and the connection text are compared without case.
        a->datasource = L"\\DB\\A.MDB";
        a->init = L"Provider=X;Data Source=\\DB\\A.MDB";
    }
    ASSERT_EQ(server->AddProject(40, B(L"B").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* b = Project(L"B");
    // The paths match, \DB\A.MDB against \db\a.mdb, although the provider texts "Prov" and
    // "Provider=X" differ. The report shows the path as /db/a.mdb, in the case the request used.
    EXPECT_EQ(server->OpenProjectDb(40, B(L"B").Get(), B(L"Prov").Get(), B(L"\\db\\a.mdb").Get(),
                                    nullptr),
              E_FAIL);
    // Here the whole connection text comes in the provider argument and matches A's init string
    // apart from case. The report then shows that text in place of a path.
    EXPECT_EQ(server->OpenProjectDb(40, B(L"B").Get(), B(L"provider=x;data source=\\db\\a.mdb").Get(),
                                    B(L"").Get(), nullptr),
              E_FAIL);
    // Set just before the first open that gets through to B. The two conflicts above were decided
    // without asking B.
    b->forwardResult = S_OK;
    EXPECT_EQ(server->OpenProjectDb(40, B(L"B").Get(), B(L"Prov").Get(), B(L"\\db\\b.mdb").Get(),
                                    nullptr),
              S_OK);

    // Client 0 is not listed by the project: refused. An unregistered client is refused and
    // does not become a member (nothing would ever end its membership).
    EXPECT_EQ(server->OpenProjectDb(0, B(L"B").Get(), B(L"Prov").Get(), B(L"\\db\\b.mdb").Get(), nullptr),
              E_FAIL);
    // Client 77 was never registered. The refusal must also leave B's client list as it was, which
    // the next check confirms.
    EXPECT_EQ(server->OpenProjectDb(77, B(L"B").Get(), B(L"Prov").Get(), B(L"\\db\\b.mdb").Get(),
                                    nullptr),
              E_FAIL);
    EXPECT_NE(b->HasClient(77), S_OK);

    // Eight opens give three events. The null name, the two successful attaches and the refused
    // clients 0 and 77 add none.
    EXPECT_EQ(sink->Seen(),
              (std::vector<Fired>{{1, 40, QOR_PM_ERR_PROJECT_UNKNOWN, L"Nope", true},
                                  {1, 40, QOR_PM_ERR_DB_IN_OTHER_PROJECT, L"A' '(/db/a.mdb)", true},
                                  {1, 40, QOR_PM_ERR_DB_IN_OTHER_PROJECT,
                                   L"A' '(provider=x;data source=\\db\\a.mdb)", true}}));
    std::vector<std::wstring> calls = b->Calls();
    // B was asked to attach once, for b.mdb. The two conflicts and the two refused clients never
    // reached it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"AttachDatabase"), 1);
}

// Projects on a database server conflict when they name one database on one server, however
// the strings are written otherwise (key order, case, role, password); another database or
// another server is no conflict.
TEST_F(Requests, ProjectsOnADatabaseServerConflictOnTheSameDatabaseOnly) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"A").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    {
        FakeProject* a = Project(L"A");
        std::lock_guard<std::mutex> g(a->mu);
        a->datasource = L"dbhost:5432";
        a->init = L"Provider=PostgreSQL;Data Source=dbhost:5432;Initial Catalog=plant;User ID=ann";
    }
    ASSERT_EQ(server->AddProject(40, B(L"B").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // B accepts whatever it is given, so an E_FAIL below can come only from the server's own
    // conflict check.
    Project(L"B")->forwardResult = S_OK;
    struct Case {
        const wchar_t* provider;
        HRESULT expected;
    };
    // The first case reorders the keys, changes the case of host and catalog, and has another user
    // and a password, yet it names dbhost:5432 and plant like A. The other two change one thing
    // each, the catalog to plant2 or the host to otherhost, and that is enough to avoid a
    // conflict.
    const Case cases[] = {
        {L"Initial Catalog=PLANT;User ID=bob;Password=s3cret;Data Source=DBHOST:5432;Provider=postgresql",
         E_FAIL},
        {L"Provider=PostgreSQL;Data Source=dbhost:5432;Initial Catalog=plant2;User ID=ann", S_OK},
        {L"Provider=PostgreSQL;Data Source=otherhost:5432;Initial Catalog=plant;User ID=ann", S_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server->OpenProjectDb(40, B(L"B").Get(), B(c.provider).Get(), B(L"").Get(), nullptr),
                  c.expected)
            << win::ToUtf8(c.provider);
    }
    // Of the three opens, the first alone conflicts, so there is one event.
    ASSERT_EQ(sink->Seen().size(), 1u);
    EXPECT_EQ(sink->Seen()[0].value, QOR_PM_ERR_DB_IN_OTHER_PROJECT);
    // The password came in with the refused request, not from project A, and must not be echoed
    // either.
    EXPECT_EQ(sink->Seen()[0].text.find(L"s3cret"), std::wstring::npos)
        << win::ToUtf8(sink->Seen()[0].text);
}

// Runs each forwarding request against a known, an unknown and, for some, a null project name. The
// requests fall into two groups: those that deal with files answer E_FAIL and send an event, the
// others answer E_INVALIDARG and send none.
TEST_F(Requests, ForwardsToANamedProjectPassItsAnswerOrReportTheUnknownName) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* p = Project(L"P");
    p->forwardResult = S_FALSE;  // passed through unchanged
    com::Variant empty;
    LONG n1 = 0, n2 = 0;
    VARIANT_BOOL flag = 0;
    VARIANT files, ids;
    // files and ids are plain VARIANTs, which start with undefined contents, so they must be
    // initialised before their addresses are handed to the server.
    VariantInit(&files);
    VariantInit(&ids);
    struct Case {
        // The name under which the fake records the call. It may differ from the server's method:
        // IsProjectDbIdle arrives as "IsDbIdle".
        const wchar_t* call;
        // Takes just the project name, so one entry can be run with different names while its
        // other arguments stay the same.
        std::function<HRESULT(BSTR)> run;
        HRESULT unknown;  // for a project that is not registered
        bool reports123;
    };
    const Case cases[] = {
        {L"AddFile",
         [&](BSTR n) { return server->AddProjectFile(40, n, B(L"a.dwg").Get(), 1, VARIANT_TRUE); },
         E_FAIL, true},
        {L"AddFiles",
         [&](BSTR n) { return server->AddProjectFiles(40, n, empty, empty, VARIANT_TRUE); }, E_FAIL,
         true},
        {L"RenameStarted",
         [&](BSTR n) { return server->RenameStarted(40, n, B(L"a.dwg").Get(), 1); }, E_FAIL, true},
        {L"RenameCompleted",
         [&](BSTR n) { return server->RenameCompleted(40, n, B(L"a").Get(), B(L"b").Get(), 1); },
         E_FAIL, true},
        {L"ProjectLoaded", [&](BSTR n) { return server->ProjectLoaded(40, n); }, E_INVALIDARG, false},
        {L"SetProjectVar", [&](BSTR n) { return server->SetProjectVar(40, n, B(L"V").Get(), empty); },
         E_INVALIDARG, false},
        {L"ResetProjectDb", [&](BSTR n) { return server->ResetProjectDb(40, n); }, E_INVALIDARG, false},
        {L"IsDbIdle", [&](BSTR n) { return server->IsProjectDbIdle(40, n, &n1, &n2); },
         E_INVALIDARG, false},
        {L"GetFromToAllReqd", [&](BSTR n) { return server->GetFromToAllReqd(40, n, &n1, &flag); },
         E_INVALIDARG, false},
        {L"GetFromToAllInfo",
         [&](BSTR n) { return server->GetFromToAllInfo(40, n, &files, &ids, &flag); }, E_INVALIDARG,
         false},
        {L"SetFromToAllDone", [&](BSTR n) { return server->SetFromToAllDone(40, n, VARIANT_TRUE); },
         E_INVALIDARG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.call)));
        // Events pile up in the sink over all the cases, so each case is judged by how far the
        // count has grown.
        size_t before = sink->Seen().size();
        // Asks for "p" while the project was added as "P": the forwards look names up without case
        // too.
        EXPECT_EQ(c.run(B(L"p").Get()), S_FALSE);
        // The last recorded call has to be this one. That rules out an S_FALSE that came from
        // somewhere other than the intended method.
        EXPECT_EQ(p->Calls().back(), c.call);
        EXPECT_EQ(c.run(B(L"Other").Get()), c.unknown);
        if (!c.reports123) {
            EXPECT_EQ(c.run(nullptr), E_INVALIDARG);
        }
        std::vector<Fired> seen = sink->Seen();
        if (c.reports123) {
            ASSERT_EQ(seen.size(), before + 1);
            EXPECT_EQ(seen.back(), (Fired{1, 40, QOR_PM_ERR_PROJECT_UNKNOWN, L"Other", true}));
        } else {
            EXPECT_EQ(seen.size(), before);
        }
    }
    // The file forwards need a registered client first.
    EXPECT_EQ(server->AddProjectFile(41, B(L"P").Get(), B(L"a.dwg").Get(), 1, VARIANT_TRUE), E_FAIL);
    // Neither the client nor the project is known here.
    EXPECT_EQ(server->AddProjectFiles(41, B(L"Other").Get(), empty, empty, VARIANT_TRUE), E_FAIL);
    // The project exists and the other out pointer is good, so the null pointer alone causes the
    // refusal.
    EXPECT_EQ(server->GetFromToAllReqd(40, B(L"P").Get(), nullptr, &flag), E_INVALIDARG);
    EXPECT_EQ(server->GetFromToAllInfo(40, B(L"P").Get(), nullptr, &ids, &flag), E_INVALIDARG);
}

// The flag picks between the two texts a project holds: its init string for VARIANT_TRUE, its data
// source otherwise.
TEST_F(Requests, GetProjectDbAnswersTheInitStringOnlyForVariantTrue) {
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* p = Project(L"P");
    {
        std::lock_guard<std::mutex> g(p->mu);
        p->datasource = L"\\db\\p.mdb";
        p->init = L"Provider=X";
    }
    com::Bstr db;
    ASSERT_EQ(server->GetProjectDb(B(L"P").Get(), VARIANT_TRUE, db.Put()), S_OK);
    EXPECT_EQ(db.View(), L"Provider=X");
    // 1 is not VARIANT_TRUE, which is -1, so this asks for the data source.
    ASSERT_EQ(server->GetProjectDb(B(L"P").Get(), 1, db.Put()), S_OK);
    EXPECT_EQ(db.View(), L"\\db\\p.mdb");
    // A missing out pointer has its own code, E_POINTER, while an unknown or null project name
    // gives E_INVALIDARG.
    EXPECT_EQ(server->GetProjectDb(B(L"P").Get(), VARIANT_TRUE, nullptr), E_POINTER);
    EXPECT_EQ(server->GetProjectDb(B(L"Q").Get(), VARIANT_TRUE, db.Put()), E_INVALIDARG);
    EXPECT_EQ(server->GetProjectDb(nullptr, VARIANT_TRUE, db.Put()), E_INVALIDARG);
    // An error from the project itself must come through instead of an empty text with S_OK.
    p->datasourceResult = E_FAIL;
    EXPECT_EQ(server->GetProjectDb(B(L"P").Get(), VARIANT_TRUE, db.Put()), E_FAIL);
}

// The setup grows step by step, because the answer depends on the client being registered, on its
// having an active project, and on some project accepting the file.
TEST_F(Requests, WorkingFileAndCheckFileGoToEveryProjectForAClientWithAnActiveProject) {
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(server->SetWorkingFile(41, B(L"a").Get(), B(L"t").Get(), VARIANT_TRUE),
              E_FAIL);  // unknown client
    EXPECT_EQ(server->SetWorkingFile(40, B(L"a").Get(), B(L"t").Get(), VARIANT_TRUE),
              S_OK);  // no active project
    // The active project is merely a name to the server at this point: setting "P" succeeds
    // although no project P has been added.
    ASSERT_EQ(server->SetActiveProject(40, B(L"P").Get()), S_OK);
    EXPECT_EQ(server->SetWorkingFile(40, B(L"a").Get(), B(L"t").Get(), VARIANT_TRUE),
              E_FAIL);  // no project at all
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"Q").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // S_FALSE from a project does not count as accepting the file, so with both projects answering
    // it the request as a whole fails.
    Project(L"P")->forwardResult = S_FALSE;
    Project(L"Q")->forwardResult = S_FALSE;
    EXPECT_EQ(server->SetWorkingFile(40, B(L"a").Get(), B(L"t").Get(), VARIANT_TRUE),
              E_FAIL);  // nobody accepts
    EXPECT_EQ(server->CheckFile(40, B(L"a").Get(), VARIANT_TRUE), E_FAIL);
    // One S_OK is enough for the whole request, even though P still answers S_FALSE.
    Project(L"Q")->forwardResult = S_OK;
    EXPECT_EQ(server->SetWorkingFile(40, B(L"a").Get(), B(L"t").Get(), VARIANT_TRUE), S_OK);
    EXPECT_EQ(server->CheckFile(40, B(L"a").Get(), VARIANT_TRUE), S_OK);
    std::vector<std::wstring> calls = Project(L"P")->Calls();
    // P was asked both times SetWorkingFile was called after it was added. The two earlier calls
    // had no project to go to, and CheckFile is recorded under another name.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"SetWorkingFile"), 2);

    // Starts as VARIANT_TRUE so that a VARIANT_FALSE afterwards proves the server wrote it. The
    // same is done below for the unregistered client, where the value must be written although the
    // call fails.
    VARIANT_BOOL inProject = VARIANT_TRUE;
    EXPECT_EQ(server->DwgInProject(40, B(L"a").Get(), &inProject), S_OK);
    EXPECT_EQ(inProject, VARIANT_FALSE);
    inProject = VARIANT_TRUE;
    EXPECT_EQ(server->DwgInProject(41, B(L"a").Get(), &inProject), E_FAIL);
    EXPECT_EQ(inProject, VARIANT_FALSE);
}

TEST_F(Requests, SetFromToReachesEveryProjectAndTheOtherClientsWindows) {
    ClientWindow& mine = Window();
    ClientWindow& other = Window();
    ASSERT_EQ(Register(40, mine.hwnd()), S_OK);
    ASSERT_EQ(Register(41, other.hwnd()), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // P was added with VARIANT_FALSE, so the VARIANT_TRUE found in it next must come from this
    // call.
    EXPECT_EQ(server->SetFromTo(40, VARIANT_TRUE), S_OK);
    EXPECT_EQ(Project(L"P")->fromTo, VARIANT_TRUE);
    // The client that made the change gets no message about it; client 41's window gets exactly
    // one.
    EXPECT_TRUE(mine.Got().empty());
    EXPECT_EQ(other.Got(), (Messages{{QOR_PM_FROM_TO_CHANGED, 0}}));
}

// Adds one drawing on disk to lock. The file has to exist, since LockFiles lists a missing one as
// failed.
class Locks : public Requests {
protected:
    void SetUp() override {
        Requests::SetUp();
        ASSERT_TRUE(dir.ok());
        dir.Write("a.dwg", "A");
        // A single string stands in for a list of one file.
        file = com::Variant::Str(dir.Win(L"a.dwg"));
    }
    // Expects S_OK from the query itself even for a client that is not registered; such a client
    // simply holds no locks.
    bool Locked(DWORD client) {
        VARIANT_BOOL locked = 0;
        EXPECT_EQ(server->FilesLocked(client, &locked), S_OK);
        return locked == VARIANT_TRUE;
    }
    // VARIANT_TRUE for dolock takes the locks and VARIANT_FALSE gives them back. Tests pass the
    // same failed variant again and again, which is why it is cleared on the way in.
    HRESULT Lock(DWORD client, const VARIANT& list, VARIANT_BOOL dolock, com::Variant* failed) {
        VariantClear(failed);  // an out parameter: the server does not free what it held
        return server->LockFiles(client, list, dolock, failed);
    }
    qortest::TempFolder dir;
    com::Variant file;
};

TEST_F(Locks, LockFilesBelongToTheMappedClientAndStepTheDialogWhenUnlocking) {
    ClientWindow& dialog = Window();
    com::Variant failed;
    EXPECT_EQ(Lock(40, file, VARIANT_TRUE, &failed), E_FAIL);  // no locker before the first client
    ASSERT_EQ(Register(40), S_OK);
    // Names the window that is told about unlocking progress for client 40.
    ASSERT_EQ(server->SetClientUpdateDlg(40, reinterpret_cast<uintptr_t>(dialog.hwnd()), nullptr),
              S_OK);
    ASSERT_EQ(Lock(0, file, VARIANT_TRUE, &failed), S_OK);  // 0 is client 40
    EXPECT_TRUE(Locked(40));
    EXPECT_TRUE(dialog.Got().empty());
    // The lock was taken as client 0 and is given back as client 40, which works because both
    // stand for the same client.
    ASSERT_EQ(Lock(40, file, VARIANT_FALSE, &failed), S_OK);
    // One file unlocked makes one step. Locking it sent nothing, as checked before the unlock.
    EXPECT_EQ(dialog.Got(), (Messages{{QOR_UI_UPDATE_STEP, 0}}));
    EXPECT_FALSE(Locked(40));

    com::Variant missing = com::Variant::Str(dir.Win(L"missing.dwg"));
    // A file that cannot be locked gives S_FALSE, not an error, and comes back in an array of
    // variants.
    EXPECT_EQ(Lock(40, missing, VARIANT_TRUE, &failed), S_FALSE);
    EXPECT_EQ(failed.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(Lock(40, file, VARIANT_TRUE, &failed), S_OK);
    EXPECT_EQ(server->UnlockAllFiles(40), S_OK);
    EXPECT_FALSE(Locked(40));
    EXPECT_EQ(server->FilesLocked(40, nullptr), E_INVALIDARG);
}

// Only a registered client takes locks, and its locks go when it leaves.
TEST_F(Locks, OnlyARegisteredClientLocksAndItsLocksGoWhenItLeaves) {
    com::Variant failed;
    // With client 40 registered the server is ready to lock, so the refusals below are about
    // client 41 and not about a missing first client.
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(Lock(41, file, VARIANT_TRUE, &failed), E_FAIL);
    EXPECT_FALSE(Locked(41));
    // Unlocking is refused for an unregistered client just as locking is.
    EXPECT_EQ(Lock(41, file, VARIANT_FALSE, &failed), E_FAIL);
    ASSERT_EQ(Register(41), S_OK);
    ASSERT_EQ(Lock(41, file, VARIANT_TRUE, &failed), S_OK);
    EXPECT_TRUE(Locked(41));
    // Client 41 leaves without unlocking, so unregistering has to release what it held.
    ASSERT_EQ(Unregister(41), S_OK);
    EXPECT_FALSE(Locked(41));
    // The file is free for another client.
    ASSERT_EQ(Lock(40, file, VARIANT_TRUE, &failed), S_OK);
    EXPECT_TRUE(Locked(40));
}

TEST_F(Locks, FaultLocksAreTakenAskedForAndReleasedUnderOneClientId) {
    // Client 0 stands for the first client in all three calls, so locks taken as 0 are seen
    // and released as 0.
    com::Variant failed;
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Lock(0, file, VARIANT_TRUE, &failed), S_OK);
    EXPECT_TRUE(Locked(0));
    EXPECT_TRUE(Locked(40));
    EXPECT_EQ(server->UnlockAllFiles(0), S_OK);
    EXPECT_FALSE(Locked(40));
}

// A script manager that records the server's requests.
class FakeScripts : public QorPmScriptManagerPort {
public:
    // Records the arguments for the test to compare and hands back the prepared lists and id. An
    // idToGive of 0 plays a manager that refuses the script.
    DWORD AddScript(DWORD cookie, DWORD client, const std::wstring& scr, const std::wstring& dwg,
                    const std::wstring& project, bool visible, bool async,
                    std::vector<std::wstring>* files, std::wstring* post) override {
        added.push_back({cookie, client, scr, dwg, project, visible, async});
        *files = filesToGive;
        *post = postToGive;
        return idToGive;
    }
    bool Execute(DWORD client, DWORD script) override {
        log.push_back(L"Execute " + std::to_wstring(client) + L" " + std::to_wstring(script));
        return answer;
    }
    void CancelScripts(DWORD client, DWORD script) override {
        log.push_back(L"Cancel " + std::to_wstring(client) + L" " + std::to_wstring(script));
    }
    // Logs just the drawing, so the ids the server passes are not checked through this entry.
    bool OpenDwgInScript(DWORD, DWORD, const std::wstring& dwg) override {
        log.push_back(L"Open " + dwg);
        return answer;
    }
    bool SetVisibility(DWORD, DWORD, bool visible) override {
        log.push_back(visible ? L"Visible" : L"Hidden");
        return answer;
    }
    bool MapExpression(const std::wstring& lisp, const std::wstring&, const std::wstring&) override {
        log.push_back(L"Map " + lisp);
        return answer;
    }
    // Answers the same for any project and client and leaves no log entry, so the log holds just
    // the forwarded requests.
    bool IsScriptRunningFor(const std::wstring&, DWORD) override { return runningForOther; }

    // The defaulted comparison covers all seven fields, so one check against an expected Added
    // also catches swapped arguments.
    struct Added {
        DWORD cookie, client;
        std::wstring scr, dwg, project;
        bool visible, async;
        bool operator==(const Added&) const = default;
    };
    std::vector<Added> added;
    std::vector<std::wstring> log;
    std::vector<std::wstring> filesToGive;
    std::wstring postToGive;
    DWORD idToGive = 5;
    // Shared by Execute, OpenDwgInScript, SetVisibility and MapExpression. CancelScripts returns
    // nothing and so cannot refuse.
    bool answer = true;
    bool runningForOther = false;
};

class Scripts : public Requests {
protected:
    void SetUp() override {
        Requests::SetUp();
        scripts = std::make_shared<FakeScripts>();
        // The fixture keeps its own reference, so a test can read the fake's records or change its
        // answers while the server uses it.
        services->scripts = scripts;
    }
    // Passes 1 for visible, which is not VARIANT_TRUE, and VARIANT_TRUE for async. The manager
    // should therefore see false and true.
    HRESULT Add(DWORD client, ULONG* id, com::Variant* files, com::Bstr* post) {
        VariantClear(files);  // an out parameter: the server does not free what it held
        return server->AddScript(client, B(L"\\s\\run.scr").Get(), B(L"\\d\\a.dwg").Get(), 1,
                                 VARIANT_TRUE, id, files, post->Put());
    }
    std::shared_ptr<FakeScripts> scripts;
};

// The fake is in place, but no client has registered, and none of these requests gets as far as
// the fake. Once a client has registered, even a cancel sent for an unregistered one reaches it,
// as TheOtherScriptRequestsGoToTheManager shows.
TEST_F(Scripts, WithoutAScriptManagerEveryRequestFails) {
    ULONG id = 9;
    com::Variant files;
    com::Bstr post;
    EXPECT_EQ(Add(40, &id, &files, &post), E_FAIL);
    EXPECT_EQ(server->ExecuteScript(40, 1), E_FAIL);
    EXPECT_EQ(server->MapScriptExpression(B(L"a").Get(), B(L"b").Get(), B(L"c").Get()), E_FAIL);
    EXPECT_EQ(server->OpenDwgInScript(40, 1, B(L"a").Get()), E_FAIL);
    EXPECT_EQ(server->SetScriptVisibility(40, 1, VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(server->CmdFailed(40, 1), E_FAIL);
    EXPECT_EQ(server->CmdCancelled(40, 1), S_OK);  // only its server side
    EXPECT_EQ(server->DlgCancelled(40), S_OK);
    EXPECT_TRUE(scripts->log.empty());
}

TEST_F(Scripts, TheProcessManagerRefusesAMissingScriptAndAnUnknownDirective) {
    // Taken out before the first client registers, so the fake cannot be the one that answers
    // below.
    services->scripts.reset();
    ASSERT_EQ(Register(40), S_OK);
    ULONG id = 9;
    com::Variant files;
    com::Bstr post;
    EXPECT_EQ(Add(40, &id, &files, &post), E_FAIL);
    // Started at 9: a failed AddScript must still write the id, as 0.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(server->ExecuteScript(40, 0), E_FAIL);
    EXPECT_EQ(server->MapScriptExpression(B(L"a").Get(), B(L"b").Get(), B(L"c").Get()), E_FAIL);
}

TEST_F(Scripts, AddScriptHandsTheClientsActiveProjectOnAndReturnsTheLists) {
    ASSERT_EQ(Register(40), S_OK);
    // No project of that name is added. The active name alone goes on to the manager.
    ASSERT_EQ(server->SetActiveProject(40, B(L"Plant1").Get()), S_OK);
    scripts->filesToGive = {L"\\d\\a.dwg", L"\\d\\b.dwg"};
    scripts->postToGive = L"(post)";
    ULONG id = 0;
    com::Variant files;
    com::Bstr post;
    ASSERT_EQ(Add(40, &id, &files, &post), S_OK);
    EXPECT_EQ(id, 5u);
    ASSERT_EQ(files.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(com::VectorLength(files.parray), 2u);
    // The array counts from 0, so index 1 is the second file, b.dwg.
    LONG i = 1;
    com::Variant second;
    // Copies the element out, so the array in files keeps its own string.
    SafeArrayGetElement(files.parray, &i, &second);
    EXPECT_EQ(second.vt, VT_BSTR);
    EXPECT_EQ(com::View(second.bstrVal), L"\\d\\b.dwg");
    EXPECT_EQ(post.View(), L"(post)");
    ASSERT_EQ(scripts->added.size(), 1u);
    EXPECT_EQ(scripts->added[0],
              (FakeScripts::Added{object->ServerCookie(), 40, L"\\s\\run.scr", L"\\d\\a.dwg",
                                  L"Plant1", false, true}));  // visible 1 is not VARIANT_TRUE

    // An id of 0 from the manager means the script was not taken, and the server turns that into
    // E_FAIL.
    scripts->idToGive = 0;
    EXPECT_EQ(Add(40, &id, &files, &post), E_FAIL);
    EXPECT_EQ(Add(41, &id, &files, &post), E_FAIL);  // unknown client
}

TEST_F(Scripts, AProjectScriptedForAnotherClientIsRefusedWithError138) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    // The fake now claims a running script whatever it is asked, so the differing answers below
    // come from the server's own conditions.
    scripts->runningForOther = true;
    ULONG id = 0;
    com::Variant files;
    com::Bstr post;
    // Without an active project the check does not apply.
    EXPECT_EQ(Add(40, &id, &files, &post), S_OK);
    ASSERT_EQ(server->SetActiveProject(40, B(L"Plant1").Get()), S_OK);
    EXPECT_EQ(Add(40, &id, &files, &post), S_OK);  // nobody else has it active
    // Now both clients have Plant1 active and a script is reported running, which together make
    // the server refuse client 40.
    ASSERT_EQ(server->SetActiveProject(41, B(L"Plant1").Get()), S_OK);
    EXPECT_EQ(Add(40, &id, &files, &post), E_FAIL);
    // Of the three calls so far, just the last was refused, so there is one event.
    EXPECT_EQ(sink->Seen(), (std::vector<Fired>{{1, 40, QOR_PM_ERR_PROJECT_SCRIPTED, L"", false}}));
    // Sharing an active project is no obstacle in itself: with no script running, the same call
    // succeeds.
    scripts->runningForOther = false;
    EXPECT_EQ(Add(40, &id, &files, &post), S_OK);
}

// Sends the remaining requests through and compares the manager's log as one ordered list, so a
// missing, extra or misplaced call fails the test.
TEST_F(Scripts, TheOtherScriptRequestsGoToTheManager) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ClientWindow& window = Window();
    ASSERT_EQ(Register(40, window.hwnd()), S_OK);
    EXPECT_EQ(server->ExecuteScript(40, 3), S_OK);
    EXPECT_EQ(server->MapScriptExpression(B(L"(x)").Get(), B(L"#QOR_PDSX_OPEN").Get(), B(L"").Get()),
              S_OK);
    EXPECT_EQ(server->OpenDwgInScript(40, 3, B(L"\\d\\c.dwg").Get()), S_OK);
    EXPECT_EQ(server->SetScriptVisibility(40, 3, VARIANT_TRUE), S_OK);
    // A failed command cancels its script: it is logged as "Cancel 40 3", the same as the
    // cancelled command after it.
    EXPECT_EQ(server->CmdFailed(40, 3), S_OK);
    EXPECT_EQ(server->CmdCancelled(40, 3), S_OK);
    EXPECT_EQ(server->CmdCancelled(41, 3), S_OK);  // not registered: nothing posted
    // The dialog call has no script id and is passed on with script 0, logged as "Cancel 40 0".
    EXPECT_EQ(server->DlgCancelled(40), S_OK);
    EXPECT_EQ(scripts->log, (std::vector<std::wstring>{L"Execute 40 3", L"Map (x)", L"Open \\d\\c.dwg",
                                                       L"Visible", L"Cancel 40 3", L"Cancel 40 3",
                                                       L"Cancel 41 3", L"Cancel 40 0"}));
    // The four failure and cancel calls post a single message to client 40's window between them.
    EXPECT_EQ(window.Got(), (Messages{{QOR_PM_CMD_CANCELLED, 0}}));
    EXPECT_EQ(sink->Seen(), (std::vector<Fired>{{2, 40, VARIANT_FALSE, L"", false}}));
    // A refusal by the manager must reach the caller as E_FAIL.
    scripts->answer = false;
    EXPECT_EQ(server->ExecuteScript(40, 3), E_FAIL);
    EXPECT_EQ(server->OpenDwgInScript(40, 3, B(L"x").Get()), E_FAIL);
    EXPECT_EQ(server->SetScriptVisibility(40, 3, VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(server->MapScriptExpression(B(L"(x)").Get(), B(L"").Get(), B(L"").Get()), E_FAIL);
}

}  // namespace
}  // namespace srvtest
