// Message boxes, the file and folder choosers, help topics and path compaction.
//
// Promised behaviour:
// - Each chooser and message box is modal to its owner: the owner (its top-level window) is
//   disabled while it shows when it was enabled, and enabled again afterwards; an owner that
//   was disabled stays disabled.
// - MessageBoxW answers the id of the button pressed (IDOK, IDCANCEL, IDYES, ...). A null
//   caption is "Error".
// - RunFileChooser shows the chooser until the user cancels or picks a name that passes:
//   with fileMustExist a name that is no existing file is refused with a message and the
//   chooser shows again; then `veto` (when given) is asked: non-zero keeps the chooser open
//   (it shows again at that name), 0 accepts.
// - SHBrowseForFolderW: the callback gets BFFM_INITIALIZED with the chooser's window first;
//   BFFM_SETSELECTIONW (wParam TRUE, lParam the path) sent to that window sets the folder the
//   chooser starts at. The answer is an item list to be freed with ILFree, or null when the
//   user cancelled. SHGetPathFromIDListW copies the folder's path into a buffer of MAX_PATH
//   characters; a longer path is refused (FALSE, empty buffer), never cut or overrun.
// - HtmlHelpW with HH_DISPLAY_TOPIC opens "file::/topic" (the part before "::" names the help
//   file; an empty part or a missing file gives no window); the answer is the help window or
//   null.
// - PathCompactPathW shortens a path to `width` pixels in the DC's font by putting "..." in
//   place of the middle, keeping the start and the last component; when even "...\name" does
//   not fit, the name itself is cut and ends in "...". The text only gets shorter, so the
//   buffer holding the path always holds the result, whatever the path's length. TRUE unless
//   the path or the DC is null.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/backend.h"
#include "platform/ui/window.h"

namespace ui {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Answers IDOK with request.chosenPath set, or IDCANCEL. `request.window` is made by the call
// (a window that stands for the chooser while it shows; message boxes of the veto are owned by
// it) unless the caller made one; `onShow` runs once with it before the chooser first shows.
INT_PTR RunFileChooser(FileChooserRequest& request, const std::function<BOOL()>& veto,
                       const std::function<void(HWND)>& onShow = {});

// Whether a path names an existing plain file (used by fileMustExist).
bool FileExistsForChooser(const std::wstring& path);

// Folder chooser, shell-style.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;

struct ITEMIDLIST_ABSOLUTE;
using PIDLIST_ABSOLUTE = ITEMIDLIST_ABSOLUTE*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST_ABSOLUTE*;
using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner = nullptr;
    PCIDLIST_ABSOLUTE pidlRoot = nullptr;
    LPWSTR pszDisplayName = nullptr;  // MAX_PATH characters: the chosen folder's name
    LPCWSTR lpszTitle = nullptr;
    UINT ulFlags = 0;
    BFFCALLBACK lpfn = nullptr;
    LPARAM lParam = 0;
    int iImage = 0;
};

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
void ILFree(PIDLIST_ABSOLUTE list);

// Help.
constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

// Path compaction.
BOOL PathCompactPathW(HDC dc, LPWSTR path, UINT width);
// The same on a string, with any measure of text width.
std::wstring CompactPath(std::wstring_view path, int width,
                         const std::function<int(std::wstring_view)>& measure);

}  // namespace ui
