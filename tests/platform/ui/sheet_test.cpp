// The property sheet in wizard mode: navigation, pages that come and go while it shows,
// buttons set by posted messages, help, and the owner.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/mfc/property_sheet.h"
#include "tests/platform/ui/fixture.h"

namespace {

using namespace ui;

// Runs a modal CPropertySheet on the test backend and checks which page callbacks ran, in what
// order, and which pages keep a window. Page adds "name:event" strings to the log g_log points to;
// SheetTest owns that log and sets the pointer for its own lifetime. DoModal blocks, so a test
// must queue its steps with whenModal or clickWhenModal before calling it, and the steps then run
// in turn as the modal loop waits. A step that looks at the result of a click is therefore queued
// after the step that clicks.
constexpr int kCheck = 12;

// Null while no SheetTest exists, which is why Page::log tests it before writing.
std::vector<std::string>* g_log = nullptr;

// The std::function members hold a page's answers, so a test can replace them without a new class;
// the defaults let each move through. The overrides log before they ask, so a refused move is in
// the log too.
class Page : public CPropertyPage {
public:
    // The 2 is the caption's string id: string 2 in the test resources is "Page caption", which
    // the last test reads back from the sheet.
    Page(std::string name, UINT id) : CPropertyPage(id, 2), name_(std::move(name)) {
        MapCommand(kCheck, BN_CLICKED, [this] { log("clicked"); });
    }
    // The result picks the page to go to: 0 is the following one, -1 stays here, and a template id
    // jumps to that page.
    std::function<LRESULT()> next = [] { return LRESULT(0); };
    std::function<BOOL()> finish = [] { return TRUE; };
    // Runs before the base OnSetActive, so a test can change the sheet's page list in the middle
    // of an activation.
    std::function<void()> onActive = [] {};
    BOOL allowCancel = TRUE;
    // Counts OnInitDialog calls, one for each window made for the page. Coming back to a page that
    // kept its window adds nothing.
    int inits = 0;

    BOOL OnInitDialog() override {
        ++inits;
        log("init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        log("active");
        onActive();
        return CPropertyPage::OnSetActive();
    }
    LRESULT OnWizardNext() override {
        log("next");
        return next();
    }
    LRESULT OnWizardBack() override {
        log("back");
        return 0;
    }
    BOOL OnWizardFinish() override {
        log("finish");
        return finish();
    }
    // Not logged, so a cancel that was refused leaves no trace in the log.
    BOOL OnQueryCancel() override { return allowCancel; }

private:
    void log(const char* what) {
        if (g_log != nullptr) g_log->push_back(name_ + ":" + what);
    }
    std::string name_;
};

// A wizard with string 1 as its caption. It counts help requests from two routes in one counter:
// the command of the Help button and the WM_HELP message.
class Sheet : public CPropertySheet {
public:
    explicit Sheet(CWnd* parent = nullptr) : CPropertySheet(1, parent) {
        SetWizardMode();
        MapCommand(ID_HELP, BN_CLICKED, [this] { ++helps; });
        MapMessage(WM_HELP, [this](WPARAM, LPARAM) -> LRESULT {
            ++helps;
            return TRUE;
        });
    }
    int helps = 0;
};

class SheetTest : public UiTest {
protected:
    SheetTest() { g_log = &log; }
    // The destructor body runs before the log member is destroyed, so the pointer never outlives
    // the vector it names.
    ~SheetTest() override { g_log = nullptr; }
    std::vector<std::string> log;

    // Queues a click on a sheet button for the next time the modal loop waits.
    void clickWhenModal(int id) {
        // The id is captured by value because the step runs after this function has returned.
        backend().WhenModal([id](HWND sheet) { headless::Session::Click(sheet, id); });
    }
    // Steps may capture a test's locals by reference as long as DoModal, which runs them, is
    // called in the same test body.
    void whenModal(std::function<void(HWND)> step) { backend().WhenModal(std::move(step)); }
};

TEST_F(SheetTest, NextBackAndFinishAskThePages) {
    Page a("a", 200), b("b", 201), c("c", 202);
    int refusals = 1;
    // The first call compares 1 with 0, refuses and leaves 0; the second compares 0 and lets the
    // step go on. finishRefusals counts down in the same way.
    b.next = [&] { return refusals-- > 0 ? LRESULT(-1) : LRESULT(0); };  // refuses once
    int finishRefusals = 1;
    c.finish = [&] { return finishRefusals-- > 0 ? FALSE : TRUE; };
    Sheet sheet;
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    // In order: a to b, b refuses, b to c, c back to b, b to c again. The sheet is then on c for
    // the Finish steps.
    for (int id : {ID_WIZNEXT, ID_WIZNEXT, ID_WIZNEXT, ID_WIZBACK, ID_WIZNEXT}) clickWhenModal(id);
    whenModal([](HWND sheet) {
        // Finish shows only once the buttons say so; the posted message lands at the pump.
        ui::PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    });
    // c.finish answers FALSE to this click, so the sheet stays open and a second one is needed to
    // end it.
    clickWhenModal(ID_WIZFINISH);
    clickWhenModal(ID_WIZFINISH);
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(log, (std::vector<std::string>{"a:init", "a:active", "a:next", "b:init", "b:active",
                                             "b:next",  // -1: stays
                                             "b:next", "c:init", "c:active", "c:back",
                                             "b:active",  // b keeps its window: no new init
                                             "b:next", "c:active",
                                             "c:finish",  // FALSE: stays
                                             "c:finish"}));
    EXPECT_EQ(a.m_hWnd, nullptr) << "the pages' windows go with the sheet";
    EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST_F(SheetTest, PagesComeAndGoWhileTheSheetShows) {
    // Like a selection page: while it is active only it is in the sheet; its Next adds the
    // pages that were chosen, at the end, and the sheet steps to the first of them.
    Page select("select", 200), one("one", 201), two("two", 202);
    Sheet sheet;
    std::vector<CPropertyPage*> chosen;
    // The first call comes from inside DoModal and cuts the three pages to one. On the return from
    // two, page one is not in the sheet, so the count of 1 checked later also needs RemovePage to
    // do nothing for an absent page.
    select.onActive = [&] {
        sheet.RemovePage(&one);
        sheet.RemovePage(&two);
    };
    select.next = [&] {
        // Runs before the sheet looks for the following page, so a page added here can already be
        // the one that 0 leads to.
        for (CPropertyPage* p : chosen) sheet.AddPage(p);
        return LRESULT(0);
    };
    sheet.AddPage(&select);
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetPageCount(), 1);
        // Must be set before the click, as select.next reads it when Next is pressed.
        chosen = {&two};
        headless::Session::Click(s, ID_WIZNEXT);
    });
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetActivePage(), &two);
        EXPECT_EQ(sheet.GetPageCount(), 2);
        // Not used by this Back click but by the Next click of the step after it, when both pages
        // are added.
        chosen = {&one, &two};
        headless::Session::Click(s, ID_WIZBACK);
    });
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetPageCount(), 1) << "back on the selection page, the others went";
        EXPECT_EQ(two.m_hWnd, nullptr) << "a removed page's window is destroyed";
        headless::Session::Click(s, ID_WIZNEXT);
    });
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetActivePage(), &one);
        EXPECT_EQ(sheet.GetPageCount(), 3);
        headless::Session::Click(s, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // In the second round two is added but not reached, so it gets no second window. A page's
    // window is made when the page is first shown, not when it is added.
    EXPECT_EQ(two.inits, 1);
    EXPECT_EQ(one.inits, 1);
    EXPECT_EQ(select.inits, 1);
    EXPECT_EQ(sheet.GetPageCount(), 3) << "the sheet keeps the pages it ended with";
}

TEST_F(SheetTest, ARemovedPageIsInitialisedAgainWhenItComesBack) {
    Page select("select", 200), one("one", 201);
    Sheet sheet;
    select.onActive = [&] { sheet.RemovePage(&one); };
    select.next = [&] {
        sheet.AddPage(&one);
        return LRESULT(0);
    };
    sheet.AddPage(&select);
    // Next shows one, Back activates select, which removes one and with it its window, and the
    // second Next adds one with a new window. That makes two inits, where a page that stays in the
    // sheet has one.
    for (int id : {ID_WIZNEXT, ID_WIZBACK, ID_WIZNEXT, IDCANCEL}) clickWhenModal(id);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(one.inits, 2);
}

TEST_F(SheetTest, WizardButtonsFollowPostedFlags) {
    // Next and Finish take each other's place: a finish flag, even the disabled one, hides Next,
    // and without one Next stays visible though it may be disabled. The enabled fields count only
    // for a button that is shown.
    struct Case {
        DWORD flags;
        bool back, nextShown, nextEnabled, finishShown, finishEnabled;
    } cases[] = {
        {PSWIZB_BACK | PSWIZB_NEXT, true, true, true, false, false},
        {PSWIZB_BACK | PSWIZB_FINISH, true, false, false, true, true},
        {PSWIZB_BACK, true, true, false, false, false},
        {PSWIZB_NEXT, false, true, true, false, false},
        {0, false, true, false, false, false},
        {PSWIZB_DISABLEDFINISH, false, false, false, true, false},
    };
    Page a("a", 200);
    Sheet sheet;
    sheet.AddPage(&a);
    whenModal([&](HWND s) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flags);
            sheet.SetWizardButtons(c.flags);
            // The flags arrive as a posted message, so each case has to pump before it reads the
            // buttons.
            ui::PumpPendingMessages(s);
            HWND next = GetDlgItem(s, ID_WIZNEXT), finish = GetDlgItem(s, ID_WIZFINISH);
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(s, ID_WIZBACK)) != FALSE, c.back);
            EXPECT_EQ(IsWindowVisible(next) != FALSE, c.nextShown);
            if (c.nextShown) {
                EXPECT_EQ(IsWindowEnabled(next) != FALSE, c.nextEnabled);
            }
            EXPECT_EQ(IsWindowVisible(finish) != FALSE, c.finishShown);
            if (c.finishShown) {
                EXPECT_EQ(IsWindowEnabled(finish) != FALSE, c.finishEnabled);
            }
            EXPECT_EQ(SheetWizardButtons(s), c.flags);
        }
        // Posted, not sent: nothing changes before the next pump.
        sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        // Pumped to hide Finish again, since the last case left it visible and the check after the
        // next posting would fail on that leftover.
        ui::PumpPendingMessages(s);
        sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(s, ID_WIZFINISH)));
        ui::PumpPendingMessages(s);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(s, ID_WIZFINISH)));
        // Enter presses the default button, which is Finish now.
        headless::Session::PressKey(GetFocusIn(s), VK_RETURN);
    });
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(log.back(), "a:finish");
}

TEST_F(SheetTest, EnterPressesNextAndEscapeAsksBeforeCancelling) {
    Page a("a", 200), b("b", 201);
    // Makes the first Escape fail; a later step sets it to TRUE so that the second one can end the
    // sheet.
    a.allowCancel = FALSE;
    Sheet sheet;
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    whenModal([](HWND s) { headless::Session::PressKey(GetFocusIn(s), VK_RETURN); });
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetActivePage(), &b);
        headless::Session::Click(s, ID_WIZBACK);
    });
    whenModal([](HWND s) { headless::Session::PressKey(s, VK_ESCAPE); });  // a refuses
    // Finding a still active proves that the refused Escape neither closed the sheet nor changed
    // the page.
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetActivePage(), &a);
        a.allowCancel = TRUE;
        headless::Session::PressKey(s, VK_ESCAPE);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

TEST_F(SheetTest, NextCanJumpToAPageByTemplateId) {
    Page a("a", 200), b("b", 201), c("c", 202);
    // 202 is the template id that c was built with, so Next goes from a straight past b.
    a.next = [] { return LRESULT(202); };
    Sheet sheet;
    for (Page* p : {&a, &b, &c}) sheet.AddPage(p);
    whenModal([&](HWND s) { headless::Session::Click(s, ID_WIZNEXT); });
    whenModal([&](HWND s) {
        EXPECT_EQ(sheet.GetActivePage(), &c);
        headless::Session::Click(s, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // b was in the sheet but never active, so it never got a window.
    EXPECT_EQ(b.inits, 0);
}

TEST_F(SheetTest, HelpFromPageOrButtonReachesTheSheet) {
    Page a("a", 200);
    Sheet sheet;
    sheet.AddPage(&a);
    whenModal([&](HWND s) {
        // F1 in the edit reaches the sheet as WM_HELP and the Help button as a command, which
        // makes helps 2. The check box click is handled by the page's own map and adds nothing.
        headless::Session::PressKey(GetDlgItem(a, 11), VK_F1);  // the page's edit
        headless::Session::Click(s, ID_HELP);
        headless::Session::Click(a, kCheck);  // a page's own control
    });
    // No step presses Cancel here; IDCANCEL is what the test expects once the queued steps have
    // run out.
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(sheet.helps, 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "a:clicked"), log.end());
}

TEST_F(SheetTest, SheetFitsTheLargestPageAndDisablesItsOwner) {
    CDialog owner(100);
    ASSERT_TRUE(owner.Create(100));
    Page small("small", 200), big("big", 203);
    Sheet sheet(&owner);
    sheet.AddPage(&small);
    sheet.AddPage(&big);
    // Starts as true so that the check after DoModal fails if the step never runs.
    bool ownerEnabled = true;
    whenModal([&](HWND s) {
        ownerEnabled = owner.IsWindowEnabled() != FALSE;
        RECT client{}, page{};
        ui::GetClientRect(s, &client);
        ui::GetWindowRect(small.m_hWnd, &page);
        // The active page is only 150 units wide. The 250 come from big, which is not shown, so
        // the sheet must measure all its pages before it opens.
        EXPECT_GE(client.right, DialogUnitsToPixelsX(250));
        EXPECT_EQ(page.right - page.left, client.right) << "the page fills the page area";
        EXPECT_EQ(GetWindowTextW(s), L"Page caption") << "the active page's caption";
        headless::Session::Click(s, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(owner.IsWindowEnabled());
    owner.DestroyWindow();

    Page lone("lone", 200);
    CPropertySheet tabbed(1);
    tabbed.AddPage(&lone);
    // Without SetWizardMode, DoModal fails at once, so no step is queued for it.
    EXPECT_EQ(tabbed.DoModal(), -1) << "only wizard mode is built";
}

}  // namespace
