#include "project/file_task_queue.h"

#include <atomic>

#include "project/file.h"

namespace {

constexpr DWORD kQueueLockTimeoutMs = 60000;

bool Signalled(HANDLE event) {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool CancelSignalled(QorPrFile* drawing) { return Signalled(drawing->GetCancelEvent()); }

}  // namespace

struct QorPrFileTaskQueue::Shared {
    QorWtMutex mutex{"QorPrFileTaskQueue::mutex"};
    QorWtHandle stopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::deque<Item> items QOR_GUARDED_BY(mutex);
    QorWtHandle thread QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};
    // Written under the mutex; read without it by IsCurrentThread, which compares it with the
    // caller's own id (set before the thread takes its first step, cleared after its last).
    std::atomic<DWORD> threadId{0};
    QorWtHandle doneEvent QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};
    QorPrFile* workDrawing QOR_GUARDED_BY(mutex) = nullptr;
    std::function<void(QorPrFile*, int32_t)> stepHook QOR_GUARDED_BY(mutex);
    std::atomic<QorOleDbConnection*> connection{nullptr};

    bool Stopped() const { return Signalled(stopEvent.Get()); }
};

QorPrFileTaskQueue::QorPrFileTaskQueue() : shared_(std::make_shared<Shared>()) {}

QorPrFileTaskQueue::~QorPrFileTaskQueue() = default;

void QorPrFileTaskQueue::SetConnection(QorOleDbConnection* connection) {
    shared_->connection.store(connection);
}

bool QorPrFileTaskQueue::Push(QorPrFile* drawing, int32_t state) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs, &stop, 1);
    // A wait ended by the stop is a Push after Stop, not a failure.
    if (!lock.IsLocked()) return s.Stopped();
    if (s.Stopped() || drawing == nullptr || CancelSignalled(drawing)) return true;
    s.items.push_back({drawing, state});
    if (!s.thread.IsValid()) {
        auto* param = new std::shared_ptr<Shared>(shared_);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, ThreadMain, param, 0, &id);
        if (thread == nullptr) {
            delete param;
            return false;
        }
        s.thread.Attach(thread);
        s.threadId = id;
    }
    return true;
}

void QorPrFileTaskQueue::RemoveFile(QorPrFile* drawing) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked() || s.Stopped() || s.items.empty()) return;
    std::erase_if(s.items, [drawing](const Item& item) { return item.drawing == drawing; });
}

bool QorPrFileTaskQueue::IsIdle() {
    Shared& s = *shared_;
    if (s.Stopped()) return true;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked()) return s.Stopped();
    return s.Stopped() || s.items.empty();
}

bool QorPrFileTaskQueue::IsCurrentThread() const {
    return shared_->threadId.load() == GetCurrentThreadId();
}

void QorPrFileTaskQueue::SetStepHookForTest(std::function<void(QorPrFile*, int32_t)> hook) {
    Shared& s = *shared_;
    QorWtMutexLock lock(s.mutex, INFINITE);
    s.stepHook = std::move(hook);
}

void QorPrFileTaskQueue::Stop() {
    Shared& s = *shared_;
    bool running = false;
    HANDLE done = nullptr;  // made once and kept: waited on without the mutex
    {
        QorWtMutexLock lock(s.mutex, INFINITE);
        s.items.clear();
        // A Stop from a step of this queue (the thread itself) only stops: the thread ends
        // after that step, and waiting for it there would never end.
        running = s.thread.IsValid() && s.threadId != GetCurrentThreadId();
        if (running && !s.doneEvent.IsValid())
            s.doneEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (running) done = s.doneEvent.Get();
        SetEvent(s.stopEvent.Get());
    }
    // The thread signals doneEvent under the mutex when it ends; it saw the event created
    // above, because it decides to end under the same mutex.
    if (running && done != nullptr) WaitForSingleObject(done, INFINITE);
}

// The lock is let go and taken again through the loop, and re-taken recursively at the end:
// beyond what the analysis follows. Its REQUIRES callees check the hold at run time.
QOR_NO_THREAD_SAFETY_ANALYSIS DWORD WINAPI QorPrFileTaskQueue::ThreadMain(LPVOID param) {
    std::shared_ptr<Shared> keep = std::move(*static_cast<std::shared_ptr<Shared>*>(param));
    delete static_cast<std::shared_ptr<Shared>*>(param);
    Shared& s = *keep;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs, &stop, 1);
    if (lock.IsLocked() && !s.Stopped()) {
        bool foundEmpty = false;
        for (;;) {
            if (s.Stopped() || foundEmpty) break;
            if (!lock.IsLocked()) {
                if (!lock.Lock(INFINITE)) continue;
                s.workDrawing = nullptr;
            }
            if (s.items.empty()) {
                foundEmpty = true;
                continue;
            }
            Item item = s.items.front();
            s.items.pop_front();
            if (s.Stopped() || item.drawing == nullptr || CancelSignalled(item.drawing)) {
                lock.Unlock();
                continue;
            }
            for (auto it = s.items.begin(); it != s.items.end();) {
                if (it->drawing == item.drawing) {
                    if (it->state < item.state) item.state = it->state;
                    it = s.items.erase(it);
                } else {
                    ++it;
                }
            }
            s.workDrawing = item.drawing;
            item.drawing->SetState(item.state);
            item.drawing->SetConnection(s.connection.load());
            std::function<void(QorPrFile*, int32_t)> hook = s.stepHook;
            lock.Unlock();
            if (hook) hook(item.drawing, item.state);
            item.drawing->Step();  // may delete the drawing
        }
    }
    // The end is decided and the handle forgotten under the mutex (taken without the stop
    // event, which is signalled by now when the loop ended on it).
    QorWtMutexLock endLock(s.mutex, INFINITE);
    s.workDrawing = nullptr;
    s.thread.Close();
    s.threadId = 0;
    if (s.doneEvent.IsValid()) SetEvent(s.doneEvent.Get());
    endLock.Unlock();
    lock.Unlock();
    return 0;
}
