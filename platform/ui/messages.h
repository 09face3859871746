// The message queue of the toolkit's windows and the pump of pending messages.
//
// A thread that owns toolkit windows has one queue for them; the thread's other windows and
// its quit flag live in platform/win's queue (platform/win/window.h). The calls below work on
// both: PeekMessageW takes the toolkit's posted messages first, then what platform/win's
// PeekMessageW gives (its sent and posted messages, WM_QUIT when PostQuitMessage was called,
// due timers); DispatchMessageW hands each message to the side its window belongs to.
//
// Promised behaviour of PumpPendingMessages (the pump a long run on the UI thread calls to stay
// responsive): first the backend's pending native events are turned into messages, then every
// pending message is taken (PeekMessageW with PM_REMOVE), offered to IsDialogMessageW of the
// given dialog and otherwise translated and dispatched. It never waits. A WM_QUIT it meets is
// not swallowed: it is posted again (PostQuitMessage with the same code) and the pump stops, so
// the thread's own message loop still ends.
#pragma once

#include "platform/ui/window.h"
#include "platform/win/window.h"

namespace ui {

// `hwnd` and the filter range must be 0: every message of the thread is looked at.
BOOL PeekMessageW(::MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const ::MSG* msg);
LRESULT DispatchMessageW(const ::MSG* msg);
// Keyboard handling of a dialog: Enter presses the focused push button or the default
// button (IDOK when the dialog names none), Escape the Cancel button, F1 sends WM_HELP to the
// focused window, Tab moves the focus. Takes (dispatches) every message for the dialog or its
// controls and answers TRUE for them; FALSE for messages of other windows.
BOOL IsDialogMessageW(HWND dialog, ::MSG* msg);
// platform/win's PostQuitMessage: the thread's one quit flag.
void PostQuitMessage(int exitCode);

// See the header comment. `dialog` may be null (then no keyboard handling).
void PumpPendingMessages(HWND dialog);

}  // namespace ui
