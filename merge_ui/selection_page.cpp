/*
 * Turns the ticked boxes into selection flags and into the set of pages that follow. OnInitDialog
 * remembers the full page list, OnSetActive strips the sheet down to this page, and OnWizardNext
 * adds the ticked pages again. Box i, inSheet[i] and pageList[i + 1] belong together, since entry
 * 0 is this page.
 */
#include "merge_ui/selection_page.h"

#include "merge/corvasin_module.h"
#include "merge_ui/merge_sheet.h"
#include "merge_ui/wizard_page.h"
#include "platform/ui/messages.h"

IMPLEMENT_DYNAMIC(CChkPage, CPropertyPage)

namespace {

constexpr UINT kCaption = 5052;

// The selection flag of each kind, in the order of the boxes.
int* selectionFlag(size_t kind) {
    corvasin::SelectionFlags& f = corvasin::Selection();
    int* flags[] = {&f.plc, &f.catalog, &f.footprint, &f.panel};
    return flags[kind];
}

}  // namespace

CChkPage::CChkPage(CMergesheet* sheet) : CPropertyPage(kTemplateId, kCaption), sheet_(sheet) {
    for (int id : kBoxIds) MapCommand(UINT(id), ui::BN_CLICKED, [this] { onKindChecked(); });
}

void CChkPage::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    for (size_t i = 0; i < boxes.size(); ++i) DDX_Control(dx, kBoxIds[i], boxes[i]);
}

bool CChkPage::checked(size_t kind) const {
    return boxes[kind].GetCheck() == ui::BST_CHECKED;  // BM_GETCHECK
}

BOOL CChkPage::OnInitDialog() {
    inSheet.fill(true);  // the sheet was built with every page
    corvasin::Wizard().anyKindSelected = 0;
    pageList.clear();
    // Taken while the sheet still holds all its pages; once a page is removed, this list is how it
    // is found again.
    for (int i = 0; i < sheet_->GetPageCount(); ++i) pageList.push_back(sheet_->GetPage(i));
    return CPropertyPage::OnInitDialog();
}

BOOL CChkPage::OnSetActive() {
    corvasin::WizardState& w = corvasin::Wizard();
    w.wizardPageCount = 0;
    w.wizardPageIndex = 0;
    // Removing the kind pages keeps their order: with PLC and panel left in, a catalog page ticked
    // later would be appended behind panel.
    for (size_t i = 0; i < inSheet.size(); ++i) {
        if (!inSheet[i]) continue;
        if (i + 1 < pageList.size()) sheet_->RemovePage(pageList[i + 1]);
        inSheet[i] = false;
    }
    setSelectionButtons();
    return CPropertyPage::OnSetActive();
}

void CChkPage::onKindChecked() {
    int any = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        *selectionFlag(i) = checked(i) ? 1 : 0;
        // The flags are 0 or 1, so the OR is exactly 1 once a box is ticked, the value
        // setSelectionButtons tests for.
        any |= *selectionFlag(i);
    }
    corvasin::Wizard().anyKindSelected = any;
    setSelectionButtons();
}

void CChkPage::setSelectionButtons() {
    const DWORD buttons = corvasin::Wizard().anyKindSelected == 1 ? ui::PSWIZB_NEXT : 0;
    // Posted, so the sheet handles it after the current handler has returned.
    ui::PostMessageW(sheet_->GetSafeHwnd(), ui::PSM_SETWIZBUTTONS, 0, LPARAM(buttons));
}

LRESULT CChkPage::OnWizardNext() {
    corvasin::WizardState& w = corvasin::Wizard();
    // Adds onto the zero set by OnSetActive: PLC and panel ticked give a count of 2.
    for (size_t i = 0; i < boxes.size(); ++i) w.wizardPageCount += checked(i) ? 1 : 0;
    for (size_t i = 0; i < boxes.size() && i + 1 < pageList.size(); ++i) {
        const bool want = checked(i);
        if (want && !inSheet[i]) sheet_->AddPage(pageList[i + 1]);
        if (!want && inSheet[i]) sheet_->RemovePage(pageList[i + 1]);
        inSheet[i] = want;
    }
    ++w.wizardPageIndex;
    return CPropertyPage::OnWizardNext();
}
