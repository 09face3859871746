// QorPrFileWnd: the process's file-timer window, a message-only window on its own thread whose
// window timers delay drawing states. A drawing that changed is posted 9 only 200 ms after
// its last change; a drawing reported removed is checked (17) 1024 ms later. A new request for
// a drawing replaces its pending timer.
//
// Promised behaviour:
// - Create (the server object's construction) makes the one instance and starts its thread;
//   when Create answers true the window exists. Destroy (the server object's destruction)
//   ends the thread (which destroys its window first), then drops the instance: no timer fires
//   afterwards and removal probes still waiting are deleted.
// - SetTimer(project, drawing, ms, state) replaces the drawing's pending timer: after ms
//   milliseconds, unless the drawing's timer was cancelled or replaced first, the window's
//   thread posts (drawing, state) through project->PostFileState. Timer ids rise from 2.
//   False when there is no window.
// - CancelTimer drops the drawing's pending timer; CancelProjectTimers every timer of the
//   project, deleting its probes (state 17).
// - Lock answers a guard on the window's section; the project takes it before its state lock
//   when it sets or cancels timers. The window's thread posts while it holds the section, so a
//   drawing whose timer was cancelled gets no post afterwards and may be deleted.
//
// Threads: the static operations may be called from any thread; they never wait for the
// window's thread while holding the section. The instance is shared-owned, so a call that
// raced with Destroy works on a valid (stopped) object.
#pragma once


#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/sync.h"
#include "platform/win/window.h"
#include "worker/primitives.h"

class QorPrFile;
class QorPrProjectImpl;

class QorPrFileWnd {
public:
    // The section held for the guard's life (nothing is held when there is no window).
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<QorPrFileWnd> wnd);
        ~Guard();
        Guard(Guard&& other) noexcept = default;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        // Whether the window exists (its section is held).
        explicit operator bool() const { return wnd_ != nullptr; }

    private:
        std::shared_ptr<QorPrFileWnd> wnd_;
    };

    static bool Create();
    static void Destroy();
    static bool Exists();

    static bool SetTimer(QorPrProjectImpl* project, QorPrFile* drawing, uint32_t ms, int32_t state);
    static void CancelTimer(QorPrFile* drawing);
    static void CancelProjectTimers(QorPrProjectImpl* project);
    static Guard Lock();
    // Aborts unless this thread holds the window's section through a Guard (QOR_LOCK_CHECKS
    // builds): the check of a function that REQUIRES it.
    static void AssertSectionHeld(const char* where = __builtin_FUNCTION());

    // Pending timers of the project, or of every project with null (tests).
    static size_t PendingTimers(QorPrProjectImpl* project);
    // The id the next timer gets (tests).
    static uint64_t NextTimerId();

    virtual ~QorPrFileWnd();
    QorPrFileWnd(const QorPrFileWnd&) = delete;
    QorPrFileWnd& operator=(const QorPrFileWnd&) = delete;

private:
    struct Timer {
        QorPrProjectImpl* project;
        QorPrFile* drawing;  // owned only for state 17 (removal probes)
        int32_t state;
    };

    QorPrFileWnd();
    static std::shared_ptr<QorPrFileWnd> Instance();
    static DWORD WINAPI ThreadMain(LPVOID param);
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR id);
    // REQUIRES: section_ held.
    void CancelTimerLocked(QorPrFile* drawing) QOR_REQUIRES(section_);

    CRITICAL_SECTION section_;
    HWND window_ = nullptr;  // written by the thread before Create returns, then constant
    uint64_t lastTimerId_ QOR_GUARDED_BY(section_) = 1;
    std::map<uint64_t, Timer> timers_ QOR_GUARDED_BY(section_);
    QorWtHandle thread_{INVALID_HANDLE_VALUE};
    QorWtHandle ready_{INVALID_HANDLE_VALUE};  // set by the thread once the window exists or failed
    DWORD threadId_ = 0;
};
