// What a person reads when a call goes wrong: the host stand-in's answers name the call, the
// class, the program tried and the next step; the server's Error events come with their
// meaning.
#include <cctype>
#include <filesystem>
#include <fstream>

#include "tests/e2e/host_driver.h"

namespace {

using namespace e2etest;

class Messages : public HostSystem {};

TEST_F(Messages, AnswersToCallsThatGoWrongSayWhatToDo) {
    Prepare(1.0);
    Host& a = Connect();
    ASSERT_NE(server, 0u);
    struct Case {
        const char* command;
        const char* answer;  // the start of the answer
    };
    const Case cases[] = {
        {"call AddProject $pid \"P\"",
         "ERROR 0x8002000E AddProject takes 4 arguments (client, project, add, fromTo), 2 given"},
        {"call NoSuchMethod 1", "ERROR 0x80020006 no method NoSuchMethod"},
        {"call AddProjectFile $pid \"P\" \"/tmp/a.dwg\" 1 true",
         "ERROR 0x80004005 (the server gave no reason; its Error events are in this host's log)"},
    };
    for (const Case& c : cases) EXPECT_EQ(a.Command(c.command).rfind(c.answer, 0), 0u) << c.command;
    // The events of those calls, with the words of the docs beside the code.
    EXPECT_TRUE(a.LogShows(
        {"EVENT Error(" + a.Id() +
         ", 123, \"P\") ; the project is not known to the server: add it with AddProject first"}))
        << a.Log();

    // A path in an event's text reaches the host in Linux form, as the file stands on disk,
    // and is not repeated beside it.
    std::filesystem::create_directories(logs.Linux("Plant Dir"));
    std::string key = "\\" + logs.Linux("Plant Dir").substr(1) + "/A.DWG";
    for (char& ch : key)
        ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string quoted;
    for (char ch : key) quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_EQ(a.Command("call RegisterError $pid 131 \"" + quoted + "\""), "OK <empty>");
    EXPECT_TRUE(a.LogShows({"EVENT Error(" + a.Id() + ", 131, \"" + logs.Linux("Plant Dir") +
                            "/A.DWG\") ; the drawing's folder is missing, or a script names a drawing that does "
                            "not exist\n"}))
        << a.Log();

    // The server goes away: the next call says so instead of naming a missing method.
    kill(static_cast<pid_t>(server), SIGKILL);
    server = 0;
    EXPECT_TRUE(Eventually([&] {
        std::string answer = a.Command("call ServiceError $pid 1");
        return answer.find("the server has gone away") != std::string::npos;
    }));
}

TEST_F(Messages, AnUnregisteredOrMissingServerIsNamedWithTheNextStep) {
    Prepare(1.0);
    std::vector<std::string> fresh = Environment(logs.Linux("empty registry"), runtime.Linux(), 1.0);
    Host unregistered(fresh, logs.Linux("u.log"));
    ASSERT_TRUE(unregistered.Ready());
    EXPECT_EQ(unregistered.Command("connect Harbinex20.QorPmServer"),
              "ERROR 0x800401F3 Harbinex20.QorPmServer is not registered: register the server first "
              "(harbinex20 -RegServerPerUser), with the same QOR_REGISTRY_DIR as this host");

    // A registration that names a program that is no longer there.
    const std::string hive = registry.Linux("HKEY_CURRENT_USER.txt");
    std::string text = ReadFile(hive);
    for (size_t at = text.find(kHarbinex20); at != std::string::npos; at = text.find(kHarbinex20))
        text.replace(at, kHarbinex20.size(), "/no/such/folder/harbinex20");
    std::ofstream(hive, std::ios::trunc) << text;
    Host host(env, logs.Linux("h.log"));
    ASSERT_TRUE(host.Ready());
    const std::string answer = host.Command("connect Harbinex20.QorPmServer");
    EXPECT_EQ(answer.rfind("ERROR 0x80070003 activation of Harbinex20.QorPmServer failed: the registered "
                           "program /no/such/folder/harbinex20 -Embedding could not be started",
                           0),
              0u)
        << answer;
    EXPECT_NE(answer.find("harbinex20 -RegServerPerUser"), std::string::npos) << answer;
}

}  // namespace
