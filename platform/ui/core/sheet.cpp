// Wizard sheets: page list, navigation and buttons.
#include "platform/ui/core/sheet.h"

#include <algorithm>

#include "platform/ui/core/registry.h"
#include "platform/ui/messages.h"

namespace ui {

using detail::Registry;
using detail::SheetState;
using detail::Window;

namespace {

// Dialog units, not pixels: they feed the frame template, and kMargin is converted before it is
// used on a window's rect.
constexpr short kButtonCx = 50, kButtonCy = 14, kMargin = 7, kGap = 4;

SheetState* stateOf(HWND sheet) {
    Window* w = detail::FindOrFail(sheet);
    return w != nullptr ? w->sheet.get() : nullptr;
}

int indexOf(SheetState& s, const SheetPage* page) {
    auto it = std::find(s.pages.begin(), s.pages.end(), page);
    return it == s.pages.end() ? -1 : int(it - s.pages.begin());
}

// Next and Finish share one place in the row, so one is shown and the other hidden. Either finish
// flag selects Finish, which is enabled when PSWIZB_FINISH is set; otherwise Next shows, enabled
// by PSWIZB_NEXT. For example, PSWIZB_BACK | PSWIZB_FINISH enables Back, hides Next and makes
// Finish the button that Return presses.
void applyButtons(HWND sheet, DWORD flags) {
    SheetState* s = stateOf(sheet);
    if (s == nullptr) return;
    s->buttons = flags;
    bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    EnableWindow(GetDlgItem(sheet, ID_WIZBACK), (flags & PSWIZB_BACK) ? TRUE : FALSE);
    HWND next = GetDlgItem(sheet, ID_WIZNEXT), done = GetDlgItem(sheet, ID_WIZFINISH);
    ShowWindow(next, finish ? SW_HIDE : SW_SHOW);
    ShowWindow(done, finish ? SW_SHOW : SW_HIDE);
    if (finish) {
        EnableWindow(done, (flags & PSWIZB_FINISH) ? TRUE : FALSE);
    } else {
        EnableWindow(next, (flags & PSWIZB_NEXT) ? TRUE : FALSE);
    }
    // The calls above send messages to handlers, so the sheet is looked up again.
    if (Window* w = Registry::Get().Find(sheet)) w->defaultId = finish ? ID_WIZFINISH : ID_WIZNEXT;
}

void focusFirst(HWND page) {
    Window* p = Registry::Get().Find(page);
    if (p == nullptr) return;
    for (HWND kid : p->children) {
        Window* k = Registry::Get().Find(kid);
        if (k != nullptr && k->enabled && k->visible && (k->style & RES_TABSTOP)) {
            SetFocus(kid);
            return;
        }
    }
}

// Switches pages in a fixed order: the old page may refuse in PageKillActive, the new page's
// window is made on first need, and the new page may refuse in PageSetActive. Each of these runs
// page code that can change the list or destroy the sheet, so the state is fetched again before
// its next use. False means that the switch was refused or failed, or that the sheet is gone.
bool activate(HWND sheet, SheetPage* target) {
    SheetState* s = stateOf(sheet);
    if (s == nullptr || target == nullptr || indexOf(*s, target) < 0) return false;
    SheetPage* old = s->active;
    if (old == target) return true;
    if (old != nullptr && old->PageWindow() != nullptr && !old->PageKillActive()) return false;
    if (target->PageWindow() == nullptr || !ui::IsWindow(target->PageWindow())) {
        HWND created = target->CreatePageWindow(sheet);
        if (created == nullptr) return false;
        s = stateOf(sheet);
        if (s == nullptr) return false;
        const RECT& a = s->pageArea;
        MoveWindow(created, a.left, a.top, a.right - a.left, a.bottom - a.top);
    }
    s = stateOf(sheet);
    if (s == nullptr) return false;
    // Set before PageSetActive so that the page already counts as active there, for instance in
    // SheetActiveIndex.
    s->active = target;
    if (!target->PageSetActive()) {
        s = stateOf(sheet);
        // Goes back to the old page, which has not been hidden yet, unless the handler took it off
        // the list.
        if (s != nullptr) s->active = (old != nullptr && indexOf(*s, old) >= 0) ? old : nullptr;
        return false;
    }
    s = stateOf(sheet);
    if (s == nullptr) return false;
    if (old != nullptr && indexOf(*s, old) >= 0 && old->PageWindow() != nullptr) {
        // The old page's window is hidden and kept, so its contents are still there when the user
        // comes back.
        ShowWindow(old->PageWindow(), SW_HIDE);
    }
    // PageSetActive may itself have moved on to another page; then this one must stay unshown.
    if (s->active == target) {
        ShowWindow(target->PageWindow(), SW_SHOW);
        std::wstring caption = target->PageCaption();
        if (!caption.empty()) SetWindowTextW(sheet, caption.c_str());
        focusFirst(target->PageWindow());
    }
    return true;
}

SheetPage* pageWithTemplate(SheetState& s, UINT id) {
    for (SheetPage* p : s.pages) {
        if (p->PageTemplateId() == id) return p;
    }
    return nullptr;
}

// The page's handler decides where to go: -1 stays, 0 takes the neighbour, and any other value is
// the template id of the target page. An id that no page has leaves the sheet where it is.
void step(HWND sheet, bool forward) {
    SheetState* s = stateOf(sheet);
    if (s == nullptr || s->active == nullptr) return;
    SheetPage* page = s->active;
    LRESULT r = forward ? page->PageWizardNext() : page->PageWizardBack();
    s = stateOf(sheet);
    if (s == nullptr || r == -1) return;
    SheetPage* target = nullptr;
    if (r == 0) {
        // The page list may have changed inside the handler: step from where the page is now.
        int at = indexOf(*s, page);
        // With five pages, Next on index 4 wants 5, which is out of range, so nothing happens. A
        // page that has left the list gives -1 and has no neighbour either.
        int want = at < 0 ? -1 : at + (forward ? 1 : -1);
        if (want >= 0 && want < int(s->pages.size())) target = s->pages[size_t(want)];
    } else {
        target = pageWithTemplate(*s, UINT(r));
    }
    if (target != nullptr) activate(sheet, target);
}

}  // namespace

// Lays the button row out from the right edge, below an area of pageCy units for the page. With a
// narrow page the width is 229: Help goes at 172, Cancel at 118, Next and Finish at 61, and Back
// at 11. The height is pageCy + 28.
DialogTemplate WizardFrameTemplate(const std::wstring& caption, short pageCx, short pageCy) {
    short rowWidth = short(kMargin + 4 * kButtonCx + 2 * kGap + kMargin + kMargin);
    short cx = std::max(pageCx, rowWidth);
    short y = short(pageCy + kMargin);
    short help = short(cx - kMargin - kButtonCx);
    short cancel = short(help - kGap - kButtonCx);
    short next = short(cancel - kMargin - kButtonCx);
    short back = short(next - kButtonCx);
    DialogTemplate t;
    t.caption = caption;
    t.cx = cx;
    t.cy = short(y + kButtonCy + kMargin);
    t.controls = {
        {RES_PUSHBUTTON, ID_WIZBACK, L"< &Back", back, y, kButtonCx, kButtonCy, RES_TABSTOP},
        {RES_DEFPUSHBUTTON, ID_WIZNEXT, L"&Next >", next, y, kButtonCx, kButtonCy, RES_TABSTOP},
        {RES_PUSHBUTTON, ID_WIZFINISH, L"Finish", next, y, kButtonCx, kButtonCy,
         RES_TABSTOP | RES_HIDDEN},
        {RES_PUSHBUTTON, IDCANCEL, L"Cancel", cancel, y, kButtonCx, kButtonCy, RES_TABSTOP},
        {RES_PUSHBUTTON, ID_HELP, L"&Help", help, y, kButtonCx, kButtonCy, RES_TABSTOP},
    };
    return t;
}

HWND CreateWizardSheet(const DialogTemplate& frame, HWND owner, WindowHandler* handler,
                       const std::vector<SheetPage*>& pages, int startPage) {
    DialogTemplate t = frame;
    // The sheet is made as a top-level window with an owner, even if the frame asks for a child.
    t.style &= ~DWORD(RES_CHILD);
    // The sheet's state must exist before WM_INITDIALOG reaches the handler; the handler is
    // attached once the state is in place.
    HWND sheet = CreateDialogFromTemplate(t, owner, nullptr);
    if (sheet == nullptr) return nullptr;
    Window* w = Registry::Get().Find(sheet);
    w->sheet = std::make_unique<SheetState>();
    w->sheet->pages = pages;
    HWND button = GetDlgItem(sheet, ID_WIZBACK);
    RECT b{};
    GetWindowRect(button, &b);
    // Full width, from the top down to one margin above the buttons. WizardFrameTemplate puts the
    // buttons at pageCy + 7, so the page gets its pageCy back, apart from rounding to pixels.
    w->sheet->pageArea =
        RECT{0, 0, w->rect.right - w->rect.left, b.top - DialogUnitsToPixelsY(kMargin)};
    w->handler = handler;
    ui::SendMessageW(sheet, WM_INITDIALOG, 0, 0);
    if (!ui::IsWindow(sheet)) return nullptr;
    applyButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
    int count = int(pages.size());
    // Tries the start page and then the others in turn: startPage 1 of 3 gives 1, 2, 0. A page
    // that refuses is passed over, and if all refuse, the sheet is still returned. With no pages
    // the loop does not run, so `% count` never divides by zero. The index is checked against the
    // current list because handlers may have shortened it.
    for (int i = 0; i < count; ++i) {
        SheetState* s = stateOf(sheet);
        if (s == nullptr) return nullptr;
        int at = (std::clamp(startPage, 0, std::max(0, count - 1)) + i) % count;
        if (at < int(s->pages.size()) && activate(sheet, s->pages[size_t(at)])) break;
    }
    return ui::IsWindow(sheet) ? sheet : nullptr;
}

int SheetPageCount(HWND sheet) {
    SheetState* s = stateOf(sheet);
    return s == nullptr ? 0 : int(s->pages.size());
}

SheetPage* SheetGetPage(HWND sheet, int index) {
    SheetState* s = stateOf(sheet);
    if (s == nullptr || index < 0 || index >= int(s->pages.size())) return nullptr;
    return s->pages[size_t(index)];
}

int SheetPageIndex(HWND sheet, const SheetPage* page) {
    SheetState* s = stateOf(sheet);
    return s == nullptr ? -1 : indexOf(*s, page);
}

int SheetActiveIndex(HWND sheet) {
    SheetState* s = stateOf(sheet);
    return s == nullptr || s->active == nullptr ? -1 : indexOf(*s, s->active);
}

BOOL SheetAddPage(HWND sheet, SheetPage* page) {
    SheetState* s = stateOf(sheet);
    // A page may be listed once: lookups go by pointer and would find just the first copy.
    if (s == nullptr || page == nullptr || indexOf(*s, page) >= 0) return FALSE;
    s->pages.push_back(page);
    return TRUE;
}

BOOL SheetRemovePage(HWND sheet, int index) {
    SheetState* s = stateOf(sheet);
    if (s == nullptr || index < 0 || index >= int(s->pages.size())) return FALSE;
    SheetPage* page = s->pages[size_t(index)];
    if (s->active == page) {
        // Another page takes over first: the next one, else the previous one.
        SheetPage* other = nullptr;
        if (index + 1 < int(s->pages.size()))
            other = s->pages[size_t(index + 1)];
        else if (index > 0)
            other = s->pages[size_t(index - 1)];
        // If no page can take over, the removal still goes on and the sheet is left without an
        // active page.
        if (other == nullptr || !activate(sheet, other)) {
            s = stateOf(sheet);
            if (s == nullptr) return FALSE;
            s->active = nullptr;
        }
        s = stateOf(sheet);
        if (s == nullptr) return FALSE;
    }
    // Page code may have changed the list during the switch, so the index is worked out again from
    // the pointer.
    index = indexOf(*s, page);
    if (index < 0) return FALSE;
    // The page leaves the list before its window goes, so handlers that run during DestroyWindow
    // no longer find it there. The page object itself is not deleted.
    s->pages.erase(s->pages.begin() + index);
    if (HWND window = page->PageWindow(); window != nullptr && ui::IsWindow(window)) {
        ui::DestroyWindow(window);
    }
    return TRUE;
}

BOOL SheetSetActivePage(HWND sheet, int index) {
    SheetPage* page = SheetGetPage(sheet, index);
    return page != nullptr && activate(sheet, page) ? TRUE : FALSE;
}

// TRUE says that the button is known, not that the page agreed: a refused Finish or Cancel returns
// TRUE as well.
BOOL SheetPressButton(HWND sheet, int button) {
    if (stateOf(sheet) == nullptr) return FALSE;
    switch (button) {
        case PSBTN_BACK:
            step(sheet, false);
            return TRUE;
        case PSBTN_NEXT:
            step(sheet, true);
            return TRUE;
        case PSBTN_FINISH: {
            SheetState* s = stateOf(sheet);
            if (s->active != nullptr && s->active->PageWizardFinish())
                EndDialog(sheet, ID_WIZFINISH);
            return TRUE;
        }
        case PSBTN_CANCEL: {
            SheetState* s = stateOf(sheet);
            if (s->active != nullptr && !s->active->PageQueryCancel()) return TRUE;
            s = stateOf(sheet);
            if (s == nullptr) return FALSE;
            // A copy, since PageCancel may change the list. Pages whose window was not created are
            // not told.
            std::vector<SheetPage*> pages = s->pages;
            for (SheetPage* p : pages) {
                if (p->PageWindow() != nullptr && ui::IsWindow(p->PageWindow())) p->PageCancel();
            }
            EndDialog(sheet, IDCANCEL);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

DWORD SheetWizardButtons(HWND sheet) {
    SheetState* s = stateOf(sheet);
    return s == nullptr ? 0 : s->buttons;
}

namespace detail {

// Reached through DefDialogProcW, so a handler that keeps a message to itself overrides what
// happens here. True means handled, with `result` as the answer, which is 0 except for
// PSM_SETCURSEL.
bool SheetDefaultProc(HWND sheet, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return false;
            switch (LOWORD(wParam)) {
                case ID_WIZBACK:
                    SheetPressButton(sheet, PSBTN_BACK);
                    return true;
                case ID_WIZNEXT:
                    SheetPressButton(sheet, PSBTN_NEXT);
                    return true;
                case ID_WIZFINISH:
                    SheetPressButton(sheet, PSBTN_FINISH);
                    return true;
                case IDCANCEL:
                    SheetPressButton(sheet, PSBTN_CANCEL);
                    return true;
                default:
                    return false;
            }
        case PSM_SETWIZBUTTONS:
            applyButtons(sheet, DWORD(lParam));
            return true;
        case PSM_PRESSBUTTON:
            SheetPressButton(sheet, int(wParam));
            return true;
        case PSM_SETCURSEL:
            result = SheetSetActivePage(sheet, int(wParam));
            return true;
        default:
            return false;
    }
}

}  // namespace detail

}  // namespace ui
