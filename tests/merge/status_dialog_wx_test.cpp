// The status dialog in real windows (wxWidgets on a virtual X server): it shows, both bars
// move, a click on Cancel reaches the run's next poll, and a screenshot is kept in the build
// folder (artifacts/status_dialog.png).
#include <gtest/gtest.h>

#include <filesystem>

#include "merge_ui/status_dialog.h"
#include "platform/ui/mfc/dialog.h"
#include "tests/merge/wx_fixture.h"

namespace {

using StatusDialogOnScreen = merge_test::OnScreenTest;

TEST_F(StatusDialogOnScreen, ShowsMovesAndCancels) {
    {
        CDialog owner(5004);
        ASSERT_TRUE(owner.Create(5004));
        owner.ShowWindow(ui::SW_SHOW);
        CDbMergeStatusDlg dlg(L"", L"", &owner);
        ASSERT_TRUE(dlg.create(&owner));
        EXPECT_FALSE(owner.IsWindowEnabled());
        dlg.SetWindowText(L"Merging catalog databases");
        dlg.setDatabaseLabels(L"\\data\\plants\\north\\catalogs\\source_catalog.mdb",
                              L"\\data\\plants\\north\\catalogs\\destination_catalog.mdb");
        dlg.setTableRange(10);
        dlg.setTableProgress(4, L"COMPONENTS", L"COMPONENTS");
        dlg.setRecordRange(200);
        dlg.setRecordProgress(150, L"Record 150");
        EXPECT_EQ(ui::wx::NativeProgressValue(dlg.tableBar), 4);
        EXPECT_EQ(ui::wx::NativeProgressValue(dlg.recordBar), 150);
        merge_test::Settle();
        std::filesystem::create_directories(QOR_TEST_ARTIFACTS);
        std::string shot = std::string(QOR_TEST_ARTIFACTS) + "/status_dialog.png";
        EXPECT_TRUE(ui::CurrentBackend().SaveImage(dlg, shot));
        EXPECT_GT(std::filesystem::file_size(shot), 0u);
        EXPECT_FALSE(dlg.isCancelled());

        // A user's click on Cancel: the pointer moves there and presses the button.
        ASSERT_TRUE(ui::wx::SimulateClick(ui::GetDlgItem(dlg, ui::IDCANCEL)));
        bool cancelled = false;
        for (int i = 0; i < 500 && !cancelled; ++i) {  // the X server's round trip, bounded
            cancelled = dlg.isCancelled();
            if (!cancelled) Sleep(10);
        }
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(dlg.IsWindowVisible()) << "Cancel does not close the dialog";
        dlg.DestroyWindow();
        EXPECT_TRUE(owner.IsWindowEnabled());
        owner.DestroyWindow();
    }
}

}  // namespace
