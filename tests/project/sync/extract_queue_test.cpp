#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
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
// nothing steps the drawings. The project owns a drawing outside its table once it was posted
// (it frees it when it goes); the fixture frees the others.
class ExtractQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QorZykManager::initZykManager());
        ASSERT_TRUE(folder_.ok());
        QorEcDatabase model;
        ostlin_test::FillSampleModel(model, 3);
        folder_.Write("a.dwg", ostlin_test::WriteDrawing(model));
        project_ = std::make_unique<QorPrProjectImpl>();
        project_->Close();
        project_->SetPostHookForTest([this](QorPrFile* d, int32_t s) { posts_.Add(d, s); });
    }
    void TearDown() override {
        queue_.Stop();
        std::set<QorPrFile*> posted;
        for (const auto& [d, s] : posts_.All()) posted.insert(d);
        project_.reset();
        for (QorPrFile* d : drawings_) {
            if (!posted.count(d)) delete d;
        }
        QorZykManager::closeZykManager();
    }

    // A drawing waiting in state 15 for the file `name`.
    QorPrFile* Waiting(const char* name = "a.dwg") {
        auto* d = new QorPrFile(nullptr);
        drawings_.push_back(d);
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
    std::unique_ptr<QorPrProjectImpl> project_;
    std::vector<QorPrFile*> drawings_;
    QorPrExtractQueue queue_;
    Calls posts_;
    Gate held_, release_;
};

TEST_F(ExtractQueueTest, ADrawingIsExtractedAndItsNextStatePosted) {
    auto d = Waiting();
    ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));
    EXPECT_EQ(posts_.All(), (Posts{{d, QorPrFile::Write}}));
    EXPECT_EQ(d->GetModel()->records(kEcComponents).size(), 3u);
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);
}

// The reader is never more than kMaxWaitingModels models ahead of the writes: it reads the
// next drawing only once a drawing's step gave its model's token back, and a Stop ends its
// wait.
TEST_F(ExtractQueueTest, TheReaderWaitsWhileTooManyModelsWaitToBeWritten) {
    const int most = QorPrExtractQueue::kMaxWaitingModels;
    std::vector<QorPrFile*> waiting;
    for (int i = 0; i < most + 2; ++i) waiting.push_back(Waiting());
    for (QorPrFile* d : waiting) ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == size_t(most); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a reader that would not wait
    EXPECT_EQ(posts_.Size(), size_t(most));
    EXPECT_EQ(queue_.WaitingModelsForTest(), most);
    EXPECT_TRUE(queue_.IsBusyWith(waiting[size_t(most)]));
    EXPECT_TRUE(waiting[size_t(most)]->GetModel()->records(kEcComponents).empty());

    waiting[0]->Step();  // its write step (nothing to write here) gives the token back
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == size_t(most) + 1; }));
    EXPECT_EQ(waiting[size_t(most)]->GetModel()->records(kEcComponents).size(), 3u);
    EXPECT_EQ(queue_.WaitingModelsForTest(), most);
    EXPECT_EQ(queue_.MostWaitingModelsForTest(), most);
    queue_.Stop();  // the reader waits for a token again: the stop ends that wait
    EXPECT_EQ(posts_.Size(), size_t(most) + 1);
    EXPECT_EQ(queue_.ExtractionsForTest(), uint64_t(most) + 1);
}

// A model the drawings are done with is freed by the reader before its next drawing while a
// reader runs, and on the caller's thread at once when none does.
TEST_F(ExtractQueueTest, ADiscardedModelIsFreedByTheReaderWhileOneRuns) {
    struct Freed {
        std::atomic<bool> done{false};
        std::atomic<std::thread::id> by{};
    };
    class Watched : public QorEcDatabase {
    public:
        explicit Watched(Freed& freed) : freed_(freed) {}
        ~Watched() override {
            freed_.by = std::this_thread::get_id();
            freed_.done = true;
        }

    private:
        Freed& freed_;
    };
    Freed idle, running;
    queue_.Discard(std::make_unique<Watched>(idle));  // no reader runs
    EXPECT_TRUE(idle.done.load());
    EXPECT_EQ(idle.by.load(), std::this_thread::get_id());

    auto first = Waiting(), second = Waiting();
    HoldAt(first);
    ASSERT_TRUE(queue_.Push(project_.get(), first, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), second, QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    auto model = std::make_unique<Watched>(running);
    ostlin_test::FillSampleModel(*model, 2);
    queue_.Discard(std::move(model));
    EXPECT_FALSE(running.done.load());  // the reader holds `first`
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 2; }));
    EXPECT_TRUE(running.done.load());  // before `second` was read
    EXPECT_NE(running.by.load(), std::this_thread::get_id());
}

TEST_F(ExtractQueueTest, FailuresPostRetryAndNotWaitingDrawingsAreNotRead) {
    folder_.Write("bad.dwg", "0\nSECTION\n2\nENTITIES\n0\nINSERT\n5\nXYZ\n");
    auto bad = Waiting("bad.dwg");
    auto busy = Waiting();
    busy->SetState(QorPrFile::CheckCrc);  // queued twice: no longer waiting at its second item
    auto cancelled = Waiting();
    HoldAt(bad);
    ASSERT_TRUE(queue_.Push(project_.get(), bad, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), busy, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), cancelled, QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    cancelled->Cancel();  // cancelled while it waits in the queue
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 2; }));
    queue_.Stop();
    EXPECT_EQ(posts_.All(), (Posts{{bad, QorPrFile::Retry}, {busy, QorPrFile::Retry}}));
    EXPECT_TRUE(bad->GetModel()->records(kEcComponents).empty());
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);  // only the bad one was read
}

TEST_F(ExtractQueueTest, ADrawingWhoseFileIsGoneIsNotRead) {
    auto gone = Waiting("gone.dwg");
    auto d = Waiting();
    ASSERT_TRUE(queue_.Push(project_.get(), gone, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));
    // The gone drawing went to FileError (it has no entry in this project: nothing more).
    EXPECT_EQ(posts_.All(), (Posts{{d, QorPrFile::Write}}));
    EXPECT_EQ(queue_.ExtractionsForTest(), 1u);
}

// A drawing that waits in the queue, not only the one being read, is busy: the project keeps
// a post for it as pending instead of starting a second extraction into the same model.
TEST_F(ExtractQueueTest, QueuedDrawingsAreBusyToo) {
    auto a = Waiting(), b = Waiting(), c = Waiting();
    HoldAt(a);
    ASSERT_TRUE(queue_.Push(project_.get(), a, QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    ASSERT_TRUE(queue_.Push(project_.get(), b, QorPrFile::Write));
    EXPECT_TRUE(queue_.IsBusyWith(a));
    EXPECT_TRUE(queue_.IsBusyWith(b));
    EXPECT_FALSE(queue_.IsBusyWith(c));
    release_.Open();
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 2; }));
    EXPECT_FALSE(queue_.IsBusyWith(a));
    EXPECT_FALSE(queue_.IsBusyWith(b));
}

// The idle signal of an earlier drawing is still set when the reader takes the next one; a
// RemoveFile of that one must still wait until the reader has let go of it, and the drawing
// gets no post.
TEST_F(ExtractQueueTest, RemoveFileWaitsForTheReaderDespiteAStaleIdleSignal) {
    auto first = Waiting(), second = Waiting();
    ASSERT_TRUE(queue_.Push(project_.get(), first, QorPrFile::Write));
    ASSERT_TRUE(WaitUntil([&] { return posts_.Size() == 1; }));  // idle signalled, unwaited
    HoldAt(second);
    ASSERT_TRUE(queue_.Push(project_.get(), second, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), second, QorPrFile::Write));  // queued again
    ASSERT_TRUE(held_.Wait());
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        queue_.RemoveFile(second);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "RemoveFile returned while the reader held the drawing";
    release_.Open();
    remover.join();
    // No result for the removed drawing, and its second item went with the removal.
    queue_.Stop();
    EXPECT_EQ(posts_.All(), (Posts{{first, QorPrFile::Write}}));
}

TEST_F(ExtractQueueTest, ACancelledDrawingGetsNoResult) {
    auto d = Waiting();
    HoldAt(d);
    ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(held_.Wait());
    d->Cancel();
    release_.Open();
    queue_.RemoveFile(d);  // returns once the reader has let go
    queue_.Stop();
    EXPECT_EQ(posts_.Size(), 0u);
}

TEST_F(ExtractQueueTest, StopEndsAHeldReadAndRefusesWork) {
    auto d = Waiting(), e = Waiting();
    HoldAt(d);
    ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(queue_.Push(project_.get(), e, QorPrFile::Write));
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
    EXPECT_TRUE(queue_.Push(project_.get(), e, QorPrFile::Write));  // accepted, never read
    EXPECT_FALSE(queue_.IsBusyWith(e));
    EXPECT_EQ(posts_.Size(), 0u);  // nothing is posted once stopped
}

TEST_F(ExtractQueueTest, StopFromTheReaderThreadDoesNotWaitForItself) {
    auto d = Waiting();
    Gate done;
    queue_.SetReadHookForTest([&](QorPrFile*) {
        queue_.Stop();
        done.Open();
    });
    ASSERT_TRUE(queue_.Push(project_.get(), d, QorPrFile::Write));
    ASSERT_TRUE(done.Wait());
    queue_.Stop();
    EXPECT_EQ(posts_.Size(), 0u);
}

TEST_F(ExtractQueueTest, AQueueMayBeFreedRightAfterStop) {
    auto d = Waiting();
    for (int round = 0; round < 50; ++round) {
        auto queue = std::make_unique<QorPrExtractQueue>();
        ASSERT_TRUE(queue->Push(project_.get(), d, QorPrFile::Write));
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
