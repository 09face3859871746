#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "libs/ostlin/model.h"
#include "libs/pellory/zyk_manager.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/project_impl.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/libs/ostlin/support/temp_folder.h"
#include "platform/win/strings.h"
#include "tests/project/sync/support/waiting.h"

namespace {

using sync_test::Calls;
using sync_test::Gate;
using sync_test::WaitUntil;
using Posts = std::vector<std::pair<QorPrFile*, int32_t>>;

// The queue's posts go to a project whose own work is stopped: its post hook records them and
// nothing steps the drawings.
class ExtractQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QorZykManager::initZykManager());
        ASSERT_TRUE(folder_.ok());
        QorEcDatabase model;
        ostlin_test::FillSampleModel(model, 3);
        folder_.Write("a.dwg", ostlin_test::WriteDrawing(model));
        project_.Close();
        project_.SetPostHookForTest([this](QorPrFile* d, int32_t s) { posts_.Add(d, s); });
    }
    void TearDown() override {
        queue_.Stop();
        QorZykManager::closeZykManager();
    }

    // A drawing waiting in state 15 for the file `name`.
    std::unique_ptr<QorPrFile> Waiting(const char* name = "a.dwg") {
        auto d = std::make_unique<QorPrFile>(nullptr);
        EXPECT_TRUE(d->Init());
        d->SetPath(folder_.Win(win::FromUtf8(name)));
        d->SetState(QorPrFile::WaitExtract);
        return d;
    }
    // Holds the reader at `drawing` until release_ opens.
    void HoldAt(QorPrFile* drawing) {
        queue_.SetReadHookForTest([this, drawing](QorPrFile* d) {
            if (d != drawing) return;
            held_.Open();
            EXPECT_TRUE(release_.Wait());
        });
    }

    ostlin_test::TempFolder folder_;
    QorPrProjectImpl project_;
    QorPrExtractQueue queue_;
    Calls posts_;
    Gate held_, release_;
};

TEST_F(ExtractQueueTest, ADrawingIsExtractedAndItsNextStatePosted) {
    auto d = Waiting();
    ASSERT_TRUE(queue_.Push(&project_, d.get(), QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));
    EXPECT_EQ(posts_.All(), (Posts{{d.get(), QorPrFile::Write}}));
    EXPECT_EQ(d->GetModel()->records(kEcComponents).size(), 3u);
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);
}

TEST_F(ExtractQueueTest, FailuresPostRetryAndNotWaitingDrawingsAreNotRead) {
    folder_.Write("bad.dwg", "0\nSECTION\n2\nENTITIES\n0\nINSERT\n5\nXYZ\n");
    auto bad = Waiting("bad.dwg");
    auto busy = Waiting();
    busy->SetState(QorPrFile::CheckCrc);  // queued twice: no longer waiting at its second item
    auto cancelled = Waiting();
    HoldAt(bad.get());
    ASSERT_TRUE(queue_.Push(&project_, bad.get(), QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(&project_, busy.get(), QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(&project_, cancelled.get(), QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    cancelled->Cancel();  // cancelled while it waits in the queue
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 2; }));
    queue_.Stop();
    EXPECT_EQ(posts_.All(), (Posts{{bad.get(), QorPrFile::Retry}, {busy.get(), QorPrFile::Retry}}));
    EXPECT_TRUE(bad->GetModel()->records(kEcComponents).empty());
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);  // only the bad one was read
}

TEST_F(ExtractQueueTest, ADrawingWhoseFileIsGoneIsNotRead) {
    auto gone = Waiting("gone.dwg");
    auto d = Waiting();
    ASSERT_TRUE(queue_.Push(&project_, gone.get(), QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(&project_, d.get(), QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));
    // The gone drawing went to FileError (it has no entry in this project: nothing more).
    EXPECT_EQ(posts_.All(), (Posts{{d.get(), QorPrFile::Write}}));
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);
}

// A drawing that waits in the queue, not only the one being read, is busy: the project keeps
// a post for it as pending instead of starting a second extraction into the same model.
TEST_F(ExtractQueueTest, QueuedDrawingsAreBusyToo) {
    auto a = Waiting(), b = Waiting(), c = Waiting();
    HoldAt(a.get());
    ASSERT_TRUE(queue_.Push(&project_, a.get(), QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    ASSERT_TRUE(queue_.Push(&project_, b.get(), QorPrFile::Write));
    EXPECT_TRUE(queue_.IsBusyWith(a.get()));
    EXPECT_TRUE(queue_.IsBusyWith(b.get()));
    EXPECT_FALSE(queue_.IsBusyWith(c.get()));
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 2; }));
    EXPECT_FALSE(queue_.IsBusyWith(a.get()));
    EXPECT_FALSE(queue_.IsBusyWith(b.get()));
}

// The idle signal of an earlier drawing is still set when the reader takes the next one; a
// RemoveFile of that one must still wait until the reader has let go of it, and the drawing
// gets no post.
TEST_F(ExtractQueueTest, RemoveFileWaitsForTheReaderDespiteAStaleIdleSignal) {
    auto first = Waiting(), second = Waiting();
    ASSERT_TRUE(queue_.Push(&project_, first.get(), QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));  // idle signalled, unwaited
    HoldAt(second.get());
    ASSERT_TRUE(queue_.Push(&project_, second.get(), QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(&project_, second.get(), QorPrFile::Write));  // queued again
    ASSERT_TRUE(held_.Wait());
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        queue_.RemoveFile(second.get());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "RemoveFile returned while the reader held the drawing";
    release_.Open();
    remover.join();
    // No result for the removed drawing, and its second item went with the removal.
    queue_.Stop();
    EXPECT_EQ(posts_.All(), (Posts{{first.get(), QorPrFile::Write}}));
    second.reset();  // the caller may free it now
}

TEST_F(ExtractQueueTest, ACancelledDrawingGetsNoResult) {
    auto d = Waiting();
    HoldAt(d.get());
    ASSERT_TRUE(queue_.Push(&project_, d.get(), QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    d->Cancel();
    release_.Open();
    queue_.RemoveFile(d.get());  // returns once the reader has let go
    queue_.Stop();
    EXPECT_EQ(posts_.Size(), 0u);
}

TEST_F(ExtractQueueTest, StopEndsAHeldReadAndRefusesWork) {
    auto d = Waiting(), e = Waiting();
    HoldAt(d.get());
    ASSERT_TRUE(queue_.Push(&project_, d.get(), QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(&project_, e.get(), QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        queue_.Stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped.load());
    release_.Open();
    stopper.join();
    EXPECT_TRUE(queue_.Push(&project_, e.get(), QorPrFile::Write));  // accepted, never read
    EXPECT_FALSE(queue_.IsBusyWith(e.get()));
    EXPECT_EQ(posts_.Size(), 0u);  // nothing is posted once stopped
}

TEST_F(ExtractQueueTest, StopFromTheReaderThreadDoesNotWaitForItself) {
    auto d = Waiting();
    Gate done;
    queue_.SetReadHookForTest([&](QorPrFile*) {
        queue_.Stop();
        done.Open();
    });
    ASSERT_TRUE(queue_.Push(&project_, d.get(), QorPrFile::Write));
    ASSERT_TRUE(done.Wait());
    queue_.Stop();
    EXPECT_EQ(posts_.Size(), 0u);
}

TEST_F(ExtractQueueTest, AQueueMayBeFreedRightAfterStop) {
    auto d = Waiting();
    for (int round = 0; round < 50; ++round) {
        auto queue = std::make_unique<QorPrExtractQueue>();
        ASSERT_TRUE(queue->Push(&project_, d.get(), QorPrFile::Write));
        if (round % 2) std::this_thread::yield();
        queue->Stop();
        queue.reset();
    }
}

TEST(ExtractQueueUse, AcquireTwiceThenReleaseOnceDropsTheQueue) {
    ASSERT_EQ(QorPrExtractQueue::Get(), nullptr);
    ASSERT_TRUE(QorPrExtractQueue::Acquire());
    std::shared_ptr<QorPrExtractQueue> first = QorPrExtractQueue::Get();
    ASSERT_TRUE(QorPrExtractQueue::Acquire());
    EXPECT_EQ(QorPrExtractQueue::Get(), first);
    QorPrExtractQueue::Release();
    EXPECT_EQ(QorPrExtractQueue::Get(), nullptr);
    QorPrExtractQueue::Release();  // nothing more
    ASSERT_TRUE(QorPrExtractQueue::Acquire());
    EXPECT_NE(QorPrExtractQueue::Get(), nullptr);
    QorPrExtractQueue::Release();
}

}  // namespace
