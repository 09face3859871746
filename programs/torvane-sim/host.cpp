/*
 * Keeps the open drawings, the variables and two timed switches of the simulated host, and runs
 * queued command text on one thread. SendCommand queues text and wakes CommandLoop, which splits
 * it into lines for Execute. Execute calls the document methods, or RunScript, which feeds the
 * lines of a file back to Execute. The mutex is not recursive, so a method that locks it must not
 * be called with it held. Commands run only after Start, and Stop joins the thread before it
 * closes the documents.
 */
#include "programs/torvane-sim/host.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/shown_path.h"
#include "platform/win/text_file.h"

namespace torvane {

namespace {

// A command sent directly has depth 0 and the script it starts depth 1, so eight scripts can nest
// and a ninth is refused. This also ends a script that calls itself.
constexpr int kMaxScriptDepth = 8;

std::wstring Trim(std::wstring_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == L' ' || text[b] == L'\t' || text[b] == L'\r' || text[b] == L'\n'))
        ++b;
    while (e > b && (text[e - 1] == L' ' || text[e - 1] == L'\t' || text[e - 1] == L'\r' ||
                     text[e - 1] == L'\n'))
        --e;
    return std::wstring(text.substr(b, e - b));
}

// The text must already be upper case. A match has to end at a space, a tab or the end of the
// text: OPEN matches "OPEN A.DWG" but not "OPENX".
bool StartsWith(const std::wstring& upper, std::initializer_list<const wchar_t*> words) {
    for (const wchar_t* w : words) {
        std::wstring_view word(w);
        if (upper.compare(0, word.size(), word) == 0 &&
            (upper.size() == word.size() || upper[word.size()] == L' ' || upper[word.size()] == L'\t'))
            return true;
    }
    return false;
}

// The argument after a command word: a LISP string ("..." with \\ and \" escapes) or a token.
std::wstring ArgumentAfter(const std::wstring& text, size_t from) {
    // The clamp keeps substr below from throwing when from lies past the end.
    size_t i = std::min(from, text.size());
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i < text.size() && text[i] == L'"') {
        std::wstring out;
        for (size_t k = i + 1; k < text.size(); ++k) {
            // The backslash is dropped and the next character kept as it is, so "C:\\a.dwg" gives
            // C:\a.dwg. Without a closing quote the argument runs to the end of the text.
            if (text[k] == L'\\' && k + 1 < text.size()) {
                out += text[++k];
                continue;
            }
            if (text[k] == L'"') break;
            out += text[k];
        }
        return out;
    }
    // A closing parenthesis also ends a token, so "500)" gives 500.
    size_t end = text.find_first_of(L" \t)", i);
    return text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full;
    // On failure the path is used as given, so callers have no error to handle.
    if (win::FullWindowsPath(path, &full) != ERROR_SUCCESS) return path;
    return full;
}

std::wstring FileName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// sdi_ is read from options_, since the parameter has been moved from by then. This relies on
// options_ being declared before sdi_.
Host::Host(CallLog& log, Windows& windows, Options options)
    : log_(log), windows_(windows), options_(std::move(options)), sdi_(options_.sdi) {
    variables_[L"LISPINIT"] = com::Variant::I2(1);
}

Host::~Host() { Stop(); }

HRESULT Host::Start() {
    // The tag is a null pointer that only carries the type to create.
    auto make = [this](auto* tag, com::ComPtr<IDispatch>* out) {
        using T = std::remove_pointer_t<decltype(tag)>;
        com::Object<T>* p = nullptr;
        HRESULT hr = com::Object<T>::Create(&p, this);
        if (SUCCEEDED(hr)) *out = com::ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(p));
        return hr;
    };
    HRESULT hr = make(static_cast<Application*>(nullptr), &app_);
    if (SUCCEEDED(hr)) hr = make(static_cast<Documents*>(nullptr), &documents_);
    if (SUCCEEDED(hr)) hr = make(static_cast<State*>(nullptr), &state_);
    if (FAILED(hr)) return hr;
    // Started last, so that a failed creation above returns with no thread to join.
    commands_ = std::thread([this] { CommandLoop(); });
    return S_OK;
}

void Host::Stop() {
    {
        std::lock_guard lock(mutex);
        stopping_ = true;
    }
    changed_.notify_all();
    // A running command finishes first, while those still queued are dropped because CommandLoop
    // tests stopping_ before it takes the next. joinable() covers a Start that failed and a second
    // Stop.
    if (commands_.joinable()) commands_.join();
    // OpenDocuments returns a copy, so CloseDocument can erase from docs_ during the loop.
    for (auto& doc : OpenDocuments()) {
        std::wstring error;
        CloseDocument(doc.Get(), 0, &error);
    }
}

// ---- Calls and switches ----

bool Host::Call::Busy() {
    // On true the call is already logged, and the caller must return RPC_E_SERVERCALL_RETRYLATER
    // itself without doing the work.
    if (!host_.RetryLaterNow()) return false;
    Done(RPC_E_SERVERCALL_RETRYLATER);
    return true;
}

HRESULT Host::Call::Done(HRESULT hr, const std::wstring& result) {
    std::wstring line = L"CALL " + what_ + L" = " + CallLog::Hr(hr);
    if (!result.empty()) line += L" -> " + result;
    host_.log_.Line(line);
    return hr;
}

HRESULT Host::Call::Fail(HRESULT hr, const wchar_t* description) {
    com::ReportError(hr, description, IID_NULL, L"Torvane");
    return Done(hr, CallLog::Quote(description));
}

void Host::SetBusy(DWORD ms) {
    std::lock_guard lock(mutex);
    // This replaces an earlier end time and does not add to it. Set at 5000 for 200 ms, the host
    // is busy up to 5199 and free at 5200.
    busyUntil_ = win::clock::NowMs() + ms;
}

void Host::SetRetryLater(DWORD ms) {
    std::lock_guard lock(mutex);
    retryUntil_ = win::clock::NowMs() + ms;
}

void Host::ClearSwitches() {
    std::lock_guard lock(mutex);
    busyUntil_ = retryUntil_ = 0;
}

bool Host::RetryLaterNow() {
    std::lock_guard lock(mutex);
    return win::clock::NowMs() < retryUntil_;
}

bool Host::Quiescent() {
    std::lock_guard lock(mutex);
    // running_ is needed besides the queue, because a command leaves the queue before it runs.
    return queue_.empty() && !running_ && win::clock::NowMs() >= busyUntil_;
}

bool Host::WaitQuiescent(DWORD timeoutMs) {
    uint64_t until = win::clock::NowMs() + timeoutMs;
    // The state is tested before the clock, so a timeout of 0 still gives true when the host is
    // quiescent.
    while (!Quiescent()) {
        if (win::clock::NowMs() >= until) return false;
        Sleep(10);
    }
    return true;
}

void Host::RequestQuit() {
    std::lock_guard lock(mutex);
    quit_ = true;
}

bool Host::QuitRequested() {
    std::lock_guard lock(mutex);
    return quit_;
}

// ---- Documents ----

com::ComPtr<Document> Host::Active() {
    std::lock_guard lock(mutex);
    // The result holds its own reference, so the object survives a close on another thread.
    return com::ComPtr<Document>(active_);
}

std::vector<com::ComPtr<Document>> Host::OpenDocuments() {
    std::lock_guard lock(mutex);
    return docs_;
}

com::ComPtr<Document> Host::Find(const VARIANT& index) {
    std::lock_guard lock(mutex);
    if (index.vt == VT_BSTR) {
        std::wstring wanted(com::View(index.bstrVal));
        for (auto& doc : docs_)
            if (win::EqualNoCase(doc->name, wanted) || win::EqualNoCase(doc->path, FullPath(wanted)))
                return doc;
        return nullptr;
    }
    com::Variant number;
    // Other types are converted to a number, so a double of 1.0 finds the second document. With
    // three open, 0 to 2 are valid and other numbers give null.
    if (FAILED(VariantChangeType(&number, &index, 0, VT_I4))) return nullptr;
    if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= docs_.size()) return nullptr;
    return docs_[static_cast<size_t>(number.lVal)];
}

HRESULT Host::OpenDocument(const std::wstring& path, bool readOnly, com::ComPtr<Document>* out,
                           std::wstring* error) {
    std::wstring full = FullPath(path);
    bool single = false;
    {
        std::lock_guard lock(mutex);
        single = sdi_ != 0;
        for (auto& doc : docs_)
            if (win::EqualNoCase(doc->path, full)) {
                *out = doc;  // already open: the same document
                // Opening a drawing again only makes it active; readOnly has no effect on it.
                active_ = doc.Get();
                return S_OK;
            }
        if (single && !docs_.empty()) {
            if (docs_.front()->modified) {
                *error = L"single-document mode: the open drawing has unsaved changes";
                return E_FAIL;
            }
        }
    }
    // This must stay outside the block above, because CloseDocument locks the mutex itself.
    if (single) {
        // In single-document mode the drawing replaces the open one.
        for (auto& doc : OpenDocuments()) {
            std::wstring ignored;
            CloseDocument(doc.Get(), 0, &ignored);
        }
    }
    com::Object<Document>* made = nullptr;
    HRESULT hr = com::Object<Document>::Create(&made, this);
    if (FAILED(hr)) return hr;
    com::ComPtr<Document> doc = com::ComPtr<Document>::Adopt(made);
    // No other thread can reach the new document until it is in docs_, so its fields are filled
    // without the mutex. If the open fails, no window has been made yet.
    DWORD err = doc->file.Open(full, readOnly);
    if (err != ERROR_SUCCESS) {
        *error = win::FormatW(L"cannot open %s (error %u)", win::ShownPath(full).c_str(), err);
        return HRESULT_FROM_WIN32(err);
    }
    doc->path = full;
    doc->name = FileName(full);
    doc->open = true;
    HWND window = windows_.CreateDocumentWindow(doc->name);
    {
        std::lock_guard lock(mutex);
        doc->window = window;
        docs_.push_back(doc);
        active_ = doc.Get();
    }
    log_.Line(L"OPEN " + CallLog::QuotePath(full) + (doc->file.ReadOnly() ? L" readonly" : L""));
    *out = doc;
    return S_OK;
}

HRESULT Host::CloseDocument(Document* doc, int save, std::wstring* error) {
    // SaveDocument locks the mutex itself, so it runs before the block below. If it fails, the
    // document stays open.
    if (save == 1) {
        HRESULT hr = SaveDocument(doc, std::wstring(), error);
        if (FAILED(hr)) return hr;
    }
    HWND window = nullptr;
    std::wstring line;
    com::ComPtr<Document> keep(doc);  // the list's reference goes below
    {
        std::lock_guard lock(mutex);
        // The flag is tested and cleared under one lock, so when two threads close the same
        // document only one goes on to destroy the window.
        if (!doc->open) {
            *error = L"the document is closed";
            return E_FAIL;
        }
        doc->open = false;
        doc->file.Close();
        window = doc->window;
        doc->window = nullptr;
        line = L"CLOSE " + CallLog::QuotePath(doc->path) + (doc->modified ? L" discarded" : L"");
        docs_.erase(std::remove_if(docs_.begin(), docs_.end(),
                                   [doc](const auto& d) { return d.Get() == doc; }),
                    docs_.end());
        // active_ holds no reference, so it must not point to a document that has left the list.
        // With A, B and C open and C active, closing C makes B active.
        if (active_ == doc) active_ = docs_.empty() ? nullptr : docs_.back().Get();
    }
    windows_.DestroyDocumentWindow(window);
    log_.Line(line);
    return S_OK;
}

HRESULT Host::SaveDocument(Document* doc, const std::wstring& target, std::wstring* error) {
    std::lock_guard lock(mutex);
    if (!doc->open) {
        *error = L"the document is closed";
        return E_FAIL;
    }
    std::wstring full = target.empty() ? doc->path : FullPath(target);
    // The document's own path is written in place. SaveCopy could not do it, since its exclusive
    // open would clash with the handle already held.
    if (win::EqualNoCase(full, doc->path)) {
        DWORD err = doc->file.Save();
        if (err != ERROR_SUCCESS) {
            *error = doc->file.ReadOnly() ? std::wstring(L"the drawing is read-only")
                                          : win::FormatW(L"save failed (error %u)", err);
            return E_FAIL;
        }
    } else {
        DWORD err = doc->file.SaveCopy(full);
        // The copy is read through the old handle, so the old file is closed only afterwards. Open
        // then holds the new file, and later saves go there.
        if (err == ERROR_SUCCESS) {
            doc->file.Close();
            err = doc->file.Open(full, false);
        }
        if (err != ERROR_SUCCESS) {
            *error = win::FormatW(L"cannot save as %s (error %u)", win::ShownPath(full).c_str(), err);
            return E_FAIL;
        }
        doc->path = full;
        doc->name = FileName(full);
    }
    doc->modified = false;
    log_.Line(L"SAVE " + CallLog::QuotePath(doc->path));
    return S_OK;
}

HRESULT Host::ActivateDocument(Document* doc) {
    std::lock_guard lock(mutex);
    // CloseDocument clears the flag when it removes a document, so this test keeps active_ within
    // docs_.
    if (!doc->open) return E_FAIL;
    active_ = doc;
    return S_OK;
}

void Host::MarkModified(Document* doc) {
    std::lock_guard lock(mutex);
    if (doc != nullptr && doc->open) doc->modified = true;
}

// ---- Variables ----

HRESULT Host::GetVariable(Document* doc, const std::wstring& name, VARIANT* value) {
    std::wstring key = win::ToUpper(name);
    std::lock_guard lock(mutex);
    // VariantCopy below clears its target first, so an uninitialised value from the caller has to
    // be made empty here.
    VariantInit(value);
    // SDI and DBMOD are answered from sdi_ and the document's modified flag; neither is ever
    // stored in variables_.
    if (key == L"SDI") {
        value->vt = VT_I2;
        value->iVal = sdi_;
        return S_OK;
    }
    if (key == L"DBMOD") {
        if (doc == nullptr || !doc->open) return E_FAIL;
        value->vt = VT_I2;
        value->iVal = doc->modified ? 1 : 0;
        return S_OK;
    }
    auto it = variables_.find(key);
    if (it == variables_.end()) return E_INVALIDARG;
    return VariantCopy(value, &it->second);
}

HRESULT Host::SetVariable(Document*, const std::wstring& name, const VARIANT& value) {
    std::wstring key = win::ToUpper(name);
    std::lock_guard lock(mutex);
    if (key == L"DBMOD") return E_FAIL;  // read-only
    if (key == L"SDI") {
        com::Variant mode;
        if (FAILED(VariantChangeType(&mode, &value, 0, VT_I2)) || mode.iVal < 0 || mode.iVal > 3)
            return E_INVALIDARG;
        // OpenDocument tests sdi_ only for non-zero, so 1, 2 and 3 all turn on single-document
        // mode.
        if (mode.iVal != 0 && docs_.size() > 1) return E_FAIL;  // only with one drawing open
        sdi_ = mode.iVal;
        return S_OK;
    }
    com::Variant copy;
    // VariantCopyInd follows a by-reference value, so the map keeps a copy and not a pointer into
    // the caller's memory.
    HRESULT hr = VariantCopyInd(&copy, &value);
    if (FAILED(hr)) return hr;
    variables_[key] = std::move(copy);
    return S_OK;
}

// ---- Commands ----

void Host::SendCommand(Document* doc, const std::wstring& text) {
    {
        std::lock_guard lock(mutex);
        // The reference keeps the object alive until its turn comes. If the document has been
        // closed by then, Execute uses the active one.
        queue_.push_back(Queued{com::ComPtr<Document>(doc), text});
    }
    changed_.notify_all();
}

void Host::CommandLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        // Set before the mutex is released, so Quiescent cannot see an empty queue while this
        // command is still to run.
        running_ = true;
        lock.unlock();
        // SafeName locks the mutex, as do the commands below, so this has to follow the unlock.
        log_.Line(L"COMMAND " + CallLog::Quote(next.doc ? next.doc->SafeName() : L"") + L" " +
                  CallLog::Quote(next.text));
        size_t start = 0;
        // "QSAVE\nCLOSE\n" has 12 characters and gives lines at 0 and 6. The last start is 12,
        // where substr is still valid and returns an empty line, which is skipped.
        while (start <= next.text.size()) {
            size_t end = next.text.find(L'\n', start);
            std::wstring line = next.text.substr(start, end == std::wstring::npos ? std::wstring::npos
                                                                                  : end - start);
            if (!Trim(line).empty()) Execute(next.doc, line, 0);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        // Dropped before the mutex is taken again, so that a last release, which destroys the
        // document, happens outside it.
        next.doc.Reset();
        lock.lock();
        running_ = false;
    }
}

void Host::RunScript(com::ComPtr<Document> doc, const std::wstring& path, int depth) {
    if (depth > kMaxScriptDepth) {
        log_.Line(L"SCRIPT-ERROR " + CallLog::QuotePath(path) + L" nested too deep");
        return;
    }
    win::TextFile file;
    if (!file.Open(path, win::TextFile::Mode::Read)) {
        // Read at once, because building the log text could change the last error.
        const DWORD err = GetLastError();
        log_.Line(win::FormatW(L"SCRIPT-ERROR %s error %u", CallLog::QuotePath(path).c_str(), err));
        return;
    }
    log_.Line(L"SCRIPT " + CallLog::QuotePath(path));
    std::wstring line;
    while (file.ReadLine(&line)) {
        log_.Line(L"LINE " + CallLog::Quote(line));
        Execute(doc, line, depth);
        // The script moves to the active document only when its own is closed or it had none.
        if (com::ComPtr<Document> now = Active(); now && (!doc || !doc->open))
            doc = now;  // after an open or close
    }
    log_.Line(L"END " + CallLog::QuotePath(path));
}

void Host::Execute(com::ComPtr<Document> doc, const std::wstring& line, int depth) {
    std::wstring text = Trim(line);
    if (text.empty() || text[0] == L';') return;
    std::wstring upper = win::ToUpper(text);
    // An earlier line may have closed the document, so the active one takes its place; doc stays
    // null when none is open.
    if (!doc || !doc->open) doc = Active();
    std::wstring error;
    // This comes first and searches the whole line, so a LISP call that holds _.SCRIPT is caught
    // before the parenthesis test below returns. Positions found in upper are used on text, so
    // both must have the same length.
    size_t script = upper.find(L"_.SCRIPT");
    if (script != std::wstring::npos || StartsWith(upper, {L"SCRIPT", L"_SCRIPT"})) {
        // In (command "_.SCRIPT" "a.scr") the word is at 10 and from becomes 18, the closing
        // quote. Unless that is skipped, ArgumentAfter would take it for an opening quote and
        // return the space that follows.
        size_t from = script != std::wstring::npos ? script + 8 : upper.find(L"SCRIPT") + 6;
        if (script != std::wstring::npos && from < text.size() && text[from] == L'"') ++from;
        RunScript(doc, ArgumentAfter(text, from), depth + 1);
        return;
    }
    if (StartsWith(upper, {L"_.QSAVE", L"QSAVE", L"_QSAVE"})) {
        if (doc) SaveDocument(doc.Get(), std::wstring(), &error);
        return;
    }
    if (StartsWith(upper, {L"_.DELAY", L"DELAY", L"_DELAY"})) {
        // find skips the prefix: in "_.DELAY 500" it gives 2, and the argument is read from 7.
        // Text that is not a number counts as 0.
        Sleep(static_cast<DWORD>(_wtoi(ArgumentAfter(text, upper.find(L"DELAY") + 5).c_str())));
        return;
    }
    if (StartsWith(upper, {L"_.OPEN", L"OPEN", L"_OPEN"})) {
        com::ComPtr<Document> opened;
        OpenDocument(ArgumentAfter(text, upper.find(L"OPEN") + 4), false, &opened, &error);
        return;
    }
    if (StartsWith(upper, {L"_.CLOSE", L"CLOSE", L"_CLOSE"})) {
        if (doc) CloseDocument(doc.Get(), 0, &error);
        return;
    }
    if (upper.rfind(L"(SETVAR", 0) == 0 || StartsWith(upper, {L"_.SETVAR", L"SETVAR"})) {
        bool lisp = upper[0] == L'(';
        size_t at = upper.find(L"SETVAR") + 6;
        std::wstring name = ArgumentAfter(text, at);
        // The value starts after the name. In (setvar "FILEDIA" 0) the quotes are at 8 and 16, so
        // after is 17 and the rest is "0)". In SETVAR SDI 1 the name is at 7, so after is 10.
        size_t after = lisp ? text.find(L'"', text.find(L'"', at) + 1) + 1
                            : text.find(name, at) + name.size();
        std::wstring rest = Trim(text.substr(std::min(after, text.size())));
        if (!rest.empty() && rest.back() == L')') rest.pop_back();
        rest = Trim(rest);
        // A quoted value becomes a string and anything else a 16-bit integer; text without a
        // leading number gives 0.
        com::Variant value = rest.size() > 0 && rest[0] == L'"'
                                 ? com::Variant::Str(ArgumentAfter(rest, 0))
                                 : com::Variant::I2(static_cast<SHORT>(_wtoi(rest.c_str())));
        SetVariable(doc.Get(), name, value);
        return;
    }
    if (text[0] == L'(') return;  // a LISP expression: evaluated, the drawing unchanged
    // doc may be null here, which MarkModified accepts.
    MarkModified(doc.Get());      // any other command edits the drawing
}

}  // namespace torvane
