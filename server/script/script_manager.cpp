// The script manager: the process-wide instance, the operations the server calls, the
// manager thread and the stop.
#include "server/script/script_manager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/sync.h"
#include "server/script/owned_thread.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr DWORD kStopTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;
// 64 is also the most handles WaitForMultipleObjects takes in one call.
constexpr DWORD kMaxWaitHandles = 64;  // stop, work, then up to 62 execute events
// AddScript's answer in place of a script id when the script is a single plain segment. Nothing is
// queued or indexed then, so the value cannot be used to execute or cancel anything.
constexpr DWORD kClientRunsIt = 0xFFFFFFFF;

// The process-wide instance and the stops going on. Never destroyed: a server-window or stop
// thread may still reach them while the process runs its exit handlers.
struct Globals {
    win::CheckedMutex instanceMu{"the script manager's instanceMu"};
    std::shared_ptr<QorPmScriptManager> instance QOR_GUARDED_BY(instanceMu);
    std::vector<HANDLE> stops QOR_GUARDED_BY(instanceMu);  // threads of stops going on
};
Globals& g_ = *new Globals;

// Polls with a zero timeout. Both null and INVALID_HANDLE_VALUE count as not set, as a failed
// CreateEventW gives the first and unset handles here start as the second.
bool IsSet(HANDLE event) {
    return event != nullptr && event != INVALID_HANDLE_VALUE &&
           WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// The manager's lock with the stop event as extra handle.
class QOR_SCOPED_CAPABILITY ManagerLock {
public:
    ManagerLock(QorWtMutex& mutex, HANDLE stop) QOR_ACQUIRE(mutex) QOR_NO_THREAD_SAFETY_ANALYSIS
        : stop_(stop),
          lock_(mutex.Get(), kLockTimeoutMs, &stop_, 1) {}
    ~ManagerLock() QOR_RELEASE() QOR_NO_THREAD_SAFETY_ANALYSIS {}
    bool IsLocked() const { return lock_.IsLocked(); }
    void Unlock() QOR_RELEASE() QOR_NO_THREAD_SAFETY_ANALYSIS { lock_.Unlock(); }

private:
    // Must stay declared before lock_: members are built in declaration order, and lock_ is given
    // the address of stop_.
    HANDLE stop_;
    QorWtThreadLock lock_;
};

}  // namespace

// ---- The process-wide instance ----

bool QorPmScriptManager::AddRef() {
    // Held over the check and the creation, so two callers at once cannot make two managers.
    win::CheckedLock g(g_.instanceMu);
    if (g_.instance) return true;  // the count does not grow past 1
    try {
        g_.instance = std::make_shared<QorPmScriptManager>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Takes the instance out first, so Instance() returns null from here on and a new AddRef() makes a
// fresh manager even while the old one is still stopping. The stop itself normally goes on in a
// thread of its own, which AwaitStopped() can wait for.
void QorPmScriptManager::Release() {
    std::shared_ptr<QorPmScriptManager> manager;
    {
        win::CheckedLock g(g_.instanceMu);
        manager = std::move(g_.instance);
        g_.instance.reset();
    }
    if (!manager) return;
    if (manager->stopEvent_.IsValid()) SetEvent(manager->stopEvent_.Get());
    HANDLE thread = QorPmStartOwnedThread(manager, &QorPmScriptManager::Stop);
    if (thread == nullptr) {
        // Without a thread the stop runs here, and the caller waits until it is over.
        manager->Stop();
        return;
    }
    win::CheckedLock g(g_.instanceMu);
    try {
        g_.stops.push_back(thread);
    } catch (const std::bad_alloc&) {
        CloseHandle(thread);  // the stop goes on; it cannot be awaited
    }
}

bool QorPmScriptManager::AwaitStopped(DWORD ms) {
    // A run that drops the last reference of the server gets here on its own thread, and the
    // stops wait for that run: it does not wait for them.
    if (QorPmScript::OnRunThread()) return false;
    // The handles are swapped out so that the waits below run without instanceMu; holding it would
    // block AddRef(), Release() and Instance() for the whole time.
    std::vector<HANDLE> stops;
    {
        win::CheckedLock g(g_.instanceMu);
        stops.swap(g_.stops);
    }
    const DWORD start = GetTickCount();
    std::vector<HANDLE> left;
    for (HANDLE thread : stops) {
        // ms is one budget for all the stops together. With ms = 5000 and a first stop that takes
        // 3000, the second gets 2000; once the budget is spent, the rest are only polled with 0.
        // The unsigned difference stays right when the tick count wraps.
        DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(thread, spent < ms ? ms - spent : 0) == WAIT_OBJECT_0) {
            CloseHandle(thread);
        } else {
            left.push_back(thread);
        }
    }
    if (left.empty()) return true;
    // Stops that did not end in time go back on the list, their handles still open, for a later
    // call to await.
    win::CheckedLock g(g_.instanceMu);
    g_.stops.insert(g_.stops.end(), left.begin(), left.end());
    return false;
}

std::shared_ptr<QorPmScriptManager> QorPmScriptManager::Instance() {
    win::CheckedLock g(g_.instanceMu);
    return g_.instance;
}

// The stop event is manual-reset: once set it stays set, so the manager thread, lock waits and
// script runs can all see it. Nothing here resets it.
QorPmScriptManager::QorPmScriptManager()
    : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_(INVALID_HANDLE_VALUE),
      workEvent_(INVALID_HANDLE_VALUE) {}

// Stop() can run again after an earlier stop: it then finds the thread handle closed and the lists
// empty.
QorPmScriptManager::~QorPmScriptManager() { Stop(); }

bool QorPmScriptManager::Stopping() const { return IsSet(stopEvent_.Get()); }

// ---- Operations ----

DWORD QorPmScriptManager::AddScript(DWORD serverCookie, DWORD client,
                                    const std::wstring& scriptPath, const std::wstring& drawingPath,
                                    const std::wstring& project, bool /*visible*/, bool async,
                                    std::vector<std::wstring>* fileNames, std::wstring* /*postText*/) {
    // Returns 0 on failure, kClientRunsIt, or the script's id. The lock is taken twice, with the
    // preparation between, so the stop has to be checked again the second time.
    std::shared_ptr<QorPmScript> script;
    {
        ManagerLock lock(lock_, stopEvent_.Get());
        if (!lock.IsLocked() || Stopping()) return 0;
        if (!workEvent_.IsValid()) {
            // Auto-reset: one SetEvent ends one wait of Loop(). Created before any script can be
            // queued, as Loop() puts this handle in its wait list.
            workEvent_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            if (!workEvent_.IsValid()) return 0;
        }
        if (client == 0 || serverCookie == 0) return 0;
        try {
            script = std::make_shared<QorPmScript>(client, serverCookie, expressionMap_);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // Preparation reads the client's files and may report to the server: outside the lock.
    try {
        script->RecordKeyState();
        script->SetVisible(true);  // the visible argument is not used
        script->SetProject(project);
        if (!async) script->SetDrawing(drawingPath);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!script->Prepare(scriptPath)) return 0;  // its temporary files go with it
    if (script->IsSinglePlainSegment()) return kClientRunsIt;

    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping()) return 0;
    try {
        // Entered before the script can run, so CancelScripts() can reach it from the start. The
        // index does not keep the script alive: its reference has to be locked before use.
        cancelIndex_.try_emplace(script->ScriptId(), CancelEntry{script->ScriptId(), client, script});
        if (async) {
            ownThread_.push_back(script);
        } else {
            if (fileNames != nullptr) script->CollectFiles(fileNames);
            queued_.push_back(script);
        }
    } catch (const std::bad_alloc&) {
        // Undoes the steps in whatever state they stopped; erasing what was never added does
        // nothing. queued_ needs no undo because its push_back is the last step that can throw.
        cancelIndex_.erase(script->ScriptId());
        std::erase(ownThread_, script);
        return 0;
    }
    // Despite the flag's name, an async script runs on the calling thread, and AddScript returns
    // only when the run is over. The other kind is queued and waits for Execute().
    if (async) {
        script->SetInlineRun(true);
        script->SetInlineRunning(true);
        // Released before the run: RunInline() takes the lock itself at the end, and holding it
        // meanwhile would keep CancelScripts() from reaching this script.
        lock.Unlock();
        return RunInline(script) ? script->ScriptId() : 0;
    }
    if (!EnsureThread()) return 0;  // the script stays queued
    // Makes Loop() build its wait list again with the new script's execute event in it. The script
    // does not start yet.
    SetEvent(workEvent_.Get());
    return script->ScriptId();
}

bool QorPmScriptManager::RunInline(const std::shared_ptr<QorPmScript>& script) {
    const bool bound = script->BindStopEvent(stopEvent_.Get());  // false: the manager stops
    if (bound) script->Run();
    {
        // Taken only after the run, to remove the script from both lists. When the lock is not
        // obtained the removal is skipped; a stop empties the lists in DeleteAll().
        ManagerLock lock(lock_, stopEvent_.Get());
        if (lock.IsLocked()) {
            std::erase(ownThread_, script);
            cancelIndex_.erase(script->ScriptId());
        }
    }
    script->SetInlineRunning(false);
    script->Stop();  // state 2, temporary files removed; a stop that took it out does the same
    return bound;
}

bool QorPmScriptManager::EnsureThread() {
    // The caller's lock keeps two callers from each finding no thread and starting one.
    lock_.AssertHeld();
    if (thread_.IsValid()) return true;
    // shared_from_this() needs a manager owned by a shared_ptr, as AddRef() makes it.
    HANDLE thread = QorPmStartOwnedThread(shared_from_this(), &QorPmScriptManager::Loop);
    if (thread == nullptr) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    thread_.Attach(thread);
    return true;
}

bool QorPmScriptManager::Execute(DWORD client, DWORD script) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping() || queued_.empty()) return false;
    std::shared_ptr<QorPmScript> candidate;
    // There is no early exit, so the last match wins: if client 7 has scripts 3 and 5 queued in
    // that order, Execute(7, 0) takes 5, while FirstQueued(7, 0) returns 3.
    for (const std::shared_ptr<QorPmScript>& s : queued_)
        if (s->Client() == client && (script == 0 || s->ScriptId() == script)) candidate = s;
    if (!candidate) return false;  // an unknown id changes nothing
    std::shared_ptr<QorPmScript> aborted;
    // Naming a script drops the client's other unfinished ones: each gets its abort event, and the
    // last of them hands its state on through InheritFrom() below. With script 0 nothing is
    // aborted.
    if (script != 0) {
        for (const std::shared_ptr<QorPmScript>& s : queued_) {
            if (s == candidate || s->Client() != client || s->State() == QOR_PM_SCRIPT_FINISHED)
                continue;
            SetEvent(s->AbortEvent());
            aborted = s;
        }
    }
    if (candidate->State() != QOR_PM_SCRIPT_PREPARED) return true;  // started or done already
    if (aborted) candidate->InheritFrom(*aborted);
    // Only signals. Loop() wakes on this event and starts the script's thread, so true does not
    // mean that the run has begun.
    return SetEvent(candidate->ExecuteEvent()) != FALSE;
}

void QorPmScriptManager::CancelScripts(DWORD client, DWORD script) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping()) return;
    bool any = false;
    // Goes through the index rather than queued_, so scripts running on a caller's thread are
    // cancelled too. Script 0 means every script of the client.
    for (const auto& [id, entry] : cancelIndex_) {
        if (entry.client != client || (script != 0 && entry.scriptId != script)) continue;
        if (std::shared_ptr<QorPmScript> s = entry.script.lock()) {
            SetEvent(s->CancelEvent());
            any = true;
        }
    }
    if (any && workEvent_.IsValid()) SetEvent(workEvent_.Get());
}

std::shared_ptr<QorPmScript> QorPmScriptManager::FirstQueued(DWORD client, DWORD script) {
    lock_.AssertHeld();
    for (const std::shared_ptr<QorPmScript>& s : queued_)
        if (s->Client() == client && (script == 0 || s->ScriptId() == script)) return s;
    return nullptr;
}

bool QorPmScriptManager::OpenDwgInScript(DWORD client, DWORD script, const std::wstring& drawingPath) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping()) return false;
    std::shared_ptr<QorPmScript> s = FirstQueued(client, script);
    // The drawing can only be changed before the start. OpenDwgFirst() decides the result, and the
    // path is recorded only after it agreed.
    if (!s || s->State() != QOR_PM_SCRIPT_PREPARED || !s->OpenDwgFirst(drawingPath)) return false;
    try {
        s->SetDrawing(drawingPath);
    } catch (const std::bad_alloc&) {
    }
    return true;
}

bool QorPmScriptManager::SetVisibility(DWORD client, DWORD script, bool visible) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping()) return false;
    std::shared_ptr<QorPmScript> s = FirstQueued(client, script);
    // AddScript() makes every script visible, so this call is what hides one, and only until it
    // starts.
    if (!s || s->State() != QOR_PM_SCRIPT_PREPARED) return false;
    s->SetVisible(visible);
    return true;
}

bool QorPmScriptManager::MapExpression(const std::wstring& lispExpression,
                                       const std::wstring& directive, const std::wstring& arguments) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (!lock.IsLocked() || Stopping()) return false;
    return expressionMap_.Add(lispExpression, directive, arguments);
}

bool QorPmScriptManager::IsScriptRunningFor(const std::wstring& project, DWORD client) {
    ManagerLock lock(lock_, stopEvent_.Get());
    if (Stopping()) return false;
    // When the lock cannot be had, the answer is the cautious one: a script may be running. A
    // stopping manager was already answered with false above.
    if (!lock.IsLocked()) return true;
    for (const std::shared_ptr<QorPmScript>& s : queued_) {
        QorPmScriptState state = s->State();
        // Only scripts of other clients count, and a prepared one counts as running. Scripts that
        // run on a caller's thread are not in queued_ and are not seen here.
        if (s->Client() != client && win::EqualNoCase(s->Project(), project) &&
            (state == QOR_PM_SCRIPT_PREPARED || state == QOR_PM_SCRIPT_RUNNING))
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<QorPmScript>> QorPmScriptManager::QueuedScripts() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    // A copy, so the caller can walk it after the lock is gone; the shared pointers keep the
    // scripts alive meanwhile.
    return queued_;
}

std::vector<std::shared_ptr<QorPmScript>> QorPmScriptManager::OwnThreadScripts() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    return ownThread_;
}

// ---- The manager thread ----

void QorPmScriptManager::Loop() {
    // Each outer round purges finished scripts and builds the wait list; the inner loop waits on
    // that list until something makes it out of date.
    for (;;) {
        if (Stopping()) {
            DeleteAll(GetTickCount());
            return;
        }
        std::vector<HANDLE> waits;
        std::vector<std::shared_ptr<QorPmScript>> listed;  // by wait position - 2; kept alive while waited on
        bool overflow = false;                             // more queued scripts than wait handles
        bool purgePending = false;                         // a finished script is still ending
        {
            ManagerLock lock(lock_, stopEvent_.Get());
            if (!lock.IsLocked() || Stopping()) {
                // DeleteAll() may wait up to a minute for runs, and an inline run needs this lock
                // to take itself off the lists, so it must not be held here.
                lock.Unlock();
                DeleteAll(GetTickCount());
                return;
            }
            // Purged first so that finished scripts do not take up wait handles.
            purgePending = PurgeFinished();
            waits.reserve(kMaxWaitHandles);
            waits.push_back(stopEvent_.Get());
            waits.push_back(workEvent_.Get());
            for (const std::shared_ptr<QorPmScript>& s : queued_) {
                // With 70 scripts queued, 62 are waited on and the other 8 are polled every 50 ms.
                if (waits.size() < kMaxWaitHandles) {
                    waits.push_back(s->ExecuteEvent());
                    listed.push_back(s);
                } else {
                    overflow = true;
                }
            }
        }
        for (;;) {
            // When several handles are set the lowest position is reported, so the stop event at 0
            // comes before work and before any script. Without overflow or a pending purge there
            // is nothing to poll and the wait has no timeout.
            DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                                                FALSE, overflow || purgePending ? kPollMs : INFINITE);
            std::shared_ptr<QorPmScript> executed;
            if (woke >= WAIT_OBJECT_0 + 2 && woke < WAIT_OBJECT_0 + waits.size()) {
                // The first two positions are stop and work: a wake at position 5 means listed[3].
                executed = listed[woke - WAIT_OBJECT_0 - 2];
            } else if (woke == WAIT_TIMEOUT && purgePending) {
                break;  // purge again
            } else if (woke != WAIT_TIMEOUT) {
                if (woke == WAIT_FAILED) WaitForSingleObject(stopEvent_.Get(), kPollMs);
                break;  // stop, work or a failed wait: build the list again
            }
            ManagerLock lock(lock_, stopEvent_.Get());
            if (!lock.IsLocked()) break;
            if (executed == nullptr) {  // the scripts beyond the wait list, looked at in turn
                // Starting at listed.size() works because new scripts are added at the end and
                // only this thread's purge removes single ones, before the list is built. A stop
                // may empty queued_, and the size check covers that.
                for (size_t i = listed.size(); i < queued_.size() && executed == nullptr; ++i)
                    if (WaitForSingleObject(queued_[i]->ExecuteEvent(), 0) == WAIT_OBJECT_0)
                        executed = queued_[i];
                if (executed == nullptr) continue;
            }
            // The lock was not held during the wait, so a stop may have taken the script out in
            // between.
            if (std::find(queued_.begin(), queued_.end(), executed) == queued_.end()) continue;
            QorPmScriptState state = executed->State();
            // A repeated execute for a script that already started is ignored.
            if (state == QOR_PM_SCRIPT_RUNNING || state == QOR_PM_SCRIPT_FINISHED) continue;
            if (executed->IsStopped()) {
                // Cancelled or aborted before it started: it never runs and is removed.
                executed->SetState(QOR_PM_SCRIPT_FINISHED);
                // Leaves the inner loop so that the next round can purge the script.
                break;
            }
            // The run is not awaited: the loop goes back to waiting, so other scripts can still be
            // started and purged.
            if (executed->StartThread(stopEvent_.Get())) executed->Resume();
        }
    }
}

bool QorPmScriptManager::PurgeFinished() {
    lock_.AssertHeld();
    bool ending = false;
    for (auto it = queued_.begin(); it != queued_.end();) {
        const std::shared_ptr<QorPmScript>& s = *it;
        if (s->State() != QOR_PM_SCRIPT_FINISHED) {
            ++it;
            continue;
        }
        // Its thread set the state as its last step and is ending; it is not awaited here.
        if (!s->RunEnded()) {
            // Tells Loop() to wait with a timeout and purge again, since the end of the script's
            // thread signals none of the handles it waits on.
            ending = true;
            ++it;
            continue;
        }
        // s refers to the element inside queued_, so everything that uses it has to come before
        // the erase.
        s->Stop();
        cancelIndex_.erase(s->ScriptId());
        it = queued_.erase(it);
    }
    return ending;
}

// ---- The stop ----

void QorPmScriptManager::WaitForCancelled(const std::vector<std::shared_ptr<QorPmScript>>& scripts,
                                          DWORD startTick) {
    // startTick is shared by all the scripts, so 60 seconds is the limit for the whole list and
    // not for each. Stop() also counts its wait for the manager thread: if that took 45 seconds,
    // about 15 are left here.
    for (const std::shared_ptr<QorPmScript>& s : scripts) {
        // A run on its own thread is awaited on the thread; one on a caller's thread is polled.
        while (!s->RunEnded() && GetTickCount() - startTick < kStopTimeoutMs) {
            DWORD spent = GetTickCount() - startTick;
            // The clock may have passed the limit since the loop condition was checked; a plain
            // unsigned subtraction would then give a huge wait.
            DWORD left = spent < kStopTimeoutMs ? kStopTimeoutMs - spent : 0;
            if (s->thread_.IsValid())
                WaitForSingleObject(s->thread_.Get(), left);
            else
                Sleep(kPollMs);
        }
        if (!s->RunEnded())
            std::fprintf(stderr,
                         "script %lu of client %lu did not stop in time; its thread is left to end alone\n",
                         static_cast<unsigned long>(s->ScriptId()),
                         static_cast<unsigned long>(s->Client()));
    }
}

void QorPmScriptManager::DeleteAll(DWORD startTick) {
    std::vector<std::shared_ptr<QorPmScript>> all;
    {
        QorWtMutexLock lock(lock_, kLockTimeoutMs);
        if (!lock.IsLocked()) return;
        // Both lists are emptied under the lock and awaited outside it. Loop() and Stop() may both
        // get here; the later one finds nothing left to do.
        all = std::move(queued_);
        all.insert(all.end(), ownThread_.begin(), ownThread_.end());
        queued_.clear();
        ownThread_.clear();
        cancelIndex_.clear();
    }
    // The stop event is set: threads of the scripts give up at their next wait or host call.
    WaitForCancelled(all, startTick);
    for (const std::shared_ptr<QorPmScript>& s : all) {
        // A script whose run goes on keeps itself alive; an inline run cleans up when it ends.
        if (s->RunEnded()) s->Stop();
    }
}

void QorPmScriptManager::Stop() {
    // Set before anything is waited for, because the manager thread and the runs end only once
    // they see it.
    if (stopEvent_.IsValid()) SetEvent(stopEvent_.Get());
    const DWORD start = GetTickCount();
    HANDLE thread = nullptr;
    {
        // The plain lock, not ManagerLock: the stop event is already set, and ManagerLock passes
        // it along as an extra handle to wait on.
        QorWtMutexLock lock(lock_, kLockTimeoutMs);
        if (lock.IsLocked() && thread_.IsValid()) thread = thread_.Get();
    }
    // The manager thread itself may get here, for instance through the destructor, and waiting for
    // its own end would only run into the timeout.
    if (thread != nullptr && GetCurrentThreadId() != GetThreadId(thread)) {
        if (WaitForSingleObject(thread, kStopTimeoutMs) != WAIT_OBJECT_0)
            std::fprintf(stderr,
                         "the script manager's thread did not stop in time; it is left to end alone\n");
        QorWtMutexLock lock(lock_, kLockTimeoutMs);
        if (lock.IsLocked()) thread_.Close();
    }
    // Also needed when no manager thread was ever started, as with inline scripts only. After a
    // normal end of Loop() the lists are already empty.
    DeleteAll(start);
}
