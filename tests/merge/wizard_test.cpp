// The merge wizard on the headless backend, driven through `merge` with scripted user input:
// the pages the selection makes, the buttons, each page's checks and their messages, the file
// chooser's veto, the keep-flags, the panel page, help, cancel, and whole merges from Finish.
#include <sys/stat.h>

#include "merge_ui/merge_sheet.h"
#include "merge_ui/wizard_page.h"
#include "platform/ui/property_sheet.h"
#include "tests/merge/run_fixture.h"

namespace {

using runtest::T;
using ui::headless::Session;

COleVariant V(const wchar_t* text) { return COleVariant(text); }

// Builds a row of nineteen values for a component table. The first three are given and the rest
// keep their default value.
fixtures::Row Comp(const wchar_t* cat, const wchar_t* mfg, const wchar_t* desc) {
    fixtures::Row r(19);
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(desc);
    return r;
}

// The panel page names folders with backslashes, while the tests build paths with slashes.
// "/tmp/x/SRC" becomes "\tmp\x\SRC" for comparing.
std::wstring Backslashed(std::wstring path) {
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    return path;
}

// Each test first queues its steps and then calls Run, which blocks inside merge while the sheet
// shows and plays the steps one by one. Checks inside a step therefore run during Run, and the
// ones after it see the state left behind once the sheet has closed.
class WizardTest : public runtest::RunTest {
protected:
    // The wizard's state is global and is reset before the manager is made, so page numbers from
    // an earlier test don't leak in. The first argument asks for the wizard.
    WizardTest() {
        corvasin::Wizard() = corvasin::WizardState();
        manager_ = std::make_unique<CDbMergeManager>(true, true, false, true, true, CString(), false);
    }
    ~WizardTest() override { corvasin::Wizard() = corvasin::WizardState(); }

    // The paths are left empty, so the databases come from what the steps type or choose. The
    // result is the id of the button that closed the sheet. Steps queued after this call would
    // come too late.
    int Run(const std::wstring& helpPath = L"") {
        return manager_->merge(L"", L"", L"", L"", L"", L"", helpPath.c_str(), false, 0, 0, 0, 0, L"");
    }
    // One batch of user input, run when the wizard next waits for the user.
    void Step(std::function<void()> step) {
        // The step runs after the calling statement is over. Locals it captures by reference must
        // live until Run returns, and loop variables have to be captured by value.
        backend_->WhenModal([step = std::move(step)](HWND) { step(); });
    }
    // Valid only while the sheet shows, that is inside a step: sheetWindow is null again once Run
    // has returned.
    CMergesheet& Sheet() { return dynamic_cast<CMergesheet&>(*manager_->sheetWindow); }
    HWND SheetWindow() { return Sheet().m_hWnd; }
    // Looked up at each call, because the handle changes when the wizard moves to another page. To
    // compare with a page later, keep the handle in a local.
    HWND Page() { return Sheet().GetActivePage()->m_hWnd; }
    std::string ActiveName() { return Sheet().GetActivePage()->GetRuntimeClass()->m_lpszClassName; }
    std::vector<std::string> PageNames() {
        std::vector<std::string> out;
        for (int i = 0; i < Sheet().GetPageCount(); ++i) {
            out.push_back(Sheet().GetPage(i)->GetRuntimeClass()->m_lpszClassName);
        }
        return out;
    }
    // Next, Back, Finish, Cancel and Help belong to the sheet, so they are pressed there; Click
    // and Type reach controls on the active page.
    void Press(int button) { Session::Click(SheetWindow(), button); }
    void Click(int id) { Session::Click(Page(), id); }
    void Type(int id, const std::wstring& text) { Session::Type(Page(), id, text); }
    DWORD Buttons() { return ui::SheetWizardButtons(SheetWindow()); }
    bool Enabled(int id) { return ui::IsWindowEnabled(ui::GetDlgItem(SheetWindow(), id)) != FALSE; }
    // With no box shown yet it gives an empty Call, so a comparison fails with a message instead
    // of reading the end of an empty list. In a box, text is the message and text2 the caption.
    ui::headless::Call LastBox() {
        auto boxes = backend_->CallsOf("messagebox");
        return boxes.empty() ? ui::headless::Call{} : boxes.back();
    }
    // Counts from the start of the test. To count the boxes of one step, take the number before it
    // and subtract.
    size_t BoxCount() { return backend_->CallsOf("messagebox").size(); }
    // Ticks the kinds on the selection page and goes on.
    void Choose(std::vector<int> boxes) {
        // The list is copied into the step, as the parameter is gone by the time the step runs.
        // Next is pressed in a step of its own, once the ticks have enabled it.
        Step([this, boxes] {
            for (int id : boxes) Click(id);
        });
        Step([this] { Press(ui::ID_WIZNEXT); });
    }
    // Makes a real database without tables, which opens and passes the page's table check.
    void MakeEmpty(const std::string& name) { fixtures::MakeDatabase(Path(name), {}); }
    // The stream is a temporary, so the file is written and closed when the statement ends. The
    // default text makes a file that exists but doesn't open as a database.
    void MakeFile(const std::string& name, const char* text = "not a database") {
        std::ofstream(PathU8(name)) << text;
    }
    void MakeReadOnly(const std::string& name) { chmod(PathU8(name).c_str(), 0444); }
    bool WindowsLeft() { return ui::detail::Registry::Get().Count() != 0; }
};

// Goes through the selection page by ticking, unticking and going back. The kind pages are added
// on Next and removed on Back, while the ticks stay.
TEST_F(WizardTest, TickedKindsMakeThePagesInTheirOrderAndCancelRunsNothing) {
    Step([&] {
        EXPECT_EQ(PageNames(), std::vector<std::string>{"CChkPage"});
        EXPECT_EQ(Buttons(), 0u) << "no box ticked: no Next";
        Click(5103);
    });
    Step([&] {
        EXPECT_EQ(Buttons(), ui::PSWIZB_NEXT);
        EXPECT_EQ(corvasin::Selection().plc, 1);
        Click(5103);
    });
    Step([&] {
        EXPECT_EQ(Buttons(), 0u) << "unticked again";
        EXPECT_EQ(corvasin::Selection().plc, 0);
        // Two kinds are ticked here, so the next page list holds the selection page and two kind
        // pages.
        Click(5103);
        Click(5106);
    });
    Step([&] { Press(ui::ID_WIZNEXT); });
    Step([&] {
        EXPECT_EQ(PageNames(), (std::vector<std::string>{"CChkPage", "CPlcPage", "CPanelPage"}));
        EXPECT_EQ(ActiveName(), "CPlcPage");
        EXPECT_EQ(corvasin::Wizard().wizardPageIndex, 1);
        // The count leaves out the selection page: three pages in the sheet give 2. The index of
        // the selection page is 0, so the first kind page is 1.
        EXPECT_EQ(corvasin::Wizard().wizardPageCount, 2);
        Press(ui::ID_WIZBACK);
    });
    Step([&] {
        EXPECT_EQ(PageNames(), std::vector<std::string>{"CChkPage"}) << "the kind pages leave";
        EXPECT_EQ(corvasin::Wizard().wizardPageIndex, 0);
        Click(5104);
        Press(ui::ID_WIZNEXT);
    });
    Step([&] {
        // The catalog box was ticked last, yet its page stands in the middle: the order of the
        // pages is fixed and doesn't follow the order of the ticks.
        EXPECT_EQ(PageNames(),
                  (std::vector<std::string>{"CChkPage", "CPlcPage", "CCatPage", "CPanelPage"}));
        EXPECT_EQ(corvasin::Wizard().wizardPageCount, 3);
        EXPECT_NE(dynamic_cast<CMergesheet*>(manager_->sheetWindow), nullptr)
            << "the sheet while it shows";
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(), ui::IDCANCEL);
    // Together with the next check this shows that the script fitted: no step was left over, and
    // the wizard never waited for input that wasn't there.
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    EXPECT_TRUE(backend_->CallsOf("script-exhausted").empty());
    // 5004 is the id under which the run's status dialog is created.
    for (const auto& c : backend_->CallsOf("create")) EXPECT_NE(c.id, 5004) << "no run";
    EXPECT_EQ(manager_->sheetWindow, nullptr);
    EXPECT_FALSE(WindowsLeft());
}

// The buttons follow the two edits: with either one empty only Back is left; with both filled,
// Next is offered, or Finish on the last page.
TEST_F(WizardTest, KindPagesOfferNextBeforeTheLastPageAndFinishOnIt) {
    MakeEmpty("p1.mdb");
    MakeEmpty("p2.mdb");
    Choose({5103, 5104});
    Step([&] {
        EXPECT_EQ(Buttons(), ui::PSWIZB_BACK) << "empty paths";
        EXPECT_FALSE(Enabled(ui::ID_WIZNEXT));
        Type(5065, Path("p1.mdb"));
        Type(5069, Path("p2.mdb"));
    });
    Step([&] {
        EXPECT_EQ(Buttons(), ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
        EXPECT_TRUE(Enabled(ui::ID_WIZNEXT));
        Press(ui::ID_WIZNEXT);
    });
    Step([&] {
        EXPECT_EQ(ActiveName(), "CCatPage");
        // These files don't exist, and Finish is still offered. On a database page the edits only
        // have to be filled; the files themselves are checked when Next or Finish is pressed.
        Type(5001, L"\\x\\a.mdb");
        Type(5008, L"\\x\\b.mdb");
    });
    Step([&] {
        EXPECT_EQ(Buttons(), ui::PSWIZB_BACK | ui::PSWIZB_FINISH) << "the last page";
        EXPECT_TRUE(Enabled(ui::ID_WIZFINISH));
        Type(5008, L"");
    });
    Step([&] {
        EXPECT_EQ(Buttons(), ui::PSWIZB_BACK);
        EXPECT_FALSE(Enabled(ui::ID_WIZFINISH));
        EXPECT_FALSE(Enabled(ui::ID_WIZNEXT));
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(), ui::IDCANCEL);
    // Leaving the first page with two valid databases raises no box, and Cancel on the second page
    // skips its checks.
    EXPECT_EQ(BoxCount(), 0u);
}

// Each database page refuses bad choices with one box and stays; then it accepts good ones
// and Finish runs the merge.
struct PageCase {
    const char* name;
    // File names inside the test's folder. Each case spoils one side and leaves the other good, so
    // the box can come from one cause only.
    std::string source, destination;
    bool sourceLastInBox;  // the box names the source (else the destination)
    enum { kSameAsSource, kNoFile, kNotMdb, kReadOnly, kOpenFailure, kInvalidTables } what;
    // Also the index into openFailure and invalidTables of PageKind, where the source's id comes
    // first and the destination's second.
    int side;  // caption: 0 source, 1 destination
};

// Holds what differs between the three database pages, so that one test body can drive them all:
// control ids, message ids and the options that the page fills.
struct PageKind {
    const char* className;
    int box;
    int sourceEdit, destinationEdit;
    UINT openFailure[2], invalidTables[2], readOnlyCaption;
    // Pointers to members, so the test reads plcSource, catalogSource or footprintSource through
    // the same expression.
    CString CDbMergeOptions::*source;
    CString CDbMergeOptions::*logFile;
};

class DatabasePageTest : public WizardTest, public ::testing::WithParamInterface<PageKind> {};

// Queues three steps for each case: type both paths, press Finish, check the box. A refused page
// stays open, so the cases follow one another in a single sheet, and a last pair of good paths
// lets Finish close it and run the merge.
TEST_P(DatabasePageTest, RefusesEachBadChoiceWithItsMessageThenFinishMerges) {
    const PageKind& k = GetParam();
    MakeEmpty("src.mdb");
    MakeEmpty("dst.mdb");
    MakeEmpty("notes.txt");
    MakeEmpty("ro.mdb");
    MakeEmpty("Supplier's.MDB");  // the extension in capitals, as other tools name databases
    MakeEmpty("Ours.MDB");
    MakeReadOnly("ro.mdb");
    MakeFile("junk.mdb");
    // The table ODD is one the engine doesn't accept, so this database opens but fails the table
    // check.
    fixtures::MakeDatabase(Path("bad.mdb"), {fixtures::PlainTable(L"ODD", 2)});
    const std::vector<PageCase> cases = {
        {"same path in other letters", "src.mdb", "SRC.mdb", false, PageCase::kSameAsSource, 1},
        {"missing source", "none.mdb", "dst.mdb", true, PageCase::kNoFile, 0},
        {"source not named .mdb", "notes.txt", "dst.mdb", true, PageCase::kNotMdb, 0},
        {"missing destination", "src.mdb", "none.mdb", false, PageCase::kNoFile, 1},
        {"destination not named .mdb", "src.mdb", "notes.txt", false, PageCase::kNotMdb, 1},
        {"read-only destination", "src.mdb", "ro.mdb", false, PageCase::kReadOnly, 1},
        {"source is no database", "junk.mdb", "dst.mdb", true, PageCase::kOpenFailure, 0},
        {"source with a foreign table", "bad.mdb", "dst.mdb", true, PageCase::kInvalidTables, 0},
        {"destination with a foreign table", "src.mdb", "bad.mdb", false, PageCase::kInvalidTables, 1},
    };
    // Only one kind is ticked, so its page is the last one and the checks are reached through
    // Finish.
    Choose({k.box});
    size_t boxesBefore = 0;
    for (const PageCase& c : cases) {
        // The case is copied because the loop has ended before the step runs. boxesBefore is
        // shared by reference: this step sets it and the third one reads it.
        Step([&, c] {
            boxesBefore = BoxCount();
            Type(k.sourceEdit, Path(c.source));
            Type(k.destinationEdit, Path(c.destination));
        });
        // A separate step, so the page has taken in the typed paths first. That matters after a
        // missing source, which empties the field: Finish is back only once a new path is there.
        Step([&] { Press(ui::ID_WIZFINISH); });
        Step([&, c] {
            SCOPED_TRACE(c.name);
            const std::wstring src = Path(c.source), dst = Path(c.destination);
            // Matters for the foreign-table box alone, the one text that quotes either side's
            // path.
            const std::wstring path = c.sourceLastInBox ? src : dst;
            std::wstring text;
            switch (c.what) {
                case PageCase::kSameAsSource:
                    // The two names differ only in letter case and count as the same file. The
                    // message starts with the destination as it was typed.
                    text = dst + T(5011);
                    break;
                case PageCase::kNoFile:
                    text = T(5050);
                    break;
                case PageCase::kNotMdb:
                    text = T(5108);
                    break;
                case PageCase::kReadOnly:
                    text = T(5089) + L"\n\n" + dst;
                    break;
                case PageCase::kOpenFailure:
                    text = T(k.openFailure[c.side]);
                    break;
                case PageCase::kInvalidTables:
                    // For bad.mdb as the source of the catalog page this gives "T5025[", the path
                    // of bad.mdb, "][T5114]".
                    text = T(k.invalidTables[c.side]) + L"[" + path + L"][" + T(5114) + L"]";
                    break;
            }
            const auto box = LastBox();
            EXPECT_EQ(box.text, text);
            const UINT caption = c.what == PageCase::kReadOnly ? k.readOnlyCaption
                                                               : (c.side == 0 ? 5003u : 5004u);
            EXPECT_EQ(box.text2, T(caption));
            EXPECT_EQ(box.a, ui::MB_ICONEXCLAMATION);
            EXPECT_EQ(box.hwnd, Page()) << "owned by the page";
            // A database that does not open shows its DAO error first.
            EXPECT_EQ(BoxCount() - boxesBefore, c.what == PageCase::kOpenFailure ? 2u : 1u);
            EXPECT_EQ(ActiveName(), k.className) << "the page stays";
            if (c.what == PageCase::kNoFile && c.side == 0) {
                // The parentheses are needed: a member call binds tighter than ".*" and would
                // otherwise be applied to k.source.
                EXPECT_TRUE((manager_->options.*k.source).IsEmpty()) << "the failed field is emptied";
            }
            // The last four characters, ".mdb", are replaced by ".log". With bad.mdb as the source
            // the report is dst.log, and with bad.mdb as the destination it is bad.log.
            if (c.what == PageCase::kInvalidTables) {
                // The report sits beside the destination and is named after it.
                const std::wstring log =
                    FileText(PathU8(c.destination.substr(0, c.destination.size() - 4) + ".log"));
                EXPECT_EQ(log.find(L"Corvasin report for "), 0u);
                EXPECT_NE(log.find(L"\nODD"), std::wstring::npos);
                EXPECT_NE(log.find(L"\nResult: not valid\n"), std::wstring::npos);
                EXPECT_EQ(manager_->options.*k.logFile,
                          CString(dst.substr(0, dst.size() - 4) + L".log"));
            }
        });
    }
    Step([&] {
        // An apostrophe in the name and an extension in capitals must both pass the checks that
        // refused notes.txt.
        Type(k.sourceEdit, Path("Supplier's.MDB"));
        Type(k.destinationEdit, Path("Ours.MDB"));
    });
    Step([&] { Press(ui::ID_WIZFINISH); });
    // Finish closes the sheet only after a page has accepted its input, so this id also shows that
    // the last pair of paths was taken.
    EXPECT_EQ(Run(), ui::ID_WIZFINISH);
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    // The run went: its status dialog was owned by the sheet and its last box was on the sheet.
    bool statusShown = false;
    for (const auto& c : backend_->CallsOf("create")) statusShown |= c.id == 5004;
    EXPECT_TRUE(statusShown);
    EXPECT_EQ(LastBox().text2, T(5113));
    EXPECT_TRUE(Exists(PathU8("Ours.log")));
    EXPECT_FALSE(WindowsLeft());
}

// The last argument names each run after its page class, so a failure is reported under a name
// such as CPlcPage instead of a number.
INSTANTIATE_TEST_SUITE_P(Pages, DatabasePageTest,
                         ::testing::Values(PageKind{"CPlcPage",
                                                    5103,
                                                    5065,
                                                    5069,
                                                    {5056, 5060},
                                                    {5062, 5063},
                                                    58112,
                                                    &CDbMergeOptions::plcSource,
                                                    &CDbMergeOptions::plcLogFile},
                                           PageKind{"CCatPage",
                                                    5104,
                                                    5001,
                                                    5008,
                                                    {5023, 5024},
                                                    {5025, 5026},
                                                    5020,
                                                    &CDbMergeOptions::catalogSource,
                                                    &CDbMergeOptions::catalogLogFile},
                                           PageKind{"CFooPage",
                                                    5105,
                                                    5078,
                                                    5082,
                                                    {5064, 5093},
                                                    {5094, 5095},
                                                    58113,
                                                    &CDbMergeOptions::footprintSource,
                                                    &CDbMergeOptions::footprintLogFile}),
                         [](const auto& info) { return std::string(info.param.className); });

// The destination has an empty PARTS table, so the row found afterwards was copied by the run that
// Finish started.
TEST_F(WizardTest, FinishOnTheCatalogPageMergesTheChosenDatabases) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"Relay")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"PARTS")});
    Choose({5104});
    Step([&] {
        Type(5001, Path("src.mdb"));
        Type(5008, Path("dst.mdb"));
    });
    HWND sheet = nullptr;
    Step([&] {
        // Kept before Finish is pressed, since the sheet can't be asked for its handle after Run
        // has returned.
        sheet = SheetWindow();
        Press(ui::ID_WIZFINISH);
    });
    EXPECT_EQ(Run(), ui::ID_WIZFINISH);
    EXPECT_EQ(BoxCount(), 1u) << "only the run's final box";
    EXPECT_EQ(LastBox().hwnd, sheet);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, DESCRIPTION FROM PARTS"),
              (runtest::Rows{{L"C1", L"Relay"}}));
    EXPECT_TRUE(Exists(PathU8("dst.bak"))) << "the destination was backed up";
    EXPECT_EQ(manager_->options.catalogSource, CString(Path("src.mdb")));
}

// A page that has passed its checks keeps that standing when the user comes back to it. Next then
// stores the new path without looking at it, even one that names no file.
TEST_F(WizardTest, AValidatedPageIsNotCheckedAgainAfterBackAndNext) {
    MakeEmpty("p1.mdb");
    MakeEmpty("p2.mdb");
    Choose({5103, 5104});
    Step([&] {
        Type(5065, Path("p1.mdb"));
        Type(5069, Path("p2.mdb"));
    });
    Step([&] { Press(ui::ID_WIZNEXT); });
    Step([&] {
        EXPECT_EQ(ActiveName(), "CCatPage");
        EXPECT_EQ(corvasin::Wizard().wizardPageIndex, 2);
        Press(ui::ID_WIZBACK);
    });
    Step([&] {
        EXPECT_EQ(ActiveName(), "CPlcPage");
        EXPECT_EQ(corvasin::Wizard().wizardPageIndex, 1);
        // No such file was made, so a second check would have raised a box and kept the wizard on
        // this page.
        Type(5065, Path("missing.mdb"));
    });
    Step([&] { Press(ui::ID_WIZNEXT); });
    Step([&] {
        EXPECT_EQ(ActiveName(), "CCatPage") << "no check ran";
        EXPECT_EQ(manager_->options.plcSource, CString(Path("missing.mdb")));
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(), ui::IDCANCEL);
    EXPECT_EQ(BoxCount(), 0u);
}

// The destination is filled in first, then the source is chosen by browsing. Picking the
// destination's own file is refused inside the chooser, which stays open for another choice.
TEST_F(WizardTest, FileChooserKeepsOpenOnTheOtherSidesFileAndTakesAnyOther) {
    MakeEmpty("dst.mdb");
    MakeFile("other.mdb");  // accepted without being opened
    Choose({5104});
    Step([&] { Type(5008, Path("dst.mdb")); });
    HWND page = nullptr;
    Step([&] {
        page = Page();
        // The answers are used in the order they are queued, and both must be there before the
        // click, because the chooser runs within it.
        backend_->AnswerFile(Path("dst.mdb"));
        backend_->AnswerFile(Path("other.mdb"));
        Click(5002);
    });
    Step([&] {
        auto shown = backend_->CallsOf("choosefile");
        // A failed ASSERT leaves only this step, not the whole test; the code after Run still
        // follows.
        ASSERT_EQ(shown.size(), 2u) << "refused once, shown again";
        EXPECT_EQ(shown[0].text2, T(5003)) << "the title";
        ASSERT_EQ(BoxCount(), 1u);
        const auto box = LastBox();
        EXPECT_EQ(box.text, Path("dst.mdb") + T(5010));
        EXPECT_EQ(box.text2, T(5003));
        EXPECT_NE(box.hwnd, page) << "owned by the chooser";
        EXPECT_EQ(ui::GetWindowTextW(ui::GetDlgItem(page, 5001)), Path("other.mdb"));
        EXPECT_EQ(manager_->options.catalogSource, CString(Path("other.mdb")));
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(), ui::IDCANCEL);
}

// Three boxes say which values to keep when a record is overwritten. Choosing to keep existing
// records turns the options off and disables the boxes but leaves their ticks, so choosing to
// overwrite brings the same options back.
TEST_F(WizardTest, KeepFlagsCountOnlyWhenExistingRecordsAreOverwritten) {
    // The last three values are the starting state of the keep boxes, read back below as true,
    // false, true.
    manager_->SetOptions(true, true, false, true);
    Choose({5104});
    // Reads the options anew at each call, so every step sees what the page has stored up to then.
    auto flags = [&] {
        const CDbMergeOptions& o = manager_->options;
        return std::vector<bool>{o.maintainUserFields, o.maintainTextValue, o.maintainWebLink};
    };
    auto boxesEnabled = [&] {
        std::vector<bool> out;
        for (int id : {5016, 5017, 5018})
            out.push_back(ui::IsWindowEnabled(ui::GetDlgItem(Page(), id)));
        return out;
    };
    Step([&] {
        EXPECT_EQ(ui::IsDlgButtonChecked(Page(), 5015), UINT(ui::BST_CHECKED));
        EXPECT_EQ(ui::IsDlgButtonChecked(Page(), 5016), UINT(ui::BST_CHECKED));
        EXPECT_EQ(ui::IsDlgButtonChecked(Page(), 5017), UINT(ui::BST_UNCHECKED));
        EXPECT_EQ(flags(), (std::vector<bool>{true, false, true}));
        Click(5014);  // keep existing records
    });
    Step([&] {
        EXPECT_EQ(manager_->options.catalogMethod, 0);
        EXPECT_EQ(flags(), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(boxesEnabled(), (std::vector<bool>{false, false, false}));
        Click(5015);
    });
    Step([&] {
        EXPECT_EQ(manager_->options.catalogMethod, 1);
        EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, true, true}));
        EXPECT_EQ(flags(), (std::vector<bool>{true, false, true})) << "the boxes' states";
        Click(5017);
        Click(5016);
    });
    Step([&] {
        // From true, false, true the two clicks turned the second flag on and the first one off.
        EXPECT_EQ(flags(), (std::vector<bool>{false, true, true}));
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(), ui::IDCANCEL);
}

// First tries the folder chooser and the button state, then three refusals, then a good pair that
// is copied. Unlike the database pages, this page withholds Finish until the destination folder
// exists.
TEST_F(WizardTest, PanelPageRefusesTheSameFolderNoDrawingsAndReadOnlyDrawingsThenCopies) {
    namespace fs = std::filesystem;
    fs::create_directories(PathU8("src/sub"));
    // The drawing lies one folder down and src holds none itself, so accepting src shows that
    // subfolders are searched.
    MakeFile("src/sub/plan.dwg");
    fs::create_directories(PathU8("nodwg/deeper"));
    // Despite this file the folder is expected to be refused as having no drawing, so an extension
    // in capitals doesn't count here, although the database pages accept ".MDB".
    MakeFile("nodwg/PLAN.DWG");
    MakeFile("nodwg/deeper/noext");
    fs::create_directories(PathU8("locked"));
    MakeFile("locked/old.dwg");
    MakeReadOnly("locked/old.dwg");
    fs::create_directories(PathU8("dst"));
    struct Case {
        const char* name;
        std::string source, destination;
        std::wstring text;
        UINT caption;
    };
    const std::vector<Case> cases = {
        {"same folder", "src", "SRC/", Backslashed(Path("SRC")) + T(5127), 5104},
        {"no drawing", "nodwg", "dst", T(5102), 5103},
        {"read-only drawing", "src", "locked", T(5109), 5104},
    };
    Choose({5106});
    Step([&] {
        EXPECT_EQ(ActiveName(), "CPanelPage");
        // Queued ahead of the click, which opens the folder chooser and needs the answer at once.
        backend_->AnswerFolder(Path("src"));
        Click(5114);  // browse for the source
    });
    Step([&] {
        auto start = backend_->CallsOf("choosefolder-start");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_FALSE(start[0].text.empty()) << "the engine's folder when the edit is empty";
        EXPECT_EQ(backend_->CallsOf("choosefolder")[0].text2, T(5103));
        EXPECT_EQ(manager_->options.panelSource, CString(Path("src")));
        Type(5095, Path("nowhere"));
    });
    Step([&] { EXPECT_EQ(Buttons(), ui::PSWIZB_BACK) << "the destination does not exist"; });
    for (const Case& c : cases) {
        Step([&, c] {
            // Also replaces the folder that doesn't exist from the step before, which had taken
            // Finish away.
            Type(5095, Path(c.destination));
            Type(5091, Path(c.source));
        });
        Step([&] { Press(ui::ID_WIZFINISH); });
        Step([&, c] {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(LastBox().text, c.text);
            EXPECT_EQ(LastBox().text2, T(c.caption));
            EXPECT_EQ(LastBox().hwnd, Page());
            EXPECT_EQ(ActiveName(), "CPanelPage");
        });
    }
    Step([&] {
        // The report is named after the destination folder and lies next to it, not inside. The
        // whole content is compared: one path, with no line break after it.
        EXPECT_EQ(FileText(PathU8("locked.log")), Backslashed(Path("locked")) + L"\\old.dwg")
            << "the report beside the destination lists the read-only drawing";
        Click(5098);  // keep existing drawings
        Type(5095, Path("dst"));
        Type(5091, Path("src"));
    });
    Step([&] {
        EXPECT_EQ(manager_->options.panelMethod, 0);
        Press(ui::ID_WIZFINISH);
    });
    EXPECT_EQ(Run(), ui::ID_WIZFINISH);
    // The drawing arrives in a subfolder that dst didn't have, so the copy keeps the folder
    // structure and makes what is missing.
    EXPECT_TRUE(Exists(PathU8("dst/sub/plan.dwg"))) << "the folder copy ran";
}

// The wizard first asks for the topic in the given help file and, if that doesn't open, for the
// topic without a file. A box appears only when both attempts fail.
TEST_F(WizardTest, HelpOpensTheTopicOfTheHelpFileOrElseTheTopicAlone) {
    const std::wstring topic = L"/cat_corvasin_util.htm";
    // One answer is used per attempt: the Help button takes the two failures, and F1 later takes
    // the success with its first attempt.
    backend_->AnswerHelp(false);
    backend_->AnswerHelp(false);
    backend_->AnswerHelp(true);
    Step([&] { Press(ui::ID_HELP); });
    Step([&] {
        auto help = backend_->CallsOf("help");
        ASSERT_EQ(help.size(), 2u);
        EXPECT_EQ(help[0].text, L"\\docs\\merge.chm");
        EXPECT_EQ(help[0].text2, topic);
        EXPECT_EQ(help[1].text, L"") << "the topic alone";
        EXPECT_EQ(help[1].text2, topic);
        // Neither opened: the user is told so.
        auto boxes = backend_->CallsOf("messagebox");
        ASSERT_EQ(boxes.size(), 1u);
        // The message shows the path with slashes, although it was passed in and handed to help
        // with backslashes.
        EXPECT_NE(boxes[0].text.find(L"There is no help for the merge wizard here (/docs/merge.chm"),
                  std::wstring::npos);
        Session::PressKey(Page(), ui::VK_F1);
    });
    Step([&] {
        // The count runs over the whole test: two attempts from the button and one from F1. A
        // fourth would mean that the fallback ran although the file had opened.
        EXPECT_EQ(backend_->CallsOf("help").size(), 3u) << "F1 on a page: it opens at once";
        EXPECT_EQ(backend_->CallsOf("messagebox").size(), 1u) << "help that opened needs no word";
        Press(ui::IDCANCEL);
    });
    EXPECT_EQ(Run(L"\\docs\\merge.chm"), ui::IDCANCEL);
}

}  // namespace
