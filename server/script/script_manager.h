// QorPmScriptManager: the process-wide owner of the clients' scripts. It prepares a script
// when it is added, keeps it queued until the client executes it, and starts an executed
// script on a thread of the script's own (script_run.cpp).
//
// Design notes.
//   Threads: COM threads call the operations; the manager thread (ThreadProc) starts executed
//   scripts and removes finished ones; each started script runs on its own thread; an
//   asynchronous AddScript runs its script on the calling thread and cleans it up before it
//   answers.
//   Locks, in the only order they are taken:
//     1. the server's lock: the server lets it go before it calls the manager, because a
//        running script calls the server (ScriptRunning, RegisterError, BackupGBLVar);
//     2. the manager's lock (lock_), then
//     3. a script's lock; it is held for short field access only, and around Prepare,
//        which may report errors to the server (lock 1 is never held by its caller).
//   Nothing runs under the manager's lock that waits for a script, the host or the server:
//   preparation and runs happen outside it, and threads are awaited after it is let go.
//   Every operation takes the manager's lock with 60000 ms and the stop event as extra
//   handle, and does nothing once the stop event is set.
//   Cancels: a script enters the cancel index when AddScript puts it into a list, so a cancel
//   reaches it from the moment AddScript answered; a cancelled script is never started.
//   Ownership: the lists hold shared references; a script's thread (or the inline AddScript)
//   holds one more while it runs, so a script is deleted only when no run of it is going on.
//   Stop (Release): the stop event is set and the instance forgotten at once; the stop itself
//   (awaiting the manager thread and the scripts' runs, then their clean-up) goes on in a
//   thread of its own, so that a caller holding the server's lock does not wait for scripts
//   that wait for that lock. AwaitStopped joins those stops. Each run is awaited for at most
//   60000 ms; one that has not ended by then is left to end by itself (the object it uses
//   stays alive through its own reference) and a line goes to the standard error. No thread
//   is ever killed.
//   Wait list: the manager thread waits on the stop and work events and on the execute events
//   of at most 62 queued scripts at once; with more, it also looks at the others every 50 ms.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"
#include "server/script/script.h"
#include "worker/primitives.h"

class QorPmScriptManager : public std::enable_shared_from_this<QorPmScriptManager> {
public:
    // The process-wide instance: AddRef makes it when there is none (the count stays at 1);
    // Release drops it and starts its stop (see the notes); Instance is the manager or null.
    static bool AddRef();
    static void Release();
    // Waits until the stops that Release started have ended; false when one is still going on
    // after ms.
    static bool AwaitStopped(DWORD ms);
    static std::shared_ptr<QorPmScriptManager> Instance();

    QorPmScriptManager();
    ~QorPmScriptManager();
    QorPmScriptManager(const QorPmScriptManager&) = delete;
    QorPmScriptManager& operator=(const QorPmScriptManager&) = delete;

    // The script's id; 0xFFFFFFFF when the script has no directive (the client runs it); 0
    // on failure, also when the manager stops. An asynchronous script has run and is cleaned
    // up when this returns.
    DWORD AddScript(DWORD serverCookie, DWORD client, const std::wstring& scriptPath,
                    const std::wstring& drawingPath, const std::wstring& project, bool visible,
                    bool async, std::vector<std::wstring>* fileNames, std::wstring* postText);
    // script 0: the client's last queued script. A script id that is not queued for the
    // client changes nothing.
    bool Execute(DWORD client, DWORD script);
    // script 0: all of the client's scripts.
    void CancelScripts(DWORD client, DWORD script);
    // script 0: the client's first queued script.
    bool OpenDwgInScript(DWORD client, DWORD script, const std::wstring& drawingPath);
    bool SetVisibility(DWORD client, DWORD script, bool visible);
    bool MapExpression(const std::wstring& lispExpression, const std::wstring& directive,
                       const std::wstring& arguments);
    // A queued script of another client for the project (case-insensitive), prepared or
    // running. True when the lock cannot be had.
    bool IsScriptRunningFor(const std::wstring& project, DWORD client);

    // Sets the stop event, awaits the manager thread and the scripts' threads (bounded) and
    // deletes every script. Release calls it; later operations do nothing.
    void Stop();

    // For tests: the stop event, and a copy of the queued scripts.
    HANDLE StopEvent() const { return stopEvent_.Get(); }
    std::vector<std::shared_ptr<QorPmScript>> QueuedScripts();
    std::vector<std::shared_ptr<QorPmScript>> OwnThreadScripts();

private:
    struct CancelEntry {
        DWORD scriptId;
        DWORD client;
        std::weak_ptr<QorPmScript> script;  // its cancel event, while the script exists
    };

    bool Stopping() const;
    void Loop();  // the manager thread
    // Removes the finished scripts whose runs have ended; true when a finished one is still
    // ending (the manager thread then looks again soon). REQUIRES: the manager's lock.
    bool PurgeFinished() QOR_REQUIRES(lock_);
    // Runs an asynchronous script on the calling thread, then takes it out and cleans it up;
    // false when the manager stopped before it could run.
    bool RunInline(const std::shared_ptr<QorPmScript>& script);
    // Starts the manager thread when there is none. REQUIRES: the manager's lock.
    bool EnsureThread() QOR_REQUIRES(lock_);
    // Takes every script out of the lists, awaits their threads (WaitForCancelled) and stops
    // and cleans up those whose thread ended. The bound runs from startTick.
    void DeleteAll(DWORD startTick);
    // Awaits the runs of the scripts until 60000 ms after startTick.
    static void WaitForCancelled(const std::vector<std::shared_ptr<QorPmScript>>& scripts,
                                 DWORD startTick);
    std::shared_ptr<QorPmScript> FirstQueued(DWORD client, DWORD script)
        QOR_REQUIRES(lock_);  // REQUIRES: the lock

    QorWtHandle stopEvent_;  // manual-reset; constant after construction
    QorWtMutex lock_{"QorPmScriptManager::lock_"};
    QorWtHandle thread_ QOR_GUARDED_BY(lock_);
    QorWtHandle workEvent_ QOR_GUARDED_BY(lock_);  // auto-reset; made by the first AddScript
    std::vector<std::shared_ptr<QorPmScript>> queued_ QOR_GUARDED_BY(lock_);
    std::vector<std::shared_ptr<QorPmScript>> ownThread_ QOR_GUARDED_BY(lock_);
    QorPmScriptExpressionMap expressionMap_ QOR_GUARDED_BY(lock_);
    std::map<DWORD, CancelEntry> cancelIndex_ QOR_GUARDED_BY(lock_);
};
