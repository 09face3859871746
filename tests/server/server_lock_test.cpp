// The server's answers while another call holds the server lock: the methods that take it give
// up after 60000 ms with E_FAIL (CmdCancelled still answers S_OK), the ones that take none
// answer at once, and RegisterClient and OrphanedClient wait without limit.
#include "tests/server/server_fixture.h"

namespace srvtest {
namespace {

using Call = std::function<HRESULT()>;
// One row of the table below. The call is a lambda that captures the test's locals by reference,
// so a row may run only while the test body that built it is still active.
struct Case {
    const char* name;
    Call call;
    HRESULT expected;
    // The expected result alone cannot tell the two groups apart: ExecuteScript answers E_FAIL at
    // once, while CmdCancelled answers S_OK only after the time-out. This flag makes the test
    // measure the time as well.
    bool waits;  // takes the server lock, so it answers only after the time-out
};

// Keeps the server lock taken for the length of a test. The holder thread calls SetProjectVar, the
// server forwards it to the fake project while it has the lock, and the fake sleeps there until
// release is set. Tests then call the server from other threads.
class ServerLock : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ServeProjects();
        Speed(1000.0);  // a 60000 ms time-out passes in 60 ms
        // Client 40 and project P must both exist before the holder thread starts, because its
        // SetProjectVar call has to get through the server to the fake project. The size check
        // also guards the [0] below.
        ASSERT_EQ(Register(40), S_OK);
        ASSERT_EQ(server->AddProject(40, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
        ASSERT_EQ(LiveProjects().size(), 1u);
        // Runs on the holder thread. Only SetProjectVar blocks; whatever else the server forwards
        // to this project gets S_OK straight away.
        LiveProjects()[0]->onForward = [this](const wchar_t* what) {
            if (std::wstring_view(what) == L"SetProjectVar") {
                // Set before waiting: SetUp waits for inside and sets nothing itself, so with
                // these two lines swapped neither thread would move on.
                inside.Set();
                release.Wait();  // a project that takes its time, under the server lock
            }
            return S_OK;
        };
        holder = std::thread([this] {
            VARIANT value;
            VariantInit(&value);
            server->SetProjectVar(40, B(L"P").Get(), B(L"V").Get(), value);
        });
        // Without this wait a test could reach the lock before the holder does, and its first
        // calls would succeed instead of timing out.
        ASSERT_TRUE(inside.Wait());
    }
    void TearDown() override {
        // Must come before the join, since the holder cannot leave SetProjectVar until release is
        // set.
        release.Set();
        // GoogleTest runs TearDown even after a failed SetUp, so the thread may never have been
        // started; a test may also have joined it already. Joining in either state would throw.
        // Leaving a running thread unjoined would end the process when the member is destroyed.
        if (holder.joinable()) holder.join();
        ServerTest::TearDown();
    }

    wintest::Event inside, release;
    std::thread holder;
};

TEST_F(ServerLock, LockedMethodsGiveUpAfterTheTimeOutAndTheOthersAnswerAtOnce) {
    // Targets for the out parameters of the rows below. The start values of host and helper matter
    // to the checks after the loop: 0 in helper differs from the value the server is expected to
    // write.
    com::Bstr out;
    IDispatch* host = nullptr;
    ULONG helper = 0;
    LONG count = 0, other = 0;
    VARIANT_BOOL flag = 0;
    com::Variant empty, failed, files, indexes;
    ULONG script = 0;
    // The rows run one after the other on the test's thread, and the lock stays held throughout. A
    // new row for a method that takes the lock adds about 60 ms of real time.
    const Case cases[] = {
        {"GetTorvInterface", [&] { return server->GetTorvInterface(40, &host); }, E_FAIL, true},
        {"SetActiveProject", [&] { return server->SetActiveProject(40, B(L"P").Get()); }, E_FAIL, true},
        {"GetActiveProject", [&] { return server->GetActiveProject(40, out.Put()); }, E_FAIL, true},
        {"ShowHelperProcess", [&] { return server->ShowHelperProcess(40, VARIANT_TRUE); }, E_FAIL, true},
        {"GetHelperProcessID", [&] { return server->GetHelperProcessID(40, &helper); }, E_FAIL, true},
        {"SetClientUpdateDlg", [&] { return server->SetClientUpdateDlg(40, 0, nullptr); }, E_FAIL, true},
        {"FileOpenEvent", [&] { return server->FileOpenEvent(40, B(L"a.dwg").Get()); }, E_FAIL, true},
        {"BackupGBLVar", [&] { return server->BackupGBLVar(40); }, E_FAIL, true},
        {"ScriptRunning", [&] { return server->ScriptRunning(40, VARIANT_TRUE); }, E_FAIL, true},
        {"TimerFired", [&] { return server->TimerFired(0, QOR_PM_TIMER_SWEEP); }, E_FAIL, true},
        {"AddProject",
         [&] { return server->AddProject(40, B(L"Q").Get(), VARIANT_TRUE, VARIANT_FALSE); }, E_FAIL,
         true},
        {"OpenProjectDb",
         [&] {
             return server->OpenProjectDb(40, B(L"P").Get(), B(L"Prov").Get(), B(L"").Get(), nullptr);
         },
         E_FAIL, true},
        {"AddProjectFile",
         [&] {
             return server->AddProjectFile(40, B(L"P").Get(), B(L"a.dwg").Get(), 1, VARIANT_TRUE);
         },
         E_FAIL, true},
        {"AddProjectFiles",
         [&] { return server->AddProjectFiles(40, B(L"P").Get(), empty, empty, VARIANT_TRUE); },
         E_FAIL, true},
        {"RenameStarted",
         [&] { return server->RenameStarted(40, B(L"P").Get(), B(L"a.dwg").Get(), 1); }, E_FAIL, true},
        {"RenameCompleted",
         [&] {
             return server->RenameCompleted(40, B(L"P").Get(), B(L"a.dwg").Get(), B(L"b.dwg").Get(), 1);
         },
         E_FAIL, true},
        {"ProjectLoaded", [&] { return server->ProjectLoaded(40, B(L"P").Get()); }, E_FAIL, true},
        {"GetProjectDb",
         [&] { return server->GetProjectDb(B(L"P").Get(), VARIANT_TRUE, out.Put()); }, E_FAIL, true},
        {"ResetProjectDb", [&] { return server->ResetProjectDb(40, B(L"P").Get()); }, E_FAIL, true},
        {"IsProjectDbIdle",
         [&] { return server->IsProjectDbIdle(40, B(L"P").Get(), &count, &other); }, E_FAIL, true},
        {"GetFromToAllReqd",
         [&] { return server->GetFromToAllReqd(40, B(L"P").Get(), &count, &flag); }, E_FAIL, true},
        {"GetFromToAllInfo",
         [&] { return server->GetFromToAllInfo(40, B(L"P").Get(), &files, &indexes, &flag); },
         E_FAIL, true},
        {"SetFromToAllDone",
         [&] { return server->SetFromToAllDone(40, B(L"P").Get(), VARIANT_TRUE); }, E_FAIL, true},
        {"SetWorkingFile",
         [&] {
             return server->SetWorkingFile(40, B(L"a.dwg").Get(), B(L"t.dwg").Get(), VARIANT_TRUE);
         },
         E_FAIL, true},
        {"CheckFile", [&] { return server->CheckFile(40, B(L"a.dwg").Get(), VARIANT_TRUE); },
         E_FAIL, true},
        {"DwgInProject", [&] { return server->DwgInProject(40, B(L"a.dwg").Get(), &flag); }, E_FAIL,
         true},
        {"SetFromTo", [&] { return server->SetFromTo(40, VARIANT_TRUE); }, E_FAIL, true},
        {"LockFiles", [&] { return server->LockFiles(40, empty, VARIANT_TRUE, &failed); }, E_FAIL, true},
        {"DlgCancelled", [&] { return server->DlgCancelled(40); }, E_FAIL, true},
        {"CmdCancelled", [&] { return server->CmdCancelled(40, 0); }, S_OK, true},
        {"ServiceError", [&] { return server->ServiceError(40, 131); }, S_OK, false},
        {"RegisterError", [&] { return server->RegisterError(40, 131, B(L"text").Get()); }, S_OK, false},
        {"TaskEnded", [&] { return server->TaskEnded(1); }, S_OK, false},
        {"UnlockAllFiles", [&] { return server->UnlockAllFiles(40); }, S_OK, false},
        {"FilesLocked", [&] { return server->FilesLocked(40, &flag); }, S_OK, false},
        {"ExecuteScript", [&] { return server->ExecuteScript(40, 1); }, E_FAIL, false},
        {"AddScript",
         [&] {
             return server->AddScript(40, B(L"a.scr").Get(), B(L"").Get(), VARIANT_TRUE,
                                      VARIANT_FALSE, &script, &files, out.Put());
         },
         E_FAIL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock read here has to run at the same raised speed as the server's time-out, or the
        // comparison with kLockTimeoutMs would mean nothing.
        const uint64_t start = win::clock::NowMs();
        EXPECT_EQ(c.call(), c.expected);
        const uint64_t waited = win::clock::NowMs() - start;
        // At speed 1000 a row that merely loses 10 ms of real time to the scheduler reads as 10000
        // ms and still counts as immediate; a row that waits must reach 60000.
        if (c.waits)
            EXPECT_GE(waited, QorPmServer::kLockTimeoutMs);
        else
            EXPECT_LT(waited, QorPmServer::kLockTimeoutMs);
    }
    EXPECT_EQ(helper, 0xFFFFFFFFu);  // set before the lock was tried
    EXPECT_EQ(host, nullptr);
}

TEST_F(ServerLock, RegistrationAndOrphansWaitForTheLockWithoutLimit) {
    // Each thread adds one only after its call has come back, so 0 means that both are still
    // blocked. It is atomic because two threads write it while the test reads it.
    std::atomic<int> returned{0};
    std::thread registering([&] {
        EXPECT_EQ(Register(41), S_OK);
        ++returned;
    });
    std::thread orphaning([&] {
        EXPECT_EQ(server->OrphanedClient(99), S_OK);  // not registered: nothing changes
        ++returned;
    });
    // 120000 ms, twice the limit of the other methods: a call that gave up after 60000 ms would
    // have been counted by now.
    Sleep(2 * QorPmServer::kLockTimeoutMs);
    EXPECT_EQ(returned, 0);
    // Frees the holder, which then gives up the lock. The joins must follow, as both threads are
    // waiting for that lock.
    release.Set();
    registering.join();
    orphaning.join();
    // Joined here as well, so the lock is certainly free for the last call; TearDown then finds
    // nothing left to join.
    holder.join();
    EXPECT_EQ(returned, 2);
    ULONG helper = 0;
    // Shows two things: the delayed registration of client 41 took effect, and the lock is free
    // again, since under a held lock this method answers E_FAIL.
    EXPECT_EQ(server->GetHelperProcessID(41, &helper), S_OK);
}

}  // namespace
}  // namespace srvtest
