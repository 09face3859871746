/*
 * Edits the two folders and the method straight in the manager's options, then checks the folders
 * and runs the merge on Finish. Typing and browsing both store the path at once, and a change of
 * text also updates the wizard buttons. OnInitDialog fetches the options record, so it must run
 * before the other handlers use it. The drawing search leaves its result in the shared wizard
 * state.
 */
#include "merge_ui/panel_page.h"

#include "merge/corvasin_module.h"
#include "merge/file_utils.h"
#include "merge_ui/merge_sheet.h"
#include "platform/ui/messages.h"

IMPLEMENT_DYNAMIC(CPanelPage, CMergeWizardPage)

namespace {

constexpr int kSourceEdit = 5091, kSourceBrowse = 5114;
constexpr int kDestinationEdit = 5095, kDestinationBrowse = 5113;
constexpr int kMethod0Radio = 5098, kMethod1Radio = 5111;
constexpr UINT kSourceCaption = 5103, kDestinationCaption = 5104;
constexpr UINT kSameFolder = 5127, kNoDrawings = 5102, kReadOnlyDrawings = 5109;

CString text(UINT id) { return corvasin::LoadText(id); }

}  // namespace

CPanelPage::CPanelPage(CMergesheet* sheet) : CMergeWizardPage(sheet, kTemplateId) {
    MapCommand(kSourceEdit, ui::EN_CHANGE, [this] { onEditChanged(0); });
    MapCommand(kDestinationEdit, ui::EN_CHANGE, [this] { onEditChanged(1); });
    MapCommand(kSourceEdit, ui::EN_KILLFOCUS, [] {});
    MapCommand(kDestinationEdit, ui::EN_KILLFOCUS, [] {});
    MapCommand(kSourceBrowse, ui::BN_CLICKED, [this] { browse(0); });
    MapCommand(kDestinationBrowse, ui::BN_CLICKED, [this] { browse(1); });
    for (int radio : {kMethod0Radio, kMethod1Radio}) {
        // Both radios share this handler, which reads the second radio's state, so the method
        // becomes 1 or 0 whichever was clicked.
        MapCommand(UINT(radio), ui::BN_CLICKED, [this] {
            options->panelMethod = method1Radio.GetCheck() == ui::BST_CHECKED ? 1 : 0;
        });
    }
}

void CPanelPage::DoDataExchange(CDataExchange* dx) {
    CMergeWizardPage::DoDataExchange(dx);
    bindPathsAndMethod(dx, kSourceEdit, kDestinationEdit, kMethod0Radio, kMethod1Radio);
}

BOOL CPanelPage::OnInitDialog() {
    // Fetched before the edits are filled, since filling them can raise EN_CHANGE and
    // onEditChanged writes through this pointer.
    options = sheet_->options;
    CMergeWizardPage::OnInitDialog();
    showPathsAndMethod(options->panelSource, options->panelDestination, options->panelMethod);
    return TRUE;
}

void CPanelPage::onEditChanged(int side) {
    if (options == nullptr) return;  // a change while the page is being made
    CString& folder = side == 0 ? options->panelSource : options->panelDestination;
    folder = (side == 0 ? sourceEdit : destinationEdit).GetWindowText();
    setWizardButtons(bothFilled() && pathExists(folder));
}

void CPanelPage::browse(int side) {
    CString title = text(side == 0 ? kSourceCaption : kDestinationCaption);
    CEdit& edit = side == 0 ? sourceEdit : destinationEdit;
    CString folder = edit.GetWindowText();
    // Only an empty source gets the module's folder as its start; an empty destination stays
    // empty.
    if (side == 0 && folder.IsEmpty()) getModuleFolder(folder, corvasin::kModuleName);
    if (BrowseForFolder(this, &folder, &title) != 1) return;
    (side == 0 ? options->panelSource : options->panelDestination) = folder;
    edit.SetWindowText(folder);
}

LRESULT CPanelPage::OnWizardNext() {
    ++corvasin::Wizard().wizardPageIndex;
    return CMergeWizardPage::OnWizardNext();
}

LRESULT CPanelPage::OnWizardBack() {
    --corvasin::Wizard().wizardPageIndex;
    return CMergeWizardPage::OnWizardBack();
}

int CPanelPage::hasDrawingFiles(const CString& folder) {
    corvasin::WizardState& w = corvasin::Wizard();
    // Reset first, so a hit from an earlier search cannot survive in the shared state.
    w.drawingFound = 0;
    if (folderHoldsDrawing(folder)) w.drawingFound = 1;
    return w.drawingFound;
}

void CPanelPage::closeReport() {
    if (report) report->close();
    report.reset();
}

BOOL CPanelPage::OnWizardFinish() {
    CString& source = options->panelSource;
    CString& destination = options->panelDestination;
    // Goes through pointers, so the options themselves are normalised: "C:/Jobs/" becomes
    // "C:\Jobs\" and then "C:\Jobs", which the comparison below finds equal to "c:\jobs".
    for (CString* folder : {&source, &destination}) {
        folder->Replace(L'/', L'\\');
        trimTrailingBackslash(*folder);
    }
    if (source.CompareNoCase(destination) == 0) {
        refuse(destination + text(kSameFolder), kDestinationCaption);
        return FALSE;
    }
    // With the trailing backslash cut, "D:\Out" gives "D:\Out.log" beside the folder; uncut, the
    // name would be "D:\Out\.log" inside it.
    options->panelLogFile = destination + L".log";
    report = std::make_unique<CDbMergeReportFile>();
    if (!report->open(options->panelLogFile)) {
        // The emptied name records that there is no report; the checks go on without one.
        options->panelLogFile.Empty();
        report.reset();
    }
    if (hasDrawingFiles(source) == 0) {
        report.reset();
        refuse(text(kNoDrawings), kSourceCaption);
        return FALSE;
    }
    short folders = 0;
    long drawings = 0;
    CString readOnlyList;
    if (countDrawingFiles(destination, folders, drawings, readOnlyList) &&
        !readOnlyList.IsEmpty() && report) {
        // Written and closed before the box appears, so the list can be read while the box is
        // shown.
        report->writeText(readOnlyList);
        closeReport();
        refuse(text(kReadOnlyDrawings), kDestinationCaption);
        return FALSE;
    }
    // The page lets go of the log before runMerge starts; its name stays in the options.
    closeReport();
    sheet_->runMerge();
    return CMergeWizardPage::OnWizardFinish();
}
