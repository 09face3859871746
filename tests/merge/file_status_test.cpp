// The size and date texts of the report's catalog header.
#include <utime.h>

#include <fstream>

#include "merge/file_status.h"
#include "platform/win/file.h"
#include "tests/merge/fixture.h"

namespace {

// Checks the size and date texts of a catalog file in two steps. A table drives scaling and digit
// grouping from plain numbers, then a real file with a set length and modification time goes
// through the calls that take a path. That second test reuses one string throughout, so each
// result also shows that the previous text was replaced.
class FileStatusTest : public merge_test::EngineTest {};

TEST_F(FileStatusTest, SizesScaleAndGroupTheirDigits) {
    struct Case {
        uint64_t size;
        int unit;
        // The first bracket holds the scaled value, the second the byte count grouped by spaces:
        // 1100 / 1024 = 1.074 gives [1.07][1 100].
        const wchar_t* text;  // test formats: "T5006[%s]", "T5007[%s][%s]", ...
    } cases[] = {
        {0, 0, L"T5006[0]"},  // no digit for a count of 0
        {5, 0, L"T5006[5]"},
        {1023, 0, L"T5006[1023]"},
        {1024, 1, L"T5007[1][1 024]"},
        {1536, 1, L"T5007[1.5][1 536]"},
        {1100, 1, L"T5007[1.07][1 100]"},
        {1048576, 2, L"T5008[1][1 048 576]"},
        {1073741824, 3, L"T5009[1][1 073 741 824]"},
        {uint64_t(5) << 32, 3, L"T5009[20][]"},  // the byte count is the low 32 bits: 0
        {(uint64_t(1) << 32) + 123456, 3, L"T5009[4][123 456]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(scaleFileSize(c.size).unit, c.unit);
        EXPECT_EQ(formatFileSize(c.size), c.text);
    }
}

TEST_F(FileStatusTest, TextsOfAFileAndOfAMissingOne) {
    std::string file = testing::TempDir() + "status.mdb";
    std::ofstream(file, std::ios::binary) << std::string(2048, 'x');
    utimbuf times{1678795200, 1678795200};  // 14 March 2023, 12:00 UTC
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    CString path = win::LinuxPathToWindows(file).c_str();
    CString text = L"old";
    EXPECT_TRUE(fileSizeText(path, text));
    EXPECT_EQ(text, L"T5007[2][2 048]");
    EXPECT_TRUE(fileDateText(path, text));
    EXPECT_EQ(text, L"Tuesday, March 14, 2023");
    // A missing file empties the text as well as answering false, so a caller can't show a stale
    // size.
    EXPECT_FALSE(fileSizeText(path + L".missing", text));
    EXPECT_TRUE(text.IsEmpty());
    text = L"old";
    EXPECT_FALSE(fileDateText(CString(), text));
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
