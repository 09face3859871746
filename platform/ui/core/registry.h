// Internal to platform/ui: the state of every window, and the table that maps handles to it.
//
// Design notes
//  1. The table (Registry) is guarded by its mutex; an entry is inserted by the thread that
//     makes the window and removed only by that thread (DestroyWindow).
//  2. The fields of a Window are touched only by its thread, so Find() may hand out a raw
//     pointer: it stays valid until that same thread destroys the window. Code that calls a
//     handler (which may destroy windows) looks the handle up again afterwards.
//  3. `thread` and `hwnd` are constant after creation; other threads read only them (and only
//     under the table's mutex).
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/window.h"
#include "platform/win/sync.h"

namespace ui::detail {

enum class Kind {
    kDialog,  // popup dialog or child page
    kStatic,
    kEdit,
    kButton,  // push button
    kCheckBox,
    kRadio,
    kGroupBox,
    kProgress,
    kIcon,
    kChooser,  // the window of a file or folder chooser while it shows
    kHelp,     // the help viewer
};

struct SheetState;

struct Window {
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Constant after creation.
    HWND hwnd = nullptr;
    Kind kind = Kind::kDialog;
    std::thread::id thread;
    DWORD threadId = 0;  // platform/win's id of `thread`

    int id = 0;
    HWND parent = nullptr;  // children: the containing window
    HWND owner = nullptr;   // top-level windows: the owner
    std::wstring text;
    DWORD style = 0;  // RES_* bits
    bool enabled = true;
    bool visible = false;
    RECT rect{};  // children: in the parent's client area; top-level: on the screen
    int check = BST_UNCHECKED;
    int rangeLow = 0, rangeHigh = 100, position = 0, step = 10;
    std::vector<HWND> children;
    WindowHandler* handler = nullptr;  // not owned
    HINSTANCE module = nullptr;        // where the template came from (icons)
    UINT templateId = 0;
    UINT iconId = 0;  // RES_ICON items

    // Dialogs.
    bool child = false;  // a child page
    int defaultId = IDOK;
    HWND focus = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    std::unique_ptr<SheetState> sheet;  // property sheets only

    void* native = nullptr;  // the backend's
};

class Registry {
public:
    static Registry& Get();

    HWND Insert(std::unique_ptr<Window> window);
    // REQUIRES: called on the window's thread; checked (QOR_LOCK_CHECKS builds) against the
    // thread Insert recorded. Null for an unknown handle.
    Window* Find(HWND hwnd);
    // The handle names a window of the toolkit; any thread may ask.
    bool Contains(HWND hwnd);
    std::unique_ptr<Window> Remove(HWND hwnd);
    // The owning thread of a window; false for an unknown handle.
    bool ThreadOf(HWND hwnd, std::thread::id& thread);
    // platform/win's id of the owning thread; 0 for an unknown handle.
    DWORD ThreadIdOf(HWND hwnd);
    // Top-level windows owned by `owner`.
    std::vector<HWND> OwnedBy(HWND owner);
    size_t Count();

private:
    Registry();

    win::CheckedMutex mu_{"the window registry's mu_"};
    std::unordered_map<HWND, std::unique_ptr<Window>> map_ QOR_GUARDED_BY(mu_);
};

// Makes the toolkit's windows reachable through platform/win's window calls (bridge.cpp).
void InstallWinBridge();

// The window, or null with ERROR_INVALID_WINDOW_HANDLE set.
Window* FindOrFail(HWND hwnd);

// Notifies the backend of a change of a window that has a native form.
void Mirror(HWND hwnd, Change what);

// The dialog a window is part of: itself for a dialog, else the nearest dialog ancestor.
HWND DialogOf(HWND hwnd);
// The top-level window of a window (itself when top-level).
HWND TopLevelOf(HWND hwnd);
// Whether `hwnd` is `ancestor` or inside it.
bool IsInside(HWND hwnd, HWND ancestor);

// Internal messages posted by user_input.h.
constexpr UINT UIM_CLICK = WM_APP + 0x3F00;
constexpr UINT UIM_EDITED = WM_APP + 0x3F01;
constexpr UINT UIM_FOCUSED = WM_APP + 0x3F02;

// The thread's stack of modal windows.
void PushModal(HWND hwnd);
void PopModal(HWND hwnd);

}  // namespace ui::detail
