// Tests in real windows: the wxWidgets backend on the display of DISPLAY (a virtual X server
// under scripts/with-xvfb) and the test resource module as the engine's resources. A test is
// skipped when no display can be opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "merge/corvasin_module.h"
#include "platform/ui/backend.h"
#include "platform/ui/messages.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/wx_backend.h"
#include "platform/win/clock.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"

namespace merge_test {

// Lets the display catch up with what the windows show.
inline void Settle() {
    for (int i = 0; i < 20; ++i) {
        ui::PumpPendingMessages(nullptr);
        ui::wx::Flush();
        Sleep(10);
    }
}

class OnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0) GTEST_SKIP() << "no X server could be started";
        auto wx = ui::MakeBackend("wx");
        if (!wx) GTEST_SKIP() << "the display " << display << " cannot be opened";
        previous_ = ui::SetBackend(std::move(wx));
        started_ = true;
        // The engine's own texts, beside the engine, so the screenshots show what users see.
        freeResourceDll();
        ASSERT_TRUE(loadResourceDllFrom(L"", corvasin::kModuleName, corvasin::kResourceModuleName));
        AfxSetResourceHandle(corvasin::ResourceModule());
    }
    void TearDown() override {
        if (!started_) return;
        AfxSetResourceHandle(nullptr);
        freeResourceDll();
        ui::SetBackend(std::move(previous_)).release();  // wx stays started for the process
    }

private:
    std::unique_ptr<ui::Backend> previous_;
    bool started_ = false;
};

}  // namespace merge_test
