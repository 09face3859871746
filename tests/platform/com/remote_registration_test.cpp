// What a local server's registration writes to the classes root, and the ProgID lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/com/remote/registration.h"
#include "platform/win/registry.h"
#include "tests/platform/com/remote_idl.h"

namespace {

// Reads one string value, the key's default value when name is null. Failures come back as marker
// texts, so a test can tell a missing key from a missing value with a plain string comparison.
std::wstring Text(HKEY root, const std::wstring& key, const wchar_t* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != 0) return L"<no key>";
    wchar_t buffer[512] = {};
    // The size goes in as bytes, not characters, and the query overwrites it with the length of
    // the stored data.
    DWORD size = sizeof(buffer), type = 0;
    LSTATUS status = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (status != 0) return L"<no value>";
    return buffer;
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; dir_ then keeps
        // its own copy of the name.
        char pattern[] = "/tmp/qor-reg-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        win::SetRegistryFolder(dir_);
        // The space in the path matters: the command line has to come out with the program in
        // quotes and the arguments outside them.
        cls_ = com::remote::ClassFromCoclass(coclass::RemoteProbe(), LIBID_QorRemoteTest,
                                             L"\\opt\\my tools\\probe");
        cls_.arguments = L"--quiet";
        cls_.appId = com::MakeGuid("685B3011-6A05-4F97-9E7F-6F65D792ED44");
        cls_.appName = L"Probe5";
        cls_.appExeName = L"Probe5.EXE";
    }
    void TearDown() override {
        // Comes before the delete, so that the registry's folder is no longer the directory being
        // removed.
        win::SetRegistryFolder("");
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_;
    com::remote::LocalServerClass cls_;
};

TEST_F(RegistrationTest, RegServerWritesTheClassItsProgIdsAndItsAppId) {
    // HKEY_CLASSES_ROOT shows the user's and the machine's classes merged. Each round therefore
    // has to unregister at its end, or the second could pass on keys left by the first.
    for (bool perUser : {false, true}) {
        SCOPED_TRACE(perUser ? "per user" : "per machine");
        ASSERT_EQ(com::remote::RegisterLocalServer(cls_, perUser), S_OK);
        const std::wstring clsid = com::GuidToString(CLSID_RemoteProbe);
        const std::wstring key = L"CLSID\\" + clsid;
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key), L"RemoteProbe Class");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + L"\\LocalServer32"),
                  L"\"\\opt\\my tools\\probe\" --quiet");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + L"\\ProgID"), L"QorRemoteTest.RemoteProbe.1");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + L"\\VersionIndependentProgID"),
                  L"QorRemoteTest.RemoteProbe");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + L"\\TypeLib"), com::GuidToString(LIBID_QorRemoteTest));
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key, L"AppID"), com::GuidToString(cls_.appId));
        // The two ProgIDs are linked differently: the versioned one leads to the CLSID, while the
        // version-independent one names the current versioned ProgID in CurVer.
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"QorRemoteTest.RemoteProbe.1\\CLSID"), clsid);
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"QorRemoteTest.RemoteProbe\\CurVer"),
                  L"QorRemoteTest.RemoteProbe.1");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"AppID\\" + com::GuidToString(cls_.appId)), L"Probe5");
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"AppID\\Probe5.EXE", L"AppID"),
                  com::GuidToString(cls_.appId));
        // Where it went: the user's or the machine's classes.
        HKEY hive = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        EXPECT_EQ(Text(hive, L"Software\\Classes\\" + key), L"RemoteProbe Class");
        std::wstring command;
        ASSERT_EQ(com::remote::LocalServerCommand(CLSID_RemoteProbe, &command), S_OK);
        EXPECT_EQ(command, L"\"\\opt\\my tools\\probe\" --quiet");

        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(L"QorRemoteTest.RemoteProbe.1", &found), S_OK);
        EXPECT_EQ(found, CLSID_RemoteProbe);
        // Cleared so that the next lookup can't pass on the result of the one before.
        found = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(L"qorremotetest.remoteprobe", &found), S_OK)
            << "names without regard to case";
        EXPECT_EQ(found, CLSID_RemoteProbe);
        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(CLSID_RemoteProbe, &progId), S_OK);
        EXPECT_EQ(std::wstring(progId), L"QorRemoteTest.RemoteProbe.1");
        // ProgIDFromCLSID allocates the string with the task allocator, and the caller owns it.
        CoTaskMemFree(progId);

        ASSERT_EQ(com::remote::UnregisterLocalServer(cls_, perUser), S_OK);
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key), L"<no key>");
        // Expects the marker for a missing key, not a missing value: unregistering has to remove
        // the executable's whole AppID key.
        EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"AppID\\Probe5.EXE", L"AppID"), L"<no key>");
        EXPECT_EQ(CLSIDFromProgID(L"QorRemoteTest.RemoteProbe.1", &found), CO_E_CLASSSTRING);
        EXPECT_EQ(com::remote::LocalServerCommand(CLSID_RemoteProbe, &command), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(com::remote::UnregisterLocalServer(cls_, perUser), S_OK)
            << "nothing left to remove is no error";
    }
}

// Registers nothing, so the fresh registry folder of the fixture holds no class. The braced CLSID
// still succeeds because it is parsed and not looked up.
TEST_F(RegistrationTest, LookupsOfWhatIsNotRegistered) {
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(L"No.Such.Class", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(L"{F9EC3136-D0E4-4C1C-AD56-5CF39387D63E}", &found), S_OK)
        << "a braced CLSID stands for itself";
    EXPECT_EQ(found, CLSID_RemoteProbe);
    EXPECT_EQ(CLSIDFromProgID(L"{not a guid}", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &found), E_INVALIDARG);
    // Starts as a non-null dummy, so the null afterwards proves that the failing call cleared its
    // output.
    LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_RemoteProbe, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
}

TEST_F(RegistrationTest, TypeLibraries) {
    const com::idl::LibraryInfo& library = typelib::QorRemoteTest();
    ASSERT_EQ(com::remote::RegisterTypeLibrary(library, L"\\opt\\probe", true), S_OK);
    // Type libraries are keyed by LIBID and then by version. Below the version, 0 is the neutral
    // language and win64 the platform whose value is the file path.
    const std::wstring key = L"TypeLib\\" + com::GuidToString(LIBID_QorRemoteTest) + L"\\1.0";
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key), L"Remoting Test Library");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + L"\\0\\win64"), L"\\opt\\probe");
    ASSERT_EQ(com::remote::UnregisterTypeLibrary(library, true), S_OK);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key), L"<no key>");
}

}  // namespace
