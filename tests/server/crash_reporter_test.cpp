// The crash reporter: its counters in the registry store, the sender's arguments, and real
// crashes of a forked child that write the dump and run rivlet, which keeps the counters.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

template <class T>
T Number(const wchar_t* name) {
    HKEY key = nullptr;
    T value = 0;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCounters.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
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
const qortest::TempFolder* g_dir = nullptr;  // the test's folder, for a crashing child
uint64_t TestClock() { return g_clock; }

class CrashReporter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        g_dir = &dir_;
        setenv("XDG_STATE_HOME", dir_.Linux("state").c_str(), 1);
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
        unsetenv("XDG_STATE_HOME");
    }
    void InstallSender() { std::filesystem::copy_file(QOR_RIVLET, dir_.Linux("host/QRP/rivlet")); }
    // Runs `crash` in a forked child that started the reporter for the user key; answers its
    // wait status. A child still running after 60 s has hung in its handler: it is killed and
    // the status says so (SIGKILL). With filterOnAThread the filter is installed by a thread
    // that has an alternate signal stack (the sanitizers give every thread one; elsewhere the
    // thread makes its own) and ends before the crash: exit status 92 when the filter replaced
    // that stack.
    int CrashChild(void (*crash)(), const std::wstring& userKey = kUserKey,
                   bool filterOnAThread = false) {
        pid_t child = fork();
        if (child == 0) {
            if (!PdsCrashReporter::Start(userKey, kMachineKey, L"24.0.49.0")) _exit(90);
            if (filterOnAThread) {
                bool kept = false;
                std::thread([&] {
                    static char own[64 * 1024];
                    stack_t before{};
                    sigaltstack(nullptr, &before);
                    const bool made = (before.ss_flags & SS_DISABLE) != 0;
                    if (made) {
                        before.ss_sp = own;
                        before.ss_size = sizeof own;
                        before.ss_flags = 0;
                        sigaltstack(&before, nullptr);
                    }
                    PdsCrashReporter::InstallExceptionFilter();
                    stack_t after{};
                    kept = sigaltstack(nullptr, &after) == 0 && after.ss_sp == before.ss_sp;
                    if (made) {
                        stack_t off{};
                        off.ss_flags = SS_DISABLE;
                        sigaltstack(&off, nullptr);
                    }
                }).join();
                if (!kept) _exit(92);
            } else {
                PdsCrashReporter::InstallExceptionFilter();
            }
            crash();
            _exit(91);
        }
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        child_ = child;
        return status;
    }
    // rivlet's log in the folder.
    std::string Log(const std::string& folder = "dumps") {
        return ReadAll(dir_.Linux(folder + "/rivlet.log"));
    }
    // The arguments rivlet recorded, in order.
    std::vector<std::string> RecordedArgs(const std::string& folder = "dumps") {
        std::vector<std::string> args;
        std::istringstream in(Log(folder));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ARG ", 0) == 0) args.push_back(Unquote(line.substr(4)));
        return args;
    }
    static std::string Unquote(const std::string& q) {
        std::string out;
        for (size_t i = 1; i + 1 < q.size(); ++i) {
            if (q[i] == '\\' && i + 2 < q.size()) ++i;
            out += q[i];
        }
        return out;
    }
    std::string Outbox(const std::string& folder = "dumps") {
        std::string text;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir_.Linux(folder + "/outbox"), ec))
            if (e.path().extension() == ".dmp") text += ReadAll(e.path().string());
        return text;
    }

    qortest::TempFolder dir_;
    pid_t child_ = 0;
};

// The handlers' signal stack: a thread without one gets the reporter's, a thread that has one
// (a sanitizer gives each thread its own and unmaps it when the thread ends) keeps it.
TEST(CrashReporterStack, AThreadKeepsTheSignalStackItHas) {
    for (bool own : {true, false}) {
        SCOPED_TRACE(own);
        const pid_t child = fork();
        if (child == 0) {
            static char mine[64 * 1024];
            stack_t stack{};
            stack.ss_sp = own ? mine : nullptr;
            stack.ss_size = own ? sizeof mine : 0;
            stack.ss_flags = own ? 0 : SS_DISABLE;
            if (sigaltstack(&stack, nullptr) != 0) _exit(90);
            PdsCrashReporter::InstallExceptionFilter();
            stack_t now{};
            if (sigaltstack(nullptr, &now) != 0) _exit(91);
            if (now.ss_flags & SS_DISABLE) _exit(92);  // no stack for the handler
            if (own && now.ss_sp != mine) _exit(93);   // the thread's stack replaced
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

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
    const std::string log = Log();
    const std::vector<std::string> args = RecordedArgs();
    auto after = [&](const std::string& name) {
        auto it = std::find(args.begin(), args.end(), name);
        return it == args.end() || it + 1 == args.end() ? std::string("(none)") : *(it + 1);
    };
    EXPECT_EQ(after("/COUNT"), "1") << log;
    EXPECT_EQ(after("/DMP"), dir_.Linux("dumps/pdsMinidump.dmp")) << log;
    EXPECT_NE(after("/APPXML").find("session_start_count=\"4\""), std::string::npos) << log;
    EXPECT_EQ(std::to_string(Number<uint64_t>(L"PdsAccumulatedCalUptime")), after("/CALUPTIME"));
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
        {"CrashProcess", [] { QorPmDefaultServices().CrashProcess(); }, SIGABRT,
         "exception 0x00000000e0000001"},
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

// The crashed process does not touch the registry store: without a sender nothing counts the
// crash, but the process still ends with its dump.
TEST_F(CrashReporter, WithoutASenderTheProcessStillEndsWithItsDump) {
    int status = CrashChild([] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(ReadAll(dir_.Linux("dumps/pdsMinidump.dmp")).rfind("QORDUMP 1\n", 0), 0u);
    EXPECT_EQ(Count(L"PdsSessionStartCount"), 1u);
}

// The filter installed by a thread that then ends, as the pool thread that served the first
// registration may: the thread's own alternate stack stays (the sanitizers free theirs when
// the thread ends, which failed on the filter's static one and ended the server), and a later
// crash still reaches the handler and leaves its dump.
TEST_F(CrashReporter, AThreadThatInstalledTheFilterEndsAndALaterCrashStillDumps) {
    int status = CrashChild([] { raise(SIGSEGV); }, kUserKey, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(ReadAll(dir_.Linux("dumps/pdsMinidump.dmp")).rfind("QORDUMP 1\n", 0), 0u);
}

// A crash inside the allocator, while its lock is held (a double free found by free in a
// process with two threads): the handler must not allocate, so the process ends, with its
// dump, and the sender still runs.
TEST_F(CrashReporter, ACrashInsideTheAllocatorEndsTheProcessWithItsDump) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator replaces the one this corrupts";
#endif
    InstallSender();
    int status = CrashChild([] {
        pthread_t idle;
        pthread_create(
            &idle, nullptr,
            [](void*) -> void* {
                for (;;) pause();
            },
            nullptr);
        // A chunk too large for the thread cache, freed twice: the allocator finds it under
        // its arena's lock and aborts there.
        char* volatile chunk = static_cast<char*>(std::malloc(0x500));
        char* volatile guard = static_cast<char*>(std::malloc(0x20));
        std::free(chunk);
        std::free(chunk);
        (void)guard;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT) << "SIGKILL: the handler hung";
    const std::string dump = Outbox();
    EXPECT_NE(dump.find("signame SIGABRT\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nend\n"), std::string::npos) << dump;
    EXPECT_EQ(Count(L"PdsCrashCount"), 1u);
}

// Values with blanks and quotes, and one that looks like a later /DMP, reach the sender each as
// one argument; the dump the sender takes is the reporter's.
TEST_F(CrashReporter, EveryValueReachesTheSenderAsOneArgument) {
    InstallSender();
    const std::wstring key = L"Software\\Bexmoor\\Pyrewell\\R24.0\\ACAD 12 \"34\" /DMP other.dmp";
    SetString(HKEY_CURRENT_USER, key + L"\\MiniDump", L"DmpFilePath", dir_.Win(L"dumps\\any.dmp"));
    std::ofstream(dir_.Linux("dumps/other.dmp")) << "not a dump";
    int status = CrashChild([] { raise(SIGSEGV); }, key);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::vector<std::string> args = RecordedArgs();
    ASSERT_EQ(args.size(), 20u) << Log();
    EXPECT_EQ(args[8], "/CADSETTINGSPATH");
    EXPECT_EQ(args[9], win::ToUtf8(key) + "\\Bexmoor\\Pyrewell");
    EXPECT_EQ(std::count(args.begin(), args.end(), "/DMP"), 1);
    EXPECT_EQ(args[5], dir_.Linux("dumps/pdsMinidump.dmp"));
    EXPECT_NE(args[1].find("install_id_string=\"ACAD 12 &quot;34&quot; /DMP other.dmp\""), std::string::npos)
        << args[1];
    EXPECT_EQ(ReadAll(dir_.Linux("dumps/other.dmp")), "not a dump");
    EXPECT_NE(Outbox().find("QORDUMP 1"), std::string::npos);
}

// rivlet takes a dump only from the dump folder; a dump named elsewhere stays where it is.
TEST_F(CrashReporter, TheSenderRefusesADumpOutsideTheDumpFolder) {
    std::filesystem::create_directories(dir_.Linux("elsewhere"));
    std::ofstream(dir_.Linux("elsewhere/victim.dmp")) << "keep me";
    std::ofstream(dir_.Linux("dumps/pdsMinidump.dmp")) << "QORDUMP 1\n";
    struct Case {
        std::string dump;
        int status;
        std::string serial = "000-00000000";
    } cases[] = {
        {dir_.Linux("elsewhere/victim.dmp"), 2},
        {dir_.Linux("dumps/../elsewhere/victim.dmp"), 2},
        // A value that looks like a name is a value: the /DMP that counts is the reporter's.
        {dir_.Linux("dumps/pdsMinidump.dmp"), 0, "/DMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        const std::string settings = win::ToUtf8(kUserKey) + "\\Bexmoor\\Pyrewell";
        const std::string registry = "QOR_REGISTRY_DIR=" + dir_.Linux("registry");
        pid_t child = fork();
        if (child == 0) {
            putenv(const_cast<char*>(registry.c_str()));
            execl(QOR_RIVLET, QOR_RIVLET, "/SERIALNUM", c.serial.c_str(), "/DMP", c.dump.c_str(),
                  "/CADSETTINGSPATH", settings.c_str(), "/COUNT", "5", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << Log();
        EXPECT_EQ(ReadAll(dir_.Linux("elsewhere/victim.dmp")), "keep me");
        EXPECT_EQ(Count(L"PdsCrashCount"), c.status == 0 ? 5u : 0u);
    }
    EXPECT_FALSE(dir_.Exists("dumps/pdsMinidump.dmp"));  // the one in the folder was taken
}

// A dump path set after the start, and a sender installed since, count from the next refresh.
TEST_F(CrashReporter, ARefreshTakesTheSettingsAndSenderOfNow) {
    int status = CrashChild([] {
        std::filesystem::copy_file(QOR_RIVLET, g_dir->Linux("host/QRP/rivlet"));
        std::filesystem::create_directories(g_dir->Linux("later"));
        SetString(HKEY_CURRENT_USER, kCounters, L"DmpFilePath", g_dir->Win(L"later\\x.dmp"));
        PdsCrashReporter::Refresh();
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_NE(Outbox("later").find("QORDUMP 1"), std::string::npos);
    EXPECT_FALSE(dir_.Exists("dumps/pdsMinidump.dmp"));
}

// Without keys there is no reporter; the dump path setting may be a Linux path, and without
// one the dumps go to the user's state folder.
TEST_F(CrashReporter, TheDumpGoesWhereTheSettingSaysOrIntoTheStateFolder) {
    EXPECT_FALSE(PdsCrashReporter::Start(L"", kMachineKey, L"24.0"));
    EXPECT_FALSE(PdsCrashReporter::Start(kUserKey, kMachineKey, L""));
    EXPECT_EQ(Count(L"PdsSessionStartCount"), 0u);
    InstallSender();
    struct Case {
        std::wstring setting;
        std::string folder;  // under the test folder
    } cases[] = {
        {win::FromUtf8(dir_.Linux("linux dumps/x.dmp")), "linux dumps"},
        {L"", "state/qor/crashes"},
        {L"nofolder.dmp", "state/qor/crashes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::create_directories(dir_.Linux("linux dumps"));
        SetString(HKEY_CURRENT_USER, kCounters, L"DmpFilePath", c.setting);
        int status = CrashChild([] { raise(SIGSEGV); });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_NE(Outbox(c.folder).find("QORDUMP 1"), std::string::npos);
        const std::vector<std::string> args = RecordedArgs(c.folder);
        ASSERT_GE(args.size(), 6u);
        EXPECT_EQ(args[5], dir_.Linux(c.folder + "/pdsMinidump.dmp"));
        std::filesystem::remove_all(dir_.Linux(c.folder));
    }
}

TEST_F(CrashReporter, TheArgumentsDescribeProductSessionAndDump) {
    struct Case {
        const wchar_t* version;
        const wchar_t* reported;
    };
    const Case cases[] = {
        {L"24.0", L"24.0"},              // fewer than 6 characters: unchanged
        {L"24.0.49", L"24.0.49(x64)"},   // longer: (x64) appended
        {L"24.0 (X64)", L"24.0 (X64)"},  // already there, in any letter case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.version));
        PdsCrashReporter r;
        ASSERT_TRUE(r.Init(kUserKey, kMachineKey, c.version));
        const std::vector<std::wstring> args = r.BuildArguments();
        ASSERT_EQ(args.size(), 20u);
        EXPECT_NE(args[1].find(L"build_version=\"" + std::wstring(c.reported) + L"\""), std::wstring::npos)
            << win::ToUtf8(args[1]);
    }
    PdsCrashReporter r;
    ASSERT_TRUE(r.Init(kUserKey, kMachineKey, L"24.0"));
    r.crashCount = 7;
    r.accumulatedCalUptime = 123456789;
    r.accumulatedUptime = 42;
    const std::wstring host = win::FromUtf8(dir_.Linux("host/"));
    const std::vector<std::wstring> expected = {
        L"/APPXML",
        L"<AppInformation name=\"Harbinex\" version=\"" + win::FromUtf8(QOR_ADDON_VERSION) +
            L" PDS\" /><ProductInformation name=\"Torvane\" build_version=\"24.0\" registry_version=\"24.0\" "
            L"install_id_string=\"ACAD-1234:409\" registry_localeID=\"1033\" uptime=\"42\" session_start_count=\"4\" "
            L"session_clean_close_count=\"0\" current_session_length=\"0\"  />",
        L"/APPLOCALEID",
        L"1033",
        L"/DMP",
        win::FromUtf8(dir_.Linux("dumps/pdsMinidump.dmp")),
        L"/NTKTOKEN",
        host + L"en-US/NTK/ntkconfig.xml",
        L"/CADSETTINGSPATH",
        kUserKey + L"\\Bexmoor\\Pyrewell",
        L"/SERIALNUM",
        PdsCrashReporter::kPlaceholderSerial,
        L"/CALUPTIME",
        L"123456789",
        L"/COUNT",
        L"7",
        L"/SAMPLEDESCALTPATH",
        host + L"en-US/QRP/exampleDesc.htm",
        L"/UPTIME",
        L"42",
    };
    EXPECT_EQ(r.BuildArguments(), expected);
    // No sender in the report folder, beside this program or in the build tree.
    EXPECT_EQ(r.SenderPath(), "");
    InstallSender();
    EXPECT_EQ(r.SenderPath(), dir_.Linux("host/QRP/rivlet"));
}

TEST_F(CrashReporter, MachineValuesReplaceTheDefaults) {
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"LocaleID", L"407");
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"SerialNumber", L"123-45678901");
    SetString(HKEY_LOCAL_MACHINE, kMachineKey, L"NtkLocation", L"C:\\Ntk");
    PdsCrashReporter r;
    ASSERT_TRUE(r.Init(kUserKey, kMachineKey, L"24.0"));
    EXPECT_EQ(r.localeId, 0x407u);
    const std::vector<std::wstring> args = r.BuildArguments();
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(args[3], L"1031");
    EXPECT_EQ(args[11], L"123-45678901");
    EXPECT_EQ(args[6], L"/NTKTOKEN");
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
    EXPECT_NE(r->BuildArguments()[1].find(L"current_session_length=\"1200\""), std::wstring::npos);
    PdsCrashReporter::Stop();
    EXPECT_EQ(Number<uint64_t>(L"PdsAccumulatedCalUptime"), 2 * twentyMinutes);
    EXPECT_EQ(Count(L"PdsSessionCleanCloseCount"), 1u);
}

}  // namespace
