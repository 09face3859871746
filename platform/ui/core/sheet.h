// Internal to platform/ui: the state of a wizard sheet and its default window procedure.
#pragma once

#include <vector>

#include "platform/ui/property_sheet.h"

namespace ui::detail {

struct SheetState {
    std::vector<SheetPage*> pages;  // not owned
    SheetPage* active = nullptr;
    DWORD buttons = 0;
    RECT pageArea{};
};

// Handles the sheet's own messages (its buttons, PSM_*); false for any other message.
bool SheetDefaultProc(HWND sheet, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace ui::detail
