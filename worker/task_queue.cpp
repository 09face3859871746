#include "worker/task_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "platform/win/threadpool.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr uint64_t kShutdownWaitMs = 60000;
constexpr DWORD kShutdownStepMs = 50;

struct Instance {
    win::CheckedMutex mu{"the task queue's instance mu"};
    std::shared_ptr<QorWtTaskQueue> queue QOR_GUARDED_BY(mu);
    LONG holders QOR_GUARDED_BY(mu) = 0;
};

Instance& TheInstance() {
    static Instance* instance = new Instance;  // never destroyed: work items may outlive main
    return *instance;
}

std::atomic<bool> g_failNextCreate{false};

void DeleteIfAuto(QorWtTask* task) {
    if (task != nullptr && task->autoDelete) delete task;
}

}  // namespace

bool QorWtTaskQueue::Acquire() {
    Instance& in = TheInstance();
    win::CheckedLock g(in.mu);
    if (in.holders > 0) {
        ++in.holders;
        return true;
    }
    if (g_failNextCreate.exchange(false)) return false;
    std::shared_ptr<QorWtTaskQueue> queue;
    try {
        queue.reset(new QorWtTaskQueue());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (queue->lock_->Get() == nullptr) return false;
    in.queue = std::move(queue);
    in.holders = 1;
    return true;
}

void QorWtTaskQueue::Release() {
    std::shared_ptr<QorWtTaskQueue> last;
    {
        Instance& in = TheInstance();
        win::CheckedLock g(in.mu);
        if (in.holders <= 0) return;
        if (--in.holders > 0) return;
        last = std::move(in.queue);
    }
    if (last) last->Shutdown();
    // The queue goes when `last` and every work item that still reaches it let go.
}

std::shared_ptr<QorWtTaskQueue> QorWtTaskQueue::Get() {
    Instance& in = TheInstance();
    win::CheckedLock g(in.mu);
    return in.queue;
}

bool QorWtTaskQueue::QueueOrDelete(QorWtTask* task) {
    if (task == nullptr) return false;
    if (std::shared_ptr<QorWtTaskQueue> queue = Get()) return queue->Queue(task);
    DeleteIfAuto(task);
    return false;
}

void QorWtTaskQueue::FailNextCreateForTest() { g_failNextCreate = true; }

QorWtTaskQueue::QorWtTaskQueue() : lock_(std::make_shared<QorWtMutex>("QorWtTaskQueue::lock_")) {}

QorWtTaskQueue::~QorWtTaskQueue() {
    // Nobody else reaches the queue any more. Tasks the pool accepted belong to their work
    // items; the others would be lost otherwise.
    for (const Listed& l : tasks_)
        if (!l.accepted) DeleteIfAuto(l.task);
}

bool QorWtTaskQueue::Queue(QorWtTask* task) {
    if (task == nullptr) return false;
    QorWtMutexLock lock(*lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return false;
    for (const Listed& l : tasks_)
        if (l.task == task) return true;
    tasks_.push_back({task, false});
    auto* context = new (std::nothrow) WorkContext{weak_from_this(), lock_, task};
    if (context == nullptr) return false;
    if (!QueueUserWorkItem(&QorWtTaskQueue::WorkItem, context, WT_EXECUTELONGFUNCTION)) {
        delete context;
        return false;
    }
    // The work item cannot finish before the lock is released, so the entry is still ours.
    for (Listed& l : tasks_)
        if (l.task == task) l.accepted = true;
    return true;
}

void QorWtTaskQueue::Remove(LONG taskId) {
    QorWtTask* orphan = nullptr;
    {
        QorWtMutexLock lock(*lock_, kLockTimeoutMs);
        if (!lock.IsLocked()) return;
        auto it = std::find_if(tasks_.begin(), tasks_.end(),
                               [&](const Listed& l) { return l.task->GetTaskId() == taskId; });
        if (it == tasks_.end()) return;
        if (!it->accepted) orphan = it->task;
        tasks_.erase(it);
    }
    DeleteIfAuto(orphan);
}

void QorWtTaskQueue::Unlist(QorWtTask* task) {
    lock_->AssertHeld();
    auto it =
        std::find_if(tasks_.begin(), tasks_.end(), [&](const Listed& l) { return l.task == task; });
    if (it != tasks_.end()) tasks_.erase(it);
}

void QorWtTaskQueue::Shutdown() {
    {
        QorWtMutexLock lock(*lock_, kLockTimeoutMs);
        if (!lock.IsLocked() || tasks_.empty()) return;
    }
    // Running tasks get the full time to finish and take themselves off the list.
    const uint64_t start = win::clock::NowMs();
    while (win::clock::NowMs() - start < kShutdownWaitMs) Sleep(kShutdownStepMs);

    std::vector<QorWtTask*> orphans;
    {
        QorWtMutexLock lock(*lock_, 0);
        if (!lock.IsLocked()) return;
        for (const Listed& l : tasks_) {
            l.task->Cancel();
            if (!l.accepted) orphans.push_back(l.task);
        }
        tasks_.clear();
    }
    for (QorWtTask* task : orphans) DeleteIfAuto(task);
}

int QorWtTaskQueue::ListedCount() {
    QorWtMutexLock lock(*lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return -1;
    return static_cast<int>(tasks_.size());
}

DWORD WINAPI QorWtTaskQueue::WorkItem(LPVOID context) {
    auto* work = static_cast<WorkContext*>(context);
    if (work == nullptr) return 1;
    QorWtTask* task = work->task;
    std::weak_ptr<QorWtTaskQueue> weak = std::move(work->queue);
    std::shared_ptr<QorWtMutex> mutex = std::move(work->lock);
    delete work;
    if (task == nullptr) return 1;
    try {
        task->Run();
    } catch (...) {
        // A task's failure is its own; the work item still cleans up after it.
    }
    std::shared_ptr<QorWtTaskQueue> queue = weak.lock();
    {
        // Waits without limit: the holders of the lock hold it only briefly.
        QorWtMutexLock lock(*mutex, INFINITE);
        if (queue) queue->Unlist(task);
    }
    queue.reset();  // the queue may go here, outside its lock
    DeleteIfAuto(task);
    return 0;
}
