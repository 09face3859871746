// The engine's windows (merge/merge_windows.h) in the dialog toolkit, registered when
// libcorvasin.so is loaded, together with the toolkit's message box for AfxMessageBox.
#include "merge/merge_manager.h"
#include "merge/merge_windows.h"
#include "merge_ui/merge_sheet.h"
#include "merge_ui/status_dialog.h"
#include "platform/ui/backend.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/wnd.h"

namespace {

// Holds no data of its own, so the one registered object serves every call.
class ToolkitWindows : public CDbMergeWindows {
public:
    std::unique_ptr<CDbMergeStatus> makeStatusDlg(CWnd* parent) override {
        return std::make_unique<CDbMergeStatusDlg>(CString(), CString(), parent);
    }

    int runWizard(CDbMergeManager& manager, UINT captionId, const CString& helpFile) override {
        CMergesheet wizard(captionId, &manager, nullptr, 0);
        wizard.SetWizardMode();
        wizard.helpFile = helpFile;
        // Clears sheetWindow on every way out, an exception included. Declared after wizard, it is
        // destroyed first, so the manager is not left pointing at a destroyed sheet.
        struct Remembered {
            CDbMergeManager& m;
            ~Remembered() { m.sheetWindow = nullptr; }
        } remembered{manager};
        manager.sheetWindow = &wizard;
        return int(wizard.DoModal());
    }

    int messageBox(CWnd* owner, const CString& text, const CString& caption, UINT type) override {
        HWND window = owner != nullptr ? owner->GetSafeHwnd() : nullptr;
        return ui::MessageBoxW(window, text, caption, type);
    }

    // Works off the waiting messages without blocking, so windows stay responsive during a run.
    // True means the queue was emptied; false means a quit message was met, with its code in
    // quitCode.
    bool dispatchPending(CDbMergeStatus* dialog, std::optional<int>& quitCode) override {
        HWND dialogWindow = nullptr;
        if (auto* d = dynamic_cast<CDbMergeStatusDlg*>(dialog)) dialogWindow = d->m_hWnd;
        ui::CurrentBackend().PollNative();
        ::MSG msg;
        while (ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PM_REMOVE has already taken the quit message off the queue, so the caller must act
            // on quitCode; a wParam of 3 gives 3. Messages behind it stay queued.
            if (msg.message == WM_QUIT) {
                quitCode = static_cast<int>(msg.wParam);
                return false;
            }
            // Dialog keys such as Tab are handled by this call; dispatching the same message
            // afterwards would process it twice.
            if (dialogWindow != nullptr && ui::IsDialogMessageW(dialogWindow, &msg)) continue;
            ui::TranslateMessage(&msg);
            ui::DispatchMessageW(&msg);
        }
        return true;
    }

    // Hands back the earlier handle so that the caller can restore it.
    HINSTANCE setResourceHandle(HINSTANCE module) override {
        HINSTANCE previous = AfxGetResourceHandle();
        AfxSetResourceHandle(module);
        return previous;
    }
};

__attribute__((constructor)) void registerWindows() {
    static ToolkitWindows* windows = new ToolkitWindows;  // lives until the process ends
    corvasin::SetWindows(windows);
    AfxInstallToolkitMessageBox();
}

}  // namespace
