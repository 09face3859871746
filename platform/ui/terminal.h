// The terminal backend: the program's dialogs as text on a terminal, for command-line
// programs.
//
// - Progress: every visible top-level dialog that has been shown for `delayMs` is drawn as
//   lines: its caption, then its visible static texts (those at one height on one line, left
//   to right) and a bar per progress control ("[#####.....]  50%"). kInPlace redraws the lines
//   where they stand (ANSI cursor moves; for a terminal), at most every `intervalMs`; kLines
//   writes the changed lines again at most every `intervalMs` (for a log); kNone draws
//   nothing. The last drawing of a dialog stays when it goes.
// - Message boxes are written as "caption: text" and answer their first button (IDOK, IDYES,
//   IDABORT, IDRETRY); file and folder choosers are cancelled; help opens nothing.
// - Interrupt (any thread): the user asked to stop. At the next pump of messages the topmost
//   visible and enabled dialog gets a click of its close box (WM_CLOSE, which is Cancel);
//   while no dialog is up, the request waits for one. A modal loop waiting for input polls
//   for it every 20 ms.
// - Text metrics as in the headless backend: 6 pixels a character, base units 6 x 13.
// All other calls come from the thread that owns the windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/backend.h"

namespace ui::terminal {

enum class Progress { kNone, kLines, kInPlace };

struct Options {
    int fd = 2;
    Progress progress = Progress::kInPlace;
    uint32_t intervalMs = 200;
    uint32_t delayMs = 500;
    int columns = 0;  // line width; 0: the terminal's, else 80
};

// The options for a descriptor: kInPlace on a terminal, kNone otherwise.
Options DefaultOptions(int fd);

class Backend : public ui::Backend {
public:
    explicit Backend(Options options);
    ~Backend() override;

    const char* Name() const override { return "terminal"; }
    SIZE BaseUnits() override { return SIZE{6, 13}; }
    bool CreateNative(HWND dialog) override;
    void DestroyNative(HWND dialog) override;
    void Update(HWND window, Change what) override;
    void Center(HWND, HWND) override {}
    int MeasureText(HWND, std::wstring_view text) override { return int(text.size()) * 6; }
    void PollNative() override;
    void WaitForInput() override;
    void Wake() override {}
    int MessageBox(const MessageBoxRequest& request) override;
    bool ChooseFile(FileChooserRequest&) override { return false; }
    bool ChooseFolder(FolderChooserRequest&) override { return false; }
    bool ShowHelp(const std::wstring&, const std::wstring&) override { return false; }
    bool SaveImage(HWND, const std::string&) override { return false; }

    // Any thread.
    void Interrupt() { interrupted_.store(true); }
    bool InterruptPending() const { return interrupted_.load(); }

    // The lines the dialogs show now, as they would be drawn (for tests and kLines).
    std::vector<std::string> Lines();
    // Draws now, whatever the interval and delay say.
    void Draw();

private:
    struct Shown {
        HWND dialog;
        uint64_t visibleSince;  // 0 while hidden
    };
    void maybeDraw();
    void write(const std::string& text);
    void erase();
    int columns();
    void visibleChanged(HWND dialog);

    Options options_;
    std::atomic<bool> interrupted_{false};
    std::vector<Shown> dialogs_;  // top-level dialogs with a native form, in creation order
    bool dirty_ = false;
    uint64_t lastDraw_ = 0;
    int drawnLines_ = 0;                // lines of the last in-place drawing
    std::vector<std::string> written_;  // the last drawing's lines
};

}  // namespace ui::terminal
