// The server's log: its file, line format, size cap with one rotation, and masked passwords.
#include "worker/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        QorWtLog::SetFile(File(), 4096);
    }
    void TearDown() override {
        QorWtLog::SetFile(L"");
        QorWtLog::SetRotationHook(nullptr);
    }
    std::wstring File() const { return win::FromUtf8(dir.Linux("st ate/q'o[r]/server.log")); }
    std::vector<std::string> Lines(const std::string& name = "st ate/q'o[r]/server.log") const {
        std::istringstream in(dir.Read(name));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    qortest::TempFolder dir;
};

TEST_F(Log, LinesCarryATimeStampAndTheProcessAndStayOneLineEach) {
    QorWtLog::Write(L"first\nsecond\r\n");
    QorWtLog::Printf(L"code %d for %ls", 127, L"PLANT");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << dir.Read("st ate/q'o[r]/server.log");
    const std::string pid = "[" + std::to_string(getpid()) + "] ";
    // "YYYY-MM-DD HH:MM:SS.mmm [pid] text"
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 24u);
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[10], ' ');
        EXPECT_EQ(line[19], '.');
        EXPECT_EQ(line.substr(24, pid.size()), pid);
    }
    EXPECT_EQ(lines[0].substr(24 + pid.size()), "first\\nsecond");
    EXPECT_EQ(lines[1].substr(24 + pid.size()), "code 127 for PLANT");
}

TEST_F(Log, PasswordsAreMasked) {
    struct Case {
        const wchar_t* text;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {L"Provider=X;Data Source=/p/a.mdb;PWD=s3cr;et", L"Provider=X;Data Source=/p/a.mdb;PWD=***;et"},
        {L"password=hunter2", L"password=***"},
        {L"User ID=ann;Jet OLEDB:Database Password=abc;Mode=1",
         L"User ID=ann;Jet OLEDB:Database Password=***;Mode=1"},
        {L"pwd=", L"pwd=***"},
        {L"MYPWD=kept", L"MYPWD=kept"},  // not the key: part of another word
        {L"no secret here", L"no secret here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QorWtLog::MaskPasswords(c.text), c.logged) << win::ToUtf8(c.text);
    QorWtLog::Write(L"open PWD=topsecret;x");
    EXPECT_EQ(dir.Read("st ate/q'o[r]/server.log").find("topsecret"), std::string::npos);
}

TEST_F(Log, AFullLogIsMovedAsideOnceAndANewOneBegins) {
    int rotations = 0;
    QorWtLog::SetRotationHook([&](const std::wstring& file) {
        EXPECT_EQ(file, File());
        ++rotations;
    });
    const std::wstring filler(100, L'x');
    for (int i = 0; i < 200; ++i) QorWtLog::Printf(L"%03d %ls", i, filler.c_str());
    EXPECT_GE(rotations, 4);
    // Both files stay under the cap; the newest lines are in the file, the ones before in .1,
    // and nothing between them is lost.
    const std::string current = dir.Read("st ate/q'o[r]/server.log");
    const std::string previous = dir.Read("st ate/q'o[r]/server.log.1");
    EXPECT_LE(current.size(), 4096u);
    EXPECT_LE(previous.size(), 4096u);
    const std::vector<std::string> now = Lines(), before = Lines("st ate/q'o[r]/server.log.1");
    ASSERT_FALSE(now.empty());
    ASSERT_FALSE(before.empty());
    auto number = [](const std::string& line) {
        return std::stoi(line.substr(line.find("] ") + 2, 3));
    };
    EXPECT_EQ(number(now.back()), 199);
    EXPECT_EQ(number(before.back()) + 1, number(now.front()));
    EXPECT_FALSE(dir.Exists("st ate/q'o[r]/server.log.2"));
}

TEST_F(Log, ThreadsNeverMixTheirLines) {
    std::vector<std::thread> threads;
    QorWtLog::SetFile(File(), 1024 * 1024);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) QorWtLog::Printf(L"thread %d line %d end", t, i);
        });
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
}

TEST(LogFile, TheDefaultFollowsXdgStateHomeThenHome) {
    struct Case {
        const char* state;
        const char* home;
        const wchar_t* file;
    };
    const Case cases[] = {
        {"/srv/state", "/home/ann", L"/srv/state/qor/harbinex20.log"},
        {"/srv/state/", "/home/ann", L"/srv/state/qor/harbinex20.log"},
        {nullptr, "/home/ann", L"/home/ann/.local/state/qor/harbinex20.log"},
        {"relative", "/home/ann", L"/home/ann/.local/state/qor/harbinex20.log"},
        {nullptr, nullptr, L""},
    };
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string keepState = savedState ? savedState : "", keepHome = savedHome ? savedHome : "";
    for (const Case& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(QorWtLog::DefaultFile(), c.file);
    }
    savedState ? setenv("XDG_STATE_HOME", keepState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
