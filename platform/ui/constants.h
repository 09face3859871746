// Message numbers, notification codes, command ids and flags of the dialog toolkit, with the
// values the Windows dialog manager gives them. Names that platform/win/window.h has already
// are the same entities here (using-declarations), so `ui::WM_COMMAND` and `WM_COMMAND` never
// clash.
#pragma once

#include "platform/win/file.h"
#include "platform/win/types.h"
#include "platform/win/window.h"

namespace ui {

using ::WM_NULL;
using ::WM_DESTROY;
using ::WM_SETFOCUS;
using ::WM_ENABLE;
using ::WM_SETTEXT;
using ::WM_GETTEXT;
using ::WM_PAINT;
using ::WM_CLOSE;
using ::WM_QUIT;
using ::WM_SHOWWINDOW;
using ::WM_ICONERASEBKGND;
using ::WM_NEXTDLGCTL;
using ::WM_HELP;
using ::WM_NCDESTROY;
using ::WM_KEYDOWN;
using ::WM_CHAR;
using ::WM_INITDIALOG;
using ::WM_COMMAND;
using ::WM_SYSCOMMAND;
using ::WM_TIMER;
using ::WM_USER;
using ::WM_APP;
using ::VK_TAB;
using ::VK_RETURN;
using ::VK_ESCAPE;
using ::PM_NOREMOVE;
using ::PM_REMOVE;

// Window messages.
constexpr UINT WM_GETTEXTLENGTH = 0x000E;

// Dialog manager.
constexpr UINT DM_GETDEFID = WM_USER + 0;
// Numbers from WM_USER up mean something only together with the kind of window that gets them:
// DM_SETDEFID and PBM_SETRANGE are both WM_USER + 1.
constexpr UINT DM_SETDEFID = WM_USER + 1;
// High word of the DM_GETDEFID answer when the dialog has a default button; the low word then
// holds that button's id.
constexpr WORD DC_HASDEFID = 0x534B;

// Buttons.
constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// Edits.
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;

// Progress bars.
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
// Takes the low end in wParam and the high end in lParam, where PBM_SETRANGE packs both into the
// 16-bit halves of lParam.
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;

// Property sheets in wizard mode.
constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;  // 0x470
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;
// PSBTN_ values are indexes for PSM_PRESSBUTTON, not the PSWIZB_ bits of PSM_SETWIZBUTTONS. The
// two sets overlap (PSBTN_FINISH and PSWIZB_NEXT are both 2), so a mix-up compiles silently.
constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_CANCEL = 5;
constexpr DWORD PSH_WIZARD = 0x00000020;

// WM_SYSCOMMAND.
constexpr WPARAM SC_CLOSE = 0xF060;

// Command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDHELP = 9;
constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;
constexpr int ID_HELP = 0xE146;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Message boxes.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
// The button layout is a number, not a set of flags: mask first, then compare. A plain `type &
// MB_YESNO` (4) would also hit MB_RETRYCANCEL (5).
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
// Icons need the same masking, since MB_ICONEXCLAMATION (0x30) contains the bits of both
// MB_ICONERROR and MB_ICONQUESTION.
constexpr UINT MB_ICONMASK = 0x000000F0;

// Virtual keys.
constexpr WPARAM VK_F1 = 0x70;

using ::MAX_PATH;

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// The result is unsigned: an id of -1 packed into a message comes back as 65535.
constexpr WORD LOWORD(DWORD_PTR v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD_PTR v) { return WORD((v >> 16) & 0xFFFF); }
// For WM_COMMAND the low word is the control id and the high word the notification code: id 1 with
// EN_CHANGE gives 0x03000001.
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    // Widened before the shift, because a WORD promotes to int and a high word of 0x8000 or more
    // would not fit there.
    return WPARAM(DWORD(low) | (DWORD(high) << 16));
}

}  // namespace ui
