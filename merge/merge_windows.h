// The windows of a merge as the engine sees them: the status dialog a run drives, the wizard
// `merge` shows, the message boxes that have a caption or an owner, and the pump a long wait
// runs. The engine owns these interfaces and calls nothing else of a window; merge_ui/
// implements them (merge_ui/merge_windows.cpp) and registers its implementation when
// libcorvasin.so is loaded, so the dependency runs from merge_ui/ to merge/ only.
//
// Without a registered implementation (the engine linked on its own) a run shows no status
// dialog, `merge` of a wizard manager answers -1 (the sheet could not be shown), a message box
// goes to AfxMessageBox's service (platform/mfc/message_box.h) without its caption, and the
// pump dispatches the thread's platform/win messages.
//
// Every call is made on the thread that runs the merge; registration happens before any run.
#pragma once

#include <memory>
#include <optional>

#include "platform/mfc/cstring.h"
#include "platform/win/types.h"

class CDbMergeManager;
class CWnd;

// The status dialog's members the run calls; merge_ui/status_dialog.h states what each does.
class CDbMergeStatus {
public:
    virtual ~CDbMergeStatus() = default;

    // Creates and shows the window, disabling the owner; false when it cannot be made.
    virtual bool create(CWnd* parent) = 0;
    virtual void SetWindowText(LPCWSTR text) = 0;
    virtual void setDatabaseLabels(CString source, CString destination) = 0;
    virtual void setFolderCopyLabels() = 0;
    // Pumps the pending messages, then answers whether the user cancelled.
    virtual bool isCancelled() = 0;
    virtual int resetProgress(int position) = 0;
    virtual void setTableRange(int total) = 0;
    virtual void setRecordRange(int total) = 0;
    virtual void setTableProgress(int index, const CString& sourceTable,
                                  const CString& destinationTable) = 0;
    virtual void setRecordProgress(int index, const CString& text) = 0;

    // Set once the user cancelled; never goes back to false.
    bool cancelled = false;
};

class CDbMergeWindows {
public:
    virtual ~CDbMergeWindows() = default;

    // A status dialog owned by `parent` (may be null), not yet created.
    virtual std::unique_ptr<CDbMergeStatus> makeStatusDlg(CWnd* parent) = 0;
    // Shows the wizard for `manager` modally and answers its modal result. While the sheet
    // shows, manager.sheetWindow is the sheet; it is null again when this returns.
    virtual int runWizard(CDbMergeManager& manager, UINT captionId, const CString& helpFile) = 0;
    // A message box owned by `owner` (may be null); the id of the button pressed.
    virtual int messageBox(CWnd* owner, const CString& text, const CString& caption, UINT type) = 0;
    // Dispatches every pending message of the thread without waiting, with the keyboard
    // handling of `dialog` when one is given. False when the thread was told to quit: the
    // quit's code is handed back in quitCode and the rest stays queued.
    virtual bool dispatchPending(CDbMergeStatus* dialog, std::optional<int>& quitCode) = 0;
    // Makes `module` the resource handle the windows load their templates from; answers the
    // one it replaces.
    virtual HINSTANCE setResourceHandle(HINSTANCE module) = 0;
};

namespace corvasin {

// The registered implementation, or null.
CDbMergeWindows* Windows();
// Registers `windows` (not owned; null unregisters) and answers the one it replaces.
CDbMergeWindows* SetWindows(CDbMergeWindows* windows);

// The calls of the engine, with the fallbacks above when nothing is registered.
std::unique_ptr<CDbMergeStatus> MakeStatusDlg(CWnd* parent);
int MessageBox(CWnd* owner, const CString& text, const CString& caption, UINT type);
bool DispatchPending(CDbMergeStatus* dialog, std::optional<int>& quitCode);

}  // namespace corvasin
