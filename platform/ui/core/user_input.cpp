/*
 * Turns user actions into messages posted to the window's queue, so handlers run later, from the
 * message loop, and not inside these calls.
 */
#include "platform/ui/user_input.h"

#include "platform/ui/core/registry.h"

namespace ui::input {

void Click(HWND control) { ui::PostMessageW(control, detail::UIM_CLICK, 0, 0); }

void Key(HWND window, WPARAM virtualKey) { ui::PostMessageW(window, WM_KEYDOWN, virtualKey, 0); }

void EditChanged(HWND edit, const std::wstring& text) {
    detail::Window* w = detail::Registry::Get().Find(edit);
    if (w == nullptr || w->kind != detail::Kind::kEdit) return;
    // Stored at once, so the handler that runs later reads the new text. Find ties this call to
    // the edit's own thread.
    w->text = text;
    ui::PostMessageW(edit, detail::UIM_EDITED, 0, 0);
}

void Close(HWND dialog) { ui::PostMessageW(dialog, WM_CLOSE, 0, 0); }

void Focused(HWND control) { ui::PostMessageW(control, detail::UIM_FOCUSED, 0, 0); }

}  // namespace ui::input
