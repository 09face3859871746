#include "merge_ui/merge_sheet.h"

#include "merge/merge_manager.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"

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
    text.Format(L"%s%s", L"", kHelpTopic);
    ui::HtmlHelpW(m_hWnd, text, ui::HH_DISPLAY_TOPIC, 0);
}
