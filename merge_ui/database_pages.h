// The wizard's database pages: CPlcPage, CCatPage and CFooPage, one design with the ids,
// texts and option fields of DbPageSpec.
//
// Each page takes a source and a destination database (typed, or picked with
// CDbMergeFileDlg) and the merge method, straight into the manager's options record; the
// catalog page adds the three keep-flags, which count only with the overwrite method.
//
// Design notes
//  Next checks, stopping at the first failure with one box (exclamation icon) and -1:
//   1. source and destination differ (regardless of case);
//   2. the source edit names an existing file ending in ".mdb" (case-sensitive);
//   3. the same for the destination, which must not be read-only;
//   4. both databases open (read-only) and are valid for the page's kind; the invalid
//      tables go into a report beside the destination ("<destination less .mdb>.log", unless that
//      name is taken by a file that is not a report of it: report_place.h).
//  A field that fails 2 or 3 is emptied in the options (the edit keeps its text).
//  Invariant: validated is 1 only after the checks passed, until the page is made again; then
//  Next and Finish skip them. Finish runs Next's checks first unless the page was validated
//  (and its kind is selected), then the sheet's merge.
#pragma once

#include <memory>

#include "merge/corvasin_module.h"
#include "merge/db_merge_database.h"
#include "merge/merge_options.h"
#include "merge/report_file.h"
#include "merge/validate_report_data.h"
#include "merge_ui/wizard_page.h"

// What tells the three database pages apart.
struct DbPageSpec {
    using Validation = bool (CDbMergeDatabase::*)(short&, LONG&, CString&, CDbValidateReportData&,
                                                  bool, bool);
    UINT templateId;
    int sourceEdit, sourceBrowse, destinationEdit, destinationBrowse, method0Radio, method1Radio;
    CString CDbMergeOptions::*source;
    CString CDbMergeOptions::*destination;
    int CDbMergeOptions::*method;
    CString CDbMergeOptions::*logFile;
    int corvasin::SelectionFlags::*selected;
    DbMerge::DatabaseClass databaseClass;
    Validation validation;
    int fileDialogKind;  // CDbMergeFileDlg: 1 PLC, 2 catalog, 3 footprint
    UINT filter;
    UINT openFailure[2];    // source, destination
    UINT invalidTables[2];  // formats with the path and string 5114
    UINT readOnlyCaption;
    bool destinationSameIgnoresCase;  // the destination's same-as-source check
};

class CDbMergeDbPage : public CMergeWizardPage {
    DECLARE_DYNAMIC(CDbMergeDbPage)
public:
    CDbMergeDbPage(CMergesheet* sheet, const DbPageSpec& spec);

    // side 0 the source, 1 the destination. Refuses a path equal to the other side's; with
    // openAndValidate, also one that does not open or is not valid. Boxes only with
    // showMessages, owned by `owner` (the page's window when null).
    bool validateDatabase(const CString& path, int side, bool showMessages, bool openAndValidate,
                          HWND owner);

    const DbPageSpec& spec;
    int validated = 0;
    std::unique_ptr<CDbMergeReportFile> report;  // only while a validation runs
    CDbValidateReportData collector;             // every validation's detection lines
    CDbMergeOptions* options = nullptr;          // the manager's, taken from the sheet

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;
    BOOL OnWizardFinish() override;
    // A click on either radio.
    virtual void onMethodClicked(int radioId);

    CString& source() { return options->*spec.source; }
    CString& destination() { return options->*spec.destination; }
    int& method() { return options->*spec.method; }

private:
    void onEditChanged(int side);
    void browse(int side);
    // Steps 2 and 3 of Next for one side; false after the refusal.
    bool checkFile(int side);
};

class CPlcPage : public CDbMergeDbPage {
    DECLARE_DYNAMIC(CPlcPage)
public:
    static const DbPageSpec kSpec;
    explicit CPlcPage(CMergesheet* sheet) : CDbMergeDbPage(sheet, kSpec) {}
};

class CFooPage : public CDbMergeDbPage {
    DECLARE_DYNAMIC(CFooPage)
public:
    static const DbPageSpec kSpec;
    explicit CFooPage(CMergesheet* sheet) : CDbMergeDbPage(sheet, kSpec) {}
};

// The catalog page: the keep-flags of the component-record copy count only with method 1
// (overwrite); with method 0 they are false and their boxes disabled.
class CCatPage : public CDbMergeDbPage {
    DECLARE_DYNAMIC(CCatPage)
public:
    static const DbPageSpec kSpec;
    static constexpr int kKeepBoxIds[3] = {5016, 5017, 5018};

    explicit CCatPage(CMergesheet* sheet);
    void updateKeepFlags();

    CButton keepUserFieldsBox, keepTextValueBox, keepWebLinkBox;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void onMethodClicked(int radioId) override;

private:
    CButton* keepBoxes[3] = {&keepUserFieldsBox, &keepTextValueBox, &keepWebLinkBox};
    bool& keepFlag(int i);
};
