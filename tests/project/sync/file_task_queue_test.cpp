#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "project/file.h"
#include "project/file_task_queue.h"
#include "tests/project/sync/support/waiting.h"

namespace {

using sync_test::Calls;
using sync_test::Gate;
using sync_test::WaitUntil;

// A drawing without project: its steps of state 5 (Finished) do nothing.
std::unique_ptr<QorPrFile> Drawing() {
    auto d = std::make_unique<QorPrFile>(nullptr);
    EXPECT_TRUE(d->Init());
    return d;
}

class TaskQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_.SetStepHookForTest([this](QorPrFile* d, int32_t state) {
            steps_.Add(d, state);
            if (d == blocker_.get()) {
                entered_.Open();
                EXPECT_TRUE(release_.Wait());
            }
        });
    }
    void TearDown() override { queue_.Stop(); }

    // Starts a step of the blocker and waits until the thread is inside it.
    void Occupy() {
        ASSERT_TRUE(queue_.Push(blocker_.get(), QorPrFile::Finished));
        ASSERT_TRUE(entered_.Wait());
    }

    // A drawing that outlives the queue's thread: the step that the test last waited for may
    // still be running when the test body ends.
    QorPrFile* Kept() {
        kept_.push_back(Drawing());
        return kept_.back().get();
    }

    std::vector<std::unique_ptr<QorPrFile>> kept_;
    QorPrFileTaskQueue queue_;
    Calls steps_;
    std::unique_ptr<QorPrFile> blocker_ = Drawing();
    Gate entered_, release_;
};

TEST_F(TaskQueueTest, ADrawingsRequestsFoldIntoOneStepWithTheSmallestState) {
    QorPrFile *a = Kept(), *b = Kept();
    Occupy();
    for (auto [d, state] :
         std::vector<std::pair<QorPrFile*, int32_t>>{{a, 12}, {b, 14}, {a, 9}, {a, 14}, {b, 11}}) {
        ASSERT_TRUE(queue_.Push(d, state));
    }
    EXPECT_FALSE(queue_.IsIdle());
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return steps_.Size() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return queue_.IsIdle(); }));
    using Steps = std::vector<std::pair<QorPrFile*, int32_t>>;
    EXPECT_EQ(steps_.All(), (Steps{{blocker_.get(), 5}, {a, 9}, {b, 11}}));
}

TEST_F(TaskQueueTest, RemoveFileDropsEveryItemOfTheDrawing) {
    QorPrFile *a = Kept(), *b = Kept();
    Occupy();
    ASSERT_TRUE(queue_.Push(a, 9));
    ASSERT_TRUE(queue_.Push(b, 9));
    ASSERT_TRUE(queue_.Push(a, 8));
    // Also items posted for the drawing whose step runs now.
    ASSERT_TRUE(queue_.Push(blocker_.get(), 9));
    queue_.RemoveFile(a);
    queue_.RemoveFile(blocker_.get());
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return steps_.Size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return queue_.IsIdle(); }));
    using Steps = std::vector<std::pair<QorPrFile*, int32_t>>;
    EXPECT_EQ(steps_.All(), (Steps{{blocker_.get(), 5}, {b, 9}}));
}

TEST_F(TaskQueueTest, CancelledDrawingsAreNotQueuedAndAreDroppedAtTheFront) {
    QorPrFile *a = Kept(), *b = Kept();
    a->Cancel();
    EXPECT_TRUE(queue_.Push(a, 9));  // true, nothing queued
    Occupy();
    ASSERT_TRUE(queue_.Push(b, 9));
    b->Cancel();  // cancelled while it waits
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return queue_.IsIdle(); }));
    queue_.Stop();
    using Steps = std::vector<std::pair<QorPrFile*, int32_t>>;
    EXPECT_EQ(steps_.All(), (Steps{{blocker_.get(), 5}}));
}

TEST_F(TaskQueueTest, TheThreadEndsWhenIdleAndAPushStartsAnother) {
    QorPrFile* a = Kept();
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(queue_.Push(a, QorPrFile::Finished));
        ASSERT_TRUE(WaitUntil([&] { return steps_.Size() == size_t(round + 1); }));
    }
    EXPECT_EQ(steps_.StatesOf(a), std::vector<int32_t>(50, 5));
}

TEST_F(TaskQueueTest, StopFinishesTheRunningStepThenRefusesWork) {
    QorPrFile* a = Kept();
    Occupy();
    ASSERT_TRUE(queue_.Push(a, 9));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        queue_.Stop();
        stopped = true;
    });
    // Stop waits for the step in progress (its queued item is gone already).
    ASSERT_TRUE(WaitUntil([&] { return queue_.IsIdle(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped.load());
    release_.Open();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_TRUE(queue_.Push(a, 9));  // accepted, never run
    EXPECT_TRUE(queue_.IsIdle());
    using Steps = std::vector<std::pair<QorPrFile*, int32_t>>;
    EXPECT_EQ(steps_.All(), (Steps{{blocker_.get(), 5}}));
}

// A step that stops its own queue (a project closed from its file-task thread) must not wait
// for itself.
TEST(TaskQueue, StopFromAStepDoesNotWaitForItself) {
    QorPrFileTaskQueue queue;
    auto a = Drawing(), b = Drawing();
    Gate done;
    std::atomic<int> steps{0};
    queue.SetStepHookForTest([&](QorPrFile*, int32_t) {
        ++steps;
        queue.Stop();
        done.Open();
    });
    ASSERT_TRUE(queue.Push(a.get(), 5));
    ASSERT_TRUE(queue.Push(b.get(), 5));
    ASSERT_TRUE(done.Wait());
    queue.Stop();  // from the test thread: waits until the thread has ended
    EXPECT_EQ(steps.load(), 1);
    EXPECT_TRUE(queue.IsIdle());
}

// The thread's last touch of the queue comes before Stop returns or is covered by the state it
// shares, so a queue may be freed right after Stop (AddressSanitizer checks the touches).
TEST(TaskQueue, AQueueMayBeFreedRightAfterStop) {
    auto a = Drawing(), b = Drawing();
    for (int round = 0; round < 200; ++round) {
        auto queue = std::make_unique<QorPrFileTaskQueue>();
        ASSERT_TRUE(queue->Push(a.get(), 5));
        ASSERT_TRUE(queue->Push(b.get(), 5));
        if (round % 2) std::this_thread::yield();
        queue->Stop();
        queue.reset();
    }
}

}  // namespace
