// A call from another process acts only for that process's client id.
#include "tests/server/server_fixture.h"

namespace srvtest {
namespace {

using Caller = ServerTest;

// Both clients register while remoteCaller is unset: once it is 500, registering 501 is refused,
// as the first case shows.
TEST_F(Caller, ARemoteCallerActsOnlyForItself) {
    ASSERT_EQ(Register(500), S_OK);
    ASSERT_EQ(Register(501), S_OK);
    {
        // services->mu guards remoteCaller; the block drops the lock before the next call into the
        // server.
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller = 500;
    }
    com::Variant none;
    struct Case {
        const char* what;
        std::function<HRESULT(ULONG)> call;
        bool zeroMaps;  // 0 stands for the first client
    };
    // Most arguments are null or zero, because the loops look only at whether access was refused.
    // The OrphanedClient entry answers S_OK for 500 without asking the server, so client 500 is
    // not orphaned before the second loop, where 0 has to stand for it.
    const Case cases[] = {
        {"RegisterClient",
         [&](ULONG c) {
             VARIANT_BOOL v;
             return server->RegisterClient(c, nullptr, VARIANT_TRUE, 0, 0, nullptr, nullptr,
                                           nullptr, &v);
         },
         false},
        {"ServiceError", [&](ULONG c) { return server->ServiceError(c, 131); }, true},
        {"RegisterError", [&](ULONG c) { return server->RegisterError(c, 131, nullptr); }, true},
        {"FileOpenEvent", [&](ULONG c) { return server->FileOpenEvent(c, nullptr); }, true},
        {"BackupGBLVar", [&](ULONG c) { return server->BackupGBLVar(c); }, true},
        {"LockFiles",
         [&](ULONG c) {
             com::Variant f;
             return server->LockFiles(c, none, VARIANT_TRUE, &f);
         },
         true},
        {"SetActiveProject", [&](ULONG c) { return server->SetActiveProject(c, nullptr); }, false},
        {"UnlockAllFiles", [&](ULONG c) { return server->UnlockAllFiles(c); }, false},
        {"ScriptRunning", [&](ULONG c) { return server->ScriptRunning(c, VARIANT_TRUE); }, false},
        {"CmdCancelled", [&](ULONG c) { return server->CmdCancelled(c, 0); }, false},
        {"SetClientUpdateDlg", [&](ULONG c) { return server->SetClientUpdateDlg(c, 0, nullptr); }, false},
        {"OrphanedClient", [&](ULONG c) { return c == 500 ? S_OK : server->OrphanedClient(c); }, false},
        {"AddProject",
         [&](ULONG c) { return server->AddProject(c, nullptr, VARIANT_FALSE, VARIANT_FALSE); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every result but E_ACCESSDENIED passes: a call that is let through may still fail over
        // its empty arguments.
        EXPECT_NE(c.call(500), E_ACCESSDENIED);
        EXPECT_EQ(c.call(501), E_ACCESSDENIED);
        // With zeroMaps, 0 becomes 500, the caller's own id. For the other methods 0 is just an id
        // that is not the caller's, refused like 501.
        if (c.zeroMaps)
            EXPECT_NE(c.call(0), E_ACCESSDENIED);
        else
            EXPECT_EQ(c.call(0), E_ACCESSDENIED);
    }
    // 0 stands for the first client, 500: client 501 cannot use it to act for 500.
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller = 501;
    }
    for (const Case& c : cases) {
        if (!c.zeroMaps) continue;
        SCOPED_TRACE(std::string(c.what) + " from the second client");
        EXPECT_NE(c.call(501), E_ACCESSDENIED);
        EXPECT_EQ(c.call(0), E_ACCESSDENIED);
    }
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller = 500;
    }
    // Client 501 is still registered: the refused calls did nothing.
    ULONG helper = 0;
    // As caller 500 the test cannot ask about 501, so remoteCaller has to be reset before the
    // registration can be looked up.
    EXPECT_EQ(server->GetHelperProcessID(501, &helper), E_ACCESSDENIED);
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller.reset();
    }
    EXPECT_EQ(server->GetHelperProcessID(501, &helper), S_OK);  // calls from inside are not checked
    EXPECT_EQ(helper, 501u);
}

TEST_F(Caller, CallsTheServersOwnWorkMakesForTheCallerAreNotRefused) {
    ServeProjects();
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(500), S_OK);
    ASSERT_EQ(Register(501), S_OK);
    ASSERT_EQ(server->AddProject(500, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* project = LiveProjects().at(0);
    // Neither start value is an expected one, so the checks below fail if the hook never runs.
    HRESULT nested = E_UNEXPECTED, callBack = E_UNEXPECTED;
    // Runs inside AddProjectFile, while the call of client 500 is still in progress. Made directly
    // by caller 500, RegisterError for 501 is refused, as the table above shows.
    project->onForward = [&](const wchar_t*) {
        // The project reports an error for the client that owns the foreground window.
        nested = server->RegisterError(501, QOR_PM_ERR_DRAWING_MISSING, nullptr);
        // Another process calling in on this thread is still checked.
        {
            std::lock_guard<std::mutex> g(services->mu);
            services->remoteCaller = 501;
        }
        callBack = server->SetActiveProject(500, nullptr);
        {
            // Puts the outer caller back before the hook returns, so that the rest of
            // AddProjectFile runs as a call of 500.
            std::lock_guard<std::mutex> g(services->mu);
            services->remoteCaller = 500;
        }
        return S_OK;
    };
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller = 500;
    }
    EXPECT_EQ(server->AddProjectFile(500, B(L"P").Get(), B(L"a.dwg").Get(), 1, VARIANT_TRUE), S_OK);
    EXPECT_EQ(nested, S_OK);
    EXPECT_EQ(callBack, E_ACCESSDENIED);
    // One event only: the nested error arrived under client 501, and the refused SetActiveProject
    // fired nothing.
    EXPECT_EQ(sink->Seen(), (std::vector<Fired>{{1, 501, QOR_PM_ERR_DRAWING_MISSING, L"", false}}));
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->remoteCaller.reset();
    }
}

}  // namespace
}  // namespace srvtest
