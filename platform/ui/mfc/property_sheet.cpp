#include "platform/ui/mfc/property_sheet.h"

#include <algorithm>

#include "platform/win/resource.h"

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId, nullptr) {
    if (captionId != 0) caption_ = win::LoadResourceString(AfxGetResourceHandle(), captionId);
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

HWND CPropertyPage::CreatePageWindow(HWND sheet) {
    auto dialog = ui::LoadDialogTemplate(AfxGetResourceHandle(), m_nIDTemplate);
    if (!dialog) return nullptr;
    dialog->style |= RES_CHILD;
    m_pParentWnd = CWnd::FromHandle(sheet);
    return CreateFromTemplate(*dialog, sheet);
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : caption_(win::LoadResourceString(AfxGetResourceHandle(), captionId)),
      parent_(parent),
      startPage_(selectPage) {}

CPropertySheet::CPropertySheet(LPCWSTR caption, CWnd* parent, UINT selectPage)
    : caption_(caption != nullptr ? caption : L""), parent_(parent), startPage_(selectPage) {}

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page == nullptr) return;
    if (m_hWnd != nullptr) {
        ui::SheetAddPage(m_hWnd, page);
    } else if (std::find(pages_.begin(), pages_.end(), page) == pages_.end()) {
        pages_.push_back(page);
    }
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
    if (m_hWnd != nullptr) {
        ui::SheetRemovePage(m_hWnd, ui::SheetPageIndex(m_hWnd, page));
    } else {
        pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
    }
}

void CPropertySheet::RemovePage(int index) {
    if (m_hWnd != nullptr) {
        ui::SheetRemovePage(m_hWnd, index);
    } else if (index >= 0 && index < int(pages_.size())) {
        pages_.erase(pages_.begin() + index);
    }
}

int CPropertySheet::GetPageCount() const {
    return m_hWnd != nullptr ? ui::SheetPageCount(m_hWnd) : int(pages_.size());
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    if (m_hWnd != nullptr) return static_cast<CPropertyPage*>(ui::SheetGetPage(m_hWnd, index));
    return index >= 0 && index < int(pages_.size()) ? pages_[size_t(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
    if (m_hWnd != nullptr) return ui::SheetPageIndex(m_hWnd, page);
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : int(it - pages_.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    if (m_hWnd == nullptr) return GetPage(int(startPage_));
    return GetPage(ui::SheetActiveIndex(m_hWnd));
}

int CPropertySheet::GetActiveIndex() const {
    return m_hWnd != nullptr ? ui::SheetActiveIndex(m_hWnd) : int(startPage_);
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (m_hWnd == nullptr) {
        startPage_ = UINT(std::max(0, index));
        return TRUE;
    }
    return ui::SheetSetActivePage(m_hWnd, index);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    return SetActivePage(GetPageIndex(page));
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
    ui::PostMessageW(m_hWnd, ui::PSM_SETWIZBUTTONS, 0, LPARAM(flags));
}

BOOL CPropertySheet::PressButton(int button) {
    return ui::PostMessageW(m_hWnd, ui::PSM_PRESSBUTTON, WPARAM(button), 0);
}

void CPropertySheet::EndDialog(int result) { ui::EndDialog(m_hWnd, result); }

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

INT_PTR CPropertySheet::DoModal() {
    if (!IsWizard() || m_hWnd != nullptr) return -1;
    short cx = 0, cy = 0;
    for (CPropertyPage* page : pages_) {
        if (auto t = ui::LoadDialogTemplate(AfxGetResourceHandle(),
                                            static_cast<ui::SheetPage*>(page)->PageTemplateId())) {
            cx = std::max(cx, t->cx);
            cy = std::max(cy, t->cy);
        }
    }
    HWND owner = nullptr;
    CWnd::GetSafeOwner(parent_, &owner);
    bool ownerDisabled = false;
    if (owner != nullptr && ui::IsWindowEnabled(owner)) {
        ui::EnableWindow(owner, FALSE);
        ownerDisabled = true;
    }
    INT_PTR result = -1;
    std::vector<ui::SheetPage*> pages(pages_.begin(), pages_.end());
    HWND sheet = ui::CreateWizardSheet(ui::WizardFrameTemplate(caption_, cx, cy), owner, this,
                                       pages, int(startPage_));
    if (sheet != nullptr) {
        BindToWindow(sheet);
        ui::CenterWindow(sheet, owner);
        result = ui::RunModalLoop(sheet);
        // The sheet keeps the pages it ended with.
        pages_.clear();
        for (int i = 0; i < ui::SheetPageCount(sheet); ++i) {
            pages_.push_back(static_cast<CPropertyPage*>(ui::SheetGetPage(sheet, i)));
        }
    }
    if (ownerDisabled && ui::IsWindow(owner)) ui::EnableWindow(owner, TRUE);
    if (m_hWnd != nullptr) DestroyWindow();
    return result;
}

LRESULT CPropertySheet::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == ui::WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(msg, wParam, lParam);
}

LRESULT CPropertySheet::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) return 0;
    return ui::DefDialogProcW(m_hWnd, msg, wParam, lParam);
}
