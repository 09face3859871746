// Windows of the dialog toolkit: dialogs, their controls, and the Windows-style calls on them.
//
// A window belongs to the thread that made it; every call below on a window REQUIRES that
// thread (a call from another thread aborts in QOR_LOCK_CHECKS builds), except PostMessageW
// and IsWindow, which any thread may call. IsWindow, SendMessageW
// and PostMessageW also take the windows of platform/win (window.h there) and pass them on. Handles are never
// reused: a call on a destroyed or unknown handle fails cleanly (FALSE, 0 or null, with
// ERROR_INVALID_WINDOW_HANDLE), never crashes.
//
// Promised behaviour (the dialog manager's, as the dialogs of the system rely on it):
// - Dialogs are made from templates (dialog_template.h) in dialog units; the toolkit turns
//   them into pixels with the backend's font metrics, so layout is data.
// - SetWindowTextW on an edit sends EN_CHANGE to its parent, as a typed change does.
// - A check box or radio button clicked (by the user or BM_CLICK) changes its own state and
//   then sends BN_CLICKED to its parent; a disabled control takes no click.
// - Progress bars start with the range 0 to 100 at 0; PBM_SETPOS clamps to the range and
//   answers the previous position; PBM_SETRANGE32 answers the previous range. The step
//   starts at 10; PBM_SETSTEP answers the previous one. PBM_STEPIT advances the position by
//   the step and answers the previous position; a step that passes the high limit starts
//   over from the low limit with what it passed by (and one that passes the low limit from
//   the high limit), so a bar stepped more often than its range wraps round.
// - WM_HELP that a window does not answer goes to its parent; a top-level window's is lost.
// - WM_CLOSE on a dialog is the Cancel button (IDCANCEL), unless that button is disabled.
// - DestroyWindow destroys the window's children and the top-level windows it owns; each
//   window gets WM_DESTROY, then WM_NCDESTROY as its last message.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/constants.h"
#include "platform/win/geometry.h"
#include "platform/win/types.h"

struct HDC__;
using HDC = HDC__*;

namespace ui {

// Receives the messages of a window (the dialog classes implement it). A handler that does
// not take a message passes it on to DefWindowProcW (DefDialogProcW for dialogs).
class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    virtual LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
// Answers whether the window was disabled before the call (Windows' convention).
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// Answers whether the window was visible before the call.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
std::wstring GetWindowTextW(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
// The containing window of a control or page; null for a top-level window.
HWND GetParent(HWND hwnd);
// The owner of a top-level window; null for a child or an unowned window.
HWND GetOwner(HWND hwnd);
BOOL IsChildWindow(HWND hwnd);
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Position and size in its parent's client area (children) or on the screen (top-level).
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height);
// Centres a top-level window over `relativeTo` (its owner when null, else the screen).
BOOL CenterWindow(HWND hwnd, HWND relativeTo);
HWND SetFocus(HWND hwnd);
// The control that has the keyboard focus within the dialog of `hwnd`.
HWND GetFocusIn(HWND dialog);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread; it is dispatched by that thread's next pump.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefDialogProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Replaces the handler of a window; returns the previous one. The handler is not owned and
// must outlive the window or be replaced before it goes.
WindowHandler* SetWindowHandler(HWND hwnd, WindowHandler* handler);
WindowHandler* GetWindowHandler(HWND hwnd);

// Ends a dialog: a modal loop running it returns `result`; a modeless dialog is hidden.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Runs the modal loop of a dialog made with CreateDialogFromTemplate: shows it and
// dispatches messages until EndDialog, WM_QUIT (which is posted again for the outer loop;
// the answer is then IDCANCEL) or the window's destruction (answer -1).
INT_PTR RunModalLoop(HWND dialog);
// The innermost dialog or chooser that runs modally on this thread, or null.
HWND ActiveModalWindow();

// Device contexts for text measurement. A DC of a window measures in that window's font;
// a null window measures in the dialog font.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// Width in pixels of the text drawn with the DC's font; -1 for an unknown DC.
int GetTextWidth(HDC dc, std::wstring_view text);

// Called (on the window's thread) just before a window's entry is removed; the MFC layer
// uses it to clear its handle maps. Returns an id for RemoveDestroyListener.
int AddDestroyListener(std::function<void(HWND)> listener);
void RemoveDestroyListener(int id);

}  // namespace ui
