// What the wizard's pages share: the module-level page position, the shim class of the four
// kind pages (their wizard buttons and their refusal boxes), and the folder chooser.
//
// Page position (one per process, shared by every page of every wizard):
//   wizardPageIndex  0 on the selection page, 1 on the first kind page, and so on; the
//                    selection page's OnSetActive resets it, each kind page's accepted Next
//                    raises it and its Back lowers it.
//   wizardPageCount  the number of kind pages ticked when the selection page went on.
//   anyKindSelected  at least one box of the selection page is ticked.
//   drawingFound     scratch result of the panel page's drawing search.
// The buttons of a kind page follow from the two numbers: Back and Next before the last
// page, Back and Finish on it. They are posted to the sheet (PSM_SETWIZBUTTONS), so they take
// effect when the sheet's thread next pumps.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/ui/mfc/property_sheet.h"

class CMergesheet;

namespace corvasin {

struct WizardState {
    int wizardPageIndex = 0;
    int wizardPageCount = 0;
    int anyKindSelected = 0;
    int drawingFound = 0;
};
WizardState& Wizard();

}  // namespace corvasin

// The base of the PLC, catalog, footprint and panel pages: a source and a destination path
// and a method (0 keeps what the destination has, 1 overwrites it). Lifetime: a member of its
// sheet.
class CMergeWizardPage : public CPropertyPage {
    DECLARE_DYNAMIC(CMergeWizardPage)
public:
    CMergeWizardPage(CMergesheet* sheet, UINT templateId);

    CEdit sourceEdit, destinationEdit;
    CButton method0Radio, method1Radio;

protected:
    // Offers Back with Next or Finish when both paths are filled, else only Back.
    BOOL OnSetActive() override;
    // DDX_Control of the two edits and the two radios.
    void bindPathsAndMethod(CDataExchange* dx, int sourceId, int destinationId, int method0Id,
                            int method1Id);
    // The edits show the paths (their EN_CHANGE writes them back); the radio of the method is
    // checked.
    void showPathsAndMethod(const CString& source, const CString& destination, int method);
    bool bothFilled() const;

    // complete: Back with Next or Finish by the page position; otherwise Next and Finish are
    // disabled at once and only Back is offered.
    void setWizardButtons(BOOL complete);
    // The refusal box of a page: owned by `owner` (the page's window when null), with the
    // exclamation icon, the texts of the resource module.
    void refuse(const CString& text, UINT captionId, HWND owner = nullptr);

    CMergesheet* const sheet_;  // not owned; outlives the page
};

// The folder chooser: 1 when a folder was chosen (path then holds it), 2 otherwise (no owner,
// no path, or cancelled). It starts at *path when that is not empty; the title is *title, or
// string 5048 when that is missing or empty.
int BrowseForFolder(CWnd* owner, CString* path, CString* title);
int BrowseFolderCallback(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);
