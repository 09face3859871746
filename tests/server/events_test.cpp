// The server's events: errors to every sink, the script events with their window
// fall-backs, dropped sinks, and calls into clients made without the server lock.
#include "tests/server/server_fixture.h"

#include <thread>

#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "worker/log.h"
#include "tests/platform/win/file_test_util.h"

namespace srvtest {
namespace {

using Messages = std::vector<std::pair<UINT, WPARAM>>;

using Events = ServerTest;

// Both sinks must record the same list, so a sink's failure answer must not end the delivery. Each
// record holds the event, the client, the value, the text and whether a text was given at all.
TEST_F(Events, ErrorsReachEverySinkWithTheClientMapping) {
    Sink *failing = nullptr, *good = nullptr;
    auto s1 = Advise(&failing);
    auto s2 = Advise(&good);
    // Answers are looked up by event and value, so this sink refuses error 131 but takes 132 and
    // 123 normally. It still records the calls it refuses.
    failing->answers[{1, 131}] = E_FAIL;

    // No client: 0 stays 0.
    EXPECT_EQ(server->RegisterError(0, 131, B(L"/P/A.DWG").Get()), S_OK);
    ASSERT_EQ(Register(40), S_OK);
    ASSERT_EQ(Register(41), S_OK);
    // The same call as above now gives a different client: with 40 and 41 registered, 0 is
    // reported as 40.
    EXPECT_EQ(server->RegisterError(0, 131, B(L"/P/B.DWG").Get()),
              S_OK);  // 0 is the first client
    // A null text is accepted. It arrives as an empty string with the last field false, which
    // tells it apart from a text that was given.
    EXPECT_EQ(server->RegisterError(41, 132, nullptr), S_OK);
    // A service error goes out as the same event 1, with the same mapping of 0 to client 40, but
    // carries no text.
    EXPECT_EQ(server->ServiceError(0, 123), S_OK);
    const std::vector<Fired> expected = {
        {1, 0, 131, L"/P/A.DWG", true},
        {1, 40, 131, L"/P/B.DWG", true},
        {1, 41, 132, L"", false},
        {1, 40, 123, L"", false},
    };
    EXPECT_EQ(failing->Seen(), expected);
    EXPECT_EQ(good->Seen(), expected);  // the failing sink did not stop it
}

// The texts are meant for people: each path in them reaches the clients and the log in its
// Linux form, spelt as on disk, whichever form the project or script gave.
TEST_F(Events, ErrorTextsShowTheirPathsInLinuxForm) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    // The files must exist on disk, because the texts below give their names in capitals and the
    // mixed-case spelling can be recovered from the folder alone.
    dir.Write("Motor Panel.dwg", "");
    // The apostrophe matters: one text puts this path between apostrophes, so the first apostrophe
    // inside the quotes is not the end of the path.
    dir.Write("O'Brien's wiring.dwg", "");
    const std::wstring log = win::FromUtf8(dir.Linux("harbinex20.log"));
    QorWtLog::SetFile(log);
    Sink* sink = nullptr;
    auto cookie = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    const std::wstring key = win::ToUpper(dir.Win(L"Motor Panel.dwg"));
    const std::wstring other = win::ToUpper(dir.Win(L"O'Brien's wiring.dwg"));
    const std::wstring shown = win::FromUtf8(dir.Linux("Motor Panel.dwg"));
    const std::wstring otherShown = win::FromUtf8(dir.Linux("O'Brien's wiring.dwg"));
    struct Case {
        // `text` is what the caller passes in; `event` is what the sink must receive and what the
        // log must show after its line breaks are escaped.
        LONG code;
        std::wstring text, event;
    } cases[] = {
        {130, key, shown},
        {132, L"Z:" + other, otherShown},
        {131,
         L"\n'" + other + L"'\nThe project holds the drawing '" + key +
             L"', whose name differs only in case.",
         L"\n'" + otherShown + L"'\nThe project holds the drawing '" + shown +
             L"', whose name differs only in case."},
        {125, L"PLANT' '(" + key + L")", L"PLANT' '(" + shown + L")"},
        {130, shown, shown},
        {123, L"PLANT", L"PLANT"},
        {0, L"near \"FROM\": syntax error", L"near \"FROM\": syntax error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server->RegisterError(40, c.code, B(c.text.c_str()).Get()), S_OK);
    const std::vector<Fired> seen = sink->Seen();
    // This stops the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(seen.size(), std::size(cases));
    const std::string logged = dir.Read("harbinex20.log");
    QorWtLog::SetFile(L"");
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(win::ToUtf8(cases[i].text));
        EXPECT_EQ(seen[i], (Fired{1, 40, cases[i].code, cases[i].event, true}));
        std::string line = win::ToUtf8(cases[i].event);  // the log writes a line break as "\n"
        // The search resumes two characters on, past the backslash and the n just written. For a
        // text that starts with a line break, the break at 0 becomes two characters and the next
        // search starts at 2.
        for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
            line.replace(at, 1, "\\n");
        EXPECT_NE(logged.find(": " + line), std::string::npos) << logged;
    }
    // The log's meaning does not repeat a path the text shows already.
    EXPECT_NE(logged.find(win::ToUtf8(shown) +
                          " (a drawing that exists cannot be read (another program may hold it))\n"),
              std::string::npos)
        << logged;
    // The capitalised folder that the script texts contained must not be left anywhere in the log,
    // including lines not compared above.
    EXPECT_EQ(logged.find(win::ToUtf8(win::ToUpper(dir.Win()))), std::string::npos) << logged;
}

TEST_F(Events, RegisterErrorLeavesItsTextAsTheThreadsErrorInfo) {
    // Clears what an earlier call may have left on this thread, so that the text read below can
    // come from RegisterError alone.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(server->RegisterError(0, 126, B(L"the statement failed").Get()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_EQ(text.View(), L"the statement failed");

    // A sink that fails leaves its own error info.
    Sink* failing = nullptr;
    auto keep = Advise(&failing);
    failing->answers[{1, 126}] = E_FAIL;
    EXPECT_EQ(server->RegisterError(0, 126, B(L"again").Get()), S_OK);
    // GetErrorInfo takes the object off the thread, so the first read left nothing behind and this
    // one can succeed only if the second call set a new object.
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    info->GetDescription(text.Put());
    EXPECT_EQ(text.View(), L"the sink refused the event");
}

TEST_F(Events, ShowAppGoesToTheSinksForARegisteredClientOnly) {
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    ASSERT_EQ(Register(40), S_OK);
    EXPECT_EQ(server->ShowHelperProcess(40, VARIANT_TRUE), S_OK);
    // An unregistered client gets E_FAIL and raises no event, which is why the sink's list below
    // has a single entry.
    EXPECT_EQ(server->ShowHelperProcess(41, VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(sink->Seen(), (std::vector<Fired>{{3, 40, VARIANT_TRUE, L"", false}}));
}

// Gives the script tests a real drawing to lock, because whether client 40 still holds its lock is
// one of the outcomes they check.
class ScriptRunningTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(dir.ok());
        dir.Write("a.dwg", "A");
    }
    // Registers client 40 with a window and an update dialog and one file lock.
    void Prepare(ClientWindow& window, ClientWindow& dialog) {
        // A failed assertion here leaves this helper but not the test that called it.
        ASSERT_EQ(Register(40, window.hwnd()), S_OK);
        ASSERT_EQ(server->SetClientUpdateDlg(40, reinterpret_cast<uintptr_t>(dialog.hwnd()), nullptr),
                  S_OK);
        com::Variant file = com::Variant::Str(dir.Win(L"a.dwg"));
        com::Variant failed;
        ASSERT_EQ(server->LockFiles(40, file, VARIANT_TRUE, &failed), S_OK);
    }
    // The flag starts at 0, so a call that fails without setting it reads as "not locked" as well
    // as being reported.
    bool Locked(DWORD client) {
        VARIANT_BOOL locked = 0;
        EXPECT_EQ(server->FilesLocked(client, &locked), S_OK);
        return locked == VARIANT_TRUE;
    }

    qortest::TempFolder dir;
};

TEST_F(ScriptRunningTest, EventsAndFallBacksFollowWhichRaiseFailed) {
    struct Case {
        const char* what;
        // Pairs of event and value. Event 4 is raised twice with different values, so the event
        // number alone could not say which of the two fails.
        std::vector<std::pair<DISPID, LONG>> failing;  // events the one sink fails
        Messages window;                               // what the client window gets
        bool locksKept;
    };
    // A failed event is replaced by a message to the client window. Only a failed PostScript(TRUE)
    // also costs the client its locks: failing {4, VARIANT_FALSE} posts a 0 and keeps them,
    // failing {4, VARIANT_TRUE} posts a 1 and loses them.
    const Case cases[] = {
        {"every event delivered", {}, {}, true},
        {"ShowScriptDlg failed", {{2, 0}}, {{QOR_PM_SCRIPT_DLG, 0}}, true},
        {"PostScript(FALSE) failed", {{4, VARIANT_FALSE}}, {{QOR_PM_POST_SCRIPT, 0}}, true},
        {"PostScript(TRUE) failed", {{4, VARIANT_TRUE}}, {{QOR_PM_POST_SCRIPT, 1}}, false},
        {"all failed",
         {{2, 0}, {4, VARIANT_FALSE}, {4, VARIANT_TRUE}},
         {{QOR_PM_SCRIPT_DLG, 0}, {QOR_PM_POST_SCRIPT, 0}, {QOR_PM_POST_SCRIPT, 1}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientWindow& window = Window();
        ClientWindow& dialog = Window();
        Prepare(window, dialog);
        Sink* sink = nullptr;
        auto keep = Advise(&sink);
        for (const auto& f : c.failing) sink->answers[f] = E_FAIL;

        EXPECT_EQ(server->ScriptRunning(40, VARIANT_FALSE), S_OK);
        // All three events are raised in this order in every case, so a failure of one does not
        // hold back the next.
        EXPECT_EQ(sink->Seen(), (std::vector<Fired>{{2, 40, VARIANT_FALSE, L"", false},
                                                    {4, 40, VARIANT_FALSE, L"", false},
                                                    {4, 40, VARIANT_TRUE, L"", false}}));
        EXPECT_EQ(window.Got(), c.window);
        EXPECT_EQ(dialog.Got(), (Messages{{QOR_UI_UPDATE_CLOSE, 0}}));
        EXPECT_EQ(Locked(40), c.locksKept);

        // The update dialog was forgotten.
        EXPECT_EQ(server->FileOpenEvent(40, nullptr), S_OK);
        EXPECT_EQ(dialog.Got().size(), 1u);
        // The sink has to go before the next case, or its E_FAIL answers would cause fall-backs
        // there too. Its cookie leaves the list with it, so the list holds no cookie that is
        // already unadvised.
        Unadvise(sinkCookies.back());
        sinkCookies.pop_back();
        // Frees the number 40, which Prepare registers again in the next case.
        Unregister(40);
    }
}

TEST_F(ScriptRunningTest, TheOrderOfEventsAndMessagesIsKept) {
    ClientWindow& window = Window();
    ClientWindow& dialog = Window();
    Prepare(window, dialog);
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    // Makes the first PostScript fail so that there is a fall-back message whose place in the
    // order can be checked.
    sink->answers[{4, VARIANT_FALSE}] = E_FAIL;
    Messages windowAtPostTrue, dialogAtPostTrue, dialogAtPostFalse;
    // The callback runs during the event itself, so the copies show what each window had received
    // at that moment. Checking after the call would show the totals but not the order.
    sink->onEvent = [&](const Fired& f) {
        if (f.event != 4) return;
        if (f.value == VARIANT_FALSE) {
            dialogAtPostFalse = dialog.Got();
        } else {
            windowAtPostTrue = window.Got();
            dialogAtPostTrue = dialog.Got();
        }
    };
    EXPECT_EQ(server->ScriptRunning(40, VARIANT_FALSE), S_OK);
    EXPECT_TRUE(dialogAtPostFalse.empty());  // closed after PostScript(FALSE)
    EXPECT_EQ(windowAtPostTrue, (Messages{{QOR_PM_POST_SCRIPT, 0}}));   // its fall-back came first
    EXPECT_EQ(dialogAtPostTrue, (Messages{{QOR_UI_UPDATE_CLOSE, 0}}));  // and the dialog's close
}

TEST_F(ScriptRunningTest, WithoutSinksNothingIsPostedButTheDialogCloses) {
    ClientWindow& window = Window();
    ClientWindow& dialog = Window();
    Prepare(window, dialog);
    // A fall-back answers a sink that failed, not the lack of a sink: with nobody listening no
    // message is posted and the locks stay.
    EXPECT_EQ(server->ScriptRunning(40, VARIANT_FALSE), S_OK);
    EXPECT_TRUE(window.Got().empty());
    EXPECT_EQ(dialog.Got(), (Messages{{QOR_UI_UPDATE_CLOSE, 0}}));
    EXPECT_TRUE(Locked(40));
}

TEST_F(ScriptRunningTest, ANonZeroFlagOrAnUnknownClientOnlyRaisesShowScriptDlg) {
    ClientWindow& window = Window();
    ClientWindow& dialog = Window();
    Prepare(window, dialog);
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    // The same failure with the value 0 posts QOR_PM_SCRIPT_DLG to the window; with the value 1 it
    // must post nothing.
    sink->answers[{2, 1}] = E_FAIL;
    EXPECT_EQ(server->ScriptRunning(40, 1), S_OK);
    EXPECT_EQ(server->ScriptRunning(41, VARIANT_FALSE), S_OK);
    EXPECT_EQ(sink->Seen(),
              (std::vector<Fired>{{2, 40, 1, L"", false}, {2, 41, VARIANT_FALSE, L"", false}}));
    EXPECT_TRUE(window.Got().empty());
    EXPECT_TRUE(dialog.Got().empty());
}

TEST_F(ScriptRunningTest, ADroppedSinkIsUnadvisedAndCostsNoOtherClientItsLocks) {
    ClientWindow& window = Window();
    ClientWindow& dialog = Window();
    Prepare(window, dialog);
    Sink *gone = nullptr, *alive = nullptr;
    auto k1 = Advise(&gone);
    auto k2 = Advise(&alive);
    // A disconnected sink is treated differently from one that answers E_FAIL: it is dropped, and
    // its failure counts neither for the fall-backs nor against the locks.
    gone->disconnected = true;

    EXPECT_EQ(server->ScriptRunning(40, VARIANT_FALSE), S_OK);
    EXPECT_EQ(gone->Seen().size(), 1u);  // unadvised after its first failure
    EXPECT_EQ(alive->Seen().size(), 3u);
    EXPECT_TRUE(window.Got().empty());  // no fall-back on its account
    EXPECT_TRUE(Locked(40));

    // A later event of another kind confirms the removal: the living sink goes from 3 events to 4
    // while the dropped one stays at 1.
    EXPECT_EQ(server->RegisterError(40, 131, nullptr), S_OK);
    EXPECT_EQ(gone->Seen().size(), 1u);
    EXPECT_EQ(alive->Seen().size(), 4u);
}

TEST_F(ScriptRunningTest, PostScriptIsRaisedWithoutTheServerLock) {
    Speed(1000.0);  // a call that waited for the lock would give up
    ClientWindow& window = Window();
    ClientWindow& dialog = Window();
    Prepare(window, dialog);
    Sink* sink = nullptr;
    auto keep = Advise(&sink);
    // `inside` tells the test that the sink is in the middle of the event; `release` keeps it
    // there until the test has made its own call.
    wintest::Event inside, release;
    sink->onEvent = [&](const Fired& f) {
        if (f.event == 4 && f.value == VARIANT_FALSE) {
            inside.Set();
            release.Wait();  // a client that hangs
        }
    };
    // The call needs its own thread because it does not return until the sink does, and the sink
    // waits for this thread.
    std::thread script([&] { server->ScriptRunning(40, VARIANT_FALSE); });
    ASSERT_TRUE(inside.Wait());
    // Made while the other call is held inside the sink. It can succeed only if that call does not
    // hold the server lock.
    EXPECT_EQ(server->SetActiveProject(40, B(L"Plant1").Get()), S_OK);
    // Must come before the join, since the script thread cannot end while its sink waits.
    release.Set();
    script.join();
}

TEST_F(Events, BackupGBLVarWaitsForTheClientWithoutTheServerLock) {
    Speed(1000.0);
    wintest::Event gate;
    ClientWindow& window = Window(gate);  // does not pump until the gate opens
    ASSERT_EQ(Register(40, window.hwnd()), S_OK);
    // Atomic because the backup thread writes it while this thread reads it.
    std::atomic<bool> returned{false};
    std::thread backup([&] {
        // Client 0 again means the first one registered, so the message goes to the window of
        // client 40.
        EXPECT_EQ(server->BackupGBLVar(0), S_OK);
        returned = true;
    });
    Sleep(61000);  // the send is waiting for the window
    // Shows that the call really is still waiting; otherwise the next call would prove nothing
    // about the lock.
    EXPECT_FALSE(returned);
    EXPECT_EQ(server->SetActiveProject(40, B(L"Plant1").Get()), S_OK);
    // The window has to start pumping before the join, because the backup thread is waiting for it
    // to take the message.
    gate.Set();
    backup.join();
    EXPECT_EQ(window.Got(), (Messages{{QOR_PM_BACKUP_GBL_VAR, 0}}));
    EXPECT_EQ(server->BackupGBLVar(41), S_OK);  // an unknown client: nothing
}

}  // namespace
}  // namespace srvtest
