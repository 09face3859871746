/*
 * Runs three wizard pages that each ask for a source database, a destination database and a merge
 * method. CDbMergeDbPage holds the shared behaviour, and a DbPageSpec per page supplies its
 * control numbers, its strings and the members of the shared CDbMergeOptions it edits. Edits and
 * clicks go straight into those options; OnWizardNext then checks the files and validates both
 * databases before it lets the user on. OnWizardFinish makes sure of the same checks and starts
 * the merge through the sheet. CCatPage adds three boxes that count only for one of the methods.
 */
#include "merge_ui/database_pages.h"

#include "merge/file_utils.h"
#include "merge/report_file.h"
#include "merge/report_place.h"
#include "merge_ui/file_dialog.h"
#include "merge_ui/merge_sheet.h"
#include "platform/ui/messages.h"

// The runtime classes follow the inheritance, so IsKindOf with CDbMergeDbPage holds for all three
// pages.
IMPLEMENT_DYNAMIC(CDbMergeDbPage, CMergeWizardPage)
IMPLEMENT_DYNAMIC(CPlcPage, CDbMergeDbPage)
IMPLEMENT_DYNAMIC(CFooPage, CDbMergeDbPage)
IMPLEMENT_DYNAMIC(CCatPage, CDbMergeDbPage)

namespace {

// Strings all three pages use.
constexpr UINT kSideCaption[2] = {5003, 5004};  // also the file dialog's titles
// Appended directly to the path, so any space or line break between the two must be part of the
// string.
constexpr UINT kSameAsOther[2] = {5010, 5011};  // put behind the path
constexpr UINT kNoSuchFile = 5050;
constexpr UINT kNotMdb = 5108;
constexpr UINT kReadOnly = 5089;
// Becomes the second argument of the invalid-tables message, after the path.
constexpr UINT kSeeReport = 5114;

CString text(UINT id) { return corvasin::LoadText(id); }

}  // namespace

// The values are matched to the fields of DbPageSpec by position. Many neighbours are plain
// numbers, so the compiler does not notice two that are swapped, and a field inserted in the
// middle needs its value at the same place in all three tables.
const DbPageSpec CPlcPage::kSpec = {106,
                                    5065,
                                    5066,
                                    5069,
                                    5070,
                                    5072,
                                    5073,
                                    &CDbMergeOptions::plcSource,
                                    &CDbMergeOptions::plcDestination,
                                    &CDbMergeOptions::plcMethod,
                                    &CDbMergeOptions::plcLogFile,
                                    &corvasin::SelectionFlags::plc,
                                    DbMerge::kPlcDatabase,
                                    &CDbMergeDatabase::isValidPlcDatabase,
                                    1,
                                    5055,
                                    {5056, 5060},
                                    {5062, 5063},
                                    58112,
                                    false};

// The last flag is true here and false for the other two pages: it makes the destination's
// same-path test in validateDatabase ignore case.
const DbPageSpec CCatPage::kSpec = {5007,
                                    5001,
                                    5002,
                                    5008,
                                    5009,
                                    5014,
                                    5015,
                                    &CDbMergeOptions::catalogSource,
                                    &CDbMergeOptions::catalogDestination,
                                    &CDbMergeOptions::catalogMethod,
                                    &CDbMergeOptions::catalogLogFile,
                                    &corvasin::SelectionFlags::catalog,
                                    DbMerge::kCatalogDatabase,
                                    &CDbMergeDatabase::isValidCatalogDatabase,
                                    2,
                                    5005,
                                    {5023, 5024},
                                    {5025, 5026},
                                    5020,
                                    true};

// The database class and the validation member belong together: validateDatabase opens the file as
// the one and calls the other on it, so change them as a pair.
const DbPageSpec CFooPage::kSpec = {5008,
                                    5078,
                                    5079,
                                    5082,
                                    5083,
                                    5085,
                                    5086,
                                    &CDbMergeOptions::footprintSource,
                                    &CDbMergeOptions::footprintDestination,
                                    &CDbMergeOptions::footprintMethod,
                                    &CDbMergeOptions::footprintLogFile,
                                    &corvasin::SelectionFlags::footprint,
                                    DbMerge::kFootprintDatabase,
                                    &CDbMergeDatabase::isValidFooDatabase,
                                    3,
                                    5061,
                                    {5064, 5093},
                                    {5094, 5095},
                                    58113,
                                    false};

// Connects the controls named in the spec to shared handlers; side 0 is the source and side 1 the
// destination throughout. The handlers capture this, so they must not outlive the page.
CDbMergeDbPage::CDbMergeDbPage(CMergesheet* sheet, const DbPageSpec& spec_)
    : CMergeWizardPage(sheet, spec_.templateId), spec(spec_) {
    MapCommand(UINT(spec.sourceEdit), ui::EN_CHANGE, [this] { onEditChanged(0); });
    MapCommand(UINT(spec.destinationEdit), ui::EN_CHANGE, [this] { onEditChanged(1); });
    // Leaving an edit field does nothing: whether the file exists and has the right extension is
    // first tested in OnWizardNext.
    MapCommand(UINT(spec.sourceEdit), ui::EN_KILLFOCUS, [] {});
    MapCommand(UINT(spec.destinationEdit), ui::EN_KILLFOCUS, [] {});
    MapCommand(UINT(spec.sourceBrowse), ui::BN_CLICKED, [this] { browse(0); });
    MapCommand(UINT(spec.destinationBrowse), ui::BN_CLICKED, [this] { browse(1); });
    for (int radio : {spec.method0Radio, spec.method1Radio}) {
        // The click is passed on with its control number because CCatPage's override of
        // onMethodClicked tells the two buttons apart; the version here ignores it.
        MapCommand(UINT(radio), ui::BN_CLICKED, [this, radio] { onMethodClicked(radio); });
    }
}

void CDbMergeDbPage::DoDataExchange(CDataExchange* dx) {
    CMergeWizardPage::DoDataExchange(dx);
    bindPathsAndMethod(dx, spec.sourceEdit, spec.destinationEdit, spec.method0Radio, spec.method1Radio);
}

BOOL CDbMergeDbPage::OnInitDialog() {
    // Comes before the base call and before the paths are shown, since source(), destination() and
    // method() work on these options. As long as it is null, onEditChanged drops every change.
    options = sheet_->options;
    CMergeWizardPage::OnInitDialog();
    showPathsAndMethod(source(), destination(), method());
    // A newly made page has to go through all the checks of OnWizardNext.
    validated = 0;
    return TRUE;
}

void CDbMergeDbPage::onEditChanged(int side) {
    if (options == nullptr) return;  // a change while the page is being made
    (side == 0 ? source() : destination()) = (side == 0 ? sourceEdit : destinationEdit).GetWindowText();
    setWizardButtons(bothFilled());
}

void CDbMergeDbPage::browse(int side) {
    const CString title = text(kSideCaption[side]);
    const CString filter = text(spec.filter);
    CDbMergeFileDlg dialog(side, title, filter, spec.fileDialogKind, this);
    // A cancelled dialog leaves both the options and the edit field as they were.
    if (dialog.DoModal() != ui::IDOK) return;
    CString path(dialog.GetPathName());
    (side == 0 ? source() : destination()) = path;
    (side == 0 ? sourceEdit : destinationEdit).SetWindowText(path);
}

void CDbMergeDbPage::onMethodClicked(int) {
    method() = method1Radio.GetCheck() == ui::BST_CHECKED ? 1 : 0;
}

// Checks one side: first that it is not the other side's path, then, with openAndValidate, that
// the database opens and passes the page's validation. Every refusal returns false; showMessages
// only decides whether the user is told. A database with invalid tables also leaves a report, and
// that happens even when no message is shown.
bool CDbMergeDbPage::validateDatabase(const CString& path, int side, bool showMessages,
                                      bool openAndValidate, HWND owner) {
    auto refuseIf = [&](const CString& message) {
        if (showMessages) refuse(message, kSideCaption[side], owner);
        return false;
    };
    if (side == 0 && path.CompareNoCase(destination()) == 0) {
        return refuseIf(path + text(kSameAsOther[0]));
    }
    if (side == 1 && (spec.destinationSameIgnoresCase ? path.CompareNoCase(source())
                                                      : path.Compare(source())) == 0) {
        return refuseIf(path + text(kSameAsOther[1]));
    }
    // Without openAndValidate the path comparison is the whole check and the file is not touched.
    if (!openAndValidate) return true;

    CDbMergeDatabase database(spec.databaseClass, nullptr, true);
    if (!database.open(path, true, false)) return refuseIf(text(spec.openFailure[side]));

    short tables = 0;
    LONG records = 0;
    CString invalidTables;
    const bool valid =
        (database.*spec.validation)(tables, records, invalidTables, collector, false, false);
    // Both conditions count: a validation that returns true but names invalid tables is still
    // refused.
    if (valid && invalidTables.IsEmpty()) {
        return true;
    }
    CString message;
    if (invalidTables.IsEmpty()) {
        // The validation failed without naming a table, so there is nothing to report, and the
        // message is the one for a database that cannot be opened.
        message = text(spec.openFailure[side]);
    } else {
        message.Format(text(spec.invalidTables[side]), path, text(kSeeReport));
        // The report sits beside the destination, whichever side is validated, and never
        // takes the place of a file that is not a report of it (report_place.h).
        CString& logFile = options->*spec.logFile;
        ReportPlace place;
        report = std::make_unique<CDbMergeReportFile>();
        // The order matters: a place is chosen and opened, the report is written and closed, and
        // only then does commit give the path that is kept as the log file.
        if (place.choose(destination()) && place.open(*report)) {
            report->writeText(invalidTables);
            report->writeText(ReportPlace::resultLine(L"not valid"));
            report->close();
            logFile = place.commit(false);
        } else {
            // No report was written, so the options must not go on naming one from an earlier
            // attempt.
            logFile.Empty();
        }
        report.reset();
    }
    return refuseIf(message);
}

// Takes the path from the edit field, not from the options, and stores it only if the file exists.
// On a refusal the stored path is emptied while the typed text stays in the field, where the user
// can correct it.
bool CDbMergeDbPage::checkFile(int side) {
    CEdit& edit = side == 0 ? sourceEdit : destinationEdit;
    CString& path = side == 0 ? source() : destination();
    const CString typed = edit.GetWindowText();
    if (!fileExists(typed)) {
        path.Empty();
        refuse(text(kNoSuchFile), kSideCaption[side]);
        return false;
    }
    path = typed;
    edit.RedrawWindow();
    if (!hasMdbExtension(path)) {
        path.Empty();
        refuse(text(kNotMdb), kSideCaption[side]);
        return false;
    }
    return true;
}

// Returns -1 to keep the wizard on this page. The tests run from cheap to costly: equal paths,
// existence and extension, the read-only attribute, and only then the opening of the databases,
// source first. The first one that fails ends the attempt, so the user sees one message at a time.
LRESULT CDbMergeDbPage::OnWizardNext() {
    corvasin::WizardState& w = corvasin::Wizard();
    if (validated == 1) {
        // The checks are not repeated, but the shared page index must still move, because
        // OnWizardBack takes one off again.
        ++w.wizardPageIndex;
        return CMergeWizardPage::OnWizardNext();
    }
    if (source().CompareNoCase(destination()) == 0) {
        refuse(destination() + text(kSameAsOther[1]), kSideCaption[1]);
        return -1;
    }
    if (!checkFile(0) || !checkFile(1)) return -1;
    bool readOnly = false;
    // Only the destination is tested. If the attribute cannot be read, the page does not refuse
    // here and leaves the matter to the validation.
    if (isFileReadOnly(destination(), readOnly) && readOnly) {
        refuse(text(kReadOnly) + L"\n\n" + destination(), spec.readOnlyCaption);
        return -1;
    }
    if (!validateDatabase(source(), 0, true, true, nullptr)) {
        // With TRUE as the last argument the message takes a window handle, so the dialog itself
        // moves the focus to the field that has to be corrected.
        SendMessage(ui::WM_NEXTDLGCTL, WPARAM(sourceEdit.GetSafeHwnd()), TRUE);
        return -1;
    }
    if (!validateDatabase(destination(), 1, true, true, nullptr)) {
        SendMessage(ui::WM_NEXTDLGCTL, WPARAM(destinationEdit.GetSafeHwnd()), TRUE);
        return -1;
    }
    // Reached only when both databases have passed; OnWizardFinish looks at this flag too.
    validated = 1;
    ++w.wizardPageIndex;
    return CMergeWizardPage::OnWizardNext();
}

LRESULT CDbMergeDbPage::OnWizardBack() {
    --corvasin::Wizard().wizardPageIndex;
    return CMergeWizardPage::OnWizardBack();
}

// Finish can be pressed without Next, so the checks run from here unless this page's database is
// selected and has already passed. A refusal returns FALSE, which keeps the wizard open, and the
// merge does not start. runMerge comes before the base class gets to finish the wizard.
BOOL CDbMergeDbPage::OnWizardFinish() {
    const bool selected = corvasin::Selection().*spec.selected != 0;
    if (!(selected && validated == 1) && OnWizardNext() == -1) return FALSE;
    sheet_->runMerge();
    return CMergeWizardPage::OnWizardFinish();
}

CCatPage::CCatPage(CMergesheet* sheet) : CDbMergeDbPage(sheet, kSpec) {
    // A click on a box changes just its own option; the method and the other boxes stay as they
    // are.
    for (int i = 0; i < 3; ++i) {
        MapCommand(UINT(kKeepBoxIds[i]), ui::BN_CLICKED,
                   [this, i] { keepFlag(i) = keepBoxes[i]->GetCheck() == ui::BST_CHECKED; });
    }
}

// Box i and flag i belong together by position, so this order must be that of kKeepBoxIds and
// keepBoxes. It dereferences options and may be called only once OnInitDialog has set it.
bool& CCatPage::keepFlag(int i) {
    bool CDbMergeOptions::*flags[] = {&CDbMergeOptions::maintainUserFields,
                                      &CDbMergeOptions::maintainTextValue,
                                      &CDbMergeOptions::maintainWebLink};
    return options->*flags[i];
}

void CCatPage::DoDataExchange(CDataExchange* dx) {
    CDbMergeDbPage::DoDataExchange(dx);
    for (int i = 0; i < 3; ++i) DDX_Control(dx, kKeepBoxIds[i], *keepBoxes[i]);
}

// The base call comes first because it sets options. The boxes are then ticked from the stored
// flags before updateKeepFlags, which reads the boxes back; the other way round the stored flags
// would be overwritten with the state of boxes not yet filled.
BOOL CCatPage::OnInitDialog() {
    CDbMergeDbPage::OnInitDialog();
    for (int i = 0; i < 3; ++i) {
        keepBoxes[i]->SetCheck(keepFlag(i) ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    }
    updateKeepFlags();
    return TRUE;
}

// Reads the button that was clicked and derives the method from it, then lets the boxes follow the
// new method.
void CCatPage::onMethodClicked(int radioId) {
    if (radioId == spec.method0Radio) {
        method() = method0Radio.GetCheck() == ui::BST_CHECKED ? 0 : 1;
    } else {
        method() = method1Radio.GetCheck() == ui::BST_CHECKED ? 1 : 0;
    }
    updateKeepFlags();
}

// Method 0 clears all three flags and disables the boxes but leaves their ticks. With box 0
// ticked, going from method 1 to 0 makes its flag false, and going back to 1 makes it true again
// from the tick.
void CCatPage::updateKeepFlags() {
    for (int i = 0; i < 3; ++i) {
        keepFlag(i) = method() != 0 && keepBoxes[i]->GetCheck() == ui::BST_CHECKED;
        keepBoxes[i]->EnableWindow(method() == 1 ? TRUE : FALSE);
    }
}
