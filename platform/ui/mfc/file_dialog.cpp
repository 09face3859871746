#include "platform/ui/mfc/file_dialog.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension, LPCWSTR fileName,
                         DWORD flags, LPCWSTR filter, CWnd* parent, DWORD, BOOL)
    : CDialog(0, parent),
      open_(openFileDialog),
      defaultExtension_(defaultExtension != nullptr ? defaultExtension : L""),
      fileName_(fileName != nullptr ? fileName : L""),
      filter_(filter != nullptr ? filter : L"") {
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = defaultExtension_.c_str();
}

std::vector<ui::FileFilter> ParseFileFilter(const std::wstring& filter) {
    std::vector<ui::FileFilter> out;
    size_t at = 0;
    while (at < filter.size()) {
        size_t bar = filter.find(L'|', at);
        if (bar == std::wstring::npos || bar == at) break;
        size_t end = filter.find(L'|', bar + 1);
        if (end == std::wstring::npos) end = filter.size();
        out.push_back(
            ui::FileFilter{filter.substr(at, bar - at), filter.substr(bar + 1, end - bar - 1)});
        at = end + 1;
    }
    return out;
}

INT_PTR CFileDialog::DoModal() {
    ui::FileChooserRequest request;
    HWND owner = nullptr;
    CWnd::GetSafeOwner(m_pParentWnd, &owner);
    request.owner = owner;
    request.open = open_ != FALSE;
    request.title = m_ofn.lpstrTitle != nullptr ? m_ofn.lpstrTitle : L"";
    request.initialPath = !fileName_.empty()                 ? fileName_
                          : m_ofn.lpstrInitialDir != nullptr ? m_ofn.lpstrInitialDir
                                                             : L"";
    request.defaultExtension = m_ofn.lpstrDefExt != nullptr ? m_ofn.lpstrDefExt : L"";
    request.filters = ParseFileFilter(filter_);
    request.fileMustExist = (m_ofn.Flags & OFN_FILEMUSTEXIST) != 0;
    request.overwritePrompt = (m_ofn.Flags & OFN_OVERWRITEPROMPT) != 0;
    auto onShow = [this, &request](HWND window) {
        BindToWindow(window);
        if (!request.title.empty()) ui::SetWindowTextW(window, request.title.c_str());
        ui::SendMessageW(window, ui::WM_INITDIALOG, 0, 0);
    };
    auto veto = [this, &request]() -> BOOL {
        path_ = request.chosenPath;
        return OnFileNameOK();
    };
    INT_PTR answer = ui::RunFileChooser(request, veto, onShow);
    path_ = answer == ui::IDOK ? request.chosenPath : std::wstring();
    return answer;
}

BOOL CFileDialog::OnFileNameOK() { return FALSE; }
BOOL CFileDialog::OnInitDialog() { return TRUE; }

std::wstring CFileDialog::GetFileName() const {
    size_t slash = path_.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
}

std::wstring CFileDialog::GetFileExt() const {
    std::wstring name = GetFileName();
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring CFileDialog::GetFolderPath() const {
    size_t slash = path_.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path_.substr(0, slash);
}
