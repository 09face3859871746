/*
 * Checks how Windows-style paths turn into Linux paths and back: slash and drive forms, relative
 * paths, rejected names, and lookups that ignore case. Tables of inputs go through MapPathToLinux,
 * and both the returned code and the output string are compared; some of the same paths then go to
 * CreateFileW and other file calls, where a failure shows up in the last error instead. Tests that
 * need real entries on disk build them in a TempFolder, and the one that moves the current
 * directory moves it back, because that directory is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>

#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;

TEST(PathMap, MapsRootedDriveAndSlashForms) {
    // The root is given with a lower-case letter and a trailing slash, while the cases say Q: and
    // expect one slash after qdrive, so both differences must be evened out.
    ASSERT_TRUE(win::SetDriveRoot(L'q', "/srv/qdrive/"));
    // The last expected string is split after \x9f because the following e would otherwise be read
    // as one more hex digit of the escape.
    struct Case {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"\\nowhere-qor\\ann\\plant\\A.DWG", "/nowhere-qor/ann/plant/A.DWG"},
        {L"/nowhere-qor/ann/plant/A.DWG", "/nowhere-qor/ann/plant/A.DWG"},
        {L"\\nowhere-qor/ann\\\\plant//A.DWG", "/nowhere-qor/ann/plant/A.DWG"},
        {L"Z:\\nowhere-qor\\x", "/nowhere-qor/x"},
        {L"z:/nowhere-qor/x", "/nowhere-qor/x"},
        {L"Z:nowhere-qor\\x", "/nowhere-qor/x"},
        {L"Z:\\", "/"},
        {L"\\", "/"},
        {L"Q:\\a\\b.txt", "/srv/qdrive/a/b.txt"},
        {L"Q:\\..\\..\\a", "/srv/qdrive/a"},  // never above the drive root
        {L"\\nowhere-qor\\.\\a\\..\\b", "/nowhere-qor/b"},
        {L"\\\\?\\Z:\\nowhere-qor\\long", "/nowhere-qor/long"},
        {L"\\nowhere-qor\\Stra\u00dfe \u20ac",
         "/nowhere-qor/Stra\xc3\x9f"
         "e \xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(win::MapPathToLinux(c.in, &out), ERROR_SUCCESS) << win::ToUtf8(c.in);
        EXPECT_EQ(out, c.out);
    }
    win::SetDriveRoot(L'Q', "");
}

TEST(PathMap, RelativePathsFollowTheCurrentDirectory) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Win().c_str()));
    std::string out;
    EXPECT_EQ(win::MapPathToLinux(L"sub\\f.txt", &out), ERROR_SUCCESS);
    EXPECT_EQ(out, dir.Linux("sub/f.txt"));
    EXPECT_EQ(win::MapPathToLinux(L"..\\x", &out), ERROR_SUCCESS);
    // The expected value is the parent of the temporary folder: for /t/d, the text up to the last
    // slash is /t, giving /t/x.
    EXPECT_EQ(out, dir.Linux().substr(0, dir.Linux().rfind('/')) + "/x");
    // The checks above are EXPECT, which carry on after a failure, so the old directory is
    // restored even when a mapping was wrong.
    ASSERT_EQ(chdir(old), 0);
}

TEST(PathMap, BadInputFailsWithAClearCode) {
    // The first two strings pass their length of 8 because a plain literal would end at the
    // embedded NUL and hide it. 0x110000 is one past the last Unicode code point, and 256 letters
    // are one more than the 255 bytes Linux file systems usually allow in a name.
    struct Case {
        std::wstring in;
        DWORD error;
    } cases[] = {
        {std::wstring(L"\\tmp\\a\0b", 8), ERROR_INVALID_NAME},
        {std::wstring(L"\\tmp\\ab\0", 8), ERROR_INVALID_NAME},
        {L"\\tmp\\a?b", ERROR_INVALID_NAME},
        {L"\\tmp\\*.dwg", ERROR_INVALID_NAME},
        {L"\\tmp\\a:b", ERROR_INVALID_NAME},
        {L"\\tmp\\a<b>", ERROR_INVALID_NAME},
        {L"\\tmp\\a|b", ERROR_INVALID_NAME},
        {L"\\tmp\\a\"b", ERROR_INVALID_NAME},
        {L"\\tmp\\a\x01"
         L"b",
         ERROR_INVALID_NAME},
        {std::wstring(L"\\tmp\\") + wchar_t(0xD800), ERROR_INVALID_NAME},  // lone surrogate
        {std::wstring(L"\\tmp\\") + wchar_t(0x110000), ERROR_INVALID_NAME},
        {L"K:\\plant\\a.dwg", ERROR_INVALID_DRIVE},
        {L"k:plant", ERROR_INVALID_DRIVE},
        {L"\\\\server\\share\\a.dwg", ERROR_BAD_NETPATH},
        {L"", ERROR_PATH_NOT_FOUND},
        {L"\\tmp\\" + std::wstring(256, L'a'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        // A marker value shows that a failed mapping leaves the output string alone.
        std::string out = "untouched";
        EXPECT_EQ(win::MapPathToLinux(c.in, &out), c.error) << win::ToUtf8(c.in);
        EXPECT_EQ(out, "untouched");
    }
    // The same failures reach the file calls through the last error.
    EXPECT_EQ(CreateFileW(L"K:\\a.dwg", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
    EXPECT_EQ(GetFileAttributesW(L"\\tmp\\a|b"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(DeleteFileW(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PathMap, ComponentsAreFoundExactlyThenIgnoringCase) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.Linux("plant").c_str(), 0755), 0);
    dir.Write("plant/a.dwg", "drawing");
    dir.Write("plant/\xc3\xa4rger.dwg", "umlaut");  // "ärger.dwg"
    dir.Write("plant/Both.txt", "upper");
    // Needs a file system that tells case apart, or this would overwrite Both.txt. B (0x42) sorts
    // before b (0x62), which is why BOTH.TXT resolves to Both.txt below.
    dir.Write("plant/both.txt", "lower");

    struct Case {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"PLANT\\A.DWG", "plant/a.dwg"},
        {L"Plant\\a.Dwg", "plant/a.dwg"},
        {L"PLANT\\\u00c4RGER.DWG", "plant/\xc3\xa4rger.dwg"},
        {L"plant\\both.txt", "plant/both.txt"},  // exact match wins
        {L"plant\\Both.txt", "plant/Both.txt"},
        {L"plant\\BOTH.TXT", "plant/Both.txt"},  // else the smallest name
        {L"PLANT\\NEW.DWG", "plant/NEW.DWG"},    // missing: own spelling
        {L"MISSING\\A.DWG", "MISSING/A.DWG"},    // nothing after a missing folder
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(win::MapPathToLinux(dir.Win(c.in), &out), ERROR_SUCCESS);
        EXPECT_EQ(out, dir.Linux(c.out));
    }
    // The upper-cased key opens the real lower-case file.
    std::wstring key = dir.Win(L"PLANT\\A.DWG");
    HANDLE h = CreateFileW(key.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "drawing");
    EXPECT_TRUE(CloseHandle(h));
}

// A lookup without regard to case is answered again from its earlier scan only while the
// folder is unchanged: each step below changes the folder after an answer was kept.
TEST(PathMap, AKeptAnswerGoesWhenItsFolderChanges) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.Linux("Plant").c_str(), 0755), 0);
    dir.Write("Plant/a.dwg", "drawing");
    auto map = [&](const wchar_t* in) {
        std::string out;
        EXPECT_EQ(win::MapPathToLinux(dir.Win(in), &out), ERROR_SUCCESS);
        return out;
    };
    // A folder changed a moment ago is read every time; once it has settled, its answers are kept.
    auto settle = [] { usleep(120 * 1000); };
    // The steps build on each other, so their order matters. Plant starts with a.dwg; A.dwg is
    // added and wins as the smaller name, then is removed so a.dwg answers again. Once that
    // becomes b.dwg nothing matches, and the request keeps its own spelling, A.DWG, under the
    // folder's real name Plant.
    struct Step {
        const char* what;
        // ASSERT macros leave with a plain return, so they need a function returning void; here
        // they end only the change, not the whole test.
        std::function<void()> change;
        const wchar_t* in;
        std::string out;
    } steps[] = {
        {"a smaller name that matches is added", [&] { dir.Write("Plant/A.dwg", "upper"); },
         L"PLANT\\A.DWG", "Plant/A.dwg"},
        {"the answer is removed", [&] { ASSERT_EQ(unlink(dir.Linux("Plant/A.dwg").c_str()), 0); },
         L"PLANT\\A.DWG", "Plant/a.dwg"},
        {"the last match is renamed away",
         [&] {
             ASSERT_EQ(rename(dir.Linux("Plant/a.dwg").c_str(), dir.Linux("Plant/b.dwg").c_str()), 0);
         },
         L"PLANT\\A.DWG", "Plant/A.DWG"},
        {"a missing name appears", [&] { dir.Write("Plant/new.dwg", "new"); }, L"PLANT\\NEW.DWG",
         "Plant/new.dwg"},
        {"the folder is replaced by another of the same name",
         [&] {
             ASSERT_EQ(rename(dir.Linux("Plant").c_str(), dir.Linux("old").c_str()), 0);
             ASSERT_EQ(mkdir(dir.Linux("Plant").c_str(), 0755), 0);
             dir.Write("Plant/NeW.dwg", "other");
         },
         L"PLANT\\NEW.DWG", "Plant/NeW.dwg"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        settle();
        const std::string before = map(step.in);
        EXPECT_EQ(map(step.in), before);  // kept, or read again: the same answer
        step.change();
        // No settling time is given here: the lookup right after the change must already see it.
        EXPECT_EQ(map(step.in), dir.Linux(step.out));
    }
}

TEST(PathMap, FullPathsAndTheWindowsForm) {
    std::wstring full;
    // The drive letter is upper-cased, b/.. cancels out and the trailing separator is kept. The
    // next case has no drive, and none is added.
    EXPECT_EQ(win::FullWindowsPath(L"z:/a/./b/../c\\", &full), ERROR_SUCCESS);
    EXPECT_EQ(full, L"Z:\\a\\c\\");
    EXPECT_EQ(win::FullWindowsPath(L"/a//b", &full), ERROR_SUCCESS);
    EXPECT_EQ(full, L"\\a\\b");
    EXPECT_EQ(win::FullWindowsPath(L"\\", &full), ERROR_SUCCESS);
    EXPECT_EQ(full, L"\\");
    EXPECT_EQ(win::FullWindowsPath(L"K:\\x", &full), ERROR_INVALID_DRIVE);
    EXPECT_EQ(win::LinuxPathToWindows("/home/ann/a.dwg"), L"\\home\\ann\\a.dwg");
    // A drive must be a letter and its root an absolute path.
    EXPECT_FALSE(win::SetDriveRoot(L'1', "/x"));
    EXPECT_FALSE(win::SetDriveRoot(L'C', "relative"));
}

}  // namespace
