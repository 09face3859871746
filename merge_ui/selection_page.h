// CChkPage: the wizard's first page, where the user ticks the kinds of merge to run.
//
// While it is active the sheet holds only this page (OnSetActive removes the kind pages and
// resets the page position); each tick sets the four selection flags (corvasin_module.h) from
// the boxes and offers Next only while a box is ticked; Next adds the ticked kind pages in the
// order PLC, catalog, footprint, panel and counts them. The boxes start as the template has
// them; no code sets them.
#pragma once

#include <array>
#include <vector>

#include "platform/ui/mfc/property_sheet.h"

class CMergesheet;

class CChkPage : public CPropertyPage {
    DECLARE_DYNAMIC(CChkPage)
public:
    static constexpr UINT kTemplateId = 5010;
    // The boxes' ids, in the order PLC, catalog, footprint, panel.
    static constexpr std::array<int, 4> kBoxIds = {5103, 5104, 5105, 5106};

    explicit CChkPage(CMergesheet* sheet);

    std::array<CButton, 4> boxes;          // PLC, catalog, footprint, panel
    std::vector<CPropertyPage*> pageList;  // the sheet's pages when the page was made
    std::array<bool, 4> inSheet{};         // each kind page is part of the sheet

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

private:
    void onKindChecked();
    void setSelectionButtons();
    bool checked(size_t kind) const;

    CMergesheet* const sheet_;  // not owned
};
