// Window calls and the default window procedures of the toolkit's controls and dialogs.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ui/core/queue.h"
#include "platform/ui/core/registry.h"
#include "platform/ui/core/sheet.h"
#include "platform/ui/messages.h"
#include "platform/win/sync.h"

namespace ui {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

win::CheckedMutex g_listenerMu{"window.cpp's g_listenerMu"};
std::vector<std::pair<int, std::function<void(HWND)>>> g_listeners QOR_GUARDED_BY(g_listenerMu);
int g_nextListener QOR_GUARDED_BY(g_listenerMu) = 1;

void notifyDestroyed(HWND hwnd) {
    // The listeners are called from a copy and without the lock, so a listener may add or remove
    // listeners without deadlock. One that is removed meanwhile can still be called this time.
    std::vector<std::function<void(HWND)>> listeners;
    {
        win::CheckedLock lock(g_listenerMu);
        for (auto& [id, fn] : g_listeners) listeners.push_back(fn);
    }
    for (auto& fn : listeners) fn(hwnd);
}

bool isButtonLike(Kind kind) {
    return kind == Kind::kButton || kind == Kind::kCheckBox || kind == Kind::kRadio;
}

// Clicks a control as the user would: state first, then BN_CLICKED to the parent.
void click(HWND hwnd) {
    Window* w = Registry::Get().Find(hwnd);
    // Covers clicks from the user and from BM_CLICK alike: a disabled control neither changes
    // state nor tells its parent.
    if (w == nullptr || !isButtonLike(w->kind) || !w->enabled) return;
    HWND parent = w->parent;
    int id = w->id;
    if (w->kind == Kind::kCheckBox) {
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        detail::Mirror(hwnd, Change::kCheck);
    } else if (w->kind == Kind::kRadio) {
        // The group runs from the nearest radio with RES_GROUP up to the next one.
        Window* p = Registry::Get().Find(parent);
        if (p != nullptr) {
            auto& kids = p->children;
            auto self = std::find(kids.begin(), kids.end(), hwnd);
            auto first = self;
            // Any control with RES_GROUP stops the walk back, not just a radio; with none, the
            // group starts at the first child. For children r1 (RES_GROUP), r2, r3, r4
            // (RES_GROUP), a click on r3 walks back to r1, clears r1 and r2, checks r3 and stops
            // before r4.
            while (first != kids.begin()) {
                Window* k = Registry::Get().Find(*first);
                if (k != nullptr && (k->style & RES_GROUP)) break;
                --first;
            }
            for (auto it = first; it != kids.end(); ++it) {
                Window* k = Registry::Get().Find(*it);
                if (k == nullptr) continue;
                if (it != first && (k->style & RES_GROUP)) break;
                if (k->kind != Kind::kRadio) continue;
                int want = *it == hwnd ? BST_CHECKED : BST_UNCHECKED;
                // Just the radios whose state changes are written and mirrored to the backend.
                if (k->check != want) {
                    k->check = want;
                    detail::Mirror(*it, Change::kCheck);
                }
            }
        }
    }
    if (parent != nullptr) {
        ui::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(hwnd));
    }
}

// Lists a window before what it owns, and that before its children. For a dialog D with children A
// and B and an owned popup P, the order is D, P, A, B. DestroyWindow reads the list forwards for
// WM_DESTROY and backwards for the final removal.
void destroyTree(HWND hwnd, std::vector<HWND>& order) {
    Window* w = Registry::Get().Find(hwnd);
    if (w == nullptr) return;
    order.push_back(hwnd);
    for (HWND owned : Registry::Get().OwnedBy(hwnd)) destroyTree(owned, order);
    std::vector<HWND> kids = w->children;
    for (HWND kid : kids) destroyTree(kid, order);
}

}  // namespace

// May be asked from any thread, because ThreadOf skips the thread check that Find makes. Handles
// outside the table are left to the platform.
BOOL IsWindow(HWND hwnd) {
    if (hwnd == nullptr) return FALSE;
    std::thread::id thread;
    if (Registry::Get().ThreadOf(hwnd, thread)) return TRUE;
    return ::IsWindow(hwnd);
}

// Works in passes over a list made up front: WM_DESTROY to all, then the native forms, then
// WM_NCDESTROY and removal from the table. Handlers run in between and may destroy some of the
// windows themselves, so each pass looks every handle up again and skips those that are gone.
BOOL DestroyWindow(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return FALSE;
    std::vector<HWND> order;
    destroyTree(hwnd, order);
    // WM_DESTROY goes to the window first, then to what it contains and owns.
    for (HWND h : order) {
        if (Registry::Get().Find(h) != nullptr) ui::SendMessageW(h, WM_DESTROY, 0, 0);
    }
    // Native forms: top-level windows and child dialogs whose parent stays.
    for (HWND h : order) {
        Window* x = Registry::Get().Find(h);
        if (x == nullptr || x->native == nullptr) continue;
        bool parentGoes = x->parent != nullptr &&
                          std::find(order.begin(), order.end(), x->parent) != order.end();
        if (!parentGoes) CurrentBackend().DestroyNative(h);
    }
    // Backwards, so that children and owned windows go before the window that holds them: for D,
    // P, A, B the order here is B, A, P, D.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        HWND h = *it;
        if (Registry::Get().Find(h) == nullptr) continue;
        ui::SendMessageW(h, WM_NCDESTROY, 0, 0);
        // Listeners run while the window is still in the table, so they can still query it by its
        // handle.
        notifyDestroyed(h);
        std::unique_ptr<Window> gone = Registry::Get().Remove(h);
        if (gone && gone->parent != nullptr) {
            if (Window* p = Registry::Get().Find(gone->parent)) {
                auto& kids = p->children;
                // When the parent stays, it must not keep a dead handle among its children or as
                // its focus.
                kids.erase(std::remove(kids.begin(), kids.end(), h), kids.end());
                if (p->focus == h) p->focus = nullptr;
            }
        }
        // A modal dialog destroyed from inside its own loop leaves the stack here.
        detail::PopModal(h);
    }
    return TRUE;
}

// Returns whether the window was disabled before, as the platform call does. The backend and the
// window are told just when the state changes, so repeated calls send nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return FALSE;
    BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    bool now = enable != FALSE;
    if (w->enabled != now) {
        w->enabled = now;
        detail::Mirror(hwnd, Change::kEnabled);
        ui::SendMessageW(hwnd, WM_ENABLE, now ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w != nullptr && w->enabled ? TRUE : FALSE;
}

// Any command other than SW_HIDE shows the window. The result is the window's own earlier flag,
// which can be TRUE while a hidden parent makes IsWindowVisible answer FALSE.
BOOL ShowWindow(HWND hwnd, int command) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    bool now = command != SW_HIDE;
    if (w->visible != now) {
        w->visible = now;
        detail::Mirror(hwnd, Change::kVisible);
        ui::SendMessageW(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    }
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return FALSE;
    // Visible only when every window it sits in is visible too.
    for (Window* x = w; x != nullptr; x = x->parent ? Registry::Get().Find(x->parent) : nullptr) {
        if (!x->visible) return FALSE;
    }
    return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (detail::FindOrFail(hwnd) == nullptr) return FALSE;
    // Goes through WM_SETTEXT so that the window's handler can see or replace the change;
    // GetWindowTextW reads the stored text directly. A null text becomes an empty one.
    return ui::SendMessageW(hwnd, WM_SETTEXT, 0, LPARAM(text != nullptr ? text : L"")) ? TRUE : FALSE;
}

std::wstring GetWindowTextW(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w == nullptr ? std::wstring() : w->text;
}

// Searches direct children, so the controls of a page are found through the page and not through
// its sheet. When two children share an id, the first one wins.
HWND GetDlgItem(HWND dialog, int id) {
    Window* d = detail::FindOrFail(dialog);
    if (d == nullptr) return nullptr;
    for (HWND kid : d->children) {
        Window* k = Registry::Get().Find(kid);
        if (k != nullptr && k->id == id) return kid;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w == nullptr ? 0 : w->id;
}

HWND GetParent(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w == nullptr ? nullptr : w->parent;
}

// A child has a parent and no owner, so it yields null here whatever its `owner` field holds.
HWND GetOwner(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w == nullptr || w->parent != nullptr ? nullptr : w->owner;
}

BOOL IsChildWindow(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w != nullptr && w->parent != nullptr ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr || rect == nullptr) return FALSE;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// For a child this is the rect in the parent's client area, not on the screen. CreateWizardSheet
// relies on that when it measures the button row.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr || rect == nullptr) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height) {
    Window* w = detail::FindOrFail(hwnd);
    // A negative size is refused, so MoveWindow keeps right >= left and bottom >= top.
    if (w == nullptr || width < 0 || height < 0) return FALSE;
    w->rect = RECT{x, y, x + width, y + height};
    detail::Mirror(hwnd, Change::kRect);
    return TRUE;
}

// For top-level windows, whose rects are on the screen. It centres over the top-level window of
// `relativeTo`, or over the owner when that is null.
BOOL CenterWindow(HWND hwnd, HWND relativeTo) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr || w->parent != nullptr) return FALSE;
    HWND over = relativeTo != nullptr ? detail::TopLevelOf(relativeTo) : w->owner;
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // Used when there is no window to centre over. A 400 by 300 dialog then lands at x = (1280 -
    // 400) / 2 = 440 and y = (1024 - 300) / 2 = 362.
    RECT area{0, 0, 1280, 1024};
    if (Window* o = over ? Registry::Get().Find(over) : nullptr) area = o->rect;
    LONG x = area.left + (area.right - area.left - width) / 2;
    LONG y = area.top + (area.bottom - area.top - height) / 2;
    w->rect = RECT{x, y, x + width, y + height};
    if (w->native != nullptr) CurrentBackend().Center(hwnd, over);
    return TRUE;
}

// Focus is remembered per dialog, and the result is the control that had it before in the nearest
// dialog. Passing a dialog changes nothing and returns its current focus.
HWND SetFocus(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return nullptr;
    HWND dialog = w->kind == Kind::kDialog ? hwnd : detail::DialogOf(w->parent);
    Window* d = Registry::Get().Find(dialog);
    if (d == nullptr) return nullptr;
    HWND previous = d->focus;
    if (w->kind != Kind::kDialog) {
        // The sheet must record the focus as well as the page, because IsDialogMessageW and
        // moveFocus ask the dialog that runs the loop.
        d->focus = hwnd;
        // Pages pass the focus on to their sheet.
        for (Window* up = d; up != nullptr && up->child && up->parent != nullptr;) {
            up = Registry::Get().Find(detail::DialogOf(up->parent));
            if (up != nullptr) up->focus = hwnd;
        }
        detail::Mirror(hwnd, Change::kFocus);
    }
    return previous;
}

HWND GetFocusIn(HWND dialog) {
    Window* d = detail::FindOrFail(dialog);
    return d == nullptr ? nullptr : d->focus;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? SetWindowTextW(item, text) : FALSE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? UINT(ui::SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) return FALSE;
    ui::SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

// Runs the handler at once on the calling thread, which must be the window's own. A handler
// replaces the default procedure entirely, so it has to call DefDialogProcW or DefWindowProcW
// itself for what it does not handle.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = hwnd != nullptr ? Registry::Get().Find(hwnd) : nullptr;
    if (w == nullptr) return ::SendMessageW(hwnd, msg, wParam, lParam);
    if (WindowHandler* handler = w->handler) return handler->OnMessage(hwnd, msg, wParam, lParam);
    return w->kind == Kind::kDialog ? DefDialogProcW(hwnd, msg, wParam, lParam)
                                    : ui::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Usable from any thread: the message goes to the queue of the thread that made the window.
// Delivery comes later, so whatever wParam or lParam points to must live until then.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::thread::id thread;
    if (hwnd == nullptr || !Registry::Get().ThreadOf(hwnd, thread)) {
        return ::PostMessageW(hwnd, msg, wParam, lParam);
    }
    detail::QueueFor(thread).Post(::MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return 0;
    switch (msg) {
        case WM_SETTEXT: {
            w->text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : L"";
            detail::Mirror(hwnd, Change::kText);
            // The parent hears of changes made by code as well as by the user. This comes last
            // because its handler may destroy the edit, after which `w` must not be used.
            if (w->kind == Kind::kEdit && w->parent != nullptr) {
                ui::SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(WORD(w->id), EN_CHANGE),
                                 LPARAM(hwnd));
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            // A size of 0 must leave here, because the subtraction below would wrap around to a
            // huge count.
            if (buffer == nullptr || wParam == 0) return 0;
            // wParam counts the terminator: "hello" with wParam 4 copies min(5, 3) = 3 characters,
            // writes the terminator after "hel" and returns 3.
            size_t n = std::min(w->text.size(), size_t(wParam) - 1);
            w->text.copy(buffer, n);
            buffer[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return LRESULT(w->text.size());
        case WM_HELP:
            // Help climbs from parent to parent until a handler keeps it; a top-level window that
            // does not handle it answers 0.
            return w->parent != nullptr ? ui::SendMessageW(w->parent, WM_HELP, wParam, lParam) : 0;
        case BM_GETCHECK:
            return w->kind == Kind::kCheckBox || w->kind == Kind::kRadio ? w->check : 0;
        case BM_SETCHECK:
            // Sets the state without telling the parent and without clearing the other radios of
            // the group; that is the work of click(). Values other than BST_CHECKED count as
            // unchecked.
            if ((w->kind == Kind::kCheckBox || w->kind == Kind::kRadio) && w->check != int(wParam)) {
                w->check = int(wParam) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
                detail::Mirror(hwnd, Change::kCheck);
            }
            return 0;
        case BM_CLICK:
        case detail::UIM_CLICK:
            click(hwnd);
            return 0;
        // input::EditChanged has already stored the text, so what remains is to notify the parent.
        // Nothing is mirrored back to the backend, where the change began.
        case detail::UIM_EDITED:
            if (w->kind == Kind::kEdit && w->parent != nullptr) {
                ui::SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(WORD(w->id), EN_CHANGE),
                                 LPARAM(hwnd));
            }
            return 0;
        case detail::UIM_FOCUSED:
            SetFocus(hwnd);
            return 0;
        default:
            break;
    }
    if (w->kind == Kind::kProgress) {
        switch (msg) {
            case PBM_SETRANGE32: {
                // The old range is packed as two words, low end first: 0 to 100 gives 100 << 16 =
                // 0x640000. Ends beyond 16 bits are cut in this answer but not in the stored
                // range.
                LRESULT previous =
                    LRESULT(DWORD(WORD(w->rangeLow)) | (DWORD(WORD(w->rangeHigh)) << 16));
                w->rangeLow = int(wParam);
                w->rangeHigh = int(lParam);
                // Swapped ends are put in order, because std::clamp requires low <= high here and
                // in PBM_SETPOS.
                if (w->rangeHigh < w->rangeLow) std::swap(w->rangeLow, w->rangeHigh);
                w->position = std::clamp(w->position, w->rangeLow, w->rangeHigh);
                detail::Mirror(hwnd, Change::kProgress);
                return previous;
            }
            case PBM_SETRANGE:
                return ui::DefWindowProcW(hwnd, PBM_SETRANGE32, LOWORD(DWORD_PTR(lParam)),
                                          HIWORD(DWORD_PTR(lParam)));
            case PBM_SETPOS: {
                int previous = w->position;
                w->position = std::clamp(int(wParam), w->rangeLow, w->rangeHigh);
                if (previous != w->position) detail::Mirror(hwnd, Change::kProgress);
                return previous;
            }
            case PBM_DELTAPOS:
                // Stops at the ends, unlike PBM_STEPIT: 95 plus 10 in 0 to 100 gives 100.
                return ui::DefWindowProcW(hwnd, PBM_SETPOS, WPARAM(w->position + int(wParam)), 0);
            case PBM_SETSTEP: {
                int previous = w->step;
                w->step = int(wParam);
                return previous;
            }
            case PBM_STEPIT: {
                int previous = w->position;
                // Steps past an end wrap around and keep the excess. In 0 to 100, position 95 with
                // step 10 reaches 105 and becomes 0 + 5 % 100 = 5; position 5 with step -10
                // reaches -5 and becomes 100 - 5 % 100 = 95. Landing exactly on an end does not
                // wrap.
                long span = long(w->rangeHigh) - w->rangeLow;
                long next = long(w->position) + w->step;
                // An empty range has one position, and `% span` would divide by zero.
                if (span == 0) {
                    next = w->rangeLow;
                } else if (next > w->rangeHigh) {
                    next = w->rangeLow + (next - w->rangeHigh) % span;
                } else if (next < w->rangeLow) {
                    next = w->rangeHigh - (w->rangeLow - next) % span;
                }
                w->position = int(next);
                if (previous != w->position) detail::Mirror(hwnd, Change::kProgress);
                return previous;
            }
            case PBM_GETPOS:
                return w->position;
            case PBM_GETRANGE:
                return wParam ? w->rangeLow : w->rangeHigh;
            default:
                break;
        }
    }
    return 0;
}

LRESULT DefDialogProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return 0;
    // A sheet's own buttons and PSM_* messages come first. They can run page code that destroys
    // the sheet, so the pointer is fetched again before going on.
    if (w->sheet) {
        LRESULT result = 0;
        if (detail::SheetDefaultProc(hwnd, msg, wParam, lParam, result)) return result;
        w = Registry::Get().Find(hwnd);
        if (w == nullptr) return 0;
    }
    switch (msg) {
        // Closing counts as pressing Cancel, so a disabled cancel button also blocks it. In a
        // sheet the command comes back through SheetDefaultProc as PSBTN_CANCEL, which lets the
        // active page refuse. With no cancel button the command is still sent, with a null lParam.
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(hwnd, IDCANCEL);
            if (cancel != nullptr && !IsWindowEnabled(cancel)) return 0;
            ui::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // DC_HASDEFID in the high word tells IsDialogMessageW that the low word is a real id.
            return LRESULT(DWORD(WORD(w->defaultId)) | (DWORD(DC_HASDEFID) << 16));
        case DM_SETDEFID:
            w->defaultId = int(wParam);
            return TRUE;
        case WM_NEXTDLGCTL:
            // wParam is a window handle just when lParam is nonzero.
            if (lParam != 0) SetFocus(reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_INITDIALOG:
            return TRUE;
        default:
            // WM_COMMAND has no default action here, so the handler of a plain dialog must call
            // EndDialog itself.
            return ui::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The handler is not owned: it must outlive the window or be replaced before it goes. The previous
// one is returned so that a caller can pass messages on or restore it.
WindowHandler* SetWindowHandler(HWND hwnd, WindowHandler* handler) {
    Window* w = detail::FindOrFail(hwnd);
    if (w == nullptr) return nullptr;
    WindowHandler* previous = w->handler;
    w->handler = handler;
    return previous;
}

WindowHandler* GetWindowHandler(HWND hwnd) {
    Window* w = detail::FindOrFail(hwnd);
    return w == nullptr ? nullptr : w->handler;
}

int AddDestroyListener(std::function<void(HWND)> listener) {
    win::CheckedLock lock(g_listenerMu);
    // Ids count up and are not reused after a removal, so an old id cannot remove a newer
    // listener.
    int id = g_nextListener++;
    g_listeners.emplace_back(id, std::move(listener));
    return id;
}

void RemoveDestroyListener(int id) {
    win::CheckedLock lock(g_listenerMu);
    g_listeners.erase(std::remove_if(g_listeners.begin(), g_listeners.end(),
                                     [id](auto& entry) { return entry.first == id; }),
                      g_listeners.end());
}

// Device contexts: a small table of which window each DC measures for.
namespace {
win::CheckedMutex g_dcMu{"window.cpp's g_dcMu"};
std::unordered_map<HDC, HWND> g_dcs QOR_GUARDED_BY(g_dcMu);
uintptr_t g_nextDc QOR_GUARDED_BY(g_dcMu) = 0x20000;
}  // namespace

// The handle is a counter value and points to nothing: the first is 0x20004 and each later one is
// 4 higher. A null window is accepted and gives a DC tied to no window.
HDC GetDC(HWND hwnd) {
    if (hwnd != nullptr && detail::FindOrFail(hwnd) == nullptr) return nullptr;
    win::CheckedLock lock(g_dcMu);
    g_nextDc += 4;
    HDC dc = reinterpret_cast<HDC>(g_nextDc);
    g_dcs[dc] = hwnd;
    return dc;
}

int ReleaseDC(HWND, HDC dc) {
    win::CheckedLock lock(g_dcMu);
    // The entry goes by the DC alone; releasing the same DC twice returns 0 the second time.
    return g_dcs.erase(dc) ? 1 : 0;
}

// Returns -1 for a DC that is unknown or already released. The lock covers the lookup alone, so
// neither the registry nor the backend is called under it.
int GetTextWidth(HDC dc, std::wstring_view text) {
    HWND hwnd;
    {
        win::CheckedLock lock(g_dcMu);
        auto it = g_dcs.find(dc);
        if (it == g_dcs.end()) return -1;
        hwnd = it->second;
    }
    // The window may have been destroyed since GetDC; the text is then measured as for a DC
    // without a window.
    if (hwnd != nullptr && Registry::Get().Find(hwnd) == nullptr) hwnd = nullptr;
    return CurrentBackend().MeasureText(hwnd, text);
}

}  // namespace ui
