// The lock-file monitor: stale lock files are deleted, held ones stay, vanished ones are
// dropped, and its thread runs only while files are listed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "libs/fenwold/ut_file.h"
#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "worker/lock_monitor.h"

namespace {

class LockMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorwt-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(QorWtLockMonitor::Acquire());
        monitor_ = QorWtLockMonitor::Get();
        ASSERT_TRUE(monitor_);
    }
    void TearDown() override {
        monitor_.reset();
        QorWtLockMonitor::Release();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::wstring Win(const std::string& name) { return win::LinuxPathToWindows(dir_ + "/" + name); }
    void Write(const std::string& name) { std::ofstream(dir_ + "/" + name) << "lock"; }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }
    bool WaitFor(const std::function<bool()>& done, uint64_t ms) {
        uint64_t end = win::clock::NowMs() + ms;
        while (!done()) {
            if (win::clock::NowMs() >= end) return done();
            Sleep(5);
        }
        return true;
    }

    std::string dir_;
    std::shared_ptr<QorWtLockMonitor> monitor_;
};

TEST_F(LockMonitorTest, AStaleLockFileIsDeletedAndAHeldOneStays) {
    win::clock::ScopedTimeScale fast(20.0);
    Write("stale.dwl");
    Write("held.dwl");
    HANDLE host = CreateFileW(Win("held.dwl").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(monitor_->AddFiles({Win("stale.dwg"), Win("held.dwg")}, L"DWL"));
    ASSERT_TRUE(WaitFor([&] { return !Exists("stale.dwl"); }, 10000));
    Sleep(7000);  // two more passes
    EXPECT_TRUE(Exists("held.dwl"));
    auto listed = monitor_->ListedFiles();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], QorUtFile::AppendExtn(Win("held.dwg"), L"DWL", true));
    // The host lets go: the next pass deletes it, and the thread ends with the empty list.
    CloseHandle(host);
    ASSERT_TRUE(WaitFor([&] { return !Exists("held.dwl"); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !monitor_->ThreadRunning(); }, 10000));
    // The next file starts a new thread.
    Write("later.dwl");
    monitor_->AddFile(Win("later.dwl"));
    EXPECT_TRUE(WaitFor([&] { return !Exists("later.dwl"); }, 10000));
}

TEST_F(LockMonitorTest, AVanishedFileIsDroppedAndRemoveComparesExactly) {
    win::clock::ScopedTimeScale fast(20.0);
    Write("held.dwl");
    HANDLE host = CreateFileW(Win("held.dwl").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    monitor_->AddFile(Win("held.dwl"));
    monitor_->AddFile(Win("never-there.dwl"));
    ASSERT_TRUE(WaitFor([&] { return monitor_->ListedFiles().size() == 1; }, 10000));
    std::wstring upper = Win("HELD.DWL");
    monitor_->RemoveFile(upper);  // another case: nothing removed
    EXPECT_EQ(monitor_->ListedFiles().size(), 1u);
    monitor_->RemoveFile(Win("held.dwl"));
    EXPECT_TRUE(monitor_->ListedFiles().empty());
    EXPECT_TRUE(WaitFor([&] { return !monitor_->ThreadRunning(); }, 10000));
    EXPECT_TRUE(Exists("held.dwl"));
    CloseHandle(host);
}

TEST_F(LockMonitorTest, AfterTheStopNothingIsListed) {
    EXPECT_TRUE(monitor_->Stop());
    Write("a.dwl");
    monitor_->AddFile(Win("a.dwl"));
    EXPECT_FALSE(monitor_->AddFiles({Win("a.dwg")}, L"DWL"));
    EXPECT_TRUE(monitor_->ListedFiles().empty());
    EXPECT_FALSE(monitor_->ThreadRunning());
    EXPECT_TRUE(Exists("a.dwl"));
}

TEST(LockMonitor, TheLastReleaseDropsIt) {
    ASSERT_TRUE(QorWtLockMonitor::Acquire());
    ASSERT_TRUE(QorWtLockMonitor::Acquire());
    QorWtLockMonitor::Release();
    EXPECT_TRUE(QorWtLockMonitor::Get());
    QorWtLockMonitor::Release();
    EXPECT_FALSE(QorWtLockMonitor::Get());
    QorWtLockMonitor::Release();  // below 0: nothing
    EXPECT_FALSE(QorWtLockMonitor::Get());
}

}  // namespace
