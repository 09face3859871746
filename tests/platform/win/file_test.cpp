/*
 * Checks the Win32 file calls on Linux files: what opens, reads, seeks, deletes, times and share
 * modes return, and which GetLastError they leave. FileTest gives each test its own TempFolder,
 * and Open passes a name in it to CreateFileW. Files are often prepared or checked through the
 * folder's own Read, Write and Exists or through POSIX calls, so a result does not rest only on
 * the calls under test. GetLastError has to be read before another call can replace it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <tuple>

#include "platform/win/file.h"
#include "platform/win/kernel.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;

class FileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // A share of 0 asks for the file exclusively, so a second open with read, write or delete
    // access is refused until the handle is closed.
    HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileW(dir.Win(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
    }

    TempFolder dir;
};

TEST_F(FileTest, WritesReadsSeeksAndSizes) {
    HANDLE h = Open(L"data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);

    LARGE_INTEGER pos{}, at{};
    // Five back from the end of 11 bytes is 6, the start of "world". The read asks for 32 bytes
    // and succeeds with 5, so n and not the buffer size tells how much is valid.
    pos.QuadPart = -5;
    ASSERT_TRUE(SetFilePointerEx(h, pos, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 6);
    char buf[32] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: TRUE, 0 bytes
    EXPECT_EQ(n, 0u);

    // The position is 11 after the reads, so 100 back would fall before the start of the file.
    pos.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(h, pos, &at, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    pos.QuadPart = 5;
    // The new position is optional, hence the null. SetEndOfFile then cuts at the current
    // position, 5, which leaves "hello".
    ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(FlushFileBuffers(h));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.Read("data.bin"), "hello");

    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));  // closed handle
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A second close of the same handle fails instead of closing something else.
    EXPECT_FALSE(CloseHandle(h));
}

TEST_F(FileTest, AccessIsCheckedPerHandle) {
    dir.Write("f.txt", "abc");
    // Both opens share reading and writing, so the refusals below come from the access of the
    // handle and not from a share conflict.
    HANDLE r = Open(L"f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Flushing needs write access as well.
    EXPECT_FALSE(FlushFileBuffers(r));
    HANDLE w = Open(L"f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    char c;
    EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A file handle is no waitable object.
    EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_FAILED);
    CloseHandle(r);
    CloseHandle(w);
}

TEST_F(FileTest, CreationDispositions) {
    ASSERT_EQ(mkdir(dir.Linux("sub").c_str(), 0755), 0);
    struct Case {
        const char* existing;  // content before, or null for no file
        DWORD disposition;
        bool opens;
        // Set on success too: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS when the
        // file was there, and other successful opens leave ERROR_SUCCESS in place of an older
        // code.
        DWORD error;  // GetLastError after the call
        // Content afterwards, or null if no file may exist. An empty string means that the file
        // exists with no bytes.
        const char* after;
    } cases[] = {
        {nullptr, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"old", CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {nullptr, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"old", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {nullptr, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"old", OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {nullptr, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"old", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {nullptr, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"old", TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The running number gives each row its own file, so no row meets what another left
        // behind. The forward slash also shows that both separators work.
        std::string name = "sub/f" + std::to_string(i++);
        if (c.existing) dir.Write(name, c.existing);
        HANDLE h = Open(win::FromUtf8(name), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        // Saved at once, because the checks and CloseHandle below could change it.
        DWORD error = GetLastError();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << name;
        EXPECT_EQ(error, c.error) << name;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.after) {
            EXPECT_EQ(dir.Read(name), c.after) << name;
        } else {
            EXPECT_FALSE(dir.Exists(name)) << name;
        }
    }
    // A missing folder in the path gives a different error from a missing file, even when the call
    // would create the file.
    EXPECT_EQ(Open(L"missing\\f", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(L"missing\\f", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(L"sub", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder needs backup semantics
    // The 7 is the three share bits together, 1 + 2 + 4.
    HANDLE d = Open(L"sub", FILE_LIST_DIRECTORY, 7, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    DWORD n;
    char c;
    // A folder handle can be opened but not read like a file.
    EXPECT_FALSE(ReadFile(d, &c, 1, &n, nullptr));
    CloseHandle(d);
    // The dispositions run from 1 to 5, so 9 is refused as a bad parameter.
    EXPECT_EQ(Open(L"f", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, ReadOnlyIsTheOwnersWriteBit) {
    dir.Write("r.dwg", "data");
    // The file was made as r.dwg; the upper-case path must find it all the same.
    const std::wstring path = dir.Win(L"R.DWG");
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(stat(dir.Linux("r.dwg").c_str(), &st), 0);
    // The mask 0222 covers the write bits of owner, group and others, so read-only clears all
    // three. Taking it away is only required to give the owner's bit back.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY);

    // Even as root: no write open, no delete.
    EXPECT_EQ(Open(L"r.dwg", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(L"r.dwg", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Linux lets a file be removed according to the rights on its folder, not its own mode, so
    // this refusal needs a check of the file's write bit before the removal.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused CREATE_ALWAYS must not have emptied the file.
    EXPECT_EQ(dir.Read("r.dwg"), "data");
    HANDLE r = Open(L"r.dwg", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    CloseHandle(r);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(stat(dir.Linux("r.dwg").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(dir.Exists("r.dwg"));
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
    HANDLE h = Open(L"tmp.scr", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                    FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE twin = nullptr;
    // The copy shares the same open, so closing h leaves one handle and the file stays.
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant.
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &twin, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(h);
    EXPECT_TRUE(dir.Exists("tmp.scr"));
    CloseHandle(twin);
    EXPECT_FALSE(dir.Exists("tmp.scr"));
}

TEST_F(FileTest, AttributesAndDeletionErrors) {
    ASSERT_EQ(mkdir(dir.Linux("sub").c_str(), 0755), 0);
    EXPECT_EQ(GetFileAttributesW(dir.Win(L"SUB").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(dir.Win(L"none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(dir.Win(L"none\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // DeleteFileW is for files; a folder is refused with access denied, not reported as missing.
    EXPECT_FALSE(DeleteFileW(dir.Win(L"sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(dir.Win(L"none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, TimesAreFileTimesOfTheLastWrite) {
    dir.Write("t.txt", "x");
    // The first entry is the access time and the second the last write. They differ so that a
    // mix-up would show.
    struct timespec times[2] = {{1000000000, 0}, {1600000000, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Linux("t.txt").c_str(), times, 0), 0);
    // A FILETIME counts steps of 100 ns from 1601, which lies 11644473600 seconds before the Unix
    // epoch. The fraction of 123456700 ns becomes 1234567 steps, so no digit is lost.
    const int64_t expected = (1600000000LL + 11644473600LL) * 10000000LL + 1234567;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(dir.Win(L"T.TXT").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(win::FileTimeToInt64(data.ftLastWriteTime), expected);
    EXPECT_EQ(data.nFileSizeLow, 1u);
    HANDLE h = Open(L"t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    EXPECT_EQ(win::FileTimeToInt64(written), expected);
    // 10000000 steps of 100 ns make one second.
    FILETIME later = win::Int64ToFileTime(expected + 10000000);
    // A null leaves that time alone; only the last write is set.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &later));
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    EXPECT_EQ(win::FileTimeToInt64(written), expected + 10000000);
    CloseHandle(h);
    EXPECT_EQ(win::FileTimeToInt64(win::Int64ToFileTime(-5)), -5);  // signed 64 bits
}

TEST_F(FileTest, IdentityIsDeviceAndInode) {
    dir.Write("one.txt", "1");
    // A hard link gives one inode two names, so their identities must match. other.txt has the
    // same content but its own inode, so content plays no part.
    ASSERT_EQ(link(dir.Linux("one.txt").c_str(), dir.Linux("two.txt").c_str()), 0);
    dir.Write("other.txt", "1");
    auto identity = [&](const std::wstring& name) {
        HANDLE h = Open(name, 0, 0, OPEN_EXISTING);  // attributes only: always opens
        BY_HANDLE_FILE_INFORMATION info{};
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return a tuple.
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(GetFileInformationByHandle(h, &info));
        CloseHandle(h);
        return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    };
    EXPECT_EQ(identity(L"one.txt"), identity(L"TWO.TXT"));
    EXPECT_NE(identity(L"one.txt"), identity(L"other.txt"));
}

// Share modes between two opens of one process; between processes see share_test.
TEST_F(FileTest, ShareModesFollowTheWindowsRule) {
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    // The second open succeeds only if each side shares what the other asks for. In the third row
    // the second reads, which the first shares, but the first writes and the second shares only
    // reading, so it is refused. DELETE counts as an access like the others and needs
    // FILE_SHARE_DELETE.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},             // two readers that deny writing
        {R, SR, W, SR | SW, false},       // the first denies writing
        {RW, SR, R, SR, false},           // the second denies writing, the first writes
        {RW, SR, R, SR | SW, true},       // reading beside a writer that shares reading
        {RW, 0, R, SR | SW | SD, false},  // exclusive
        {R, SR | SW, W, SR | SW, true},
        {W, SR | SW, W, SR | SW, true},
        {0, 0, RW, 0, true},  // attributes only never conflicts
        {RW, 0, 0, 0, true},
        {R, SR | SD, DELETE, SR, true},
        {R, SR, DELETE, SR | SW | SD, false},
    };
    dir.Write("s.dwg", "x");
    for (const auto& c : cases) {
        HANDLE a = Open(L"s.dwg", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        // The other spelling must meet the same share state, since the rule belongs to the file
        // and not to the name used.
        HANDLE b = Open(L"S.DWG", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        if (b == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(b);
        }
        CloseHandle(a);
        // Closed: the file is free again.
        HANDLE again = Open(L"s.dwg", c.access2, c.share2, OPEN_EXISTING);
        // The second request alone has to succeed, which shows that a refusal above came from the
        // conflict and ended with the first handle.
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST_F(FileTest, RefusedOpensLeaveTheFileAlone) {
    dir.Write("keep.txt", "content");
    HANDLE a = Open(L"keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS empties an existing file, so the share check has to come before the
    // truncation; the content read below proves that order.
    EXPECT_EQ(Open(L"keep.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(dir.Read("keep.txt"), "content");
    // Deleting needs FILE_SHARE_DELETE from every open.
    EXPECT_FALSE(DeleteFileW(dir.Win(L"keep.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    HANDLE b = Open(L"keep.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Works while b is still open, because b shares deletion.
    EXPECT_TRUE(DeleteFileW(dir.Win(L"keep.txt").c_str()));
    CloseHandle(b);
}

}  // namespace
