/*
 * Checks a CRC-32 that can be computed in pieces, and the checksum of a file with its result
 * codes: 0 for success, 1 for a file held by an opener that denies reading, 2 for a path that
 * leads to no file, 3 for a folder. The file's checksum must equal Update over the same bytes, and
 * a failure must leave the caller's variable alone. A helper process holds the file open for the
 * sharing cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "libs/fenwold/ut_crc.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/platform/win/helper_process.h"

namespace {

using qortest::HelperProcess;
using qortest::TempFolder;

TEST(QorUtCrc, IsTheStandardCrc32) {
    EXPECT_EQ(QorUtCrc::Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(QorUtCrc::Update(0, "", 0), 0u);
    // In pieces as in one go.
    EXPECT_EQ(QorUtCrc::Update(QorUtCrc::Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(QorUtCrc, FileChecksumAndItsCodes) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string content(300000, '\0');
    // The bytes run through all 256 values, zero included.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    dir.Write("a.dwg", content);
    uint32_t crc = 1;
    // The file was written as a.dwg, so the lookup must ignore case.
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"A.DWG"), crc), 0);
    EXPECT_EQ(crc, QorUtCrc::Update(0, content.data(), content.size()));
    dir.Write("empty.dwg", "");
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"empty.dwg"), crc), 0);
    EXPECT_EQ(crc, 0u);

    ASSERT_EQ(mkdir(dir.Linux("folder.dwg").c_str(), 0755), 0);
    // The third path ends in a null character; it must not be cut there and taken for the existing
    // a.dwg.
    struct Case {
        std::wstring path;
        int code;
    } cases[] = {
        {dir.Win(L"missing.dwg"), 2},
        {dir.Win(L"nofolder\\a.dwg"), 2},
        {dir.Win(L"a.dwg") + std::wstring(1, L'\0'), 2},
        {L"K:\\a.dwg", 2},
        {dir.Win(L"a?.dwg"), 2},
        {dir.Win(L"folder.dwg"), 3},
    };
    for (const auto& c : cases) {
        crc = 42;
        EXPECT_EQ(QorUtCrc::GetFileCrc(c.path, crc), c.code) << win::ToUtf8(c.path);
        EXPECT_EQ(crc, 42u);  // untouched on failure
    }
}

// A host holds the drawing it edits open with write access, sharing reading only: the
// checksum still reads it. Only an opener that denies reading makes it busy.
TEST(QorUtCrc, OnlyAnOpenerThatDeniesReadingMakesAFileBusy) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("plan.dwg", "drawing");
    const uint32_t expected = QorUtCrc::Update(0, "drawing", 7);
    struct Case {
        const char* access;
        const char* share;
        int code;
    };
    // The share mode decides, not the access: without r in it the result is 1.
    const Case cases[] = {
        {"rw", "r", 0},                 // a host editing the drawing
        {"w", "rw", 0}, {"r", "r", 0},  // a viewer
        {"rw", "0", 1},                 // an exclusive open
        {"r", "w", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.access) + "/" + c.share);
        HelperProcess holder;
        ASSERT_TRUE(holder.Start(std::string(QOR_TEST_HELPERS) + "/hold_open",
                                 {win::ToUtf8(dir.Win(L"plan.dwg")), c.access, c.share}));
        // Waiting for this line makes sure the file is held before the checksum is tried.
        ASSERT_EQ(holder.ReadLine(), "open");
        uint32_t crc = 0;
        EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"PLAN.DWG"), crc), c.code);
        EXPECT_EQ(crc, c.code == 0 ? expected : 0u);  // not set when busy
        // Once the holder has ended, the same file must be readable again.
        EXPECT_EQ(holder.Finish(), 0);
        crc = 0;
        EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"PLAN.DWG"), crc), 0);
        EXPECT_EQ(crc, expected);
    }
}

}  // namespace
