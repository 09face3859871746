/*
 * Gives the kind pages of the merge wizard their common behaviour: binding and filling the path
 * edits and method radios, choosing the wizard buttons, and asking for a folder. A page binds its
 * controls first, then shows its paths; on activation the buttons follow from whether both edits
 * hold text and from the page position in the shared WizardState. BrowseForFolder stands apart
 * from the page class and hands its start folder to the shell dialog through BrowseFolderCallback.
 */
#include "merge_ui/wizard_page.h"

#include "merge/corvasin_module.h"
#include "merge_ui/merge_sheet.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"

IMPLEMENT_DYNAMIC(CMergeWizardPage, CPropertyPage)

namespace corvasin {

WizardState& Wizard() {
    // Made on the first call and then shared by the whole process. Its fields are plain ints
    // without a lock, so a second wizard sees and changes the same position.
    static WizardState state;
    return state;
}

}  // namespace corvasin

namespace {
constexpr UINT kCaption = 5052;
constexpr UINT kDefaultFolderTitle = 5048;
}  // namespace

CMergeWizardPage::CMergeWizardPage(CMergesheet* sheet, UINT templateId)
    : CPropertyPage(templateId, kCaption), sheet_(sheet) {}

BOOL CMergeWizardPage::OnSetActive() {
    // The edits must be bound by now, since bothFilled reads their windows. The buttons are
    // posted, so they are applied after the activation below has finished.
    setWizardButtons(bothFilled());
    return CPropertyPage::OnSetActive();
}

void CMergeWizardPage::bindPathsAndMethod(CDataExchange* dx, int sourceId, int destinationId,
                                          int method0Id, int method1Id) {
    DDX_Control(dx, sourceId, sourceEdit);
    DDX_Control(dx, destinationId, destinationEdit);
    DDX_Control(dx, method0Id, method0Radio);
    DDX_Control(dx, method1Id, method1Radio);
}

void CMergeWizardPage::showPathsAndMethod(const CString& source, const CString& destination,
                                          int method) {
    // The arguments are references, and a change notice from the first edit can alter the string
    // behind the second before it is shown; the copies prevent that.
    const CString sourceText = source, destinationText = destination;  // EN_CHANGE writes back
    sourceEdit.SetWindowText(sourceText);
    destinationEdit.SetWindowText(destinationText);
    // A method other than 0 or 1 leaves both radios unchecked.
    method0Radio.SetCheck(method == 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
    method1Radio.SetCheck(method == 1 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

bool CMergeWizardPage::bothFilled() const {
    return sourceEdit.GetWindowTextLength() > 0 && destinationEdit.GetWindowTextLength() > 0;
}

void CMergeWizardPage::setWizardButtons(BOOL complete) {
    const corvasin::WizardState& w = corvasin::Wizard();
    DWORD buttons = ui::PSWIZB_BACK;
    if (complete) {
        // With three kind pages, index 1 or 2 gives Back and Next, and index 3 gives Back and
        // Finish. An index above the count leaves Back alone, even when both paths are filled.
        if (w.wizardPageIndex < w.wizardPageCount) {
            buttons = ui::PSWIZB_BACK | ui::PSWIZB_NEXT;
        } else if (w.wizardPageIndex == w.wizardPageCount) {
            buttons = ui::PSWIZB_BACK | ui::PSWIZB_FINISH;
        }
    } else {
        sheet_->enableNextFinish(FALSE);
    }
    ui::PostMessageW(sheet_->GetSafeHwnd(), ui::PSM_SETWIZBUTTONS, 0, LPARAM(buttons));
}

void CMergeWizardPage::refuse(const CString& text, UINT captionId, HWND owner) {
    ui::MessageBoxW(owner != nullptr ? owner : m_hWnd, text, corvasin::LoadText(captionId),
                    ui::MB_ICONEXCLAMATION);
}

int BrowseFolderCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    const auto* start = reinterpret_cast<const wchar_t*>(data);
    if (msg == ui::BFFM_INITIALIZED && start != nullptr && *start != 0) {
        // The selection can be set only once the dialog exists, hence the wait for
        // BFFM_INITIALIZED. TRUE says that data is a path string and not an item list.
        ui::SendMessageW(hwnd, ui::BFFM_SETSELECTIONW, TRUE, data);
    }
    return 0;
}

int BrowseForFolder(CWnd* owner, CString* path, CString* title) {
    if (owner == nullptr || path == nullptr) return 2;
    const CString caption =
        title != nullptr && !title->IsEmpty() ? *title : corvasin::LoadText(kDefaultFolderTitle);
    // The callback gets a raw pointer into this copy, which therefore has to live until the dialog
    // returns.
    const CString start = *path;
    wchar_t name[ui::MAX_PATH] = {};
    ui::BROWSEINFOW info;
    info.hwndOwner = owner->GetSafeHwnd();
    info.pszDisplayName = name;
    info.lpszTitle = caption;
    info.ulFlags = ui::BIF_RETURNONLYFSDIRS | ui::BIF_RETURNFSANCESTORS | ui::BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseFolderCallback;
    info.lParam = LPARAM(start.GetString());
    ui::PIDLIST_ABSOLUTE list = ui::SHBrowseForFolderW(&info);
    if (list == nullptr) return 2;
    int result = 2;
    wchar_t chosen[ui::MAX_PATH] = {};
    // An item without a file-system path fails here: the result stays 2 and *path keeps its old
    // value.
    if (ui::SHGetPathFromIDListW(list, chosen)) {
        *path = chosen;
        result = 1;
    }
    // The shell hands the item list over to the caller, so it is freed whether or not it gave a
    // path.
    ui::ILFree(list);
    return result;
}
