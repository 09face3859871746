// The status dialog on the headless backend: its rows, counters and bars, Cancel, the owner's
// enabled state, and the faults it must not have.
#include "merge_ui/status_dialog.h"
#include "platform/win/shown_path.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/dialog.h"
#include "tests/merge/fixture.h"

namespace {

using merge_test::T;

// Drives the merge status dialog on a headless backend and reads the outcome from its child
// controls, its flags and the backend's call record. A test builds the dialog, calls create, then
// feeds it ranges, progress or key presses. Clicks and keys take effect when isCancelled polls, so
// a check on their result follows a poll. Where an owner window is used it is created before the
// dialog, because its enabled state is what the dialog takes away and gives back.
class StatusDialogTest : public merge_test::EngineTest {
protected:
    static std::wstring text(CWnd& control) { return control.GetWindowText(); }
    static int position(CProgressCtrl& bar) { return bar.GetPos(); }
    // PBM_GETRANGE answers with the upper limit when its first argument is FALSE, and with the
    // lower one when it is TRUE.
    static int rangeHigh(CProgressCtrl& bar) {
        return int(bar.SendMessage(ui::PBM_GETRANGE, FALSE, 0));
    }
};

TEST_F(StatusDialogTest, CreateShowsTheRowsAndResetsTheBars) {
    CDbMergeStatusDlg dlg(L"\\data\\source.mdb", L"\\data\\destination.mdb", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(text(dlg.sourceLabel), T(5016) + L":\t\\data\\source.mdb");
    EXPECT_EQ(text(dlg.destinationLabel), T(5017) + L":\t\\data\\destination.mdb");
    EXPECT_EQ(rangeHigh(dlg.tableBar), 100);
    EXPECT_EQ(position(dlg.recordBar), 0);
    // The two slots take the source and the destination table name, in that order.
    EXPECT_EQ(dlg.tableLabelFormat, L"T5092[%s][%s]");
    EXPECT_FALSE(dlg.isCancelled());
    EXPECT_EQ(backend().CallsOf("center").size(), 1u);
    EXPECT_TRUE(dlg.GetRuntimeClass()->IsDerivedFrom(RUNTIME_CLASS(CDialog)));
    EXPECT_STREQ(dlg.GetRuntimeClass()->m_lpszClassName, "CDbMergeStatusDlg");
}

TEST_F(StatusDialogTest, OwnerIsDisabledWhileTheDialogLivesUnlessItWasAlready) {
    for (bool enabledBefore : {true, false}) {
        SCOPED_TRACE(enabledBefore);
        CDialog owner(5004);
        ASSERT_TRUE(owner.Create(5004));
        owner.EnableWindow(enabledBefore);
        {
            // The inner block matters: the dialog's destructor has to run before the owner's state
            // is read again below.
            CDbMergeStatusDlg dlg(L"", L"", &owner);
            ASSERT_TRUE(dlg.create(&owner));
            EXPECT_FALSE(owner.IsWindowEnabled()) << "during the run";
            // ownerDisabled records whether the dialog itself did the disabling. For an owner that
            // was already disabled it stays false, so the destructor has nothing to undo.
            EXPECT_EQ(dlg.ownerDisabled, enabledBefore);
            dlg.setTableRange(3);
            dlg.setTableProgress(1, L"A", L"A");
            EXPECT_FALSE(dlg.isCancelled());
        }  // the run deletes the dialog
        EXPECT_EQ(owner.IsWindowEnabled() != FALSE, enabledBefore) << "after the run";
        owner.DestroyWindow();
    }
}

TEST_F(StatusDialogTest, DestroyWindowEnablesTheOwnerOnce) {
    CDialog owner(5004);
    ASSERT_TRUE(owner.Create(5004));
    CDbMergeStatusDlg dlg(L"", L"", &owner);
    ASSERT_TRUE(dlg.create(&owner));
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_TRUE(owner.IsWindowEnabled());
    // The flag is cleared together with the window, so the destructor that runs later finds no
    // owner left to enable.
    EXPECT_FALSE(dlg.ownerDisabled);
    // Disabled again by someone else: the dialog's destructor leaves it so.
    owner.EnableWindow(FALSE);
    owner.DestroyWindow();
}

TEST_F(StatusDialogTest, FailedCreateGivesTheOwnerBack) {
    CDialog owner(5004);
    ASSERT_TRUE(owner.Create(5004));
    // This must follow the owner's own Create, which would otherwise use up the failure meant for
    // the dialog.
    backend().FailNextCreate();
    CDbMergeStatusDlg dlg(L"", L"", &owner);
    EXPECT_FALSE(dlg.create(&owner));
    EXPECT_TRUE(owner.IsWindowEnabled());
    // Later calls on the controls change nothing and do no harm.
    dlg.setTableRange(2);
    dlg.setTableProgress(1, L"A", L"B");
    dlg.setDatabaseLabels(L"\\x", L"\\y");
    EXPECT_EQ(dlg.resetProgress(0), 0);
    EXPECT_FALSE(dlg.isCancelled());
    owner.DestroyWindow();
}

TEST_F(StatusDialogTest, TableProgressWithinTheRangeOnly) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    // Before any range the total is 0: only index 0 shows.
    dlg.setTableProgress(1, L"IGNORED", L"IGNORED");
    EXPECT_EQ(text(dlg.tableLabel), L"");
    // The accepted range is 0 to the total inclusive, so with a total of 0 the index 0 passes and
    // the counter reads "0 / 0", while index 1 above was dropped.
    dlg.setTableProgress(0, L"FIRST", L"FIRST");
    EXPECT_EQ(text(dlg.tableCounter), L"0 / 0");

    dlg.setTableRange(5);
    struct Step {
        int index;
        const wchar_t* source;
        const wchar_t* destination;
        // Equal names give the bare name as label. Names that differ, even by case alone, go
        // through the two-slot format.
        std::wstring label, counter;
        int bar;
    } steps[] = {
        {2, L"_PINLIST", L"_PINLIST", L"_PINLIST", L"2 / 5", 2},
        {3, L"_PINLIST", L"_PINLIST_NORD", L"T5092[_PINLIST][_PINLIST_NORD]", L"3 / 5", 3},
        {3, L"Comp", L"COMP", L"T5092[Comp][COMP]", L"3 / 5", 3},  // names compare by case
        {5, L"LAST", L"LAST", L"LAST", L"5 / 5", 5},               // the total itself
        {6, L"OUT", L"OUT", L"LAST", L"5 / 5", 5},                 // beyond: nothing changes
        {-1, L"OUT", L"OUT", L"LAST", L"5 / 5", 5},
    };
    // The steps share one dialog and depend on their order: the rows for 6 and -1 expect exactly
    // what the row for 5 left behind.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.index);
        dlg.setTableProgress(s.index, s.source, s.destination);
        EXPECT_EQ(text(dlg.tableLabel), s.label);
        EXPECT_EQ(text(dlg.tableCounter), s.counter);
        EXPECT_EQ(position(dlg.tableBar), s.bar);
    }
}

TEST_F(StatusDialogTest, RecordProgressAndResets) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    dlg.setRecordRange(200);
    EXPECT_EQ(rangeHigh(dlg.recordBar), 200);
    dlg.setRecordProgress(150, L"row 150");
    EXPECT_EQ(text(dlg.recordLabel), L"row 150");
    EXPECT_EQ(text(dlg.recordCounter), L"150 / 200");
    EXPECT_EQ(position(dlg.recordBar), 150);
    // 201 lies beyond the range of 200, so the call is dropped whole and the label keeps the text
    // of row 150.
    dlg.setRecordProgress(201, L"too far");
    EXPECT_EQ(text(dlg.recordLabel), L"row 150");
    dlg.setTableRange(4);
    dlg.setTableProgress(4, L"T", L"T");
    // Both bars are moved off 0 first (4 and 150), so the zeros below can only come from this
    // reset.
    EXPECT_EQ(dlg.resetProgress(0), 0);
    EXPECT_EQ(position(dlg.tableBar), 0);
    EXPECT_EQ(position(dlg.recordBar), 0);
    EXPECT_EQ(text(dlg.recordCounter), L"150 / 200") << "the texts stay";
}

TEST_F(StatusDialogTest, FolderCopyCaptions) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    EXPECT_EQ(text(dlg.firstCaption), L"Table:") << "the template's text first";
    dlg.setFolderCopyLabels();
    EXPECT_EQ(text(dlg.firstCaption), T(5106) + L":");
    EXPECT_EQ(text(dlg.secondCaption), T(5107) + L":");
}

TEST_F(StatusDialogTest, CancelOnlySetsAFlagThatStays) {
    CDialog owner(5004);
    ASSERT_TRUE(owner.Create(5004));
    CDbMergeStatusDlg dlg(L"", L"", &owner);
    ASSERT_TRUE(dlg.create(&owner));
    ui::headless::Session::Click(dlg, ui::IDCANCEL);
    // Reads the raw field instead of calling isCancelled, because the call itself would process
    // the click and set the flag.
    EXPECT_FALSE(dlg.cancelled) << "seen only when the run polls";
    EXPECT_TRUE(dlg.isCancelled());
    ui::headless::Session::Click(dlg, ui::IDCANCEL);  // twice changes nothing more
    ui::headless::Session::PressKey(dlg, ui::VK_ESCAPE);
    ui::headless::Session::CloseBox(dlg);
    EXPECT_TRUE(dlg.isCancelled());
    // A second poll with no new input must give the same answer, since the flag is not consumed by
    // being read.
    EXPECT_TRUE(dlg.isCancelled());
    EXPECT_TRUE(dlg.IsWindowVisible()) << "the dialog stays open until the engine deletes it";
    EXPECT_FALSE(owner.IsWindowEnabled());
    // Cancel left the owner disabled. Destroying the window is the step that enables it again.
    dlg.DestroyWindow();
    EXPECT_TRUE(owner.IsWindowEnabled());
    owner.DestroyWindow();
}

// Fault mended: Enter reached CDialog::OnOK, which ended the modeless dialog and so hid it,
// while its owner stayed disabled.
TEST_F(StatusDialogTest, EnterDoesNotHideTheDialog) {
    CDialog owner(5004);
    ASSERT_TRUE(owner.Create(5004));
    CDbMergeStatusDlg dlg(L"", L"", &owner);
    ASSERT_TRUE(dlg.create(&owner));
    ui::headless::Session::PressKey(dlg, ui::VK_RETURN);
    // The poll comes before the visibility check, so that a key press still waiting in the queue
    // is handled by then.
    EXPECT_FALSE(dlg.isCancelled()) << "Enter is no Cancel either";
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_FALSE(owner.IsWindowEnabled());
    dlg.DestroyWindow();
    owner.DestroyWindow();
}

// Fault mended: the pump took WM_QUIT off the queue and dropped it, so the thread's own loop
// never ended.
TEST_F(StatusDialogTest, PollingKeepsWmQuitForTheThreadsLoop) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    ui::PostQuitMessage(3);
    // Two polls in a row show that the quit message survives repeated pumping and not just the
    // first pass.
    EXPECT_FALSE(dlg.isCancelled());
    EXPECT_FALSE(dlg.isCancelled());
    ::MSG msg{};
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, ui::PM_REMOVE));
    EXPECT_EQ(msg.message, ui::WM_QUIT);
    // WM_QUIT carries the exit code in wParam, so the 3 given to PostQuitMessage must come through
    // unchanged.
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(StatusDialogTest, HelpKeyOpensNothing) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    // TRUE tells the sender that the help request was handled, while the backend's record below
    // shows that no help was opened.
    EXPECT_EQ(dlg.SendMessage(ui::WM_HELP, 0, 0), TRUE);
    ui::headless::Session::PressKey(dlg, ui::VK_F1);
    EXPECT_FALSE(dlg.isCancelled());
    EXPECT_TRUE(backend().CallsOf("help").empty());
}

// Fault mended: the row was copied into a buffer of MAX_PATH characters, which a longer path
// overran.
TEST_F(StatusDialogTest, DatabaseRowsAreShortenedToTheLabelWhateverTheLength) {
    CDbMergeStatusDlg dlg(L"", L"", nullptr);
    ASSERT_TRUE(dlg.create(nullptr));
    RECT label{};
    dlg.sourceLabel.GetClientRect(&label);
    // The width bounds the length check below, which would mean nothing for a label without any
    // width.
    ASSERT_GT(label.right, 0);
    struct Case {
        std::wstring path;
        bool shortened;
    } cases[] = {
        {L"\\short.mdb", false},
        {L"\\data\\plants\\north\\catalogs\\2023\\electrical\\master_catalog.mdb", true},
        {L"\\" + std::wstring(6000, L'd') + L"\\catalog.mdb", true},
        {L"", false},
    };
    for (const Case& c : cases) {
        // Traces the length and not the path itself, which runs to thousands of characters in one
        // case.
        SCOPED_TRACE(c.path.size());
        dlg.setDatabaseLabels(c.path.c_str(), c.path.c_str());
        std::wstring shown = text(dlg.sourceLabel);
        // Shown in the Linux form ("\\short.mdb" reads "/short.mdb").
        std::wstring composed = T(5016) + L":\t" + win::ShownPath(c.path);
        if (!c.shortened) {
            EXPECT_EQ(shown, composed);
            continue;
        }
        // The caption and the tab count towards the limit too. A label 300 pixels wide, for
        // example, would allow 50 characters in all.
        EXPECT_LE(long(shown.size()) * 6, label.right) << "fits the label (6 pixels a character)";
        // rfind with start position 0 can match only at the front, so a result of 0 means the text
        // starts with the caption.
        EXPECT_EQ(shown.rfind(T(5016) + L":\t", 0), 0u) << "the caption stays";
        EXPECT_NE(shown.find(L"..."), std::wstring::npos);
        // "catalog.mdb" has 11 characters. "master_catalog.mdb" ends in the same 11, so one check
        // serves both long paths.
        EXPECT_EQ(shown.substr(shown.size() - 11), L"catalog.mdb") << "and so does the name";
        EXPECT_EQ(text(dlg.destinationLabel).rfind(T(5017) + L":\t", 0), 0u);
    }
    // The drive letter goes as well: "Z:\data\dst.mdb" is shown as "/data/dst.mdb".
    dlg.setDatabaseLabels(L"\\short.mdb", L"Z:\\data\\dst.mdb");
    EXPECT_EQ(text(dlg.sourceLabel), T(5016) + L":\t/short.mdb");
    EXPECT_EQ(text(dlg.destinationLabel), T(5017) + L":\t/data/dst.mdb");
    EXPECT_TRUE(dlg.sourcePath.IsEmpty()) << "the paths given at construction stay";
}

}  // namespace
