// The server program's registration switches, run as the program itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "interfaces/harbinex20.h"
#include "platform/win/registry.h"
#include "tests/e2e/host_driver.h"
#include "tests/platform/win/file_test_util.h"

namespace {

// Runs the server program as a child process to register and then unregister itself, and checks
// the result by reading the registry from the test process. Both sides see the same entries
// because the fixture hands one temporary folder to the in-process registry layer and, through the
// environment, to the child. Lookups go through a helper that answers nullopt for a key or value
// that is absent, is not a REG_SZ or does not fit its buffer, so a lost entry shows up as a failed
// comparison.
std::optional<std::wstring> Value(const std::wstring& key, const wchar_t* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer), type = 0;
    LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The size is in bytes and counts the stored terminator: "Harbinex5" comes back as 10
    // characters, of which 9 are kept.
    return std::wstring(buffer, size / sizeof(wchar_t) - 1);
}

class ProgramRegistration : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no server starts without its
        // folders.
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(own.ok());
        // Must name the same folder as QOR_REGISTRY_DIR in RunServer, or Value would look where
        // the child never wrote.
        win::SetRegistryFolder(dir.Linux());
    }
    void TearDown() override { win::SetRegistryFolder(""); }
    // Runs the server program with one argument, the test's registry and folders of its own
    // for sockets and log; answers its exit code.
    int RunServer(const std::string& arg) const {
        return e2etest::RunProgram(e2etest::kHarbinex20, {arg},
                                   e2etest::EnvironmentWith({"QOR_REGISTRY_DIR=" + dir.Linux(),
                                                             "QOR_RUNTIME_DIR=" + own.Linux("runtime"),
                                                             "XDG_STATE_HOME=" + own.Linux("state")}))
            .exitCode;
    }
    qortest::TempFolder dir;  // the registry
    qortest::TempFolder own;
};

TEST_P(ProgramRegistration, WritesAndRemovesClassProgIdAppIdAndTypeLibrary) {
    const auto [reg, unreg] = GetParam();
    const std::wstring server = L"CLSID\\" + com::GuidToString(CLSID_QorPmServer);
    const std::wstring lib = L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20) + L"\\1.0";
    ASSERT_EQ(RunServer(reg), 0);
    EXPECT_NE(e2etest::ReadFile(own.Linux("state/qor/harbinex20.log")), "");  // not the user's log
    std::optional<std::wstring> local = Value(server + L"\\LocalServer32");
    ASSERT_TRUE(local.has_value());
    EXPECT_NE(local->find(L"harbinex20"), std::wstring::npos);
    EXPECT_EQ(Value(L"Harbinex20.QorPmServer\\CLSID"), com::GuidToString(CLSID_QorPmServer));
    EXPECT_EQ(Value(L"Harbinex20.QorPrProject.20\\CLSID"), com::GuidToString(CLSID_QorPrProject));
    // The id is taken from the class entry and kept, since the checks after unregistering still
    // need it to name the AppID key once the class is gone.
    std::optional<std::wstring> appid = Value(server, L"AppID");
    ASSERT_TRUE(appid.has_value());
    EXPECT_EQ(Value(L"AppID\\" + *appid), L"Harbinex5");
    EXPECT_EQ(Value(L"AppID\\Harbinex5.EXE", L"AppID"), appid);
    EXPECT_EQ(Value(lib), L"Harbinex 20.0 Type Library");

    ASSERT_EQ(RunServer(unreg), 0);
    EXPECT_FALSE(Value(server).has_value());
    EXPECT_FALSE(Value(L"Harbinex20.QorPmServer\\CLSID").has_value());
    EXPECT_FALSE(Value(L"AppID\\Harbinex5.EXE", L"AppID").has_value());
    EXPECT_FALSE(Value(L"AppID\\" + *appid).has_value());
    EXPECT_FALSE(Value(lib).has_value());
}

// Each pair mixes the "-" and "/" prefixes, so both are tried for registering and for
// unregistering. Each pair gets a new fixture, hence an empty registry.
INSTANTIATE_TEST_SUITE_P(Switches, ProgramRegistration,
                         ::testing::Values(std::make_pair("-RegServer", "/UnregServer"),
                                           std::make_pair("/RegServerPerUser", "-UnregServerPerUser")));

}  // namespace
