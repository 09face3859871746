// QorPmServerWnd: the server's message-only window, on a thread of its own, one per process.
// It turns its window timers, the project callback message and the Escape key into calls of
// IQorPmServer and IQorPrProject fetched from the process-wide Global Interface Table:
//   WM_TIMER id            -> IQorPmServer::TimerFired(0, id), with a server cookie and a table
//   WM_KEYDOWN VK_ESCAPE / VK_CANCEL
//                          -> IQorPmServer::CmdCancelled(process of the foreground window or 0, 0)
//   WM_PM_PROJECT_CALLBACK -> IQorPrProject(lParam as cookie)::Callback(wParam), with a table
// Other keys, and timers or keys without cookie or table, are consumed; every other message
// goes to the default procedure. An interface that cannot be fetched skips the call. The
// window thread holds no server lock.
//
// Promised behaviour:
// - Create makes the object and starts the thread once per process, and returns only when the
//   thread has created its window or given up: true exactly when the window exists then.
// - Destroy ends the thread (WM_QUIT to the window), waits for it, and drops the object; the
//   thread destroys its window before it ends.
// - GetWindow, SetServerCookie, SetTimer, KillTimer and Drain may be called from any thread;
//   without object or window they answer null, 0 or false.
// - Drain returns once every message posted to the window before it has been handled (true),
//   or after timeoutMs (false).
#pragma once

#include "platform/win/types.h"

class QorPmServerWnd {
public:
    static bool Create(HINSTANCE instance);
    static void Destroy();
    static HWND GetWindow();
    static void SetServerCookie(DWORD cookie);
    // A window timer without timer procedure; answers the id, 0 on failure.
    static UINT_PTR SetTimer(UINT_PTR id, UINT ms);
    static bool KillTimer(UINT_PTR id);
    static bool Drain(DWORD timeoutMs);

    static constexpr const wchar_t* kClassName = L"QorPmServerWnd";
};
