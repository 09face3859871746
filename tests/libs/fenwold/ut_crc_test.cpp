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
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    dir.Write("a.dwg", content);
    uint32_t crc = 1;
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"A.DWG"), crc), 0);
    EXPECT_EQ(crc, QorUtCrc::Update(0, content.data(), content.size()));
    dir.Write("empty.dwg", "");
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"empty.dwg"), crc), 0);
    EXPECT_EQ(crc, 0u);

    ASSERT_EQ(mkdir(dir.Linux("folder.dwg").c_str(), 0755), 0);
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

TEST(QorUtCrc, AFileHeldForWritingByAnotherProcessIsBusyUntilClosed) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("plan.dwg", "drawing");
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(std::string(QOR_TEST_HELPERS) + "/hold_open",
                             {win::ToUtf8(dir.Win(L"plan.dwg")), "w", "rw"}));
    ASSERT_EQ(holder.ReadLine(), "open");
    uint32_t crc = 0;
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"PLAN.DWG"), crc), 1);
    // A deny-write open fails the same way.
    HANDLE h = CreateFileW(dir.Win(L"plan.dwg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"PLAN.DWG"), crc), 0);
    EXPECT_EQ(crc, QorUtCrc::Update(0, "drawing", 7));

    // A reader elsewhere that shares reading does not make it busy.
    HelperProcess reader;
    ASSERT_TRUE(reader.Start(std::string(QOR_TEST_HELPERS) + "/hold_open",
                             {win::ToUtf8(dir.Win(L"plan.dwg")), "r", "r"}));
    ASSERT_EQ(reader.ReadLine(), "open");
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"plan.dwg"), crc), 0);
}

}  // namespace
