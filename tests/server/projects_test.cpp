// The server with the real project class: shared projects and databases, the 125 conflict,
// drawing names in key form, and projects that close through the server window's callback.
#include "tests/server/server_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "libs/gravmere/connection.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "project/project.h"
#include "tests/platform/win/file_test_util.h"
#include "worker/server_window.h"

namespace srvtest {
namespace {

constexpr const wchar_t* kProvider = L"Microsoft.ACE.OLEDB.12.0";

// Makes real projects and remembers each one's table cookie.
class RecordingProjectFactory : public com::ClassFactoryBase {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        HRESULT hr = com::CreateInstance<QorPrProject>(outer, riid, ppv);
        if (FAILED(hr) || outer != nullptr) return hr;
        ComPtr<IQorPrProject> project;
        if (SUCCEEDED(static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IQorPrProject,
                                                                   project.PutVoid()))) {
            std::lock_guard<std::mutex> g(mu);
            cookies.push_back(static_cast<QorPrProject*>(project.Get())->OwnCookieForTest());
        }
        return hr;
    }
    std::vector<DWORD> Cookies() {
        std::lock_guard<std::mutex> g(mu);
        return cookies;
    }
    std::mutex mu;
    std::vector<DWORD> cookies;  // guarded by mu
};

class Projects : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(dir.ok());
        factory = new RecordingProjectFactory();
        ASSERT_EQ(CoRegisterClassObject(CLSID_QorPrProject, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &projectClassCookie),
                  S_OK);
    }
    void TearDown() override {
        ServerTest::TearDown();
        factory->Release();
    }
    HRESULT Open(DWORD client, const wchar_t* project, const std::wstring& mdb,
                 const std::wstring& provider = kProvider) {
        return server->OpenProjectDb(client, B(project).Get(), B(provider.c_str()).Get(),
                                     B(mdb.c_str()).Get(), B(L"").Get());
    }
    static bool Registered(DWORD cookie) {
        ComPtr<IQorPrProject> p;
        return SUCCEEDED(QorWtGit::Fetch(cookie, &p)) && p;
    }
    // Client 40 in project "P" with its database p.mdb open; the sink sees the events.
    ComPtr<com::Object<Sink>> OpenP(Sink** sink) {
        auto keep = Advise(sink);
        EXPECT_EQ(Register(40), S_OK);
        EXPECT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
        EXPECT_EQ(Open(40, L"P", dir.Win(L"p.mdb")), S_OK);
        return keep;
    }
    std::vector<Fired> Errors(Sink* sink, LONG code) {
        std::vector<Fired> out;
        for (const Fired& f : sink->Seen())
            if (f.event == 1 && f.value == code) out.push_back(f);
        return out;
    }

    qortest::TempFolder dir;
    RecordingProjectFactory* factory = nullptr;
};

TEST_F(Projects, TwoClientsShareOneProjectAndDatabaseAndASecondProjectGets125) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    std::wstring mdb = dir.Win(L"plant1.mdb");
    ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(server->AddProject(41, B(L"PLANT1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(factory->Cookies().size(), 1u);
    ASSERT_EQ(Open(40, L"Plant1", mdb), S_OK);
    ASSERT_EQ(Open(41, L"plant1", mdb, L"microsoft.ace.oledb.12.0"), S_OK);  // the same attach
    com::Bstr db;
    ASSERT_EQ(server->GetProjectDb(B(L"PLANT1").Get(), VARIANT_FALSE, db.Put()), S_OK);
    EXPECT_EQ(db.Str(), mdb);

    ASSERT_EQ(server->AddProject(41, B(L"Other").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(Open(41, L"Other", mdb), E_FAIL);
    std::vector<Fired> conflicts = Errors(sink, QOR_PM_ERR_DB_IN_OTHER_PROJECT);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].client, 41u);
    EXPECT_EQ(conflicts[0].text, L"Plant1' '(" + win::FromUtf8(dir.Linux("plant1.mdb")) + L")");
    com::Bstr none;
    EXPECT_EQ(server->GetProjectDb(B(L"Other").Get(), VARIANT_FALSE, none.Put()), S_OK);
    EXPECT_EQ(none.Get(), nullptr);  // not attached
}

TEST_F(Projects, DrawingsAddedByLispPathAreKnownByTheirUpperCasedWindowsKey) {
    Sink* sink = nullptr;
    auto keep = OpenP(&sink);
    dir.Write("a.dwg", "drawing");
    std::wstring lisp = dir.Win(L"a.dwg");
    for (wchar_t& c : lisp)
        if (c == L'\\') c = L'/';
    std::wstring key = win::ToUpper(dir.Win(L"a.dwg"));
    ASSERT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(lisp.c_str()).Get(), 1, VARIANT_TRUE), S_OK);
    LONG files = 0, upToDate = 0;
    ASSERT_EQ(server->IsProjectDbIdle(40, B(L"P").Get(), &files, &upToDate), S_OK);
    EXPECT_EQ(files, 1);
    // The key form names the drawing: a rename of it starts; one of an unknown name is 134,
    // reported in key form.
    EXPECT_EQ(server->RenameStarted(40, B(L"P").Get(), B(key.c_str()).Get(), 1), S_OK);
    EXPECT_EQ(server->RenameCompleted(40, B(L"P").Get(), B(key.c_str()).Get(), B(key.c_str()).Get(), 1),
              S_OK);
    std::wstring otherLisp = lisp.substr(0, lisp.size() - 5) + L"b.dwg";
    EXPECT_EQ(server->RenameStarted(40, B(L"P").Get(), B(otherLisp.c_str()).Get(), 2), E_FAIL);
    std::vector<Fired> unknown = Errors(sink, 134);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].text, win::FromUtf8(dir.Linux("B.DWG")));  // no such file: spelt as the key
}

TEST_F(Projects, TheLastClientLeavingClosesTheProjectThroughTheServerWindow) {
    ASSERT_NE(QorWtServerWindow::Get(), nullptr);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    std::wstring mdb = dir.Win(L"plant1.mdb");
    ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(server->AddProject(41, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(Open(40, L"Plant1", mdb), S_OK);
    DWORD cookie = factory->Cookies().at(0);
    ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_TRUE(Registered(cookie));  // one client is left
    ASSERT_EQ(server->AddProject(41, B(L"Plant1").Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_FALSE(Registered(cookie));  // closed in the window's callback, its registration revoked
    // The database is free again: another project attaches it without a conflict.
    ASSERT_EQ(server->AddProject(41, B(L"Again").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(Open(41, L"Again", mdb), S_OK);
}

TEST_F(Projects, AnOrphanedClientsProjectClosesToo) {
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    ASSERT_EQ(server->AddProject(41, B(L"Q").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(Open(41, L"Q", dir.Win(L"q.mdb")), S_OK);
    DWORD cookie = factory->Cookies().at(0);
    ASSERT_EQ(server->OrphanedClient(41), S_OK);
    Forget(41);
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_FALSE(Registered(cookie));
}

// Two projects conflict only when they name one database. Each case opens a second project
// while "Plant1" holds plant1.mdb.
TEST_F(Projects, ASecondProjectGets125OnlyForTheSameDatabase) {
    ASSERT_EQ(symlink(dir.Linux("plant1.mdb").c_str(), dir.Linux("link.mdb").c_str()), 0);
    std::filesystem::create_directories(dir.Linux("sub dir"));
    struct Case {
        const wchar_t* mdb;       // in the test's folder; null: no file
        const wchar_t* provider;  // the second project's provider text
        bool conflict;
        const char* shown = "";  // the file a conflict names, as on disk
    };
    const Case cases[] = {
        {L"beta.mdb", kProvider, false},  // the provider the docs use, its own file
        {L"sub dir\\it's beta.mdb", L"Microsoft.Jet.OLEDB.4.0", false},
        {L"plant1.mdb", kProvider, true, "plant1.mdb"},
        {L"PLANT1.MDB", kProvider, true, "plant1.mdb"},  // another spelling of the same file
        {L"link.mdb", kProvider, true, "link.mdb"},      // the same file by device and inode
        {L"sub dir\\..\\plant1.mdb", kProvider, true, "plant1.mdb"},
        {nullptr, kProvider, false},  // no file: connection texts differ
    };
    ASSERT_EQ(Register(40), S_OK);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mdb != nullptr ? win::ToUtf8(c.mdb) : "no file");
        Sink* sink = nullptr;
        auto keep = Advise(&sink);
        ASSERT_EQ(server->AddProject(40, B(L"Plant1").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
        ASSERT_EQ(Open(40, L"Plant1", dir.Win(L"plant1.mdb")), S_OK);
        const std::wstring second = L"Beta" + std::to_wstring(n++);
        ASSERT_EQ(server->AddProject(40, B(second.c_str()).Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
        const std::wstring mdb = c.mdb != nullptr ? dir.Win(c.mdb) : L"";
        const HRESULT hr = Open(40, second.c_str(), mdb, c.provider);
        const std::vector<Fired> conflicts = Errors(sink, QOR_PM_ERR_DB_IN_OTHER_PROJECT);
        if (c.conflict) {
            EXPECT_EQ(hr, E_FAIL);
            ASSERT_EQ(conflicts.size(), 1u);
            // Who holds which database.
            EXPECT_EQ(conflicts[0].text, L"Plant1' '(" + win::FromUtf8(dir.Linux(c.shown)) + L")");
        } else if (c.mdb != nullptr) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(conflicts.empty());
            com::Bstr db;
            ASSERT_EQ(server->GetProjectDb(B(second.c_str()).Get(), VARIANT_FALSE, db.Put()), S_OK);
            EXPECT_EQ(db.Str(), mdb);
        } else {
            EXPECT_TRUE(conflicts.empty());  // refused by the provider, not as a conflict
        }
        for (const wchar_t* name : {L"Plant1", second.c_str()})
            ASSERT_EQ(server->AddProject(40, B(name).Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
        ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));  // both closed: the next case starts anew
    }
}

// A database that cannot be written is refused when it is opened, with the reason.
TEST_F(Projects, AReadOnlyDatabaseIsRefusedWhenItIsOpened) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    const std::wstring mdb = dir.Win(L"p.mdb");
    ASSERT_EQ(Open(40, L"P", mdb), S_OK);  // made
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    ASSERT_EQ(chmod(dir.Linux("p.mdb").c_str(), 0444), 0);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(Open(40, L"P", mdb), E_FAIL);
    const std::vector<Fired> refused = Errors(sink, 121);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, win::FromUtf8(dir.Linux("p.mdb")));
    const std::vector<Fired> why = Errors(sink, 0);
    ASSERT_EQ(why.size(), 1u);
    EXPECT_NE(why[0].text.find(L"read-only"), std::wstring::npos) << win::ToUtf8(why[0].text);
    com::Bstr none;
    EXPECT_EQ(server->GetProjectDb(B(L"P").Get(), VARIANT_FALSE, none.Put()), S_OK);
    EXPECT_EQ(none.Get(), nullptr);  // not attached
    // Writable again: it opens.
    ASSERT_EQ(chmod(dir.Linux("p.mdb").c_str(), 0644), 0);
    EXPECT_EQ(Open(40, L"P", mdb), S_OK);
}

// A drawing name the file layer refuses is refused in the answer, with the reason; the other
// names of a list are taken.
TEST_F(Projects, ADrawingNameTheFileLayerRefusesIsRefusedInTheAnswer) {
    Sink* sink = nullptr;
    auto keep = OpenP(&sink);
    struct Case {
        std::wstring name;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {L"say \"hi\".dwg", L"< > : \" | ? *"},
        {L"tab\there.dwg", L"control character"},
        {L"a:b.dwg", L"< > : \" | ? *"},
        {L"why?.dwg", L"< > : \" | ? *"},
        {std::wstring(300, L'x') + L".dwg", L"too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.name));
        const size_t before = Errors(sink, 131).size();
        const std::wstring path = dir.Win(L"") + c.name;
        EXPECT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(path.c_str()).Get(), 1, VARIANT_TRUE),
                  E_FAIL);
        const std::vector<Fired> reports = Errors(sink, 131);
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_NE(reports.back().text.find(win::ToUpper(path)), std::wstring::npos)
            << win::ToUtf8(reports.back().text);
        EXPECT_NE(reports.back().text.find(c.reason), std::wstring::npos)
            << win::ToUtf8(reports.back().text);
        VARIANT_BOOL in = VARIANT_TRUE;
        EXPECT_EQ(server->DwgInProject(40, B(path.c_str()).Get(), &in), S_OK);
        EXPECT_EQ(in, VARIANT_FALSE);
    }
    LONG files = -1, upToDate = -1;
    ASSERT_EQ(server->IsProjectDbIdle(40, B(L"P").Get(), &files, &upToDate), S_OK);
    EXPECT_EQ(files, 0);  // none was taken
    // Names with blanks, dots, brackets and apostrophes are taken.
    dir.Write("it's [a] b.c.dwg", "drawing");
    EXPECT_EQ(server->AddProjectFile(40, B(L"P").Get(),
                                     B(dir.Win(L"it's [a] b.c.dwg").c_str()).Get(), 2, VARIANT_TRUE),
              S_OK);
    ASSERT_EQ(server->IsProjectDbIdle(40, B(L"P").Get(), &files, &upToDate), S_OK);
    EXPECT_EQ(files, 1);

    // Two files whose names differ only in case: the second is refused, naming both; the first
    // again is no error.
    dir.Write("Plan.dwg", "drawing");
    dir.Write("plan.dwg", "other drawing");
    const size_t before = Errors(sink, 131).size();
    EXPECT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(dir.Win(L"Plan.dwg").c_str()).Get(), 3,
                                     VARIANT_TRUE),
              S_OK);
    EXPECT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(dir.Win(L"plan.dwg").c_str()).Get(), 4,
                                     VARIANT_TRUE),
              E_FAIL);
    EXPECT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(dir.Win(L"Plan.dwg").c_str()).Get(), 3,
                                     VARIANT_TRUE),
              S_OK);
    const std::vector<Fired> reports = Errors(sink, 131);
    ASSERT_EQ(reports.size(), before + 1);
    // The refused name and the drawing held, each as on disk.
    EXPECT_EQ(reports.back().text.find(L"\n'" + win::FromUtf8(dir.Linux("plan.dwg")) + L"'\n"), 0u)
        << win::ToUtf8(reports.back().text);
    EXPECT_NE(reports.back().text.find(L" '" + win::FromUtf8(dir.Linux("Plan.dwg")) + L"', "),
              std::wstring::npos)
        << win::ToUtf8(reports.back().text);
    ASSERT_EQ(server->IsProjectDbIdle(40, B(L"P").Get(), &files, &upToDate), S_OK);
    EXPECT_EQ(files, 2);
}

// A drawing that fails every pass (its database refuses the registration) leaves the project
// only with an Error event that names it and says so.
TEST_F(Projects, ADrawingThatLeavesAfterItsFailedPassesIsNamedInAnError) {
    Speed(40);  // the passes' pauses of 1 to 8 s
    Sink* sink = nullptr;
    auto keep = OpenP(&sink);
    {
        std::unique_ptr<QorOleDbConnection> c(QorOleDbConnectionCache::GetCacheManager()->Connect(
            L"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + dir.Win(L"p.mdb"), false));
        ASSERT_TRUE(c && c->IsConnected());
        ASSERT_TRUE(c->WithEngine([](sql::Connection& e) {
            return e.ExecuteSqlite(
                "CREATE TRIGGER locked BEFORE INSERT ON PDS_DRAWINGS BEGIN "
                "SELECT RAISE(ABORT, 'database is locked'); END");
        }));
        c->Close();
    }
    dir.Write("it's a.dwg", "drawing");
    const std::wstring shown = win::FromUtf8(dir.Linux("it's a.dwg"));
    ASSERT_EQ(server->AddProjectFile(40, B(L"P").Get(), B(dir.Win(L"it's a.dwg").c_str()).Get(), 1,
                                     VARIANT_TRUE),
              S_OK);
    auto left = [&] {
        for (const Fired& f : Errors(sink, 128))
            if (f.text.find(L"'" + shown + L"'") != std::wstring::npos &&
                f.text.find(L"leaves the project") != std::wstring::npos)
                return true;
        return false;
    };
    LONG files = -1, upToDate = -1;
    auto gone = [&] {
        return left() && server->IsProjectDbIdle(40, B(L"P").Get(), &files, &upToDate) == S_OK &&
               files == 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(left());
    EXPECT_EQ(files, 0);  // the report came, and the drawing left
}

}  // namespace
}  // namespace srvtest
