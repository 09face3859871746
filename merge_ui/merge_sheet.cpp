/*
 * Builds the wizard around the manager's options record and starts the merge on request. The
 * constructor adds the pages and routes the Help button and WM_HELP to the same handler. The pages
 * keep a pointer back to the sheet, through which the panel page reaches options and runMerge.
 */
#include "merge_ui/merge_sheet.h"

#include "merge/merge_manager.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"
#include "platform/win/shown_path.h"

IMPLEMENT_DYNAMIC(CMergesheet, CPropertySheet)

CMergesheet::CMergesheet(UINT captionId, CDbMergeManager* manager_, CWnd* parent, UINT startPage)
    : CPropertySheet(captionId, parent, startPage),
      selectionPage(this),
      plcPage(this),
      catalogPage(this),
      footprintPage(this),
      panelPage(this),
      manager(manager_),
      options(manager_ != nullptr ? &manager_->options : nullptr) {
    // The order fixes the indexes: selection 0, then PLC 1 to panel 4, and CChkPage pairs box i
    // with page i + 1. The page members are constructed before options is set, so their
    // constructors must not read it.
    AddPage(&selectionPage);
    AddPage(&plcPage);
    AddPage(&catalogPage);
    AddPage(&footprintPage);
    AddPage(&panelPage);
    MapCommand(ui::ID_HELP, ui::BN_CLICKED, [this] { showHelp(); });
    MapMessage(ui::WM_HELP, [this](WPARAM, LPARAM) -> LRESULT {
        showHelp();
        return TRUE;
    });
}

CMergesheet::~CMergesheet() {
    // Runs before the page members are destroyed, so a window still open goes while its pages
    // exist.
    if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CMergesheet::OnInitDialog() {
    CPropertySheet::OnInitDialog();
    return TRUE;
}

int CMergesheet::runMerge() {
    if (manager != nullptr) manager->mergeDatabases(true, false, CString());
    return 1;
}

void CMergesheet::enableNextFinish(BOOL enable) {
    ui::EnableWindow(ui::GetDlgItem(m_hWnd, ui::ID_WIZNEXT), enable);
    ui::EnableWindow(ui::GetDlgItem(m_hWnd, ui::ID_WIZFINISH), enable);
}

void CMergesheet::showHelp() {
    CString text = helpFile + kHelpTopic;
    if (ui::HtmlHelpW(m_hWnd, text, ui::HH_DISPLAY_TOPIC, 0) != nullptr) return;
    // The empty first part leaves the topic alone, so this second try names no help file.
    text.Format(L"%s%s", L"", kHelpTopic);
    if (ui::HtmlHelpW(m_hWnd, text, ui::HH_DISPLAY_TOPIC, 0) != nullptr) return;
    // Neither opened: say so instead of doing nothing.
    CString missing;
    missing.Format(
        L"There is no help for the merge wizard here (%s was not found).\n\n"
        L"The merge and its pages are described in docs/corvasin-merge.md.",
        helpFile.IsEmpty() ? L"no help file was given" : win::ShownPath(helpFile.str()).c_str());
    ui::MessageBoxW(m_hWnd, missing, L"Help", ui::MB_ICONINFORMATION);
}
