// The crash reporter: its counters in the registry store, the sender's command line, and real
// crashes of a forked child that write the dump, count the crash and run rivlet.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "server/crash_reporter.h"
#include "server/services.h"
#include "tests/platform/win/file_test_util.h"

namespace {

const std::wstring kUserKey = L"Software\\Bexmoor\\Pyrewell\\R24.0\\ACAD-1234:409";
const std::wstring kMachineKey = L"Software\\Bexmoor\\Pyrewell\\R24.0\\ACAD-1234:409";
const std::wstring kCounters = kUserKey + L"\\MiniDump";

void SetString(HKEY hive, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

template <class T>
T Number(const wchar_t* name) {
    HKEY key = nullptr;
    T value = 0;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCounters.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD size = sizeof value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}
DWORD Count(const wchar_t* name) { return Number<DWORD>(name); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t g_clock = 0;
uint64_t TestClock() { return g_clock; }

class CrashReporter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        win::SetRegistryFolder(dir_.Linux("registry"));
        std::filesystem::create_directories(dir_.Linux("host/QRP"));
        std::filesystem::create_directories(dir_.Linux("dumps"));
        SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"TorvLocation", dir_.Win(L"host"));
        SetString(HKEY_CURRENT_USER, kCounters, L"DmpFilePath", dir_.Win(L"dumps\\any.dmp"));
    }
    void TearDown() override {
        PdsCrashReporter::Stop();
        PdsCrashReporter::SetClockForTest(nullptr);
        win::SetRegistryFolder("");
    }
    void InstallSender() {
        std::filesystem::copy_file(QOR_RIVLET, dir_.Linux("host/QRP/rivlet"));
    }
    // Runs `crash` in a forked child that started the reporter; answers its wait status.
    int CrashChild(void (*crash)()) {
        pid_t child = fork();
        if (child == 0) {
            if (!PdsCrashReporter::Start(kUserKey, kMachineKey, L"24.0.49.0")) _exit(90);
            PdsCrashReporter::InstallExceptionFilter();
            crash();
            _exit(91);
        }
        int status = 0;
        waitpid(child, &status, 0);
        child_ = child;
        return status;
    }
    std::string Outbox() {
        std::string text;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir_.Linux("dumps/outbox"), ec))
            if (e.path().extension() == ".dmp") text += ReadAll(e.path().string());
        return text;
    }

    qortest::TempFolder dir_;
    pid_t child_ = 0;
};

TEST_F(CrashReporter, SessionsCleanClosesAndACrashAreCountedInTheStore) {
    InstallSender();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PdsCrashReporter::Start(kUserKey, kMachineKey, L"24.0"));
        PdsCrashReporter::Stop();
    }
    EXPECT_EQ(PdsCrashReporter::Current(), nullptr);
    int status = CrashChild([] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the process ends with the signal that crashed it";
    EXPECT_EQ(Count(L"PdsSessionStartCount"), 4u);
    EXPECT_EQ(Count(L"PdsSessionCleanCloseCount"), 3u);
    EXPECT_EQ(Count(L"PdsCrashCount"), 1u);
    EXPECT_GT(Number<uint64_t>(L"PdsAccumulatedCalUptime"), 0u);

    // rivlet got the report and moved the dump into its outbox.
    const std::string log = ReadAll(dir_.Linux("dumps/rivlet.log"));
    EXPECT_NE(log.find("ARG \"/COUNT\"\nARG \"1\""), std::string::npos) << log;
    std::string dumpArg;  // as rivlet quotes it
    for (char c : win::ToUtf8(dir_.Win(L"dumps\\pdsMinidump.dmp"))) dumpArg += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(log.find("ARG \"/DMP\"\nARG \"" + dumpArg + "\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("session_start_count=\\\"4\\\""), std::string::npos) << log;
    EXPECT_NE(log.find("SENT"), std::string::npos) << log;
    EXPECT_FALSE(dir_.Exists("dumps/pdsMinidump.dmp"));
    const std::string dump = Outbox();
    EXPECT_EQ(dump.rfind("QORDUMP 1\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("pid " + std::to_string(child_) + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("signal 11\nsigname SIGSEGV\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("backtrace\nframe 0x"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nend\n"), std::string::npos) << dump;
#if defined(__x86_64__)
    EXPECT_NE(dump.find("registers\nrip 0x"), std::string::npos) << dump;
#endif
}

TEST_F(CrashReporter, TheInvalidParameterPathAndAFaultReachTheHandler) {
    InstallSender();
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
        const char* exception;
    };
    const Case cases[] = {
        {"CrashProcess", [] { QorPmDefaultServices().CrashProcess(); }, SIGABRT, "exception 0x00000000e0000001"},
        {"fault", [] { raise(SIGBUS); }, SIGBUS, "exception 0x0000000000000000"},
    };
    DWORD crashes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = CrashChild(c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(Count(L"PdsCrashCount"), ++crashes);
        EXPECT_NE(Outbox().find(c.exception), std::string::npos);
        std::filesystem::remove_all(dir_.Linux("dumps/outbox"));
    }
}

TEST_F(CrashReporter, AMissingSenderOrDumpFolderStillCountsTheCrash) {
    std::filesystem::remove_all(dir_.Linux("dumps"));
    std::filesystem::create_directories(dir_.Linux("elsewhere"));
    int status = CrashChild([] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(Count(L"PdsCrashCount"), 1u);
    EXPECT_EQ(Count(L"PdsSessionStartCount"), 1u);
}

TEST_F(CrashReporter, WithoutADumpPathOrKeysThereIsNoReporterAndNothingIsCounted) {
    EXPECT_FALSE(PdsCrashReporter::Start(L"", kMachineKey, L"24.0"));
    EXPECT_FALSE(PdsCrashReporter::Start(kUserKey, kMachineKey, L""));
    SetString(HKEY_CURRENT_USER, kCounters, L"DmpFilePath", L"nofolder.dmp");
    EXPECT_FALSE(PdsCrashReporter::Start(kUserKey, kMachineKey, L"24.0"));
    EXPECT_EQ(PdsCrashReporter::Current(), nullptr);
    EXPECT_EQ(Count(L"PdsSessionStartCount"), 0u);
}

TEST_F(CrashReporter, TheCommandLineDescribesProductSessionAndDump) {
    struct Case {
        const wchar_t* version;
        const wchar_t* reported;
    };
    const Case cases[] = {
        {L"24.0", L"24.0"},                // fewer than 6 characters: unchanged
        {L"24.0.49", L"24.0.49(x64)"},     // longer: (x64) appended
        {L"24.0 (X64)", L"24.0 (X64)"},    // already there, in any letter case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.version));
        PdsCrashReporter r;
        ASSERT_TRUE(r.Init(kUserKey, kMachineKey, c.version));
        const std::wstring line = r.BuildCommandLine();
        EXPECT_NE(line.find(L"build_version=\\\"" + std::wstring(c.reported) + L"\\\""), std::wstring::npos) << win::ToUtf8(line);
    }
    PdsCrashReporter r;
    ASSERT_TRUE(r.Init(kUserKey, kMachineKey, L"24.0"));
    r.crashCount = 7;
    r.accumulatedCalUptime = 123456789;
    const std::wstring line = r.BuildCommandLine();
    const std::wstring host = dir_.Win(L"host\\");
    const std::wstring expectedTail =
        L" /APPLOCALEID 1033 /DMP \"" + dir_.Win(L"dumps\\pdsMinidump.dmp") + L"\" /NTKTOKEN \"" + host +
        L"en-US\\NTK\\ntkconfig.xml\" /CADSETTINGSPATH " + kUserKey + L"\\Bexmoor\\Pyrewell /SERIALNUM " +
        PdsCrashReporter::kPlaceholderSerial + L" /CALUPTIME 123456789 /COUNT 7 /SAMPLEDESCALTPATH \"" + host +
        L"en-US\\QRP\\exampleDesc.htm\" ";
    ASSERT_GE(line.size(), expectedTail.size());
    EXPECT_EQ(line.substr(line.size() - expectedTail.size()), expectedTail);
    EXPECT_EQ(line.rfind(L"/APPXML \"<AppInformation name=\\\"Harbinex\\\" version=\\\" PDS\\\" />"
                         L"<ProductInformation name=\\\"Torvane\\\" build_version=\\\"24.0\\\" "
                         L"registry_version=\\\"24.0\\\" install_id_string=\\\"ACAD-1234:409\\\" "
                         L"registry_localeID=\\\"1033\\\" uptime=\\\"0\\\" session_start_count=\\\"4\\\" "
                         L"session_clean_close_count=\\\"0\\\" current_session_length=\\\"0\\\"  />\" ",
                         0),
              0u)
        << win::ToUtf8(line);
    // The folder from "TorvLocation" gets its backslash before QRP.
    EXPECT_EQ(r.SenderPath(), dir_.Win(L"host\\QRP\\rivlet.exe"));
}

TEST_F(CrashReporter, MachineValuesReplaceTheDefaults) {
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"LocaleID", L"407");
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"SerialNumber", L"123-45678901");
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"NtkLocation", L"C:\\Ntk");
    PdsCrashReporter r;
    ASSERT_TRUE(r.Init(kUserKey, kMachineKey, L"24.0"));
    EXPECT_EQ(r.localeId, 0x407u);
    const std::wstring line = r.BuildCommandLine();
    EXPECT_NE(line.find(L"/APPLOCALEID 1031 "), std::wstring::npos);
    EXPECT_NE(line.find(L"/SERIALNUM 123-45678901 "), std::wstring::npos);
    EXPECT_NE(line.find(L"/NTKTOKEN \"C:\\Ntk\\NTK\\ntkconfig.xml\" "), std::wstring::npos);
}

TEST_F(CrashReporter, ASessionOfTwentyMinutesAddsItsCalendarTime) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
    const uint64_t twentyMinutes = 20ull * 60 * 10000000;
    g_clock = ((uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime) + twentyMinutes;
    PdsCrashReporter::SetClockForTest(TestClock);
    SetString(HKEY_CURRENT_USER, kCounters, L"DmpFilePath", dir_.Win(L"dumps\\any.dmp"));
    ASSERT_TRUE(PdsCrashReporter::Start(kUserKey, kMachineKey, L"24.0"));
    PdsCrashReporter* r = PdsCrashReporter::Current();
    r->AccumulateUptimes();
    EXPECT_EQ(r->currentSessionLength, 1200u);
    EXPECT_EQ(Number<uint64_t>(L"PdsAccumulatedCalUptime"), twentyMinutes);
    EXPECT_NE(r->BuildCommandLine().find(L"current_session_length=\\\"1200\\\""), std::wstring::npos);
    PdsCrashReporter::Stop();
    EXPECT_EQ(Number<uint64_t>(L"PdsAccumulatedCalUptime"), 2 * twentyMinutes);
    EXPECT_EQ(Count(L"PdsSessionCleanCloseCount"), 1u);
}

}  // namespace
