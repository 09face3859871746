// QorWtTaskQueue: the process-wide queue that hands tasks (task.h) to the thread pool.
//
// Promised behaviour:
// - Acquire counts one holder; the holder that raises the count from 0 to 1 creates the
//   queue and is told whether it could. A creation that fails leaves the count where it was,
//   so the next Acquire tries again. Release counts one holder less; the last one shuts the
//   queue down and drops the process-wide instance. Get answers the instance (shared: it
//   stays valid while the caller holds it) or null.
// - Queue lists the task and gives it to the pool as a long-running work item. A task that
//   is already listed is not queued again (true, nothing else). False when the lock is not
//   taken within 60000 ms (the task is neither listed nor run) or the pool refused the item
//   (the task stays listed until Shutdown, which deletes it).
// - A task the pool accepted is deleted by its own work item once its Run has returned
//   (autoDelete), never while Run executes and never by anybody else; its work item also
//   takes it off the list. Remove(taskId) unlists the first listed task with that id and
//   deletes it only when the pool never accepted it.
// - Shutdown: with no task listed it returns at once. Otherwise it waits the full 60000 ms
//   (win::clock) in steps of 50 ms, then, when the lock is free at that moment, calls Cancel
//   on every task still listed and unlists it (deleting those the pool never accepted).
// - Work items reach the queue only while it exists; a task whose queue is gone is still
//   deleted by its work item, under the queue's lock (which outlives the queue), so that a
//   Cancel by Shutdown always comes before the deletion.
//
// Thread-safe. Queue, Remove and Shutdown serialise on the queue's mutex; Run is called
// without it.
#pragma once

#include <memory>
#include <vector>

#include "worker/primitives.h"
#include "worker/task.h"

class QorWtTaskQueue : public std::enable_shared_from_this<QorWtTaskQueue> {
public:
    static bool Acquire();
    static void Release();
    static std::shared_ptr<QorWtTaskQueue> Get();
    // Queues the task on the process's queue; when there is none, deletes the task unrun
    // (autoDelete) and answers false.
    static bool QueueOrDelete(QorWtTask* task);

    ~QorWtTaskQueue();

    bool Queue(QorWtTask* task);
    void Remove(LONG taskId);
    void Shutdown();

    // Number of listed tasks (tests and diagnostics); -1 when the lock is not taken.
    int ListedCount();
    // Test only: the next creation by Acquire fails as if no memory were left.
    static void FailNextCreateForTest();

private:
    struct Listed {
        QorWtTask* task;
        bool accepted;  // the pool took the work item; only its work item deletes the task
    };
    struct WorkContext {
        std::weak_ptr<QorWtTaskQueue> queue;
        std::shared_ptr<QorWtMutex> lock;  // the queue's lock, also once the queue is gone
        QorWtTask* task;
    };

    QorWtTaskQueue();
    static DWORD WINAPI WorkItem(LPVOID context);
    // Takes the task off the list after its Run. REQUIRES: lock_ held (checked; the work item
    // holds it through its own reference, which the analysis cannot match to lock_).
    void Unlist(QorWtTask* task);

    // Shared with the work items: a work item takes it before it deletes its task, so whatever
    // Shutdown did to the task under it comes first, even when the queue is gone by then.
    std::shared_ptr<QorWtMutex> lock_;
    std::vector<Listed> tasks_ QOR_GUARDED_BY(*lock_);
};
