// Dialogs from templates.
#include <cwchar>

#include "platform/ui/core/registry.h"
#include "platform/ui/dialog_template.h"

namespace ui {

using detail::Kind;
using detail::Registry;
using detail::Window;

namespace {

// Both push button kinds map to kButton; which one is the default is kept in the dialog's
// defaultId. Unknown kinds become plain static controls.
Kind kindOf(UINT resourceKind) {
    switch (resourceKind) {
        case RES_EDIT:
            return Kind::kEdit;
        case RES_PUSHBUTTON:
        case RES_DEFPUSHBUTTON:
            return Kind::kButton;
        case RES_CHECKBOX:
            return Kind::kCheckBox;
        case RES_RADIOBUTTON:
            return Kind::kRadio;
        case RES_GROUPBOX:
            return Kind::kGroupBox;
        case RES_PROGRESS:
            return Kind::kProgress;
        case RES_ICON:
            return Kind::kIcon;
        default:
            return Kind::kStatic;
    }
}

// Sizes are converted on their own, so equal controls stay equally large wherever they stand. With
// a base width of 6, x 1 and cx 1 give 2 to 4, while converting the sum 2 would put the right edge
// at 3.
RECT unitsToPixels(short x, short y, short cx, short cy) {
    LONG left = DialogUnitsToPixelsX(x), top = DialogUnitsToPixelsY(y);
    return RECT{left, top, left + DialogUnitsToPixelsX(cx), top + DialogUnitsToPixelsY(cy)};
}

}  // namespace

int DialogUnitsToPixelsX(int units) {
    // Rounded as MulDiv rounds: half away from zero.
    long base = CurrentBackend().BaseUnits().cx;
    // One horizontal unit is a quarter of the base width. With a base of 7, 5 units are 35, and
    // (35 + 2) / 4 gives 9 for 8.75. Negative values are negated first because integer division
    // truncates toward zero, so -5 gives -9.
    long v = long(units) * base;
    return int(v >= 0 ? (v + 2) / 4 : -((-v + 2) / 4));
}

int DialogUnitsToPixelsY(int units) {
    long base = CurrentBackend().BaseUnits().cy;
    // One vertical unit is an eighth of the base height: 3 units at a base of 13 are 39, and (39 +
    // 4) / 8 gives 5.
    long v = long(units) * base;
    return int(v >= 0 ? (v + 4) / 8 : -((-v + 4) / 8));
}

DialogTemplate TemplateFromResource(const RES_DIALOG& resource, HINSTANCE module) {
    DialogTemplate t;
    t.id = resource.id;
    // Texts are copied into the template, with null becoming empty.
    t.caption = resource.caption != nullptr ? resource.caption : L"";
    t.cx = resource.cx;
    t.cy = resource.cy;
    t.style = resource.style;
    t.module = module;
    for (UINT i = 0; i < resource.itemCount; ++i) {
        const RES_DIALOG_ITEM& item = resource.items[i];
        t.controls.push_back(ControlTemplate{item.kind, item.id, item.text != nullptr ? item.text : L"",
                                             item.x, item.y, item.cx, item.cy, item.style});
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE module, UINT id) {
    const RES_DIALOG* resource = FindDialogResource(module, id);
    if (resource == nullptr) return std::nullopt;
    return TemplateFromResource(*resource, module);
}

HWND CreateDialogFromTemplate(const DialogTemplate& t, HWND owner, WindowHandler* handler,
                              LPARAM initParam) {
    bool child = (t.style & RES_CHILD) != 0;
    // A child dialog cannot exist without a live parent and fails here, while a popup whose owner
    // is gone is simply made without one.
    if (child && (owner == nullptr || !ui::IsWindow(owner))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (owner != nullptr && !ui::IsWindow(owner)) owner = nullptr;

    auto dialog = std::make_unique<Window>();
    dialog->kind = Kind::kDialog;
    dialog->id = child ? int(t.id) : 0;
    dialog->child = child;
    dialog->parent = child ? owner : nullptr;
    dialog->owner = child ? nullptr : owner;
    dialog->text = t.caption;
    dialog->style = t.style;
    dialog->module = t.module;
    dialog->templateId = t.id;
    dialog->rect = unitsToPixels(0, 0, t.cx, t.cy);
    // Ownership passes to the registry; from here on the dialog is reached through its handle.
    HWND hwnd = Registry::Get().Insert(std::move(dialog));
    if (child) {
        if (Window* p = Registry::Get().Find(owner)) p->children.push_back(hwnd);
    }

    HWND focus = nullptr;
    for (const ControlTemplate& c : t.controls) {
        auto control = std::make_unique<Window>();
        control->kind = kindOf(c.kind);
        control->id = c.id;
        control->parent = hwnd;
        control->style = c.style;
        control->enabled = (c.style & RES_DISABLED) == 0;
        control->visible = (c.style & RES_HIDDEN) == 0;
        control->check = (c.style & RES_CHECKED) ? BST_CHECKED : BST_UNCHECKED;
        control->rect = unitsToPixels(c.x, c.y, c.cx, c.cy);
        control->module = t.module;
        if (control->kind == Kind::kIcon) {
            // An icon's text is its resource id in decimal: "128" gives 128, and text that does
            // not start with a number gives 0.
            control->iconId = UINT(std::wcstoul(c.text.c_str(), nullptr, 10));
        } else {
            control->text = c.text;
        }
        bool takesFocus = control->enabled && control->visible && (c.style & RES_TABSTOP);
        HWND ch = Registry::Get().Insert(std::move(control));
        Window* d = Registry::Get().Find(hwnd);
        d->children.push_back(ch);
        // If several controls are default push buttons, the last one wins; for focus it is the
        // first enabled, visible tab stop.
        if (c.kind == RES_DEFPUSHBUTTON) d->defaultId = c.id;
        if (focus == nullptr && takesFocus) focus = ch;
    }
    Window* d = Registry::Get().Find(hwnd);
    d->focus = focus;
    // Attached only after the controls exist, so the handler never sees a half-built dialog.
    d->handler = handler;

    // Comes after all state is set, since the backend builds the native form from the windows as
    // they stand. On failure the handler is detached before the destroy, so it gets no messages
    // for a dialog it was never told to initialise.
    if (!CurrentBackend().CreateNative(hwnd)) {
        if (Window* x = Registry::Get().Find(hwnd)) x->handler = nullptr;
        ui::DestroyWindow(hwnd);
        // Set after DestroyWindow so that nothing in there can overwrite the error.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The handler's answer is not used; the initial focus is already stored and is passed along in
    // wParam.
    ui::SendMessageW(hwnd, WM_INITDIALOG, WPARAM(focus), initParam);
    // The handler may have destroyed the dialog during WM_INITDIALOG, so a null answer does not
    // always mean that creation failed.
    return ui::IsWindow(hwnd) ? hwnd : nullptr;
}

INT_PTR DialogBoxIndirectParamW(const DialogTemplate& t, HWND owner, WindowHandler* handler,
                                LPARAM initParam) {
    HWND hwnd = CreateDialogFromTemplate(t, owner, handler, initParam);
    if (hwnd == nullptr) return -1;
    INT_PTR result = RunModalLoop(hwnd);
    // The dialog may already be gone when the modal loop returns.
    if (ui::IsWindow(hwnd)) ui::DestroyWindow(hwnd);
    return result;
}

}  // namespace ui
