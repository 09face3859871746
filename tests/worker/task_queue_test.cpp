#include "worker/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/kernel.h"

namespace {

struct Event {
    HANDLE h;
    Event() : h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(h); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set() const { SetEvent(h); }
    bool IsSet() const { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    bool Wait(DWORD ms = INFINITE) const { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

// What happened to one probe task. Outlives the task.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
    std::atomic<int> deletions{0};
    std::atomic<bool> runningWhenCancelled{false};
    std::atomic<bool> running{false};
    Event runStarted;
    Event releaseRun;  // a blocking Run waits for it
    Event cancelStarted;
    Event releaseCancel;  // a blocking Cancel waits for it
    Event deleted;
    bool blockRun = false;
    bool blockCancel = false;
};

class ProbeTask : public QorWtTask {
public:
    explicit ProbeTask(Probe& probe) : probe_(probe) {}
    ~ProbeTask() override {
        probe_.deletions++;
        probe_.deleted.Set();
    }
    void Run() override {
        probe_.running = true;
        probe_.runs++;
        probe_.runStarted.Set();
        if (probe_.blockRun) probe_.releaseRun.Wait(INFINITE);
        probe_.running = false;
    }
    void Cancel() override {
        probe_.cancels++;
        if (probe_.running) probe_.runningWhenCancelled = true;
        probe_.cancelStarted.Set();
        if (probe_.blockCancel) probe_.releaseCancel.Wait(INFINITE);
    }

private:
    Probe& probe_;
};

// The first task of this program, made before any test runs.
Probe g_firstProbe;
const LONG g_firstTaskId = [] {
    ProbeTask* first = new ProbeTask(g_firstProbe);
    LONG id = first->GetTaskId();
    delete first;
    return id;
}();

// Holds the queue for one test and lets it go at the end.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QorWtTaskQueue::Acquire());
        queue_ = QorWtTaskQueue::Get();
        ASSERT_TRUE(queue_);
    }
    void TearDown() override {
        queue_.reset();
        if (held_) QorWtTaskQueue::Release();
    }
    void ReleaseNow() {
        held_ = false;
        QorWtTaskQueue::Release();
    }

    std::shared_ptr<QorWtTaskQueue> queue_;
    bool held_ = true;
};

TEST(Task, IdsRiseByOneFromOne) {
    EXPECT_EQ(g_firstTaskId, 1);
    Probe a, b;
    ProbeTask* x = new ProbeTask(a);
    ProbeTask* y = new ProbeTask(b);
    EXPECT_EQ(y->GetTaskId(), x->GetTaskId() + 1);
    EXPECT_TRUE(x->autoDelete);
    delete x;
    delete y;
}

TEST_F(QueueTest, TaskRunsOnceAndIsDeletedByItsWorkItem) {
    Probe p;
    ASSERT_TRUE(queue_->Queue(new ProbeTask(p)));
    ASSERT_TRUE(p.deleted.Wait());
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(p.deletions, 1);
    EXPECT_EQ(queue_->ListedCount(), 0);
}

TEST_F(QueueTest, QueueingTheSameTaskTwiceRunsItOnce) {
    Probe p;
    p.blockRun = true;
    auto* task = new ProbeTask(p);
    ASSERT_TRUE(queue_->Queue(task));
    ASSERT_TRUE(p.runStarted.Wait());
    EXPECT_TRUE(queue_->Queue(task));  // still listed: nothing happens
    EXPECT_EQ(queue_->ListedCount(), 1);
    p.releaseRun.Set();
    ASSERT_TRUE(p.deleted.Wait());
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(p.deletions, 1);
}

TEST_F(QueueTest, RemoveNeverDeletesARunningTask) {
    Probe p;
    p.blockRun = true;
    auto* task = new ProbeTask(p);
    ASSERT_TRUE(queue_->Queue(task));
    ASSERT_TRUE(p.runStarted.Wait());
    queue_->Remove(task->GetTaskId());
    EXPECT_EQ(queue_->ListedCount(), 0);
    EXPECT_EQ(p.deletions, 0);  // its Run still executes
    p.releaseRun.Set();
    ASSERT_TRUE(p.deleted.Wait());
    EXPECT_EQ(p.deletions, 1);
}

TEST_F(QueueTest, ShutdownWithNoTaskReturnsAtOnce) {
    win::clock::ScopedTimeScale fast(100.0);
    uint64_t start = win::clock::NowMs();
    ReleaseNow();
    EXPECT_LT(win::clock::NowMs() - start, 60000u);
    EXPECT_FALSE(QorWtTaskQueue::Get());
}

TEST_F(QueueTest, ShutdownWaitsTheFullTimeThenCancelsAndNeverDeletesARunningTask) {
    win::clock::ScopedTimeScale fast(1000.0);
    Probe p;
    p.blockRun = true;
    ASSERT_TRUE(queue_->Queue(new ProbeTask(p)));
    ASSERT_TRUE(p.runStarted.Wait());
    queue_.reset();

    uint64_t start = win::clock::NowMs();
    ReleaseNow();
    EXPECT_GE(win::clock::NowMs() - start, 60000u);
    EXPECT_FALSE(QorWtTaskQueue::Get());
    EXPECT_EQ(p.cancels, 1);
    EXPECT_TRUE(p.runningWhenCancelled);
    EXPECT_EQ(p.deletions, 0);  // Run has not returned

    p.releaseRun.Set();
    ASSERT_TRUE(p.deleted.Wait());  // the work item deletes it although the queue is gone
    EXPECT_EQ(p.deletions, 1);
}

TEST_F(QueueTest, ATaskWhoseRunEndsWhileTheLockIsHeldLongIsStillDeletedOnce) {
    win::clock::ScopedTimeScale fast(1000.0);
    // `holder`'s Cancel keeps the queue's lock during the shut-down; `late` finishes its Run
    // meanwhile and must still be taken off the list and deleted.
    Probe holder, late;
    holder.blockRun = true;
    holder.blockCancel = true;
    late.blockRun = true;
    ASSERT_TRUE(queue_->Queue(new ProbeTask(holder)));
    ASSERT_TRUE(queue_->Queue(new ProbeTask(late)));
    ASSERT_TRUE(holder.runStarted.Wait());
    ASSERT_TRUE(late.runStarted.Wait());
    queue_.reset();

    std::thread shutdown([this] { ReleaseNow(); });
    ASSERT_TRUE(holder.cancelStarted.Wait());
    late.releaseRun.Set();
    // The late task's work item waits for the lock longer than any time-out; it does not give
    // up and leave the task listed or undeleted.
    Sleep(61000);
    EXPECT_EQ(late.deletions, 0);
    holder.releaseCancel.Set();
    shutdown.join();
    ASSERT_TRUE(late.deleted.Wait());
    EXPECT_EQ(late.deletions, 1);
    holder.releaseRun.Set();
    ASSERT_TRUE(holder.deleted.Wait());
    EXPECT_EQ(holder.deletions, 1);
}

// A task whose Run ends on a flag read without ordering, so that nothing but the queue orders
// its Cancel (on the shutting-down thread) before its deletion (on its work item).
class LooseTask : public QorWtTask {
public:
    LooseTask(Probe& probe, const std::atomic<bool>& letGo) : probe_(probe), letGo_(letGo) {}
    ~LooseTask() override {
        if (cancelled_) probe_.cancels++;
        probe_.deletions++;
        probe_.deleted.Set();
    }
    void Run() override {
        probe_.runStarted.Set();
        while (!letGo_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void Cancel() override { cancelled_ = true; }

private:
    Probe& probe_;
    const std::atomic<bool>& letGo_;
    bool cancelled_ = false;  // written by Cancel, read by the destructor
};

TEST_F(QueueTest, TasksEndingAfterTheShutDownQueueIsGoneAreDeletedAfterTheirCancel) {
    win::clock::ScopedTimeScale fast(1000.0);
    constexpr int kTasks = 6;
    std::atomic<bool> letGo{false};
    Probe probes[kTasks];
    for (Probe& p : probes) ASSERT_TRUE(queue_->Queue(new LooseTask(p, letGo)));
    for (Probe& p : probes) ASSERT_TRUE(p.runStarted.Wait());
    queue_.reset();

    ReleaseNow();  // cancels and unlists every task, then drops the queue
    ASSERT_FALSE(QorWtTaskQueue::Get());
    letGo.store(true, std::memory_order_relaxed);
    for (Probe& p : probes) {
        ASSERT_TRUE(p.deleted.Wait());
        EXPECT_EQ(p.deletions, 1);
        EXPECT_EQ(p.cancels, 1);  // the deleting thread sees the Cancel
    }
}

TEST(TaskQueue, HoldersAreCounted) {
    ASSERT_TRUE(QorWtTaskQueue::Acquire());
    ASSERT_TRUE(QorWtTaskQueue::Acquire());
    std::shared_ptr<QorWtTaskQueue> first = QorWtTaskQueue::Get();
    QorWtTaskQueue::Release();
    EXPECT_EQ(QorWtTaskQueue::Get(), first);  // one holder left
    QorWtTaskQueue::Release();
    EXPECT_FALSE(QorWtTaskQueue::Get());
    QorWtTaskQueue::Release();  // below zero: nothing
    EXPECT_FALSE(QorWtTaskQueue::Get());
}

TEST(TaskQueue, AFailedCreationDoesNotKeepTheCountRaised) {
    QorWtTaskQueue::FailNextCreateForTest();
    EXPECT_FALSE(QorWtTaskQueue::Acquire());
    EXPECT_FALSE(QorWtTaskQueue::Get());
    // The next holder creates the queue.
    ASSERT_TRUE(QorWtTaskQueue::Acquire());
    EXPECT_TRUE(QorWtTaskQueue::Get());
    QorWtTaskQueue::Release();
    EXPECT_FALSE(QorWtTaskQueue::Get());
}

TEST(TaskQueue, WithoutAQueueATaskIsDeletedUnrun) {
    ASSERT_FALSE(QorWtTaskQueue::Get());
    Probe p;
    EXPECT_FALSE(QorWtTaskQueue::QueueOrDelete(new ProbeTask(p)));
    EXPECT_EQ(p.runs, 0);
    EXPECT_EQ(p.deletions, 1);
}

}  // namespace
