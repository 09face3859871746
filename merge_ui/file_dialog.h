// CDbMergeFileDlg: the file chooser of the database pages. It opens an existing database file
// (default extension "mdb") and refuses, keeping the chooser open with the page's message, a
// file that is the other side's path on its page; any other existing file is accepted
// without being opened.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/ui/mfc/file_dialog.h"

class CDbMergeFileDlg : public CFileDialog {
    DECLARE_DYNAMIC(CDbMergeFileDlg)
public:
    static constexpr DWORD kFlags = OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_EXPLORER |
                                    OFN_ENABLESIZING;  // 0x881002

    // side 0 source, 1 destination; kind 1 PLC page, 2 catalog page, 3 footprint page; the
    // filter in MFC's form; ownerPage the page that opens the chooser (its parent).
    CDbMergeFileDlg(int side, LPCWSTR title, LPCWSTR filter, int kind, CWnd* ownerPage);

    CString title;
    int side;
    CWnd* ownerPage;  // not owned
    int kind;

protected:
    BOOL OnInitDialog() override;
    // 0 accepts the chosen file; non-zero keeps the chooser open.
    BOOL OnFileNameOK() override;
};
