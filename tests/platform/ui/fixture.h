// The headless backend and the test resource module, for every toolkit test.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/core/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"

class UiTest : public ::testing::Test {
protected:
    UiTest() {
        resources_ = LoadLibraryW(win::FromUtf8(QOR_UI_TEST_RESOURCES).c_str());
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(resources_);
    }
    ~UiTest() override {
        AfxSetResourceHandle(previous_);
        if (resources_ != nullptr) FreeLibrary(resources_);
    }
    void SetUp() override {
        ASSERT_NE(resources_, nullptr);
        ASSERT_EQ(ui::detail::Registry::Get().Count(), 0u) << "a window is left from before";
    }
    void TearDown() override {
        // Drop what the test left in the queue, then check that no window leaked.
        ::MSG msg;
        while (ui::PeekMessageW(&msg, nullptr, 0, 0, ui::PM_REMOVE)) {
        }
        EXPECT_EQ(ui::detail::Registry::Get().Count(), 0u) << "the test left a window";
    }
    void Pump() { ui::PumpPendingMessages(nullptr); }
    ui::headless::Backend& backend() { return session_.backend(); }

    ui::headless::Session session_;
    HMODULE resources_ = nullptr;
    HINSTANCE previous_ = nullptr;
};
