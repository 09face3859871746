// CDialog: a dialog made from a template of the resource handle, modal or modeless.
//
// Promised behaviour:
// - DoModal disables the owner (GetSafeOwner of the parent) when it is enabled, runs the
//   dialog until EndDialog, enables the owner again (only when it disabled it), destroys the
//   window and answers the EndDialog value; -1 when the template is missing or the window
//   cannot be made (the owner is enabled again then too).
// - Create makes the modeless window, owned by the parent, and leaves it hidden; FALSE when
//   the template is missing or the window cannot be made.
// - OnInitDialog binds the controls (UpdateData(FALSE)); OnOK saves them (UpdateData(TRUE))
//   and ends the dialog with IDOK; OnCancel ends it with IDCANCEL. The commands IDOK and
//   IDCANCEL (Enter and Escape) reach OnOK and OnCancel unless the message map takes them.
// - EndDialog on a modeless dialog hides it.
#pragma once

#include "platform/ui/dialog_template.h"
#include "platform/ui/mfc/wnd.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    void GotoDlgCtrl(CWnd* control);
    void SetDefID(UINT id);

protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Makes the dialog's window from the template (popup, or child page with RES_CHILD).
    HWND CreateFromTemplate(const ui::DialogTemplate& dialog, HWND owner);

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;
};
