// CFileDialog: the file chooser with a veto hook.
//
// Promised behaviour:
// - DoModal shows the chooser, modal to the parent's top-level window, and answers IDOK or
//   IDCANCEL. The filter is MFC's form: pairs of description and patterns separated by "|",
//   ending in "||".
// - With OFN_FILEMUSTEXIST a name that is no existing file is refused with a message before
//   the hook is asked.
// - OnFileNameOK is the veto hook: it runs with the chosen name (GetPathName) while the
//   chooser's window (m_hWnd) exists, and answers 0 to accept or non-zero to keep the chooser
//   open; a message box it shows may be owned by m_hWnd.
// - OnInitDialog runs once before the chooser first shows; the text of the window
//   (SetWindowText) or m_ofn.lpstrTitle is the chooser's title.
#pragma once

#include <string>

#include "platform/ui/mfc/dialog.h"

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

struct OPENFILENAMEW {
    DWORD Flags = 0;
    LPCWSTR lpstrTitle = nullptr;
    LPCWSTR lpstrInitialDir = nullptr;
    LPCWSTR lpstrDefExt = nullptr;
};

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    explicit CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension = nullptr,
                         LPCWSTR fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr,
                         CWnd* parent = nullptr, DWORD size = 0, BOOL vistaStyle = TRUE);

    INT_PTR DoModal() override;
    std::wstring GetPathName() const { return path_; }
    std::wstring GetFileName() const;
    std::wstring GetFileExt() const;
    std::wstring GetFolderPath() const;

    OPENFILENAMEW m_ofn;

protected:
    virtual BOOL OnFileNameOK();
    BOOL OnInitDialog() override;

private:
    BOOL open_;
    std::wstring defaultExtension_;
    std::wstring fileName_;
    std::wstring filter_;
    std::wstring path_;
};

// MFC's filter form into the chooser's list.
std::vector<ui::FileFilter> ParseFileFilter(const std::wstring& filter);
