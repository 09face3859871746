// The server with the real project class: shared projects and databases, the 125 conflict,
// drawing names in key form, and projects that close through the server window's callback.
#include "tests/server/server_fixture.h"

#include "platform/win/crt.h"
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
        if (SUCCEEDED(static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IQorPrProject, project.PutVoid()))) {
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
        ASSERT_EQ(CoRegisterClassObject(CLSID_QorPrProject, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &projectClassCookie),
                  S_OK);
    }
    void TearDown() override {
        ServerTest::TearDown();
        factory->Release();
    }
    HRESULT Open(DWORD client, const wchar_t* project, const std::wstring& mdb, const std::wstring& provider = kProvider) {
        return server->OpenProjectDb(client, B(project).Get(), B(provider.c_str()).Get(), B(mdb.c_str()).Get(),
                                     B(L"").Get());
    }
    static bool Registered(DWORD cookie) {
        ComPtr<IQorPrProject> p;
        return SUCCEEDED(QorWtGit::Fetch(cookie, &p)) && p;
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
    EXPECT_EQ(conflicts[0].text, L"Plant1' '(" + mdb + L")");
    com::Bstr none;
    EXPECT_EQ(server->GetProjectDb(B(L"Other").Get(), VARIANT_FALSE, none.Put()), S_OK);
    EXPECT_EQ(none.Get(), nullptr);  // not attached
}

TEST_F(Projects, DrawingsAddedByLispPathAreKnownByTheirUpperCasedWindowsKey) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(Open(40, L"P", dir.Win(L"p.mdb")), S_OK);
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
    EXPECT_EQ(server->RenameCompleted(40, B(L"P").Get(), B(key.c_str()).Get(), B(key.c_str()).Get(), 1), S_OK);
    std::wstring otherLisp = lisp.substr(0, lisp.size() - 5) + L"b.dwg";
    EXPECT_EQ(server->RenameStarted(40, B(L"P").Get(), B(otherLisp.c_str()).Get(), 2), E_FAIL);
    std::vector<Fired> unknown = Errors(sink, 134);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].text, win::ToUpper(dir.Win(L"b.dwg")));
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

}  // namespace
}  // namespace srvtest
