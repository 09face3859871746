// The headless backend: shows nothing, records every call the toolkit makes, and answers
// from a script. It is the backend of the tests.
//
// - Text metrics are fixed: every character is `charWidth` pixels wide (6 unless changed),
//   the dialog base units are 6 x 13 pixels.
// - Message boxes, file and folder choosers and help answer from queues filled by the test;
//   an empty queue answers the first button of a message box, cancels a chooser and opens no
//   help.
// - A modal loop that waits for input runs the next scripted step (WhenModal) with the
//   window that runs modally; when no step is left, the loop's window is ended with IDCANCEL
//   and "script-exhausted" is recorded, so a test never hangs.
// - User input (Click, PressKey, Type, CloseBox) is posted as a native event would be: the
//   program sees it at its next pump.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/win/sync.h"

namespace ui::headless {

struct Call {
    Call(std::string op_ = {}, HWND hwnd_ = nullptr, int id_ = 0, std::wstring text_ = {},
         std::wstring text2_ = {}, long long a_ = 0, long long b_ = 0, long long c_ = 0)
        : op(std::move(op_)),
          hwnd(hwnd_),
          id(id_),
          text(std::move(text_)),
          text2(std::move(text2_)),
          a(a_),
          b(b_),
          c(c_) {}
    std::string op;  // create, destroy, text, enable, show, check, progress, rect, focus,
                     // center, messagebox, choosefile, choosefolder, help, image,
                     // script-exhausted
    HWND hwnd = nullptr;
    int id = 0;                     // control id, or the template id of a dialog
    std::wstring text;              // text, caption, path, help file
    std::wstring text2;             // message box caption, help topic, chooser title
    long long a = 0, b = 0, c = 0;  // enabled/visible/check, range low/high/position, box type
};

class Backend : public ui::Backend {
public:
    const char* Name() const override { return "headless"; }
    SIZE BaseUnits() override { return SIZE{6, 13}; }
    bool CreateNative(HWND dialog) override;
    void DestroyNative(HWND dialog) override;
    void Update(HWND window, Change what) override;
    void Center(HWND window, HWND relativeTo) override;
    int MeasureText(HWND window, std::wstring_view text) override;
    void PollNative() override {}
    void WaitForInput() override;
    void Wake() override {}
    int MessageBox(const MessageBoxRequest& request) override;
    bool ChooseFile(FileChooserRequest& request) override;
    bool ChooseFolder(FolderChooserRequest& request) override;
    bool ShowHelp(const std::wstring& file, const std::wstring& topic) override;
    bool SaveImage(HWND window, const std::string& pngPath) override;

    // The test side.
    std::vector<Call> Calls() const;
    std::vector<Call> CallsOf(const std::string& op) const;
    void ClearCalls();
    void AnswerMessageBox(int result);
    void AnswerFile(std::wstring path);    // an empty path cancels
    void AnswerFolder(std::wstring path);  // an empty path cancels
    void AnswerHelp(bool opens);
    void FailNextCreate();
    void WhenModal(std::function<void(HWND modal)> step);
    size_t PendingSteps() const;
    void SetCharWidth(int pixels);

private:
    void record(Call call);

    mutable win::CheckedMutex mu_{"the headless backend's mu_"};
    std::vector<Call> calls_ QOR_GUARDED_BY(mu_);
    std::deque<int> boxAnswers_ QOR_GUARDED_BY(mu_);
    std::deque<std::wstring> fileAnswers_ QOR_GUARDED_BY(mu_);
    std::deque<std::wstring> folderAnswers_ QOR_GUARDED_BY(mu_);
    std::deque<bool> helpAnswers_ QOR_GUARDED_BY(mu_);
    std::deque<std::function<void(HWND)>> steps_ QOR_GUARDED_BY(mu_);
    bool failNextCreate_ QOR_GUARDED_BY(mu_) = false;
    int charWidth_ QOR_GUARDED_BY(mu_) = 6;
};

// Installs a fresh headless backend for its lifetime and restores the previous one after.
// REQUIRES: no window exists when it is made or destroyed.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Backend& backend() { return *backend_; }

    // User input, posted now.
    static void Click(HWND dialog, int controlId);
    static void PressKey(HWND window, WPARAM virtualKey);
    static void Type(HWND dialog, int controlId, const std::wstring& text);
    static void CloseBox(HWND dialog);

private:
    Backend* backend_;
    std::unique_ptr<ui::Backend> previous_;
};

}  // namespace ui::headless
