// CPanelPage: the wizard's page of the panel-drawing folder copy: a source and a destination
// folder (typed or chosen with BrowseForFolder) and the method (0 keeps existing drawings, 1
// overwrites them), straight into the manager's options record.
//
// Finish refuses, with one box (exclamation icon) and FALSE:
//   1. the same folder on both sides (after "/" became "\" and trailing "\" were cut, compared
//      regardless of case);
//   2. a source tree without a drawing (a name ending exactly in ".dwg");
//   3. a destination tree holding read-only drawings or folders, listed in the report
//      "<destination>.log" (only when that report could be made).
// Otherwise it runs the sheet's merge.
#pragma once

#include <memory>

#include "merge/merge_options.h"
#include "merge/report_file.h"
#include "merge_ui/wizard_page.h"

class CPanelPage : public CMergeWizardPage {
    DECLARE_DYNAMIC(CPanelPage)
public:
    static constexpr UINT kTemplateId = 5009;

    explicit CPanelPage(CMergesheet* sheet);

    // 1 when the folder or a folder below it holds a drawing; 0 otherwise.
    int hasDrawingFiles(const CString& folder);

    CDbMergeOptions* options = nullptr;          // the manager's, taken from the sheet
    std::unique_ptr<CDbMergeReportFile> report;  // only during Finish's folder check

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;
    BOOL OnWizardFinish() override;

private:
    void onEditChanged(int side);
    void browse(int side);
    void closeReport();
};
