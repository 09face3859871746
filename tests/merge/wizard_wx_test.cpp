// The merge wizard in real windows (wxWidgets on a virtual X server): the sheet shows the
// selection page, a user's tick offers Next, Next brings the catalog page with its paths, and
// a screenshot of that page is kept in the build folder (artifacts/wizard_catalog_page.png).
#include <gtest/gtest.h>

#include <filesystem>

#include "merge/merge_manager.h"
#include "merge_ui/merge_sheet.h"
#include "platform/ui/property_sheet.h"
#include "tests/merge/wx_fixture.h"

namespace {

// The wizard with the test's own steps, run once its modal loop has started.
class ScriptedSheet : public CMergesheet {
public:
    static constexpr UINT kGo = ui::WM_APP + 1;
    explicit ScriptedSheet(CDbMergeManager* manager) : CMergesheet(5052, manager, nullptr, 0) {
        SetWizardMode();
        MapMessage(kGo, [this](WPARAM, LPARAM) -> LRESULT {
            run();
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        CMergesheet::OnInitDialog();
        PostMessage(kGo);
        return TRUE;
    }
    std::string shot;
    bool nextOffered = false;
    std::string pageShown;

private:
    void run() {
        merge_test::Settle();
        // A user's click on the catalog box.
        if (ui::wx::SimulateClick(ui::GetDlgItem(GetActivePage()->m_hWnd, 5104))) {
            for (int i = 0; i < 500 && ui::SheetWizardButtons(m_hWnd) != ui::PSWIZB_NEXT; ++i) {
                ui::PumpPendingMessages(nullptr);
                Sleep(10);
            }
        }
        nextOffered = ui::SheetWizardButtons(m_hWnd) == ui::PSWIZB_NEXT;
        ui::SheetPressButton(m_hWnd, ui::PSBTN_NEXT);
        pageShown = GetActivePage()->GetRuntimeClass()->m_lpszClassName;
        HWND page = GetActivePage()->m_hWnd;
        ui::SetDlgItemTextW(page, 5001, L"/data/suppliers/supplier_catalog.mdb");
        ui::SetDlgItemTextW(page, 5008, L"/data/plants/north/catalog.mdb");
        merge_test::Settle();
        std::filesystem::create_directories(QOR_TEST_ARTIFACTS);
        shot = std::string(QOR_TEST_ARTIFACTS) + "/wizard_catalog_page.png";
        if (!ui::CurrentBackend().SaveImage(m_hWnd, shot)) shot.clear();
        ui::SheetPressButton(m_hWnd, ui::PSBTN_CANCEL);
    }
};

using WizardOnScreen = merge_test::OnScreenTest;

TEST_F(WizardOnScreen, SelectionThenCatalogPage) {
    {
        CDbMergeManager manager(true, true, false, true, true, CString(), false);
        ScriptedSheet sheet(&manager);
        EXPECT_EQ(sheet.DoModal(), ui::IDCANCEL);
        EXPECT_TRUE(sheet.nextOffered) << "the tick offered Next";
        EXPECT_EQ(sheet.pageShown, "CCatPage");
        EXPECT_EQ(manager.options.catalogSource, L"/data/suppliers/supplier_catalog.mdb");
        ASSERT_FALSE(sheet.shot.empty()) << "no screenshot";
        EXPECT_GT(std::filesystem::file_size(sheet.shot), 0u);
    }
}

}  // namespace
