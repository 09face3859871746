/*
 * Tests a text file class that turns UTF-8 on disk into wide strings and back. Reading is checked
 * through GetLine, which fills a caller's buffer and may split a line, and through ReadLine, which
 * returns a whole line without its line feed. Files are prepared and inspected as raw bytes
 * through the temporary folder, so encoding and line ends are checked apart from the class. The
 * last test covers the private temporary folder and the unique files created in it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "platform/win/file.h"
#include "platform/win/text_file.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;
using win::TextFile;

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Every GetLine result with a buffer of `count`.
    std::vector<std::wstring> Lines(const std::string& content, int count) {
        // Written in lower case and opened in capitals, so every use of this helper also relies on
        // names being found without regard to case.
        dir.Write("t.txt", content);
        TextFile f;
        EXPECT_TRUE(f.Open(dir.Win(L"T.TXT"), TextFile::Mode::Read));
        std::vector<std::wstring> lines;
        std::vector<wchar_t> buf(size_t(count) + 1, L'#');
        while (wchar_t* got = f.GetLine(buf.data(), count)) lines.emplace_back(got);
        // GetLine returned null to end the loop; this confirms that the end of the file was the
        // reason.
        EXPECT_TRUE(f.AtEnd());
        return lines;
    }

    TempFolder dir;
};

TEST_F(TextFileTest, LinesKeepTheirLineFeedAndLongLinesComeInPieces) {
    using V = std::vector<std::wstring>;
    EXPECT_EQ(Lines("one\ntwo\n\nlast", 2048), (V{L"one\n", L"two\n", L"\n", L"last"}));
    EXPECT_EQ(Lines("", 2048), V{});
    // A count of 4 leaves room for 3 characters and the terminator, so the line feed arrives as a
    // piece of its own.
    EXPECT_EQ(Lines("abcdef\n", 4), (V{L"abc", L"def", L"\n"}));
    const std::string longLine(3000, 'x');
    V pieces = Lines(longLine + "\nnext\n", 2048);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::wstring(2047, L'x'));
    // The first piece takes 2048 - 1 = 2047 characters, which leaves 3000 - 2047 = 953 and the
    // line feed.
    EXPECT_EQ(pieces[1], std::wstring(953, L'x') + L"\n");
    EXPECT_EQ(pieces[2], L"next\n");
}

TEST_F(TextFileTest, DecodesUtf8SkipsTheMarkAndFoldsCrLf) {
    using V = std::vector<std::wstring>;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter a is one.
    EXPECT_EQ(Lines("\xEF\xBB\xBF"
                    "a\xC3\xA4\n",
                    100),
              (V{L"a\u00e4\n"}));
    // A carriage return is dropped only in front of a line feed; the lone one between b and c
    // stays.
    EXPECT_EQ(Lines("a\r\nb\rc\r\n", 100), (V{L"a\n", L"b\rc\n"}));
    EXPECT_EQ(Lines("\xFF\xC3(\n", 100), (V{L"\ufffd\ufffd(\n"}));
    EXPECT_EQ(Lines("\xF0\x9F\x98\x80\n", 100), (V{std::wstring(1, wchar_t(0x1F600)) + L"\n"}));
    // A sequence across the reader's 64 KiB chunks decodes whole.
    std::string big(65535, 'a');
    V lines = Lines(big +
                        "\xE2\x82\xAC"
                        "end",
                    70000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(65535), L"\u20acend");
}

TEST_F(TextFileTest, WritesUtf8WithoutMarkAndAppends) {
    TextFile f;
    ASSERT_TRUE(f.Open(dir.Win(L"out.scr"), TextFile::Mode::Write));
    EXPECT_TRUE(f.Write(L"(command \"\u00e4\")\n"));
    wchar_t buf[8];
    EXPECT_EQ(f.GetLine(buf, 8), nullptr);  // not open for reading
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(dir.Read("out.scr"), "(command \"\xC3\xA4\")\n");

    ASSERT_TRUE(f.Open(dir.Win(L"out.scr"), TextFile::Mode::Append));
    EXPECT_TRUE(f.Write(L"more"));
    f.Close();
    EXPECT_EQ(dir.Read("out.scr"), "(command \"\xC3\xA4\")\nmore");

    ASSERT_TRUE(f.Open(dir.Win(L"out.scr"), TextFile::Mode::Read));
    std::wstring line;
    EXPECT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, L"(command \"\u00e4\")");
    // The refused write comes between two reads on purpose: the next ReadLine must still return
    // the second line.
    EXPECT_FALSE(f.Write(L"x"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, L"more");
    EXPECT_FALSE(f.ReadLine(&line));
    EXPECT_EQ(f.GetChar(), WEOF);

    ASSERT_TRUE(f.Open(dir.Win(L"out.scr"), TextFile::Mode::Write));  // empties it
    f.Close();
    EXPECT_EQ(dir.Read("out.scr"), "");
}

TEST_F(TextFileTest, BadPathsFailClearly) {
    TextFile f;
    // The length 8 keeps the embedded null in the path. It must be refused, since a C string would
    // end there and name another file.
    EXPECT_FALSE(f.Open(std::wstring(L"\\tmp\\a\0b", 8), TextFile::Mode::Read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(f.Open(dir.Win(L"missing.txt"), TextFile::Mode::Read));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(f.Open(L"K:\\x.txt", TextFile::Mode::Write));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(TextFileTest, PrivateTemporaryFolderAndUniqueFiles) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    // Points the temporary folder into this test's own directory, so that the chmod below cannot
    // affect a folder in real use.
    setenv("TMPDIR", dir.Linux().c_str(), 1);

    std::wstring folder;
    ASSERT_EQ(win::GetPrivateTempFolder(&folder), ERROR_SUCCESS);
    std::string linuxFolder;
    ASSERT_EQ(win::MapPathToLinux(folder, &linuxFolder), ERROR_SUCCESS);
    struct stat st;
    // lstat does not follow a symbolic link, so the mode checked belongs to the entry itself.
    ASSERT_EQ(lstat(linuxFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::set<std::wstring> names;
    // The files stay in place during the loop, so each call has to find a name not yet taken; the
    // set would shrink below 50 on a repeat.
    for (int i = 0; i < 50; ++i) {
        std::wstring path;
        ASSERT_EQ(win::CreateUniqueFile(folder, L"qor", L"scr", &path), ERROR_SUCCESS);
        // The 4 covers the backslash and the three letters of the prefix.
        EXPECT_EQ(path.substr(0, folder.size() + 4), folder + L"\\qor");
        EXPECT_EQ(path.substr(path.size() - 4), L".scr");
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 50u);
    std::wstring path;
    EXPECT_EQ(win::CreateUniqueFile(folder, L"a|b", L"scr", &path), ERROR_INVALID_NAME);
    EXPECT_EQ(win::CreateUniqueFile(folder + L"\\none", L"q", L"", &path), ERROR_PATH_NOT_FOUND);

    // Opened up to others, the folder is refused rather than used.
    ASSERT_EQ(chmod(linuxFolder.c_str(), 0777), 0);
    EXPECT_EQ(win::GetPrivateTempFolder(&folder), ERROR_ACCESS_DENIED);

    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
