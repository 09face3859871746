// CDbMergeStatusDlg: the modeless progress window of a merge run.
//
// Design notes
//  States: made (no window) -> create -> shown, owner disabled -> DestroyWindow or the
//  destructor -> gone, owner enabled again. `create` failing goes straight back to "made" with
//  the owner enabled again.
//  Invariants:
//   1. ownerDisabled is true only while this dialog holds its owner disabled; restoreOwner
//      enables the owner then, and only then (an owner that was disabled before stays so).
//   2. cancelled (a member of CDbMergeStatus) never goes back to false: once the user
//      cancelled, every poll answers true.
//   3. The dialog never ends the run and never closes itself: Cancel (button, Escape, close
//      box) only sets cancelled, and Enter does nothing, so the window stays while the owner
//      is disabled.
//   4. A progress index outside 0 to the range's total changes nothing.
//  Every call runs on the thread that made the dialog; isCancelled pumps that thread's
//  pending messages (without swallowing WM_QUIT) so the windows stay alive during the run.
//
// Texts: template 5004 (from the resource handle) and the strings 5016, 5017, 5092, 5106 and
// 5107 of the engine's resource module.
#pragma once

#include "merge/merge_windows.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/mfc/dialog.h"

// The engine's CDbMergeStatus (merge/merge_windows.h) in a window.
class CDbMergeStatusDlg : public CDialog, public CDbMergeStatus {
    DECLARE_DYNAMIC(CDbMergeStatusDlg)
public:
    static constexpr UINT kTemplateId = 5004;

    CDbMergeStatusDlg(CString source, CString destination, CWnd* parent);
    ~CDbMergeStatusDlg() override;

    // Creates and shows the window, disabling the owner; false when it cannot be made.
    bool create(CWnd* parent) override;
    // The two database rows, shortened to the labels' width.
    void setDatabaseLabels(CString source, CString destination) override;
    void setFolderCopyLabels() override;
    // Pumps the pending messages, then answers whether the user cancelled.
    bool isCancelled() override;
    // Both bars to `position`; answers it.
    int resetProgress(int position) override;
    void setTableRange(int total) override;
    void setRecordRange(int total) override;
    void setTableProgress(int index, const CString& sourceTable,
                          const CString& destinationTable) override;
    void setRecordProgress(int index, const CString& text) override;
    using CDialog::SetWindowText;
    void SetWindowText(LPCWSTR text) override { CDialog::SetWindowText(text); }
    BOOL DestroyWindow() override;

    CStatic sourceLabel, destinationLabel, tableLabel, tableCounter, recordLabel, recordCounter;
    CStatic firstCaption, secondCaption;
    CProgressCtrl tableBar, recordBar;

    CString tableLabelFormat;
    CString sourcePath;
    CString destinationPath;
    bool ownerDisabled = false;
    int tableTotal = 0;
    int recordTotal = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    // Enter: the dialog manager's IDOK would end (and so hide) the modeless dialog; it stays.
    void OnOK() override;

private:
    void restoreOwner();
    void pumpMessages();
    void compactPathToLabel(CString& text, CWnd* label);

    HWND ownerWindow = nullptr;  // found by create, until restoreOwner
};
