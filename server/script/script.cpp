// The script object: construction, the segment queries and edits, clean-up and errors.
#include "server/script/script.h"

#include <atomic>
#include <new>

#include "interfaces/harbinex20.h"
#include "libs/fenwold/ut_file.h"
#include "platform/com/bstr.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/keyboard.h"
#include "worker/global_table.h"

namespace {

// Script ids come from the tick count, but two scripts made within one tick must not share
// an id (the manager finds, executes and cancels scripts by id). An id equal to or below the
// last one handed out becomes the next one; 0 (failure), 1 (manager stopping) and
// 0xFFFFFFFF (client runs the script) are never handed out.
DWORD NextScriptId() {
    static std::atomic<DWORD> last{0};
    DWORD previous = last.load();
    DWORD id;
    do {
        id = GetTickCount();
        if (previous != 0 && id - previous - 1 >= 0x80000000u) id = previous + 1;  // not after it
        while (id == 0 || id == 1 || id == 0xFFFFFFFFu) ++id;
    } while (!last.compare_exchange_weak(previous, id));
    return id;
}

// The drawing path of a script line or a client request in the form segments keep.
std::wstring DrawingForm(const std::wstring& path) {
    return QorUtFile::AppendExtn(QorUtFile::LispToWin(path, true), L"dwg", false);
}

}  // namespace

QorPmScript::QorPmScript(DWORD client, DWORD serverCookie, const QorPmScriptExpressionMap& map)
    : client_(client),
      scriptId_(NextScriptId()),
      serverCookie_(serverCookie),
      executeEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      thread_(INVALID_HANDLE_VALUE),
      stopEvent_(INVALID_HANDLE_VALUE),
      cancelEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      abortEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      resumeEvent_(INVALID_HANDLE_VALUE),
      expressionMap_(map) {}

QorPmScript::~QorPmScript() { Cleanup(); }

void QorPmScript::AssertRunFieldsReachable(const char* where) const {
#if QOR_LOCK_CHECKS
    const DWORD runner = runThread_.load();
    if (runner != 0 && runner != GetCurrentThreadId() && !lock_.HeldByCurrentThread())
        win::LockNotHeld("QorPmScript::lock_ (or the thread that runs the script)", where);
#else
    (void)where;
#endif
}

void QorPmScript::RecordKeyState() { shiftHeld_ = (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

void QorPmScript::SetDrawing(const std::wstring& drawingPath) {
    AssertRunFieldsReachable("QorPmScript::SetDrawing");
    scriptDrawing_ = DrawingForm(drawingPath);
    if (!QorUtFile::FileExists(scriptDrawing_)) scriptDrawing_.clear();
}

void QorPmScript::CollectFiles(std::vector<std::wstring>* files) const {
    for (const QorPmScriptSegment& s : segments_) {
        if (!s.drawing.empty()) files->push_back(s.drawing);
    }
}

bool QorPmScript::IsSinglePlainSegment() const {
    return segments_.size() == 1 && segments_.front().handler == nullptr;
}

bool QorPmScript::HasSeveralDirectives() const {
    int directives = 0;
    for (const QorPmScriptSegment& s : segments_) {
        if (s.handler != nullptr && ++directives > 1) return true;
    }
    return false;
}

bool QorPmScript::OpenDwgFirst(const std::wstring& drawingPath) {
    // The client may name the drawing in either form; segments hold the Windows form.
    AssertRunFieldsReachable("QorPmScript::OpenDwgFirst");
    std::wstring drawing;
    try {
        drawing = DrawingForm(drawingPath);
        if (!segments_.empty() && win::EqualNoCase(segments_.front().drawing, drawing))
            return false;
        QorPmScriptHandler openSdi = QorPmScriptHandlerOf(L"#QOR_PDSX_OPEN_SDI");
        if (!segments_.empty() && segments_.front().handler == nullptr) {
            QorPmScriptSegment& first = segments_.front();
            first.handler = openSdi;
            first.drawing = drawing;
            first.answer = L"_Y";
            return true;
        }
        segments_.insert(segments_.begin(), QorPmScriptSegment{L"", drawing, L"_Y", openSdi});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void QorPmScript::Cleanup() {
    for (const QorPmScriptSegment& s : segments_) {
        if (!s.scriptFile.empty()) DeleteFileW(s.scriptFile.c_str());
    }
    segments_.clear();
    if (!wholeScriptFile_.empty()) DeleteFileW(wholeScriptFile_.c_str());
    wholeScriptFile_.clear();
    for (const std::wstring& f : temporaryFiles_) DeleteFileW(f.c_str());
    temporaryFiles_.clear();
}

void QorPmScript::ReportError(LONG code, const std::wstring& text) const {
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return;
    com::Bstr info;
    if (!text.empty()) info = com::Bstr(text);
    server->RegisterError(client_, code, info.Get());
}

bool QorPmScript::NewTemporaryFile(const std::wstring& folder, std::wstring* path) {
    try {
        temporaryFiles_.reserve(temporaryFiles_.size() + 1);
        std::wstring name;
        if (!QorUtFile::CreateTempFile(folder, name, L"scr")) return false;
        temporaryFiles_.push_back(name);
        *path = std::move(name);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void QorPmScript::DeleteTemporaryFile(const std::wstring& path) {
    DeleteFileW(path.c_str());
    std::erase(temporaryFiles_, path);
}
