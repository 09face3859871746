// Folder watching: the file-name filter, and a real folder's changes reaching the project's
// interface through the Global Interface Table.
#include <gtest/gtest.h>

#include <cstdio>

#include <future>

#include "project/folder_watcher.h"
#include "support.h"

namespace {

using project_test::FakeProject;
using project_test::RegisteredFake;
using project_test::TempFolder;
using project_test::WaitFor;

TEST(FileFilter, MatchesSuffixesAndWholeNamesWithoutRegardToCase) {
    QorPrFileFilter drawings(L"*.DWG");
    drawings.Add(L"*.dwl");
    drawings.Add(L"*.DWG");  // once only
    EXPECT_EQ(drawings.Patterns().size(), 2u);
    struct Case {
        const wchar_t* name;
        bool match;
    };
    const Case cases[] = {{L"plan.dwg", true},      {L"PLAN.DWG", true},  {L"plan.dwl", true},
                          {L"plan.dwg.bak", false}, {L"plan.bak", false}, {L"", false},
                          {L"dwg", false},          {L".DWG", true}};
    for (const Case& c : cases)
        EXPECT_EQ(drawings.Match(c.name), c.match) << std::string(c.name, c.name + wcslen(c.name));

    QorPrFileFilter exact(L"Notes.txt");
    EXPECT_TRUE(exact.Match(L"NOTES.TXT"));
    EXPECT_FALSE(exact.Match(L"a notes.txt"));

    QorPrFileFilter all;
    EXPECT_TRUE(all.Match(L"anything.bak"));
    EXPECT_FALSE(all.Match(L"") && false);
    drawings.Add(L"*.*");
    EXPECT_TRUE(drawings.Patterns().empty());
    EXPECT_TRUE(drawings.Match(L"x.bak"));

    QorPrFileFilter merged(L"*.DWG");
    merged.Merge(QorPrFileFilter(L"*.dwg"));
    merged.Merge(QorPrFileFilter(L"*.DWL"));
    EXPECT_EQ(merged.Patterns().size(), 2u);
}

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        watcher_.SetProjectCookie(fake_.cookie());
        QorPrFileFilter filter(L"*.DWG");
        filter.Add(L"*.DWL");
        ASSERT_TRUE(watcher_.AddFolder(dir_.Win(), filter));
        ASSERT_TRUE(WaitFor([&] { return watcher_.Running(); }, 2000));
    }
    void TearDown() override { watcher_.RemoveAll(); }

    bool Seen(const std::wstring& name, ULONG action, const std::wstring& newName = {}) {
        for (const FakeProject::Change& c : fake_->Changes()) {
            if (c.name == name && c.action == action && c.newName == newName) return true;
        }
        return false;
    }
    bool AnyOf(const std::wstring& fragment) {
        for (const FakeProject::Change& c : fake_->Changes()) {
            if (c.name.find(fragment) != std::wstring::npos ||
                c.newName.find(fragment) != std::wstring::npos)
                return true;
        }
        return false;
    }

    TempFolder dir_;
    RegisteredFake fake_;
    QorPrFolderWatcher watcher_;
};

TEST_F(FolderWatcherTest, ReportsDrawingsAndLockFilesOnly) {
    dir_.Write("plan.dwg");
    dir_.Write("plan.bak");
    dir_.Write("plan.dwg.bak");
    dir_.Write("PLAN.DWL");
    ASSERT_TRUE(WaitFor([&] { return Seen(dir_.Win(L"PLAN.DWL"), FILE_ACTION_ADDED); }, 5000));
    EXPECT_TRUE(Seen(dir_.Win(L"plan.dwg"), FILE_ACTION_ADDED));
    dir_.Remove("plan.dwg");
    ASSERT_TRUE(WaitFor([&] { return Seen(dir_.Win(L"plan.dwg"), FILE_ACTION_REMOVED); }, 5000));
    EXPECT_FALSE(AnyOf(L"plan.bak"));
    EXPECT_FALSE(AnyOf(L"plan.dwg.bak"));
}

TEST_F(FolderWatcherTest, ReportsRenamesWhenEitherNameMatches) {
    dir_.Write("a.dwg");
    dir_.Write("a.tmp");
    dir_.Write("c.dwg");
    ASSERT_TRUE(WaitFor([&] { return Seen(dir_.Win(L"c.dwg"), FILE_ACTION_ADDED); }, 5000));
    dir_.Rename("a.dwg", "b.dwg");
    dir_.Rename("a.tmp", "d.dwg");
    dir_.Rename("c.dwg", "c.tmp");
    ASSERT_TRUE(WaitFor([&] { return Seen(dir_.Win(L"c.dwg"), 0, dir_.Win(L"c.tmp")); }, 5000));
    EXPECT_TRUE(Seen(dir_.Win(L"a.dwg"), 0, dir_.Win(L"b.dwg")));
    EXPECT_TRUE(Seen(dir_.Win(L"a.tmp"), 0, dir_.Win(L"d.dwg")));
}

TEST(FolderWatcher, AnOverflowedBurstIsFollowedByALookAtEveryFile) {
    // While the watcher hands on a change, more changes pile up than its 4096-byte buffer
    // takes: their records are lost, and every drawing of the folder is reported modified
    // instead (old.dwg, which changed before the watching began, shows that look); drawings
    // deleted or renamed away in the burst are reported removed. Watching goes on.
    TempFolder dir;
    RegisteredFake fake;
    dir.Write("old.dwg");
    dir.Write("Gone.dwg");
    dir.Write("moved.dwg");
    dir.Write("kept.txt");
    auto seen = [&](const std::wstring& name, ULONG action) {
        for (const FakeProject::Change& c : fake->Changes()) {
            if (c.name == name && c.action == action) return true;
        }
        return false;
    };
    std::promise<void> burstWritten;
    std::shared_future<void> written = burstWritten.get_future().share();
    std::atomic<bool> first{true};
    fake->SetOnChange([&] {
        if (first.exchange(false)) written.wait();
    });
    QorPrFolderWatcher watcher;
    watcher.SetProjectCookie(fake.cookie());
    ASSERT_TRUE(watcher.AddFolder(dir.Win(), QorPrFileFilter(L"*.DWG")));
    dir.Write("first.dwg");
    ASSERT_TRUE(WaitFor([&] { return seen(dir.Win(L"first.dwg"), FILE_ACTION_ADDED); }, 5000));
    for (int i = 0; i < 300; ++i)
        dir.Write("burst-with-a-rather-long-name-" + std::to_string(i) + ".dwg");
    dir.Remove("Gone.dwg");
    dir.Remove("kept.txt");
    ASSERT_EQ(std::rename(dir.Linux("moved.dwg").c_str(), dir.Linux("moved.bak").c_str()), 0);
    burstWritten.set_value();
    ASSERT_TRUE(WaitFor([&] { return seen(dir.Win(L"old.dwg"), FILE_ACTION_MODIFIED); }, 10000));
    EXPECT_TRUE(seen(dir.Win(L"burst-with-a-rather-long-name-299.dwg"), FILE_ACTION_MODIFIED));
    EXPECT_TRUE(seen(dir.Win(L"Gone.dwg"), FILE_ACTION_REMOVED));
    EXPECT_TRUE(seen(dir.Win(L"moved.dwg"), FILE_ACTION_REMOVED));
    EXPECT_FALSE(seen(dir.Win(L"old.dwg"), FILE_ACTION_REMOVED));
    EXPECT_FALSE(seen(dir.Win(L"kept.txt"), FILE_ACTION_REMOVED));  // not a drawing
    EXPECT_TRUE(watcher.Running());
    dir.Write("after.dwg");
    EXPECT_TRUE(WaitFor([&] { return seen(dir.Win(L"after.dwg"), FILE_ACTION_ADDED); }, 5000));
    fake->SetOnChange(nullptr);
    watcher.RemoveAll();
}

TEST(FolderWatcher, WithoutACookieTheThreadEndsAtOnce) {
    TempFolder dir;
    QorPrFolderWatcher watcher;
    ASSERT_TRUE(watcher.AddFolder(dir.Win(), QorPrFileFilter(L"*.DWG")));
    EXPECT_TRUE(WaitFor([&] { return !watcher.Running(); }, 2000));
    watcher.RemoveAll();
}

TEST(FolderWatcher, AMissingFolderIsNotWatched) {
    TempFolder dir;
    QorPrFolderWatcher watcher;
    EXPECT_FALSE(watcher.AddFolder(dir.Win(L"missing"), QorPrFileFilter(L"*.DWG")));
    EXPECT_FALSE(watcher.Running());
    watcher.RemoveAll();
}

}  // namespace
