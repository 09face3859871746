// The script run through the server: a host of this process runs the segments, the whole
// script, the drawing locks around open and close, cancel, abort, visibility and the waits
// on a busy host.
#include "tests/server/script/run_fixture.h"

#include "platform/win/process.h"
#include "tests/platform/win/lock_death_cases.h"

namespace scripttest {
namespace {

using V = std::vector<std::string>;

TEST_F(ScriptRun, AScriptWithoutDirectivesIsTheClientsOwn) {
    StartHost();
    ULONG id = Add("_.LINE\n(princ)\n");
    EXPECT_EQ(id, kClientRunsIt);
    EXPECT_TRUE(QorPmScriptManager::Instance()->QueuedScripts().empty());
    EXPECT_EQ(server->ExecuteScript(kClient, id), E_FAIL);
}

TEST_F(ScriptRun, SegmentsRunInOrderAndTheTextAfterACloseIsNotSent) {
    StartHost();
    std::vector<std::wstring> files;
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n#QOR_PDSX_CLOSE $A\nnever\n",
                   false, &files);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(files, (std::vector<std::wstring>{Win("A.dwg"), Win("B.dwg"), Win("A.dwg")}));
    RunToEnd(id);
    // "first" changed A (a drawing command), so the close without answer saves it first.
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE first", "OPEN B.dwg", "LINE second", "SAVE A.dwg",
                          "CLOSE A.dwg"}))
        << Dump();
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

TEST_F(ScriptRun, TheClientsLockIsGivenUpForTheOpenAndTakenAgainAfterTheClose) {
    StartHost();
    ASSERT_EQ(LockForClient("A.dwg"), S_OK);
    ULONG id = Add("#QOR_PDSX_OPEN $A\nedit\n#QOR_PDSX_CLOSE _N $A\n");
    ASSERT_NE(id, 0u);
    RunToEnd(id);
    // Opened for editing (not read-only), closed without saving.
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE edit", "CLOSE A.dwg discarded"})) << Dump();
    // Locked again: the host can open it only read-only now.
    EXPECT_EQ(Lines("OPEN ", "A.dwg\" readonly").size(), 0u);
    OpenInHost("A.dwg");
    EXPECT_EQ(Lines("OPEN ", "A.dwg\" readonly").size(), 1u);
}

TEST_F(ScriptRun, TheWholeScriptGoesInOnePieceOnlyInSingleDocumentModeWithOneDocument) {
    struct Case {
        const char* name;
        SHORT sdi;
        std::vector<std::string> open;
        bool whole;
    } cases[] = {
        {"sdi 1, one document", 1, {"C.dwg"}, true},
        {"sdi 0, one document", 0, {"C.dwg"}, false},
        {"sdi 0, two documents", 0, {"C.dwg", "B.dwg"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        StartHost(c.sdi);
        for (const std::string& d : c.open) OpenInHost(d);
        ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_ACTIVATE $A\nsecond\n");
        ASSERT_NE(id, 0u);
        RunToEnd(id);
        // The whole script reaches the host with its directive lines as text.
        EXPECT_EQ(Lines("LINE ", "#QOR_PDSX_OPEN").size(), c.whole ? 1u : 0u);
        EXPECT_EQ(Lines("LINE ", "second").size(), 1u);
        EXPECT_EQ(Lines("CALL Documents.Open").size(), c.whole ? 0u : 1u);
        EXPECT_EQ(Seen().Seen(), RunEvents());
    }
}

TEST_F(ScriptRun, CancelledWhileTheHostIsBusyRunsNothingMoreAndReportsNoError) {
    StartHost();
    host_->SetBusy(600000);
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server->ExecuteScript(kClient, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)"));
    ASSERT_EQ(server->CmdCancelled(kClient, 0), S_OK);
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)"));
    host_->ClearSwitches();
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    EXPECT_TRUE(Lines("OPEN ", "B.dwg").empty());
    EXPECT_TRUE(Lines("LINE ").empty());
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

TEST_F(ScriptRun, AnInvisibleScriptFailsAtItsFirstSegment) {
    StartHost();
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server->SetScriptVisibility(kClient, id, VARIANT_FALSE), S_OK);
    RunToEnd(id);
    EXPECT_TRUE(Story().empty());
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

TEST_F(ScriptRun, ExecutingByIdAbortsTheClientsOtherScriptsAndInheritsFromThem) {
    StartHost(1);
    OpenInHost("C.dwg");
    ULONG first = Add("#QOR_PDSX_OPEN $A\none\n#QOR_PDSX_CLOSE $A\n");
    ULONG second = Add("#QOR_PDSX_OPEN $B\ntwo\n#QOR_PDSX_ACTIVATE $B\n");
    ULONG third = Add("#QOR_PDSX_OPEN $A\nthree\n#QOR_PDSX_CLOSE $A\n");
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(first != second && second != third);
    RunToEnd(second);
    std::vector<std::shared_ptr<QorPmScript>> queued = QorPmScriptManager::Instance()->QueuedScripts();
    for (const auto& s : queued) {
        if (s->ScriptId() == second) {
            EXPECT_TRUE(s->Inherited());
        } else {
            EXPECT_EQ(WaitForSingleObject(s->AbortEvent(), 0), WAIT_OBJECT_0);
            EXPECT_EQ(s->State(), QOR_PM_SCRIPT_PREPARED);
        }
    }
    // Inherited: segment by segment, although the host is in single-document mode.
    EXPECT_EQ(Lines("LINE ", "#QOR_PDSX").size(), 0u);
    EXPECT_EQ(Story(), (V{"OPEN C.dwg", "OPEN B.dwg", "LINE two"})) << Dump();
    EXPECT_EQ(server->ExecuteScript(kClient, second), S_OK);  // done already: nothing starts
}

TEST_F(ScriptRun, ExecutingWithoutIdStartsTheClientsLastScript) {
    StartHost();
    ULONG first = Add("#QOR_PDSX_OPEN $A\none\n#QOR_PDSX_CLOSE _N $A\n");
    ULONG second = Add("#QOR_PDSX_OPEN $B\ntwo\n#QOR_PDSX_CLOSE _N $B\n");
    ULONG third = Add("#QOR_PDSX_OPEN $C\nthree\n#QOR_PDSX_CLOSE _N $C\n");
    ASSERT_TRUE(first && second && third);
    RunToEnd(0);
    EXPECT_EQ(Story(), (V{"OPEN C.dwg", "LINE three", "CLOSE C.dwg discarded"})) << Dump();
    int prepared = 0;
    for (const auto& s : QorPmScriptManager::Instance()->QueuedScripts())
        if (s->State() == QOR_PM_SCRIPT_PREPARED) ++prepared;
    EXPECT_EQ(prepared, 2);
}

TEST_F(ScriptRun, ARunOnTheCallersThreadEndsAndCleansUpBeforeAddScriptReturns) {
    StartHost();
    ASSERT_TRUE(com::remote::RpcPool::Instance().Drain(60000));  // no event of the set-up still on its way
    const int threadsBefore = ThreadsOutsideThePool();
    for (int i = 0; i < 3; ++i) {
        ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_CLOSE _N $A\n", true);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(server->ExecuteScript(kClient, id), E_FAIL);  // never queued
    }
    std::vector<std::string> events;
    const std::vector<std::string> one = RunEvents();
    for (int i = 0; i < 3; ++i) events.insert(events.end(), one.begin(), one.end());
    EXPECT_EQ(Seen().Seen(), events);
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    EXPECT_EQ(Lines("CLOSE ", "A.dwg").size(), 3u) << Dump();
    // No script, no thread and no temporary file stays behind.
    EXPECT_TRUE(QorPmScriptManager::Instance()->QueuedScripts().empty());
    EXPECT_TRUE(QorPmScriptManager::Instance()->OwnThreadScripts().empty());
    // A pool worker that an earlier test started may end meanwhile: no more threads than before.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOutsideThePool() <= threadsBefore; }))
        << ThreadsOutsideThePool() << " threads outside the call pool, " << threadsBefore
        << " before the runs";
    EXPECT_EQ(TemporaryFiles(), 0u);
}

// An asynchronous script runs without the manager's lock: while it waits on a busy host, the
// server's calls that reach the manager answer, and a cancel reaches the script.
TEST_F(ScriptRun, ServerCallsAnswerWhileAnAsynchronousScriptRuns) {
    StartHost();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        host_->SetBusy(600000);
        HRESULT added = E_UNEXPECTED;
        ULONG id = 0;
        std::thread caller([&] {
            id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n", true, nullptr, &added);
        });
        ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)", run));
        EXPECT_EQ(server->SetScriptVisibility(kClient, 0, VARIANT_TRUE), E_FAIL);  // nothing queued
        EXPECT_EQ(server->OpenDwgInScript(kClient, 0, srvtest::B(Win("C.dwg").c_str()).Get()), E_FAIL);
        EXPECT_EQ(server->CmdFailed(kClient, 0), S_OK);
        caller.join();
        EXPECT_EQ(added, S_OK);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(Seen().WaitFor("PostScript(-1)", run));
        host_->ClearSwitches();
        ASSERT_TRUE(host_->WaitQuiescent(60000));
        EXPECT_TRUE(Lines("OPEN ", "B.dwg").empty()) << Dump();
        EXPECT_TRUE(QorPmScriptManager::Instance()->OwnThreadScripts().empty());
    }
}

TEST_F(ScriptRun, AHostAnsweringRetryLaterIsAskedAgainUntilItAnswers) {
    StartHost();
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    host_->SetRetryLater(300);
    RunToEnd(id);
    EXPECT_FALSE(Lines("CALL Application.Documents = 0x8001010A").empty());
    EXPECT_FALSE(Lines("CALL Application.GetState() = 0x8001010A").empty());
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE first", "OPEN B.dwg", "LINE second"})) << Dump();
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

TEST_F(ScriptRun, AHostThatNeverBecomesQuiescentGetsEachSegmentAfterAMinute) {
    StartHost();
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    // 60000 ms of the test clock pass in 300 ms; the host stays busy for the whole test.
    win::clock::ScopedTimeScale fast(200);
    host_->SetBusy(0x7FFFFFFF);
    const DWORD start = GetTickCount();
    ASSERT_EQ(server->ExecuteScript(kClient, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)"));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_FALSE(host_->Quiescent());
    host_->ClearSwitches();
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    // Each segment's text waited the full minute before it was sent.
    EXPECT_GE(elapsed, 2 * 60000u);
    EXPECT_EQ(Lines("CALL Document[", "SendCommand(\"(COMMAND-S").size(), 2u) << Dump();
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE first", "OPEN B.dwg", "LINE second"})) << Dump();
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

TEST_F(ScriptRun, AClientWithoutHostGetsError110AndNoScriptEvents) {
    StartHost();
    ASSERT_EQ(Register(kClient + 1), S_OK);
    ULONG id =
        Add("#QOR_PDSX_OPEN $A\nx\n#QOR_PDSX_OPEN $B\ny\n", false, nullptr, nullptr, kClient + 1);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server->ExecuteScript(kClient + 1, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("Error(110)"));
    EXPECT_EQ(Seen().Seen(), V{"Error(110)"});
}

TEST_F(ScriptRun, AProjectScriptedForAnotherClientIsRefusedWith138) {
    // The other client names the same project in any case.
    for (const wchar_t* other : {L"Plant", L"PLANT"}) {
        SCOPED_TRACE(win::ToUtf8(other));
        TearDown();
        SetUp();
        StartHost();
        ASSERT_EQ(Register(kClient + 1), S_OK);
        ASSERT_EQ(server->SetActiveProject(kClient, srvtest::B(L"Plant").Get()), S_OK);
        ASSERT_EQ(server->SetActiveProject(kClient + 1, srvtest::B(other).Get()), S_OK);
        ASSERT_NE(Add("#QOR_PDSX_OPEN $A\nx\n"), 0u);
        HRESULT hr = S_OK;
        EXPECT_EQ(Add("#QOR_PDSX_OPEN $B\ny\n", false, nullptr, &hr, kClient + 1), 0u);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(Seen().Seen(), V{"Error(138)"});
    }
}

TEST_F(ScriptRun, OpenDwgInScriptPutsTheDrawingFirst) {
    StartHost();
    ULONG id = Add("#QOR_PDSX_OPEN $B\nsecond\n#QOR_PDSX_CLOSE _N $B\n");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(server->OpenDwgInScript(
                  kClient, id, srvtest::B(QorUtFile::WinToLisp(Win("A.dwg"), true).c_str()).Get()),
              S_OK);
    RunToEnd(id);
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "OPEN B.dwg", "LINE second", "CLOSE B.dwg discarded"}))
        << Dump();
}

TEST_F(ScriptRun, TheStopOfTheManagerEndsARunningScript) {
    StartHost();
    host_->SetBusy(600000);
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server->ExecuteScript(kClient, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)"));
    std::shared_ptr<QorPmScriptManager> manager = QorPmScriptManager::Instance();
    std::vector<std::shared_ptr<QorPmScript>> queued = manager->QueuedScripts();
    ASSERT_EQ(queued.size(), 1u);
    QorPmScriptManager::Release();
    EXPECT_EQ(QorPmScriptManager::Instance(), nullptr);
    ASSERT_TRUE(QorPmScriptManager::AwaitStopped(60000));
    EXPECT_EQ(queued[0]->State(), QOR_PM_SCRIPT_FINISHED);
    EXPECT_TRUE(queued[0]->TemporaryFiles().empty());
    // A script added while the manager stops is refused.
    EXPECT_EQ(manager->AddScript(1, kClient, Win("run.scr"), L"", L"", true, false, nullptr, nullptr),
              0u);
    EXPECT_TRUE(Lines("OPEN ", "B.dwg").empty());
}

// The last client leaves while its script waits on a busy host: the shut-down stops the
// script without either of them waiting for the other's lock to time out.
TEST_F(ScriptRun, TheLastClientLeavingWhileItsScriptRunsShutsDownAtOnce) {
    Speed(10);  // a lock time-out (60000 ms) would take 6 s
    StartHost();
    host_->SetBusy(600000);
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    std::vector<std::shared_ptr<QorPmScript>> queued = QorPmScriptManager::Instance()->QueuedScripts();
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_EQ(server->ExecuteScript(kClient, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)"));
    const DWORD start = GetTickCount();
    ASSERT_EQ(Unregister(kClient), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !object->IsInitialised(); }));
    // Another server call gets the lock, and the script's stop ends.
    EXPECT_EQ(Register(kClient + 1), S_OK);
    ASSERT_TRUE(QorPmScriptManager::AwaitStopped(120000));
    EXPECT_LT(GetTickCount() - start, 60000u);
    EXPECT_EQ(queued[0]->State(), QOR_PM_SCRIPT_FINISHED);
    EXPECT_TRUE(queued[0]->TemporaryFiles().empty());
    host_->ClearSwitches();
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    EXPECT_TRUE(Lines("OPEN ", "B.dwg").empty()) << Dump();
}

// The sweep drops the last client and the server ends at once: the scripts' temporary files
// go first, those of a finished script too.
TEST_F(ScriptRun, TheEndAtOnceRemovesTheScriptsTemporaryFiles) {
    StartHost();
    ULONG done = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_CLOSE _N $A\n");
    ASSERT_NE(done, 0u);
    RunToEnd(done);
    ASSERT_NE(Add("#QOR_PDSX_OPEN $B\nsecond\n"), 0u);  // queued, never executed
    ASSERT_GT(TemporaryFiles(), 0u);
    ASSERT_EQ(server->OrphanedClient(kClient), S_OK);
    Forget(kClient);
    EXPECT_TRUE(services->ended.Wait(60000));
    EXPECT_EQ(TemporaryFiles(), 0u);
}

// An attach whose documents call succeeds with another code than S_OK ends the run at once:
// nothing is raised and the process keeps its lower priority.
TEST_F(ScriptRun, AnAttachAnsweredWithAnotherSuccessCodeLeavesThePriorityAlone) {
    StartHost();
    Faults faults;
    faults.documentsSFalse = true;
    ComPtr<IDispatch> app = FaultyHost(faults);
    ASSERT_EQ(Register(kClient + 1, nullptr, app.Get()), S_OK);
    ASSERT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
    ULONG id =
        Add("#QOR_PDSX_OPEN $A\nx\n#QOR_PDSX_OPEN $B\ny\n", false, nullptr, nullptr, kClient + 1);
    ASSERT_NE(id, 0u);
    std::vector<std::shared_ptr<QorPmScript>> queued = QorPmScriptManager::Instance()->QueuedScripts();
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_EQ(server->ExecuteScript(kClient + 1, id), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return queued[0]->State() == QOR_PM_SCRIPT_FINISHED; }));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(Seen().Seen().empty());
    EXPECT_TRUE(Story().empty()) << Dump();
}

// ExecuteScript with an id the client has not queued changes nothing: the running script
// goes on to its end, with its end events.
TEST_F(ScriptRun, AnUnknownIdExecutedBesideARunningScriptChangesNothing) {
    StartHost();
    host_->SetBusy(600000);
    ULONG queuedId = Add("#QOR_PDSX_OPEN $C\nthird\n#QOR_PDSX_CLOSE _N $C\n");
    ULONG running = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_TRUE(running && queuedId);
    ASSERT_EQ(server->ExecuteScript(kClient, 0), S_OK);  // the last one, aborting none
    ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)"));
    for (ULONG unknown : {ULONG(running + queuedId), ULONG(0xFFFFFFFF), ULONG(1)})
        EXPECT_EQ(server->ExecuteScript(kClient, unknown), E_FAIL);
    for (const auto& s : QorPmScriptManager::Instance()->QueuedScripts())
        EXPECT_NE(WaitForSingleObject(s->AbortEvent(), 0), WAIT_OBJECT_0) << s->ScriptId();
    host_->ClearSwitches();
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)"));
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE first", "OPEN B.dwg", "LINE second"})) << Dump();
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

// A script aborted by the execution of another one still ends with its end events.
TEST_F(ScriptRun, AnAbortedRunningScriptEndsWithItsEndEvents) {
    StartHost();
    host_->SetBusy(600000);
    ASSERT_NE(Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n"), 0u);
    ASSERT_EQ(server->ExecuteScript(kClient, 0), S_OK);
    ASSERT_TRUE(Seen().WaitFor("ShowScriptDlg(-1)"));
    ULONG second = Add("#QOR_PDSX_OPEN $C\nthird\n#QOR_PDSX_ACTIVATE $C\n");
    ASSERT_NE(second, 0u);
    ASSERT_EQ(server->ExecuteScript(kClient, second), S_OK);  // aborts the first
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)")) << Dump();
    host_->ClearSwitches();
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)", 2)) << Dump();
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    const std::vector<std::string> seen = Seen().Seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ShowScriptDlg(0)"), 2) << Dump();
    EXPECT_TRUE(Lines("OPEN ", "B.dwg").empty()) << Dump();
    EXPECT_EQ(Lines("LINE ", "third").size(), 1u) << Dump();
}

// A cancel right after AddScript answered reaches the script: executed afterwards, it runs
// nothing, raises nothing and sends no Escape to the host.
TEST_F(ScriptRun, ACancelRightAfterAddScriptAlwaysReachesTheScript) {
    StartHost();
    host_->SetBusy(600000);  // an Escape would be posted to a busy host
    enum class How { CmdCancelled, DlgCancelled, CmdFailed };
    for (How how : {How::CmdCancelled, How::DlgCancelled, How::CmdFailed}) {
        for (int i = 0; i < 20; ++i) {
            ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
            ASSERT_NE(id, 0u);
            HRESULT cancelled = how == How::CmdCancelled   ? server->CmdCancelled(kClient, id)
                                : how == How::DlgCancelled ? server->DlgCancelled(kClient)
                                                           : server->CmdFailed(kClient, id);
            EXPECT_EQ(cancelled, S_OK);
            EXPECT_EQ(server->ExecuteScript(kClient, id), S_OK);
        }
    }
    ASSERT_TRUE(WaitUntil([] { return QorPmScriptManager::Instance()->QueuedScripts().empty(); }));
    for (const std::string& e : Seen().Seen())
        EXPECT_EQ(e, "ShowScriptDlg(0)");  // DlgCancelled's own
    EXPECT_TRUE(Lines("CALL Documents.Open").empty()) << Dump();
    EXPECT_TRUE(Lines("MSG ", "0x0100 0x1B").empty()) << Dump();
    EXPECT_EQ(TemporaryFiles(), 0u);
}

// While a run is under way, the fields it shares are reached on its thread or under the
// script's lock; any other thread aborts.
TEST(ScriptRunThread, SharedFieldsAreReachedOnTheRunThreadOrUnderTheLock) {
    auto script = std::make_shared<QorPmScript>(7, 1, QorPmScriptExpressionMap());
    EXPECT_TRUE(script->Visible()) << "no run: any thread";
    auto runOnNewThread = [&](bool visible, const wchar_t* drawing, size_t segments) {
        std::thread([&] {
            script->SetInlineRunning(true);
            EXPECT_EQ(script->Visible(), visible);
            EXPECT_TRUE(script->StartDocuments().empty());
            EXPECT_TRUE(script->OpenDwgFirst(drawing));
            EXPECT_EQ(script->Segments().size(), segments);
        }).join();
    };
    runOnNewThread(true, L"C:\\plant\\A.dwg", 1);
    script->SetVisible(false);  // another thread, under the lock
    runOnNewThread(false, L"C:\\plant\\B.dwg", 2);
    qortest::ExpectLockDeaths({
        {"Visible", [&] { script->Visible(); }, "QorPmScript::Visible requires QorPmScript::lock_"},
        {"StartDocuments", [&] { script->StartDocuments(); },
         "QorPmScript::StartDocuments requires QorPmScript::lock_"},
        {"Segments", [&] { script->Segments(); }, "QorPmScript::Segments requires QorPmScript::lock_"},
        {"OpenDwgFirst", [&] { script->OpenDwgFirst(L"C:\\plant\\C.dwg"); },
         "QorPmScript::OpenDwgFirst requires QorPmScript::lock_"},
        {"Inherited", [&] { script->Inherited(); }, "QorPmScript::Inherited requires QorPmScript::lock_"},
    });
}

}  // namespace
}  // namespace scripttest
