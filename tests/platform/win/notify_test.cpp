/*
 * Makes real changes in temporary folders and checks how ReadDirectoryChangesW reports them
 * through completion ports, events or a blocking call. In the usual path Watch::Arm starts a read,
 * a file operation triggers it, and Watch::Complete takes the completion from the port and parses
 * its records; Collect repeats this until enough have come. Watching begins with the first read,
 * which Start takes care of. From then on, changes made while no read is pending are kept for the
 * next one, so tests can change files first and collect afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/change_notify.h"
#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "platform/win/kernel.h"
#include "platform/win/linux/file_internal.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;
using Change = std::pair<DWORD, std::wstring>;
using Changes = std::vector<Change>;

constexpr DWORD kFilter = 0x19;     // file names, size, last write
constexpr DWORD kSafetyMs = 20000;  // only guards against a hang; changes come at once

// One watched folder on its own completion port, read the way the folder watcher reads.
class Watch {
public:
    // The buffer is rounded up to whole DWORDs, 4096 / 4 + 1 = 1025, so a length that is no
    // multiple of 4 fits too; the read still gets the length asked for. A failed open leaves port_
    // null, so ok() has to be checked before anything else is used.
    Watch(const std::wstring& path, DWORD bufferLength = 4096) : buffer_(bufferLength / 4 + 1) {
        length_ = bufferLength;
        dir_ = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, 7, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (dir_ != INVALID_HANDLE_VALUE) port_ = CreateIoCompletionPort(dir_, nullptr, kKey, 0);
    }
    ~Watch() {
        // The directory is closed first: that aborts a pending read, which still writes to ov_ and
        // posts to the port, so both must exist at that point.
        if (dir_ != INVALID_HANDLE_VALUE) CloseHandle(dir_);
        if (port_ != nullptr) CloseHandle(port_);
    }
    bool ok() const { return dir_ != INVALID_HANDLE_VALUE && port_ != nullptr; }
    HANDLE dir() const { return dir_; }
    HANDLE port() const { return port_; }

    // Starts one read and returns at once. buffer_ and ov_ belong to that read until its
    // completion, so Complete must come before the next Arm.
    BOOL Arm() {
        ov_ = OVERLAPPED{};
        bytes_ = 0;
        return ReadDirectoryChangesW(dir_, buffer_.data(), length_, FALSE, kFilter, &bytes_, &ov_,
                                     nullptr);
    }

    // Waits for the read's completion. Returns the GetQueuedCompletionStatus result;
    // records go to `out`.
    BOOL Complete(Changes* out, DWORD* bytes, DWORD* error) {
        ULONG_PTR key = 0;
        LPOVERLAPPED ov = nullptr;
        BOOL ok = GetQueuedCompletionStatus(port_, bytes, &key, &ov, kSafetyMs);
        *error = GetLastError();
        // A read that fails still brings back its OVERLAPPED, whereas a timeout leaves ov null.
        // This check therefore tells an aborted read from one that never completed.
        EXPECT_EQ(ov, &ov_);
        EXPECT_EQ(key, kKey);
        // Success with 0 bytes means that changes were lost to an overflow; the buffer then holds
        // no records to parse.
        if (ok && *bytes > 0) Parse(out);
        return ok;
    }

    // Arms and collects records until `count` have arrived; each read is re-armed.
    Changes Collect(size_t count) {
        // One read may bring several records, so the result can be longer than count. Callers
        // compare the whole list or its size, so extra records fail the test. On success no read
        // is left pending.
        Changes all;
        while (all.size() < count) {
            if (!Arm()) {
                ADD_FAILURE() << "arm failed: " << GetLastError();
                break;
            }
            DWORD bytes = 0, error = 0;
            if (!Complete(&all, &bytes, &error) || bytes == 0) {
                ADD_FAILURE() << "completion failed: " << error << " bytes " << bytes;
                break;
            }
        }
        return all;
    }

private:
    // Walks the chain of records; NextEntryOffset is relative to its own record and 0 in the last.
    // At least one record is needed, which the caller's byte check ensures. FileNameLength is in
    // bytes and the name has no terminator, hence the division.
    void Parse(Changes* out) {
        const char* p = reinterpret_cast<const char*>(buffer_.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
            out->emplace_back(info->Action,
                              std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)));
            if (info->NextEntryOffset == 0) break;
            p += info->NextEntryOffset;
        }
    }

    static constexpr ULONG_PTR kKey = 0x5EED;
    std::vector<DWORD> buffer_;  // DWORD aligned
    DWORD length_;
    DWORD bytes_ = 0;
    OVERLAPPED ov_{};
    HANDLE dir_ = INVALID_HANDLE_VALUE;
    HANDLE port_ = nullptr;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(mkdir(dir.Linux("watched").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.Linux("other").c_str(), 0755), 0);
    }
    // One test shrinks the inotify read size, which outlasts the test object; the reset keeps it
    // from reaching later tests.
    void TearDown() override { win::detail::SetInotifyReadSizeForTest(16 * 1024); }
    // A first change and its completion: from then on the folder is watched.
    void Start(Watch& w) {
        ASSERT_TRUE(w.ok());
        // Armed before the write: the first read is what starts the watching, so an earlier change
        // would go unseen.
        ASSERT_TRUE(w.Arm());
        dir.Write("watched/start.txt", "");
        Changes c;
        DWORD bytes, error;
        ASSERT_TRUE(w.Complete(&c, &bytes, &error));
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0], Change(FILE_ACTION_ADDED, L"start.txt"));
    }
    std::string W(const std::string& name) { return dir.Linux("watched/" + name); }

    TempFolder dir;
};

TEST_F(NotifyTest, AddsModificationsAndRemovalsArriveInOrder) {
    // The folder was made as watched, so this also needs the lookup to ignore case.
    Watch w(dir.Win(L"WATCHED"));
    Start(w);
    // No read is pending during these changes; they wait for the first Arm in Collect. Creating
    // the file and filling it give an add and a modification, and the deletion comes last.
    dir.Write("watched/plan.dwg", "drawing data");
    ASSERT_EQ(unlink(W("plan.dwg").c_str()), 0);
    // Written data then more data: repeated modifications of one name merge.
    EXPECT_EQ(w.Collect(3), (Changes{{FILE_ACTION_ADDED, L"plan.dwg"},
                                     {FILE_ACTION_MODIFIED, L"plan.dwg"},
                                     {FILE_ACTION_REMOVED, L"plan.dwg"}}));
}

TEST_F(NotifyTest, RenamesPairAndMovesOutOrInAreRemovalsOrAdds) {
    dir.Write("watched/a.dwg", "");
    dir.Write("watched/c.dwg", "");
    dir.Write("other/d.dwg", "");
    Watch w(dir.Win(L"watched"));
    Start(w);
    ASSERT_EQ(rename(W("a.dwg").c_str(), W("b.dwg").c_str()), 0);
    EXPECT_EQ(w.Collect(2), (Changes{{FILE_ACTION_RENAMED_OLD_NAME, L"a.dwg"},
                                     {FILE_ACTION_RENAMED_NEW_NAME, L"b.dwg"}}));
    // The new name lies in a folder this read does not cover, so only the old half arrives, and it
    // must be reported as a removal instead of half a rename.
    ASSERT_EQ(rename(W("c.dwg").c_str(), dir.Linux("other/c.dwg").c_str()), 0);
    EXPECT_EQ(w.Collect(1), (Changes{{FILE_ACTION_REMOVED, L"c.dwg"}}));
    ASSERT_EQ(rename(dir.Linux("other/d.dwg").c_str(), W("d.dwg").c_str()), 0);
    EXPECT_EQ(w.Collect(1), (Changes{{FILE_ACTION_ADDED, L"d.dwg"}}));
    // A move out followed at once by other changes is still a removal, in its place.
    ASSERT_EQ(rename(W("b.dwg").c_str(), dir.Linux("other/b.dwg").c_str()), 0);
    // The old half of b.dwg has no partner. The add that follows must neither be paired with it
    // nor overtake it.
    dir.Write("watched/e.dwg", "");
    EXPECT_EQ(w.Collect(2), (Changes{{FILE_ACTION_REMOVED, L"b.dwg"}, {FILE_ACTION_ADDED, L"e.dwg"}}));
}

// Each read gets 16 + 16 = 32 bytes. The names here are shorter than 16 characters and inotify
// pads them to 16, so one named event fills a read.
TEST_F(NotifyTest, RenameHalvesInSeparateInotifyReadsStillPair) {
    // One event per read: the old and the new name always come in different reads.
    win::detail::SetInotifyReadSizeForTest(sizeof(inotify_event) + 16);
    dir.Write("watched/a.dwg", "");
    Watch w(dir.Win(L"watched"));
    Start(w);
    for (int i = 0; i < 5; ++i) {
        // Round 0 renames a to r0 and r0 to r1, and rounds 1 to 4 go on to r5. That makes 6
        // renames of two records each, the 12 collected below, and the last pair sits at indexes
        // 10 and 11.
        std::string from = "r" + std::to_string(i) + ".dwg", to = "r" + std::to_string(i + 1) + ".dwg";
        if (i == 0) {
            ASSERT_EQ(rename(W("a.dwg").c_str(), W(from).c_str()), 0);
        }
        ASSERT_EQ(rename(W(from).c_str(), W(to).c_str()), 0);
    }
    Changes got = w.Collect(12);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], Change(FILE_ACTION_RENAMED_OLD_NAME, L"a.dwg"));
    EXPECT_EQ(got[1], Change(FILE_ACTION_RENAMED_NEW_NAME, L"r0.dwg"));
    EXPECT_EQ(got[10], Change(FILE_ACTION_RENAMED_OLD_NAME, L"r4.dwg"));
    EXPECT_EQ(got[11], Change(FILE_ACTION_RENAMED_NEW_NAME, L"r5.dwg"));
}

TEST_F(NotifyTest, AnOverflowIsACompletionOfZeroBytesAndWatchingGoesOn) {
    Watch w(dir.Win(L"watched"));
    Start(w);
    // No read pending: 200 changes of about 100 bytes each exceed the 4096-byte buffer.
    for (int i = 0; i < 200; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "watched/overflowing-name-%03d.dwg", i);
        dir.Write(name, "");
    }
    ASSERT_TRUE(w.Arm());
    Changes c;
    DWORD bytes = 99, error = 0;
    EXPECT_TRUE(w.Complete(&c, &bytes, &error));
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(c.empty());
    // The next read reports the next change.
    dir.Write("watched/after.dwg", "");
    EXPECT_EQ(w.Collect(1), (Changes{{FILE_ACTION_ADDED, L"after.dwg"}}));
}

TEST_F(NotifyTest, PostWakesTheWaiterAndWaitsTimeOut) {
    Watch w(dir.Win(L"watched"));
    ASSERT_TRUE(w.ok());
    DWORD bytes = 1;
    ULONG_PTR key = 1;
    LPOVERLAPPED ov = reinterpret_cast<LPOVERLAPPED>(1);
    EXPECT_FALSE(GetQueuedCompletionStatus(w.port(), &bytes, &key, &ov, 0));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(ov, nullptr);

    std::atomic<BOOL> result{FALSE};
    DWORD gotBytes = 1;
    ULONG_PTR gotKey = 1;
    LPOVERLAPPED gotOv = reinterpret_cast<LPOVERLAPPED>(1);
    std::thread waiter([&] {
        result = GetQueuedCompletionStatus(w.port(), &gotBytes, &gotKey, &gotOv, INFINITE);
    });
    // The packet stays queued until someone takes it, so it does not matter whether the waiter is
    // already blocked.
    EXPECT_TRUE(PostQueuedCompletionStatus(w.port(), 0, 0, nullptr));
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(gotBytes, 0u);
    EXPECT_EQ(gotKey, 0u);
    EXPECT_EQ(gotOv, nullptr);

    // A handle binds to one port for its life.
    HANDLE other = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(CreateIoCompletionPort(w.dir(), other, 1, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Closing a port ends its waiters (or, closed before the wait began, the handle is gone).
    std::thread closedWaiter([&] {
        DWORD b;
        ULONG_PTR k;
        LPOVERLAPPED o;
        result = GetQueuedCompletionStatus(other, &b, &k, &o, INFINITE);
        gotBytes = GetLastError();
    });
    CloseHandle(other);
    closedWaiter.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(gotBytes == ERROR_ABANDONED_WAIT_0 || gotBytes == ERROR_INVALID_HANDLE);
}

TEST_F(NotifyTest, CancelAndCloseAbortThePendingRead) {
    Watch w(dir.Win(L"watched"));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.Arm());
    EXPECT_TRUE(CancelIo(w.dir()));
    Changes c;
    DWORD bytes = 0, error = 0;
    EXPECT_FALSE(w.Complete(&c, &bytes, &error));
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);

    HANDLE d = CreateFileW(dir.Win(L"watched").c_str(), FILE_LIST_DIRECTORY, 7, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    HANDLE port = CreateIoCompletionPort(d, nullptr, 9, 0);
    ASSERT_NE(port, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    alignas(4) char buf[512];
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    ASSERT_TRUE(ReadDirectoryChangesW(d, buf, sizeof buf, FALSE, kFilter, &n, &ov, nullptr));
    EXPECT_FALSE(ReadDirectoryChangesW(d, buf, sizeof buf, FALSE, kFilter, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);  // one read at a time
    EXPECT_TRUE(CloseHandle(d));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // written during the close
    EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
    ULONG_PTR key;
    LPOVERLAPPED got;
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &n, &key, &got, kSafetyMs));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(got, &ov);
    CloseHandle(port);
    CloseHandle(event);
}

TEST_F(NotifyTest, BadCallsFailCleanly) {
    Watch w(dir.Win(L"watched"));
    ASSERT_TRUE(w.ok());
    alignas(4) char buf[64];
    OVERLAPPED ov{};
    DWORD n;
    // Each call on w changes one thing about a valid read, and no read is pending, so the refusal
    // comes from that one argument. buf + 1 with 32 bytes stays inside the 64 and is wrong only in
    // its alignment.
    EXPECT_FALSE(ReadDirectoryChangesW(w.dir(), buf, sizeof buf, TRUE, kFilter, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(ReadDirectoryChangesW(w.dir(), buf, sizeof buf, FALSE, 0, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadDirectoryChangesW(w.dir(), buf + 1, 32, FALSE, kFilter, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The handle was opened for overlapped reads, so a missing OVERLAPPED is an error; on a handle
    // opened without the flag it is the normal form.
    EXPECT_FALSE(ReadDirectoryChangesW(w.dir(), buf, sizeof buf, FALSE, kFilter, &n, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadDirectoryChangesW(INVALID_HANDLE_VALUE, buf, 64, FALSE, kFilter, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    dir.Write("plain.txt", "");
    HANDLE f = CreateFileW(dir.Win(L"plain.txt").c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_FALSE(ReadDirectoryChangesW(f, buf, sizeof buf, FALSE, kFilter, &n, &ov, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(f);
}

TEST_F(NotifyTest, TheNotifierSurvivesTheDeletionOfAWatchedFolder) {
    dir.Write("watched/a.dwg", "");
    Watch doomed(dir.Win(L"watched"));
    Watch other(dir.Win(L"other"));
    ASSERT_TRUE(doomed.ok());
    ASSERT_TRUE(other.ok());
    // Armed before the deletion, so this read stays pending throughout and shows that the loss of
    // one folder does not disturb another.
    ASSERT_TRUE(other.Arm());
    ASSERT_TRUE(doomed.Arm());
    ASSERT_EQ(unlink(W("a.dwg").c_str()), 0);
    Changes c;
    DWORD bytes = 0, error = 0;
    ASSERT_TRUE(doomed.Complete(&c, &bytes, &error));
    EXPECT_EQ(c, (Changes{{FILE_ACTION_REMOVED, L"a.dwg"}}));

    // Armed again so that the removal meets a pending read: that read fails, and so does the later
    // attempt to arm.
    ASSERT_TRUE(doomed.Arm());
    ASSERT_TRUE(RemoveDirectoryW(dir.Win(L"watched").c_str()));
    c.clear();
    EXPECT_FALSE(doomed.Complete(&c, &bytes, &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(doomed.Arm());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The other folder is still served, and a new folder of the old name can be watched.
    dir.Write("other/x.dwg", "");
    ASSERT_TRUE(other.Complete(&c, &bytes, &error));
    EXPECT_EQ(c, (Changes{{FILE_ACTION_ADDED, L"x.dwg"}}));
    ASSERT_EQ(mkdir(dir.Linux("watched").c_str(), 0755), 0);
    Watch again(dir.Win(L"watched"));
    Start(again);
}

TEST_F(NotifyTest, AMovedFolderIsStillWatchedAndItsDeletionSeen) {
    Watch w(dir.Win(L"watched"));
    Start(w);
    // The watch follows the open folder, not its path. The move itself happens in the parent
    // folders, which w does not watch, so it gives no record.
    ASSERT_EQ(rename(dir.Linux("watched").c_str(), dir.Linux("other/moved").c_str()), 0);
    dir.Write("other/moved/m.dwg", "");
    EXPECT_EQ(w.Collect(1), (Changes{{FILE_ACTION_ADDED, L"m.dwg"}}));
    ASSERT_EQ(unlink(dir.Linux("other/moved/m.dwg").c_str()), 0);
    ASSERT_EQ(unlink(dir.Linux("other/moved/start.txt").c_str()), 0);
    EXPECT_EQ(w.Collect(2),
              (Changes{{FILE_ACTION_REMOVED, L"m.dwg"}, {FILE_ACTION_REMOVED, L"start.txt"}}));
    ASSERT_TRUE(w.Arm());
    ASSERT_EQ(rmdir(dir.Linux("other/moved").c_str()), 0);
    Changes c;
    DWORD bytes = 0, error = 0;
    EXPECT_FALSE(w.Complete(&c, &bytes, &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(NotifyTest, WithoutOverlappedTheReadWaitsForChanges) {
    HANDLE d = CreateFileW(dir.Win(L"watched").c_str(), FILE_LIST_DIRECTORY, 7, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    std::atomic<bool> done{false};
    // Watching starts only inside the blocking call, so a single write could come too early and
    // leave it waiting for ever. The thread keeps writing until the read has returned.
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            dir.Write("watched/tick.txt", std::to_string(i));
            Sleep(5);
        }
    });
    alignas(4) char buf[1024];
    DWORD n = 0;
    BOOL ok = ReadDirectoryChangesW(d, buf, sizeof buf, FALSE, kFilter, &n, nullptr, nullptr);
    done = true;
    // Joined before the first ASSERT that follows: an early return with the thread still joinable
    // would end the program.
    writer.join();
    EXPECT_TRUE(ok);
    ASSERT_GT(n, 0u);
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buf);
    EXPECT_EQ(std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)), L"tick.txt");
    CloseHandle(d);
}

}  // namespace
