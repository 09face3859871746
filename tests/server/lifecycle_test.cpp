// The server's lifecycle: initialisation and shut-down, the shut-down timer, the sweep and
// the removal of dead clients.
#include "tests/server/server_fixture.h"

#include <thread>

#include "platform/win/clock.h"
#include "tests/platform/win/file_test_util.h"
#include "worker/task_queue.h"

namespace srvtest {
namespace {

using Messages = std::vector<std::pair<UINT, WPARAM>>;
using Log = std::vector<std::string>;

const Log kInit = {"+script", "+tasks", "+drawing", "+extract", "+locker", "+monitor"};
// The release order is the reverse of kInit with one addition: the cache is released between
// drawing and tasks and has no matching entry at initialisation.
const Log kShutdown = {"-monitor", "-locker", "-extract", "-drawing",
                       "-cache",   "-tasks",  "-script"};

// Services that also tell when the shut-down has released the script manager.
class ShutdownWatch : public TestServices {
public:
    void ReleaseScriptManager() override {
        // The base call goes first so that the release is logged before anyone is told. The time
        // is stored before the event is set, so a test woken by released reads the final value.
        // The script manager is the last entry of kShutdown, which makes it a fitting mark for the
        // end.
        TestServices::ReleaseScriptManager();
        releasedAtMs = win::clock::NowMs();
        released.Set();
    }
    std::atomic<uint64_t> releasedAtMs{0};
    wintest::Event released;
};

class Lifecycle : public ServerTest {
protected:
    void SetUp() override {
        watch = std::make_shared<ShutdownWatch>();
        // The services have to be in place before the server object is created. This SetUp does
        // the work itself and does not call ServerTest::SetUp, so that the server gets the
        // watching services. Clearing the log at the end drops what creation may have noted, and
        // each test starts from its first registration.
        QorPmSetServices(watch);
        ASSERT_EQ(com::Object<QorPmServer>::Create(&object), S_OK);
        server = ComPtr<IQorPmServer>::Adopt(static_cast<IQorPmServer*>(object));
        services = watch;
        services->ClearLog();
    }
    std::shared_ptr<ShutdownWatch> watch;
};

TEST_F(Lifecycle, InitAndShutdownTakeAndReleaseEveryPieceInOrder) {
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(services->Log(), kInit);
    EXPECT_TRUE(object->IsInitialised());
    ASSERT_TRUE(QorWtGit::Exists());
    ComPtr<IQorPmServer> fetched;
    ASSERT_EQ(QorWtGit::Fetch(object->ServerCookie(), &fetched), S_OK);
    EXPECT_EQ(fetched.Get(), server.Get());
    // Gives up the extra reference to the server before the shut-down; the variable is used again
    // for the second Fetch.
    fetched.Reset();

    services->ClearLog();
    ASSERT_EQ(Unregister(40), S_OK);
    EXPECT_TRUE(object->IsInitialised());  // until the shut-down timer
    // Fires the shut-down code by hand, so the test does not depend on when the real timer runs.
    // Unregister alone leaves the server initialised.
    ASSERT_EQ(server->TimerFired(0, QOR_PM_TIMER_SHUTDOWN), S_OK);
    EXPECT_FALSE(object->IsInitialised());
    EXPECT_EQ(services->Log(), kShutdown);
    EXPECT_FALSE(QorWtGit::Exists());

    // A new registration initialises again, with a new entry in a new table.
    services->ClearLog();
    ASSERT_EQ(Register(41), S_OK);
    EXPECT_EQ(services->Log(), kInit);
    ASSERT_EQ(QorWtGit::Fetch(object->ServerCookie(), &fetched), S_OK);
    EXPECT_EQ(fetched.Get(), server.Get());
}

TEST_F(Lifecycle, AFailedStepUndoesTheStepsBeforeItAndTheNextRegistrationStartsAgain) {
    // Has to keep the order of kInit, since the expected log is built by index from both lists.
    const std::vector<std::string> steps = {"script",  "tasks",  "drawing",
                                            "extract", "locker", "monitor"};
    for (size_t failing = 0; failing < steps.size(); ++failing) {
        SCOPED_TRACE(steps[failing]);
        services->ClearLog();
        services->failStep = steps[failing];
        EXPECT_EQ(Register(40), E_FAIL);
        Forget(40);
        // The failing step is logged as tried but has nothing to undo, hence the + 1 here and the
        // loop that starts one below it. With drawing failing (index 2) the log is +script,
        // +tasks, +drawing, -tasks, -script. With script failing it is +script alone.
        Log expected(kInit.begin(), kInit.begin() + failing + 1);
        for (size_t i = failing; i-- > 0;) expected.push_back("-" + steps[i]);
        EXPECT_EQ(services->Log(), expected);
        EXPECT_FALSE(object->IsInitialised());
        EXPECT_FALSE(QorWtGit::Exists());
        ULONG helper = 0;
        EXPECT_EQ(server->GetHelperProcessID(40, &helper), E_FAIL);  // not registered
        EXPECT_FALSE(QorWtTaskQueue::Get());
    }
    services->failStep.clear();
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_TRUE(object->IsInitialised());
    EXPECT_TRUE(QorWtTaskQueue::Get());  // the queue was made again
}

TEST_F(Lifecycle, TheLastClientLeavingShutsDownAfterFiftyMilliseconds) {
    ASSERT_EQ(Register(40), S_OK);
    // Taken before the client leaves, so the measured time can be longer than the timer's delay
    // but not shorter. There is no upper bound in the check, because a busy machine may wake late.
    uint64_t left = win::clock::NowMs();
    ASSERT_EQ(Unregister(40), S_OK);
    ASSERT_TRUE(watch->released.Wait());  // the window's timer called TimerFired(3)
    EXPECT_GE(watch->releasedAtMs - left, kQorPmShutdownDelayMs);
    EXPECT_FALSE(object->IsInitialised());
    EXPECT_FALSE(QorWtGit::Exists());
}

TEST_F(Lifecycle, ARegistrationWithinTheFiftyMillisecondsKeepsTheServerInitialised) {
    ASSERT_EQ(Register(40), S_OK);
    services->ClearLog();
    ASSERT_EQ(Unregister(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    EXPECT_EQ(server->TimerFired(0, QOR_PM_TIMER_SHUTDOWN), S_OK);  // the timer finds a client
    EXPECT_TRUE(object->IsInitialised());
    EXPECT_TRUE(services->Log().empty());  // neither shut down nor initialised again

    // The same with the window's own timer.
    Speed(10.0);
    ASSERT_EQ(Unregister(41), S_OK);
    ASSERT_EQ(Register(42), S_OK);
    // 1000 ms is twenty times the 50 ms delay, so a timer set when client 41 left has had its
    // chance to fire. It finds client 42 registered and has to leave the server alone.
    Sleep(1000);
    EXPECT_TRUE(object->IsInitialised());
    EXPECT_TRUE(services->Log().empty());
}

TEST_F(Lifecycle, TimerCodesWithoutATimerDoNothing) {
    ASSERT_EQ(Register(40), S_OK);
    services->ClearLog();
    EXPECT_EQ(server->TimerFired(7, 0), S_OK);
    EXPECT_EQ(server->TimerFired(7, 4), S_OK);
    EXPECT_TRUE(object->IsInitialised());
    EXPECT_TRUE(services->Log().empty());
}

// The sweep: clients whose process is gone are dropped.
class Sweep : public Lifecycle {
protected:
    void SetUp() override {
        Lifecycle::SetUp();
        // The list starts empty, and a client that is not in it counts as gone, so the tests fill
        // it before they register anyone. The assignment comes after Lifecycle::SetUp because that
        // is where watch is made.
        processes = std::make_shared<RecordedProcesses>(std::map<DWORD, uint64_t>{});
        watch->processes = processes;
    }
    // Waits until the window got the drop message.
    static void WaitForDrop(ClientWindow& w) {
        while (w.recorder.Count(QOR_PM_CLIENT_DROPPED) == 0) Sleep(10);
    }
    std::shared_ptr<RecordedProcesses> processes;
};

TEST_F(Sweep, TheSweepTimerRunsFromTheFirstRegistration) {
    Speed(1000.0);  // a sweep every 10 ms
    // Client 40 is the one with a window, so it can receive the message about client 41, which
    // registers without one.
    ClientWindow& alive = Window();
    {
        std::lock_guard<std::mutex> g(services->mu);
        services->startTimes = {{40, 5}, {41, 6}};
    }
    processes->Set({{40, 5}, {41, 6}});
    ASSERT_EQ(Register(40, alive.hwnd()), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    // At a factor of 1000 this takes about 30 ms of real time. It shows that a process with an
    // unchanged id and start time survives repeated sweeps, before the change below.
    Sleep(30000);  // three sweeps find both
    ULONG helper = 0;
    EXPECT_EQ(server->GetHelperProcessID(41, &helper), S_OK);

    // Client 41's process id now belongs to a process that started later.
    processes->Set({{40, 5}, {41, 9}});
    WaitForDrop(alive);
    Forget(41);
    EXPECT_EQ(server->GetHelperProcessID(41, &helper), E_FAIL);
    EXPECT_EQ(alive.Got(), (Messages{{QOR_PM_CLIENT_DROPPED, 1}}));
}

TEST_F(Sweep, ACodeTwoTimerQueuesOneSweepOfTheRegisteredClients) {
    ClientWindow& alive = Window();
    processes->Set({{40, 0}});
    ASSERT_EQ(Register(40, alive.hwnd()), S_OK);
    ASSERT_EQ(Register(41), S_OK);  // not in the list: gone
    ASSERT_EQ(server->TimerFired(0, QOR_PM_TIMER_SWEEP), S_OK);
    // The timer call only queues the sweep, so the result has to be waited for. The message sent
    // to client 40's window is the sign that client 41 has been dropped.
    WaitForDrop(alive);
    Forget(41);
    ULONG helper = 0;
    EXPECT_EQ(server->GetHelperProcessID(41, &helper), E_FAIL);
    EXPECT_EQ(server->GetHelperProcessID(40, &helper), S_OK);
}

class Orphans : public Lifecycle {
protected:
    void SetUp() override {
        Lifecycle::SetUp();
        ASSERT_TRUE(dir.ok());
        dir.Write("a.dwg", "A");
    }
    void Lock(DWORD client) {
        com::Variant file = com::Variant::Str(dir.Win(L"a.dwg"));
        com::Variant failed;
        ASSERT_EQ(server->LockFiles(client, file, VARIANT_TRUE, &failed), S_OK);
    }
    bool Locked(DWORD client) {
        VARIANT_BOOL locked = 0;
        // The result code is ignored on purpose of the helper's meaning: locked starts at 0, so a
        // call that fails, as it may for a client that was dropped, counts as not locked.
        server->FilesLocked(client, &locked);
        return locked == VARIANT_TRUE;
    }
    qortest::TempFolder dir;
};

TEST_F(Orphans, ADroppedClientLosesDialogLocksAndProjectsAndExactlyOneWindowGetsWParamOne) {
    ServeProjects();
    ClientWindow& first = Window();
    ClientWindow& dead = Window();
    ClientWindow& dialog = Window();
    ClientWindow& third = Window();
    HWND destroyed = Window().hwnd();
    // back() is the window made on the line above. Stopping its thread destroys it, while the
    // handle value remains, so client 51 registers with a handle that is no longer a window.
    windows.back()->thread->Stop();            // its window is gone
    ASSERT_EQ(Register(50, nullptr), S_OK);    // no window
    ASSERT_EQ(Register(51, destroyed), S_OK);  // not a window any more
    ASSERT_EQ(Register(52, first.hwnd()), S_OK);
    ASSERT_EQ(Register(53, dead.hwnd()), S_OK);
    ASSERT_EQ(Register(54, third.hwnd()), S_OK);
    ASSERT_EQ(server->SetClientUpdateDlg(53, reinterpret_cast<uintptr_t>(dialog.hwnd()), nullptr),
              S_OK);
    // Both clients lock the same file, so the later checks show that dropping client 53 gives up
    // its own lock and leaves the one of client 52.
    Lock(53);
    Lock(52);
    // Shared has two clients and Own has one. Dropping client 53 should therefore close Own and
    // just shorten the client list of Shared.
    ASSERT_EQ(server->AddProject(53, B(L"Shared").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(server->AddProject(52, B(L"Shared").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(server->AddProject(53, B(L"Own").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);

    EXPECT_EQ(server->OrphanedClient(99), S_OK);  // not registered: nothing changes
    ASSERT_EQ(server->OrphanedClient(53), S_OK);
    Forget(53);

    ULONG helper = 0;
    EXPECT_EQ(server->GetHelperProcessID(53, &helper), E_FAIL);
    EXPECT_EQ(dialog.Got(), (Messages{{QOR_UI_UPDATE_CLOSE, 0}}));
    EXPECT_FALSE(Locked(53));
    EXPECT_TRUE(Locked(52));
    // Clients 50 and 51 come earlier but have no usable window, so they must not use up the wParam
    // of 1. Client 52 gets it and client 54 gets 0. Having one message each also shows that the
    // call for the unregistered client 99 told nobody.
    EXPECT_EQ(first.Got(), (Messages{{QOR_PM_CLIENT_DROPPED, 1}}));  // the first window that is one
    EXPECT_EQ(third.Got(), (Messages{{QOR_PM_CLIENT_DROPPED, 0}}));
    EXPECT_TRUE(dead.Got().empty());
    EXPECT_TRUE(services->exitCodes.empty());

    // Its project memberships ended: "Own" lost its last client and closed.
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    std::vector<FakeProject*> live = LiveProjects();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->Name(), L"Shared");
    EXPECT_EQ(live[0]->Clients(), std::vector<DWORD>{52});
}

TEST_F(Orphans, TheLastDeadClientEndsTheProcessWithCodeOneAfterItsProjectsClosed) {
    ServeProjects();
    ASSERT_EQ(Register(60), S_OK);
    wintest::Event writing;  // a database write of the project is under way
    ASSERT_EQ(server->AddProject(60, B(L"Plant").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    FakeProject* project = LiveProjects().at(0);
    // Holds up the project's close until writing is set, which stands for a write that is still
    // running.
    project->closeGate = writing;
    std::atomic<bool> closedAtEnd{false};
    std::shared_ptr<std::atomic<bool>> closed = project->closedFlag;  // the project may be gone by then
    // Reads the flag at the moment the server ends the process, so the test checks the order of
    // the two events and not just that both happened.
    services->onEnd = [&] { closedAtEnd = closed->load(); };

    // Runs on a thread of its own because the call may wait for the project to close, and the gate
    // is opened further down on this thread. Calling it here directly could block for good.
    std::thread sweep([&] { EXPECT_EQ(server->OrphanedClient(60), S_OK); });
    Forget(60);
    Sleep(200);
    EXPECT_TRUE(services->exitCodes.empty());  // the write is not cut short
    writing.Set();
    ASSERT_TRUE(services->ended.Wait());
    sweep.join();
    EXPECT_EQ(services->exitCodes, std::vector<UINT>{1});
    EXPECT_TRUE(closedAtEnd);
    EXPECT_TRUE(object->IsInitialised());  // no shut-down on this path
}

TEST_F(Orphans, RemovingAClientReleasesItsLocksAndProjects) {
    ServeProjects();
    ASSERT_EQ(Register(70), S_OK);
    ASSERT_EQ(Register(71), S_OK);
    Lock(70);
    ASSERT_EQ(server->AddProject(70, B(L"P").Get(), VARIANT_TRUE, VARIANT_FALSE), S_OK);
    // Client 71 stays registered, so the server does not shut down and the released lock and
    // closed project come from the removal of client 70 itself.
    ASSERT_EQ(Unregister(70), S_OK);
    EXPECT_FALSE(Locked(70));
    ASSERT_TRUE(QorPmServerWnd::Drain(INFINITE));
    EXPECT_TRUE(LiveProjects().empty());
}

}  // namespace
}  // namespace srvtest
