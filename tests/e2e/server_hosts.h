// What the whole-system tests of the project server share: host stand-ins (torvane-sim
// processes driven through their standard input and output, logging to a file) that activate
// harbinex20 in a private registry and runtime folder, and the server process they started.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "tests/e2e/e2e_util.h"
#include "tests/platform/win/file_test_util.h"

extern char** environ;

namespace e2etest {

inline const std::string kHarbinex20 = std::string(QOR_PROGRAMS) + "/harbinex20/harbinex20";
inline const std::string kTorvaneSim = std::string(QOR_PROGRAMS) + "/torvane-sim/torvane-sim";
// A guard against a hang, far above the milliseconds these things take.
constexpr auto kPatience = std::chrono::seconds(60);

inline bool Eventually(const std::function<bool()>& condition) { return Eventually(condition, kPatience); }

inline std::vector<std::string> Environment(const std::string& registry, const std::string& runtime,
                                     double timeScale) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (entry.rfind("QOR_REGISTRY_DIR=", 0) != 0 && entry.rfind("QOR_RUNTIME_DIR=", 0) != 0 &&
            entry.rfind("QOR_TIME_SCALE=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("QOR_REGISTRY_DIR=" + registry);
    env.push_back("QOR_RUNTIME_DIR=" + runtime);
    env.push_back("QOR_TIME_SCALE=" + std::to_string(timeScale));
    return env;
}

// One host stand-in, driven through its standard input and output, logging to a file.
class Host {
public:
    // ownGroup: the host leads a process group of its own, as a shell's job does.
    Host(std::vector<std::string> env, std::string log, bool ownGroup = false) : log_(std::move(log)) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> args = {kTorvaneSim, "--log", log_};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (ownGroup) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        if (posix_spawn(&pid_, kTorvaneSim.c_str(), &fa, &attr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ready_ = pid_ > 0 && ReadLine().rfind("READY ", 0) == 0;
    }
    ~Host() {
        Kill();
        close(to_);
        close(from_);
    }
    bool Ready() const { return ready_; }
    DWORD Pid() const { return static_cast<DWORD>(pid_); }
    std::string Id() const { return std::to_string(pid_); }

    // One control command and its answer line.
    std::string Command(const std::string& line) {
        std::string text = line + "\n";
        if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        // Host instances the server starts share this output: their start lines are not answers.
        std::string answer = ReadLine();
        while (answer.rfind("READY ", 0) == 0)
            answer = ReadLine();
        return answer;
    }
    // Waits until the log holds every line, in this order (other lines may come between).
    bool LogShows(const std::vector<std::string>& lines) {
        return Eventually([&] {
            std::string text = ReadFile(log_);
            size_t at = 0;
            for (const std::string& line : lines) {
                at = text.find(line, at);
                if (at == std::string::npos)
                    return false;
                at += line.size();
            }
            return true;
        });
    }
    std::string Log() const { return ReadFile(log_); }
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // A line of the output; the server this host started may hold the output open, so the
    // read stops at the patience's end instead of waiting for the end of the output.
    std::string ReadLine() {
        std::string line;
        auto until = std::chrono::steady_clock::now() + kPatience;
        char c;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(from_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    std::string log_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool ready_ = false;
};


// The processes of that program whose parent is `parent`.
inline std::vector<DWORD> ChildrenOf(DWORD parent, const std::wstring& program) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && std::wstring(entry.szExeFile) == program)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

class ServerWithHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        prctl(PR_SET_CHILD_SUBREAPER, 1);  // a server whose host died becomes this test's child
    }
    void SetUp() override {
        ASSERT_TRUE(registry.ok());
        ASSERT_TRUE(runtime.ok());
        ASSERT_TRUE(logs.ok());
    }
    void TearDown() override {
        hosts.clear();
        if (server != 0)
            kill(static_cast<pid_t>(server), SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    void Prepare(double timeScale) {
        env = Environment(registry.Linux(), runtime.Linux(), timeScale);
        // The server's log goes with the test's other logs, not into the user's state folder.
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string& e) { return e.rfind("XDG_STATE_HOME=", 0) == 0; }),
                  env.end());
        env.push_back("XDG_STATE_HOME=" + logs.Linux("state"));
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = kHarbinex20, arg = "-RegServerPerUser";
        std::vector<char*> argv{program.data(), arg.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()),
                  0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Registers a program's local-server class in the test's registry.
    void RegisterClass(const std::string& program, const std::string& arg) {
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string p = program, a = arg;
        std::vector<char*> argv{p.data(), a.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, p.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A host that connected to the server.
    Host& Connect(bool ownGroup = false) {
        hosts.push_back(std::make_unique<Host>(
            env, logs.Linux("host" + std::to_string(hosts.size()) + ".log"), ownGroup));
        Host& h = *hosts.back();
        EXPECT_TRUE(h.Ready());
        EXPECT_EQ(h.Command("connect Harbinex20.QorPmServer"), "OK visible=-1 events=yes");
        if (server == 0)
            server = ServerOf(h.Pid());
        return h;
    }

    qortest::TempFolder registry, runtime, logs;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<Host>> hosts;
    DWORD server = 0;
};

}  // namespace e2etest
