// What a backend calls when the user acts on a window. Each call posts a message to the
// window's thread, exactly as a native click or key press arrives there: the program sees it
// only when it next pumps messages.
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace ui::input {

// A push button, check box or radio button was clicked.
void Click(HWND control);
// A key went down in a window (a control, or the dialog itself).
void Key(HWND window, WPARAM virtualKey);
// The user changed an edit's text (the new text is taken at once; EN_CHANGE follows).
void EditChanged(HWND edit, const std::wstring& text);
// The window's close box.
void Close(HWND dialog);
// A control got the keyboard focus.
void Focused(HWND control);

}  // namespace ui::input
