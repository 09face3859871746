// Taking, dispatching and pumping messages; the keyboard handling of dialogs; modal loops.
#include <algorithm>

#include "platform/ui/core/queue.h"
#include "platform/ui/core/registry.h"
#include "platform/ui/messages.h"
#include "platform/win/resource.h"

namespace ui {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

// Input reaches no window whose top-level window is disabled (a modal child is up).
bool takesInput(HWND hwnd) {
    // TopLevelOf follows parents and not owners, so a page is judged by its sheet, while an owned
    // dialog is judged by its own flag. An unknown handle takes no input.
    Window* top = Registry::Get().Find(detail::TopLevelOf(hwnd));
    return top != nullptr && top->enabled;
}

// Appends in child order. A child dialog contributes its own stops at the place where it stands,
// so a sheet's page and its buttons form one tab order. A hidden or disabled page is skipped with
// everything in it.
void collectTabStops(HWND dialog, std::vector<HWND>& out) {
    Window* d = Registry::Get().Find(dialog);
    if (d == nullptr) return;
    for (HWND kid : d->children) {
        Window* k = Registry::Get().Find(kid);
        if (k == nullptr || !k->visible || !k->enabled) continue;
        if (k->kind == Kind::kDialog) {
            collectTabStops(kid, out);
        } else if (k->style & RES_TABSTOP) {
            out.push_back(kid);
        }
    }
}

// Moves to the next stop and wraps: with stops {a, b, c}, focus on b goes to c and focus on c goes
// to a. When the focus is null or no longer a stop, the first stop gets it.
void moveFocus(HWND dialog) {
    std::vector<HWND> stops;
    collectTabStops(dialog, stops);
    if (stops.empty()) return;
    HWND focus = GetFocusIn(dialog);
    auto it = std::find(stops.begin(), stops.end(), focus);
    HWND next = (it == stops.end() || std::next(it) == stops.end()) ? stops.front() : *std::next(it);
    SetFocus(next);
}

// A missing button still sends the command, with a null lParam, so Escape reaches a dialog that
// has no cancel button. A disabled or hidden button blocks it.
void pressCommand(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr && (!IsWindowEnabled(button) || !IsWindowVisible(button))) return;
    ui::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(button));
}

}  // namespace

static bool isToolkitWindow(HWND hwnd) { return hwnd != nullptr && Registry::Get().Contains(hwnd); }

BOOL PeekMessageW(::MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr || hwnd != nullptr || filterMin != 0 || filterMax != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The thread's own queue goes first; the native queue is asked once that one is empty.
    if (detail::CurrentQueue().TakePosted(*msg, (remove & PM_REMOVE) != 0)) return TRUE;
    return ::PeekMessageW(msg, nullptr, 0, 0, remove);
}

BOOL TranslateMessage(const ::MSG* msg) {
    if (msg == nullptr || isToolkitWindow(msg->hwnd)) return FALSE;
    return ::TranslateMessage(msg);
}

LRESULT DispatchMessageW(const ::MSG* msg) {
    if (msg == nullptr) return 0;
    if (!isToolkitWindow(msg->hwnd)) return ::DispatchMessageW(msg);
    // Input posted before a modal dialog came up may still be queued, so the check is made here,
    // at delivery. Other messages, such as UIM_EDITED, pass even when the window is disabled.
    if ((msg->message == detail::UIM_CLICK || msg->message == WM_KEYDOWN || msg->message == WM_CLOSE) &&
        !takesInput(msg->hwnd)) {
        return 0;
    }
    return ui::SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// TRUE means the message has been used up, whether delivered or dropped, and the caller must not
// dispatch it again.
BOOL IsDialogMessageW(HWND dialog, ::MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr || dialog == nullptr || !ui::IsWindow(dialog) ||
        !detail::IsInside(msg->hwnd, dialog)) {
        return FALSE;
    }
    if (msg->message != WM_KEYDOWN) {
        ui::DispatchMessageW(msg);
        return TRUE;
    }
    if (!takesInput(msg->hwnd)) return TRUE;
    HWND target = msg->hwnd;
    // A key addressed to a dialog itself is meant for the control that has the focus in it.
    if (Window* t = Registry::Get().Find(target); t != nullptr && t->kind == Kind::kDialog) {
        HWND focus = GetFocusIn(target);
        if (focus != nullptr) target = focus;
    }
    switch (msg->wParam) {
        case VK_RETURN: {
            Window* t = Registry::Get().Find(target);
            if (t != nullptr && t->kind == Kind::kButton) {
                ui::SendMessageW(target, BM_CLICK, 0, 0);
                return TRUE;
            }
            // The answer carries the id in its low word and DC_HASDEFID in its high word. If a
            // handler answers without that mark, for example with 0, Return presses IDOK.
            LRESULT def = ui::SendMessageW(dialog, DM_GETDEFID, 0, 0);
            int id = HIWORD(DWORD_PTR(def)) == DC_HASDEFID ? LOWORD(DWORD_PTR(def)) : IDOK;
            pressCommand(dialog, id);
            return TRUE;
        }
        case VK_ESCAPE:
            pressCommand(dialog, IDCANCEL);
            return TRUE;
        case VK_F1:
            ui::SendMessageW(target, WM_HELP, 0, 0);
            return TRUE;
        case VK_TAB:
            moveFocus(dialog);
            return TRUE;
        default:
            ui::DispatchMessageW(msg);
            return TRUE;
    }
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

void PumpPendingMessages(HWND dialog) {
    CurrentBackend().PollNative();
    ::MSG msg;
    while (ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to end the thread's loop: hand the quit back and stop.
            ui::PostQuitMessage(int(msg.wParam));
            return;
        }
        if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) continue;
        ui::TranslateMessage(&msg);
        ui::DispatchMessageW(&msg);
    }
}

// Records the result for RunModalLoop, which sees `ended` at its next turn. A modeless dialog has
// no such loop, so it is hidden here. Neither kind is destroyed.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* w = detail::FindOrFail(dialog);
    if (w == nullptr || w->kind != Kind::kDialog) return FALSE;
    w->ended = true;
    w->result = result;
    if (!w->modal) ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

// Returns the EndDialog result, IDCANCEL when a quit arrives, or -1 when the dialog is unknown or
// is destroyed while the loop runs.
INT_PTR RunModalLoop(HWND dialog) {
    Window* w = detail::FindOrFail(dialog);
    if (w == nullptr) return -1;
    w->modal = true;
    w->ended = false;
    detail::PushModal(dialog);
    ShowWindow(dialog, SW_SHOW);
    INT_PTR result = -1;
    for (;;) {
        // A handler run in the last turn may have destroyed the dialog, so the pointer is fetched
        // again each time.
        w = Registry::Get().Find(dialog);
        if (w == nullptr) break;
        if (w->ended) {
            result = w->result;
            break;
        }
        ::MSG msg;
        if (!ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            CurrentBackend().PollNative();
            // Polling may have queued something, so the queues are checked once more before the
            // thread blocks.
            if (!ui::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                CurrentBackend().WaitForInput();
                continue;
            }
        }
        if (msg.message == WM_QUIT) {
            // The quit is posted again so that the loop outside this one sees it too.
            ui::PostQuitMessage(int(msg.wParam));
            result = IDCANCEL;
            break;
        }
        if (!IsDialogMessageW(dialog, &msg)) {
            ui::TranslateMessage(&msg);
            ui::DispatchMessageW(&msg);
        }
    }
    detail::PopModal(dialog);
    if (Window* x = Registry::Get().Find(dialog)) x->modal = false;
    return result;
}

}  // namespace ui
