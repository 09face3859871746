#include "platform/ui/mfc/dialog.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_pParentWnd(parent) {}

HWND CDialog::CreateFromTemplate(const ui::DialogTemplate& dialog, HWND owner) {
    // The window is bound before WM_INITDIALOG: CreateDialogFromTemplate hands the handler in,
    // and the first message sets m_hWnd.
    HWND hwnd = ui::CreateDialogFromTemplate(dialog, owner, this);
    if (hwnd != nullptr) BindToWindow(hwnd);
    return hwnd;
}

INT_PTR CDialog::DoModal() {
    HWND owner = nullptr;
    CWnd::GetSafeOwner(m_pParentWnd, &owner);
    bool ownerDisabled = false;
    if (owner != nullptr && ui::IsWindowEnabled(owner)) {
        ui::EnableWindow(owner, FALSE);
        ownerDisabled = true;
    }
    INT_PTR result = -1;
    auto dialog = ui::LoadDialogTemplate(AfxGetResourceHandle(), m_nIDTemplate);
    if (dialog) {
        dialog->style &= ~DWORD(RES_CHILD);
        if (CreateFromTemplate(*dialog, owner) != nullptr) {
            ui::CenterWindow(m_hWnd, owner);
            result = ui::RunModalLoop(m_hWnd);
        }
    }
    if (ownerDisabled && ui::IsWindow(owner)) ui::EnableWindow(owner, TRUE);
    if (m_hWnd != nullptr) DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    if (parent != nullptr) m_pParentWnd = parent;
    auto dialog = ui::LoadDialogTemplate(AfxGetResourceHandle(), templateId);
    if (!dialog) return FALSE;
    dialog->style &= ~DWORD(RES_CHILD);
    HWND owner = parent != nullptr ? parent->m_hWnd : nullptr;
    return CreateFromTemplate(*dialog, owner) != nullptr ? TRUE : FALSE;
}

void CDialog::EndDialog(int result) { ui::EndDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control != nullptr) {
        ui::SendMessageW(m_hWnd, ui::WM_NEXTDLGCTL, WPARAM(control->m_hWnd), TRUE);
    }
}

void CDialog::SetDefID(UINT id) { ui::SendMessageW(m_hWnd, ui::DM_SETDEFID, id, 0); }

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(ui::IDOK);
}

void CDialog::OnCancel() { EndDialog(ui::IDCANCEL); }

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == ui::WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(msg, wParam, lParam);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    if (ui::HIWORD(wParam) != ui::BN_CLICKED) return FALSE;
    switch (ui::LOWORD(wParam)) {
        case ui::IDOK:
            OnOK();
            return TRUE;
        case ui::IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CDialog::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) return 0;
    return ui::DefDialogProcW(m_hWnd, msg, wParam, lParam);
}
