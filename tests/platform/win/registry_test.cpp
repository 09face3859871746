/*
 * Checks the registry layer against a throwaway text store, from single values up to several
 * processes writing at once. The fixture points QOR_REGISTRY_DIR at a new temporary folder before
 * a test body runs, so this process and the helpers it starts share one store and the real one
 * stays untouched. Tests write through one handle and read back through another handle, another
 * process or the text file itself. The last two tests skip the fixture: one feeds text straight to
 * the parser, the other changes the environment to see which setting decides the folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/linux/registry_store.h"
#include "platform/win/registry.h"
#include "process_support.h"

namespace {

using qortest::Helper;
using qortest::ReadFile;

const wchar_t* const kKey = L"Software\\Bexmoor\\Pyrewell\\R1.0\\Install\\MiniDump";

// Each test gets its own store, also for the helper programs it starts.
class Registry : public testing::Test {
protected:
    // The assertions here are fatal, and gtest skips the test body after a fatal failure in SetUp,
    // so no test writes to the registry unless the redirection has been proved to work.
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // An environment variable is used rather than win::SetRegistryFolder because child
        // processes inherit the environment, while a setting held in this process would not reach
        // reg_child.
        setenv("QOR_REGISTRY_DIR", folder_.path().c_str(), 1);
        ASSERT_EQ(win::RegistryFolder(), folder_.path());
    }
    void TearDown() override { unsetenv("QOR_REGISTRY_DIR"); }

    // Uses EXPECT because the fatal gtest macros need a function returning void. A failed create
    // is therefore recorded, but the test goes on with whatever handle came back.
    static HKEY Create(HKEY root, const wchar_t* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    static LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD v) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    // The byte count includes the terminator, as the registry expects for strings. With the
    // four-byte wchar_t used here, L"409" is stored as (3 + 1) * 4 = 16 bytes.
    static LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& s, DWORD type = REG_SZ) {
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(s.c_str()),
                              DWORD((s.size() + 1) * sizeof(wchar_t)));
    }
    // Returns 0 when the read fails, which looks the same as a stored 0. A caller that must tell
    // the two apart has to pass rc. The type is checked only on success, since a failed query need
    // not set it.
    static DWORD GetDword(HKEY key, const wchar_t* name, LSTATUS* rc = nullptr) {
        DWORD v = 0, type = 0, size = sizeof v;
        LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (rc) *rc = r;
        if (r == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_DWORD);
        }
        return v;
    }
    // Reads in two calls: the first, without a buffer, asks for the size in bytes, and the second
    // fills a string of that size. A failed first call gives the marker <missing> instead of a
    // test failure, so the caller's comparison reports it.
    static std::wstring GetString(HKEY key, const wchar_t* name) {
        DWORD size = 0, type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return L"<missing>";
        std::wstring s(size / sizeof(wchar_t), L'\0');
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size),
                  ERROR_SUCCESS);
        // Removes one terminator and no more, so a string that holds a null inside, such as the
        // three characters a, null, b, comes back with its full length.
        if (!s.empty() && s.back() == 0) s.pop_back();
        return s;
    }
    std::string File(const char* name) const { return folder_.path() + "/" + name; }

    qortest::TempFolder folder_;
};

TEST_F(Registry, ValuesOfEveryTypeRoundTrip) {
    DWORD disposition = 0;
    HKEY key = Create(HKEY_CURRENT_USER, kKey, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Needs more than 32 bits, so a value cut to a DWORD on its way through the store would not
    // compare equal.
    const uint64_t uptime = 0x123456789ABCULL;
    // The leading zero would end the data at once if it were handled as a C string, and 0xFF is
    // not valid UTF-8, so the bytes must be kept as raw binary.
    const BYTE blob[] = {0, 1, 2, 0xFF};
    // The explicit length 3 is needed: without it the constructor would stop at the embedded null
    // and the test would store just "a".
    const std::wstring withNul(L"a\0b", 3);
    ASSERT_EQ(SetDword(key, L"PdsCrashCount", 3), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"PdsAccumulatedUptime", 0, REG_QWORD,
                             reinterpret_cast<const BYTE*>(&uptime), 8),
              ERROR_SUCCESS);
    // The tab, the line feed and the percent sign all have a meaning in the text store, as field
    // separator, line end and start of an escape. The literal %41 must come back as it is and not
    // be decoded to the letter A.
    ASSERT_EQ(SetString(key, L"DmpFilePath", L"C:\\Dumps\\x\t%41\n\u00e4\u20ac.dmp"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"Home", L"%HOME%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"Inner", withNul), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, nullptr, L"default"), ERROR_SUCCESS);
    RegCloseKey(key);

    // Read back through a new handle, as another session would.
    HKEY read = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &read), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(read, L"PdsCrashCount"), 3u);
    uint64_t q = 0;
    DWORD type = 0, size = sizeof q;
    ASSERT_EQ(RegQueryValueExW(read, L"PdsAccumulatedUptime", nullptr, &type,
                               reinterpret_cast<BYTE*>(&q), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(q, uptime);
    EXPECT_EQ(GetString(read, L"DmpFilePath"), L"C:\\Dumps\\x\t%41\n\u00e4\u20ac.dmp");
    // REG_EXPAND_SZ is stored and returned unexpanded; replacing %HOME% is left to the caller.
    EXPECT_EQ(GetString(read, L"Home"), L"%HOME%\\x");
    EXPECT_EQ(GetString(read, L"Inner"), withNul);
    EXPECT_EQ(GetString(read, L""), L"default");
    BYTE back[8] = {};
    // The buffer is larger than the data on purpose: the call has to lower size from 8 to the 4
    // bytes really stored.
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExW(read, L"Blob", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(back, blob, sizeof blob), 0);

    // Sizes: a query without buffer, a buffer too small, a value that is not there.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(read, L"DmpFilePath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // The size counts bytes and includes the terminator. The string has 21 characters, so with a
    // four-byte wchar_t the answer is (21 + 1) * 4 = 88.
    EXPECT_EQ(size,
              (std::wstring(L"C:\\Dumps\\x\t%41\n\u00e4\u20ac.dmp").size() + 1) * sizeof(wchar_t));
    DWORD tiny = 0;
    // Two bytes cannot hold a DWORD. The call must fail with ERROR_MORE_DATA and still report the
    // 4 bytes needed, so that a caller can retry with a larger buffer.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(read, L"PdsCrashCount", nullptr, &type,
                               reinterpret_cast<BYTE*>(&tiny), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    LSTATUS rc = 0;
    GetDword(read, L"PdsSessionStartCount", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(read);

    // The store is plain text that names what it holds.
    const std::string text = ReadFile(File("HKEY_CURRENT_USER.txt"));
    // Pins the file format itself: tab-separated fields, K lines for keys, V lines for values, and
    // DWORDs as eight hex digits. Changing the writer breaks these checks even if reading back
    // still works.
    EXPECT_NE(text.find("K\tSoftware\\Bexmoor\\Pyrewell\\R1.0\\Install\\MiniDump\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("V\tPdsCrashCount\tdword\t0x00000003\n"), std::string::npos) << text;
}

TEST_F(Registry, KeysAndValuesIgnoreCase) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Vendor\\Product");
    ASSERT_EQ(SetDword(key, L"PdsSessionStartCount", 4), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY upper = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\vendor\\PRODUCT", 0, KEY_ALL_ACCESS, &upper),
              ERROR_SUCCESS);
    EXPECT_EQ(GetDword(upper, L"pdssessionstartcount"), 4u);
    // Writing under another case changes the same value and keeps the first spelling.
    ASSERT_EQ(SetDword(upper, L"PDSSESSIONSTARTCOUNT", 5), ERROR_SUCCESS);
    wchar_t name[64];
    DWORD nameSize = 64, type = 0;
    ASSERT_EQ(RegEnumValueW(upper, 0, name, &nameSize, nullptr, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, L"PdsSessionStartCount");
    // Index 1 being past the end proves that the write in capitals replaced the value and did not
    // add a second one beside it.
    EXPECT_EQ(RegEnumValueW(upper, 1, name, &nameSize, nullptr, &type, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(GetDword(upper, L"PdsSessionStartCount"), 5u);
    RegCloseKey(upper);

    DWORD disposition = 0;
    // Vendor was never created by name, only as a step on the way to Product, yet it must count as
    // an existing key here.
    HKEY again = Create(HKEY_CURRENT_USER, L"software\\VENDOR", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The size goes in as the buffer's capacity in characters and comes out as the length without
    // the terminator, 7 for "Product". It has to be set again before each use; the 3 below is then
    // too small for the 8 characters needed.
    nameSize = 64;
    ASSERT_EQ(RegEnumKeyExW(again, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, L"Product");
    EXPECT_EQ(nameSize, 7u);
    nameSize = 3;
    EXPECT_EQ(RegEnumKeyExW(again, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    RegCloseKey(again);
}

TEST_F(Registry, ValuesCrossProcesses) {
    // Written by another process, read here.
    ASSERT_EQ(qortest::Run(Helper("reg_child"),
                           L"reg_child set \"Software\\Vendor\\Shared\" TorvLocation sz "
                           L"\"C:\\Program Files\\Torvane\""),
              0u);
    ASSERT_EQ(qortest::Run(Helper("reg_child"),
                           L"reg_child set Software\\Vendor\\Shared PdsCrashCount dword 7"),
              0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\vendor\\shared", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, L"TorvLocation"), L"C:\\Program Files\\Torvane");
    EXPECT_EQ(GetDword(key, L"PdsCrashCount"), 7u);

    // Written here, read by another process; the open handle sees the other's change.
    const uint64_t big = 12000000000ULL;
    // 12000000000 is above the 32-bit limit of 4294967295, so the helper can print it correctly
    // only if all 64 bits reached the store.
    ASSERT_EQ(RegSetValueExW(key, L"PdsAccumulatedCalUptime", 0, REG_QWORD,
                             reinterpret_cast<const BYTE*>(&big), 8),
              ERROR_SUCCESS);
    const std::string out = File("out.txt");
    ASSERT_EQ(qortest::Run(Helper("reg_child"),
                           L"reg_child get SOFTWARE\\VENDOR\\SHARED pdsaccumulatedcaluptime " +
                               win::FromUtf8(out)),
              0u);
    EXPECT_EQ(ReadFile(out), "qword 12000000000");
    ASSERT_EQ(qortest::Run(Helper("reg_child"),
                           L"reg_child set Software\\Vendor\\Shared PdsCrashCount dword 8"),
              0u);
    // The handle was opened before the helper wrote 8. Reading 8 and not 7 shows that a handle
    // refers to the key in the store and is not a snapshot taken when it was opened.
    EXPECT_EQ(GetDword(key, L"PdsCrashCount"), 8u);
    RegCloseKey(key);
    // The helper passes the registry error on as its exit code, which lets the test tell a missing
    // value from any other failure.
    EXPECT_EQ(qortest::Run(Helper("reg_child"),
                           L"reg_child get Software\\Vendor\\Shared Missing " + win::FromUtf8(out)),
              DWORD(ERROR_FILE_NOT_FOUND));
}

// Six writers fill one key at the same time: four processes and two threads of this one. Their
// value names differ by prefix, so no write may replace another, and any update lost between
// reading and rewriting the store shows up as a missing value.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
    constexpr int kChildren = 4;
    constexpr int kEach = 25;
    std::vector<PROCESS_INFORMATION> children(kChildren);
    for (int i = 0; i < kChildren; ++i)
        ASSERT_TRUE(qortest::Start(Helper("reg_child"),
                                   L"reg_child many Software\\Busy p" + std::to_wstring(i) + L" " +
                                       std::to_wstring(kEach),
                                   children[size_t(i)]));
    // This process writes at the same time, from two threads.
    auto writer = [](const wchar_t* prefix) {
        // Each thread opens its own handle to the same key, so the threads share the store but no
        // handle.
        HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Busy");
        for (int j = 0; j < kEach; ++j)
            EXPECT_EQ(SetDword(key, (std::wstring(prefix) + L"_" + std::to_wstring(j)).c_str(),
                               DWORD(j)),
                      ERROR_SUCCESS);
        RegCloseKey(key);
    };
    std::thread a(writer, L"ta"), b(writer, L"tb");
    a.join();
    b.join();
    // All children must have ended before the values are counted, or a slow writer would look like
    // a lost update. An exit code of 0 is checked too, so that a helper's own failure is reported
    // as such.
    for (auto& pi : children) {
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Busy", 0, KEY_READ, &key), ERROR_SUCCESS);
    int found = 0;
    for (const std::wstring prefix : {L"p0", L"p1", L"p2", L"p3", L"ta", L"tb"}) {
        for (int j = 0; j < kEach; ++j) {
            LSTATUS rc = 0;
            const DWORD v = GetDword(key, (prefix + L"_" + std::to_wstring(j)).c_str(), &rc);
            // Both conditions are needed. For j = 0 a missing value would also give v == 0, so
            // without the check of rc it would be counted as found.
            if (rc == ERROR_SUCCESS && v == DWORD(j)) ++found;
        }
    }
    // Four children and two threads with 25 values each make (4 + 2) * 25 = 150.
    EXPECT_EQ(found, (kChildren + 2) * kEach);
    RegCloseKey(key);
}

TEST_F(Registry, BadInputGivesClearCodes) {
    // Starts with a value that is not null, so that the null check after the loop shows a failing
    // call has cleared it.
    HKEY key = reinterpret_cast<HKEY>(uintptr_t(1));
    // Predefined roots are 32-bit numbers sign-extended to pointer size. Here 0x80000005 becomes
    // 0xFFFFFFFF80000005 on a 64-bit system, so the value has the shape of a root but is one the
    // layer does not accept.
    const HKEY unknownRoot = reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000005u)));
    // The registry calls run while this array is being initialised, from top to bottom; the loop
    // below only compares the results. A new case must therefore not depend on anything done in
    // the loop.
    struct {
        const char* what;
        LSTATUS got;
        LSTATUS want;
    } cases[] = {
        {"unknown root", RegOpenKeyExW(unknownRoot, L"Software", 0, KEY_READ, &key),
         LSTATUS(ERROR_INVALID_HANDLE)},
        {"unknown root, create",
         RegCreateKeyExW(unknownRoot, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
         LSTATUS(ERROR_INVALID_HANDLE)},
        {"leading backslash", RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &key),
         LSTATUS(ERROR_BAD_PATHNAME)},
        {"empty component",
         RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, &key, nullptr),
         LSTATUS(ERROR_BAD_PATHNAME)},
        {"no result pointer", RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, nullptr),
         LSTATUS(ERROR_INVALID_PARAMETER)},
        {"missing key", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Nobody", 0, KEY_READ, &key),
         LSTATUS(ERROR_FILE_NOT_FOUND)},
        {"dword of 3 bytes",
         RegSetValueExW(HKEY_CURRENT_USER, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>("abc"), 3),
         LSTATUS(ERROR_INVALID_PARAMETER)},
        {"qword of 4 bytes",
         RegSetValueExW(HKEY_CURRENT_USER, L"x", 0, REG_QWORD, reinterpret_cast<const BYTE*>("abcd"), 4),
         LSTATUS(ERROR_INVALID_PARAMETER)},
        {"string of odd bytes",
         RegSetValueExW(HKEY_CURRENT_USER, L"x", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdef"), 6),
         LSTATUS(ERROR_INVALID_PARAMETER)},
        {"data missing", RegSetValueExW(HKEY_CURRENT_USER, L"x", 0, REG_BINARY, nullptr, 4),
         LSTATUS(ERROR_INVALID_PARAMETER)},
        {"closed handle", RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x12345678))),
         LSTATUS(ERROR_INVALID_HANDLE)},
        {"delete a missing value", RegDeleteValueW(HKEY_CURRENT_USER, L"never"),
         LSTATUS(ERROR_FILE_NOT_FOUND)},
        {"delete a missing key", RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Never"),
         LSTATUS(ERROR_FILE_NOT_FOUND)},
        {"delete a root", RegDeleteKeyW(HKEY_CURRENT_USER, L""), LSTATUS(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(key, nullptr);  // failures clear the result

    // A handle after RegCloseKey is dead.
    HKEY k = Create(HKEY_CURRENT_USER, L"Software\\Closed");
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // No key is opened between the close and these two calls, so the old handle value cannot have
    // been given to another key in the meantime.
    EXPECT_EQ(SetDword(k, L"v", 1), LSTATUS(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(k), LSTATUS(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, AccessRightsOfAHandle) {
    HKEY machine = Create(HKEY_LOCAL_MACHINE, L"Software\\Vendor");
    ASSERT_EQ(SetString(machine, L"LocaleID", L"409"), ERROR_SUCCESS);
    RegCloseKey(machine);
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vendor", 0, KEY_READ, &readOnly),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(readOnly, L"LocaleID"), L"409");
    // Rights are fixed when the handle is opened. The same key could be written through the
    // earlier KEY_ALL_ACCESS handle, but this one has to refuse setting, deleting and creating
    // below it.
    EXPECT_EQ(SetDword(readOnly, L"LocaleID", 1), LSTATUS(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValueW(readOnly, L"LocaleID"), LSTATUS(ERROR_ACCESS_DENIED));
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(readOnly, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              LSTATUS(ERROR_ACCESS_DENIED));
    RegCloseKey(readOnly);
    HKEY writeOnly = nullptr;
    // KEY_SET_VALUE does not include the right to query, so even asking for a size is refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vendor", 0, KEY_SET_VALUE, &writeOnly),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(writeOnly, L"LocaleID", nullptr, nullptr, nullptr, &size),
              LSTATUS(ERROR_ACCESS_DENIED));
    RegCloseKey(writeOnly);
    // The two hives are separate stores.
    HKEY user = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vendor", 0, KEY_READ, &user),
              LSTATUS(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, DeletingKeys) {
    // This handle stays open through the whole test, so the steps below also show that deleting
    // keys under it leaves it usable.
    HKEY top = Create(HKEY_CURRENT_USER, L"Software\\Tree");
    HKEY leaf = Create(HKEY_CURRENT_USER, L"Software\\Tree\\A\\B");
    ASSERT_EQ(SetDword(leaf, L"v", 1), ERROR_SUCCESS);
    // RegDeleteKeyW removes a single key and refuses one that has children. A was created on the
    // way to B, so B has to go first.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\A"),
              LSTATUS(ERROR_ACCESS_DENIED));  // has sub-keys
    // The path is relative to the handle and matches without regard to case, so this removes B and
    // leaves A in place.
    ASSERT_EQ(RegDeleteKeyW(top, L"a\\b"), ERROR_SUCCESS);
    // A handle to a deleted key fails from then on.
    LSTATUS rc = 0;
    // The error must be ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE: the handle itself is still
    // open and has yet to be closed, only its key is gone.
    GetDword(leaf, L"v", &rc);
    EXPECT_EQ(rc, LSTATUS(ERROR_KEY_DELETED));
    EXPECT_EQ(SetDword(leaf, L"v", 2), LSTATUS(ERROR_KEY_DELETED));
    HKEY below = nullptr;
    EXPECT_EQ(RegOpenKeyExW(leaf, L"C", 0, KEY_READ, &below), LSTATUS(ERROR_KEY_DELETED));
    EXPECT_EQ(RegCreateKeyExW(leaf, L"C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
              LSTATUS(ERROR_KEY_DELETED));
    RegCloseKey(leaf);

    // Builds two levels below A again, so that RegDeleteTreeW has to remove B and C along with A,
    // where RegDeleteKeyW refused.
    Create(HKEY_CURRENT_USER, L"Software\\Tree\\A\\B\\C");
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tree\\A"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tree\\A", 0, KEY_READ, &below),
              LSTATUS(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(SetDword(top, L"kept", 1), ERROR_SUCCESS);
    RegCloseKey(top);
}

// HKEY_CLASSES_ROOT is a merged view of Software\Classes in both hives. The test registers a class
// for the machine first and for the user second, and watches one open view handle change its
// answer.
TEST_F(Registry, ClassesRootPrefersTheUsersClasses) {
    const wchar_t* clsid = L"CLSID\\{6B1E0D2A-0000-4000-8000-000000000001}\\LocalServer32";
    HKEY machine = Create(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + clsid).c_str());
    ASSERT_EQ(SetString(machine, nullptr, L"/opt/qor/machine"), ERROR_SUCCESS);
    RegCloseKey(machine);
    HKEY view = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, clsid, 0, KEY_READ, &view), ERROR_SUCCESS);
    EXPECT_EQ(GetString(view, nullptr), L"/opt/qor/machine");

    // A per-user registration of the same class wins, on the handle already open too.
    HKEY user = Create(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + clsid).c_str());
    ASSERT_EQ(SetString(user, nullptr, L"/home/ann/qor"), ERROR_SUCCESS);
    RegCloseKey(user);
    // The view was opened when the user's key did not exist yet, so the choice of hive has to be
    // made at each read and not once at opening.
    EXPECT_EQ(GetString(view, nullptr), L"/home/ann/qor");
    RegCloseKey(view);

    // New keys under the view go to the machine's classes; enumeration lists both.
    HKEY made = Create(HKEY_CLASSES_ROOT, L"Qor.Server\\CLSID");
    RegCloseKey(made);
    HKEY check = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\qor.server\\clsid", 0,
                            KEY_READ, &check),
              ERROR_SUCCESS);
    RegCloseKey(check);
    std::vector<std::wstring> names;
    wchar_t name[128];
    for (DWORD i = 0;; ++i) {
        // Reset in every round because the call overwrites it with the length of the name;
        // otherwise the next, longer name would not fit.
        DWORD size = 128;
        if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    // CLSID exists in both hives but must be listed once, while Qor.Server comes from the
    // machine's hive alone. The comparison also fixes the order of the names.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"CLSID", L"Qor.Server"}));
}

TEST_F(Registry, ACorruptStoreFailsAndIsKept) {
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\X");
    RegCloseKey(key);
    const std::string path = File("HKEY_CURRENT_USER.txt");
    {
        // The inner block closes the stream, which flushes the text to disk before the registry
        // reads it. The file is replaced behind the layer's back, so the next call has to read it
        // afresh to notice the damage.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "qor-registry 1\nK\tSoftware\nV\tbroken\n";
    }
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &opened),
              LSTATUS(ERROR_BADDB));
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, L"v", 1), LSTATUS(ERROR_BADDB));
    // A write that ends in ERROR_BADDB must leave the file byte for byte as it was, so that its
    // contents can still be rescued by hand.
    EXPECT_EQ(ReadFile(path), "qor-registry 1\nK\tSoftware\nV\tbroken\n");
    // The other hive is not touched by it.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_SUCCESS);
}

TEST(RegistryText, ParsesWhatItWritesAndRefusesDamage) {
    using namespace win::detail::reg;
    Key root;
    // Covers a comment line, the root as a key with an empty path, the default value with an empty
    // name, and escapes in a key, a value name and data. For example, %09 is a tab and %25 a
    // percent sign.
    const char* good =
        "qor-registry 1\n"
        "# a comment\n"
        "K\t\n"
        "V\t\tsz\troot default\n"
        "K\tSoftware\\A%09B\n"
        "V\tn%25\texpand_sz\t%25PATH%25\n"
        "V\tq\tqword\t0x0000000000000010\n"
        "V\tb\thex(3)\t00ff\n";
    ASSERT_EQ(Parse(good, root), ERROR_SUCCESS);
    // The path is given as separate, already decoded components. "a\tb" has to match the key
    // written as A%09B, both in its escape and in its case.
    Key* k = FindPath(root, {L"software", L"a\tb"});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->values.at(L"n%").type, REG_EXPAND_SZ);
    Key again;
    ASSERT_EQ(Parse(Serialize(root), again), ERROR_SUCCESS);
    // Compares two serialised forms and not the input text, so the comment line and the order of
    // the input need not survive; what is written must stay the same when parsed and written
    // again.
    EXPECT_EQ(Serialize(again), Serialize(root));

    const char* bad[] = {
        "qor-registry 2\n",
        "K\tSoftware\n",                              // no header
        "qor-registry 1\nV\tx\tdword\t0x00000001\n",  // value before any key
        "qor-registry 1\nK\tA\\\\B\n",                // empty component
        "qor-registry 1\nK\tA\nV\tx\tdword\t1\n",     // number not in hex form
        "qor-registry 1\nK\tA\nV\tx\tdword\t0x0000000g\n",
        "qor-registry 1\nK\tA\nV\tx\thex(3)\t0\n",  // odd hex
        "qor-registry 1\nK\tA\nV\tx\tsz\t%4\n",     // cut escape
        "qor-registry 1\nK\tA\nV\tx\tnumber\t1\n",  // unknown type
        "qor-registry 1\nK\tA\nV\tx\tsz\n",         // field missing
    };
    for (const char* text : bad) {
        // A new root for each text keeps anything a failed parse may leave behind from affecting
        // the next case.
        Key r;
        EXPECT_EQ(Parse(text, r), ERROR_BADDB) << text;
    }
}

// Walks through the sources in order of rank: a folder set by the program beats QOR_REGISTRY_DIR,
// which beats XDG_CONFIG_HOME, which beats .config under HOME. With the last two, qor/registry is
// appended; the first two are used as given.
TEST(RegistryFolder, FollowsTheSettings) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once because the pointer from getenv may become invalid when the environment is
    // changed below.
    const std::string keep = saved ? saved : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("QOR_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", "/tmp/qor-xdg", 1);
    EXPECT_EQ(win::RegistryFolder(), "/tmp/qor-xdg/qor/registry");
    setenv("QOR_REGISTRY_DIR", "/tmp/qor-reg", 1);
    EXPECT_EQ(win::RegistryFolder(), "/tmp/qor-reg");
    win::SetRegistryFolder("/tmp/qor-set");
    EXPECT_EQ(win::RegistryFolder(), "/tmp/qor-set");
    // Has to come before the last check, because a folder set by the program outranks the
    // environment and would hide the one derived from HOME.
    win::SetRegistryFolder("");
    unsetenv("QOR_REGISTRY_DIR");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/tmp/qor-home", 1);
    EXPECT_EQ(win::RegistryFolder(), "/tmp/qor-home/.config/qor/registry");
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
}

}  // namespace
