/*
 * Forwards the engine's window calls to one registered implementation and gives a windowless
 * answer when there is none. The registration is a single process-wide pointer that starts null;
 * SetWindows swaps it and the other functions read it afresh on every call.
 */
#include "merge/merge_windows.h"

#include "platform/mfc/message_box.h"
#include "platform/win/window.h"

namespace corvasin {
namespace {

CDbMergeWindows*& registered() {
    static CDbMergeWindows* windows = nullptr;
    return windows;
}

}  // namespace

CDbMergeWindows* Windows() { return registered(); }

CDbMergeWindows* SetWindows(CDbMergeWindows* windows) {
    CDbMergeWindows* previous = registered();
    registered() = windows;
    return previous;
}

std::unique_ptr<CDbMergeStatus> MakeStatusDlg(CWnd* parent) {
    return registered() != nullptr ? registered()->makeStatusDlg(parent) : nullptr;
}

int MessageBox(CWnd* owner, const CString& text, const CString& caption, UINT type) {
    if (registered() != nullptr) return registered()->messageBox(owner, text, caption, type);
    return AfxMessageBox(text, type);
}

bool DispatchPending(CDbMergeStatus* dialog, std::optional<int>& quitCode) {
    if (registered() != nullptr) return registered()->dispatchPending(dialog, quitCode);
    ::MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PM_REMOVE has already taken WM_QUIT off the queue, so its code is handed back for the
        // caller to post again.
        if (msg.message == WM_QUIT) {
            quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        ::DispatchMessageW(&msg);
    }
    return true;
}

}  // namespace corvasin
