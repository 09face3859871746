// QorPrExtractQueue: the process-wide extraction queue and its reader thread (see
// extract_queue.h).
//
// Design notes
// ------------
// Fields of Shared under `mutex`: items, thread, threadId, doneEvent, current, held,
// heldRemoved. The reader takes the mutex only to change them, never while it reads a drawing
// or posts a result.
//
//   Push --> items --(reader takes the first)--> held = current = drawing
//        --(extract)--> current = null --(post, unless stopped/cancelled/removed)-->
//        held = null, idleEvent
//
// Invariants:
//   1. While `held` is a drawing, the reader may touch it; RemoveFile(drawing) returns only
//      once `held` is another drawing (it loops on that condition, so an idle signal left over
//      from an earlier drawing cannot end its wait).
//   2. `current` is the drawing being extracted; it is cleared before the result post, so the
//      post of 12 is not itself held back as pending (IsBusyWith).
//   3. A drawing removed while held (heldRemoved), cancelled, or read by a stopped queue gets
//      no post.
//   4. The reader ends only under the mutex, when it finds the queue empty or stopped, and
//      forgets its handle there: a Push either meets a reader that will see its item or starts
//      a new one. Its last touch is of Shared, which it co-owns.
#include "project/extract_queue.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "libs/fenwold/ut_crc.h"
#include "libs/fenwold/ut_file.h"
#include "libs/ostlin/reader.h"
#include "libs/ostlin/zyk_event.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "project/file.h"
#include "project/project_impl.h"
#include "worker/primitives.h"

namespace {

constexpr DWORD kQueueLockTimeoutMs = 60000;
constexpr DWORD kRemovePollMs = 50;

bool Signalled(HANDLE event) {
    return event != nullptr && event != INVALID_HANDLE_VALUE &&
           WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

win::CheckedMutex g_mutex{"the extraction queue's g_mutex"};
std::shared_ptr<QorPrExtractQueue> g_queue QOR_GUARDED_BY(g_mutex);
int g_uses QOR_GUARDED_BY(g_mutex) = 0;

}  // namespace

struct QorPrExtractQueue::Shared {
    struct Item {
        QorPrProjectImpl* project;
        QorPrFile* drawing;
        int32_t next;
    };

    QorWtMutex mutex{"QorPrExtractQueue::mutex"};
    QorWtHandle stopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    QorWtHandle idleEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // the reader let go
    QorWtHandle abortEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the held drawing goes
    std::atomic<uint64_t> extractions{0};
    // Tokens of models waiting to be written (see extract_queue.h); modelFreed is set when one
    // comes back.
    std::atomic<int> waitingModels{0};
    std::atomic<int> mostWaitingModels{0};
    QorWtHandle modelFreed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    std::deque<Item> items QOR_GUARDED_BY(mutex);
    QorWtHandle thread QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};
    DWORD threadId QOR_GUARDED_BY(mutex) = 0;
    QorWtHandle doneEvent QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};
    QorPrFile* current QOR_GUARDED_BY(mutex) = nullptr;
    QorPrFile* held QOR_GUARDED_BY(mutex) = nullptr;
    bool heldRemoved QOR_GUARDED_BY(mutex) = false;
    std::function<void(QorPrFile*)> readHook QOR_GUARDED_BY(mutex);
    std::vector<std::unique_ptr<QorEcDatabase>> discarded QOR_GUARDED_BY(mutex);  // see Discard

    bool Stopped() const { return Signalled(stopEvent.Get()); }
    // REQUIRES: mutex held. The reader ends: its handle is forgotten, a Stop is told.
    void Forget() QOR_REQUIRES(mutex) {
        mutex.AssertHeld();
        thread.Close();
        threadId = 0;
        if (doneEvent.IsValid()) SetEvent(doneEvent.Get());
    }
};

bool QorPrExtractQueue::Acquire() {
    win::CheckedLock lock(g_mutex);
    if (g_uses >= 1) return true;
    g_queue = std::make_shared<QorPrExtractQueue>();
    g_uses = 1;
    return g_queue != nullptr;
}

void QorPrExtractQueue::Release() {
    std::shared_ptr<QorPrExtractQueue> old;
    {
        win::CheckedLock lock(g_mutex);
        if (g_uses <= 0) return;
        if (--g_uses > 0) return;
        old = std::move(g_queue);
    }
    if (old) old->Stop();
}

std::shared_ptr<QorPrExtractQueue> QorPrExtractQueue::Get() {
    win::CheckedLock lock(g_mutex);
    return g_queue;
}

QorPrExtractQueue::QorPrExtractQueue() : shared_(std::make_shared<Shared>()) {}

QorPrExtractQueue::~QorPrExtractQueue() { Stop(); }

uint64_t QorPrExtractQueue::ExtractionsForTest() { return shared_->extractions.load(); }

int QorPrExtractQueue::WaitingModelsForTest() { return shared_->waitingModels.load(); }

int QorPrExtractQueue::MostWaitingModelsForTest() { return shared_->mostWaitingModels.load(); }


void QorPrExtractQueue::SetReadHookForTest(std::function<void(QorPrFile*)> hook) {
    QorWtMutexLock lock(shared_->mutex, INFINITE);
    shared_->readHook = std::move(hook);
}

bool QorPrExtractQueue::Push(QorPrProjectImpl* project, QorPrFile* drawing, int32_t nextState) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked()) return s.Stopped();
    if (s.Stopped() || drawing == nullptr || Signalled(drawing->GetCancelEvent())) return true;
    s.items.push_back({project, drawing, nextState});
    if (!s.thread.IsValid()) {
        auto* param = new std::shared_ptr<Shared>(shared_);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, ReaderMain, param, 0, &id);
        if (thread == nullptr) {
            delete param;
            return false;
        }
        s.thread.Attach(thread);
        s.threadId = id;
    }
    return true;
}

bool QorPrExtractQueue::IsBusyWith(QorPrFile* drawing) {
    Shared& s = *shared_;
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs);
    if (!lock.IsLocked()) return true;
    if (s.current == drawing) return true;
    for (const Shared::Item& item : s.items) {
        if (item.drawing == drawing) return true;
    }
    return false;
}

void QorPrExtractQueue::Discard(std::unique_ptr<QorEcDatabase> model) {
    Shared& s = *shared_;
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs);
    if (!lock.IsLocked() || !s.thread.IsValid() || s.Stopped()) {
        lock.Unlock();
        model.reset();  // no reader: here
        return;
    }
    s.discarded.push_back(std::move(model));
}

void QorPrExtractQueue::RemoveFile(QorPrFile* drawing) {
    Shared& s = *shared_;
    // Without the stop event: after a Stop the reader may still hold the drawing, and the
    // caller may delete it as soon as this returns.
    QorWtMutexLock lock(s.mutex, kQueueLockTimeoutMs);
    if (!lock.IsLocked()) return;
    std::erase_if(s.items, [drawing](const Shared::Item& item) { return item.drawing == drawing; });
    if (s.held != drawing || s.threadId == GetCurrentThreadId()) return;
    s.heldRemoved = true;
    SetEvent(s.abortEvent.Get());
    while (s.held == drawing) {
        lock.Unlock();
        WaitForSingleObject(s.idleEvent.Get(), kRemovePollMs);
        if (!lock.Lock(INFINITE)) return;
    }
}

void QorPrExtractQueue::Stop() {
    Shared& s = *shared_;
    bool wait = false;
    HANDLE done = nullptr;  // made once and kept: waited on without the mutex
    std::vector<std::unique_ptr<QorEcDatabase>> discarded;  // freed after the mutex
    {
        QorWtMutexLock lock(s.mutex, INFINITE);
        s.items.clear();
        discarded.swap(s.discarded);
        SetEvent(s.stopEvent.Get());
        if (s.thread.IsValid() && s.threadId != GetCurrentThreadId()) {
            if (!s.doneEvent.IsValid())
                s.doneEvent.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            wait = s.doneEvent.IsValid();
            done = s.doneEvent.Get();
        }
    }
    // The reader sets doneEvent under the mutex when it ends; it decides to end under the same
    // mutex, so it sees the event made above. An extraction in progress stops at its next poll
    // of the stop event.
    if (wait) WaitForSingleObject(done, INFINITE);
}

// The lock is let go and taken again through the loop, and re-taken recursively at the end:
// beyond what the analysis follows. Its REQUIRES callees check the hold at run time.
QOR_NO_THREAD_SAFETY_ANALYSIS DWORD WINAPI QorPrExtractQueue::ReaderMain(LPVOID param) {
    std::shared_ptr<Shared> keep = std::move(*static_cast<std::shared_ptr<Shared>*>(param));
    delete static_cast<std::shared_ptr<Shared>*>(param);
    Shared& s = *keep;
    HANDLE stop = s.stopEvent.Get();
    {
        QorWtMutexLock first(s.mutex, kQueueLockTimeoutMs, &stop, 1);
        if (QorZykManager::getZykManager() == nullptr || !first.IsLocked() || s.Stopped()) {
            QorWtMutexLock end(s.mutex, INFINITE);
            s.Forget();
            return 0;
        }
    }
    // A token of a model waiting to be written: counted while it lives.
    auto modelToken = [&keep]() {
        const int now = keep->waitingModels.fetch_add(1) + 1;
        int most = keep->mostWaitingModels.load();
        while (now > most && !keep->mostWaitingModels.compare_exchange_weak(most, now)) {
        }
        std::shared_ptr<Shared> shared = keep;
        return std::shared_ptr<void>(nullptr, [shared](void*) {
            shared->waitingModels.fetch_sub(1);
            SetEvent(shared->modelFreed.Get());
        });
    };
    for (;;) {
        // Not ahead of the writers by more than kMaxWaitingModels models.
        const DWORD waitStart = GetTickCount();
        for (;;) {
            const DWORD waited = GetTickCount() - waitStart;
            if (s.waitingModels.load() < kMaxWaitingModels || s.Stopped() || waited >= kMaxModelWaitMs)
                break;
            const HANDLE wake[2] = {stop, s.modelFreed.Get()};
            WaitForMultipleObjects(2, wake, FALSE, kMaxModelWaitMs - waited);
        }
        Shared::Item item{};
        std::wstring readFile;
        bool waiting = false, extract = false;
        std::vector<std::unique_ptr<QorEcDatabase>> discarded;  // freed after the mutex
        {
            QorWtMutexLock lock(s.mutex, INFINITE);
            discarded.swap(s.discarded);
            for (;;) {
                if (s.Stopped() || s.items.empty()) {
                    s.Forget();
                    return 0;
                }
                item = s.items.front();
                s.items.pop_front();
                if (item.project == nullptr || item.drawing == nullptr ||
                    Signalled(item.drawing->GetCancelEvent())) {
                    continue;
                }
                break;
            }
            // The drawing waits in state 15 and takes no step meanwhile (its posts are held as
            // pending), so its state, read file and model may be read without its file lock.
            waiting = item.drawing->GetState() == QorPrFile::WaitExtract;
            if (waiting) readFile = item.drawing->GetReadFile();
            extract = waiting && QorUtFile::FileExists(readFile);
            s.held = item.drawing;
            s.heldRemoved = false;
            if (extract) {
                s.current = item.drawing;
                ResetEvent(s.abortEvent.Get());
            }
        }
        discarded.clear();  // before this drawing's model is filled
        QorPrFile* drawing = item.drawing;
        std::function<void(QorPrFile*)> hook;
        {
            QorWtMutexLock lock(s.mutex, INFINITE);
            hook = s.readHook;
        }
        bool ok = false;
        std::wstring refusal;
        if (!extract) {
            // Queued twice (no longer waiting: it may be in a step, so its read file is not
            // looked at), or its file is gone: it leaves the project with code 0.
            if (!waiting)
                item.project->PostFileState(drawing, QorPrFile::Retry);
            else
                item.project->FileError(drawing, 0);
        } else {
            if (hook) hook(drawing);
            {
                QorDbReader reader;
                if (reader.open(readFile)) {
                    if (QorZykManager* host = QorZykManager::getZykManager())
                        host->setWorkingDatabase(reader.db.get());
                    QorZykEvent abort;
                    abort.add(stop);
                    abort.add(drawing->GetCancelEvent());
                    abort.add(s.abortEvent.Get());
                    ok = reader.extract(*drawing->GetModel(), abort);
                }
                // A file that cannot be read now (an opener denies reading), or that is no
                // longer what the drawing's checksum step saw (written again while it was read),
                // is no refusal: the drawing's next pass reads it again.
                uint32_t crc = 0;
                if (!ok && QorUtCrc::GetFileCrc(readFile, crc) == 0 && crc == drawing->GetCrc()) {
                    refusal = reader.errorText();
                    if (refusal.empty()) refusal = L"The drawing cannot be read.";
                }
            }  // the reader closes the drawing file (the host forgets it)
            s.extractions.fetch_add(1);
            bool post = false;
            {
                QorWtMutexLock lock(s.mutex, INFINITE);
                s.current = nullptr;
                post = !s.Stopped() && !s.heldRemoved && !drawing->IsCancelled();
            }
            if (post) {
                if (ok) {
                    drawing->SetModelToken(modelToken());
                    item.project->PostExtractionResult(drawing, item.next);
                } else {
                    // Not stopped nor aborted: the reader refused the drawing (a refusal), or
                    // its file could not be read (a plain failed pass).
                    drawing->SetExtractFailed(true);
                    drawing->SetExtractError(refusal);
                    item.project->PostExtractionResult(drawing, QorPrFile::Retry);
                }
            }
        }
        QorWtMutexLock lock(s.mutex, INFINITE);
        s.held = nullptr;
        s.heldRemoved = false;
        if (!s.Stopped()) SetEvent(s.idleEvent.Get());
    }
}
