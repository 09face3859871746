// Every program of the system answers --help, --version and a word it does not know the
// same way, and none of them starts anything for those.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor_version.h"
#include "tests/e2e/e2e_util.h"
#include "tests/platform/win/file_test_util.h"

extern char** environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a program with a registry and runtime folder of the test's own.
// `extra` entries are added to the environment; DISPLAY, WAYLAND_DISPLAY and QOR_UI_BACKEND
// are left out (no display) unless `extra` sets them.
Result RunProgram(const qortest::TempFolder& dir, const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            entry.rfind("QOR_UI_BACKEND=", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    env.push_back("QOR_REGISTRY_DIR=" + dir.Linux("registry"));
    env.push_back("QOR_RUNTIME_DIR=" + dir.Linux("runtime"));
    env.push_back("XDG_STATE_HOME=" + dir.Linux("state"));
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<std::string> words = args;
    argv.push_back(path.data());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = dir.Linux("out.txt"), err = dir.Linux("err.txt");
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Result r;
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0)
        waitpid(pid, &r.status, 0);
    posix_spawn_file_actions_destroy(&fa);
    r.out = e2etest::ReadFile(out);
    r.err = e2etest::ReadFile(err);
    return r;
}

int ExitCode(const Result& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

TEST(Programs, HelpVersionAndUnknownWords) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string programs = QOR_PROGRAMS;
    for (const char* name : {"harbinex20", "torvane-sim", "corvasin-merge", "rivlet", "sync-demo", "merge-demo",
                             "win-demo"}) {
        SCOPED_TRACE(name);
        const std::string program = programs + "/" + name + "/" + name;
        Result version = RunProgram(dir, program, {"--version"});
        EXPECT_EQ(ExitCode(version), 0) << version.err;
        EXPECT_EQ(version.out, std::string(name) + " " + QOR_VERSION + "\n");

        for (const char* help : {"--help", "-h"}) {
            Result r = RunProgram(dir, program, {help});
            EXPECT_EQ(ExitCode(r), 0) << r.err;
            EXPECT_EQ(r.out.rfind("Usage:", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
        if (std::string(name) == "rivlet") continue;  // its arguments are the crash reporter's
        Result bad = RunProgram(dir, program, {"--no-such-option"});
        EXPECT_EQ(ExitCode(bad), 2) << bad.out << bad.err;
        // corvasin-merge answers on standard output, the others on standard error.
        const std::string said = bad.out + bad.err;
        EXPECT_NE(said.find("--no-such-option"), std::string::npos) << said;
        EXPECT_NE(said.find(std::string(name) + " --help"), std::string::npos) << said;
    }
    // Nothing was started or registered for any of those.
    EXPECT_FALSE(dir.Exists("registry/HKEY_CURRENT_USER.txt"));
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(dir.Linux("runtime"), ec) ||
                std::filesystem::is_empty(dir.Linux("runtime"), ec));
}

TEST(Programs, AServerStartedByHandWithoutClientsEnds) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    Result r = RunProgram(dir, std::string(QOR_PROGRAMS) + "/harbinex20/harbinex20", {});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    EXPECT_NE(r.err.find("no client came, so the server ended"), std::string::npos) << r.err;
    EXPECT_NE(e2etest::ReadFile(dir.Linux("state/qor/harbinex20.log")).find("ended: no client came"),
              std::string::npos);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.Linux("runtime"), ec))
        EXPECT_EQ(e.path().filename().string().rfind("proc-", 0), std::string::npos) << e.path();
}

TEST(Programs, TheMergeWizardNeedsADisplayAndSaysSo) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string program = std::string(QOR_PROGRAMS) + "/corvasin-merge/corvasin-merge";
    Result none = RunProgram(dir, program, {"wizard"});
    EXPECT_EQ(ExitCode(none), 2);
    EXPECT_NE(none.err.find("the wizard needs a display"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("DISPLAY"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    // With windows to show (the recording backend stands in for a display) the wizard runs;
    // it is closed unanswered, so nothing is merged.
    Result shown = RunProgram(dir, program, {"wizard", dir.Linux("none.mdb")}, {"QOR_UI_BACKEND=headless"});
    EXPECT_NE(ExitCode(shown), 2) << shown.err;
    EXPECT_EQ(shown.err.find("needs a display"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "failed\n");
    EXPECT_EQ(ExitCode(RunProgram(dir, program, {"wizard", "a.mdb", "b.mdb"})), 2);
}

}  // namespace
