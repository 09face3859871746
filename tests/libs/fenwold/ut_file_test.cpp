/*
 * Checks the helpers that translate, split and compare Windows-style paths and that read and write
 * text files through them. The first two tests work on strings alone. The others create files by
 * their Linux paths in a temporary folder and then reach them by Windows paths, often in another
 * letter case, so path translation and file access are tested together. A QorUtFile object holds
 * one open file at a time, which the static read and write functions take as their last argument.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "libs/fenwold/ut_file.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;

TEST(QorUtFilePaths, LispAndWindowsFormsRoundTrip) {
    struct Case {
        std::wstring lisp, win;
    } cases[] = {
        {L"C:/Plant/Area 1/A.dwg", L"C:\\Plant\\Area 1\\A.dwg"},
        {L"/home/ann/plant/a.dwg", L"\\home\\ann\\plant\\a.dwg"},
        {L"Z:/", L"Z:\\"},
        {L"plan.dwg", L"plan.dwg"},
        {L"", L""},
    };
    // Both directions and the round trip are checked per row, so the table holds only paths with
    // single separators; a doubled one would be collapsed and could not come back.
    for (const auto& c : cases) {
        EXPECT_EQ(QorUtFile::LispToWin(c.lisp, true), c.win);
        EXPECT_EQ(QorUtFile::WinToLisp(c.win, true), c.lisp);
        EXPECT_EQ(QorUtFile::WinToLisp(QorUtFile::LispToWin(c.lisp, true), true), c.lisp);
    }
    // Mixed and doubled separators: normalising collapses runs, otherwise each one turns.
    EXPECT_EQ(QorUtFile::LispToWin(L"C://a\\b//c", true), L"C:\\a\\b\\c");
    EXPECT_EQ(QorUtFile::LispToWin(L"C://a", false), L"C:\\\\a");
    EXPECT_EQ(QorUtFile::WinToLisp(L"C:\\a/b", true), L"C:/a/b");
}

TEST(QorUtFilePaths, FoldersNamesAndExtensions) {
    // The folder part keeps the separators it was given. When the trailing separator is dropped,
    // "\a.dwg" leaves an empty folder, while the colon of "C:a.dwg" is no separator and stays in
    // both forms.
    struct PathCase {
        std::wstring path, with, without, name;
    } paths[] = {
        {L"C:\\plant\\a.dwg", L"C:\\plant\\", L"C:\\plant", L"a.dwg"},
        {L"C:/plant/a.dwg", L"C:/plant/", L"C:/plant", L"a.dwg"},
        {L"\\a.dwg", L"\\", L"", L"a.dwg"},
        {L"C:\\plant\\", L"C:\\plant\\", L"C:\\plant", L""},
        {L"a.dwg", L"", L"", L"a.dwg"},
        {L"C:a.dwg", L"C:", L"C:", L"a.dwg"},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(QorUtFile::GetPath(c.path, true), c.with) << win::ToUtf8(c.path);
        EXPECT_EQ(QorUtFile::GetPath(c.path, false), c.without) << win::ToUtf8(c.path);
        EXPECT_EQ(QorUtFile::GetFilename(c.path), c.name) << win::ToUtf8(c.path);
    }
    // The extension may be given with or without its dot. Only a dot inside the file name and
    // after its first character starts an extension, so "p.d\plan" and ".hidden" count as having
    // none, and of "a.b.scr" only the last part is replaced. An extension already present in
    // another letter case is left as it is.
    struct ExtCase {
        std::wstring path, ext;
        bool replace;
        std::wstring out;
    } exts[] = {
        {L"C:\\p\\plan", L"dwg", false, L"C:\\p\\plan.dwg"},
        {L"C:\\p\\plan", L".dwg", false, L"C:\\p\\plan.dwg"},
        {L"C:\\p\\plan.DWG", L"dwg", false, L"C:\\p\\plan.DWG"},
        {L"C:\\p\\plan.DWG", L"DWL", true, L"C:\\p\\plan.DWL"},
        {L"C:\\p\\plan", L"DWL", true, L"C:\\p\\plan.DWL"},
        {L"C:\\p.d\\plan", L"dwg", false, L"C:\\p.d\\plan.dwg"},  // a dot in the folder
        {L"C:\\p\\.hidden", L"dwg", false, L"C:\\p\\.hidden.dwg"},
        {L"C:\\p\\a.b.scr", L"bak", true, L"C:\\p\\a.b.bak"},
    };
    for (const auto& c : exts) {
        EXPECT_EQ(QorUtFile::AppendExtn(c.path, c.ext, c.replace), c.out) << win::ToUtf8(c.path);
    }
}

class QorUtFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // The folder has to exist before the drawing can be written into it.
        ASSERT_EQ(mkdir(dir.Linux("plant").c_str(), 0755), 0);
        dir.Write("plant/a.dwg", "drawing");
    }
    TempFolder dir;
};

TEST_F(QorUtFileTest, QueriesAndTheUpperCasedKey) {
    // Only the part below the temporary folder is upper-cased. The names on disk are lower-case,
    // and Linux file systems normally tell the two apart, so the lookup must find the real
    // spelling by itself.
    const std::wstring key = dir.Win(L"PLANT\\A.DWG");
    EXPECT_TRUE(QorUtFile::FileExists(key));
    EXPECT_TRUE(QorUtFile::FileExists(QorUtFile::WinToLisp(key, true)));
    EXPECT_FALSE(QorUtFile::FileExists(dir.Win(L"plant")));
    EXPECT_TRUE(QorUtFile::FolderExists(dir.Win(L"PLANT")));
    EXPECT_TRUE(QorUtFile::FolderExists(dir.Win(L"PLANT\\")));
    EXPECT_FALSE(QorUtFile::FolderExists(key));
    EXPECT_FALSE(QorUtFile::IsReadOnly(key));
    // Root may write to a file of mode 0444, so trying to open it for writing would give the wrong
    // answer there. The file keeps this mode, and the Open below has to manage with reading only.
    ASSERT_EQ(chmod(dir.Linux("plant/a.dwg").c_str(), 0444), 0);
    EXPECT_TRUE(QorUtFile::IsReadOnly(key));  // by the owner's bit, even as root

    // The upper-cased key opens the real lower-case file.
    QorUtFile f;
    ASSERT_TRUE(f.Open(key, 0));
    wchar_t buf[64];
    // The file has no line break at its end, so the line is returned without one.
    ASSERT_NE(QorUtFile::fgetws(buf, 64, f), nullptr);
    EXPECT_EQ(std::wstring(buf), L"drawing");
    f.Close();

    // Bad input answers "missing", never a crash or a cut-short path.
    const std::wstring withNul = dir.Win(L"plant\\a.dwg") + std::wstring(1, L'\0') + L"x";
    for (const std::wstring& bad :
         {withNul, std::wstring(L"K:\\plant\\a.dwg"), dir.Win(L"pl|ant\\a.dwg"), std::wstring()}) {
        EXPECT_FALSE(QorUtFile::FileExists(bad));
        EXPECT_FALSE(QorUtFile::FolderExists(bad));
        EXPECT_FALSE(QorUtFile::IsReadOnly(bad));
        EXPECT_EQ(QorUtFile::GetTimestamp(bad), 0);
        // Even a path compared with itself, and with name comparison allowed, is not the same file
        // when it is invalid.
        EXPECT_FALSE(QorUtFile::SameFile(bad, bad, true));
        EXPECT_FALSE(f.Open(bad, 0));
    }
}

TEST_F(QorUtFileTest, SameFileByDeviceAndInode) {
    // A hard link gives one inode two names, while c.dwg has equal content but its own inode.
    // Comparing names or contents would therefore give wrong answers in the checks below.
    ASSERT_EQ(link(dir.Linux("plant/a.dwg").c_str(), dir.Linux("b.dwg").c_str()), 0);
    dir.Write("plant/c.dwg", "drawing");
    const std::wstring a = dir.Win(L"plant\\a.dwg");
    EXPECT_TRUE(QorUtFile::SameFile(a, dir.Win(L"PLANT\\A.DWG"), false));
    EXPECT_TRUE(QorUtFile::SameFile(a, QorUtFile::WinToLisp(dir.Win(L"plant/../plant/a.dwg"), true),
                                    false));
    EXPECT_TRUE(QorUtFile::SameFile(a, dir.Win(L"b.dwg"), false));  // another name, same file
    EXPECT_FALSE(QorUtFile::SameFile(a, dir.Win(L"plant\\c.dwg"), false));  // same content
    // Missing files: only names compare, and only when asked to.
    EXPECT_FALSE(QorUtFile::SameFile(dir.Win(L"x.dwg"), dir.Win(L"X.DWG"), false));
    // With the last argument true, missing files are compared by name after ".." and letter case
    // are evened out: sub\..\X.DWG becomes x.dwg.
    EXPECT_TRUE(QorUtFile::SameFile(dir.Win(L"x.dwg"), dir.Win(L"sub\\..\\X.DWG"), true));
    EXPECT_FALSE(QorUtFile::SameFile(dir.Win(L"x.dwg"), dir.Win(L"y.dwg"), true));
}

TEST_F(QorUtFileTest, TimestampIsTheLastWriteTime) {
    // The second entry is the modification time, and only it has a fraction. 250,000,000 ns are
    // 2,500,000 units of 100 ns, and 11,644,473,600 seconds lie between 1601 and 1970, so the
    // expected value is 133,444,736,002,500,000.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Linux("plant/a.dwg").c_str(), times, 0), 0);
    EXPECT_EQ(QorUtFile::GetTimestamp(dir.Win(L"PLANT\\A.DWG")),
              (1700000000LL + 11644473600LL) * 10000000LL + 2500000);
    EXPECT_EQ(QorUtFile::GetTimestamp(dir.Win(L"plant\\none.dwg")), 0);
}

TEST_F(QorUtFileTest, TemporaryFilesAreUniqueInAPrivateFolder) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", dir.Linux().c_str(), 1);
    std::wstring folder, withSep;
    ASSERT_TRUE(QorUtFile::GetTempFolder(folder, false));
    ASSERT_TRUE(QorUtFile::GetTempFolder(withSep, true));
    EXPECT_EQ(withSep, folder + L"\\");
    // The folder lies directly inside TMPDIR, and both calls above name the same one, so a process
    // keeps its folder between calls.
    EXPECT_EQ(QorUtFile::GetPath(folder, false), dir.Win());
    EXPECT_TRUE(QorUtFile::FolderExists(folder));
    std::set<std::wstring> names;
    // The file already exists when its name is returned, which reserves the name. A repeated name
    // would leave the set with fewer than 20 entries.
    for (int i = 0; i < 20; ++i) {
        std::wstring name;
        ASSERT_TRUE(QorUtFile::CreateTempFile(folder, name, L"scr"));
        EXPECT_TRUE(QorUtFile::FileExists(name));
        EXPECT_EQ(QorUtFile::GetPath(name, false), folder);
        EXPECT_EQ(QorUtFile::AppendExtn(name, L"scr", false), name);  // has the extension
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // On failure the output name must keep its old value, so a caller never sees a name without a
    // file.
    std::wstring name = L"unchanged";
    EXPECT_FALSE(QorUtFile::CreateTempFile(folder + L"\\missing", name, L"scr"));
    EXPECT_EQ(name, L"unchanged");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(QorUtFileTest, TextFilesReadInPiecesAndWriteWideCharacters) {
    const std::wstring out = dir.Win(L"seg.scr");
    QorUtFile w;
    // The modes used here are 0 for reading, 1 for writing and 2 for appending.
    ASSERT_TRUE(w.Open(out, 1));
    const std::wstring line = std::wstring(3000, L'x') + L"\n";
    EXPECT_EQ(QorUtFile::fwrite(line.c_str(), sizeof(wchar_t), line.size(), w), line.size());
    const std::wstring second = L"(COMMAND \"\u00c4\")\n";
    EXPECT_EQ(QorUtFile::fwrite(second.c_str(), sizeof(wchar_t), second.size(), w), second.size());
    EXPECT_EQ(QorUtFile::fwrite("raw\n", 1, 4, w), 4u);
    // An item size of 1 writes bytes as they are and sizeof(wchar_t) writes wide characters as
    // UTF-8. A size of 3 is neither, so nothing is written and the count is 0.
    EXPECT_EQ(QorUtFile::fwrite(L"x", 3, 1, w), 0u);  // no such item size
    w.Close();
    // The first line takes 3,000 bytes plus its line break, so the rest starts at 3001, where
    // U+00C4 has become the two bytes C3 84.
    EXPECT_EQ(dir.Read("seg.scr").substr(3001), "(COMMAND \"\xC3\x84\")\nraw\n");

    QorUtFile r;
    ASSERT_TRUE(r.Open(dir.Win(L"SEG.SCR"), 0));
    wchar_t buf[2048];
    std::vector<std::wstring> got;
    while (QorUtFile::fgetws(buf, 2048, r)) got.emplace_back(buf);
    ASSERT_EQ(got.size(), 4u);
    // A buffer of 2048 has room for 2047 characters and the terminator. The first line has 3001,
    // so the second read returns the other 954: 953 times x and the line break.
    EXPECT_EQ(got[0].size(), 2047u);
    EXPECT_EQ(got[1], std::wstring(953, L'x') + L"\n");
    EXPECT_EQ(got[2], second);
    EXPECT_EQ(got[3], L"raw\n");
    EXPECT_EQ(QorUtFile::fgetwc(r), WEOF);
    r.Close();

    ASSERT_TRUE(r.Open(out, 0));
    EXPECT_EQ(QorUtFile::fgetwc(r), wint_t(L'x'));
    // An unknown mode fails, and the file that was open before is closed all the same; a failed
    // Open does not leave the old file in use.
    EXPECT_FALSE(r.Open(out, 7));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_FALSE(r.Open(dir.Win(L"none.scr"), 0));
    // Appending creates the file if it does not exist yet.
    ASSERT_TRUE(r.Open(dir.Win(L"app.scr"), 2));
    EXPECT_EQ(QorUtFile::fwrite(L"a\n", sizeof(wchar_t), 2, r), 2u);
    ASSERT_TRUE(r.Open(dir.Win(L"app.scr"), 2));  // closes and opens again at the end
    EXPECT_EQ(QorUtFile::fwrite(L"b\n", sizeof(wchar_t), 2, r), 2u);
    r.Close();
    EXPECT_EQ(dir.Read("app.scr"), "a\nb\n");
}

}  // namespace
