// Resources of a module: string table, dialog templates and icons, by numeric id.
//
// A resource module is a shared library that exports the C function `QorResourceDirectory`
// (QOR_RESOURCE_ENTRY) returning its RES_DIRECTORY: plain, read-only data that lives as long
// as the module is loaded. Any module may carry resources; one without the entry has none.
//
// Promised behaviour:
// - LoadStringW(module, id, buffer, size): copies the string with that id, cut to size - 1
//   characters and terminated, and returns the number of characters copied. With size 0 the
//   buffer receives a pointer to the read-only text (as a const wchar_t*) and the result is its
//   length. A missing id, a null module or a module without resources gives 0 (and an empty
//   buffer when size > 0) with ERROR_RESOURCE_NAME_NOT_FOUND.
// - FindDialogResource / FindIconResource: the template or icon with that id, or null with
//   ERROR_RESOURCE_NAME_NOT_FOUND.
// - A null module means the program itself.
#pragma once

#include <string>

#include "platform/win/types.h"

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

extern "C" {

struct RES_STRING {
    UINT id;
    const wchar_t* text;
};

// Kinds of dialog item.
enum : UINT {
    RES_STATIC = 1,         // text label
    RES_EDIT = 2,           // single-line edit field
    RES_PUSHBUTTON = 3,     // push button
    RES_DEFPUSHBUTTON = 4,  // the dialog's default push button (Enter)
    RES_CHECKBOX = 5,       // check box that toggles itself
    RES_RADIOBUTTON = 6,    // radio button that checks itself and clears its group
    RES_GROUPBOX = 7,       // frame with a caption
    RES_PROGRESS = 8,       // progress bar, range 0 to 100 at creation
    RES_ICON = 9,           // icon; `text` holds the icon id in decimal
};

// Item and dialog style bits.
enum : DWORD {
    RES_DISABLED = 0x0001,  // created disabled
    RES_HIDDEN = 0x0002,    // created hidden
    RES_TABSTOP = 0x0004,   // reached by Tab; the first one gets the focus
    RES_GROUP = 0x0008,     // starts a group (radio buttons)
    RES_CENTER = 0x0010,    // text centred
    RES_RIGHT = 0x0020,     // text right-aligned
    RES_READONLY = 0x0040,  // edit that cannot be typed into
    RES_NOWRAP = 0x0080,    // label kept on one line
    RES_CHILD = 0x0100,     // dialog: a child page (property page) rather than a popup
    RES_CHECKED = 0x0200,   // check box or radio button checked at creation
};

// Positions and sizes are in dialog units: a quarter of the average character width
// horizontally, an eighth of the character height vertically.
struct RES_DIALOG_ITEM {
    UINT kind;
    int id;
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;
};

struct RES_DIALOG {
    UINT id;
    const wchar_t* caption;
    short cx, cy;
    DWORD style;
    UINT itemCount;
    const RES_DIALOG_ITEM* items;
};

// An icon as rows of characters, one per pixel, each looked up in `palette`: a list of
// "c#rrggbb" entries where c is the pixel character; a character not in it is transparent.
struct RES_ICON_IMAGE {
    UINT id;
    UINT width, height;
    const char* palette;
    const char* const* rows;
};

constexpr UINT RES_DIRECTORY_MAGIC = 0x51524553;  // "QRES"
constexpr UINT RES_DIRECTORY_VERSION = 1;

struct RES_DIRECTORY {
    UINT magic;
    UINT version;
    UINT stringCount;
    const RES_STRING* strings;
    UINT dialogCount;
    const RES_DIALOG* dialogs;
    UINT iconCount;
    const RES_ICON_IMAGE* icons;
};

using QOR_RESOURCE_ENTRY = const RES_DIRECTORY* (*)();

}  // extern "C"

// The symbol a resource module exports.
#define QOR_RESOURCE_ENTRY_NAME "QorResourceDirectory"

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
const RES_DIALOG* FindDialogResource(HINSTANCE module, UINT id);
const RES_ICON_IMAGE* FindIconResource(HINSTANCE module, UINT id);

namespace win {

// The string with that id; empty when it is missing.
std::wstring LoadResourceString(HINSTANCE module, UINT id);
// The module's directory, or null when it carries no (or no valid) resources.
const RES_DIRECTORY* ResourceDirectory(HINSTANCE module);

}  // namespace win
