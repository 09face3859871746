// Property sheets in wizard mode: a frame with Back, Next, Finish, Cancel and Help buttons
// around one page at a time.
//
// Promised behaviour:
// - Pages may be added (at the end) and removed while the sheet shows; a page's window is made
//   when the page first becomes active and destroyed when the page is removed, so a page that
//   comes back is initialised again.
// - Next asks the active page's PageWizardNext: 0 goes to the following page, -1 keeps the page,
//   any other value goes to the page whose template has that id. Back does the same with
//   PageWizardBack and the preceding page. Finish asks PageWizardFinish: FALSE keeps the page, TRUE
//   ends the sheet's modal loop with ID_WIZFINISH. Cancel asks PageQueryCancel, then every page
//   that has a window gets OnCancel and the loop ends with IDCANCEL.
// - Changing pages asks the old page's PageKillActive (FALSE keeps it), then makes the new
//   page's window when needed and asks its PageSetActive (FALSE keeps the old page).
// - PSM_SETWIZBUTTONS (lParam: PSWIZB_* flags) sets the buttons: Back enabled with PSWIZB_BACK;
//   with PSWIZB_FINISH or PSWIZB_DISABLEDFINISH, Finish shows (enabled only with PSWIZB_FINISH)
//   in place of Next, else Next shows, enabled with PSWIZB_NEXT. The shown one of Next and
//   Finish is the default button. Posted, it takes effect when the sheet's thread pumps.
// - Enter presses the default button, Escape Cancel, F1 sends WM_HELP, which a page passes on
//   to the sheet; the Help button sends the command ID_HELP to the sheet.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/window.h"

namespace ui {

class SheetPage {
public:
    virtual ~SheetPage() = default;
    // Makes the page's window as a child dialog of the sheet; null on failure.
    virtual HWND CreatePageWindow(HWND sheet) = 0;
    virtual HWND PageWindow() const = 0;
    virtual UINT PageTemplateId() const = 0;
    // Shown in the sheet's title bar while the page is active; empty keeps the sheet's.
    virtual std::wstring PageCaption() const = 0;
    virtual BOOL PageSetActive() = 0;
    virtual BOOL PageKillActive() = 0;
    virtual LRESULT PageWizardBack() = 0;
    virtual LRESULT PageWizardNext() = 0;
    virtual BOOL PageWizardFinish() = 0;
    virtual BOOL PageQueryCancel() = 0;
    virtual void PageCancel() = 0;
};

// The frame of a wizard around pages of the given size (dialog units).
DialogTemplate WizardFrameTemplate(const std::wstring& caption, short pageCx, short pageCy);

// Makes the sheet window from a frame template (hidden), with its pages, and activates the
// start page (or the first one that accepts). Null when the window cannot be made.
HWND CreateWizardSheet(const DialogTemplate& frame, HWND owner, WindowHandler* handler,
                       const std::vector<SheetPage*>& pages, int startPage);

int SheetPageCount(HWND sheet);
SheetPage* SheetGetPage(HWND sheet, int index);
int SheetPageIndex(HWND sheet, const SheetPage* page);
// -1 when no page is active.
int SheetActiveIndex(HWND sheet);
BOOL SheetAddPage(HWND sheet, SheetPage* page);
BOOL SheetRemovePage(HWND sheet, int index);
BOOL SheetSetActivePage(HWND sheet, int index);
// PSBTN_BACK, PSBTN_NEXT, PSBTN_FINISH or PSBTN_CANCEL, as if the button were clicked.
BOOL SheetPressButton(HWND sheet, int button);
// The PSWIZB_* flags last set.
DWORD SheetWizardButtons(HWND sheet);

}  // namespace ui
