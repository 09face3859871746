// The seam between the toolkit and what shows its windows.
//
// The toolkit keeps the whole state of every window (texts, checks, ranges, enabled and
// visible flags, focus, positions) and its behaviour; a backend only mirrors that state on
// screen and turns the user's input into messages (through the calls of user_input.h). Two
// backends exist: headless (headless.h), which records every call and answers from a script,
// and wxWidgets (wx_backend.h), which shows real windows.
//
// All calls come from the thread that owns the windows, except Wake.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

enum class Change { kText, kEnabled, kVisible, kCheck, kProgress, kRect, kFocus };

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = MB_OK;
};
// The button a box of this type answers with when nobody is there to press one: its first.
int DefaultAnswer(UINT type);

struct FileFilter {
    std::wstring description;
    std::wstring patterns;  // "*.mdb;*.accdb"
};

struct FileChooserRequest {
    HWND window = nullptr;  // the chooser's own window (its text is the title)
    HWND owner = nullptr;
    bool open = true;  // open (true) or save-as chooser
    std::wstring title;
    std::wstring initialPath;  // a file or a folder
    std::wstring defaultExtension;
    std::vector<FileFilter> filters;
    bool fileMustExist = false;
    bool overwritePrompt = false;
    std::wstring chosenPath;  // out
};

struct FolderChooserRequest {
    HWND window = nullptr;
    HWND owner = nullptr;
    std::wstring title;
    std::wstring initialPath;
    std::wstring chosenPath;  // out
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;

    // Average character width and height of the dialog font, in pixels (the dialog base units).
    virtual SIZE BaseUnits() = 0;
    // Makes the native form of a dialog (popup or child) and of its controls, as they stand.
    virtual bool CreateNative(HWND dialog) = 0;
    // Removes the native form of a dialog and everything inside it.
    virtual void DestroyNative(HWND dialog) = 0;
    virtual void Update(HWND window, Change what) = 0;
    // The toolkit has moved a top-level window to the centre of `relativeTo` (or the screen).
    virtual void Center(HWND window, HWND relativeTo) = 0;
    virtual int MeasureText(HWND window, std::wstring_view text) = 0;
    // Turns pending native events into messages, without waiting.
    virtual void PollNative() = 0;
    // Waits until there is input for a modal loop (native events, or a message posted from
    // another thread through Wake).
    virtual void WaitForInput() = 0;
    // Any thread: a message was posted; a waiting WaitForInput returns.
    virtual void Wake() = 0;

    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // One showing of a file chooser: true with chosenPath set, false when cancelled.
    virtual bool ChooseFile(FileChooserRequest& request) = 0;
    virtual bool ChooseFolder(FolderChooserRequest& request) = 0;
    // Opens a topic of a help file; false when it cannot be shown.
    virtual bool ShowHelp(const std::wstring& file, const std::wstring& topic) = 0;
    // Saves what the window shows as a PNG file; false when the backend cannot.
    virtual bool SaveImage(HWND window, const std::string& pngPath) = 0;
};

// The backend in use. The first call picks one when none was set: QOR_UI_BACKEND
// ("headless" or "wx") when set, else wxWidgets when a display is reachable, else headless.
Backend& CurrentBackend();
// Installs a backend; REQUIRES no window exists. Returns the previous one.
std::unique_ptr<Backend> SetBackend(std::unique_ptr<Backend> backend);

// Makes a backend by name ("headless", "wx", "terminal" on standard error); null when it is
// unknown or cannot start (wx without a display).
std::unique_ptr<Backend> MakeBackend(const std::string& name);

}  // namespace ui
