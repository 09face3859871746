// The server program's command line and its registration entries.
#include "server/module.h"

#include <gtest/gtest.h>

#include <optional>

#include "interfaces/harbinex20.h"
#include "platform/win/registry.h"
#include "server/registration.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"
#include "worker/log.h"

namespace {

TEST(CommandLine, SwitchesNeedADashOrSlashAndIgnoreCaseAndOtherWordsAreRefused) {
    struct Case {
        std::vector<std::wstring> args;
        QorPmCommand command;
    };
    // The mixed rows fix the precedence: a help switch wins over --version and over an unknown
    // word before it, while one unknown word spoils an otherwise good -Embedding. Case is ignored
    // for the single-dash and slash switches but not for the double-dash ones, so --HELP is
    // refused. No arguments at all means run, yet one empty argument is a bad option.
    const Case cases[] = {
        {{L"-RegServer"}, QorPmCommand::RegServer},
        {{L"/regserver"}, QorPmCommand::RegServer},
        {{L"/UnregServer"}, QorPmCommand::UnregServer},
        {{L"-RegServerPerUser"}, QorPmCommand::RegServerPerUser},
        {{L"/UNREGSERVERPERUSER"}, QorPmCommand::UnregServerPerUser},
        {{L"-Embedding"}, QorPmCommand::Embedding},
        {{L"/embedding"}, QorPmCommand::Embedding},
        {{}, QorPmCommand::RunServer},
        {{L"RegServer"}, QorPmCommand::BadOption},
        {{L"-RegServers"}, QorPmCommand::BadOption},
        {{L"-Embedding", L"extra"}, QorPmCommand::BadOption},
        {{L""}, QorPmCommand::BadOption},
        {{L"-Embedding", L"/UnregServer"}, QorPmCommand::UnregServer},
        {{L"--help"}, QorPmCommand::Help},
        {{L"-h"}, QorPmCommand::Help},
        {{L"--version"}, QorPmCommand::Version},
        {{L"--version", L"--help"}, QorPmCommand::Help},
        {{L"bogus", L"--help"}, QorPmCommand::Help},
        {{L"--HELP"}, QorPmCommand::BadOption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(QorPmModule::ParseCommandLine(c.args), c.command);
    }
}

// A registry of the test's own.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // Points the registry at the temporary folder, so that registering does not touch entries
        // outside the test. The folder is checked first, because the tests write there at once.
        win::SetRegistryFolder(dir.Linux());
    }
    // The folder is a global setting; left alone, it would still name this test's folder when
    // later code uses the registry.
    void TearDown() override { win::SetRegistryFolder(""); }

    // The text of a value under a root, or nothing when the key or value is missing.
    static std::optional<std::wstring> Value(HKEY root, const std::wstring& key,
                                             const wchar_t* name = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
        wchar_t buffer[1024];
        // size goes in as the buffer's size in bytes and comes back as the bytes of the value. A
        // text too long for the 1024 characters makes the query fail and is reported as missing.
        DWORD size = sizeof(buffer), type = 0;
        LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        // Closed before the result is looked at, so the key does not leak on either return.
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        // The stored text includes its terminator, which is taken off here: "Both" comes back as 5
        // characters and yields 4.
        return std::wstring(buffer, size / sizeof(wchar_t) - 1);
    }
    static bool Exists(HKEY root, const std::wstring& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }

    void ExpectRegistered(HKEY root, const std::wstring& module) {
        // A path with a blank is quoted for the command line.
        const std::wstring command = module.find(L' ') == std::wstring::npos ? module
                                                                             : L"\"" + module + L"\"";
        // The key paths below are relative to root, which lets the same checks run on the Classes
        // key of the machine, on that of the user and on HKEY_CLASSES_ROOT.
        const std::wstring appid = com::GuidToString(APPID_Harbinex20);
        const std::wstring server = L"CLSID\\" + com::GuidToString(CLSID_QorPmServer);
        const std::wstring project = L"CLSID\\" + com::GuidToString(CLSID_QorPrProject);
        const std::wstring lib = L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20) + L"\\1.0";
        EXPECT_EQ(Value(root, L"AppID\\" + appid), L"Harbinex5");
        EXPECT_EQ(Value(root, L"AppID\\Harbinex5.EXE", L"AppID"), appid);
        EXPECT_EQ(Value(root, server), L"QorPmServer Class");
        EXPECT_EQ(Value(root, server, L"AppID"), appid);
        EXPECT_EQ(Value(root, server + L"\\LocalServer32"), command);
        EXPECT_EQ(Value(root, server + L"\\ProgID"), L"Harbinex20.QorPmServer.20");
        EXPECT_EQ(Value(root, server + L"\\VersionIndependentProgID"), L"Harbinex20.QorPmServer");
        EXPECT_EQ(Value(root, server + L"\\TypeLib"), com::GuidToString(LIBID_Harbinex20));
        EXPECT_EQ(Value(root, L"Harbinex20.QorPmServer.20\\CLSID"),
                  com::GuidToString(CLSID_QorPmServer));
        EXPECT_EQ(Value(root, L"Harbinex20.QorPmServer\\CurVer"), L"Harbinex20.QorPmServer.20");
        EXPECT_EQ(Value(root, project), L"QorPrProject Object");
        EXPECT_EQ(Value(root, project + L"\\LocalServer32", L"ThreadingModel"), L"Both");
        EXPECT_EQ(Value(root, L"Harbinex20.QorPrProject\\CLSID"),
                  com::GuidToString(CLSID_QorPrProject));
        EXPECT_EQ(Value(root, lib), L"Harbinex 20.0 Type Library");
        // The type library entry names a file and not a command line, so it holds the bare path
        // even where LocalServer32 has it in quotes.
        EXPECT_EQ(Value(root, lib + L"\\0\\win64"), module);
        for (const GUID* iid : {&IID_IQorPmServer, &DIID__IQorPmServerEvents, &IID_IQorPrProject})
            EXPECT_EQ(Value(root, L"Interface\\" + com::GuidToString(*iid) + L"\\TypeLib"),
                      com::GuidToString(LIBID_Harbinex20));
    }
    void ExpectUnregistered(HKEY root) {
        // Looking at the top keys is enough, because a registry key cannot exist without its
        // parent: once a CLSID key is gone, so are LocalServer32, ProgID and the rest below it.
        for (const std::wstring& key :
             {L"AppID\\" + com::GuidToString(APPID_Harbinex20), std::wstring(L"AppID\\Harbinex5.EXE"),
              L"CLSID\\" + com::GuidToString(CLSID_QorPmServer),
              L"CLSID\\" + com::GuidToString(CLSID_QorPrProject),
              std::wstring(L"Harbinex20.QorPmServer.20"), std::wstring(L"Harbinex20.QorPmServer"),
              std::wstring(L"Harbinex20.QorPrProject.20"), std::wstring(L"Harbinex20.QorPrProject"),
              L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20),
              L"Interface\\" + com::GuidToString(IID_IQorPmServer)})
            EXPECT_FALSE(Exists(root, key)) << testing::PrintToString(key);
    }

    qortest::TempFolder dir;
};

TEST_F(Registration, RegServerWritesTheEntriesAndUnregServerRemovesThemAndNothingElse) {
    const std::wstring module = L"\\opt\\harbinex\\harbinex20";
    HKEY machine = nullptr;
    // Plants a class that belongs to someone else. An Unregister that deleted the whole CLSID key
    // and not just its own entries would take this one along, and the later Exists check would
    // fail.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{OTHER}", 0, nullptr,
                              0, KEY_WRITE, nullptr, &machine, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(machine);

    ASSERT_EQ(QorPmRegistration::Register(false, module), S_OK);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ, &machine),
              ERROR_SUCCESS);
    ExpectRegistered(machine, module);
    RegCloseKey(machine);
    ExpectRegistered(HKEY_CLASSES_ROOT, module);                  // the classes root shows them
    ASSERT_EQ(QorPmRegistration::Register(false, module), S_OK);  // again: replaces

    ASSERT_EQ(QorPmRegistration::Unregister(false), S_OK);
    ExpectUnregistered(HKEY_CLASSES_ROOT);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"CLSID\\{OTHER}"));
    // Removing what is already gone has to succeed, so that the switch can be run twice.
    EXPECT_EQ(QorPmRegistration::Unregister(false), S_OK);  // nothing left to remove
}

TEST_F(Registration, ThePerUserFormsUseTheUsersClasses) {
    // The blank in the folder name makes this the case where the server command is expected in
    // quotes.
    const std::wstring module = L"\\home\\ann\\my tools\\harbinex20";
    ASSERT_EQ(QorPmRegistration::Register(true, module), S_OK);
    HKEY user = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ, &user),
              ERROR_SUCCESS);
    ExpectRegistered(user, module);
    RegCloseKey(user);
    // The merged view of HKEY_CLASSES_ROOT would show the entries whichever side they were written
    // to, so the machine's side is checked on its own to prove that it was left alone.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID\\Harbinex5.EXE"));
    ExpectRegistered(HKEY_CLASSES_ROOT, module);
    ASSERT_EQ(QorPmRegistration::Unregister(true), S_OK);
    ExpectUnregistered(HKEY_CLASSES_ROOT);
}

TEST_F(Registration, TheProgramsSwitchesRegisterItsOwnLinuxPathAndLogIt) {
    const std::wstring log = win::FromUtf8(dir.Linux("state/harbinex20.log"));
    QorWtLog::SetFile(log);
    // No path is passed in, so Main has to find that of the running program. Here this is the test
    // program, which is why its name is looked for in the entry.
    EXPECT_EQ(QorPmModule::Main({L"/RegServerPerUser"}, {}), 0);
    std::optional<std::wstring> server =
        Value(HKEY_CLASSES_ROOT,
              L"CLSID\\" + com::GuidToString(CLSID_QorPmServer) + L"\\LocalServer32");
    ASSERT_TRUE(server.has_value());
    EXPECT_NE(server->find(L"test_server_module"), std::wstring::npos);
    // The program runs from where the shell and ps show it: the Linux path.
    EXPECT_EQ(server->find(L'\\'), std::wstring::npos) << win::ToUtf8(*server);
    // The command starts with a slash, or with a quote when the folder the test was built in has a
    // blank in its name.
    EXPECT_TRUE(server->front() == L'/' || server->front() == L'"') << win::ToUtf8(*server);
    EXPECT_EQ(QorPmModule::Main({L"-UnregServerPerUser"}, {}), 0);
    ExpectUnregistered(HKEY_CLASSES_ROOT);
    const std::string text = dir.Read("state/harbinex20.log");
    EXPECT_NE(text.find("registered for this user"), std::string::npos) << text;
    EXPECT_NE(text.find("removed the registration for this user"), std::string::npos) << text;
    // The log file is a global setting too and would otherwise go on naming a file in this test's
    // folder.
    QorWtLog::SetFile(L"");
}

TEST_F(Registration, HelpVersionAndUnknownWordsRegisterNothingAndStartNothing) {
    struct Case {
        std::vector<std::wstring> args;
        int exitCode;
    };
    // Information switches end with 0 and a refused command line with 2. The last row pairs a
    // valid switch with an unknown word: the whole line is refused, and -Embedding does not start
    // a server.
    const Case cases[] = {{{L"--help"}, 0}, {{L"-h"}, 0},        {{L"--version"}, 0},
                          {{L"bogus"}, 2},  {{L"RegServer"}, 2}, {{L"-Embedding", L"--x"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(QorPmModule::Main(c.args, {}), c.exitCode);
        // Checked after each case, so that an entry written by mistake is reported under the
        // arguments that caused it.
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID\\" + com::GuidToString(CLSID_QorPmServer)));
    }
}

}  // namespace
