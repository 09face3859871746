// The headless backend and the test resource module as the engine's resources.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "merge/corvasin_module.h"
#include "merge/merge_manager.h"
#include "merge_ui/status_dialog.h"
#include "platform/ui/core/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/win/module.h"
#include "platform/win/resource.h"
#include "platform/win/strings.h"

namespace merge_test {

// The layout directory is a Linux path fixed at build time, while LoadLibraryW takes a wide
// Windows path, so the joined path is converted here.
inline std::wstring LayoutPath(const std::string& name) {
    return win::LinuxPathToWindows(std::string(QOR_TEST_RES_LAYOUT) + "/" + name);
}

// "T<id>", a text of the test resource module without conversions.
inline std::wstring T(unsigned id) { return L"T" + std::to_wstring(id); }

// The manager's status dialog as the window libcorvasin.so made it (it must have one).
inline CDbMergeStatusDlg& StatusDlg(CDbMergeManager& m) {
    return dynamic_cast<CDbMergeStatusDlg&>(*m.statusDlg);
}

// session_ is declared first, so the headless backend exists before the constructor body loads
// anything and is destroyed last, after the modules are released.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        anchor_ = LoadLibraryW(LayoutPath("libcorvasin_anchor.so").c_str());
        freeResourceDll();
        loaded_ = loadResourceDllFrom(L"", L"libcorvasin_anchor.so", L"CorvasinRes.so");
        // Saved before it is replaced, so that the destructor can put the process-wide handle back
        // for the next test.
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(corvasin::ResourceModule());
    }
    ~EngineTest() override {
        AfxSetResourceHandle(previous_);
        freeResourceDll();
        if (anchor_ != nullptr) FreeLibrary(anchor_);
    }
    // The load results are checked here because ASSERT macros return from a void function and
    // cannot stand in a constructor. A failure here skips the test body.
    void SetUp() override {
        ASSERT_NE(anchor_, nullptr);
        ASSERT_TRUE(loaded_);
        ASSERT_EQ(win::LoadResourceString(corvasin::ResourceModule(), 1), L"neutral");
    }
    void TearDown() override {
        ::MSG msg;
        // Queued messages are taken out first, so none reaches the next test. Locals of the test
        // body are already destroyed when the windows are counted.
        while (ui::PeekMessageW(&msg, nullptr, 0, 0, ui::PM_REMOVE)) {
        }
        EXPECT_EQ(ui::detail::Registry::Get().Count(), 0u) << "a window was left";
    }
    ui::headless::Backend& backend() { return session_.backend(); }

    ui::headless::Session session_;
    HMODULE anchor_ = nullptr;
    bool loaded_ = false;
    HINSTANCE previous_ = nullptr;
};

}  // namespace merge_test
