// The file-timer window: debounced changes, removal probes, replaced and cancelled timers, and
// its end. Times are read on the test clock.
#include <gtest/gtest.h>

#include "project/file.h"
#include "project/file_wnd.h"
#include "support.h"

namespace {

using project_test::PostLog;
using project_test::RegisteredFake;
using project_test::TempFolder;
using project_test::WaitFor;

class FileWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(QorPrFileWnd::Create());
        project_.SetOwnCookie(fake_.cookie());
        dir_.Write("a.dwg");
        ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"a.dwg"), 4));
        key_ = QorPrProjectImpl::KeyForm(dir_.Win(L"a.dwg"));
        ASSERT_TRUE(project_.EntryForTest(key_).has_value());
        drawing_ = project_.EntryForTest(key_)->file;
        // Without a database the drawing's lookup fails: wait until it rests on its retry
        // timer, and drop that timer, so that only the tests' own timers run.
        ASSERT_TRUE(WaitFor(
            [&] {
                return !log_.Of(QorPrFile::Retry).empty() &&
                       QorPrFileWnd::PendingTimers(&project_) == 1;
            },
            5000));
        QorPrFileWnd::CancelTimer(drawing_);
        log_.Clear();
    }
    void TearDown() override {
        project_.Close();
        QorPrFileWnd::Destroy();
    }

    TempFolder dir_;
    RegisteredFake fake_;
    QorPrProjectImpl project_;
    PostLog log_{project_};
    std::wstring key_;
    QorPrFile* drawing_ = nullptr;
};

TEST_F(FileWndTest, ThreeChangesWithin150MsGiveOnePostOf9After200Ms) {
    win::clock::ScopedTimeScale slow(0.5);  // virtual time at half speed: the burst stays short
    project_.OnFileModified(dir_.Win(L"a.dwg"));
    Sleep(50);
    project_.OnFileModified(dir_.Win(L"A.DWG"));
    Sleep(50);
    uint64_t last = win::clock::NowMs();
    project_.OnFileModified(dir_.Win(L"a.dwg"));
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::CheckCrc).empty(); }, 2000));
    Sleep(400);  // a first or second timer would have fired by now
    auto posts = log_.Of(QorPrFile::CheckCrc);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].drawing, drawing_);
    EXPECT_GE(posts[0].atMs - last, 200u);
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 0u);
}

TEST_F(FileWndTest, ARemovedDrawingIsProbedAfter1024Ms) {
    uint64_t start = win::clock::NowMs();
    dir_.Remove("a.dwg");
    project_.OnFileRemoved(dir_.Win(L"a.dwg"));
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 1u);
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::ConfirmRemoved).empty(); }, 5000));
    auto probes = log_.Of(QorPrFile::ConfirmRemoved);
    EXPECT_NE(probes[0].drawing, drawing_);  // a probe stands for the drawing
    EXPECT_GE(probes[0].atMs - start, 1024u);
    // Still gone: the drawing leaves the table, its rows are deleted (4), and the bin holds it.
    ASSERT_TRUE(WaitFor([&] { return !project_.EntryForTest(key_).has_value(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::RemoveRows).empty(); }, 5000));
    EXPECT_EQ(log_.Of(QorPrFile::RemoveRows)[0].drawing, drawing_);
    EXPECT_TRUE(project_.DwgInProject(dir_.Lisp(L"a.dwg")));  // in the recycle bin
}

TEST_F(FileWndTest, ADrawingSavedAgainWithinTheSecondStays) {
    dir_.Remove("a.dwg");
    project_.OnFileRemoved(dir_.Win(L"a.dwg"));
    dir_.Write("a.dwg");
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::ConfirmRemoved).empty(); }, 5000));
    Sleep(300);
    EXPECT_TRUE(project_.EntryForTest(key_).has_value());
    EXPECT_TRUE(log_.Of(QorPrFile::RemoveRows).empty());
    EXPECT_EQ(project_.RecycleBinForTest().Count(), 0u);
}

TEST_F(FileWndTest, ASecondTimerReplacesTheFirstAndIdsRise) {
    uint64_t first = QorPrFileWnd::NextTimerId();
    ASSERT_TRUE(QorPrFileWnd::SetTimer(&project_, drawing_, 150, QorPrFile::CheckCrc));
    ASSERT_TRUE(QorPrFileWnd::SetTimer(&project_, drawing_, 150, QorPrFile::StartExtract));
    EXPECT_EQ(QorPrFileWnd::NextTimerId(), first + 2);
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 1u);
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::StartExtract).empty(); }, 3000));
    Sleep(300);
    EXPECT_TRUE(log_.Of(QorPrFile::CheckCrc).empty());
}

TEST_F(FileWndTest, CancelledTimersNeverFire) {
    QorPrFileWnd::CancelTimer(drawing_);  // none pending: nothing happens
    ASSERT_TRUE(QorPrFileWnd::SetTimer(&project_, drawing_, 100, QorPrFile::CheckCrc));
    QorPrFileWnd::CancelTimer(drawing_);
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 0u);
    Sleep(400);
    EXPECT_TRUE(log_.Of(QorPrFile::CheckCrc).empty());
}

TEST(FileWnd, TheFirstTimerAfterCreateHasId2AndDestroyEndsThePendingOnes) {
    ASSERT_TRUE(QorPrFileWnd::Create());
    EXPECT_TRUE(QorPrFileWnd::Create());  // once per process
    EXPECT_EQ(QorPrFileWnd::NextTimerId(), 2u);
    QorPrProjectImpl project;
    PostLog log(project);
    // A probe in a pending timer is owned by the window and deleted with it.
    auto* probe = new QorPrFile(&project);
    ASSERT_TRUE(probe->Init());
    ASSERT_TRUE(QorPrFileWnd::SetTimer(&project, probe, 100, QorPrFile::ConfirmRemoved));
    QorPrFileWnd::Destroy();
    EXPECT_FALSE(QorPrFileWnd::Exists());
    EXPECT_FALSE(QorPrFileWnd::SetTimer(&project, probe, 100, QorPrFile::ConfirmRemoved));
    Sleep(300);
    EXPECT_TRUE(log.All().empty());
}

TEST(FileWnd, WithoutTheWindowAChangeArmsNothingAndARemovalDropsAtOnce) {
    TempFolder dir;
    RegisteredFake fake;
    QorPrProjectImpl project;
    project.SetOwnCookie(fake.cookie());
    dir.Write("a.dwg");
    ASSERT_TRUE(project.AddFile(dir.Lisp(L"a.dwg"), 9));
    std::wstring key = QorPrProjectImpl::KeyForm(dir.Win(L"a.dwg"));
    PostLog log(project);
    project.OnFileModified(dir.Win(L"a.dwg"));
    EXPECT_EQ(QorPrFileWnd::PendingTimers(nullptr), 0u);
    dir.Remove("a.dwg");
    project.OnFileRemoved(dir.Win(L"a.dwg"));
    EXPECT_FALSE(project.EntryForTest(key).has_value());
    EXPECT_EQ(log.Of(QorPrFile::RemoveRows).size(), 1u);
    EXPECT_TRUE(project.RecycleBinForTest().Contains(key));
    project.Close();
}

}  // namespace
