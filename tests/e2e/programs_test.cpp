// Every program of the system answers --help, --version and a word it does not know the
// same way, and none of them starts anything for those.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor_version.h"
#include "tests/e2e/host_driver.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using e2etest::Finished;

// Runs a program with a registry, runtime and state folder of the test's own. `extra`
// entries are added to the environment; DISPLAY, WAYLAND_DISPLAY and QOR_UI_BACKEND are left
// out (no display) unless `extra` sets them.
Finished RunProgram(const qortest::TempFolder& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> set = {"QOR_REGISTRY_DIR=" + dir.Linux("registry"), "QOR_RUNTIME_DIR=" + dir.Linux("runtime"),
                                    "XDG_STATE_HOME=" + dir.Linux("state")};
    set.insert(set.end(), extra.begin(), extra.end());
    return e2etest::RunProgram(program, args,
                               e2etest::EnvironmentWith(set, {"DISPLAY", "WAYLAND_DISPLAY", "QOR_UI_BACKEND"}));
}

TEST(Programs, HelpVersionAndUnknownWords) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string programs = QOR_PROGRAMS;
    for (const char* name : {"harbinex20", "torvane-sim", "corvasin-merge", "rivlet", "sync-demo", "merge-demo",
                             "win-demo"}) {
        SCOPED_TRACE(name);
        const std::string program = programs + "/" + name + "/" + name;
        Finished version = RunProgram(dir, program, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::string(name) + " " + QOR_VERSION + "\n");

        for (const char* help : {"--help", "-h"}) {
            Finished r = RunProgram(dir, program, {help});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out.rfind("Usage:", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
        if (std::string(name) == "rivlet") continue;  // its arguments are the crash reporter's
        Finished bad = RunProgram(dir, program, {"--no-such-option"});
        EXPECT_EQ(bad.exitCode, 2) << bad.out << bad.err;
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
    Finished r = RunProgram(dir, std::string(QOR_PROGRAMS) + "/harbinex20/harbinex20", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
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
    Finished none = RunProgram(dir, program, {"wizard"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("the wizard needs a display"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("DISPLAY"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    // With windows to show (the recording backend stands in for a display) the wizard runs;
    // it is closed unanswered, so nothing is merged.
    Finished shown = RunProgram(dir, program, {"wizard", dir.Linux("none.mdb")}, {"QOR_UI_BACKEND=headless"});
    EXPECT_NE(shown.exitCode, 2) << shown.err;
    EXPECT_EQ(shown.err.find("needs a display"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "failed\n");
    EXPECT_EQ(RunProgram(dir, program, {"wizard", "a.mdb", "b.mdb"}).exitCode, 2);
}

}  // namespace
