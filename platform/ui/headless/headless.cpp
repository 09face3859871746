/*
 * Records each request the toolkit makes of its backend and answers prompts from queued replies.
 * State is read from the Registry's Window objects when a call arrives, while the log, reply
 * queues and settings sit behind mu_. The prompt methods take their reply under the lock, release
 * it, and then record the request together with its outcome. Session's input functions bypass this
 * class and go straight to the input helpers.
 */
#include "platform/ui/headless.h"

#include "platform/ui/core/registry.h"
#include "platform/ui/user_input.h"
#include "platform/win/sync.h"

namespace ui::headless {

using detail::Registry;
using detail::Window;

// Takes mu_ itself, so callers end their own locked block before calling it.
void Backend::record(Call call) {
    win::CheckedLock lock(mu_);
    calls_.push_back(std::move(call));
}

// A handle the Registry doesn't know fails without leaving a record, unlike a scripted failure,
// which logs "create-failed".
bool Backend::CreateNative(HWND dialog) {
    Window* w = Registry::Get().Find(dialog);
    if (w == nullptr) return false;
    {
        win::CheckedLock lock(mu_);
        if (failNextCreate_) {
            // Cleared on use, so one creation fails. Being a flag and not a count, two
            // FailNextCreate calls in a row still fail just one.
            failNextCreate_ = false;
            // Pushed directly because mu_ is already held here and record() would lock it again.
            calls_.push_back(Call{"create-failed", dialog, int(w->templateId), w->text});
            return false;
        }
    }
    // Every window shares this one address: a non-null native says that the window was created,
    // but can't tell windows apart.
    static int nativeTag = 0;
    w->native = &nativeTag;
    record(Call{"create", dialog, int(w->templateId), w->text, {}, w->child ? 1 : 0});
    return true;
}

// The window may already be gone from the Registry; the call is still recorded, with template id
// 0.
void Backend::DestroyNative(HWND dialog) {
    Window* w = Registry::Get().Find(dialog);
    if (w != nullptr) w->native = nullptr;
    record(Call{"destroy", dialog, w != nullptr ? int(w->templateId) : 0});
}

// Copies the state at this moment into the record, so later changes to the window don't alter
// earlier entries.
void Backend::Update(HWND window, Change what) {
    Window* w = Registry::Get().Find(window);
    if (w == nullptr) return;
    Call call{{}, window, w->id};
    switch (what) {
        case Change::kText:
            call.op = "text";
            call.text = w->text;
            break;
        case Change::kEnabled:
            call.op = "enable";
            call.a = w->enabled;
            break;
        case Change::kVisible:
            call.op = "show";
            call.a = w->visible;
            break;
        case Change::kCheck:
            call.op = "check";
            call.a = w->check;
            break;
        case Change::kProgress:
            call.op = "progress";
            call.a = w->rangeLow;
            call.b = w->rangeHigh;
            call.c = w->position;
            break;
        case Change::kRect:
            call.op = "rect";
            // Size only, not position: left 10 and right 110 give a = 100, and a move without
            // resizing records the same numbers again.
            call.a = w->rect.right - w->rect.left;
            call.b = w->rect.bottom - w->rect.top;
            break;
        case Change::kFocus:
            call.op = "focus";
            break;
    }
    record(std::move(call));
}

void Backend::Center(HWND window, HWND relativeTo) {
    record(Call{"center", window, 0, {}, {}, relativeTo != nullptr ? 1 : 0});
}

int Backend::MeasureText(HWND, std::wstring_view text) {
    win::CheckedLock lock(mu_);
    // Line breaks count like other characters: with the width at 6, five characters measure 30
    // pixels.
    return int(text.size()) * charWidth_;
}

void Backend::WaitForInput() {
    std::function<void(HWND)> step;
    {
        win::CheckedLock lock(mu_);
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        }
    }
    HWND modal = ActiveModalWindow();
    if (step) {
        // Runs with mu_ released, so a step can read the calls, queue answers or add further steps
        // through this backend.
        step(modal);
        return;
    }
    record(Call{"script-exhausted", modal});
    // With no modal window there is nothing to end, and the record is the only effect.
    if (modal != nullptr) EndDialog(modal, IDCANCEL);
}

int Backend::MessageBox(const MessageBoxRequest& request) {
    int answer;
    {
        win::CheckedLock lock(mu_);
        if (boxAnswers_.empty()) {
            answer = DefaultAnswer(request.type);
        } else {
            answer = boxAnswers_.front();
            boxAnswers_.pop_front();
        }
    }
    record(Call{"messagebox", request.owner, 0, request.text, request.caption, request.type, answer});
    return answer;
}

// An empty queue and a queued empty path end alike: the record has empty text, chosenPath stays
// untouched and the result is false.
bool Backend::ChooseFile(FileChooserRequest& request) {
    std::wstring answer;
    {
        win::CheckedLock lock(mu_);
        if (!fileAnswers_.empty()) {
            answer = fileAnswers_.front();
            fileAnswers_.pop_front();
        }
    }
    record(Call{"choosefile", request.owner, 0, answer, request.title, request.open ? 1 : 0});
    if (answer.empty()) return false;
    request.chosenPath = answer;
    return true;
}

bool Backend::ChooseFolder(FolderChooserRequest& request) {
    std::wstring answer;
    {
        win::CheckedLock lock(mu_);
        if (!folderAnswers_.empty()) {
            answer = folderAnswers_.front();
            folderAnswers_.pop_front();
        }
    }
    Call call{"choosefolder", request.owner, 0, answer, request.title};
    record(call);
    // A second entry for the same request, holding the folder it starts from; one chooser
    // therefore adds two calls to the log.
    record(Call{"choosefolder-start", request.owner, 0, request.initialPath});
    if (answer.empty()) return false;
    request.chosenPath = answer;
    return true;
}

bool Backend::ShowHelp(const std::wstring& file, const std::wstring& topic) {
    bool opens = false;
    {
        win::CheckedLock lock(mu_);
        if (!helpAnswers_.empty()) {
            opens = helpAnswers_.front();
            helpAnswers_.pop_front();
        }
    }
    record(Call{"help", nullptr, 0, file, topic, opens ? 1 : 0});
    return opens;
}

// Writes no file and leaves the path out of the record; callers always get false.
bool Backend::SaveImage(HWND window, const std::string&) {
    record(Call{"image", window});
    return false;
}

// Returns a copy, which can be walked without the lock while new calls are being recorded.
std::vector<Call> Backend::Calls() const {
    win::CheckedLock lock(mu_);
    return calls_;
}

std::vector<Call> Backend::CallsOf(const std::string& op) const {
    win::CheckedLock lock(mu_);
    std::vector<Call> out;
    for (const Call& c : calls_) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

// Empties the log only; queued answers, steps, a pending create failure and the character width
// remain.
void Backend::ClearCalls() {
    win::CheckedLock lock(mu_);
    calls_.clear();
}

void Backend::AnswerMessageBox(int result) {
    win::CheckedLock lock(mu_);
    boxAnswers_.push_back(result);
}

void Backend::AnswerFile(std::wstring path) {
    win::CheckedLock lock(mu_);
    fileAnswers_.push_back(std::move(path));
}

void Backend::AnswerFolder(std::wstring path) {
    win::CheckedLock lock(mu_);
    folderAnswers_.push_back(std::move(path));
}

void Backend::AnswerHelp(bool opens) {
    win::CheckedLock lock(mu_);
    helpAnswers_.push_back(opens);
}

void Backend::FailNextCreate() {
    win::CheckedLock lock(mu_);
    failNextCreate_ = true;
}

void Backend::WhenModal(std::function<void(HWND)> step) {
    win::CheckedLock lock(mu_);
    steps_.push_back(std::move(step));
}

size_t Backend::PendingSteps() const {
    win::CheckedLock lock(mu_);
    return steps_.size();
}

// Affects later measurements only; BaseUnits stays 6 x 13.
void Backend::SetCharWidth(int pixels) {
    win::CheckedLock lock(mu_);
    charWidth_ = pixels;
}

Session::Session() {
    auto fresh = std::make_unique<Backend>();
    // The raw pointer is taken before ownership moves into SetBackend, and is valid only while
    // this backend stays installed.
    backend_ = fresh.get();
    previous_ = SetBackend(std::move(fresh));
}

Session::~Session() {
    // Put the previous backend back; ours goes with the returned pointer.
    SetBackend(std::move(previous_));
}

// An id with no control in the dialog is ignored silently, so a wrong id shows up only as input
// that had no effect.
void Session::Click(HWND dialog, int controlId) {
    HWND control = GetDlgItem(dialog, controlId);
    if (control != nullptr) input::Click(control);
}

void Session::PressKey(HWND window, WPARAM virtualKey) { input::Key(window, virtualKey); }

// Hands over the whole text as one edit change, not key by key; an unknown id is ignored as in
// Click.
void Session::Type(HWND dialog, int controlId, const std::wstring& text) {
    HWND control = GetDlgItem(dialog, controlId);
    if (control != nullptr) input::EditChanged(control, text);
}

void Session::CloseBox(HWND dialog) { input::Close(dialog); }

}  // namespace ui::headless
