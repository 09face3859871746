// QorStdioFile: the open modes the system passes, lines of any length, UTF-8 both ways.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "libs/tollivar/stdio_file.h"
#include "platform/win/file.h"

namespace {

// Each file has two names here: a Linux path for the standard streams and its Windows form for
// QorStdioFile. Content is prepared and checked through the streams, so the class under test never
// vouches for itself.
class StdioFileTest : public ::testing::Test {
protected:
    std::string linuxPath(const std::string& name) { return testing::TempDir() + name; }
    std::wstring path(const std::string& name) { return win::LinuxPathToWindows(linuxPath(name)); }
    // Binary mode keeps CR LF and UTF-8 bytes as they are stored. A file that does not open gives
    // an empty string.
    std::string bytes(const std::string& name) {
        std::ifstream in(linuxPath(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(StdioFileTest, ReportModeReplacesTheFileAndWritesUtf8Unchanged) {
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // open. Any of it left behind would show in the byte comparison.
    std::ofstream(linuxPath("report.log")) << "an older report that is longer than the new one";
    {
        QorStdioFile file;
        ASSERT_TRUE(file.open(path("report.log"), 274, 2));
        EXPECT_TRUE(file.writeString(L"\n===\nStra\u00dfe: 1"));
        EXPECT_TRUE(file.writeString(L"\r\n"));
        CString ignored;
        EXPECT_FALSE(file.readString(ignored)) << "a file open for writing is not read";
    }  // the destructor ends the file
    // The literal is split after \x9f because the next letter, e, is a hex digit and would be
    // taken into the escape.
    EXPECT_EQ(bytes("report.log"),
              "\n===\nStra\xc3\x9f"
              "e: 1\r\n");
}

TEST_F(StdioFileTest, MapModeReadsLinesWithoutBreaksWhateverTheirLength) {
    std::string longLine(10000, 'x');
    // Five lines come out of this: the header, A=B, the 10000 x's, an empty line and "last", which
    // has no break after it.
    std::ofstream(linuxPath("lines.map"), std::ios::binary) << "\xef\xbb\xbf[Table Map]\r\nA=B\n"
                                                            << longLine << "\n\nlast";
    QorStdioFile file;
    ASSERT_TRUE(file.open(path("lines.map"), 257, 2));
    CString line;
    std::vector<std::wstring> lines;
    while (file.readString(line)) lines.push_back(line.str());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], L"[Table Map]") << "byte-order mark and CR LF dropped";
    EXPECT_EQ(lines[1], L"A=B");
    EXPECT_EQ(lines[2].size(), 10000u);
    // readString answers true for an empty line, so a blank line does not end the loop above.
    EXPECT_EQ(lines[3], L"");
    EXPECT_EQ(lines[4], L"last");
    EXPECT_FALSE(file.writeString(L"x")) << "a file open for reading is not written";
    EXPECT_TRUE(file.close());
}

TEST_F(StdioFileTest, AppendModeExtends) {
    std::ofstream(linuxPath("append.log")) << "one";
    QorStdioFile file;
    ASSERT_TRUE(file.open(path("append.log"),
                          QorStdioFile::kText | QorStdioFile::kWrite | QorStdioFile::kAppend,
                          QorStdioFile::kUtf8));
    file.writeString(L"two");
    file.close();
    EXPECT_EQ(bytes("append.log"), "onetwo");
}

TEST_F(StdioFileTest, RefusesWhatItDoesNotDo) {
    struct Case {
        unsigned mode, encoding;
    } cases[] = {
        {257, 0},  // another encoding
        {257, 1},
        {0x100, 2},  // neither read nor write
        {QorStdioFile::kRead | QorStdioFile::kWrite, 2},
        {QorStdioFile::kRead | QorStdioFile::kCreate, 2},
        {274 | 0x8000, 2},  // an unknown bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QorStdioFile file;
        EXPECT_FALSE(file.open(path("refused.log"), c.mode, c.encoding));
        // The error code tells a refused mode or encoding from a path that could not be opened.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(file.isOpen());
    }
    QorStdioFile missing;
    EXPECT_FALSE(missing.open(path("no_such_dir/x.map"), 257, 2));
    // The length 8 counts the embedded null (3 + 1 + 4). Without it the string would end at "bad"
    // and the case would test an ordinary name.
    EXPECT_FALSE(missing.open(std::wstring(L"bad\0name", 8), 274, 2));
}

}  // namespace
