// Dialogs from templates: controls, the dialog manager's keyboard rules, modal loops and the
// owner's enabled state.
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/mfc/dialog.h"
#include "tests/platform/ui/fixture.h"

namespace {

using namespace ui;

// These must match the control ids of template 100 in the test resource module. kRadioA and
// kRadioB share a group, and kOther belongs to another.
constexpr int kLabel = 10, kEdit = 11, kCheck = 12, kRadioA = 13, kRadioB = 14, kBar = 15,
              kPress = 16, kOther = 17;

// A dialog that records the commands and notifications it gets.
class Recorder : public CDialog {
public:
    // The handlers capture this, so a Recorder must stay where it was made for as long as they can
    // run. kRadioA and kOther are not mapped and leave no event when clicked.
    explicit Recorder(UINT id = 100, CWnd* parent = nullptr) : CDialog(id, parent) {
        MapCommand(kPress, BN_CLICKED, [this] { events.push_back(L"press"); });
        MapCommand(kCheck, BN_CLICKED, [this] { events.push_back(L"check"); });
        MapCommand(kRadioB, BN_CLICKED, [this] { events.push_back(L"radioB"); });
        // The text is read back while the notification is handled, so the event shows what the
        // control already held at that moment.
        MapCommand(kEdit, EN_CHANGE,
                   [this] { events.push_back(L"change:" + GetDlgItem(kEdit)->GetWindowText()); });
        MapMessage(WM_HELP, [this](WPARAM, LPARAM) -> LRESULT {
            events.push_back(L"help");
            // TRUE reports the help request as handled.
            return TRUE;
        });
    }
    std::vector<std::wstring> events;
    // Counted before the base class runs, since that ends the dialog.
    int oks = 0, cancels = 0;

protected:
    void OnOK() override {
        ++oks;
        CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
};

class DialogTest : public UiTest {};

// One message to a progress bar: its answer and the position after it.
struct BarStep {
    UINT msg;
    WPARAM w;
    LPARAM l;
    // For position and step messages this is the value before the change. For range messages it is
    // the old range, with the low limit in the low word and the high limit in the high word, so
    // 0..100 reads as 100 << 16.
    LRESULT answer;
    // Read back with a separate PBM_GETPOS, because the answer to the step itself tells only the
    // old value.
    int position;
};

// The bar keeps its position, range and step from one row to the next, so the order of a table
// matters and one wrong row can make the following ones fail too.
template <size_t N>
void RunBarSteps(HWND bar, const BarStep (&steps)[N]) {
    for (const BarStep& s : steps) {
        SCOPED_TRACE(testing::Message() << s.msg << " " << s.w);
        EXPECT_EQ(ui::SendMessageW(bar, s.msg, s.w, s.l), s.answer);
        EXPECT_EQ(ui::SendMessageW(bar, PBM_GETPOS, 0, 0), s.position);
    }
}

TEST_F(DialogTest, TemplateBecomesControlsInPixels) {
    // Nothing here calls DestroyWindow, so the window has to go when the Recorder leaves scope, or
    // the fixture's teardown would count it as left over.
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    EXPECT_FALSE(dlg.IsWindowVisible()) << "a modeless dialog starts hidden";
    RECT client{};
    dlg.GetClientRect(&client);
    // Headless base units 6 x 13: x = dlu * 6 / 4, y = dlu * 13 / 8.
    EXPECT_EQ(client.right, 300);
    // 100 dialog units * 13 / 8 = 162.5, rounded up.
    EXPECT_EQ(client.bottom, 163);
    RECT bar{};
    ui::GetWindowRect(GetDlgItem(dlg, kBar), &bar);
    EXPECT_EQ(bar.left, 11);  // 7 * 1.5 = 10.5, rounded up
    EXPECT_EQ(bar.top, 104);  // 64 * 13 / 8
    // 186 dialog units * 1.5.
    EXPECT_EQ(bar.right - bar.left, 279);
    EXPECT_EQ(GetWindowTextW(GetDlgItem(dlg, kEdit)), L"start");
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioA), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioB), UINT(BST_UNCHECKED));
    EXPECT_EQ(GetFocusIn(dlg), GetDlgItem(dlg, kEdit)) << "the first tab stop has the focus";
    // The answer carries the id of the default button in its low word and a flag in the high word,
    // so only the low word is compared. 1 is IDOK.
    EXPECT_EQ(LOWORD(DWORD_PTR(dlg.SendMessage(DM_GETDEFID))), 1);
    // Only the dialog itself becomes a backend window; its controls add no "create" calls.
    EXPECT_EQ(backend().CallsOf("create").size(), 1u);
    EXPECT_EQ(GetWindowTextW(dlg), L"Main");
}

TEST_F(DialogTest, MissingTemplateOrFailedWindowCreatesNothing) {
    Recorder missing(999);
    EXPECT_FALSE(missing.Create(999));
    EXPECT_EQ(missing.m_hWnd, nullptr);
    // This affects one creation only, the next one.
    backend().FailNextCreate();
    Recorder failing;
    EXPECT_FALSE(failing.Create(100));
    EXPECT_EQ(failing.m_hWnd, nullptr);
    // Two Create calls failed but only one is recorded, because a missing template stops the work
    // before the backend is asked for a window.
    EXPECT_EQ(backend().CallsOf("create-failed").size(), 1u);
}

TEST_F(DialogTest, ClicksChangeStateFirstThenNotify) {
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    headless::Session::Click(dlg, kCheck);
    headless::Session::Click(dlg, kRadioB);
    EXPECT_TRUE(dlg.events.empty()) << "user input waits for the next pump";
    Pump();
    // Both clicks waited in the queue and are delivered in the order they were made.
    EXPECT_EQ(dlg.events, (std::vector<std::wstring>{L"check", L"radioB"}));
    // The Recorder's handlers only note events, so the new check marks are the work of the
    // controls themselves.
    EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioA), UINT(BST_UNCHECKED)) << "same group";
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioB), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kOther), UINT(BST_UNCHECKED)) << "another group";

    // A disabled control takes no click.
    ui::EnableWindow(GetDlgItem(dlg, kPress), FALSE);
    headless::Session::Click(dlg, kPress);
    Pump();
    EXPECT_EQ(dlg.events.size(), 2u);
    // Nor does any control of a disabled dialog.
    ui::EnableWindow(GetDlgItem(dlg, kPress), TRUE);
    // The button was enabled again just before, so only the dialog's own state can now stop the
    // click.
    dlg.EnableWindow(FALSE);
    headless::Session::Click(dlg, kPress);
    Pump();
    EXPECT_EQ(dlg.events.size(), 2u);
}

TEST_F(DialogTest, EditChangesNotifyWhetherTypedOrSet) {
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    // This notifies within the call, while typed text waits for the pump. The handler reads the
    // current text, so "change:set" could not be recorded if the notice came after the typing.
    dlg.GetDlgItem(kEdit)->SetWindowText(L"set");
    headless::Session::Type(dlg, kEdit, L"typed");
    Pump();
    EXPECT_EQ(dlg.events, (std::vector<std::wstring>{L"change:set", L"change:typed"}));
    std::wstring text;
    dlg.GetDlgItem(kEdit)->GetWindowText(text);
    EXPECT_EQ(text, L"typed");
}

TEST_F(DialogTest, ProgressBarClampsAndAnswersPrevious) {
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND bar = GetDlgItem(dlg, kBar);
    // Narrowing the range moves the position too: at 100, a new range of 0..10 pulls it down to
    // 10. A position is read as signed, so -3 lies below the range and becomes 0.
    const BarStep steps[] = {
        {PBM_SETPOS, 40, 0, 0, 40},
        {PBM_SETPOS, 500, 0, 40, 100},                    // clamped to the range
        {PBM_SETRANGE32, 0, 10, LRESULT(100 << 16), 10},  // previous range 0..100
        {PBM_SETPOS, WPARAM(-3), 0, 10, 0},
        {PBM_SETRANGE32, 0, 0, LRESULT(10 << 16), 0},  // an empty range holds 0 only
        {PBM_SETPOS, 7, 0, 0, 0},
    };
    RunBarSteps(bar, steps);
    EXPECT_FALSE(backend().CallsOf("progress").empty());
}

TEST_F(DialogTest, ProgressBarStepsAndWrapsRound) {
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    HWND bar = GetDlgItem(dlg, kBar);
    // A step past one limit goes on from the other by the amount it overshot. 100 + 30 = 130 is 30
    // over, giving 0 + 30 = 30; in 1..3, 3 + 1 = 4 is 1 over, giving 1 + 1 = 2; downwards, 1 - 1 =
    // 0 is 1 under, giving 3 - 1 = 2. Landing exactly on a limit, as 70 + 30 = 100 does, is no
    // wrap.
    const BarStep steps[] = {
        {PBM_STEPIT, 0, 0, 0, 10},     // the step starts at 10
        {PBM_SETSTEP, 30, 0, 10, 10},  // answers the previous step
        {PBM_STEPIT, 0, 0, 10, 40},
        {PBM_STEPIT, 0, 0, 40, 70},
        {PBM_STEPIT, 0, 0, 70, 100},
        {PBM_STEPIT, 0, 0, 100, 30},  // passed 100 by 30: starts over
        {PBM_SETRANGE, 0, LPARAM(1 | (3 << 16)), LRESULT(100 << 16), 3},
        {PBM_SETSTEP, 1, 0, 30, 3},
        {PBM_STEPIT, 0, 0, 3, 2},  // 1..3 stepped by 1 wraps to 2
        {PBM_STEPIT, 0, 0, 2, 3},
        {PBM_SETSTEP, WPARAM(-1), 0, 1, 3},
        {PBM_STEPIT, 0, 0, 3, 2},
        {PBM_STEPIT, 0, 0, 2, 1},
        {PBM_STEPIT, 0, 0, 1, 2},  // below the low limit: from the top
    };
    RunBarSteps(bar, steps);
    auto mirrored = backend().CallsOf("progress");
    ASSERT_FALSE(mirrored.empty());
    EXPECT_EQ(mirrored.back().c, 2) << "the backend shows each step";
}

TEST_F(DialogTest, DialogBoxFromATemplateInMemory) {
    RES_DIALOG_ITEM items[] = {{RES_PUSHBUTTON, IDCANCEL, L"Cancel", 10, 10, 50, 14, RES_TABSTOP}};
    RES_DIALOG resource{500, L"In memory", 100, 40, 0, 1, items};
    DialogTemplate t = TemplateFromResource(resource, nullptr);
    struct Handler : WindowHandler {
        // Kept from WM_INITDIALOG so that the handle can still be tested after the dialog is gone.
        HWND seen = nullptr;
        LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l) override {
            if (msg == WM_INITDIALOG) seen = hwnd;
            if (msg == WM_COMMAND && LOWORD(w) == IDCANCEL) {
                // The value given here becomes the result of DialogBoxIndirectParamW. 77 is not
                // the id of the button, so it cannot be mistaken for the usual handling of Cancel,
                // which returning 0 at once also bypasses.
                EndDialog(hwnd, 77);
                return 0;
            }
            return DefDialogProcW(hwnd, msg, w, l);
        }
    } handler;
    // The script must be in place before the call below, which does not return until the dialog
    // ends.
    backend().WhenModal([](HWND modal) {
        EXPECT_EQ(GetWindowTextW(modal), L"In memory");
        headless::Session::Click(modal, IDCANCEL);
    });
    EXPECT_EQ(DialogBoxIndirectParamW(t, nullptr, &handler), 77);
    EXPECT_FALSE(ui::IsWindow(handler.seen)) << "the dialog is destroyed after its loop";
    backend().FailNextCreate();
    // No modal script is needed this time: without a window the loop never starts, and -1 reports
    // the failure.
    EXPECT_EQ(DialogBoxIndirectParamW(t, nullptr, &handler), -1);
}

TEST_F(DialogTest, KeyboardFollowsTheDialogManager) {
    // The dialog opens with the focus in the edit field, where Enter goes to the default button.
    // On a push button Enter presses that button instead, which is why the second case expects no
    // OK.
    struct Case {
        const char* name;
        WPARAM key;
        bool focusPress;  // the focus is on the "Press" push button
        bool disableOk;
        int oks, cancels;
        std::vector<std::wstring> events;
    } cases[] = {
        {"enter presses the default button", VK_RETURN, false, false, 1, 0, {}},
        {"enter presses the focused push button", VK_RETURN, true, false, 0, 0, {L"press"}},
        {"enter on a disabled default does nothing", VK_RETURN, false, true, 0, 0, {}},
        {"escape is Cancel", VK_ESCAPE, false, false, 0, 1, {}},
        {"F1 sends WM_HELP up from the control", VK_F1, false, false, 0, 0, {L"help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog for each case, so that counts, focus and disabled buttons do not carry
        // over.
        Recorder dlg;
        ASSERT_TRUE(dlg.Create(100));
        dlg.ShowWindow(SW_SHOW);
        if (c.focusPress) ui::SetFocus(GetDlgItem(dlg, kPress));
        if (c.disableOk) ui::EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
        headless::Session::PressKey(dlg, c.key);
        ui::PumpPendingMessages(dlg);
        EXPECT_EQ(dlg.oks, c.oks);
        EXPECT_EQ(dlg.cancels, c.cancels);
        EXPECT_EQ(dlg.events, c.events);
        // OK and Cancel only hide a modeless dialog, so its window still has to be destroyed.
        dlg.DestroyWindow();
    }
}

TEST_F(DialogTest, EnterWithoutDefaultButtonIsIdokAndHidesAModelessDialog) {
    // The dialog manager sends IDOK even when the dialog has no such button; CDialog's OnOK
    // ends the dialog, which hides a modeless one.
    Recorder dlg(101);
    // Template 101 is the one without a default button.
    ASSERT_TRUE(dlg.Create(101));
    dlg.ShowWindow(SW_SHOW);
    headless::Session::PressKey(dlg, VK_RETURN);
    ui::PumpPendingMessages(dlg);
    EXPECT_EQ(dlg.oks, 1);
    EXPECT_FALSE(dlg.IsWindowVisible());
    dlg.DestroyWindow();
}

TEST_F(DialogTest, CloseBoxIsCancel) {
    Recorder dlg;
    ASSERT_TRUE(dlg.Create(100));
    // Closing goes through OnCancel like the Cancel button does, so an override of that sees both.
    headless::Session::CloseBox(dlg);
    ui::PumpPendingMessages(dlg);
    EXPECT_EQ(dlg.cancels, 1);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, ModalLoopDisablesTheOwnerOnlyWhileItRuns) {
    Recorder owner;
    ASSERT_TRUE(owner.Create(100));
    owner.ShowWindow(SW_SHOW);
    // The loop must restore the state it found and not simply enable the owner: one that was
    // disabled before stays disabled afterwards.
    struct Case {
        bool ownerEnabledBefore;
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ownerEnabledBefore);
        owner.EnableWindow(c.ownerEnabledBefore);
        // Starts as true so that the check below fails if the callback never runs.
        bool enabledDuring = true;
        backend().WhenModal([&](HWND modal) {
            enabledDuring = IsWindowEnabled(owner) != FALSE;
            EXPECT_EQ(GetOwner(modal), owner.m_hWnd);
            headless::Session::Click(modal, kPress);
        });
        // The callbacks are used in the order added, one at a time: the first looks at the owner
        // and presses a button, and this one ends the loop.
        backend().WhenModal([](HWND modal) { headless::Session::Click(modal, IDOK); });
        Recorder modal(100, &owner);
        EXPECT_EQ(modal.DoModal(), IDOK);
        EXPECT_EQ(modal.events, std::vector<std::wstring>{L"press"});
        EXPECT_FALSE(enabledDuring);
        EXPECT_EQ(owner.IsWindowEnabled() != FALSE, c.ownerEnabledBefore);
        EXPECT_EQ(modal.m_hWnd, nullptr) << "DoModal destroys its window";
    }
    owner.DestroyWindow();
}

TEST_F(DialogTest, ModalLoopEndsWhenTheScriptRunsOut) {
    Recorder modal;
    // With no callback scripted nobody would ever close the dialog, so the headless backend ends
    // the loop as a cancel and records that it did.
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_EQ(backend().CallsOf("script-exhausted").size(), 1u);
}

TEST_F(DialogTest, ModalLoopHandsWmQuitOn) {
    // The quit arrives inside the modal loop, which ends as a cancel and leaves WM_QUIT, exit code
    // included, for the loop outside it.
    backend().WhenModal([](HWND) { ui::PostQuitMessage(3); });
    Recorder modal;
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    ::MSG msg;
    ASSERT_TRUE(ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DialogTest, DestroyTakesChildrenAndOwnedWindowsAndClearsWrappers) {
    Recorder owner;
    ASSERT_TRUE(owner.Create(100));
    Recorder owned(100, &owner);
    ASSERT_TRUE(owned.Create(100, &owner));
    CButton check;
    CDataExchange dx(&owner, FALSE);
    // FALSE means loading, the direction in which the wrapper is bound to the control that the
    // template made.
    DDX_Control(&dx, kCheck, check);
    ASSERT_NE(check.m_hWnd, nullptr);
    // Copied now, because destroying the owner clears the wrapper's own handle.
    HWND checkHwnd = check.m_hWnd;
    // The lookup gives back the very object that was bound, not a temporary wrapper.
    EXPECT_EQ(CWnd::FromHandle(checkHwnd), &check);
    EXPECT_EQ(CWnd::FromHandle(owner.m_hWnd), &owner);
    owner.DestroyWindow();
    EXPECT_EQ(owner.m_hWnd, nullptr);
    EXPECT_EQ(owned.m_hWnd, nullptr) << "owned windows go with their owner";
    EXPECT_EQ(check.m_hWnd, nullptr) << "a bound wrapper forgets its control";
    EXPECT_FALSE(ui::IsWindow(checkHwnd));
    EXPECT_FALSE(SetWindowTextW(checkHwnd, L"x")) << "a stale handle fails cleanly";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    check.SetCheck(BST_CHECKED);  // no window: nothing happens
}

}  // namespace
