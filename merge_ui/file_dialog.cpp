/*
 * Lets the user pick a database and asks the page that opened the chooser to judge it, so a
 * refused choice can be corrected while the chooser is still open.
 */
#include "merge_ui/file_dialog.h"

#include "merge_ui/database_pages.h"

IMPLEMENT_DYNAMIC(CDbMergeFileDlg, CFileDialog)

CDbMergeFileDlg::CDbMergeFileDlg(int side_, LPCWSTR title_, LPCWSTR filter, int kind_, CWnd* ownerPage_)
    : CFileDialog(TRUE, L"mdb", nullptr, kFlags, filter, ownerPage_, 0, TRUE),
      title(title_),
      side(side_),
      ownerPage(ownerPage_),
      kind(kind_) {}

BOOL CDbMergeFileDlg::OnInitDialog() {
    CFileDialog::OnInitDialog();
    SetWindowText(title);
    return TRUE;
}

BOOL CDbMergeFileDlg::OnFileNameOK() {
    if (CFileDialog::OnFileNameOK()) return 1;
    CDbMergeDbPage* page = nullptr;
    switch (kind) {
        case 1:
            page = dynamic_cast<CPlcPage*>(ownerPage);
            break;
        case 2:
            page = dynamic_cast<CCatPage*>(ownerPage);
            break;
        case 3:
            page = dynamic_cast<CFooPage*>(ownerPage);
            break;
        default:
            break;
    }
    // A kind outside 1 to 3, or an owner of another page class, leaves page null, and the file is
    // refused without a message.
    if (page == nullptr) return 1;
    return page->validateDatabase(CString(GetPathName()), side, true, false, m_hWnd) ? 0 : 1;
}
