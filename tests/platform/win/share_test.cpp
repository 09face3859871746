// Share modes between processes: a helper program holds a file open through the layer.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/platform/win/helper_process.h"

namespace {

using qortest::HelperProcess;
using qortest::TempFolder;

const std::string kHoldOpen = std::string(QOR_TEST_HELPERS) + "/hold_open";

HANDLE OpenDenyingWrite(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ShareBetweenProcesses, AWriterElsewhereMakesDenyWriteOpensFailUntilItCloses) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("plan.dwg", "drawing");
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(kHoldOpen, {win::ToUtf8(dir.Win(L"PLAN.DWG")), "rw", "rw"}));
    ASSERT_EQ(holder.ReadLine(), "open");

    EXPECT_EQ(OpenDenyingWrite(dir.Win(L"plan.dwg")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Opens that share writing still work beside it.
    HANDLE shared = CreateFileW(dir.Win(L"plan.dwg").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    EXPECT_NE(shared, INVALID_HANDLE_VALUE);
    CloseHandle(shared);

    // The runtime's open denying write is refused the same way.
    int fd = 0;
    EXPECT_EQ(_wsopen_s(&fd, dir.Win(L"plan.dwg").c_str(), _O_RDWR, _SH_DENYWR, 0), EACCES);
    EXPECT_EQ(fd, -1);

    EXPECT_EQ(holder.Finish(), 0);
    HANDLE h = OpenDenyingWrite(dir.Win(L"plan.dwg"));
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_EQ(_wsopen_s(&fd, dir.Win(L"plan.dwg").c_str(), _O_RDWR, _SH_DENYWR, 0), 0);
    // While that descriptor is open it denies writing to others.
    HANDLE w = CreateFileW(dir.Win(L"plan.dwg").c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_close(fd), -1);
    EXPECT_EQ(_wsopen_s(&fd, dir.Win(L"none").c_str(), _O_RDWR, _SH_DENYWR, 0), ENOENT);
}

TEST(ShareBetweenProcesses, AReaderDenyingWriteKeepsWritersOutAndAKilledHolderLetsGo) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("plan.dwl", "lock");
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(kHoldOpen, {win::ToUtf8(dir.Win(L"plan.dwl")), "r", "r"}));
    ASSERT_EQ(holder.ReadLine(), "open");

    HANDLE w = CreateFileW(dir.Win(L"plan.dwl").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(dir.Win(L"plan.dwl").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // A second helper asking for write access is refused too.
    HelperProcess writer;
    ASSERT_TRUE(writer.Start(kHoldOpen, {win::ToUtf8(dir.Win(L"plan.dwl")), "w", "rwd"}));
    EXPECT_EQ(writer.ReadLine(), "fail 32");
    writer.Finish();

    holder.Kill();  // the process ends without closing: the locks go with it
    EXPECT_TRUE(DeleteFileW(dir.Win(L"plan.dwl").c_str()));
}

}  // namespace
