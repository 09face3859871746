// CMergesheet: the merge wizard. When `merge` (merge/entry_points.cpp) shows the wizard,
// runWizard of merge_windows.cpp builds it, puts it into wizard mode and runs it modally; its
// result is `merge`'s.
//
// Design notes
//  Pages: selection, PLC, catalog, footprint, panel, added in this order. While the selection
//  page is active the sheet holds only that page; its Next adds the ticked kind pages at the
//  end, so they always follow in the order PLC, catalog, footprint, panel (selection_page.h).
//  Every page edits the manager's options record through `options`; the last page's Finish
//  calls runMerge, which runs the merge while the sheet stays open as the owner of the status
//  dialog and of the run's final message box. Cancel ends the sheet with IDCANCEL and runs
//  nothing.
//  Help (the Help button, F1 on any page): the topic "::/cat_corvasin_util.htm" of helpFile;
//  when that opens no window, the topic alone; a failure is silent.
//  Single thread: the sheet, its pages and the run work on the thread that called `merge`.
#pragma once

#include "merge_ui/database_pages.h"
#include "merge_ui/panel_page.h"
#include "merge_ui/selection_page.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/mfc/property_sheet.h"

class CDbMergeManager;
class CDbMergeOptions;

class CMergesheet : public CPropertySheet {
    DECLARE_DYNAMIC(CMergesheet)
public:
    static constexpr const wchar_t* kHelpTopic = L"::/cat_corvasin_util.htm";

    // Builds the five pages and adds them; manager and its options are not owned.
    CMergesheet(UINT captionId, CDbMergeManager* manager, CWnd* parent, UINT startPage);
    ~CMergesheet() override;

    BOOL OnInitDialog() override;
    // manager->mergeDatabases(backupDest true, exclusiveSource false, no manufacturer); 1
    // whatever the run's result.
    virtual int runMerge();
    // Enables or disables the Next and Finish buttons at once.
    void enableNextFinish(BOOL enable);
    void showHelp();

    CChkPage selectionPage;
    CPlcPage plcPage;
    CCatPage catalogPage;
    CFooPage footprintPage;
    CPanelPage panelPage;
    CDbMergeManager* manager;
    CDbMergeOptions* options;
    CString helpFile;  // the compiled help file; the topic is appended to it
};
