/*
 * Runs the Windows-style file calls for searching, creating, moving, copying and resolving paths
 * against a real folder on the Linux side. A test prepares files through the temporary folder,
 * acts through Windows paths that often differ in case from the stored names, then checks the
 * return value, the last error and often the Linux view of the result. GetLastError has to be read
 * straight after the call it describes, since a later call may replace it. Steps inside a test
 * build on each other, so moving one can change what the following ones find.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;

class FolderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty root, dir.Linux("x")
    // would be "/x", outside any private folder.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Returns names in the order the search delivers them, so callers compare order as well as
    // content. An empty result stands for a failed first call whatever the error; tests that care
    // about the error call FindFirstFileW themselves.
    std::vector<std::wstring> Find(const std::wstring& spec) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(dir.Win(spec).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        // FindFirstFileW has already filled data with the first match, so the name is stored
        // before the search advances.
        do names.push_back(data.cFileName);
        while (FindNextFileW(h, &data));
        // The loop ends on any failure, and only this error tells a finished search from a broken
        // one. It is read before FindClose can change it.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    // GoogleTest builds a new fixture object for each test, so no files carry over from one test
    // to the next.
    TempFolder dir;
};

TEST_F(FolderTest, SearchesMatchWildcardsIgnoringCase) {
    ASSERT_TRUE(CreateDirectoryW(dir.Win(L"plant").c_str(), nullptr));
    dir.Write("plant/b.dwg", "12345");
    dir.Write("plant/A.DWG", "1");
    dir.Write("plant/a.dwl", "");
    dir.Write("plant/readme", "");
    // To Linux this is one file name containing a backslash. It would fit both *.dwg and *e*
    // below, so its absence from those results shows that it is skipped.
    dir.Write("plant/bad\\name.dwg", "");  // no Windows form
    ASSERT_TRUE(CreateDirectoryW(dir.Win(L"plant\\Sub").c_str(), nullptr));

    using V = std::vector<std::wstring>;
    // The folder is found despite its case, names keep their stored spelling, and the order
    // ignores case although b.dwg was written first.
    EXPECT_EQ(Find(L"PLANT\\*.dwg"), (V{L"A.DWG", L"b.dwg"}));
    EXPECT_EQ(Find(L"plant\\?.DW?"), (V{L"A.DWG", L"a.dwl", L"b.dwg"}));
    // The pattern *.* also takes names without a dot, such as readme and Sub. Sorting by plain
    // character codes would put Sub before readme.
    EXPECT_EQ(Find(L"plant\\*.*"), (V{L".", L"..", L"A.DWG", L"a.dwl", L"b.dwg", L"readme", L"Sub"}));
    EXPECT_EQ(Find(L"plant\\README"), (V{L"readme"}));
    EXPECT_EQ(Find(L"plant/*e*"), (V{L"readme"}));

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(dir.Win(L"plant\\b.dwg").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // Equality, not a bit test: any extra attribute bit would fail here.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    FindClose(h);
    h = FindFirstFileW(dir.Win(L"plant\\sub").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);

    // Three failures are told apart: the folder exists but nothing matches, the folder itself is
    // missing, and the pattern holds a character that Windows names cannot have.
    EXPECT_EQ(FindFirstFileW(dir.Win(L"plant\\*.xyz").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(dir.Win(L"nowhere\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(dir.Win(L"plant\\a|*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FolderTest, CreatesAndRemovesFolders) {
    const std::wstring sub = dir.Win(L"New Folder");
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    // A case-sensitive Linux file system would accept both spellings side by side, so the clash
    // has to be found by a lookup that ignores case.
    EXPECT_FALSE(CreateDirectoryW(dir.Win(L"NEW FOLDER").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last part of a path is created; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryW(dir.Win(L"no\\deeper").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    dir.Write("New Folder/f", "x");
    // The file inside blocks removal, and is itself refused as not being a folder. Once it is
    // deleted, the same folder can go.
    EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(dir.Win(L"New Folder\\f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(DeleteFileW(dir.Win(L"new folder\\F").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(dir.Win(L"new folder").c_str()));
    EXPECT_FALSE(dir.Exists("New Folder"));
}

TEST_F(FolderTest, MovesRenamesAndReplaces) {
    dir.Write("a.dwg", "A");
    dir.Write("b.dwg", "B");
    // Without the replace flag an existing target stops the move and keeps its content.
    EXPECT_FALSE(MoveFileExW(dir.Win(L"a.dwg").c_str(), dir.Win(L"b.dwg").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(dir.Read("b.dwg"), "B");
    EXPECT_TRUE(MoveFileExW(dir.Win(L"A.DWG").c_str(), dir.Win(L"b.dwg").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(dir.Read("b.dwg"), "A");
    EXPECT_FALSE(dir.Exists("a.dwg"));

    // Only the case changes: the name takes the spelling asked for.
    EXPECT_TRUE(MoveFileExW(dir.Win(L"b.dwg").c_str(), dir.Win(L"B.DWG").c_str(), 0));
    // Exists compares exact spelling. The target lookup finds the source itself here, which must
    // not count as an existing target.
    EXPECT_TRUE(dir.Exists("B.DWG"));
    EXPECT_FALSE(dir.Exists("b.dwg"));

    // A missing source gives "file not found", while a missing target folder gives "path not
    // found".
    EXPECT_FALSE(MoveFileExW(dir.Win(L"none").c_str(), dir.Win(L"x").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileExW(dir.Win(L"B.DWG").c_str(), dir.Win(L"no\\x").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A read-only target is not replaced; a folder moves like a file.
    dir.Write("ro.dwg", "RO");
    ASSERT_TRUE(SetFileAttributesW(dir.Win(L"ro.dwg").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MoveFileExW(dir.Win(L"B.DWG").c_str(), dir.Win(L"ro.dwg").c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CreateDirectoryW(dir.Win(L"f1").c_str(), nullptr));
    EXPECT_TRUE(MoveFileW(dir.Win(L"F1").c_str(), dir.Win(L"f2").c_str()));
    EXPECT_TRUE(dir.Exists("f2"));

    // An open without FILE_SHARE_DELETE keeps the file where it is.
    HANDLE h = CreateFileW(dir.Win(L"B.DWG").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle shares reading only, and a move needs delete sharing. The same move succeeds
    // after CloseHandle, so the handle was the only obstacle.
    EXPECT_FALSE(MoveFileExW(dir.Win(L"B.DWG").c_str(), dir.Win(L"c.dwg").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    EXPECT_TRUE(MoveFileExW(dir.Win(L"B.DWG").c_str(), dir.Win(L"c.dwg").c_str(), 0));
}

TEST_F(FolderTest, CopiesDataReadOnlyAndTime) {
    dir.Write("src.mdb", std::string(200000, 'x') + "end");
    // The first entry is the access time, the second the modification time; 500 is nanoseconds,
    // and the check below looks at whole seconds only.
    struct timespec times[2] = {{1500000000, 0}, {1500000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Linux("src.mdb").c_str(), times, 0), 0);
    ASSERT_TRUE(SetFileAttributesW(dir.Win(L"src.mdb").c_str(), FILE_ATTRIBUTE_READONLY));

    // TRUE means fail if the target exists, which it does not yet.
    ASSERT_TRUE(CopyFileW(dir.Win(L"SRC.MDB").c_str(), dir.Win(L"copy.mdb").c_str(), TRUE));
    EXPECT_EQ(dir.Read("copy.mdb"), dir.Read("src.mdb"));
    struct stat st;
    ASSERT_EQ(stat(dir.Linux("copy.mdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(GetFileAttributesW(dir.Win(L"copy.mdb").c_str()), FILE_ATTRIBUTE_READONLY);

    // Overwriting is allowed here, but the first copy took over the read-only attribute and that
    // blocks it.
    EXPECT_FALSE(CopyFileW(dir.Win(L"src.mdb").c_str(), dir.Win(L"copy.mdb").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // read-only target
    dir.Write("other.mdb", "old");
    EXPECT_FALSE(CopyFileW(dir.Win(L"src.mdb").c_str(), dir.Win(L"other.mdb").c_str(), TRUE));
    // Copying reports a different code for an existing target than the move test expects.
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileW(dir.Win(L"src.mdb").c_str(), dir.Win(L"other.mdb").c_str(), FALSE));
    EXPECT_EQ(dir.Read("other.mdb"), dir.Read("src.mdb"));
    EXPECT_FALSE(CopyFileW(dir.Win(L"none").c_str(), dir.Win(L"x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The failed copy must not leave an empty target behind.
    EXPECT_FALSE(dir.Exists("x"));

    // A source held open for writing elsewhere cannot be copied.
    dir.Write("busy.dwg", "data");
    // This handle lets others read and write, so the refusal comes from the copy not accepting a
    // writer on its source.
    HANDLE w = CreateFileW(dir.Win(L"busy.dwg").c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyFileW(dir.Win(L"busy.dwg").c_str(), dir.Win(L"b2.dwg").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(w);
}

TEST_F(FolderTest, CurrentTemporaryAndFullPaths) {
    char old[PATH_MAX];
    // The current folder belongs to the whole process, so it is saved here and restored before the
    // temporary folder is removed.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_TRUE(CreateDirectoryW(dir.Win(L"Work").c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Win(L"WORK").c_str()));
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    // The stored spelling comes back, not the WORK that was asked for.
    EXPECT_EQ(std::wstring(buf, n), dir.Win(L"Work"));
    // On success the count leaves out the terminating NUL; the needed size includes it, hence n +
    // 1.
    EXPECT_EQ(GetCurrentDirectoryW(3, buf), n + 1);  // too small: the size needed

    dir.Write("Work/rel.txt", "r");
    EXPECT_NE(GetFileAttributesW(L"REL.TXT"), INVALID_FILE_ATTRIBUTES);
    LPWSTR part = nullptr;
    // No folder named sub exists, so the ".." is resolved on the text alone. The part pointer
    // refers to the last name inside buf.
    n = GetFullPathNameW(L"sub\\..\\rel.txt", MAX_PATH, buf, &part);
    EXPECT_EQ(std::wstring(buf, n), dir.Win(L"Work\\rel.txt"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::wstring(part), L"rel.txt");

    EXPECT_FALSE(SetCurrentDirectoryW(dir.Win(L"nowhere").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(chdir(old), 0);

    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv can invalidate the text getenv returned; afterwards saved only tells
    // whether the variable was set.
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", dir.Linux().c_str(), 1);
    n = GetTempPathW(MAX_PATH, buf);
    // The trailing backslash is part of the result and counted in its length.
    EXPECT_EQ(std::wstring(buf, n), dir.Win() + L"\\");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
