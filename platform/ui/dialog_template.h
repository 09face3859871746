// Dialog templates: the layout of a dialog as data, in dialog units.
//
// Templates live in resource modules (platform/win/resource.h) under numeric ids; the toolkit
// reads them into DialogTemplate and builds windows from them with CreateDialogFromTemplate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "platform/win/resource.h"

namespace ui {

struct ControlTemplate {
    UINT kind = RES_STATIC;  // RES_STATIC ... RES_ICON
    int id = 0;
    std::wstring text;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;  // RES_* bits
};

struct DialogTemplate {
    UINT id = 0;
    std::wstring caption;
    short cx = 0, cy = 0;
    DWORD style = 0;  // RES_CHILD for a property page
    std::vector<ControlTemplate> controls;
    // The module the template came from (icons of RES_ICON items are looked up there).
    HINSTANCE module = nullptr;
};

// The template with that id in the module, or nothing.
std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE module, UINT id);
DialogTemplate TemplateFromResource(const RES_DIALOG& resource, HINSTANCE module);

// Makes a dialog and its controls from a template. A popup dialog (no RES_CHILD) gets `owner`
// as its owner and starts hidden; a child dialog is placed inside `owner` (its parent) at the
// top-left corner and starts hidden. The handler gets WM_INITDIALOG (wParam: the control that
// gets the focus, lParam: `initParam`) before the call returns. Null when the backend cannot
// make the window (ERROR_NOT_ENOUGH_MEMORY) or a child dialog has no parent.
HWND CreateDialogFromTemplate(const DialogTemplate& dialog, HWND owner, WindowHandler* handler,
                              LPARAM initParam = 0);

// A modal dialog from a template held in memory: makes it (as above), runs RunModalLoop and
// destroys the dialog. Answers the modal loop's result, or -1 when the dialog could not be
// made. The owner is not disabled (it may be a window of another process).
INT_PTR DialogBoxIndirectParamW(const DialogTemplate& dialog, HWND owner, WindowHandler* handler,
                                LPARAM initParam = 0);

// Pixels of a distance in dialog units, with the backend's dialog font.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

}  // namespace ui
