// The message queue of the toolkit's windows and the pump of pending messages.
//
// Each thread that owns windows has one queue. Posted messages are kept in order; WM_QUIT
// (PostQuitMessage) is handed out only when no other message waits, as Windows does.
//
// The thread's other windows (the system's own message windows in platform/win) are reached
// through a seam: an ExternalMessageSource installed for the thread is asked for its pending
// messages after the toolkit's own, and dispatches them itself. With none installed only the
// toolkit's queue is pumped.
//
// Promised behaviour of PumpPendingMessages (the pump a long run on the UI thread calls to stay
// responsive): first the backend's pending native events are turned into messages, then every
// pending message is taken (PeekMessageW with PM_REMOVE), offered to IsDialogMessageW of the
// given dialog and otherwise translated and dispatched. It never waits. A WM_QUIT it meets is
// not swallowed: it is posted again (to the source it came from) and the pump stops, so the
// thread's outer message loop still ends.
#pragma once

#include <memory>

#include "platform/ui/window.h"

namespace ui {

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // The message came from the thread's ExternalMessageSource.
    bool external = false;
};

class ExternalMessageSource {
public:
    virtual ~ExternalMessageSource() = default;
    // Takes the next pending message of the thread's other windows, without waiting;
    // WM_QUIT is one of them when the thread was asked to quit.
    virtual bool Take(MSG& msg) = 0;
    virtual void Dispatch(const MSG& msg) = 0;
    // Puts a taken WM_QUIT back, so that the thread's own loop sees it.
    virtual void RepostQuit(int exitCode) = 0;
};

// Installs the source for the calling thread (null removes it); returns the previous one.
std::shared_ptr<ExternalMessageSource> SetExternalMessageSource(
    std::shared_ptr<ExternalMessageSource> source);

// `hwnd` and the filter range must be 0: every message of the thread is looked at.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Keyboard handling of a dialog: Enter presses the focused push button or the default
// button (IDOK when the dialog names none), Escape the Cancel button, F1 sends WM_HELP to the
// focused window, Tab moves the focus. Takes (dispatches) every message for the dialog or its
// controls and answers TRUE for them; FALSE for messages of other windows.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
void PostQuitMessage(int exitCode);

// See the header comment. `dialog` may be null (then no keyboard handling).
void PumpPendingMessages(HWND dialog);

}  // namespace ui
