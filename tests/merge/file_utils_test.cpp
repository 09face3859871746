// Backups, the panel-folder copy, the drawing scan, the path checks and the text helpers.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "merge/file_status.h"
#include "merge/file_utils.h"
#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "merge_ui/status_dialog.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/merge/fixture.h"

namespace fs = std::filesystem;

namespace {

// Exercises the file helpers and the merge manager's file work on real files in a scratch folder.
// Tests name files by slash-separated paths relative to that folder, pass Windows-style paths to
// the calls under test and read the results back through the Linux paths. The panel tests start
// from a fixed source and destination tree and compare the disk, the statistics and the report
// text after a copy. Where the report matters, it has to be opened before the copy and closed
// before its text is read.
std::vector<std::wstring> list(const CStringArray& a) {
    std::vector<std::wstring> out;
    for (const CString& s : a) out.push_back(s.str());
    return out;
}

// The process id in the folder name keeps test processes that run side by side apart. Tests within
// one process share the name, so the constructor empties the folder before each of them.
class FileUtilsTest : public merge_test::EngineTest {
protected:
    FileUtilsTest() {
        root_ = testing::TempDir() + "file_utils_" + std::to_string(::getpid()) + "/";
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~FileUtilsTest() override {
        std::error_code ignored;
        // Write permission comes back first, because entries of a folder without it can't be
        // deleted and remove_all would leave them behind.
        for (auto& e : fs::recursive_directory_iterator(root_, ignored)) {
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(root_, ignored);
    }

    std::string at(const std::string& rel) const { return root_ + rel; }
    // An empty rel gives the scratch folder itself.
    CString win(const std::string& rel) const { return win::LinuxPathToWindows(at(rel)).c_str(); }
    void file(const std::string& rel, const std::string& content) {
        // An ofstream doesn't create folders, so the parents are made first. This also lets a name
        // such as "h/cat.bak/inside" turn cat.bak into a folder.
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary) << content;
    }
    void folder(const std::string& rel) { fs::create_directories(at(rel)); }
    // A missing file reads as an empty string, so a comparison with non-empty content also proves
    // that the file is there.
    std::string read(const std::string& rel) const {
        std::ifstream in(at(rel), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // symlink_status looks at the link itself, so a link counts as present even when its target is
    // gone.
    bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(at(rel))); }
    void readOnly(const std::string& rel) {
        fs::permissions(at(rel),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Every path below rel, relative to it, in order.
    std::vector<std::string> tree(const std::string& rel) const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(at(rel))) {
            out.push_back(fs::relative(e.path(), at(rel)).string());
        }
        // Directory iteration has no defined order; sorting makes two listings comparable with ==.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Opens a report for m; reportText closes it and answers its text.
    void openReport(CDbMergeManager& m) {
        m.report = std::make_unique<CDbMergeReportFile>();
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(m.report->open(win("report.log")));
    }
    std::wstring reportText(CDbMergeManager& m) {
        // The report object is destroyed before the read, so the file is read only after its
        // writer is gone.
        m.report.reset();
        return win::FromUtf8(read("report.log"));
    }
    // The folders named by the report's folder headers.
    static std::vector<std::wstring> folderHeaders(const std::wstring& report) {
        std::vector<std::wstring> out;
        const std::wstring label = L"\n\nT5106";
        // The name runs from behind the first ": " after the label to the end of that line:
        // "\n\nT5106: \src\n" yields \src.
        for (size_t at = report.find(label); at != std::wstring::npos; at = report.find(label, at + 1)) {
            size_t start = report.find(L": ", at) + 2;
            size_t end = report.find(L'\n', start);
            out.push_back(report.substr(start, end - start));
        }
        return out;
    }
    static size_t occurrences(const std::wstring& text, const std::wstring& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::string root_;
};

TEST_F(FileUtilsTest, BackupsBesideTheFileKeepEveryEarlierOne) {
    // The backup takes the name with its last extension replaced by .bak. If that is taken, " (2)"
    // is added, then " (3)" and so on. A name counts as taken when it differs only in case,
    // belongs to a folder, or is the source itself, as with x.bak.
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files there already, each holding "earlier"
        std::string path;
        std::string backup;
    } cases[] = {
        {"beside", {}, "a/cat.mdb", "a/cat.bak"},
        {"an earlier backup is kept", {"b/cat.bak"}, "b/cat.mdb", "b/cat (2).bak"},
        {"two earlier backups", {"c/cat.bak", "c/cat (2).bak"}, "c/cat.mdb", "c/cat (3).bak"},
        {"another spelling of the earlier backup", {"d/CAT.BAK"}, "d/cat.mdb", "d/cat (2).bak"},
        {"a dot in the folder, none in the name", {}, "e/v1.2/cat", "e/v1.2/cat.bak"},
        {"the last dot of the name", {}, "f/a.b.mdb", "f/a.b.bak"},
        {"a backup of a .bak file", {}, "g/x.bak", "g/x (2).bak"},
        {"a folder of the backup's name", {"h/cat.bak/inside"}, "h/cat.mdb", "h/cat (2).bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& b : c.before) file(b, "earlier");
        // The case name goes into the content, so a backup made from another case's file would not
        // match.
        file(c.path, std::string("source of ") + c.name);
        std::wstring backupPath = L"unchanged";
        EXPECT_EQ(CDbMergeManager::backupFile(win(c.path), backupPath), 1);
        EXPECT_EQ(backupPath, win(c.backup).str());
        EXPECT_EQ(read(c.backup), read(c.path));
        for (const std::string& b : c.before)
            EXPECT_EQ(read(b), fs::is_directory(at(b)) ? "" : "earlier");
    }
    EXPECT_FALSE(exists("e/v1.bak")) << "not cut at the folder's dot";

    // A missing, empty or null source answers 0 and leaves the output path alone; the preset text
    // makes a stray write visible.
    std::wstring backupPath = L"unchanged";
    EXPECT_EQ(CDbMergeManager::backupFile(win("missing.mdb"), backupPath), 0);
    EXPECT_EQ(CDbMergeManager::backupFile(L"", backupPath), 0);
    EXPECT_EQ(CDbMergeManager::backupFile(nullptr, backupPath), 0);
    EXPECT_EQ(backupPath, L"unchanged");
}

TEST_F(FileUtilsTest, DestinationDatabaseBackups) {
    file("cat.mdb", "catalog");
    file("cat.bak", "earlier");
    file("plc.mdb", "plc");
    file("foo.mdb", "footprints");
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    m.options.catalogDestination = win("cat.mdb");
    m.options.plcDestination = win("plc.mdb");
    m.options.footprintDestination = win("foo.mdb");
    EXPECT_EQ(m.backupDestDatabase(), 1);
    // cat.bak is already there, so the catalog goes to the second name, while the other two
    // databases get the plain .bak.
    EXPECT_EQ(read("cat (2).bak"), "catalog");
    EXPECT_EQ(read("cat.bak"), "earlier");
    EXPECT_EQ(m.backupPlcDestDatabase(), 1);
    EXPECT_EQ(read("plc.bak"), "plc");
    EXPECT_EQ(m.backupFooDestDatabase(), 1);
    EXPECT_EQ(read("foo.bak"), "footprints");

    // An empty path, one of two characters and one without a file all answer 0.
    for (const CString& destination : {CString(), CString(L"ab"), win("missing.mdb")}) {
        SCOPED_TRACE(destination.str());
        m.options.catalogDestination = destination;
        EXPECT_EQ(m.backupDestDatabase(), 0);
    }
}

// The panel tree: files added, updated, skipped and failed; folders merged, created and failed.
class PanelCopyTest : public FileUtilsTest {
protected:
    // Each entry forces one outcome. new.dwg exists only in the source, same.dwg on both sides,
    // and locked.dwg can't be overwritten. old exists on both sides, sub and empty only in the
    // source, and blocked meets a file of its own name. The names that begin with a dot must not
    // arrive at all.
    void SetUp() override {
        FileUtilsTest::SetUp();
        file("src/new.dwg", "new");
        file("src/same.dwg", "src same");
        file("dst/same.dwg", "dst same");
        file("src/locked.dwg", "src locked");
        file("dst/locked.dwg", "dst locked");
        readOnly("dst/locked.dwg");  // copying over it fails
        file("src/.hidden", "hidden");
        folder("src/.git/objects");
        file("src/sub/x.dwg", "x");
        file("src/old/y.dwg", "y");
        file("dst/old/keep.dwg", "keep");
        // empty holds no file of its own, only a sub-folder, so it is created but gets no section
        // in the report.
        file("src/empty/deeper/z.dwg", "z");
        file("src/blocked/w.dwg", "w");
        file("dst/blocked", "a file where the folder would go");
    }
};

TEST_F(PanelCopyTest, FilesAndFoldersByPanelMethod) {
    struct Case {
        // Method 1 overwrites files that exist in the destination, and method 0 leaves them. With
        // 0, same.dwg and locked.dwg are both skipped, so locked.dwg no longer fails and only
        // w.dwg does. The four added files are new.dwg, x.dwg, y.dwg and z.dwg in both cases.
        int panelMethod;
        long updated, added, skipped, failed;
        std::string same, locked;
    } cases[] = {
        {1, 1, 4, 0, 2, "src same", "dst locked"},  // locked.dwg and blocked\w.dwg fail
        {0, 0, 4, 2, 1, "dst same", "dst locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panelMethod);
        // Undoes the previous pass so that both methods start from the same tree. dst/old stays,
        // with keep.dwg in it, because it has to count as merged and not as created.
        fs::remove_all(at("dst/new.dwg"));
        fs::remove_all(at("dst/sub"));
        fs::remove_all(at("dst/empty"));
        fs::remove_all(at("dst/old/y.dwg"));
        file("dst/same.dwg", "dst same");
        CDbMergeManager m(false, false, false, false, false, CString(), false);
        m.options.panelMethod = c.panelMethod;
        // The tail, here \src, begins the folder names in the report, as in \src\old.
        m.folderCopyCursor.sourceRootTail = folderCopyRootTail(win("src"));
        openReport(m);
        m.copyDir(win("src"), win("dst"));
        std::wstring report = reportText(m);

        const BlockStatistics& b = m.blockStatistics;
        EXPECT_EQ(b.updatedRecords, c.updated);
        EXPECT_EQ(b.addedRecords, c.added);
        EXPECT_EQ(b.skippedRecords, c.skipped);
        EXPECT_EQ(b.failedRecords, c.failed);
        EXPECT_EQ(list(b.mergedList), (std::vector<std::wstring>{L"old"}));
        // Folders are listed by bare name, a parent before its child: deeper follows empty and
        // comes before sub.
        EXPECT_EQ(list(b.createdList), (std::vector<std::wstring>{L"empty", L"deeper", L"sub"}));
        EXPECT_EQ(list(b.failedList), (std::vector<std::wstring>{L"blocked"}));
        EXPECT_EQ(b.mergedTables, 1);
        EXPECT_EQ(b.createdTables, 3);
        EXPECT_EQ(b.failedTables, 1);
        // The walk meets five sub-folders (blocked, empty, deeper, old, sub) but the counter ends
        // at 4, so it is no count of them all.
        EXPECT_EQ(m.folderCopyCursor.folderCounter, 4);

        EXPECT_EQ(read("dst/new.dwg"), "new");
        EXPECT_EQ(read("dst/same.dwg"), c.same);
        EXPECT_EQ(read("dst/locked.dwg"), c.locked);
        EXPECT_EQ(read("dst/sub/x.dwg"), "x");
        EXPECT_EQ(read("dst/old/y.dwg"), "y");
        // Merging into an existing folder keeps the files that only the destination has.
        EXPECT_EQ(read("dst/old/keep.dwg"), "keep");
        EXPECT_EQ(read("dst/empty/deeper/z.dwg"), "z");
        EXPECT_FALSE(exists("dst/.hidden"));
        EXPECT_FALSE(exists("dst/.git"));

        // One section per folder that holds files, named from the source root's tail.
        EXPECT_EQ(folderHeaders(report),
                  (std::vector<std::wstring>{L"\\src", L"\\src\\blocked", L"\\src\\empty\\deeper",
                                             L"\\src\\old", L"\\src\\sub"}));
        // The last folder's counts stay in the table statistics.
        EXPECT_EQ(m.tableStatistics.sourceRecords, 1);
        // sub comes last and was only just created in the destination, so no file was there before
        // x.dwg.
        EXPECT_EQ(m.tableStatistics.destinationRecords, 0);
        EXPECT_EQ(m.tableStatistics.added, 1);
        EXPECT_EQ(list(m.tableStatistics.addedList), (std::vector<std::wstring>{L"x.dwg"}));
    }
}

TEST_F(PanelCopyTest, ACancelStopsEachLevelAtItsNextTest) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    m.statusDlg = std::make_unique<CDbMergeStatusDlg>(CString(), CString(), nullptr);
    ASSERT_TRUE(m.statusDlg->create(nullptr));
    // The flag is set before the copy starts, yet one file is still tried, since the cancel is
    // noticed only after a file. In src that file is locked.dwg, whose failed overwrite gives the
    // count of 1 below.
    m.statusDlg->cancelled = true;
    openReport(m);
    m.copyDir(win("src"), win("dst"));
    std::wstring report = reportText(m);
    // The first file, then the cancel: nothing else is copied, the totals stay 0.
    EXPECT_EQ(m.tableStatistics.failed, 1);
    EXPECT_FALSE(exists("dst/new.dwg"));
    // The level's own statistics hold one failure but the block's hold none: a cancelled level
    // doesn't add its counts to the block.
    EXPECT_EQ(m.blockStatistics.failedRecords, 0);
    EXPECT_EQ(occurrences(report, L"T5021"), 1u);
    EXPECT_FALSE(exists("dst/sub"));

    // A cancel inside a sub-folder: that level and the one above each write the cancel line.
    file("nested/a/1.dwg", "1");
    // 2.dwg would show that level a went on after the cancel, and b/3.dwg that the level above
    // did.
    file("nested/a/2.dwg", "2");
    file("nested/b/3.dwg", "3");
    folder("nested_dst");
    openReport(m);
    m.copyDir(win("nested"), win("nested_dst"));
    report = reportText(m);
    EXPECT_EQ(tree("nested_dst"), (std::vector<std::string>{"a", "a/1.dwg"}));
    EXPECT_EQ(occurrences(report, L"T5021"), 2u);
}

TEST_F(PanelCopyTest, AStatusDialogShowsTheFoldersAndFiles) {
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    m.statusDlg = std::make_unique<CDbMergeStatusDlg>(CString(), CString(), nullptr);
    ASSERT_TRUE(m.statusDlg->create(nullptr));
    // The range leaves room for the position 4 expected below.
    m.statusDlg->setTableRange(10);
    m.folderCopyCursor.sourceRootTail = folderCopyRootTail(win("src"));
    // No report is open here, so the copy also has to work without one.
    m.copyDir(win("src"), win("dst"));
    EXPECT_EQ(merge_test::StatusDlg(m).tableBar.GetPos(), 4) << "the folder counter";
    EXPECT_EQ(merge_test::StatusDlg(m).tableLabel.GetWindowText(), L"\\src\\sub");
    EXPECT_EQ(merge_test::StatusDlg(m).recordTotal, 1) << "the last folder's files";
    EXPECT_EQ(merge_test::StatusDlg(m).recordBar.GetPos(), 1);
    EXPECT_EQ(merge_test::StatusDlg(m).recordLabel.GetWindowText(), L"x.dwg");
}

// A panel source given without a separator works from the current folder.
TEST_F(PanelCopyTest, ASourceWithoutASeparator) {
    // The current folder belongs to the whole process, so it is saved here and put back after the
    // loop for the tests that follow.
    wchar_t previous[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(win("")));
    // The headers must be the same whether the tail is "src" or empty, and without a leading
    // backslash.
    for (const CString& tail : {folderCopyRootTail(L"src"), CString()}) {
        SCOPED_TRACE(tail.str());
        fs::remove_all(at("dst/sub"));
        CDbMergeManager m(false, false, false, false, false, CString(), false);
        m.folderCopyCursor.sourceRootTail = tail;
        openReport(m);
        m.copyDir(L"src", L"dst");
        std::wstring report = reportText(m);
        EXPECT_EQ(read("dst/sub/x.dwg"), "x");
        EXPECT_EQ(folderHeaders(report),
                  (std::vector<std::wstring>{L"src", L"src\\blocked", L"src\\empty\\deeper",
                                             L"src\\old", L"src\\sub"}));
    }
    EXPECT_TRUE(SetCurrentDirectoryW(previous));

    // The tail starts at the last separator, of either kind, and includes it: C:\x/y gives /y.
    // Without a separator the whole text is the tail.
    struct {
        const wchar_t* root;
        const wchar_t* tail;
    } tails[] = {{L"\\a\\b\\src", L"\\src"},
                 {L"src", L"src"},
                 {L"C:\\x/y", L"/y"},
                 {L"", L""},
                 {L"\\", L"\\"}};
    for (const auto& t : tails) EXPECT_EQ(folderCopyRootTail(t.root), t.tail) << t.root;
}

TEST_F(PanelCopyTest, ADestinationInsideTheSourceIsRefused) {
    folder("src/inner");
    // A second way into the source: link/inner and src/inner are the same folder under different
    // paths.
    fs::create_directory_symlink(at("src"), at("link"));
    std::wstring upper = win::LinuxPathToWindows(at("src")) + L"\\INNER";
    for (wchar_t& ch : upper) ch = wchar_t(towupper(wint_t(ch)));
    // The source itself, a folder inside it, one not yet made, another letter case, a path through
    // a link and one through "..". A plain comparison of path texts would miss the last three.
    const CString destinations[] = {win("src"),     win("src/inner"),  win("src/inner/missing"),
                                    CString(upper), win("link/inner"), win("src/../src/inner")};
    const std::vector<std::string> before = tree("src");
    for (const CString& to : destinations) {
        SCOPED_TRACE(to.str());
        CDbMergeManager m(false, false, false, false, false, CString(), false);
        openReport(m);
        m.copyDir(win("src"), to);
        std::wstring report = reportText(m);
        // The whole report is this one line, so the refusal comes before any folder section is
        // written.
        EXPECT_EQ(report, L"\nT5082: T5134[" + to.str() + L"]");
        // A refused destination is listed by its full path, unlike the bare names of sub-folders
        // that fail during a copy.
        EXPECT_EQ(list(m.blockStatistics.failedList), std::vector<std::wstring>{to.str()});
        EXPECT_EQ(m.blockStatistics.addedRecords, 0);
        // An unchanged tree proves that inner/missing was not created on the way to the refusal.
        EXPECT_EQ(tree("src"), before);
    }
    // A sibling whose name begins with the source's name is no folder inside it.
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // "src2" starts with "src", so a prefix test that ignores the separator would refuse this
    // copy.
    folder("src2");
    m.copyDir(win("src"), win("src2"));
    EXPECT_EQ(read("src2/new.dwg"), "new");
    EXPECT_EQ(read("src2/blocked/w.dwg"), "w");
    EXPECT_TRUE(m.blockStatistics.failedList.IsEmpty());
}

TEST_F(PanelCopyTest, LinksBackIntoTheCopyAreNotFollowed) {
    // Following loop would enter the source again from within itself, and following todst would
    // copy the destination into itself. Both end up in the failed list, and the rest of the tree
    // is still copied.
    fs::create_directory_symlink(at("src"), at("src/loop"));
    fs::create_directory_symlink(at("dst"), at("src/todst"));
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    m.copyDir(win("src"), win("dst"));
    EXPECT_EQ(list(m.blockStatistics.failedList),
              (std::vector<std::wstring>{L"blocked", L"loop", L"todst"}));
    EXPECT_EQ(read("dst/sub/x.dwg"), "x");
    EXPECT_FALSE(exists("dst/loop"));
    EXPECT_FALSE(exists("dst/todst"));
}

TEST_F(FileUtilsTest, CountsAreZeroWhenAScanFails) {
    folder("ro");
    file("ro/a.dwg", "a");
    // The scanned folder itself is read-only here, and the scan answers false. Both counts are set
    // to 0, but the list keeps its text.
    readOnly("ro");
    short folders = 99;
    long drawings = 99;
    CString readOnlyList = L"kept";
    EXPECT_FALSE(countDrawingFiles(win("ro"), folders, drawings, readOnlyList));
    EXPECT_EQ(folders, 0);
    EXPECT_EQ(drawings, 0);
    EXPECT_EQ(readOnlyList, L"kept");

    folders = 99;
    drawings = 99;
    // A missing folder is no failure: the scan answers true with counts of 0.
    EXPECT_TRUE(countDrawingFiles(win("missing"), folders, drawings, readOnlyList));
    EXPECT_EQ(folders, 0);
    EXPECT_EQ(drawings, 0);

    CDbMergeManager m(false, false, false, false, false, CString(), false);
    // Starting from 7 shows that the count is written as 0 for a missing or null path, not left as
    // it was.
    int count = 7;
    m.getFileCount(win("missing"), count);
    EXPECT_EQ(count, 0);
    count = 7;
    m.getFileCount(nullptr, count);
    EXPECT_EQ(count, 0);
}

TEST_F(FileUtilsTest, TheDrawingScan) {
    const char* names[] = {"plan.dwg",  "PLAN2.DWG",   "plan3.Dwg",  "plan",
                           "a.b.dwg",   ".hidden.dwg", "ro.dwg",     "notes.txt",
                           "sub/x.dwg", "rosub/y.dwg", ".git/z.dwg", "sub/deep/q.DWG"};
    for (const char* n : names) file(std::string("d/") + n, n);
    readOnly("d/ro.dwg");
    readOnly("d/rosub");
    fs::create_directory_symlink(at("d"), at("d/sub/back"));  // counted, not scanned again
    short folders = 0;
    long drawings = 0;
    CString readOnlyList;
    EXPECT_TRUE(countDrawingFiles(win("d"), folders, drawings, readOnlyList));
    EXPECT_EQ(folders, 4) << "rosub, sub, sub\\back, sub\\deep";
    // Five in d (plan.dwg, PLAN2.DWG, plan3.Dwg, a.b.dwg, ro.dwg) plus x.dwg and q.DWG below sub.
    // y.dwg doesn't count: the read-only rosub is counted and listed, but its drawings are not.
    // Names that begin with a dot are left out too.
    EXPECT_EQ(drawings, 7);
    // Items are joined by a line break, with none after the last.
    EXPECT_EQ(readOnlyList, win("d") + L"\\ro.dwg\n" + win("d") + L"\\rosub");
}

TEST_F(FileUtilsTest, PathChecks) {
    file("f.txt", "x");
    file("ro.txt", "x");
    readOnly("ro.txt");
    folder("dir");
    struct {
        CString path;
        bool exists, isDir, statusRead, readOnly;
    } cases[] = {
        {win("f.txt"), true, false, true, false}, {win("ro.txt"), true, false, true, true},
        {win("dir"), true, true, true, false},    {win("missing"), false, false, false, false},
        {CString(), false, false, false, false},
    };
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.str());
        EXPECT_EQ(fileExists(c.path), c.exists);
        EXPECT_EQ(pathExists(c.path), c.exists);
        EXPECT_EQ(m.isaDir(c.path), c.isDir ? 1 : 0);
        // Starting from true shows that the call really writes false for a writable file. The
        // value is compared only where the status could be read.
        bool readOnly = true;
        EXPECT_EQ(isFileReadOnly(c.path, readOnly), c.statusRead);
        if (c.statusRead) {
            EXPECT_EQ(readOnly, c.readOnly);
        }
    }
    EXPECT_FALSE(pathExists(nullptr));
    EXPECT_EQ(m.isaDir(nullptr), 0);

    // Only the last extension counts, in any letter case. A name that is nothing but ".mdb"
    // passes, while "mdb" without the dot does not.
    struct {
        const wchar_t* path;
        bool mdb;
    } extensions[] = {{L"\\a\\cat.mdb", true}, {L"\\a\\cat.MDB", true},
                      {L"/a/Cat.Mdb", true},   {L"", false},
                      {L".mdb", true},         {L"mdb", false},
                      {L"cat.mdbx", false},    {L"cat.mdb.bak", false}};
    for (const auto& e : extensions) EXPECT_EQ(hasMdbExtension(e.path), e.mdb) << e.path;

    struct {
        const wchar_t* before;
        const wchar_t* after;
    } trims[] = {
        {L"\\a\\b\\", L"\\a\\b"}, {L"\\a\\b \\ \\", L"\\a\\b"}, {L"", L""},     {L"\\\\", L""},
        {L"C:\\", L"C:"},         {L"a\\b", L"a\\b"},           {L" a\\", L"a"}};
    for (const auto& t : trims) {
        CString path = t.before;
        // The answer is 1 even when there was nothing to trim.
        EXPECT_EQ(trimTrailingBackslash(path), 1);
        EXPECT_EQ(path, t.after) << t.before;
    }
}

TEST_F(FileUtilsTest, CopyMakeAndCount) {
    file("from.dwg", "new");
    file("to.dwg", "old");
    CDbMergeManager m(false, false, false, false, false, CString(), false);
    EXPECT_EQ(m.copyFile(win("from.dwg"), win("to.dwg")), 1);
    EXPECT_EQ(read("to.dwg"), "new");
    EXPECT_EQ(m.copyFile(win("missing.dwg"), win("to2.dwg")), 0);
    EXPECT_EQ(m.makeDir(win("made")), 1);
    // The second call answers 0 because the folder exists already, so 0 alone doesn't mean that
    // the folder is absent.
    EXPECT_EQ(m.makeDir(win("made")), 0);
    // Parents are not created: "no" doesn't exist, so the call fails.
    EXPECT_EQ(m.makeDir(win("no/parent")), 0);

    file("count/a.dwg", "a");
    file("count/b", "b");
    file("count/.c", "c");
    folder("count/sub");
    int count = -1;
    m.getFileCount(win("count"), count);
    // a.dwg and b count, whatever their extension; .c and the sub-folder don't.
    EXPECT_EQ(count, 2);
}

TEST(TextHelpers, ListsEscapesAndVariants) {
    CString list;
    appendListItem(list, L"a");
    appendListItem(list, L"b");
    EXPECT_EQ(list, L"a, b");
    CString lines;
    appendLine(lines, L"a");
    appendLine(lines, L"b");
    EXPECT_EQ(lines, L"a\nb");

    // An ampersand is escaped even where it already begins an entity, so escaping a text twice
    // changes it again. The ampersands that the escapes themselves bring in stay single: "<" gives
    // "&lt;", not "&amp;lt;".
    struct {
        const wchar_t* text;
        const wchar_t* escaped;
    } escapes[] = {{L"a&b<c>\"d\"", L"a&amp;b&lt;c&gt;&quot;d&quot;"},
                   {L"&gt;", L"&amp;gt;"},
                   {L"plain", L"plain"},
                   {nullptr, L""}};
    for (const auto& e : escapes) EXPECT_EQ(xmlEscape(e.text), e.escaped);

    EXPECT_EQ(variantToXmlText(COleVariant(L"<x>")), L"&lt;x&gt;");
    COleVariant null;
    null.vt = dao::VT_NULL;
    EXPECT_EQ(variantToXmlText(null), L"");
    // Only a text variant yields text; a number gives an empty string, just like null and empty
    // variants.
    EXPECT_EQ(variantToXmlText(COleVariant(5.0)), L"");
    EXPECT_EQ(variantToXmlText(COleVariant()), L"");

    // The variant starts as a number, so the check also covers the change of its type to text.
    COleVariant value(3.0);
    variantFromText(value, L"abc");
    EXPECT_EQ(value.vt, dao::VT_BSTR);
    EXPECT_EQ(value.bstrVal, L"abc");
    // Empty text turns the variant into a database null and clears the earlier "abc".
    variantFromText(value, L"");
    EXPECT_EQ(value.vt, dao::VT_NULL);
    EXPECT_TRUE(value.bstrVal.empty());
}

// The report header's texts, under a fixed locale and a time zone nine hours east of UTC.
TEST_F(FileUtilsTest, SizeAndDateTextsWithAFixedLocaleAndTimeZone) {
    // The set flag tells a variable that was absent from one that was empty, so each can be put
    // back exactly.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"TZ", "", false}, {"LC_ALL", "", false}};
    for (Saved& s : saved) {
        const char* v = std::getenv(s.name);
        s.set = v != nullptr;
        if (v != nullptr) s.value = v;
    }
    // POSIX counts the offset westward, so "UTC-9" means nine hours ahead of UTC.
    setenv("TZ", "UTC-9", 1);
    setenv("LC_ALL", "C", 1);
    // Makes the C library take over the new TZ before any date is formatted.
    tzset();

    struct {
        size_t size;
        const wchar_t* text;
    } sizes[] = {{0, L"T5006[0]"}, {1536, L"T5007[1.5][1 536]"}, {1048576, L"T5008[1][1 048 576]"}};
    for (const auto& s : sizes) {
        file("sized", std::string(s.size, 'x'));
        CString text;
        EXPECT_TRUE(fileSizeText(win("sized"), text));
        EXPECT_EQ(text, s.text);
    }
    file("dated", "x");
    // The expected dates follow UTC, not the local zone: the first time is already 08:30 on March
    // 15 locally, yet the text says March 14. The last is one second before the year 2000 in UTC.
    struct {
        time_t modified;
        const wchar_t* text;
    } dates[] = {
        {1678836600, L"Tuesday, March 14, 2023"},  // 23:30 UTC, already the 15th at UTC+9
        {1678752000, L"Tuesday, March 14, 2023"},  // midnight UTC
        {946684799, L"Friday, December 31, 1999"},
    };
    for (const auto& d : dates) {
        // The first field is the access time and the second the modification time; both get the
        // same value.
        utimbuf times{d.modified, d.modified};
        ASSERT_EQ(utime(at("dated").c_str(), &times), 0);
        CString text;
        EXPECT_TRUE(fileDateText(win("dated"), text));
        EXPECT_EQ(text, d.text);
    }

    // The environment is shared by the whole process, so later tests would otherwise run with this
    // zone and locale.
    for (const Saved& s : saved) {
        if (s.set) {
            setenv(s.name, s.value.c_str(), 1);
        } else {
            unsetenv(s.name);
        }
    }
    tzset();
}

}  // namespace
