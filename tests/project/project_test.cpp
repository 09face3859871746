// The project COM object: identity and clients, closing, the database attach and its reports,
// the forwards with their argument checks, the project variables, the error report, and the
// settings and from/to pass on a real project database.
#include <gtest/gtest.h>

#include <atomic>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "libs/gravmere/command.h"
#include "platform/com/safearray.h"
#include "project/file.h"
#include "platform/win/module.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "project/file_wnd.h"
#include "project/project.h"
#include "interfaces/messages.h"
#include "support.h"
#include "tests/worker/com_fakes.h"
#include "worker/global_table.h"
#include "worker/server_window.h"
#include "worker/task_queue.h"
#include "tests/platform/win/lock_death_cases.h"

// Reaches the project's identity as its members do, holding only the locks asked for.
struct QorPrProjectTestPeer {
    // Takes just the locks asked for, so a test can leave one out and see the check fire. The
    // static thread analysis is off because it cannot follow locks taken on a condition.
    QOR_NO_THREAD_SAFETY_ANALYSIS static void ChangeName(QorPrProject& project, bool projectLock,
                                                         bool identityLock, const std::wstring& name) {
        // The project lock is taken before the identity lock. The optional keeps it to the end of
        // the function, so it is released after the identity lock, which is unlocked by hand.
        std::optional<QorWtMutexLock> held;
        if (projectLock) held.emplace(project.projectLock_, INFINITE);
        if (identityLock) project.identityMutex_.lock();
        project.IdentityToChange().name = name;
        if (identityLock) project.identityMutex_.unlock();
    }
    // Takes no lock at all, so with the caller holding none either, IdentityToRead meets an unheld
    // identity lock.
    QOR_NO_THREAD_SAFETY_ANALYSIS static std::wstring ReadName(QorPrProject& project) {
        return project.IdentityToRead().name;
    }
};

namespace {

using project_test::Report;
using project_test::TempFolder;
using project_test::WaitFor;

constexpr const wchar_t* kProvider = L"Microsoft.ACE.OLEDB.12.0";

// The server as a project sees it: it records RegisterError.
class RecordingServer : public qortest::NotImplementedServer {
public:
    // Copies the text into a wstring, so a report stays readable after the caller frees its BSTR.
    // The mutex is there because reports can be read on the test's thread while another thread
    // makes one.
    HRESULT RegisterError(ULONG client, LONG errCode, BSTR errInfo) override {
        std::lock_guard<std::mutex> g(mu);
        reports.push_back({errCode, std::wstring(com::View(errInfo)), client});
        return S_OK;
    }
    // Returns a copy made under the lock, so a test can walk the list without holding the mutex.
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> g(mu);
        return reports;
    }
    std::vector<LONG> Codes() {
        // Goes through Reports() instead of locking here as well: std::mutex is not recursive, so
        // holding it around that call would deadlock.
        std::vector<LONG> codes;
        for (const Report& r : Reports()) codes.push_back(r.code);
        return codes;
    }
    std::mutex mu;
    std::vector<Report> reports;
};

// Gives each test a fresh project named Plant1, a recording server in the global interface table
// and an empty folder. The project is not told of the server: a test that expects reports first
// passes serverCookie_ to SetPmCookie.
class ProjectTest : public ::testing::Test {
protected:
    // The order matters: the global table must exist before the server is registered in it, and
    // the project must hold a cookie of its own there as soon as it is created.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        bool created = false;
        ASSERT_EQ(QorWtGit::Create(&created), S_OK);
        // Remembers whether this call made the table, so that TearDown releases only a table this
        // fixture created.
        createdTable_ = created;
        server_ = qortest::Make<RecordingServer>(&serverRaw_);
        ASSERT_EQ(QorWtGit::Get()->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(serverRaw_),
                                                             IID_IQorPmServer, &serverCookie_),
                  S_OK);
        ASSERT_EQ(com::Object<QorPrProject>::Create(&object_), S_OK);
        project_ = com::ComPtr<IQorPrProject>::Adopt(static_cast<IQorPrProject*>(object_));
        ASSERT_NE(object_->OwnCookieForTest(), 0u);
        com::Bstr name(L"Plant1");
        ASSERT_EQ(project_->put_Project(name.Get()), S_OK);
    }
    void TearDown() override {
        // Some tests have already closed the project by now, so Close has to bear a second call.
        // It comes before the Reset because object_ is a plain pointer to the object project_
        // holds, and is not to be used afterwards.
        object_->Close();
        project_.Reset();
        // The server leaves the table while the table still exists, and before the fixture drops
        // its own reference to it.
        QorWtGit::Get()->RevokeInterfaceFromGlobal(serverCookie_);
        server_.Reset();
        if (createdTable_) QorWtGit::Release();
    }
    QorPrProjectImpl& State() { return object_->StateForTest(); }
    // A list (VT_ARRAY | VT_VARIANT) of one value.
    static com::Variant ListOf(const com::Variant& value) {
        com::Variant list;
        list.vt = VT_ARRAY | VT_VARIANT;
        list.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        LONG i = 0;
        // SafeArrayPutElement stores its own copy of the VARIANT, so the caller keeps its value.
        // The cast is needed only because the API takes a non-const pointer.
        SafeArrayPutElement(list.parray, &i, const_cast<com::Variant*>(&value));
        return list;
    }
    // Client 40 is the one that reports of a failed attach must name. The last argument is an
    // empty string in every attach of these tests.
    HRESULT Attach(const std::wstring& provider, const std::wstring& mdb) {
        com::Bstr p(provider), m(mdb), i(L"");
        return project_->AttachDatabase(40, p.Get(), m.Get(), i.Get());
    }
    // Runs one statement on a second connection of the project's database.
    bool Sql(const std::wstring& text, std::wstring* firstValue = nullptr) {
        // Returns false when no connection can be had, when the statement fails, or when a first
        // value is asked for and there is no row; firstValue is then left as it was. FieldAsString
        // counts columns from 1.
        QorPrDbDatastore& store = State().GetDatastore();
        QorOleDbConnection* c = store.CloneConnection();
        if (c == nullptr) return false;
        QorOleDbCommand command;
        command.SetConnection(c);
        command.SetCommandText(text);
        bool ok = command.Execute() == kStatusOk;
        if (ok && firstValue != nullptr) {
            ok = command.FetchNext() == kStatusOk;
            if (ok) *firstValue = command.FieldAsString(1);
        }
        // The command uses the connection, so it is closed before the connection goes back to the
        // datastore, also after a failed statement.
        command.Close();
        store.ReleaseConnection(c);
        return ok;
    }

    TempFolder dir_;
    bool createdTable_ = false;
    RecordingServer* serverRaw_ = nullptr;
    com::ComPtr<com::Object<RecordingServer>> server_;
    DWORD serverCookie_ = 0;
    com::Object<QorPrProject>* object_ = nullptr;
    com::ComPtr<IQorPrProject> project_;
};

// Client 40 is added twice but listed once: a single RemoveClient(40) leaves only 41, and the
// removal of 41 then empties the list and closes the project.
TEST_F(ProjectTest, ClientsAreListedOnceAndTheLastOneClosesTheProject) {
    ASSERT_EQ(project_->AddClient(40), S_OK);
    ASSERT_EQ(project_->AddClient(40), S_OK);
    ASSERT_EQ(project_->AddClient(41), S_OK);
    EXPECT_EQ(project_->HasClient(41), S_OK);
    EXPECT_EQ(project_->HasClient(42), E_FAIL);
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the first check also proves that
    // RemoveClient writes the value.
    VARIANT_BOOL release = 7;
    ASSERT_EQ(project_->RemoveClient(42, &release), S_OK);  // not listed, others remain
    EXPECT_EQ(release, VARIANT_FALSE);
    ASSERT_EQ(project_->RemoveClient(40, &release), S_OK);
    EXPECT_EQ(release, VARIANT_FALSE);
    EXPECT_FALSE(object_->ClosedForTest());
    // No server window: the last client's leaving closes the project at once.
    ASSERT_EQ(QorWtServerWindow::Get(), nullptr);
    // Read while the project is still open, so the fetch below can show that closing took this
    // very cookie out of the table.
    DWORD cookie = object_->OwnCookieForTest();
    ASSERT_EQ(project_->RemoveClient(41, &release), S_OK);
    EXPECT_EQ(release, VARIANT_TRUE);
    EXPECT_TRUE(object_->ClosedForTest());
    com::ComPtr<IQorPrProject> fetched;
    EXPECT_TRUE(FAILED(QorWtGit::Fetch(cookie, &fetched)));
    // Again with the list empty: released again, nothing breaks.
    ASSERT_EQ(project_->RemoveClient(41, &release), S_OK);
    EXPECT_EQ(release, VARIANT_TRUE);
}

// RemoveClient answers that the project is released, but the closing itself comes later: a message
// reaches the window's thread, which fetches the project by its cookie and calls Callback.
TEST_F(ProjectTest, WithAServerWindowTheProjectClosesInItsCallback) {
    // The server window's stand-in: a window whose thread calls Callback for the message.
    struct Window {
        HWND hwnd = nullptr;
        static LRESULT Proc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
            // The message carries the callback code in wParam and the project's cookie in lParam.
            // The project is fetched from the global table because this runs on another thread
            // than the test; a project already gone makes the fetch fail and the message is
            // dropped.
            if (msg == WM_PM_PROJECT_CALLBACK) {
                com::ComPtr<IQorPrProject> p;
                if (SUCCEEDED(QorWtGit::Fetch(static_cast<DWORD>(lParam), &p)) && p)
                    p->Callback(static_cast<ULONG>(wParam));
            }
            // A nonzero answer is needed for WM_NCCREATE: with 0, CreateWindowExW would give up
            // and return null.
            return 1;
        }
    };
    // Hands the window to the test once it exists. The window must be created on the thread that
    // runs the message loop, since its messages are delivered only there.
    std::promise<HWND> made;
    std::thread thread([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = Window::Proc;
        wc.lpszClassName = L"ProjectTestServerWnd";
        RegisterClassExW(&wc);
        HWND hwnd = CreateWindowExW(0, L"ProjectTestServerWnd", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, nullptr, nullptr);
        made.set_value(hwnd);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // Runs on the thread that created the window, as DestroyWindow requires.
        DestroyWindow(hwnd);
    });
    HWND hwnd = made.get_future().get();
    ASSERT_NE(hwnd, nullptr);
    // From here on the project finds a server window, so the last client's leaving takes the
    // callback path instead of closing at once.
    QorWtServerWindow::Set(hwnd);

    ASSERT_EQ(project_->AddClient(40), S_OK);
    VARIANT_BOOL release = 0;
    ASSERT_EQ(project_->RemoveClient(40, &release), S_OK);
    EXPECT_EQ(release, VARIANT_TRUE);
    // The close happens on the window's thread, so it has to be waited for rather than checked
    // directly.
    EXPECT_TRUE(WaitFor([&] { return object_->ClosedForTest(); }, 5000));

    // The window is withdrawn before its thread ends, so nothing later finds a dead handle.
    // WM_QUIT then makes GetMessageW return 0, which ends the loop and lets the join return.
    QorWtServerWindow::Set(nullptr);
    PostThreadMessageW(GetWindowThreadProcessId(hwnd, nullptr), WM_QUIT, 0, 0);
    thread.join();
}

// Codes 1 and 2 leave the project open even though it has no clients; code 3 leaves it open
// because client 40 is listed when it runs.
TEST_F(ProjectTest, CallbackClosesOnlyForCode3WithoutClients) {
    EXPECT_EQ(project_->Callback(1), S_OK);
    EXPECT_EQ(project_->Callback(2), S_OK);
    EXPECT_FALSE(object_->ClosedForTest());
    ASSERT_EQ(project_->AddClient(40), S_OK);  // a client came back before the callback ran
    EXPECT_EQ(project_->Callback(3), S_OK);
    EXPECT_FALSE(object_->ClosedForTest());
}

// Each failure has its own code, and its text names what could not be used: the database path when
// one was given, else the provider. The third case has an empty path, so its text is
// Other.Provider.1.
TEST_F(ProjectTest, AttachReportsWhatFailed) {
    struct Case {
        const wchar_t* what;
        std::wstring provider;
        std::wstring mdb;
        LONG code;
    };
    // The file exists but holds 4096 times the letter x, so the attach gets past the folder and
    // fails on the content: 121 and not 120.
    dir_.Write("garbage.mdb", std::string(4096, 'x'));
    const Case cases[] = {
        {L"missing folder", kProvider, dir_.Win(L"nowhere\\p.mdb"), 120},
        {L"not a database", kProvider, dir_.Win(L"garbage.mdb"), 121},
        {L"unknown provider", L"Other.Provider.1", L"", 122},
    };
    ASSERT_EQ(project_->SetPmCookie(serverCookie_), S_OK);
    for (const Case& c : cases) {
        serverRaw_->reports.clear();
        EXPECT_EQ(Attach(c.provider, c.mdb), E_FAIL) << win::ToUtf8(c.what);
        std::vector<Report> reports = serverRaw_->Reports();
        ASSERT_GE(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, c.code);
        EXPECT_EQ(reports[0].text, c.mdb.empty() ? c.provider : c.mdb);
        EXPECT_EQ(reports[0].client, 40u);
        // A second report is optional. When there is one it carries code 0 and some text, whose
        // wording is not pinned here.
        if (reports.size() > 1) {
            EXPECT_EQ(reports[1].code, 0);
            EXPECT_FALSE(reports[1].text.empty());
        }
    }
    EXPECT_FALSE(State().IsAttached());
}

TEST_F(ProjectTest, FaultAnAttachReportNeverShowsAPassword) {
    ASSERT_EQ(project_->SetPmCookie(serverCookie_), S_OK);
    // A whole connection string is passed as the provider, with an empty path. By the rule for
    // attach reports the provider would then be the reported text, and that would show the
    // password.
    std::wstring secret = L"Provider=Other.Provider.1;Data Source=" + dir_.Win(L"p.mdb") +
                          L";Password=s3cret";
    EXPECT_EQ(Attach(secret, L""), E_FAIL);
    ASSERT_FALSE(serverRaw_->Reports().empty());
    EXPECT_EQ(serverRaw_->Reports()[0].code, 122);
    for (const Report& r : serverRaw_->Reports())
        EXPECT_EQ(r.text.find(L"s3cret"), std::wstring::npos);
    // Attached with a password, the project answers its init string without it.
    const std::wstring withPassword = L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" +
                                      dir_.Win(L"p.mdb") + L";Jet OLEDB:Database Password=s3cret";
    ASSERT_EQ(Attach(withPassword, dir_.Win(L"p.mdb")), S_OK);
    com::Bstr ds, init;
    ASSERT_EQ(project_->GetDatasource(ds.Put(), init.Put()), S_OK);
    EXPECT_EQ(init.Str().find(L"s3cret"), std::wstring::npos) << win::ToUtf8(init.Str());
    // Only the value is masked, with five asterisks; the keyword stays, so the init string still
    // tells that a password was set.
    EXPECT_NE(init.Str().find(L"Jet OLEDB:Database Password=*****"), std::wstring::npos)
        << win::ToUtf8(init.Str());
    // The masked string is only what GetDatasource shows: an attach with the real password must
    // still be recognised as the same one.
    EXPECT_EQ(Attach(withPassword, dir_.Win(L"p.mdb")), S_OK);  // the same attach again
}

TEST_F(ProjectTest, AttachOnceThenTheSameProviderAgainOrAnotherOne) {
    ASSERT_EQ(project_->SetPmCookie(serverCookie_), S_OK);
    std::wstring mdb = dir_.Win(L"plant1.mdb");
    com::Bstr ds, init;
    ASSERT_EQ(project_->GetDatasource(ds.Put(), init.Put()), S_OK);  // not attached: untouched
    // The call succeeds without a database, so S_OK alone does not mean there is a data source; a
    // caller has to look at the strings.
    EXPECT_EQ(ds.Get(), nullptr);
    ASSERT_EQ(Attach(kProvider, mdb), S_OK);  // made on the spot
    EXPECT_TRUE(State().IsAttached());
    EXPECT_EQ(Attach(L"microsoft.ace.oledb.12.0", mdb), S_OK);  // same, another case
    EXPECT_TRUE(serverRaw_->Reports().empty());
    // A project keeps its first provider. Another one is refused with 124 even for the same file,
    // and the first attach stays in force, as the GetDatasource below shows.
    EXPECT_EQ(Attach(L"Microsoft.Jet.OLEDB.4.0", mdb), E_FAIL);
    ASSERT_EQ(serverRaw_->Codes(), std::vector<LONG>{124});
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // the project's name in brackets.
    EXPECT_EQ(serverRaw_->Reports()[0].text.rfind(L"[Plant1] ", 0), 0u);
    ASSERT_EQ(project_->GetDatasource(ds.Put(), init.Put()), S_OK);
    EXPECT_EQ(ds.Str(), mdb);
    // The provider comes back as first given, not in the lower case of the second attach.
    EXPECT_EQ(init.Str(), kProvider);
}

TEST_F(ProjectTest, AddFileNeedsTheDatabaseAndAddOnlyAsVariantTrue) {
    ASSERT_EQ(project_->SetPmCookie(serverCookie_), S_OK);
    dir_.Write("a.dwg");
    com::Bstr file(dir_.Lisp(L"a.dwg"));
    EXPECT_EQ(project_->AddFile(40, file.Get(), 1, VARIANT_TRUE), E_FAIL);
    // Without a database the drawing is refused, and report 127 names the project, not the file.
    ASSERT_EQ(serverRaw_->Codes(), std::vector<LONG>{127});
    EXPECT_EQ(serverRaw_->Reports()[0].text, L"Plant1");

    ASSERT_EQ(Attach(kProvider, dir_.Win(L"p.mdb")), S_OK);
    ASSERT_EQ(project_->AddFile(40, file.Get(), 1, VARIANT_TRUE), S_OK);
    VARIANT_BOOL in = 0;
    ASSERT_EQ(project_->DwgInProject(40, file.Get(), &in), S_OK);
    EXPECT_EQ(in, VARIANT_TRUE);
    ASSERT_EQ(project_->AddFile(40, file.Get(), 1, 1), S_OK);  // 1 is not VARIANT_TRUE: removed
    ASSERT_EQ(project_->DwgInProject(40, file.Get(), &in), S_OK);
    EXPECT_EQ(in, VARIANT_FALSE);
}

TEST_F(ProjectTest, AddFilesChecksTheListTypeBeforeAnything) {
    // One string is no list, and the BSTR array below is refused too: the elements must be
    // VARIANTs. No database is attached here, so E_INVALIDARG shows that AddFiles looks at the
    // type first, while AddThreadFiles answers E_FAIL for the same array.
    com::Variant single = com::Variant::Str(L"a.dwg");
    com::Variant ids;
    EXPECT_EQ(project_->AddFiles(40, single, ids, VARIANT_TRUE), E_INVALIDARG);
    com::Variant bstrs;
    bstrs.vt = VT_ARRAY | VT_BSTR;
    bstrs.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    EXPECT_EQ(project_->AddFiles(40, bstrs, ids, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(project_->AddThreadFiles(bstrs, ids), E_FAIL);  // not attached comes first
}

TEST_F(ProjectTest, AddFilesOfUnequalListsIsDoneAtOnceEvenWithATaskQueue) {
    ASSERT_TRUE(QorWtTaskQueue::Acquire());
    ASSERT_EQ(Attach(kProvider, dir_.Win(L"p.mdb")), S_OK);
    dir_.Write("a.dwg");
    com::Variant names, ids;
    names.vt = ids.vt = VT_ARRAY | VT_VARIANT;
    names.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    // Two ids against one name makes the lists unequal.
    ids.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG i = 0;
    com::Variant name = com::Variant::Str(dir_.Lisp(L"a.dwg"));
    SafeArrayPutElement(names.parray, &i, &name);
    // The task refuses lists of unequal length; the project then adds at once, and its own
    // check of the lengths refuses them too.
    EXPECT_EQ(project_->AddFiles(40, names, ids, VARIANT_TRUE), E_FAIL);
    // The refused task must not stay behind in the queue's list.
    EXPECT_EQ(QorWtTaskQueue::Get()->ListedCount(), 0);
    // Equal lists go to a task, which adds them on a pool thread.
    SafeArrayDestroy(ids.parray);
    // The old array was destroyed just above because ids would otherwise lose its only pointer to
    // it.
    ids.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    com::Variant id = com::Variant::I4(3);
    SafeArrayPutElement(ids.parray, &i, &id);
    ASSERT_EQ(project_->AddFiles(40, names, ids, VARIANT_TRUE), S_OK);
    // Entries are looked up by the key form of the Windows path, although the drawing was added
    // under its Lisp form.
    std::wstring key = QorPrProjectImpl::KeyForm(dir_.Win(L"a.dwg"));
    EXPECT_TRUE(WaitFor([&] { return State().EntryForTest(key).has_value(); }, 5000));
    // Closed while the task queue still exists; TearDown closes only after the queue has been
    // released here.
    object_->Close();
    QorWtTaskQueue::Release();
}

// The purge that ProjectLoaded asks for waits for the batches of AddFiles queued before it:
// a drawing the client named first keeps its rows; rows of drawings not named go.
TEST_F(ProjectTest, ThePurgeWaitsForTheAddFilesBatchesQueuedBeforeIt) {
    ASSERT_TRUE(QorWtTaskQueue::Acquire());
    ASSERT_EQ(Attach(kProvider, dir_.Win(L"p.mdb")), S_OK);
    // Row 3 belongs to the drawing that is about to be added, row 50 to no drawing, so the purge
    // may delete only the second.
    ASSERT_TRUE(Sql(L"INSERT INTO [COMP] ([DWGIX], [TAGNAME]) VALUES (3, 'K1'), (50, 'K2')"));
    dir_.Write("a.dwg", "not a drawing: its rows stay as they are");
    com::Variant names = ListOf(com::Variant::Str(dir_.Lisp(L"a.dwg"))),
                 ids = ListOf(com::Variant::I4(3));
    // Whether the drawing was in when the purge was posted (the hook runs under the state lock,
    // which the post holds).
    const std::wstring key = QorPrProjectImpl::KeyForm(dir_.Win(L"a.dwg"));
    // -1 means no purge was posted at all, which the final check for 1 tells apart from a purge
    // posted too early (0).
    std::atomic<int> purgeSawDrawing{-1};
    State().SetPostHookForTest([&](QorPrFile*, int32_t state) {
        if (state == QorPrFile::PurgeDrawings)
            purgeSawDrawing = State().EntryForTest(key).has_value() ? 1 : 0;
    });
    // The batch cannot be added while the test holds the state lock; the purge comes first.
    State().WithStateLockForTest([&] {
        // Both calls return while the lock is held, so the batch is surely queued and still undone
        // when the purge is asked for. A purge that did not wait would find no drawing 3 and
        // delete its row.
        ASSERT_EQ(project_->AddFiles(40, names, ids, VARIANT_TRUE), S_OK);
        ASSERT_EQ(project_->ProjectTaskDone(0, 4), S_OK);
    });
    std::wstring gone, kept;
    // The loss of row 50 is the sign that the purge has run; only after that does a remaining row
    // 3 prove anything.
    EXPECT_TRUE(WaitFor(
        [&] { return Sql(L"SELECT count(*) FROM [COMP] WHERE [DWGIX] = 50", &gone) && gone == L"0"; },
        10000));
    ASSERT_TRUE(Sql(L"SELECT count(*) FROM [COMP] WHERE [DWGIX] = 3", &kept));
    EXPECT_EQ(kept, L"1");
    EXPECT_EQ(purgeSawDrawing.load(), 1);
    EXPECT_TRUE(State().EntryForTest(key).has_value());
    // The hook refers to locals of this test, so it is taken out before they go.
    State().SetPostHookForTest(nullptr);
    object_->Close();
    QorWtTaskQueue::Release();
}

TEST_F(ProjectTest, ProjectVariablesByTypeAndExactKey) {
    struct Case {
        const wchar_t* key;
        com::Variant value;
        HRESULT result;
    };
    com::Variant boolOne;
    boolOne.vt = VT_BOOL;
    boolOne.boolVal = 1;  // not VARIANT_TRUE
    // Keys match in any letter case, but exactly otherwise: the trailing space in the sixth case
    // makes it an unknown key. A string value is refused even for a known key.
    const Case cases[] = {
        {L"comb_tag_logic", com::Variant::I2(1), S_OK}, {L"iec", com::Variant::I4(5), S_OK},
        {L"WNSMODE", com::Variant::Bool(true), S_OK},   {L"WNSMODE", boolOne, S_OK},
        {L"IEC", com::Variant::Str(L"1"), E_FAIL},      {L"IEC ", com::Variant::I4(1), E_FAIL},
        {L"OTHER", com::Variant::I4(1), E_FAIL},
    };
    // The order of the cases counts: WNSMODE is switched on by the third and off again by the
    // fourth, and the state is checked only after the loop.
    for (const Case& c : cases) {
        com::Bstr key(c.key);
        EXPECT_EQ(project_->SetProjectVar(40, key.Get(), c.value), c.result);
    }
    EXPECT_TRUE(State().CombTagLogic());
    EXPECT_FALSE(State().WireNetByDevice());  // the last WNSMODE was VT_BOOL 1: off
}

TEST_F(ProjectTest, ReportErrorNeedsTheServerCookieAndNamesAClient) {
    com::Bstr text(L"t");
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), E_FAIL);  // before SetPmCookie
    ASSERT_EQ(project_->SetPmCookie(serverCookie_), S_OK);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), S_OK);
    ASSERT_EQ(project_->AddClient(40), S_OK);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), S_OK);  // the only client
    ASSERT_EQ(project_->AddClient(41), S_OK);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), S_OK);  // two, no foreground window
    // A handle whose owner is a process other than this one, and not a listed client, so the
    // report falls back to client 0.
    HWND foreign = win::MakeWindowHandle(GetCurrentProcessId() + 1, 1);
    win::SetForegroundWindowForTest(foreign);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), S_OK);  // another process owns it
    // A window of a client's process in front: that client.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ProjectTestFront";
    RegisterClassExW(&wc);
    HWND front = CreateWindowExW(0, L"ProjectTestFront", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(front, nullptr);
    // Clients are matched by process id, so this process has to be listed under its own id for its
    // window to count.
    ASSERT_EQ(project_->AddClient(GetCurrentProcessId()), S_OK);
    win::SetForegroundWindowForTest(front);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 0), S_OK);
    // The foreground override is cleared before the window is destroyed, so no later test sees the
    // dead handle.
    win::SetForegroundWindowForTest(nullptr);
    DestroyWindow(front);
    EXPECT_EQ(project_->ReportError(131, text.Get(), 55), S_OK);
    std::vector<ULONG> clients;
    for (const Report& r : serverRaw_->Reports()) clients.push_back(r.client);
    // Six entries for seven calls, as the one before SetPmCookie reached no server: 0 with no
    // clients, 40 as the only one, 0 for two clients, 0 for the foreign window, then this process,
    // and 55 because the caller named it.
    EXPECT_EQ(clients, (std::vector<ULONG>{0, 40, 0, 0, GetCurrentProcessId(), 55}));
}

TEST_F(ProjectTest, IdleCountsNeedBothOutParameters) {
    LONG f = 0;
    EXPECT_EQ(project_->IsDbIdle(40, &f, nullptr), E_INVALIDARG);
    EXPECT_EQ(project_->IsDbIdle(40, nullptr, &f), E_INVALIDARG);
    // Starts at 9 so that the 0 below must have been written by the call.
    LONG i = 9;
    EXPECT_EQ(project_->IsDbIdle(40, &f, &i), S_OK);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(i, 0);
}

TEST_F(ProjectTest, FaultABusyProjectIsNeverReportedIdle) {
    // A project whose state lock stays held cannot count; 0 of 0 would read as idle.
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        State().WithStateLockForTest([&] {
            held.set_value();
            released.wait();
        });
    });
    // Without this wait IsDbIdle could get the state lock before the holder does, and succeed.
    held.get_future().wait();
    // Values that a count of an idle project would overwrite with 0; after the failure both must
    // be unchanged.
    LONG f = 3, i = 2;
    {
        win::clock::ScopedTimeScale fast(1000.0);  // the 60000 ms wait passes in 60 ms
        EXPECT_EQ(project_->IsDbIdle(40, &f, &i), E_FAIL);
    }
    EXPECT_EQ(f, 3);
    EXPECT_EQ(i, 2);
    // The lock is let go only after the checks, and must be before the join, as the holder waits
    // for it.
    release.set_value();
    holder.join();
}

TEST_F(ProjectTest, ProjectLoadedWithoutATaskQueueQueuesThePurgeAtOnce) {
    // Both answers below depend on there being no queue, so a test that left one behind is caught
    // here.
    ASSERT_EQ(QorWtTaskQueue::Get(), nullptr);
    EXPECT_EQ(project_->ProjectLoaded(40), S_OK);
    EXPECT_EQ(project_->InitAddFolderCallback(), E_FAIL);  // no task queue
}

TEST_F(ProjectTest, TheSettingsJobsWriteTheFlagsWhenTheDatabaseIsAttached) {
    // Set before there is a database, so the flag has to be kept by the project and written by a
    // job once the attach has been made. That is why the value is waited for.
    ASSERT_EQ(project_->SetFromTo(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Attach(kProvider, dir_.Win(L"p.mdb")), S_OK);
    std::wstring value;
    ASSERT_TRUE(WaitFor(
        [&] { return Sql(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='FromTo'", &value); },
        5000));
    EXPECT_EQ(value, L"1");
    ASSERT_TRUE(WaitFor(
        [&] {
            // This mode was never set, yet its row is written as well, with 0.
            return Sql(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='WireNetByDeviceMode'",
                       &value);
        },
        5000));
    EXPECT_EQ(value, L"0");
    com::Bstr iec(L"IEC");
    ASSERT_EQ(project_->SetProjectVar(40, iec.Get(), com::Variant::Bool(true)), S_OK);
    // Read without waiting: with the database attached, SetProjectVar must have written the row by
    // the time it returns. The key IEC is stored under the setting IECmode.
    ASSERT_TRUE(Sql(L"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='IECmode'", &value));
    EXPECT_EQ(value, L"1");
}

TEST_F(ProjectTest, TheFromToPassOverFiletime) {
    ASSERT_EQ(Attach(kProvider, dir_.Win(L"p.mdb")), S_OK);
    // The attach's settings jobs, and the reset they start on a new database (which drops the
    // [FILETIME] rows of unregistered drawings), are done before the rows go in.
    ASSERT_TRUE(WaitFor([&] { return State().OrphansForTest() == 0; }, 60000));
    // The first row has a WSTAMP equal to its STAMP, the second has none. Only one of the two
    // counts as due at first.
    ASSERT_TRUE(Sql(
        L"INSERT INTO [FILETIME] ([DWGIX], [STAMP], [DWGNAME], [WSTAMP]) VALUES (1, '10', 'A', '10')"));
    ASSERT_TRUE(Sql(L"INSERT INTO [FILETIME] ([DWGIX], [STAMP], [DWGNAME]) VALUES (2, '20', 'B')"));
    LONG count = -1;
    VARIANT_BOOL due = 0;
    ASSERT_EQ(project_->GetFromToAllReqd(40, &count, &due), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(due, VARIANT_TRUE);
    // Plain VARIANTs, which nothing frees by itself, hence the VariantClear calls below. These
    // also leave both empty for the second GetFromToAllInfo.
    VARIANT files, ids;
    ASSERT_EQ(project_->GetFromToAllInfo(40, &files, &ids, &due), S_OK);
    EXPECT_EQ(due, VARIANT_TRUE);
    ASSERT_EQ(files.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(com::VectorLength(files.parray), 1u);
    VariantClear(&files);
    VariantClear(&ids);

    // VARIANT_FALSE marks all drawings as not done, so the count goes from 1 to 2; VARIANT_TRUE
    // below brings it to 0.
    ASSERT_EQ(project_->SetFromToAllDone(40, VARIANT_FALSE), S_OK);  // every drawing due
    ASSERT_EQ(project_->GetFromToAllReqd(40, &count, &due), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(project_->SetFromToAllDone(40, VARIANT_TRUE), S_OK);  // the pass covered them
    ASSERT_EQ(project_->GetFromToAllReqd(40, &count, &due), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(due, VARIANT_FALSE);
    ASSERT_EQ(project_->GetFromToAllInfo(40, &files, &ids, &due), S_OK);
    EXPECT_EQ(due, VARIANT_FALSE);
    // With nothing due the call still succeeds but returns no array, so a caller must check the
    // type before reading parray.
    EXPECT_EQ(files.vt, VT_EMPTY);
}


// The name and the clients are changed only under the project lock and the identity lock,
// and read only under the identity lock: a change or a read without them aborts, naming the
// lock and the function.
TEST_F(ProjectTest, LockChecksTheIdentityLocks) {
    // With both locks held the change goes through, which shows that the aborts below come from
    // the missing lock alone.
    QorPrProjectTestPeer::ChangeName(*object_, true, true, L"Plant2");
    BSTR name = nullptr;
    ASSERT_EQ(project_->get_Project(&name), S_OK);
    EXPECT_STREQ(name, L"Plant2");
    SysFreeString(name);

    // The expected texts contain the names of the peer's functions and of the two lock members, so
    // renaming one of them means changing these strings too.
    qortest::ExpectLockDeaths({
        {"changed without the project lock",
         [&] { QorPrProjectTestPeer::ChangeName(*object_, false, true, L"Plant3"); },
         "ChangeName requires QorPrProject::projectLock_"},
        {"changed without the identity lock",
         [&] { QorPrProjectTestPeer::ChangeName(*object_, true, false, L"Plant3"); },
         "ChangeName requires QorPrProject::identityMutex_"},
        {"read without the identity lock", [&] { QorPrProjectTestPeer::ReadName(*object_); },
         "ReadName requires QorPrProject::identityMutex_"},
    });
}

}  // namespace
