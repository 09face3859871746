// QorPrFileTaskQueue: one project's queue of (drawing, state) pairs and the thread that runs
// QorPrFile::Step for them.
//
// Promised behaviour:
// - Push appends (drawing, state) and starts the thread when none runs. True without queueing
//   after Stop and for a drawing whose cancel event is signalled; false when the mutex is not
//   taken within 60000 ms or no thread can be started (the item then waits for the next Push).
// - The thread takes the first item and folds every other queued item of the same drawing
//   into it: one Step with the smallest state; the other drawings keep their order. Items of
//   cancelled drawings are dropped when they reach the front. The thread ends when it finds
//   the queue empty; the decision and the forgetting of its handle happen under the mutex, so
//   a Push either meets a thread that will see its item or starts a new one.
// - RemoveFile drops every queued item of the drawing (also while its step runs).
// - IsIdle: no item is queued (a step that runs does not count); true after Stop.
// - IsCurrentThread: the caller is the queue's thread (it runs the steps); false when no
//   thread runs. For the checks of functions that REQUIRE the file-task thread.
// - Stop empties the queue for good and waits until the thread has ended (a step in progress
//   is finished first). A Stop from a step of the queue itself does not wait: the thread ends
//   after that step.
//
// Threads: Push, RemoveFile and IsIdle come from any thread; the mutex is taken after the
// project state lock and after a drawing's file lock, and the thread holds it only while it
// changes the queue, never while it runs a step.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "worker/primitives.h"

class QorPrFile;
class QorOleDbConnection;

class QorPrFileTaskQueue {
public:
    QorPrFileTaskQueue();
    ~QorPrFileTaskQueue();  // REQUIRES: Stop was called
    QorPrFileTaskQueue(const QorPrFileTaskQueue&) = delete;
    QorPrFileTaskQueue& operator=(const QorPrFileTaskQueue&) = delete;

    bool Push(QorPrFile* drawing, int32_t state);
    void RemoveFile(QorPrFile* drawing);
    bool IsIdle();
    bool IsCurrentThread() const;
    // Plain store; called once after the database is attached, before drawings are stepped.
    void SetConnection(QorOleDbConnection* connection);
    void Stop();

    // Tests: called on the queue's thread with (drawing, state) right before each step.
    void SetStepHookForTest(std::function<void(QorPrFile*, int32_t)> hook);

private:
    struct Item {
        QorPrFile* drawing;
        int32_t state;
    };
    struct Shared;
    static DWORD WINAPI ThreadMain(LPVOID param);

    std::shared_ptr<Shared> shared_;  // also held by the thread while it runs
};
