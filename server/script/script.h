// QorPmScript: one client script, cut into segments that the run performs one by one.
//
// A script file (.scr) is the host's batch format, one command-line input per line. The
// server accepts in it (docs/script-files.md):
// - comment lines: the first character that is not white space is ";"; they go nowhere;
// - directive lines: a keyword of the directive table (case-insensitive), an optional
//   answer token and a drawing ("#QOR_PDSX_OPEN_SDI _Y plant/A"); a keyword alone on its
//   line takes answer and drawing from the next line;
// - mapped expressions: a line whose first token is a key of the expression map is
//   rewritten to the entry's directive and arguments (or dropped for an empty directive);
// - fire-off lines: "xq_fireoff_scr_oem ... name" at the first column continues the
//   segments with the script of that name once the current one ends;
// - every other line is script text for the host.
// Preparation (Prepare) writes the text between directives into one temporary segment file
// per segment, and the whole script (comments and accepted fire-off lines removed, fired-off
// scripts appended, unlock and lock texts around the directives) into the whole-script file.
//
// Design notes.
//   States (QorPmScriptState): 6 created -> Prepare -> 0 prepared, or 2 nothing to run.
//   The run (script_run.cpp) takes 0 -> 1 -> 5 -> 2, or to 3/4 then 2.
//   Invariants after a successful Prepare:
//   1. segments is not empty and is not one plain segment without a script file;
//   2. every segment's script file and the whole-script file are in temporaryFiles;
//   3. a segment has a handler exactly when it came from a directive, and then a drawing
//      that existed (Windows form, extension "dwg" added) when the script was prepared.
//   Cleanup deletes every temporary file; the destructor runs it.
//
// Threads and locks. The script manager creates and deletes scripts; preparation runs on the
// thread of AddScript under the script's lock (not the manager's: it may report errors to the
// server). A script's fields are touched under the script's lock (lock_, 60000 ms) or by the
// one thread that runs the script: while a run is under way, the script records its thread
// (runThread_), and the accessors of the fields a run shares check the either-or in
// QOR_LOCK_CHECKS builds (AssertRunFieldsReachable). A script is reachable by other threads only once the
// manager listed it, after preparation. The directive table and the accepted-directive list
// are constants. The expression map is the script's own copy.
//
// The run (driven by the script manager) and the directive handlers live in their own sources;
// their members are declared here because they are members of the script.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "interfaces/torvane.h"
#include "platform/com/unknown.h"
#include "platform/win/types.h"
#include "worker/primitives.h"
#include "worker/task.h"

class QorPmScript;
class QorUtFile;

// The state of a script (32 bits).
enum QorPmScriptState : LONG {
    QOR_PM_SCRIPT_PREPARED = 0,  // segments exist; waits to be executed
    QOR_PM_SCRIPT_RUNNING = 1,
    QOR_PM_SCRIPT_FINISHED = 2,  // finished or nothing to do: the manager deletes it
    QOR_PM_SCRIPT_CANCELLED = 3,
    QOR_PM_SCRIPT_FAILED = 4,    // a segment failed
    QOR_PM_SCRIPT_ALL_DONE = 5,  // every segment done (end of a run, then 2)
    QOR_PM_SCRIPT_CREATED = 6,   // not yet prepared
};

// A directive handler: performs the directive of a segment in the script's host for the
// drawing (Windows form) with the answer token (may be empty). *document receives the
// document (with a reference for the caller) into which the segment's text is sent, or stays
// null. Never throws.
using QorPmScriptHandler = HRESULT (*)(QorPmScript* script, const std::wstring& drawing,
                                       const std::wstring& answer, ITorvDocument** document);

// One row of the directive table; the table ends with a row whose keyword is null.
struct QorPmScriptCommand {
    const wchar_t* keyword;
    QorPmScriptHandler handler;
};

// The directive table, in lookup order: "#QOR_PDSX_OPEN", "#QOR_PDSX_OPEN_SDI",
// "#QOR_PDSX_OPEN_BROWSE", "#QOR_PDSX_ACTIVATE", "#QOR_PDSX_CLOSE", then the end row.
const QorPmScriptCommand* QorPmScriptCommands();
// The first row whose keyword equals the text without regard to case; null when none.
const QorPmScriptCommand* QorPmScriptFindCommand(const std::wstring& keyword);
// The handler of a keyword of the table (exact table spelling or any case); null when none.
QorPmScriptHandler QorPmScriptHandlerOf(const std::wstring& keyword);

// The directives a mapped expression may name, in order, ended by a null entry:
// "#QOR_PDSX_OPEN", "#QOR_PDSX_OPEN_SDI", "#QOR_PDSX_ACTIVATE", "#QOR_PDSX_CLOSE".
const wchar_t* const* QorPmScriptAcceptedDirectives();
// The directive is one of the accepted directives (case-insensitive).
bool QorPmScriptIsAcceptedDirective(const std::wstring& directive);

// One segment of a script: an optional directive, then an optional script text.
struct QorPmScriptSegment {
    std::wstring scriptFile;  // temporary file of the segment's text; empty: no text
    std::wstring drawing;     // Windows form, extension "dwg"; empty for a plain segment
    std::wstring answer;      // the directive's answer token ("_Y"); may be empty
    QorPmScriptHandler handler = nullptr;  // null for a plain segment

    bool operator==(const QorPmScriptSegment&) const = default;
};

// Map from a LISP expression (the first token of a script line) to a directive and host
// arguments. Keys are ordered by plain code-unit comparison: case-sensitive and unique.
// Not thread-safe: the manager guards its map with its lock, a script owns its copy.
class QorPmScriptExpressionMap {
public:
    struct Entry {
        std::wstring directive;  // empty, or one of the accepted directives
        std::wstring arguments;

        bool operator==(const Entry&) const = default;
    };

    // False when the directive is neither empty nor an accepted directive (case-insensitive).
    // Otherwise true; an existing entry for the key keeps its directive and arguments.
    bool Add(const std::wstring& lispExpression, const std::wstring& directive,
             const std::wstring& arguments);
    // The first key in key order that equals the token without regard to case.
    bool Find(const std::wstring& token, std::wstring* directive, std::wstring* arguments) const;

    size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

private:
    std::map<std::wstring, Entry> entries_;
};

class QorPmScript : public QorWtTask, public std::enable_shared_from_this<QorPmScript> {
public:
    // State 6, the execute (auto-reset), cancel and abort (manual-reset) events, the script
    // id from GetTickCount and a copy of the map.
    QorPmScript(DWORD client, DWORD serverCookie, const QorPmScriptExpressionMap& map);
    // Cleanup, then the host pointers are released and the handles closed.
    // REQUIRES: no thread of the script runs.
    ~QorPmScript() override;

    // --- preparation (script.cpp, script_prepare.cpp) ------------------------------------

    // Stores whether Shift is held now (high bit of GetKeyState(VK_SHIFT)).
    void RecordKeyState();
    // script drawing := the path in Windows form with extension "dwg"; emptied when no such
    // file exists.
    void SetDrawing(const std::wstring& drawingPath);
    // Reads the script (LISP or Windows form) and builds the segments and temporary files.
    // Errors 108, 109, 115, 116, 119 and 131 go out through ReportError. True when the
    // script is ready to run (state 0).
    bool Prepare(const std::wstring& scriptPath);
    // Appends the drawing of every segment that has one, in order, duplicates kept.
    void CollectFiles(std::vector<std::wstring>* files) const;
    bool IsSinglePlainSegment() const;
    bool HasSeveralDirectives() const;
    // Puts an "#QOR_PDSX_OPEN_SDI" of the drawing with answer "_Y" first: the plain first
    // segment takes it, else a new segment is inserted. False when the first segment names
    // that drawing already (case-insensitive) or no segment could be made.
    bool OpenDwgFirst(const std::wstring& drawingPath);
    // Deletes every temporary file and the segments.
    void Cleanup();
    // RegisterError(client, code, text) on the server fetched by the server cookie; nothing
    // when there is no table or the server cannot be fetched.
    void ReportError(LONG code, const std::wstring& text) const;

    // Splits a directive or fire-off line into keyword, answer and drawing (see
    // docs/script-files.md). `continuation`: the previous line held only a keyword, which
    // the caller keeps in *keyword; *continuation is set when this line starts one.
    static bool ParseDirectiveLine(const std::wstring& line, bool* continuation, std::wstring* keyword,
                                   std::wstring* answer, std::wstring* drawing);

    // --- the run (script_run.cpp) --------------------------------------------------------

    void Run() override;
    void Cancel() override;
    bool StartThread(HANDLE managerStopEvent);
    // Makes the script's stop event a duplicate of the manager's (an own event when that
    // fails), for a run on the caller's thread; StartThread does the same.
    bool BindStopEvent(HANDLE managerStopEvent);
    // Marks a run on the caller's thread as going on or ended (and records or forgets the
    // caller as the run's thread).
    void SetInlineRunning(bool running);
    // The calling thread is running a script now.
    static bool OnRunThread();
    // No run of the script is going on: its thread has ended (or never started) and no run
    // on a caller's thread is under way.
    bool RunEnded() const;
    bool Resume();
    void Stop();
    bool IsStopped() const;
    void InheritFrom(const QorPmScript& aborted);
    void SetVisible(bool visible);
    bool AttachHost();
    bool RunWholeScript();
    HRESULT SetSdiMode(ITorvApplication* application, int mode, bool escape);
    // Adds the documents open in the host to the start documents, once per run (at attach).
    void RecordOpenDocuments();
    bool RunSegment(const QorPmScriptSegment& segment);
    HRESULT SendScript(ITorvDocument* document, const std::wstring& scriptFile);
    bool WaitHostQuiescent(ITorvApplication* application);
    void Finish();
    // Waits up to ms and returns early when the script is stopped; true when it is stopped.
    bool Pause(DWORD ms) const;

    // --- directive handlers (script_handlers.cpp) ----------------------------------------

    static HRESULT OnOpen(QorPmScript* script, const std::wstring& drawing,
                          const std::wstring& answer, ITorvDocument** document);
    static HRESULT OnOpenSdi(QorPmScript* script, const std::wstring& drawing,
                             const std::wstring& answer, ITorvDocument** document);
    static HRESULT OnOpenBrowse(QorPmScript* script, const std::wstring& drawing,
                                const std::wstring& answer, ITorvDocument** document);
    // The checks both single-document handlers make before they open the drawing.
    HRESULT OpenSingleChecked(const std::wstring& drawing, const std::wstring& answer,
                              ITorvDocument** document, bool browse);
    static HRESULT OnActivate(QorPmScript* script, const std::wstring& drawing,
                              const std::wstring& answer, ITorvDocument** document);
    static HRESULT OnClose(QorPmScript* script, const std::wstring& drawing,
                           const std::wstring& answer, ITorvDocument** document);

    // --- what the manager, the run and tests read -----------------------------------------

    DWORD Client() const { return client_; }
    DWORD ScriptId() const { return scriptId_; }
    DWORD ServerCookie() const { return serverCookie_; }
    QorPmScriptState State() const { return state_; }
    void SetState(QorPmScriptState state) { state_ = state; }
    HANDLE ExecuteEvent() const { return executeEvent_.Get(); }
    HANDLE CancelEvent() const { return cancelEvent_.Get(); }
    HANDLE AbortEvent() const { return abortEvent_.Get(); }
    HANDLE Lock() const { return lock_.Get(); }
    const std::vector<QorPmScriptSegment>& Segments() const {
        AssertRunFieldsReachable("QorPmScript::Segments");
        return segments_;
    }
    bool Visible() const {
        AssertRunFieldsReachable("QorPmScript::Visible");
        return visible_;
    }
    bool ShiftHeld() const { return shiftHeld_; }
    bool ClientHoldsLocks() const { return clientHoldsLocks_; }
    const QorPmScriptExpressionMap& ExpressionMap() const { return expressionMap_; }
    const std::set<std::wstring>& StartDocuments() const {
        AssertRunFieldsReachable("QorPmScript::StartDocuments");
        return startDocuments_;
    }
    const std::wstring& Project() const { return project_; }
    void SetProject(const std::wstring& project) { project_ = project; }
    const std::wstring& ScriptDrawing() const { return scriptDrawing_; }
    const std::wstring& WholeScriptFile() const { return wholeScriptFile_; }
    const std::vector<std::wstring>& TemporaryFiles() const { return temporaryFiles_; }
    bool InlineRun() const { return inlineRun_; }
    void SetInlineRun(bool inlineRun) { inlineRun_ = inlineRun; }
    bool Inherited() const {
        AssertRunFieldsReachable("QorPmScript::Inherited");
        return inherited_;
    }

    // Aborts (QOR_LOCK_CHECKS builds) when a run of the script is under way on another thread
    // and this thread does not hold the script's lock.
    void AssertRunFieldsReachable(const char* where) const;

private:
    class Preparation;  // script_prepare.cpp
    friend class QorPmScriptManager;

    // The script's own thread: waits for the resume (Run) or the stop (Cancel).
    void ThreadBody();

    // Registers a new temporary file of the folder; false when it cannot be made.

    bool NewTemporaryFile(const std::wstring& folder, std::wstring* path);
    // Deletes a file and forgets it in the temporary-file list.
    void DeleteTemporaryFile(const std::wstring& path);

    // Host of the client, attached by the run; the second host is never attached.
    com::ComPtr<ITorvApplication> application_;
    com::ComPtr<ITorvDocuments> documents_;
    com::ComPtr<ITorvApplication> application2_;
    com::ComPtr<ITorvDocuments> documents2_;
    const DWORD client_;
    const DWORD scriptId_;
    const DWORD serverCookie_;
    QorWtHandle executeEvent_;  // auto-reset; set by ExecuteScript
    QorWtHandle thread_;        // the script's own thread
    QorWtHandle stopEvent_;     // duplicate of the manager's stop event
    QorWtHandle cancelEvent_;   // manual-reset; CmdCancelled, CmdFailed, DlgCancelled
    QorWtHandle abortEvent_;    // manual-reset; another script of the client executed
    QorWtHandle resumeEvent_;   // auto-reset; made by StartThread
    mutable QorWtMutex lock_{"QorPmScript::lock_"};  // taken also to read another script (InheritFrom)
    std::atomic<QorPmScriptState> state_{QOR_PM_SCRIPT_CREATED};  // read by the manager while the run sets it
    std::vector<QorPmScriptSegment> segments_;
    bool visible_ = true;
    bool shiftHeld_ = false;
    bool clientHoldsLocks_ = false;
    QorPmScriptExpressionMap expressionMap_;
    std::set<std::wstring> startDocuments_;
    bool startRecorded_ = false;  // the run's thread only
    std::wstring project_;
    std::wstring scriptDrawing_;
    std::wstring wholeScriptFile_;
    std::vector<std::wstring> temporaryFiles_;
    bool inlineRun_ = false;
    std::atomic<bool> inlineRunning_{false};  // read by the manager's stop
    bool inherited_ = false;
    // The thread of the run under way (Run, or a run marked with SetInlineRunning); 0 when none.
    // Cleared before the run's end events go out, so a caller that saw them may read the fields.
    std::atomic<DWORD> runThread_{0};
};
