// Preparation: reads a client's script and cuts it into segments and temporary files.
//
// One pass over the lines of the script (and of the scripts its fire-off lines name). The
// reader keeps:
//   - the current segment file, open for writing, and how much text went into it;
//   - the whole-script file with a hold-back queue of the last two raw lines, so that a
//     directive line can be surrounded by its unlock text and a fire-off line taken back;
//   - a continuation: a directive keyword alone on its line waits for the next line to
//     give answer and drawing (with the pending prefix of a mapped expression before it).
#include <deque>
#include <new>

#include "libs/fenwold/ut_file.h"
#include "libs/fenwold/ut_file_locker.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "interfaces/messages.h"
#include "server/script/script.h"
#include "worker/primitives.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr int kLineBuffer = 2048;  // fgetws gives at most 2047 characters a read
// The bounds of one script (fired-off scripts included): each segment costs a temporary file.
constexpr size_t kMaxSegments = 10000;
// The bound counts characters, not bytes: 32 * 1024 * 1024 is 33554432. It covers the text of the
// segment files; what goes into the whole-script file is not counted.
constexpr size_t kMaxTextChars = 32u * 1024 * 1024;
const wchar_t kFireOff[] = L"xq_fireoff_scr_oem";

// The two classes overlap: tab and line feed are both white and control, while the space is white
// only. ParseDirectiveLine and OnlyControl depend on that difference.
bool IsWhite(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The first character that is not white space, or 0.
wchar_t FirstNonWhite(const std::wstring& line) {
    for (wchar_t c : line) {
        if (!IsWhite(c)) return c;
    }
    return 0;
}

// True for empty text as well. A space is not a control character, so "\n" passes and " \n" does
// not.
bool OnlyControl(const std::wstring& text) {
    for (wchar_t c : text) {
        if (!IsControl(c)) return false;
    }
    return true;
}

// Gives one line of LISP, for instance (XQ_PDS_UNLOCK_FILES "...") with a line feed, so it can
// stand between two raw lines of the whole script.
std::wstring LockText(const wchar_t* function, const std::wstring& drawing) {
    return std::wstring(L"(") + function + L" \"" + QorUtFile::WinToLisp(drawing, true) + L"\")\n";
}

}  // namespace

// Cuts the line into at most three tokens: keyword, answer, drawing. In a continuation the
// caller's keyword is kept and the line supplies only the other two. On true, look at
// *continuation first: when it is set, a keyword stood alone and drawing is still empty.
bool QorPmScript::ParseDirectiveLine(const std::wstring& line, bool* continuation,
                                     std::wstring* keyword, std::wstring* answer,
                                     std::wstring* drawing) {
    const bool cont = *continuation;
    answer->clear();
    drawing->clear();
    if (!cont) keyword->clear();
    if (line.empty()) return false;

    size_t begin = 0, end = line.size();
    while (end > begin && IsWhite(line[end - 1])) --end;
    while (begin < end && IsWhite(line[begin])) ++begin;

    std::wstring* fields[3];
    size_t fieldCount = 0;
    if (!cont) fields[fieldCount++] = keyword;
    fields[fieldCount++] = answer;
    fields[fieldCount++] = drawing;

    // Counts tokens, not characters, so a quoted empty token takes a field: after the keyword, ""
    // a.dwg gives an empty answer and the drawing a.dwg.
    size_t filled = 0;  // fields taken by tokens so far
    bool tooMany = false;
    bool quoted = false;
    bool inToken = false;
    auto startToken = [&] {
        if (inToken) return true;
        if (filled == fieldCount) {
            tooMany = true;
            return false;
        }
        inToken = true;
        ++filled;
        return true;
    };
    for (size_t i = begin; i < end && !tooMany; ++i) {
        wchar_t c = line[i];
        // A quote can open a token but is never stored. It toggles the mode inside a token too, so
        // a drawing path with spaces stays one token.
        if (c == L'"') {
            if (startToken()) quoted = !quoted;
        } else if (!quoted && IsWhite(c)) {
            inToken = false;
        } else if (IsControl(c)) {
            // A control character neither starts nor ends a token. A tab inside quotes ends up
            // here and is dropped, whereas a quoted space is kept.
            continue;
        } else if (startToken()) {
            *fields[filled - 1] += c;
        }
    }
    if (tooMany) {
        if (cont) *continuation = false;
        return false;
    }
    // With a single token after the keyword, that token is the drawing: "#x a.dwg" first fills
    // answer with a.dwg, and the swap moves it.
    if (drawing->empty() && !answer->empty()) std::swap(*drawing, *answer);
    if (!cont) {
        *continuation = !keyword->empty() && drawing->empty();
        return !keyword->empty();
    }
    *continuation = false;
    return !drawing->empty();
}

// The state of one Prepare call. Lives on Prepare's stack, under the script's lock.
class QorPmScript::Preparation {
public:
    explicit Preparation(QorPmScript& script) : s_(script) {}

    bool Run(const std::wstring& scriptPath);

private:
    // Fail ends the whole preparation, not just the line; the step that returns it has closed the
    // files.
    enum class Step { Next, Fail };

    bool OpenFiles(const std::wstring& converted);
    // Reads the open script to its end. False when preparation failed (already reported).
    bool ReadScript();
    Step HandleLine(std::wstring line);
    Step HandleDirective(const std::wstring& line, const std::wstring& raw);
    Step HandleFireOff(const std::wstring& line);
    // Applies the expression map; false when the line is dropped.
    bool MapExpression(std::wstring* line);
    bool EndOfFile();  // false when the next script cannot get its segment file
    bool NewSegmentFile();
    // False (reported, files closed) when one more segment would pass the bound.
    bool RoomForSegment();

    bool WriteSegment(const std::wstring& text);
    bool WriteWhole(const std::wstring& text);
    void HoldBack(const std::wstring& raw);
    void FlushHoldBack();
    void ReportMissingDrawing(const std::wstring& drawing);
    void CloseAll();

    QorPmScript& s_;
    std::wstring folder_;
    QorUtFile in_;
    std::wstring inPath_;  // Windows form of the script being read
    std::vector<std::wstring> readScripts_;
    QorUtFile segment_;
    // A segment gets this path only once its text is complete, in HandleDirective or EndOfFile.
    // Until then its scriptFile is empty.
    std::wstring segmentPath_;
    // Characters in the current segment file. Zero means that no segment needs the file yet, so
    // the next segment may take it over.
    size_t written_ = 0;
    size_t writtenAll_ = 0;  // text written to all segment files
    QorUtFile whole_;
    // False when no second temporary file could be made. Nothing is held back then, and fire-off
    // lines are ordinary text.
    bool wholeOn_ = false;
    bool wholeFailed_ = false;       // a write to the whole-script file failed
    std::deque<std::wstring> held_;  // at most two raw lines not yet in the whole script
    bool continuation_ = false;
    std::wstring contKeyword_;
    // The client's own text of a mapped line, written in place of the mapped one if no directive
    // comes of it.
    std::wstring savedLine_;
    std::wstring prefix_;
    // Opened only at the end of the current script, so the lines after a fire-off line are still
    // read first; a later fire-off line replaces the name.
    std::wstring nextScript_;
};

bool QorPmScript::Prepare(const std::wstring& scriptPath) {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return false;
    try {
        Preparation p(*this);
        return p.Run(scriptPath);
    } catch (const std::bad_alloc&) {
        // Files are closed by the preparation's destructor; what was made stays registered.
        return false;
    }
}

bool QorPmScript::Preparation::Run(const std::wstring& scriptPath) {
    std::wstring converted = QorUtFile::LispToWin(scriptPath, true);
    if (!QorUtFile::FileExists(converted)) {
        s_.ReportError(QOR_PM_ERR_SCRIPT_MISSING, converted);
        return false;
    }
    if (auto locker = QorUtFileLocker::GetFileLocker())
        s_.clientHoldsLocks_ = locker->Locked(s_.client_);
    if (!OpenFiles(converted)) return false;

    try {
        // The first segment has neither drawing nor handler; it takes the text before the first
        // directive. From here on segments_.back() is valid, which HandleDirective and EndOfFile
        // rely on.
        s_.segments_.push_back(QorPmScriptSegment{});
    } catch (const std::bad_alloc&) {
        CloseAll();
        s_.DeleteTemporaryFile(segmentPath_);
        s_.ReportError(QOR_PM_ERR_SEGMENT_ALLOC, L"");
        return false;
    }

    // Each pass reads one script. EndOfFile leaves in_ open only when it has opened a fired-off
    // script, so a closed in_ ends the loop.
    for (;;) {
        if (!ReadScript()) return false;
        if (!EndOfFile()) return false;
        if (!in_.IsOpen()) break;
    }

    whole_.Close();
    // FlushHoldBack and HoldBack ignore the result of their writes; this flag is where such a
    // failure comes to light.
    if (wholeFailed_) {
        s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, s_.wholeScriptFile_);
        return false;
    }
    const std::vector<QorPmScriptSegment>& segs = s_.segments_;
    // A script of comments only leaves the first segment without handler and file, and counts as
    // empty.
    if (segs.empty() ||
        (segs.size() == 1 && segs.front().handler == nullptr && segs.front().scriptFile.empty())) {
        s_.state_ = QOR_PM_SCRIPT_FINISHED;
        s_.ReportError(QOR_PM_ERR_SCRIPT_EMPTY, scriptPath);
        return false;
    }
    s_.state_ = QOR_PM_SCRIPT_PREPARED;
    return true;
}

bool QorPmScript::Preparation::OpenFiles(const std::wstring& converted) {
    std::wstring first, second;
    if (!QorUtFile::GetTempFolder(folder_, false) || !s_.NewTemporaryFile(folder_, &first))
        return false;
    // The first file is a reserve: if no second one can be made, it takes the segment text and the
    // script goes on without a whole-script file.
    if (s_.NewTemporaryFile(folder_, &second)) {
        s_.wholeScriptFile_ = second;
        if (!s_.NewTemporaryFile(folder_, &segmentPath_)) {
            s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, segmentPath_);
            return false;
        }
    } else {
        segmentPath_ = first;
    }

    if (!in_.Open(converted, 0)) {
        s_.ReportError(QOR_PM_ERR_SCRIPT_UNREADABLE, converted);
        return false;
    }
    inPath_ = converted;
    readScripts_.push_back(converted);
    if (!segment_.Open(segmentPath_, 1)) {
        in_.Close();
        s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, segmentPath_);
        return false;
    }
    if (!s_.wholeScriptFile_.empty()) {
        if (!whole_.Open(s_.wholeScriptFile_, 1)) {
            in_.Close();
            segment_.Close();
            s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, segmentPath_);
            return false;
        }
        wholeOn_ = true;
    }
    return true;
}

bool QorPmScript::Preparation::ReadScript() {
    wchar_t buffer[kLineBuffer];
    bool lineStart = true;   // the piece read next begins a line
    bool inComment = false;  // the pieces up to the line's end belong to a comment
    while (QorUtFile::fgetws(buffer, kLineBuffer, in_) != nullptr) {
        std::wstring piece(buffer);
        // Only the last piece of a line ends in a line feed. A line of 5000 characters, line feed
        // included, comes as 2047, 2047 and 906, and the comment state of the first piece holds
        // for the other two.
        const bool lineEnds = !piece.empty() && piece.back() == L'\n';
        // A long line arrives in pieces; a comment goes nowhere whatever its length.
        if (lineStart) inComment = FirstNonWhite(piece) == L';';
        lineStart = lineEnds;
        if (inComment) continue;
        if (HandleLine(std::move(piece)) == Step::Fail) return false;
    }
    return true;
}

QorPmScript::Preparation::Step QorPmScript::Preparation::HandleLine(std::wstring line) {
    if (FirstNonWhite(line) == L';') return Step::Next;
    const std::wstring raw = line;
    // Comes before any mapping or parsing, so that the current raw line is held_.back() when
    // HandleDirective or HandleFireOff looks at it, and the whole script gets the client's text
    // rather than the mapped one.
    HoldBack(raw);

    if (continuation_) {
        if (!prefix_.empty()) {
            line = prefix_ + line;
            prefix_.clear();
        }
        return HandleDirective(line, raw);
    }
    // MapExpression sets these two only when it finds an entry. A savedLine_ left from an earlier
    // line would be written by HandleDirective in place of this one.
    savedLine_.clear();
    prefix_.clear();
    // A dropped line is missing from the segment only; its raw text is held already and still goes
    // into the whole script.
    if (!MapExpression(&line)) return Step::Next;

    if (FirstNonWhite(line) == L'#') return HandleDirective(line, raw);
    if (wholeOn_ && line.compare(0, std::size(kFireOff) - 1, kFireOff) == 0)
        return HandleFireOff(line);
    return WriteSegment(line) ? Step::Next : Step::Fail;
}

// Looks up the first word of the line. Say E maps to directive #d with arguments Y: "E a.dwg"
// becomes "#d Y a.dwg". "E" alone becomes "#d" and leaves "Y " as prefix, so that a next line
// "a.dwg" is read as "Y a.dwg". A line that begins with white space has no first word and stays as
// it is.
bool QorPmScript::Preparation::MapExpression(std::wstring* line) {
    size_t n = 0;
    while (n < line->size() && !IsWhite((*line)[n]) && !IsControl((*line)[n])) ++n;
    if (n == 0) return true;
    std::wstring directive, arguments;
    if (!s_.expressionMap_.Find(line->substr(0, n), &directive, &arguments)) return true;

    savedLine_ = *line;
    const std::wstring rest = line->substr(n);
    if (directive.empty() && (rest.empty() || rest == L"\n")) return false;
    if (arguments.empty()) {
        *line = directive + rest;
    } else if (OnlyControl(rest)) {
        *line = directive;
        prefix_ = arguments + L" ";
    } else {
        *line = directive + L" " + arguments + rest;
    }
    return true;
}

QorPmScript::Preparation::Step QorPmScript::Preparation::HandleDirective(const std::wstring& line,
                                                                         const std::wstring& raw) {
    const bool inContinuation = continuation_;
    // Adds the raw line, without the mapped prefix, so that savedLine_ holds both lines as the
    // client wrote them.
    if (inContinuation && !savedLine_.empty()) savedLine_ += raw;

    bool cont = continuation_;
    std::wstring keyword = cont ? contKeyword_ : std::wstring();
    std::wstring answer, drawing;
    bool parsed = ParseDirectiveLine(line, &cont, &keyword, &answer, &drawing);
    const QorPmScriptCommand* row = parsed ? QorPmScriptFindCommand(keyword) : nullptr;
    // Not a directive after all: the line is text for the host. The keyword is looked up before
    // any waiting, so an unknown one alone on its line is written at once and does not swallow the
    // next line.
    if (row == nullptr) {
        continuation_ = false;
        std::wstring text = savedLine_.empty() ? line : savedLine_;
        savedLine_.clear();
        return WriteSegment(text) ? Step::Next : Step::Fail;
    }
    // Reached only from a fresh line with a known keyword and no drawing; in a continuation the
    // parser has cleared cont.
    if (cont) {
        continuation_ = true;
        contKeyword_ = keyword;
        return Step::Next;
    }
    continuation_ = false;

    drawing = QorUtFile::AppendExtn(QorUtFile::LispToWin(drawing, true), L"dwg", false);
    if (!QorUtFile::FileExists(drawing)) {
        ReportMissingDrawing(drawing);
        return Step::Fail;
    }

    // The order in the whole script is: unlock the new drawing, the directive, lock the drawing
    // just left. On one line, held_ is the previous line and the directive, so the unlock text
    // goes between them. In a continuation both held lines belong to the directive, so it goes
    // before them.
    if (wholeOn_) {
        std::wstring unlock = s_.clientHoldsLocks_ ? LockText(L"XQ_PDS_UNLOCK_FILES", drawing) : L"";
        bool ok = true;
        if (inContinuation || held_.empty()) {
            ok = WriteWhole(unlock);
            for (const std::wstring& h : held_) ok = ok && WriteWhole(h);
        } else {
            if (held_.size() == 2) ok = WriteWhole(held_.front());
            ok = ok && WriteWhole(unlock) && WriteWhole(held_.back());
        }
        // These lines are written now; left in the queue, they would be written a second time.
        held_.clear();
        if (ok && s_.clientHoldsLocks_) {
            // Must run before the new segment is added, since back() is still the segment that
            // ends here. For the first segment, which has no drawing of its own, the script's
            // drawing is locked instead.
            const QorPmScriptSegment& ended = s_.segments_.back();
            if (!ended.drawing.empty()) {
                ok = WriteWhole(LockText(L"XQ_PDS_LOCK_FILES", ended.drawing));
            } else if (s_.segments_.size() == 1 && !s_.scriptDrawing_.empty()) {
                ok = WriteWhole(LockText(L"XQ_PDS_LOCK_FILES", s_.scriptDrawing_));
            }
        }
        if (!ok) {
            CloseAll();
            s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, s_.wholeScriptFile_);
            return Step::Fail;
        }
    }

    // With no text since the last directive, the open file passes to the next segment. Two
    // directives in a row thus cost one file, and the first keeps an empty scriptFile.
    if (written_ > 0) {
        segment_.Close();
        s_.segments_.back().scriptFile = segmentPath_;
        if (!NewSegmentFile()) {
            in_.Close();
            whole_.Close();
            return Step::Fail;
        }
    }
    if (!RoomForSegment()) return Step::Fail;
    try {
        s_.segments_.push_back(QorPmScriptSegment{L"", drawing, answer, row->handler});
    } catch (const std::bad_alloc&) {
        CloseAll();
        return Step::Fail;
    }
    return Step::Next;
}

QorPmScript::Preparation::Step QorPmScript::Preparation::HandleFireOff(const std::wstring& line) {
    bool cont = false;
    std::wstring keyword, answer, name;
    if (ParseDirectiveLine(line, &cont, &keyword, &answer, &name) && !name.empty()) {
        name = QorUtFile::LispToWin(name, true);
        // The folder of the script being read comes before the name as given, so a script finds
        // its neighbours first.
        const std::wstring candidates[] = {
            QorUtFile::AppendExtn(QorUtFile::GetPath(inPath_, true) + name, L"scr", false),
            QorUtFile::AppendExtn(name, L"scr", false),
        };
        for (const std::wstring& candidate : candidates) {
            if (!QorUtFile::FileExists(candidate)) continue;
            // A script already read in this chain is not read again: the chain ends there.
            bool seen = false;
            for (const std::wstring& read : readScripts_)
                seen = seen || QorUtFile::SameFile(read, candidate, true);
            if (!seen) nextScript_ = candidate;
            // Takes the fire-off line out of the whole script, because the named script's own
            // lines follow there. When no candidate exists, the line stays and is also written as
            // segment text.
            if (!held_.empty()) held_.pop_back();
            return Step::Next;
        }
    }
    return WriteSegment(line) ? Step::Next : Step::Fail;
}

bool QorPmScript::Preparation::EndOfFile() {
    in_.Close();
    segment_.Close();
    if (written_ > 0) {
        s_.segments_.back().scriptFile = segmentPath_;
    } else {
        s_.DeleteTemporaryFile(segmentPath_);
    }
    // The file now belongs to its segment or is deleted, so the path must not be used again.
    segmentPath_.clear();
    written_ = 0;
    // Must come before the next script is opened, so that the last lines of this one precede it in
    // the whole script.
    FlushHoldBack();
    // A keyword waiting at the end of one script must not take its drawing from the first line of
    // the next.
    continuation_ = false;
    savedLine_.clear();
    prefix_.clear();

    std::wstring next = std::move(nextScript_);
    nextScript_.clear();
    // A fired-off script that cannot be opened is no failure: in_ stays closed, and Run finishes
    // with what has been read.
    if (next.empty() || !in_.Open(next, 0)) return true;
    inPath_ = next;
    readScripts_.push_back(next);
    if (!RoomForSegment()) return false;
    s_.segments_.push_back(QorPmScriptSegment{});
    if (!NewSegmentFile()) {
        in_.Close();
        whole_.Close();
        return false;
    }
    return true;
}

bool QorPmScript::Preparation::NewSegmentFile() {
    // Only the count of this file starts anew; writtenAll_ goes on over all files, or the bound on
    // the text would hold per segment.
    written_ = 0;
    std::wstring path;
    if (!s_.NewTemporaryFile(folder_, &path) || !segment_.Open(path, 1)) {
        segmentPath_ = path;
        s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, path);
        return false;
    }
    segmentPath_ = path;
    return true;
}

bool QorPmScript::Preparation::WriteSegment(const std::wstring& text) {
    // The host sees the characters up to the first NUL, as the C runtime's strings end there.
    size_t n = text.find(L'\0');
    if (n == std::wstring::npos) n = text.size();
    if (n == 0) return true;
    // Tested before the write, so exactly kMaxTextChars characters still pass and one more fails.
    if (writtenAll_ + n > kMaxTextChars) {
        CloseAll();
        s_.ReportError(QOR_PM_ERR_TEXT, win::FormatW(L"The script has more than %u characters of text.",
                                                     unsigned(kMaxTextChars)));
        return false;
    }
    if (QorUtFile::fwrite(text.data(), sizeof(wchar_t), n, segment_) != n) {
        CloseAll();
        s_.ReportError(QOR_PM_ERR_SEGMENT_FILE, segmentPath_);
        return false;
    }
    written_ += n;
    writtenAll_ += n;
    return true;
}

bool QorPmScript::Preparation::RoomForSegment() {
    // Called before a segment is added: with 9999 there is room for the last one, with 10000 the
    // preparation fails.
    if (s_.segments_.size() < kMaxSegments) return true;
    CloseAll();
    s_.ReportError(QOR_PM_ERR_TEXT,
                   win::FormatW(L"The script has more than %u segments.", unsigned(kMaxSegments)));
    return false;
}

bool QorPmScript::Preparation::WriteWhole(const std::wstring& text) {
    if (!wholeOn_ || text.empty()) return true;
    size_t n = text.find(L'\0');
    if (n == std::wstring::npos) n = text.size();
    if (QorUtFile::fwrite(text.data(), sizeof(wchar_t), n, whole_) == n) return true;
    wholeFailed_ = true;
    return false;
}

void QorPmScript::Preparation::HoldBack(const std::wstring& raw) {
    if (!wholeOn_) return;
    // For raw lines A, B, C: when C comes, A is written and B and C stay held.
    if (held_.size() == 2) {
        WriteWhole(held_.front());
        held_.pop_front();
    }
    held_.push_back(raw);
}

void QorPmScript::Preparation::FlushHoldBack() {
    for (const std::wstring& h : held_) WriteWhole(h);
    held_.clear();
}

void QorPmScript::Preparation::ReportMissingDrawing(const std::wstring& drawing) {
    bool quiet = false;
    if (s_.segments_.size() == 1) {
        // With only the first segment there, no directive has succeeded yet. If the script ends
        // here, or a control character such as a line feed follows, the missing drawing is not
        // reported, though preparation fails all the same. The character read is lost, which does
        // not matter as reading stops here.
        wint_t c = QorUtFile::fgetwc(in_);
        quiet = c == WEOF || IsControl(wchar_t(c));
    }
    if (!quiet) s_.ReportError(QOR_PM_ERR_DRAWING_MISSING, drawing);
    // The files are closed before the deletion because Windows normally refuses to delete a file
    // that is open.
    CloseAll();
    s_.DeleteTemporaryFile(segmentPath_);
    s_.Cleanup();
}

// Also called when some of the files are not open, such as whole_ while wholeOn_ is false, so
// closing must accept that.
void QorPmScript::Preparation::CloseAll() {
    in_.Close();
    segment_.Close();
    whole_.Close();
}
