// The update dialog in a real window (wxWidgets on a virtual X server): the template's layout,
// the bar following the server's posts, and a screenshot kept in the build folder
// (artifacts/update_dialog.png). Skipped when no display can be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/backend.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/messages.h"
#include "platform/ui/wx_backend.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "interfaces/messages.h"
#include "server/resources.h"
#include "server/update_dlg.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        ui::PumpPendingMessages(nullptr);
        ui::wx::Flush();
        Sleep(10);
    }
}

TEST(UpdateDialogOnScreen, ShowsTheServersSteps) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) GTEST_SKIP() << "no X server could be started";
    auto wx = ui::MakeBackend("wx");
    if (!wx) GTEST_SKIP() << "the display " << display << " cannot be opened";
    auto previous = ui::SetBackend(std::move(wx));
    {
        // No server behind it (cookie 0): the dialog shows and steps all the same.
        QorUiUpdateDlg dlg;
        dlg.SetRange(8);
        const RES_DIALOG* resource = qorpmres::FindDialog(qorpmres::kUpdateDialog);
        ASSERT_NE(resource, nullptr);
        HWND hwnd = ui::CreateDialogFromTemplate(ui::TemplateFromResource(*resource, nullptr),
                                                 nullptr, &dlg);
        ASSERT_NE(hwnd, nullptr);
        ui::ShowWindow(hwnd, ui::SW_SHOW);
        HWND bar = ui::GetDlgItem(hwnd, qorpmres::kUpdateProgressBar);
        EXPECT_EQ(ui::wx::NativeProgressValue(bar), 1) << "one step at the start";
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(PostMessageW(hwnd, QOR_UI_UPDATE_STEP, 0, 0));
        Settle();
        EXPECT_EQ(ui::wx::NativeProgressValue(bar), 5);
        EXPECT_EQ(ui::GetWindowTextW(hwnd), L"Updating...");
        std::filesystem::create_directories(QOR_TEST_ARTIFACTS);
        std::string shot = std::string(QOR_TEST_ARTIFACTS) + "/update_dialog.png";
        EXPECT_TRUE(ui::CurrentBackend().SaveImage(hwnd, shot));
        EXPECT_GT(std::filesystem::file_size(shot), 0u);
        ui::DestroyWindow(hwnd);
    }
    ui::SetBackend(std::move(previous)).release();  // wx stays started for the process
}

}  // namespace
