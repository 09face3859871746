/*
 * Starts child programs with posix_spawn, talks to them over pipes, and builds the test fixture on
 * top of that. For a long-running child, a detached thread turns its output into lines in a
 * shared, mutex-guarded store, and the waiting methods sleep on that store's condition variable. A
 * host adds a cursor into those lines, so commands and answers pair up by order alone. The
 * fixture's `Prepare` must come before `Connect`, because it fills the environment the hosts are
 * given and registers the server they connect to.
 */
#include "tests/e2e/host_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

extern char** environ;

namespace e2etest {

const std::string kHarbinex20 = QOR_HARBINEX20;
const std::string kTorvaneSim = std::string(QOR_PROGRAMS) + "/torvane-sim/torvane-sim";

std::string Helper(const std::string& name) { return std::string(QOR_TEST_HELPERS) + "/" + name; }

namespace {

// An entry without '=' is its own name: find gives npos, and substr then takes the whole string.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// NUL-terminated pointers into the strings, for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    // The pointers borrow the strings' storage, so the vector must outlive the spawn call and stay
    // unchanged until then.
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& drop) {
    // Inherited entries whose name is in `set` are left out too, so a variable never appears with
    // both its old and its new value. With A=0 and B=2 inherited, set {"A=1"} gives B=2, A=1.
    std::vector<std::string> names = drop;
    for (const std::string& e : set) names.push_back(NameOf(e));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::find(names.begin(), names.end(), NameOf(*e)) == names.end()) env.emplace_back(*e);
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

std::vector<std::string> Environment(const std::string& registry, const std::string& runtime,
                                     double timeScale) {
    // std::to_string writes six decimals, so a scale of 1.0 is passed as 1.000000.
    return EnvironmentWith({"QOR_REGISTRY_DIR=" + registry, "QOR_RUNTIME_DIR=" + runtime,
                            "QOR_TIME_SCALE=" + std::to_string(timeScale)});
}

Finished RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
    Finished result;
    // Files, not pipes: a server the program started may keep its output open.
    qortest::TempFolder dir;
    if (!dir.ok()) return result;
    const std::string out = dir.Linux("out"), err = dir.Linux("err");
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty `env` stands for inheriting, so a caller cannot ask for a program with no variables
    // at all.
    std::vector<std::string> envCopy = env.empty() ? EnvironmentWith({}) : env;
    std::vector<char*> a = Pointers(argv), e = Pointers(envCopy);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int status = 0;
    // The wait happens only after a successful spawn. A failed start or a death by signal leaves
    // exitCode at -1.
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, a.data(), e.data()) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&fa);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

// ---- Process ----

struct Process::Output {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;  // guarded by mu
    bool ended = false;              // guarded by mu: the output reached its end
    bool killed = false;             // guarded by mu

    // Runs on the reader thread and owns `fd`. An unfinished line is carried over from one read to
    // the next: "ab" followed by "c\nd" publishes "abc" and keeps "d" until its newline comes. The
    // lock is taken per finished line, never during the blocking read, so waiting tests are not
    // held up.
    void Read(int fd) {
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                std::lock_guard lock(mu);
                lines.push_back(std::move(line));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // line is gathered.
                line.clear();
                cv.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mu);
        ended = true;
        cv.notify_all();
    }
};

Process::Process(Options options) : patience_(options.patience), out_(std::make_shared<Output>()) {
    // A program that ended closes its input: a line sent then fails instead of ending the test.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of this child and others started later. The
    // copies dup2 makes as descriptors 0 and 1 do not carry the flag, so they survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!options.errorFile.empty())
        posix_spawn_file_actions_addopen(&fa, 2, options.errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<std::string> argv = {options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = options.env.empty() ? EnvironmentWith({}) : options.env;
    std::vector<char*> a = Pointers(argv), e = Pointers(env);
    // The pid is unspecified after a failed spawn. Setting it to -1 makes Started() false and
    // turns Kill() and Wait() into no-ops.
    if (posix_spawn(&pid_, options.program.c_str(), &fa, &attr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // The parent must give up its copy of the write end, or the reader would never see end of
    // file. After a failed spawn this closes the last writer, so the reader ends at once and
    // WaitFor returns "" without using up the patience.
    close(out[1]);
    to_ = in[1];
    const int from = out[0];
    // The thread holds its own reference to the output and does not capture `this`, so it may
    // outlive the Process.
    std::thread([output = out_, from] { output->Read(from); }).detach();
}

Process::~Process() {
    Kill();
    if (to_ >= 0) close(to_);
}

bool Process::Send(const std::string& line) {
    const std::string text = line + "\n";
    // A partial write counts as a failure too.
    return to_ >= 0 && write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string Process::WaitFor(const std::string& prefix, size_t* from) {
    std::unique_lock lock(out_->mu);
    size_t start = from ? *from : 0;
    // The deadline is fixed once, so unrelated lines that keep arriving do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        for (size_t i = start; i < out_->lines.size(); ++i) {
            if (out_->lines[i].rfind(prefix, 0) == 0) {
                if (from) *from = i + 1;
                return out_->lines[i];
            }
        }
        // Tested after the scan, so lines collected before the program ended are still found. On
        // failure *from keeps its old value.
        if (out_->ended || out_->killed) return "";
        // Lines are only ever appended, so the ones already scanned need no second look.
        start = out_->lines.size();
        if (out_->cv.wait_until(lock, until) == std::cv_status::timeout) return "";
    }
}

std::string Process::Ask(const std::string& line, const std::string& answerPrefix) {
    // The mark is taken before sending, so a very fast answer is not missed and older lines cannot
    // match. With three lines present, the search starts at index 3.
    size_t mark = Count();
    if (!Send(line)) return "";
    return WaitFor(answerPrefix, &mark);
}

size_t Process::Count() const {
    std::lock_guard lock(out_->mu);
    return out_->lines.size();
}

std::vector<std::string> Process::Lines(const std::string& prefix) const {
    std::lock_guard lock(out_->mu);
    std::vector<std::string> found;
    for (const std::string& l : out_->lines)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

void Process::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Forgetting the reaped pid keeps a later Kill() from signalling an unrelated process that was
    // given the same number.
    pid_ = -1;
    std::lock_guard lock(out_->mu);
    // Another process may still hold the output open, so `ended` might not follow the kill. This
    // flag releases the waiters regardless.
    out_->killed = true;
    out_->cv.notify_all();
}

// Polls with WNOHANG so that the patience can bound the wait. The result is the raw wait status,
// to be read with WIFEXITED and WEXITSTATUS: an exit code of 3 comes back as 768.
int Process::Wait() {
    if (pid_ <= 0) return -1;
    int status = -1;
    bool reaped = false, gone = false;
    Eventually(
        [&] {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            reaped = r == pid_;
            gone = r < 0 && errno == ECHILD;  // reaped elsewhere
            return reaped || gone;
        },
        patience_);
    // After a plain timeout pid_ is kept, so the caller can still Kill() the program.
    if (gone) pid_ = -1;
    if (!reaped) return -1;
    pid_ = -1;
    return status;
}

// ---- Host ----

namespace {

Process::Options HostProcess(const Host::Options& o) {
    Process::Options p;
    p.program = kTorvaneSim;
    if (!o.log.empty()) p.args = {"--log", o.log};
    p.args.insert(p.args.end(), o.args.begin(), o.args.end());
    p.env = o.env;
    p.ownGroup = o.ownGroup;
    p.patience = o.patience;
    return p;
}

}  // namespace

Host::Host(const Options& options) : Process(HostProcess(options)), log_(options.log) {
    // The cursor moves past the READY line, so the first command's answer is the next line read.
    if (Started()) ready_ = WaitFor("READY ", &read_);
}

Host::Options Host::Logging(std::string log, std::vector<std::string> args) {
    Options o;
    o.log = std::move(log);
    o.args = std::move(args);
    return o;
}

Host::Host(std::vector<std::string> env, std::string log, bool ownGroup)
    : Host([&] {
          Options o = Logging(std::move(log));
          o.env = std::move(env);
          o.ownGroup = ownGroup;
          return o;
      }()) {}

Host::~Host() {
    // Runs before the base destructor, which would kill the host outright. After an explicit
    // Quit() the pid is gone and this is skipped.
    if (Started()) Quit();
}

std::string Host::ReadyValue(const std::string& name) const {
    // The leading space and the '=' stop a match inside a longer name. In "READY client=12
    // main=34", "client" is found at 5, its value starts at 13 and ends before the space at 15.
    // For the last value no space follows, and substr stops at the end of the string.
    size_t at = ready_.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return ready_.substr(at, ready_.find(' ', at) - at);
}

std::string Host::NextLine() {
    // Host instances that share this output print start lines of their own: no answers.
    std::string line = WaitFor("", &read_);
    while (line.rfind("READY ", 0) == 0) line = WaitFor("", &read_);
    return line;
}

// Answers are taken in order from the cursor, so one left unread after a plain Send() would be
// returned here instead.
std::string Host::Command(const std::string& line) {
    if (!Send(line)) return "";
    return NextLine();
}

int Host::Quit() {
    // The result is ignored: if the host has already ended, Wait() still collects its status.
    Send("quit");
    const int status = Wait();
    if (status == -1) Kill();
    return status;
}

std::string Host::Log() const { return ReadFile(log_); }

bool Host::LogHas(const std::string& text) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, patience_);
}

bool Host::LogShows(const std::vector<std::string>& lines) const {
    return Eventually([&] { return InOrder(Log(), lines); }, patience_);
}

// ---- The system ----

void HostSystem::SetUpTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // a server whose host died becomes this test's child
}

void HostSystem::SetUp() {
    ASSERT_TRUE(registry.ok());
    ASSERT_TRUE(runtime.ok());
    ASSERT_TRUE(logs.ok());
}

void HostSystem::TearDown() {
    // A failed test shows what the server logged (its own lines and, under a sanitizer, its report).
    if (HasFailure()) {
        const std::string log = ReadFile(logs.Linux("state/qor/harbinex20.log"));
        const size_t keep = 20000;
        std::cerr << "---- the server's log" << (log.size() > keep ? " (its end)" : "") << "\n"
                  << (log.size() > keep ? log.substr(log.size() - keep) : log)
                  << "---- end of the server's log\n";
    }
    // Hosts go first, so they can quit while the server still runs.
    hosts.clear();
    if (server != 0) kill(static_cast<pid_t>(server), SIGKILL);
    // Collects whatever children have ended, adopted servers included, without blocking on those
    // still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void HostSystem::Prepare(double timeScale) {
    // The server's log goes with the test's other logs, not into the user's state folder.
    env = EnvironmentWith(
        {"QOR_REGISTRY_DIR=" + registry.Linux(), "QOR_RUNTIME_DIR=" + runtime.Linux(),
         "QOR_TIME_SCALE=" + std::to_string(timeScale), "XDG_STATE_HOME=" + logs.Linux("state")});
    const Finished registered = RunProgram(kHarbinex20, {"-RegServerPerUser"}, env);
    ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
}

void HostSystem::RegisterClass(const std::string& program, const std::string& arg) {
    const Finished registered = RunProgram(program, {arg}, env);
    ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
}

std::string HostSystem::NextLog() const {
    // The number is the count of hosts so far, so the name must be taken before the new host is
    // added: the first gets host0.log.
    return logs.Linux("host" + std::to_string(hosts.size()) + ".log");
}

Host& HostSystem::Connect(bool ownGroup) {
    Host::Options o = Host::Logging(NextLog());
    o.env = env;
    o.ownGroup = ownGroup;
    o.patience = patience;
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    hosts.push_back(std::make_unique<Host>(o));
    Host& h = *hosts.back();
    EXPECT_TRUE(h.Ready());
    EXPECT_EQ(h.Command("connect Harbinex20.QorPmServer"), "OK visible=-1 events=yes");
    // A server still running from before serves the new host too.
    if (const DWORD started = ServerOf(h.Pid()); started != 0) server = started;
    return h;
}

}  // namespace e2etest
