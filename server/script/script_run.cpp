// The run of a script: its own thread, the attach to the client's host, the whole-script or
// segment-by-segment execution and the finish.
//
// Design notes.
//   States: 0 -> Resume (manager thread, under the manager's lock) or an inline AddScript ->
//   1 -> 5 (every segment, or the whole script) / 4 (a segment failed) / 3 (stopped) -> 2.
//   A thread waiting for its resume ends in 3 when the stop event comes first.
//   Invariants:
//   1. The script's thread holds a shared reference of the script for as long as it runs, so
//      the script is never deleted under it.
//   2. The host pointers are touched only by the thread that runs the script (or, after the
//      run, by the destructor).
//   3. Every wait on the host returns early when the stop, cancel or abort event is set.
#include <new>

#include "interfaces/harbinex20.h"
#include "libs/fenwold/ut_file.h"
#include "platform/com/bstr.h"
#include "platform/win/clock.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/window.h"
#include "server/script/owned_thread.h"
#include "server/script/script.h"
#include "worker/global_table.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr DWORD kQuiescentTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;

thread_local bool t_running = false;  // this thread runs a script

bool IsSet(HANDLE event) {
    return event != nullptr && event != INVALID_HANDLE_VALUE &&
           WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

// ---- The script's thread ----

bool QorPmScript::BindStopEvent(HANDLE managerStopEvent) {
    HANDLE duplicate = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), managerStopEvent, GetCurrentProcess(), &duplicate, 0,
                        FALSE, DUPLICATE_SAME_ACCESS))
        stopEvent_.Attach(duplicate);
    else
        stopEvent_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return stopEvent_.IsValid() && !IsSet(stopEvent_.Get());
}

void QorPmScript::SetInlineRunning(bool running) {
    inlineRunning_ = running;
    t_running = running;
    runThread_ = running ? GetCurrentThreadId() : 0;
}

bool QorPmScript::OnRunThread() { return t_running; }

bool QorPmScript::RunEnded() const {
    if (inlineRunning_) return false;
    return !thread_.IsValid() || WaitForSingleObject(thread_.Get(), 0) == WAIT_OBJECT_0;
}

bool QorPmScript::StartThread(HANDLE managerStopEvent) {
    HANDLE extra = managerStopEvent;
    QorWtMutexLock lock(lock_, kLockTimeoutMs, &extra, 1);
    if (!lock.IsLocked() || IsSet(managerStopEvent)) return false;
    if (thread_.IsValid()) return false;  // one thread per script
    std::shared_ptr<QorPmScript> self = weak_from_this().lock();
    if (!self) return false;  // the thread keeps the script alive, so it must be shared-owned
    if (!BindStopEvent(managerStopEvent)) return false;
    resumeEvent_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!cancelEvent_.IsValid() || !resumeEvent_.IsValid()) return false;
    HANDLE thread = QorPmStartOwnedThread(std::move(self), &QorPmScript::ThreadBody);
    if (thread == nullptr) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    thread_.Attach(thread);
    return true;
}

void QorPmScript::ThreadBody() {
    t_running = true;
    try {
        if (IsSet(stopEvent_.Get())) return;
        HANDLE waits[2] = {stopEvent_.Get(), resumeEvent_.Get()};
        {
            QorWtMutexLock lock(lock_, kLockTimeoutMs, &waits[0], 1);
            if (!lock.IsLocked()) return;
        }
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0)
            Cancel();
        else if (woke == WAIT_OBJECT_0 + 1)
            Run();
    } catch (...) {
        // A run that threw ends as a failed one.
        runThread_ = 0;
        state_ = QOR_PM_SCRIPT_FINISHED;
    }
}

bool QorPmScript::Resume() {
    HANDLE extra = stopEvent_.Get();
    QorWtMutexLock lock(lock_, kLockTimeoutMs, &extra, stopEvent_.IsValid() ? 1 : 0);
    if (!lock.IsLocked()) return false;
    state_ = QOR_PM_SCRIPT_RUNNING;
    return SetEvent(resumeEvent_.Get()) != FALSE;
}

void QorPmScript::Cancel() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (lock.IsLocked()) state_ = QOR_PM_SCRIPT_CANCELLED;
}

void QorPmScript::Stop() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return;
    if (state_ == QOR_PM_SCRIPT_RUNNING) state_ = QOR_PM_SCRIPT_CANCELLED;
    state_ = QOR_PM_SCRIPT_FINISHED;
    Cleanup();
}

bool QorPmScript::IsStopped() const {
    return IsSet(stopEvent_.Get()) || IsSet(cancelEvent_.Get()) || IsSet(abortEvent_.Get());
}

bool QorPmScript::Pause(DWORD ms) const {
    HANDLE waits[3];
    DWORD count = 0;
    for (HANDLE h : {stopEvent_.Get(), cancelEvent_.Get(), abortEvent_.Get()})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) waits[count++] = h;
    if (count == 0) {
        Sleep(ms);
        return false;
    }
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, ms);
    return woke < WAIT_OBJECT_0 + count;
}

void QorPmScript::InheritFrom(const QorPmScript& aborted) {
    std::set<std::wstring> documents;
    {
        QorWtMutexLock lock(aborted.lock_, kLockTimeoutMs);
        if (lock.IsLocked()) documents = aborted.StartDocuments();
    }
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    AssertRunFieldsReachable("QorPmScript::InheritFrom");
    inherited_ = true;
    startDocuments_ = std::move(documents);
}

void QorPmScript::SetVisible(bool visible) {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return;
    AssertRunFieldsReachable("QorPmScript::SetVisible");
    visible_ = visible;
}

// ---- The run ----

void QorPmScript::Run() {
    runThread_ = GetCurrentThreadId();
    if (segments_.empty()) {
        runThread_ = 0;
        state_ = QOR_PM_SCRIPT_FINISHED;
        return;
    }
    // Cancelled before it started: nothing reaches the host or the client.
    if (IsStopped() || !AttachHost()) {
        runThread_ = 0;
        state_ = QOR_PM_SCRIPT_FINISHED;
        return;
    }
    state_ = QOR_PM_SCRIPT_RUNNING;
    if (!RunWholeScript() && !IsStopped() && state_ == QOR_PM_SCRIPT_RUNNING) {
        if (HasSeveralDirectives()) SetSdiMode(application_.Get(), 1, false);
        for (const QorPmScriptSegment& segment : segments_) {
            if (IsStopped() || state_ != QOR_PM_SCRIPT_RUNNING) break;
            if (!RunSegment(segment)) {
                state_ = IsStopped() ? QOR_PM_SCRIPT_CANCELLED : QOR_PM_SCRIPT_FAILED;
                break;
            }
        }
    }
    // A run given up because it was stopped, cancelled or aborted is not all done.
    if (state_ == QOR_PM_SCRIPT_RUNNING)
        state_ = IsStopped() ? QOR_PM_SCRIPT_CANCELLED : QOR_PM_SCRIPT_ALL_DONE;
    runThread_ = 0;  // Finish touches only the host pointers, which are the run's alone
    Finish();
    state_ = QOR_PM_SCRIPT_FINISHED;
}

bool QorPmScript::AttachHost() {
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return false;
    com::ComPtr<IDispatch> host;
    if (FAILED(server->GetTorvInterface(client_, host.Put())) || !host) {
        ReportError(110, L"");
        return false;
    }
    HRESULT hr = host.As(&application_);
    host.Reset();
    if (FAILED(hr) || !application_) {
        application_.Reset();
        ReportError(111, L"");
        return false;
    }
    com::ComPtr<IDispatch> documents;
    hr = application_->get_Documents(documents.Put());
    if (FAILED(hr) || !documents) {
        WaitHostQuiescent(application_.Get());
        hr = application_->get_Documents(documents.Put());
    }
    if (SUCCEEDED(hr) && documents && FAILED(documents.As(&documents_))) hr = E_NOINTERFACE;
    if (FAILED(hr) || !documents_) {
        documents_.Reset();
        ReportError(112, L"");
        return false;
    }
    // Another success code ends the run here, without Finish: it raises nothing and leaves
    // the priority alone.
    if (hr != S_OK) return false;
    RecordOpenDocuments();
    if (HasSeveralDirectives()) server->ScriptRunning(client_, VARIANT_TRUE);
    server.Reset();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return true;
}

bool QorPmScript::RunWholeScript() {
    if (wholeScriptFile_.empty() || !application_ || !documents_) return false;
    if (inherited_ || !HasSeveralDirectives()) return false;
    LONG count = 0;
    if (SUCCEEDED(documents_->get_Count(&count)) && count > 1) return false;
    com::ComPtr<IDispatch> active;
    if (FAILED(application_->get_ActiveDocument(active.Put())) || !active) return false;
    com::ComPtr<ITorvDocument> document;
    if (FAILED(active.As(&document)) || !document) return false;
    if (SetSdiMode(application_.Get(), 0, !inlineRun_) != S_OK) return false;
    SendScript(document.Get(), wholeScriptFile_);
    return !IsStopped();
}

HRESULT QorPmScript::SetSdiMode(ITorvApplication* application, int mode, bool escape) {
    if (application == nullptr) return E_FAIL;
    if (escape && !WaitHostQuiescent(application) && !IsStopped()) {
        LONGLONG window = 0;
        if (SUCCEEDED(application->get_HWND(&window)) && window != 0)
            PostMessageW(reinterpret_cast<HWND>(static_cast<intptr_t>(window)), WM_KEYDOWN,
                         VK_ESCAPE, 0);
        Pause(kPollMs);
    }
    RecordOpenDocuments();
    com::ComPtr<IDispatch> active;
    com::ComPtr<ITorvDocument> document;
    if (FAILED(application->get_ActiveDocument(active.Put())) || !active ||
        FAILED(active.As(&document)) || !document)
        return E_FAIL;
    com::Variant value;
    if (FAILED(document->GetVariable(com::Bstr(L"SDI").Get(), &value)) || value.vt == VT_EMPTY)
        return E_FAIL;
    com::Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return E_FAIL;
    if (mode == 0) return number.lVal == 1 ? S_OK : E_FAIL;
    if (number.lVal == 0) return S_OK;
    return document->SetVariable(com::Bstr(L"SDI").Get(), com::Variant::I2(0));
}

void QorPmScript::RecordOpenDocuments() {
    // Once per run, at attach; an inherited script keeps the documents its aborted script
    // found open as well.
    if (startRecorded_ || !documents_) return;
    startRecorded_ = true;
    std::set<std::wstring> found;
    LONG count = 0;
    if (FAILED(documents_->get_Count(&count))) return;
    for (LONG i = 0; i < count; ++i) {
        com::ComPtr<IDispatch> item;
        com::ComPtr<ITorvDocument> document;
        com::Bstr path;
        if (FAILED(documents_->Item(com::Variant::I4(i), item.Put())) || !item ||
            FAILED(item.As(&document)) || FAILED(document->get_FullName(path.Put())))
            continue;
        found.insert(path.Str());
    }
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return;
    AssertRunFieldsReachable("QorPmScript::RecordOpenDocuments");
    startDocuments_.merge(found);
}

bool QorPmScript::RunSegment(const QorPmScriptSegment& segment) {
    bool visible = false;
    {
        QorWtMutexLock lock(lock_, kLockTimeoutMs);
        if (lock.IsLocked()) visible = visible_;
    }
    // A script that is not visible would run in a second host, and none is ever attached.
    if (!application_ || !visible) return false;
    if (IsStopped()) return false;
    // A plain segment without text (the script began with a directive) has nothing to send;
    // it must not fail the run because the host has no active document.
    if (segment.handler == nullptr && segment.scriptFile.empty()) return true;
    com::ComPtr<ITorvDocument> document;
    HRESULT hr;
    if (segment.handler != nullptr) {
        hr = segment.handler(this, segment.drawing, segment.answer, document.Put());
    } else {
        com::ComPtr<IDispatch> active;
        hr = application_->get_ActiveDocument(active.Put());
        if (SUCCEEDED(hr) && active) hr = active.As(&document);
    }
    if (IsStopped() || FAILED(hr)) return false;
    if (!document) return true;
    if (!segment.scriptFile.empty()) {
        hr = SendScript(document.Get(), segment.scriptFile);
        // The host runs the text after the call returned; the next directive must not open or
        // close documents under it.
        if (SUCCEEDED(hr)) WaitHostQuiescent(application_.Get());
    }
    document.Reset();
    if (IsStopped()) return false;
    return SUCCEEDED(hr);
}

HRESULT QorPmScript::SendScript(ITorvDocument* document, const std::wstring& scriptFile) {
    if (IsStopped() || document == nullptr) return E_FAIL;
    document->Activate();
    WaitHostQuiescent(application_.Get());
    if (IsStopped()) return E_FAIL;
    std::wstring command = win::FormatW(L"(COMMAND-S \"_.SCRIPT\" \"%s\")\n",
                                        QorUtFile::WinToLisp(scriptFile, true).c_str());
    HRESULT hr = document->SendCommand(com::Bstr(command).Get());
    return IsStopped() ? E_FAIL : hr;
}

bool QorPmScript::WaitHostQuiescent(ITorvApplication* application) {
    if (application == nullptr) return false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kQuiescentTimeoutMs) {
        if (IsStopped()) return false;
        com::ComPtr<IDispatch> stateObject;
        HRESULT hr = application->GetState(stateObject.Put());
        if (hr == RPC_E_SERVERCALL_RETRYLATER) {
            Pause(kPollMs);
            continue;
        }
        com::ComPtr<ITorvState> state;
        if (FAILED(hr) || !stateObject || FAILED(stateObject.As(&state))) return false;
        stateObject.Reset();
        VARIANT_BOOL quiescent = VARIANT_FALSE;
        hr = state->get_IsQuiescent(&quiescent);
        state.Reset();
        if (FAILED(hr)) return false;
        if (quiescent == VARIANT_TRUE) return true;
        Pause(kPollMs);
    }
    return false;
}

void QorPmScript::Finish() {
    SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
    com::ComPtr<IQorPmServer> server;
    if (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return;
    // Every run that attached ends with the end events, also a cancelled or aborted one.
    server->ScriptRunning(client_, VARIANT_FALSE);
    application_.Reset();
    documents_.Reset();
    application2_.Reset();
    documents2_.Reset();
}
