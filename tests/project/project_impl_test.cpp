// The project state object: drawing names, adds and removals, renames, client checks, folder
// notifications, the error report, the settings and from/to pass, and Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/command.h"
#include "platform/com/safearray.h"
#include "platform/win/strings.h"
#include "project/file.h"
#include "project/file_wnd.h"
#include "support.h"
#include "worker/lock_monitor.h"
#include "tests/platform/win/lock_death_cases.h"

namespace {

using project_test::PostLog;
using project_test::RegisteredFake;
using project_test::TempFolder;
using project_test::WaitFor;

com::Variant VariantList(const std::vector<com::Variant>& values) {
    com::Variant list;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        VARIANT copy = values[i];
        SafeArrayPutElement(array, &i, &copy);
    }
    list.vt = VT_ARRAY | VT_VARIANT;
    list.parray = array;
    return list;
}

class ProjectImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(QorWtLockMonitor::Acquire());
        project_.SetOwnCookie(fake_.cookie());
        fake_->forward = &project_;
        dir_.MakeFolder("plant");
        dir_.MakeFolder("other");
    }
    void TearDown() override {
        project_.Close();
        QorWtLockMonitor::Release();
        for (HANDLE h : held_) CloseHandle(h);
    }
    // A lock file that a host holds open for writing: the lock monitor keeps it listed.
    void HoldLockFile(const std::wstring& name) {
        HANDLE h = CreateFileW(dir_.Win(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        held_.push_back(h);
    }
    std::vector<HANDLE> held_;
    std::wstring Key(const std::wstring& name) { return QorPrProjectImpl::KeyForm(dir_.Win(name)); }
    std::vector<std::wstring> Listed() { return QorWtLockMonitor::Get()->ListedFiles(); }
    QorPrFile* Drawing(const std::wstring& name) {
        auto entry = project_.EntryForTest(Key(name));
        return entry ? entry->file : nullptr;
    }

    TempFolder dir_;
    RegisteredFake fake_;
    QorPrProjectImpl project_;
    PostLog log_{project_};
};

TEST_F(ProjectImplTest, AddFileByLispPathGivesTheUpperCasedWindowsKey) {
    dir_.Write("plant/a.dwg");
    HoldLockFile(L"plant\\a.dwl");
    HoldLockFile(L"plant\\b.dwl");
    std::wstring lisp = dir_.Lisp(L"plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(lisp, 11));
    std::wstring key = win::ToUpper(dir_.Win(L"plant\\a.dwg"));
    auto entry = project_.EntryForTest(key);
    ASSERT_TRUE(entry.has_value());
    project_.WithStateLockForTest([&] { EXPECT_EQ(entry->file->GetPath(), key); });
    EXPECT_EQ(entry->fileId, 11u);
    // Its folder, without the trailing backslash, got a watcher through the folder callback.
    EXPECT_TRUE(project_.FoldersToWatchForTest().empty());
    ASSERT_EQ(project_.WatchedFoldersForTest().size(), 1u);
    EXPECT_EQ(project_.WatchedFoldersForTest()[0], win::ToUpper(dir_.Win(L"plant")));
    // The lock monitor watches its lock file; the folder callback was asked for; 8 queued.
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed()[0], win::ToUpper(dir_.Win(L"plant\\a.DWL")));
    EXPECT_EQ(fake_->folderCallbacks.load(), 1);
    ASSERT_EQ(log_.ByCaller(QorPrFile::LookupInDb).size(), 1u);
    EXPECT_EQ(log_.ByCaller(QorPrFile::LookupInDb)[0].drawing, entry->file);

    // A second drawing of the same folder: no callback and no lock-monitor call.
    dir_.Write("plant/b.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/b.dwg"), 12));
    EXPECT_EQ(fake_->folderCallbacks.load(), 1);
    EXPECT_EQ(Listed().size(), 1u);
    // The same drawing again: nothing new.
    ASSERT_TRUE(project_.AddFile(lisp, 11));
    EXPECT_EQ(log_.ByCaller(QorPrFile::LookupInDb).size(), 2u);
}

TEST_F(ProjectImplTest, OtherNamesAndMissingFolders) {
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/readme.txt"), 1));
    EXPECT_TRUE(log_.AllByCaller().empty());
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"nowhere/c.dwg"), 3));
    EXPECT_FALSE(project_.EntryForTest(Key(L"nowhere\\c.dwg")).has_value());
    EXPECT_TRUE(project_.RecycleBinForTest().Contains(Key(L"nowhere\\c.dwg")));
    EXPECT_TRUE(project_.DwgInProject(dir_.Lisp(L"nowhere/c.dwg")));
    EXPECT_FALSE(project_.DwgInProject(dir_.Lisp(L"plant/zzz.dwg")));
}

TEST_F(ProjectImplTest, AddFilesNeedsListsOfEqualLengthAndCallsTheLockMonitorEveryTime) {
    dir_.Write("plant/a.dwg");
    HoldLockFile(L"plant\\a.dwl");
    HoldLockFile(L"plant\\b.dwl");
    HoldLockFile(L"plant\\c.dwl");
    dir_.Write("plant/b.dwg");
    com::Variant names = VariantList({com::Variant::Str(dir_.Lisp(L"plant/a.dwg")),
                                      com::Variant::Str(dir_.Lisp(L"plant/b.dwg"))});
    com::Variant shortIds = VariantList({com::Variant::I4(1)});
    EXPECT_FALSE(project_.AddFiles(names, shortIds));
    EXPECT_TRUE(log_.AllByCaller().empty());

    com::Variant ids = VariantList({com::Variant::I4(1), com::Variant::Str(L"2")});
    ASSERT_TRUE(project_.AddFiles(names, ids));
    EXPECT_EQ(project_.EntryForTest(Key(L"plant\\b.dwg"))->fileId, 2u);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_EQ(fake_->folderCallbacks.load(), 1);
    // A further drawing of the watched folder: AddFiles still tells the lock monitor.
    dir_.Write("plant/c.dwg");
    com::Variant more = VariantList({com::Variant::Str(dir_.Lisp(L"plant/a.dwg")),
                                     com::Variant::Str(dir_.Lisp(L"plant/c.dwg"))});
    ASSERT_TRUE(project_.AddFiles(more, ids));
    EXPECT_EQ(Listed().size(), 3u);
    EXPECT_EQ(fake_->folderCallbacks.load(), 1);
    EXPECT_EQ(log_.ByCaller(QorPrFile::LookupInDb).size(), 3u);
}

TEST_F(ProjectImplTest, RemoveFilePostsTheRowRemoval) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    QorPrFile* drawing = Drawing(L"plant\\a.dwg");
    ASSERT_TRUE(project_.RemoveFile(dir_.Lisp(L"plant/a.dwg")));
    EXPECT_FALSE(project_.EntryForTest(Key(L"plant\\a.dwg")).has_value());
    ASSERT_EQ(log_.ByCaller(QorPrFile::RemoveRows).size(), 1u);
    EXPECT_EQ(log_.ByCaller(QorPrFile::RemoveRows)[0].drawing, drawing);
}

TEST_F(ProjectImplTest, RenameStartedThenCompletedWithAnotherName) {
    // The drawing takes no step until the checks are done (the step would take the new name).
    std::promise<void> go;
    std::shared_future<void> stepsMayRun = go.get_future().share();
    project_.SetStepHookForTest([stepsMayRun](QorPrFile*, int32_t) { stepsMayRun.wait(); });
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), std::nullopt, 1, true));
    EXPECT_TRUE(project_.EntryForTest(Key(L"plant\\a.dwg"))->blocked);
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Lisp(L"plant/b.dwg"), 1, false));
    auto entry = project_.EntryForTest(Key(L"plant\\a.dwg"));
    EXPECT_EQ(entry->pendingNewName, Key(L"plant\\b.dwg"));
    EXPECT_EQ(log_.ByCaller(QorPrFile::RenameInDb).size(), 1u);
    // A client adding the new name while the old entry is blocked is ignored.
    dir_.Write("plant/b.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/b.dwg"), 1));
    EXPECT_FALSE(project_.EntryForTest(Key(L"plant\\b.dwg")).has_value());
    go.set_value();
}

TEST_F(ProjectImplTest, FaultARenameThatKeepsItsNameLetsTheWorkGoOn) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    // Without a database the drawing's first lookup fails; it then waits for its retry.
    ASSERT_TRUE(WaitFor([&] { return !log_.Of(QorPrFile::Retry).empty(); }, 5000));
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), std::nullopt, 1, true));
    log_.Clear();
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Win(L"PLANT\\A.DWG"), 1, false));
    EXPECT_FALSE(project_.EntryForTest(Key(L"plant\\a.dwg"))->blocked);
    // The drawing's cancelled work starts again from its lookup.
    ASSERT_EQ(log_.AllByCaller().size(), 1u);
    EXPECT_EQ(log_.AllByCaller()[0].state, QorPrFile::LookupInDb);
    // A rename completed without having started posts nothing.
    log_.Clear();
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Lisp(L"plant/a.dwg"), 1, false));
    EXPECT_TRUE(log_.AllByCaller().empty());
}

TEST_F(ProjectImplTest, FaultARenameOntoAHeldNameIsRefusedWith133) {
    dir_.Write("plant/a.dwg");
    dir_.Write("plant/b.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/b.dwg"), 2));
    QorPrFile* a = Drawing(L"plant\\a.dwg");
    QorPrFile* b = Drawing(L"plant\\b.dwg");
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), std::nullopt, 1, true));
    log_.Clear();
    EXPECT_FALSE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Lisp(L"plant/b.dwg"), 1, false));
    ASSERT_EQ(fake_->CountCode(133), 1u);
    EXPECT_EQ(fake_->Reports()[0].text, Key(L"plant\\b.dwg"));
    // Nothing changed: both drawings keep their names, no rename is pending, a goes on.
    auto ea = project_.EntryForTest(Key(L"plant\\a.dwg"));
    auto eb = project_.EntryForTest(Key(L"plant\\b.dwg"));
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->file, a);
    EXPECT_EQ(eb->file, b);
    EXPECT_TRUE(ea->pendingNewName.empty());
    EXPECT_FALSE(ea->blocked);
    EXPECT_TRUE(log_.ByCaller(QorPrFile::RenameInDb).empty());
    EXPECT_EQ(log_.ByCaller(QorPrFile::LookupInDb).size(), 1u);
    // Nor onto the target of a rename under way.
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Lisp(L"plant/c.dwg"), 1, false));
    EXPECT_FALSE(project_.RenameFile(dir_.Lisp(L"plant/b.dwg"), dir_.Lisp(L"plant/c.dwg"), 2, false));
    EXPECT_EQ(fake_->CountCode(133), 2u);
}

TEST_F(ProjectImplTest, RenameOfANameTheProjectDoesNotHoldIs134) {
    EXPECT_FALSE(project_.RenameFile(dir_.Lisp(L"plant/x.dwg"), std::nullopt, 1, true));
    ASSERT_EQ(fake_->CountCode(134), 1u);
    EXPECT_EQ(fake_->Reports()[0].text, Key(L"plant\\x.dwg"));
}

TEST_F(ProjectImplTest, RenameOutOfTheBin) {
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"gone/a.dwg"), 5));  // folder missing: to the bin
    dir_.Write("plant/n.dwg");
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"gone/a.dwg"), dir_.Lisp(L"plant/n.dwg"), 5, false));
    EXPECT_FALSE(project_.RecycleBinForTest().Contains(Key(L"gone\\a.dwg")));
    ASSERT_TRUE(project_.EntryForTest(Key(L"plant\\n.dwg")).has_value());
    EXPECT_EQ(project_.EntryForTest(Key(L"plant\\n.dwg"))->fileId, 5u);
}

TEST_F(ProjectImplTest, CheckFileBlocksAndUnblocks) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    EXPECT_FALSE(project_.CheckFile(dir_.Lisp(L"plant/x.dwg"), VARIANT_TRUE));
    ASSERT_TRUE(project_.CheckFile(dir_.Lisp(L"plant/a.dwg"), VARIANT_TRUE));
    EXPECT_TRUE(project_.EntryForTest(Key(L"plant\\a.dwg"))->blocked);
    EXPECT_TRUE(log_.ByCaller(QorPrFile::StartExtract).empty());
    ASSERT_TRUE(project_.CheckFile(dir_.Lisp(L"plant/a.dwg"), 1));  // 1 is not VARIANT_TRUE
    EXPECT_FALSE(project_.EntryForTest(Key(L"plant\\a.dwg"))->blocked);
    EXPECT_EQ(log_.ByCaller(QorPrFile::StartExtract).size(), 1u);
}

TEST_F(ProjectImplTest, SetWorkingFileKeepsTheCopyAndPostsWhenAsked) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    ASSERT_TRUE(project_.SetWorkingFile(dir_.Lisp(L"plant/a.dwg"), L"\\tmp\\copy.dwg", 0));
    EXPECT_EQ(project_.EntryForTest(Key(L"plant\\a.dwg"))->pendingWorkingCopy, L"\\tmp\\copy.dwg");
    EXPECT_TRUE(log_.ByCaller(QorPrFile::CheckCrc).empty());
    ASSERT_TRUE(project_.SetWorkingFile(dir_.Lisp(L"plant/a.dwg"), L"\\tmp\\copy.dwg", 1));
    EXPECT_EQ(log_.ByCaller(QorPrFile::CheckCrc).size(), 1u);
}

TEST_F(ProjectImplTest, ErrorCodesGoOnceOrEveryTime) {
    struct Case {
        int32_t code;
        size_t reports;
    };
    const Case cases[] = {{126, 1}, {0, 1},   {139, 1}, {120, 1},
                          {131, 2}, {128, 2}, {135, 2}, {108, 2}};
    for (const Case& c : cases) {
        project_.ReportError(c.code, L"text");
        project_.ReportError(c.code, nullptr);
        EXPECT_EQ(fake_->CountCode(c.code), c.reports) << c.code;
    }
    for (const auto& r : fake_->Reports()) EXPECT_EQ(r.client, 0u);
}

TEST_F(ProjectImplTest, FaultOnlyLockFileNamesGoToTheLockMonitor) {
    HoldLockFile(L"plant\\a.dwl");
    HoldLockFile(L"plant\\notes.bak");
    project_.OnFileAdded(dir_.Win(L"plant\\notes.bak"));
    project_.OnFileAdded(dir_.Win(L"plant\\a.dwg"));
    EXPECT_TRUE(Listed().empty());
    project_.OnFileAdded(dir_.Win(L"plant\\a.dwl"));
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed()[0], win::ToUpper(dir_.Win(L"plant\\a.dwl")));
    project_.OnFileRemoved(dir_.Win(L"plant\\notes.bak"));
    EXPECT_EQ(Listed().size(), 1u);
    project_.OnFileRemoved(dir_.Win(L"plant\\A.DWL"));
    EXPECT_TRUE(Listed().empty());
}

TEST_F(ProjectImplTest, RenameAsideAndBackAsAHostSaves) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    log_.Clear();
    project_.OnFileRename(dir_.Win(L"plant\\a.dwg"), dir_.Win(L"plant\\a.bak"));
    EXPECT_EQ(project_.EntryForTest(Key(L"plant\\a.dwg"))->pendingNewName, dir_.Win(L"plant\\a.bak"));
    project_.OnFileRename(dir_.Win(L"plant\\atmp1234.tmp"), dir_.Win(L"plant\\a.dwg"));
    EXPECT_TRUE(project_.EntryForTest(Key(L"plant\\a.dwg"))->pendingNewName.empty());
    EXPECT_EQ(log_.ByCaller(QorPrFile::CheckCrc).size(), 1u);
}

// A drawing moved aside that never comes back leaves the project through the removal probe
// and is reported (132); one that comes back in time stays.
TEST_F(ProjectImplTest, ADrawingMovedAsideAndNeverBackIsReported132) {
    win::clock::ScopedTimeScale fast(10.0);
    ASSERT_TRUE(QorPrFileWnd::Create());
    for (bool back : {true, false}) {
        SCOPED_TRACE(back ? "back in time" : "never back");
        const std::wstring name = back ? L"plant/a.dwg" : L"plant/n.dwg";
        const std::wstring win = back ? L"plant\\a.dwg" : L"plant\\n.dwg";
        dir_.Write(win::ToUtf8(name));
        ASSERT_TRUE(project_.AddFile(dir_.Lisp(name), back ? 1 : 2));
        ASSERT_EQ(std::rename(dir_.Linux(win::ToUtf8(name)).c_str(),
                              dir_.Linux("plant/aside.bak").c_str()),
                  0);
        project_.OnFileRename(dir_.Win(win), dir_.Win(L"plant\\aside.bak"));
        if (back) {
            ASSERT_EQ(std::rename(dir_.Linux("plant/aside.bak").c_str(),
                                  dir_.Linux(win::ToUtf8(name)).c_str()),
                      0);
            Sleep(3000);  // past the probe's look
            EXPECT_TRUE(project_.EntryForTest(Key(win)).has_value());
            EXPECT_EQ(fake_->CountCode(132), 0u);
        } else {
            // The probe, then the bin's third look (about 11 s of the test's clock); the guard
            // is generous for slow (sanitizer) builds.
            ASSERT_TRUE(WaitFor([&] { return fake_->CountCode(132) > 0; }, 120000));
            EXPECT_EQ(fake_->Reports().back().text, Key(win));
            EXPECT_FALSE(project_.EntryForTest(Key(win)).has_value());
            EXPECT_TRUE(project_.DwgInProject(dir_.Win(win)));  // in the bin, should it come back
        }
    }
    project_.Close();
    QorPrFileWnd::Destroy();
}

// A client's rename into another folder: that folder is watched and the new lock file
// monitored, as for a drawing added there.
TEST_F(ProjectImplTest, ARenameIntoAnotherFolderWatchesThatFolder) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    HoldLockFile(L"other\\a.dwl");  // a host opened it there: the monitor keeps it listed
    ASSERT_EQ(std::rename(dir_.Linux("plant/a.dwg").c_str(), dir_.Linux("other/a.dwg").c_str()), 0);
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), std::nullopt, 1, true));
    ASSERT_TRUE(project_.RenameFile(dir_.Lisp(L"plant/a.dwg"), dir_.Lisp(L"other/a.dwg"), 1, false));
    const std::wstring other = QorUtFile::GetPath(Key(L"other\\a.dwg"), false);
    auto known = [&](const std::vector<std::wstring>& folders) {
        return std::find(folders.begin(), folders.end(), other) != folders.end();
    };
    EXPECT_TRUE(known(project_.FoldersToWatchForTest()) || known(project_.WatchedFoldersForTest()));
    project_.ScanFolders();
    EXPECT_TRUE(known(project_.WatchedFoldersForTest()));
    const std::vector<std::wstring> listed = Listed();
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        QorUtFile::AppendExtn(Key(L"other\\a.dwg"), L"DWL", true)),
              listed.end());
}

TEST_F(ProjectImplTest, FaultAWatchedRenameOntoAnotherDrawingKeepsTheOldId) {
    // a.dwg renamed to b.dwg on disk: 133, b is checked again, a leaves through the bin with
    // its own DWGIX (read before its entry goes), and comes back with it.
    dir_.Write("plant/a.dwg");
    dir_.Write("plant/b.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 21));
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/b.dwg"), 22));
    QorPrFile* b = Drawing(L"plant\\b.dwg");
    log_.Clear();
    project_.OnFileRename(dir_.Win(L"plant\\a.dwg"), dir_.Win(L"plant\\b.dwg"));
    EXPECT_EQ(fake_->CountCode(133), 1u);
    ASSERT_EQ(log_.ByCaller(QorPrFile::CheckCrc).size(), 1u);
    EXPECT_EQ(log_.ByCaller(QorPrFile::CheckCrc)[0].drawing, b);
    EXPECT_EQ(log_.ByCaller(QorPrFile::RemoveRows).size(), 1u);
    // a.dwg exists (the test did not really rename it): the bin gives it back at its first look.
    ASSERT_TRUE(WaitFor([&] { return project_.EntryForTest(Key(L"plant\\a.dwg")).has_value(); }, 5000));
    EXPECT_EQ(project_.EntryForTest(Key(L"plant\\a.dwg"))->fileId, 21u);
}

TEST_F(ProjectImplTest, ADrawingThatStaysMissingIsReportedOnceAfterThreeLooks) {
    win::clock::ScopedTimeScale fast(10.0);
    ASSERT_TRUE(QorPrFileWnd::Create());
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    dir_.Remove("plant/a.dwg");
    uint64_t start = win::clock::NowMs();
    project_.OnFileRemoved(dir_.Win(L"plant\\a.dwg"));
    ASSERT_TRUE(WaitFor([&] { return fake_->CountCode(132) > 0; }, 30000));
    // Probe after 1024 ms, then looks at once, +5000 and +10000: three timed waits, each of
    // which may end up to one real millisecond (10 ms of the test's clock) early.
    EXPECT_GE(win::clock::NowMs() - start, 11024u - 3 * 10);
    Sleep(12000);
    EXPECT_EQ(fake_->CountCode(132), 1u);
    EXPECT_EQ(fake_->Reports().back().text, Key(L"plant\\a.dwg"));
    project_.Close();
    QorPrFileWnd::Destroy();
}

// Every drawing's index is in the lists, 0, negative ones and those of 2^31 and more (kept
// as the signed number the rows hold) too: the purge keeps the rows of each.
TEST_F(ProjectImplTest, FormatDwgIxListHoldsEveryDrawingsIndex) {
    const std::pair<const wchar_t*, int32_t> drawings[] = {{L"plant/a.dwg", 0},
                                                           {L"plant/b.dwg", 5},
                                                           {L"plant/c.dwg", -1},
                                                           {L"plant/d.dwg", 7},
                                                           {L"plant/e.dwg", INT32_MIN}};
    for (const auto& [name, id] : drawings) {
        dir_.Write(win::ToUtf8(name));
        ASSERT_TRUE(project_.AddFile(dir_.Lisp(name), id));
    }
    std::wstring quoted, plain;
    ASSERT_TRUE(project_.FormatDwgIxList(quoted, plain));
    // Pass order is bucket order; both lists hold the same ids in the same order.
    std::multiset<std::wstring> inPlain, inQuoted;
    std::wstringstream p(plain), q(quoted);
    for (std::wstring id; std::getline(p, id, L',');) inPlain.insert(id);
    for (std::wstring id; std::getline(q, id, L',');) inQuoted.insert(id);
    EXPECT_EQ(inPlain, (std::multiset<std::wstring>{L"0", L"5", L"-1", L"7", L"-2147483648"}));
    EXPECT_EQ(inQuoted,
              (std::multiset<std::wstring>{L"'0'", L"'5'", L"'-1'", L"'7'", L"'-2147483648'"}));
    std::wstring unquoted = quoted;
    std::erase(unquoted, L'\'');
    EXPECT_EQ(unquoted, plain);
}

TEST_F(ProjectImplTest, IsDbIdleCountsTheUpToDateDrawings) {
    uint32_t total = 9, upToDate = 9;
    EXPECT_TRUE(project_.IsDbIdle(total, upToDate));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(upToDate, 0u);
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    EXPECT_FALSE(project_.IsDbIdle(total, upToDate));
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(upToDate, 0u);
}

TEST_F(ProjectImplTest, FaultANotificationWhileTheProjectClosesArmsNoTimer) {
    // The bin's report blocks in the project's interface, so Close waits for the bin's thread
    // while the drawings still stand. A change notified then must arm no timer: it would fire
    // for a drawing that the close deletes.
    win::clock::ScopedTimeScale fast(10.0);
    ASSERT_TRUE(QorPrFileWnd::Create());
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inReport{false};
    fake_->SetOnReport([&](LONG code) {
        if (code != 131) return;
        inReport = true;
        released.wait();
    });
    ASSERT_TRUE(project_.RecycleBinForTest().Add(Key(L"plant\\gone.dwg"), 2, 131));
    ASSERT_TRUE(WaitFor([&] { return inReport.load(); }, 60000));

    std::thread closer([&] { project_.Close(); });
    ASSERT_TRUE(WaitFor([&] { return project_.IsClosing(); }, 10000));
    Sleep(2000);  // Close is now waiting for the bin's thread
    ASSERT_TRUE(project_.EntryForTest(Key(L"plant\\a.dwg")).has_value());
    project_.OnFileModified(dir_.Win(L"plant\\a.dwg"));
    project_.OnFileRemoved(dir_.Win(L"plant\\a.dwg"));
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 0u);
    release.set_value();
    closer.join();
    Sleep(3000);  // a timer armed above would fire now
    fake_->SetOnReport(nullptr);
    QorPrFileWnd::Destroy();
}

TEST_F(ProjectImplTest, FaultCloseWhileDrawingsAreRemovedFreesEachDrawingOnce) {
    // The file-task thread deletes drawings (4, then 3) while Close cancels them; each drawing
    // is cancelled under the state lock, so none is touched after it was freed.
    const int kDrawings = 40;
    for (int i = 0; i < kDrawings; ++i) {
        std::string name = "plant/d" + std::to_string(i) + ".dwg";
        dir_.Write(name);
        ASSERT_TRUE(project_.AddFile(dir_.Lisp(std::wstring(name.begin(), name.end())), i + 1));
    }
    std::thread remover([&] {
        for (int i = 0; i < kDrawings; ++i) {
            std::string name = "plant/d" + std::to_string(i) + ".dwg";
            project_.RemoveFile(dir_.Lisp(std::wstring(name.begin(), name.end())));
        }
    });
    project_.Close();
    remover.join();
    uint32_t total = 0, upToDate = 0;
    project_.IsDbIdle(total, upToDate);
    EXPECT_EQ(total, 0u);
}

TEST_F(ProjectImplTest, CloseEndsTheWorkAndTheTimers) {
    ASSERT_TRUE(QorPrFileWnd::Create());
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    // Without a database the drawing's lookup fails and waits for its retry timer.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !log_.Of(QorPrFile::Retry).empty() && QorPrFileWnd::PendingTimers(&project_) == 1;
        },
        5000));
    project_.OnFileModified(dir_.Win(L"plant\\a.dwg"));  // replaces the retry timer
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 1u);
    log_.Clear();
    project_.Close();
    EXPECT_EQ(QorPrFileWnd::PendingTimers(&project_), 0u);
    EXPECT_FALSE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 1));
    EXPECT_FALSE(project_.RemoveFile(dir_.Lisp(L"plant/a.dwg")));
    EXPECT_FALSE(project_.EntryForTest(Key(L"plant\\a.dwg")).has_value());
    Sleep(400);
    EXPECT_TRUE(log_.All().empty());
    QorPrFileWnd::Destroy();
}

}  // namespace

namespace {

// The state lock and the file window's section as REQUIRES functions check them: without the
// lock, or with another thread holding it, the call aborts naming the lock and the function;
// a function that must run without the state lock aborts when this thread holds it.
TEST_F(ProjectImplTest, LockChecksAFunctionThatRequiresTheStateLockOrTheWindowsSection) {
    dir_.Write("plant/a.dwg");
    ASSERT_TRUE(project_.AddFile(dir_.Lisp(L"plant/a.dwg"), 11));
    QorPrFile* drawing = Drawing(L"plant\\a.dwg");
    ASSERT_NE(drawing, nullptr);
    // Held: the post goes to the file-task queue.
    log_.Clear();
    project_.WithStateLockForTest(
        [&] { project_.PostFileStateLocked(drawing, QorPrFile::LookupInDb); });
    ASSERT_EQ(log_.ByCaller(QorPrFile::LookupInDb).size(), 1u);
    EXPECT_EQ(log_.ByCaller(QorPrFile::LookupInDb)[0].drawing, drawing);
    // A drawing's path: read under the state lock or on the file-task thread, set there
    // under the state lock.
    std::wstring path;
    project_.WithStateLockForTest([&] { path = drawing->GetPath(); });
    std::promise<std::wstring> onTaskThread;
    std::atomic<bool> once{false};
    project_.SetStepHookForTest([&](QorPrFile* d, int32_t) {
        if (d != drawing || once.exchange(true)) return;
        project_.WithStateLockForTest([&] { drawing->SetPathLocked(path); });
        onTaskThread.set_value(drawing->GetPath());
    });
    project_.PostFileState(drawing, QorPrFile::LookupInDb);
    auto read = onTaskThread.get_future();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(read.get(), path);
    project_.SetStepHookForTest(nullptr);
    // Not held: a refused name is reported and not added; a drawing is no disposable copy.
    EXPECT_FALSE(project_.AddFile(dir_.Lisp(L"plant/b\x01.dwg"), 12));
    EXPECT_FALSE(QorPrProjectImpl::IsDisposableWorkingCopy(dir_.Win(L"plant\\a.dwg")));

    qortest::ExpectLockDeaths({
        {"state lock not held", [&] { project_.PostFileStateLocked(drawing, QorPrFile::LookupInDb); },
         "PostFileStateLocked requires QorPrProjectImpl::state_"},
        {"state lock held by another thread",
         [&] {
             std::promise<void> held, release;
             std::thread holder([&] {
                 project_.WithStateLockForTest([&] {
                     held.set_value();
                     release.get_future().wait();
                 });
             });
             held.get_future().wait();
             project_.PostFileStateLocked(drawing, QorPrFile::LookupInDb);
             release.set_value();
             holder.join();
         },
         "PostFileStateLocked requires QorPrProjectImpl::state_"},
        {"the window's section not held", [] { QorPrFileWnd::AssertSectionHeld(); },
         "requires QorPrFileWnd::section_"},
        {"a drawing's path set without its owner's state lock",
         [&] { drawing->SetPathLocked(dir_.Win(L"plant\\b.dwg")); },
         "SetPathLocked requires QorPrProjectImpl::state_"},
        {"a drawing's path set under the state lock, off the file-task thread",
         [&] {
             project_.WithStateLockForTest([&] { drawing->SetPathLocked(dir_.Win(L"plant\\b.dwg")); });
         },
         "SetPathLocked must run on the project's file-task thread"},
        {"a drawing's path read without the state lock, off the file-task thread",
         [&] { (void)drawing->GetPath(); },
         "GetPath requires QorPrProjectImpl::state_ \\(or the file-task thread\\)"},
        // Functions that must run without it: an add whose refusal is reported to the client,
        // and the check of a client's working copy, which takes every project's lock.
        {"a refused name added under the state lock",
         [&] {
             project_.WithStateLockForTest(
                 [&] { project_.AddFile(dir_.Lisp(L"plant/b\x01.dwg"), 12); });
         },
         "ReportRefused must not be called under QorPrProjectImpl::state_"},
        {"a working copy checked under the state lock",
         [&] {
             project_.WithStateLockForTest(
                 [&] { QorPrProjectImpl::IsDisposableWorkingCopy(dir_.Win(L"plant\\a.dwg")); });
         },
         "IsDisposableWorkingCopy must not be called under QorPrProjectImpl::state_"},
    });
}

}  // namespace
