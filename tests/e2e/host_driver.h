// The driver of the whole-system tests: the programs they start (a torvane-sim host, a helper
// client, a program run to its end), the environment those get, and a fixture that registers
// harbinex20 in a private registry and runtime folder and connects hosts to it.
//
// Every wait is a condition with a bound (`patience`, far above what the waited-for thing
// takes): a slow machine makes a test wait longer, never fail, and a hang ends in a failure.
//
// Output of a started program is read by a thread of its own into lines, which the test
// waits for. A server that a client's activation starts may hold that output open after the
// client ended; the reader then is left to finish alone, owning what it fills.
//
// A test of the whole system:
//   class Plant : public e2etest::HostSystem {};
//   TEST_F(Plant, ...) {
//       Prepare(1.0);                        // harbinex20 registered; its clock at real time
//       e2etest::Host& h = Connect();        // a torvane-sim connected to the server
//       ASSERT_EQ(h.Call("AddProject $pid \"P\" true false"), "OK <empty>");
//       EXPECT_TRUE(h.LogShows({"EVENT Error(" + h.Id() + ", 123, "}));  // waits for the event
//   }
// The test links qor_e2e_driver (every tests/e2e/*_test.cpp does).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"
#include "tests/e2e/e2e_util.h"
#include "tests/platform/win/file_test_util.h"

namespace e2etest {

// The programs of the system the tests start.
extern const std::string kHarbinex20;
extern const std::string kTorvaneSim;
// The helper programs of tests/e2e/helpers.
std::string Helper(const std::string& name);

// A guard against a hang, far above the milliseconds these things take.
constexpr auto kPatience = std::chrono::seconds(60);

inline bool Eventually(const std::function<bool()>& condition) {
    return Eventually(condition, kPatience);
}

// This process's environment with the entries of `set` ("NAME=value") in place of those
// variables, and without the variables named in `drop`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& drop = {});
// The environment of a test's processes: its registry and runtime folders and the pace of the
// server's clock (virtual milliseconds per real one).
std::vector<std::string> Environment(const std::string& registry, const std::string& runtime,
                                     double timeScale);

// A program run to its end, standard input from /dev/null.
struct Finished {
    int exitCode = -1;  // -1: it did not start, or ended by a signal
    std::string out, err;
};
// `env` empty: this process's environment.
Finished RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});

// A started program: lines to its standard input, its standard output collected as lines.
class Process {
public:
    struct Options {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> env;  // empty: this process's environment
        std::string errorFile;         // its standard error is appended there; empty: inherited
        bool ownGroup = false;         // it leads a process group of its own, as a shell's job does
        std::chrono::seconds patience = kPatience;
    };
    explicit Process(Options options);
    // Ends the program (SIGKILL) if it still runs.
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    DWORD Pid() const { return static_cast<DWORD>(pid_); }
    std::string Id() const { return std::to_string(pid_); }

    // One line to its standard input; false when it could not be written.
    bool Send(const std::string& line);
    // The first output line from index *from on (from the first line when from is null) that
    // starts with `prefix`; moves *from past it. "" when the output ended, the program was
    // killed, or none came within the patience.
    std::string WaitFor(const std::string& prefix, size_t* from = nullptr);
    // Sends `line` and waits for the first line after it that starts with `answerPrefix`.
    std::string Ask(const std::string& line, const std::string& answerPrefix);
    // The number of output lines so far, and those that start with `prefix`.
    size_t Count() const;
    std::vector<std::string> Lines(const std::string& prefix) const;

    void Kill();
    // Waits (within the patience) for the program's end: its wait status, or -1 when it did
    // not end or was reaped elsewhere.
    int Wait();

protected:
    const std::chrono::seconds patience_;

private:
    struct Output;
    pid_t pid_ = -1;
    int to_ = -1;
    std::shared_ptr<Output> out_;
};

// A torvane-sim host driven by its control commands. Every command answers one line; the
// host's log (--log) holds its calls, events and window messages.
class Host : public Process {
public:
    struct Options {
        std::vector<std::string> env;   // empty: this process's environment
        std::string log;                // the log file; empty: no log
        std::vector<std::string> args;  // more options of torvane-sim
        bool ownGroup = false;
        std::chrono::seconds patience = kPatience;
    };
    // Options of a host in this process's environment that logs to `log`.
    static Options Logging(std::string log, std::vector<std::string> args = {});
    explicit Host(const Options& options);
    Host(std::vector<std::string> env, std::string log, bool ownGroup = false);
    // Ends the host as `quit` does, or kills it when it does not end.
    ~Host() override;

    // The host printed its READY line.
    bool Ready() const { return !ready_.empty(); }
    // A value of the READY line ("client", "main"), or "".
    std::string ReadyValue(const std::string& name) const;

    // One control command and its answer line.
    std::string Command(const std::string& line);
    // A late-bound call of the server: "OK ..." or "ERROR 0x...".
    std::string Call(const std::string& args) { return Command("call " + args); }
    // The next output line not read yet (an answer to a command sent with Send).
    std::string NextLine();
    // `quit`: the host disconnects, closes its drawings and ends. Its wait status, or -1.
    int Quit();

    std::string Log() const;
    // Waits until the log holds `text`.
    bool LogHas(const std::string& text) const;
    // Waits until the log holds every line, in this order (other lines may come between).
    bool LogShows(const std::vector<std::string>& lines) const;

private:
    const std::string log_;
    std::string ready_;
    size_t read_ = 0;  // output lines taken as answers so far
};

// A test with harbinex20 registered in a registry and runtime folder of its own, its log and
// state in `logs`, and torvane-sim hosts as its clients.
class HostSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Makes the hosts' environment (the server's clock at timeScale) and registers harbinex20.
    void Prepare(double timeScale);
    // Registers a program's local-server class in the test's registry.
    void RegisterClass(const std::string& program, const std::string& arg);
    // A host that connected to the server; `server` is the server its activation started.
    Host& Connect(bool ownGroup = false);
    // A host's log file in `logs`.
    std::string NextLog() const;

    qortest::TempFolder registry, runtime, logs;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<Host>> hosts;
    DWORD server = 0;
    std::chrono::seconds patience = kPatience;
};

}  // namespace e2etest
