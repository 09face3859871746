// QorUiUpdateDlg: the "Updating..." progress dialog the server shows while a helper host comes
// up for a client (GetTorv2Interface with the helper-host option on).
//
// The dialog runs modally on a thread of its own (Start). On WM_INITDIALOG it registers its
// window as the client's update dialog (SetClientUpdateDlg), so the server's messages
// (QorUiUpdateDlgMessage) reach it through platform/win's PostMessageW:
//   0x8001 range: low 1, high wParam, step 1;  0x8002 one step;  0x8003 position wParam;
//   0x8004 close (EndDialog(1)).
// Cancel (or the close box) tells the server first: SetClientUpdateDlg(client, 0) and
// DlgCancelled(client), then the dialog ends (IDCANCEL). The server is reached only through
// the Global Interface Table by its cookie; nothing is told when it cannot be fetched.
//
// Lifetime: made by the caller; once Start answered true the object belongs to its thread,
// which deletes it after the dialog's window is gone. When Start fails the caller deletes it.
#pragma once

#include "platform/ui/window.h"
#include "platform/win/types.h"
#include "worker/primitives.h"

class QorUiUpdateDlg : public ui::WindowHandler {
public:
    QorUiUpdateDlg();
    ~QorUiUpdateDlg() override;
    QorUiUpdateDlg(const QorUiUpdateDlg&) = delete;
    QorUiUpdateDlg& operator=(const QorUiUpdateDlg&) = delete;

    // REQUIRES: called before Start (the range setter also on the dialog's thread).
    void SetParentWindow(HWND parent) { parentWindow_ = parent; }
    void SetClientId(DWORD clientId) { clientId_ = clientId; }
    void SetServerCookie(DWORD cookie) { serverCookie_ = cookie; }
    // With the progress bar made, also sets its range to 1 .. range.
    void SetRange(UINT range);

    // Starts the dialog's thread; false when it cannot start.
    bool Start();
    // The thread's body: the modal dialog, then the focus back to the parent.
    static DWORD WINAPI ThreadProc(LPVOID self);

    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Update dialogs whose thread has not ended yet, and a wait until there are none (for the
    // server's tests and orderly ends); false when the wait timed out.
    static int OpenCount();
    static bool WaitAllClosed(DWORD timeoutMs);

private:
    void OnInitDialog(HWND hwnd);
    void NotifyClosed();

    HWND window_ = nullptr;
    HWND parentWindow_ = nullptr;  // the client host's main window; may be of another process
    DWORD serverCookie_ = 0;
    DWORD clientId_ = 0;
    HWND progressBar_ = nullptr;
    UINT range_ = 0;
    QorWtHandle thread_{nullptr};
};
