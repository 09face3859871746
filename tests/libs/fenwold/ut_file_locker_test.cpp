/*
 * Checks that a locker holding files open for numbered clients keeps others from editing them. The
 * fixture gives its tests two small drawings and a fresh locker, and Writable plays the outsider
 * who tries to open a file for editing. Locks are taken and given up through three forms of the
 * same call (one path, a list of paths, and a VARIANT), and helper processes confirm that the
 * effect reaches beyond this process. The last test uses the process-wide locker instead, where
 * creation, closing and the release of the last pointer have to happen in that order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "libs/fenwold/ut_crc.h"
#include "libs/fenwold/ut_file.h"
#include "libs/fenwold/ut_file_locker.h"
#include "platform/com/safearray.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/platform/win/helper_process.h"

namespace {

using qortest::HelperProcess;
using qortest::TempFolder;

class FileLockerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        dir.Write("a.dwg", "A");
        dir.Write("b.dwg", "B");
    }
    // Whether another opener could open the file for editing now.
    bool Writable(const std::wstring& name) {
        // The probe shares reading, writing and deleting, so a refusal can only come from the
        // sharing mode of a handle that is already open. It is closed at once, otherwise the probe
        // itself would stand in the way of later locks.
        HANDLE h = CreateFileW(dir.Win(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // A missing file or a bad path also gives an invalid handle; this check keeps such a
            // failure from passing for a lock.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            return false;
        }
        CloseHandle(h);
        return true;
    }

    // Members are destroyed in reverse order, so the locker goes first and drops the locks it
    // still holds before the folder object is destroyed.
    TempFolder dir;
    QorUtFileLocker locker;
};

TEST_F(FileLockerTest, AClientsLocksGoWithItsUnlockAndSurviveAnotherClients) {
    const DWORD ann = 100, bob = 200;
    EXPECT_FALSE(locker.Locked(ann));
    EXPECT_TRUE(locker.Lock(ann, dir.Win(L"a.dwg"), true));
    // The file on disk is b.dwg. The later probe with the lower-case name shows that the lock was
    // put on that very file.
    EXPECT_TRUE(locker.Lock(ann, dir.Win(L"B.DWG"), true));
    EXPECT_TRUE(locker.Lock(ann, dir.Win(L"A.DWG"), true));  // again: still one lock
    EXPECT_TRUE(locker.Lock(bob, dir.Win(L"a.dwg"), true));
    EXPECT_TRUE(locker.Locked(ann));
    EXPECT_TRUE(locker.Locked(bob));
    EXPECT_FALSE(Writable(L"a.dwg"));
    EXPECT_FALSE(Writable(L"b.dwg"));

    // Two clients hold a.dwg at this point. Dropping one of them must leave the file closed to
    // writers as long as the other remains.
    locker.Unlock(bob);  // ann's locks stay
    EXPECT_FALSE(locker.Locked(bob));
    EXPECT_TRUE(locker.Locked(ann));
    EXPECT_FALSE(Writable(L"a.dwg"));
    EXPECT_FALSE(Writable(L"b.dwg"));

    EXPECT_TRUE(locker.Lock(bob, dir.Win(L"a.dwg"), true));
    locker.Unlock(ann);  // bob's lock on a.dwg stays, b.dwg is free
    EXPECT_FALSE(locker.Locked(ann));
    EXPECT_TRUE(locker.Locked(bob));
    EXPECT_FALSE(Writable(L"a.dwg"));
    EXPECT_TRUE(Writable(L"b.dwg"));
    // With bob gone a.dwg opens for writing, which also proves that ann's doubled lock left
    // nothing behind after her single Unlock.
    locker.Unlock(bob);
    EXPECT_TRUE(Writable(L"a.dwg"));
    locker.Unlock(bob);  // nothing held: nothing happens
}

TEST_F(FileLockerTest, OneFileGivenUpByAnySpellingAndTheListForm) {
    const DWORD ann = 7;
    std::vector<std::wstring> failed;
    // The third argument is 1 to lock and 0 to give up. A failing path does not end the run: b.dwg
    // comes after the missing file and is still locked. The result is false, and the failed paths
    // arrive in the order given, among them the folder itself, which cannot be locked.
    EXPECT_FALSE(
        locker.Lock(ann, {dir.Win(L"a.dwg"), dir.Win(L"missing.dwg"), dir.Win(L"b.dwg"), dir.Win()},
                    1, &failed));
    EXPECT_EQ(failed, (std::vector<std::wstring>{dir.Win(L"missing.dwg"), dir.Win()}));
    EXPECT_FALSE(Writable(L"a.dwg"));
    EXPECT_FALSE(Writable(L"b.dwg"));

    // Given up by another spelling of the same file; the other lock stays.
    EXPECT_TRUE(locker.Lock(ann, QorUtFile::WinToLisp(dir.Win(L"SUB\\..\\A.DWG"), true), false));
    // The path given up had forward slashes, another letter case and a detour through SUB, a
    // folder this test never creates, so the ".." has to be resolved in the text of the path.
    EXPECT_TRUE(Writable(L"a.dwg"));
    EXPECT_TRUE(locker.Locked(ann));
    // Giving up succeeds even for a name that was never locked and does not exist on disk.
    EXPECT_TRUE(locker.Lock(ann, dir.Win(L"never-locked.dwg"), false));

    failed.clear();
    EXPECT_TRUE(locker.Lock(ann, {dir.Win(L"b.dwg")}, 0, &failed));
    EXPECT_TRUE(failed.empty());
    // Giving up the last file by name has the same effect as Unlock: the client no longer counts
    // as holding locks.
    EXPECT_FALSE(locker.Locked(ann));
    EXPECT_TRUE(Writable(L"b.dwg"));

    // Bad input: refused, not a crash.
    EXPECT_FALSE(locker.Lock(ann, std::wstring(L"a\0b", 3), true));
    EXPECT_FALSE(locker.Lock(ann, L"K:\\a.dwg", true));
    // An empty path is refused even when giving up, while a well-formed name that was never locked
    // succeeded above.
    EXPECT_FALSE(locker.Lock(ann, L"", false));
    EXPECT_FALSE(locker.Locked(ann));
}

// The file list as the server's LockFiles receives it: a SAFEARRAY of VARIANTs of BSTRs.
VARIANT FileList(const std::vector<std::wstring>& paths) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(paths.size()));
    for (LONG i = 0; i < LONG(paths.size()); ++i) {
        VARIANT item;
        VariantInit(&item);
        item.vt = VT_BSTR;
        item.bstrVal = com::AllocBstr(paths[size_t(i)]);
        // SafeArrayPutElement stores a copy of the VARIANT together with its string, so the local
        // one must be cleared in each round or its BSTR would leak.
        SafeArrayPutElement(v.parray, &i, &item);
        VariantClear(&item);
    }
    // The array now belongs to the caller, who has to release it with VariantClear.
    return v;
}

// Copies the strings out and leaves the VARIANT itself for the caller to clear. A wrong type fails
// the test and returns an empty list, so that parray is not read from something that is no array.
std::vector<std::wstring> Texts(VARIANT& v) {
    std::vector<std::wstring> out;
    EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    if (v.vt != (VT_ARRAY | VT_VARIANT)) return out;
    for (LONG i = 0; i < LONG(com::VectorLength(v.parray)); ++i) {
        VARIANT item;
        EXPECT_EQ(SafeArrayGetElement(v.parray, &i, &item), S_OK);
        out.emplace_back(com::View(item.bstrVal));
        VariantClear(&item);
    }
    return out;
}

TEST_F(FileLockerTest, TheVariantFormTakesTheServersFileList) {
    VARIANT list = FileList({dir.Win(L"a.dwg"), dir.Win(L"missing.dwg"), dir.Win(L"B.DWG")});
    // The VARIANT is left uninitialised on purpose of the call's contract: Lock has to fill it
    // completely, whatever was in it before.
    VARIANT failed;
    EXPECT_EQ(locker.Lock(3, list, 1, &failed), S_FALSE);
    EXPECT_EQ(Texts(failed), std::vector<std::wstring>{dir.Win(L"missing.dwg")});
    VariantClear(&failed);
    EXPECT_FALSE(Writable(L"a.dwg"));
    EXPECT_FALSE(Writable(L"b.dwg"));

    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_VARIANT;
    // byRef only points at list, so list must stay alive until this call is over and is the one
    // that gets cleared.
    byRef.pvarVal = &list;
    EXPECT_EQ(locker.Lock(3, byRef, 0, &failed), S_OK);  // giving up a file never locked is no error
    EXPECT_TRUE(Texts(failed).empty());
    VariantClear(&failed);
    EXPECT_FALSE(locker.Locked(3));
    EXPECT_TRUE(Writable(L"a.dwg"));
    VariantClear(&list);

    VARIANT one;
    VariantInit(&one);
    one.vt = VT_BSTR;
    one.bstrVal = com::AllocBstr(dir.Win(L"a.dwg"));
    // A plain BSTR counts as a list of one path, and a caller with no interest in the failures may
    // pass null for them.
    EXPECT_EQ(locker.Lock(3, one, 1, nullptr), S_OK);
    EXPECT_TRUE(locker.Locked(3));
    VariantClear(&one);

    // Not a list of texts: refused, nothing done.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 5;
    // On a refused argument the output is set to VT_EMPTY rather than to an empty array, so there
    // is nothing to clear afterwards.
    EXPECT_EQ(locker.Lock(4, number, 1, &failed), E_INVALIDARG);
    EXPECT_EQ(failed.vt, VT_EMPTY);
    VARIANT mixed = FileList({dir.Win(L"b.dwg")});
    LONG at = 0;
    // Overwrites the only path with the number: the array type is still right, but its element is
    // not a text, and that alone has to refuse the call.
    SafeArrayPutElement(mixed.parray, &at, &number);
    EXPECT_EQ(locker.Lock(4, mixed, 1, nullptr), E_INVALIDARG);
    EXPECT_FALSE(locker.Locked(4));
    VariantClear(&mixed);
    VARIANT empty;
    VariantInit(&empty);
    // An empty VARIANT is a list without files. It succeeds, and the failures come back as a real
    // array of length zero, unlike the refusal above.
    EXPECT_EQ(locker.Lock(4, empty, 1, &failed), S_OK);
    EXPECT_TRUE(Texts(failed).empty());
    VariantClear(&failed);
}

TEST_F(FileLockerTest, ALockShowsToOtherProcessesAndReadersStillRead) {
    const std::string holdOpen = std::string(QOR_TEST_HELPERS) + "/hold_open";
    ASSERT_TRUE(locker.Lock(1, dir.Win(L"a.dwg"), true));
    HelperProcess editor;
    ASSERT_TRUE(editor.Start(holdOpen, {win::ToUtf8(dir.Win(L"a.dwg")), "rw", "rwd"}));
    // 32 is ERROR_SHARING_VIOLATION, the same refusal that Writable meets inside this process.
    EXPECT_EQ(editor.ReadLine(), "fail 32");
    editor.Finish();
    HelperProcess viewer;
    ASSERT_TRUE(viewer.Start(holdOpen, {win::ToUtf8(dir.Win(L"a.dwg")), "r", "rw"}));
    EXPECT_EQ(viewer.ReadLine(), "open");
    viewer.Finish();
    uint32_t crc = 0;
    EXPECT_EQ(QorUtCrc::GetFileCrc(dir.Win(L"a.dwg"), crc), 0);  // the server's own reads
    // The viewer has finished by now, so it is the lock alone that forbids deleting the file.
    EXPECT_FALSE(DeleteFileW(dir.Win(L"a.dwg").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // A drawing that a host holds for editing cannot be locked.
    HelperProcess host;
    ASSERT_TRUE(host.Start(holdOpen, {win::ToUtf8(dir.Win(L"b.dwg")), "rw", "r"}));
    ASSERT_EQ(host.ReadLine(), "open");
    EXPECT_FALSE(locker.Lock(1, dir.Win(L"b.dwg"), true));
    // The same call that was just refused succeeds once the host is gone, so the failed attempt
    // left no trace that blocks a retry.
    host.Finish();
    EXPECT_TRUE(locker.Lock(1, dir.Win(L"b.dwg"), true));
}

TEST(FileLockerProcess, OneLockerPerProcessOutlivesItsLastUser) {
    // This holds only while nothing in the same process has left a process-wide locker behind.
    EXPECT_EQ(QorUtFileLocker::GetFileLocker(), nullptr);
    ASSERT_TRUE(QorUtFileLocker::InitFileLocker());
    auto locker = QorUtFileLocker::GetFileLocker();
    ASSERT_NE(locker, nullptr);
    // Initialising twice succeeds without replacing the locker, and the calls are not counted: the
    // single CloseFileLocker below is enough to make GetFileLocker return null.
    ASSERT_TRUE(QorUtFileLocker::InitFileLocker());
    EXPECT_EQ(QorUtFileLocker::GetFileLocker(), locker);  // still the same one

    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    dir.Write("a.dwg", "A");
    ASSERT_TRUE(locker->Lock(5, dir.Win(L"a.dwg"), true));
    QorUtFileLocker::CloseFileLocker();
    EXPECT_EQ(QorUtFileLocker::GetFileLocker(), nullptr);
    EXPECT_TRUE(locker->Locked(5));  // a user that still holds it keeps it working
    locker.reset();                  // the last user lets go: the locks end
    // Sharing mode 0 demands the file for this handle alone, so a single handle left over from the
    // lock would make the open fail.
    HANDLE h = CreateFileW(dir.Win(L"a.dwg").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

}  // namespace
