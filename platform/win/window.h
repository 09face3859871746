// Window classes, windows, per-thread message queues, window timers and the foreground window.
//
// Promised behaviour:
// - Queues. A thread gets its message queue on its first call of a function of this header
//   (PostThreadMessageW to a thread that has none fails with ERROR_INVALID_THREAD_ID). A queue
//   holds the posted messages in order (at most 10000; beyond that a post fails with
//   ERROR_NOT_ENOUGH_QUOTA), the messages sent to its windows from other threads, the quit flag
//   of PostQuitMessage and its timers. When the thread ends, its windows are destroyed without
//   messages, its timers go, and threads still waiting in a send to it get 0 back.
// - Retrieval (GetMessageW, PeekMessageW) on the calling thread's queue, in this order:
//   1. every message sent from another thread is handed to its window procedure (never
//      returned);
//   2. the oldest posted message that passes the filter;
//   3. WM_QUIT, when PostQuitMessage was called (the window filter does not apply to it);
//   4. WM_TIMER for the earliest due timer that passes the filter.
//   WM_TIMER is made at retrieval: a timer that fell due several times gives one WM_TIMER, and
//   a message posted before (or after) a timer fell due is retrieved before its WM_TIMER.
//   With PM_REMOVE (and in GetMessageW) the timer's next expiry is counted from retrieval.
//   Window filter: null takes every message of the thread, (HWND)-1 only thread messages, a
//   window only that window's messages. Message range: 0, 0 takes every message.
// - GetMessageW waits on win::clock; it returns 0 for WM_QUIT and -1 (ERROR_INVALID_WINDOW_HANDLE)
//   for a filter window that is not a window.
// - Sending. SendMessageW to a window of the calling thread calls its procedure at once; to a
//   window of another thread it queues the message there and blocks until that thread ran the
//   procedure (inside its GetMessageW, PeekMessageW, or its own wait in a send). While blocked,
//   the sender runs the messages other threads send to its own windows, so two threads that
//   send to each other do not deadlock. SendMessageTimeoutW bounds the wait on win::clock: on
//   time-out it answers 0 with ERROR_TIMEOUT, and a message the receiver had not yet picked up
//   is withdrawn. SMTO_BLOCK keeps the sender from running incoming sends while it waits;
//   SMTO_ABORTIFHUNG is accepted and has no effect beyond the time-out. A send to a window
//   that is destroyed, or whose thread ends, while the send waits answers 0 with
//   ERROR_INVALID_WINDOW_HANDLE.
// - DispatchMessageW calls the procedure of a window of the calling thread only (a message for
//   another thread's window is not dispatched: 0, ERROR_INVALID_WINDOW_HANDLE). A WM_TIMER
//   whose lParam is a TIMERPROC calls that instead. An exception leaving a window procedure or
//   a TIMERPROC is caught where the platform called it; the message answers 0.
// - TranslateMessage posts WM_CHAR (WM_SYSCHAR) for WM_KEYDOWN (WM_SYSKEYDOWN) of VK_BACK,
//   VK_TAB, VK_RETURN, VK_ESCAPE and VK_SPACE; there is no keyboard layout, so other keys give
//   no character. It answers TRUE for every key message.
// - DefWindowProcW: WM_NCCREATE answers TRUE, WM_CLOSE destroys the window, the rest answer 0.
// - CreateWindowExW sends WM_NCCREATE and WM_CREATE (lParam: CREATESTRUCTW*); FALSE from the
//   first or -1 from the second destroys the window and answers null. The parent is null, a
//   window (a child, destroyed with its parent) or HWND_MESSAGE (a message-only window). All
//   windows are invisible: there is no display.
// - DestroyWindow only on the window's own thread (else ERROR_ACCESS_DENIED): WM_DESTROY, the
//   children, WM_NCDESTROY; then the window's timers go and the handle is invalid for good
//   (handles are never reused): IsWindow is FALSE, posts and sends fail with
//   ERROR_INVALID_WINDOW_HANDLE. Messages already posted stay in the queue; DispatchMessageW
//   refuses them.
// - SetTimer and KillTimer work from any thread on any window of this process; the timer lives
//   in the queue of the window's thread and fires there. Neither call waits for that thread.
//   After KillTimer returns, no WM_TIMER of that timer is retrieved, and a WM_TIMER already
//   retrieved is not dispatched; only a procedure call already under way may still finish.
//   SetTimer on an existing (window, id) replaces it. SetTimer(null, ...) makes a timer of the
//   calling thread and answers its new id. Elapse is clamped to 10 .. 0x7FFFFFFF ms.
// - Window classes are process-wide and keyed by name without regard to case (the instance is
//   recorded, not part of the key). UnregisterClassW fails with ERROR_CLASS_HAS_WINDOWS while a
//   window of the class exists.
// - GetForegroundWindow answers null on this headless platform unless a test set a window with
//   win::SetForegroundWindowForTest or SetForegroundWindow; destroying that window clears it.
// - MsgWaitForMultipleObjects waits for any one of up to 63 handles or for input in the calling
//   thread's queue that the wake mask names (QS_POSTMESSAGE/QS_ALLPOSTMESSAGE: a posted message
//   or the quit flag; QS_SENDMESSAGE: a message sent from another thread; QS_TIMER: a due
//   timer); input counts while it is in the queue. Wait-all is not supported (WAIT_FAILED,
//   ERROR_NOT_SUPPORTED). The time-out runs on win::clock.
//
// HWND values. An HWND is a 64-bit value: the owning process id in bits 32..63 and a serial
// number in bits 0..31 (never 0, never reused within the process). Windows of this process
// are found in its window table; an HWND that carries another process id is foreign and goes to
// the registered win::ForeignWindowRouter (IsWindow, PostMessageW, SendMessageW,
// SendMessageTimeoutW, GetWindowThreadProcessId). Without a router a foreign HWND is no window.
// Handles of this process that another window layer keeps go to its local router (below).
#pragma once

#include <memory>

#include "platform/win/types.h"

struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using PDWORD_PTR = DWORD_PTR*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<intptr_t>(0xFFFF));

inline LPCWSTR MAKEINTATOM(ATOM atom) {
    return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom));
}

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Virtual keys.
constexpr WPARAM VK_CANCEL = 0x03;
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// SendMessageTimeoutW.
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// MsgWaitForMultipleObjects wake masks.
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_RAWINPUT = 0x0400;
constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;  // 0x4FF

// Get/SetWindowLongPtrW indices; an index >= 0 is a byte offset into the class's window extra
// bytes (cbWndExtra).
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

constexpr LONG_PTR WS_EX_TOPMOST = 0x00000008;

// SetWindowPos: the z-order bands this platform keeps (as WS_EX_TOPMOST), and its flags.
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// className: a name or MAKEINTATOM of the atom RegisterClassExW answered.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Answers the thread id of the window's thread (0 when hwnd is no window) and, when processId
// is not null, the owning process id (0 when hwnd is no window).
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Answers the previous value; 0 with ERROR_INVALID_INDEX or ERROR_INVALID_WINDOW_HANDLE on
// failure, and GetLastError() == 0 on success.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// hwnd null posts a thread message to the calling thread.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Answers nonzero when the procedure ran, its result in *result (result may be null).
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, PDWORD_PTR result);
void PostQuitMessage(int exitCode);

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

HWND GetForegroundWindow();
// Makes a window of this process the foreground window (the one GetForegroundWindow answers).
BOOL SetForegroundWindow(HWND hwnd);
// Windows have no position on this headless platform: only the topmost band is kept, as
// WS_EX_TOPMOST of the window (HWND_TOPMOST sets it, HWND_NOTOPMOST clears it; other values of
// insertAfter, the position, size and flags change nothing). FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that is not one of this process.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// Show state. A window is minimised (iconic) while its style holds WS_MINIMIZE. ShowWindow
// with SW_MINIMIZE or SW_SHOWMINIMIZED sets it, with SW_RESTORE, SW_SHOWNORMAL or SW_SHOW
// clears it; when the state changes, the window's procedure gets WM_SIZE (wParam
// SIZE_MINIMIZED or SIZE_RESTORED). Both work on windows of other processes (through the
// router as a send, bounded by 10000 ms). ShowWindow answers whether the window was minimised
// before (windows are never visible here); IsIconic is FALSE for what is no window. In
// namespace win: platform/ui has a ShowWindow of its own for its dialogs.
namespace win {
constexpr LONG_PTR WS_MINIMIZE = 0x20000000;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
BOOL IsIconic(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmdShow);
}  // namespace win

// Answers WAIT_OBJECT_0 + i for handle i, WAIT_OBJECT_0 + count for queue input,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED. REQUIRES: count <= 63.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                DWORD wakeMask);

namespace win {

// Test only: the window GetForegroundWindow answers (null for none). Answers the previous one.
HWND SetForegroundWindowForTest(HWND hwnd);

// Routes the window calls for HWNDs of other processes, for the remoting layer. Called
// without any lock of this layer held, on the caller's thread; each call sets the last error
// when it fails. An exception leaving a call counts as failure with ERROR_INVALID_WINDOW_HANDLE.
class ForeignWindowRouter {
public:
    virtual ~ForeignWindowRouter() = default;
    virtual BOOL IsWindow(HWND hwnd) = 0;
    virtual BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // timeoutMs INFINITE for SendMessageW. Answers TRUE when the procedure ran, with its
    // result in *result.
    virtual BOOL SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                             DWORD timeoutMs, LRESULT* result) = 0;
    // Answers the thread id in the owning process, 0 when hwnd is no window there.
    virtual DWORD GetWindowThreadId(HWND hwnd) = 0;
};

// Registers the router (null removes it); answers the previous one.
std::shared_ptr<ForeignWindowRouter> SetForeignWindowRouter(std::shared_ptr<ForeignWindowRouter> router);

// Windows of another window layer of this process (a dialog toolkit). The layer takes its
// handles from ReserveWindowHandle, so they never clash with this table's, and registers a
// router for them: IsWindow, PostMessageW, SendMessageW, SendMessageTimeoutW and
// GetWindowThreadProcessId on a handle of this process that the table does not hold go to it
// (and so do such calls that arrive from other processes). The show-state calls (IsIconic,
// ShowWindow) do not. Same rules as ForeignWindowRouter; null removes it; answers the previous.
std::shared_ptr<ForeignWindowRouter> SetLocalWindowRouter(std::shared_ptr<ForeignWindowRouter> router);
// A handle of this process that no window of this table will ever have; null when the
// handles ran out (ERROR_NOT_ENOUGH_MEMORY).
HWND ReserveWindowHandle();

// The process id an HWND value names (0 for null and for values that name none).
DWORD WindowProcessId(HWND hwnd);
// The HWND value of window `serial` of process `processId`, for the remoting layer and tests.
HWND MakeWindowHandle(DWORD processId, uint32_t serial);

}  // namespace win
