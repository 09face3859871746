/*
 * Keeps session counters in the user's registry hive and, on a fatal signal, writes a text dump
 * and runs a separate sender program. Ordinary code prepares paths, arguments and environment as
 * ready C strings in a CrashPlan; the signal handler reads that plan through an atomic pointer and
 * fills in only the numbers known at the crash. Start builds the reporter and its first plan,
 * Refresh replaces the plan after the dump folder setting changes, and Stop saves the uptimes and
 * withdraws it. InstallExceptionFilter is a separate step; with handlers installed but no plan, a
 * crash just ends the process with its signal.
 */
#include "server/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "server/crash_reporter_folder.h"

extern char** environ;

std::wstring PdsCrashReporter::hostLocation;
std::wstring PdsCrashReporter::reportFolder;

namespace {

PdsCrashReporter* g_reporter = nullptr;  // not locked (see the header)
std::atomic<PdsCrashReporter::NowFn> g_now{nullptr};
std::atomic<bool> g_installed{false};
// Zero while no thread has crashed, then the id of the first one that did. It is not reset, so a
// single report is made per process.
std::atomic<long> g_crashingThread{0};
// Zero unless OnInvalidParameter sets it before raising SIGABRT; the dump prints it in its
// exception field.
std::atomic<DWORD> g_softwareException{0};

// What the handler needs, made before any crash (Init); the handler only reads it and fills
// the numbers of the crash into the static buffers below.
struct CrashPlan {
    std::string dumpPath;  // Linux path; empty: no dump
    std::string program;   // the sender; empty: none
    // argv points into these strings, so args must not change after argv is built; envp depends on
    // env in the same way.
    std::vector<std::string> args;
    std::vector<char*> argv;  // into args, null-ended; the slots below point at the buffers
    std::vector<std::string> env;
    std::vector<char*> envp;
    // Indices into argv of the arguments whose text depends on the moment of the crash;
    // FillCrashNumbers points those entries at the static buffers.
    size_t xmlSlot = 0, calUptimeSlot = 0, uptimeSlot = 0;
    std::string xmlHead, xmlMiddle, xmlTail;  // around uptime and current_session_length
    // Registry totals without the running session, which the handler adds itself, and the creation
    // time of this process.
    uint64_t storedUptime = 0, storedCalUptime = 0, creation = 0;  // FILETIME units
};
std::atomic<CrashPlan*> g_plan{nullptr};

char g_xmlBuffer[16384];
// Room for the 20 digits of the largest 64-bit number and its terminating null.
char g_calUptimeBuffer[24];
char g_uptimeBuffer[24];

// How long the crashed process waits for the sender.
constexpr int kSenderWaitMs = 60000;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr wchar_t kDumpName[] = L"pdsMinidump.dmp";

// Current time in FILETIME units, or the test clock's value when one is set. Unix second 0 gives
// 116444736000000000.
uint64_t Now() {
    if (PdsCrashReporter::NowFn now = g_now.load()) return now();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // FILETIME: 100 ns since 1601-01-01.
    return (uint64_t(ts.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

uint64_t FromFileTime(const FILETIME& t) {
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// ---- Registry: key paths opened component by component; reads give their default ----

std::vector<std::wstring> Components(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        // Empty parts are dropped, so \A\\B gives A and B.
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Returns an open key that the caller must close, or null as soon as one component cannot be
// opened. An empty path gives the hive itself.
HKEY OpenPath(HKEY hive, const std::wstring& path) {
    const REGSAM access = hive == HKEY_CURRENT_USER ? KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY
                                                    : KEY_READ;
    HKEY key = nullptr;
    // Opening the hive with a null subkey gives a handle of its own, so the loop can close each
    // parent in the same way, the first included.
    if (RegOpenKeyExW(hive, nullptr, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    for (const std::wstring& part : Components(path)) {
        HKEY next = nullptr;
        LSTATUS status = RegOpenKeyExW(key, part.c_str(), 0, access, &next);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return nullptr;
        key = next;
    }
    return key;
}

bool Query(HKEY hive, const std::wstring& path, const wchar_t* name, DWORD wantType,
           std::vector<BYTE>* data) {
    HKEY key = OpenPath(hive, path);
    if (key == nullptr) return false;
    DWORD type = 0, size = 0;
    // The first call asks only for type and size. A value of another type counts as missing, so
    // callers can interpret the bytes without checking again.
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == wantType;
    if (ok) {
        data->assign(size, 0);
        ok = RegQueryValueExW(key, name, nullptr, &type, data->data(), &size) == ERROR_SUCCESS;
        // The second call reports how many bytes it really delivered, and the buffer follows that.
        data->resize(size);
    }
    RegCloseKey(key);
    return ok;
}

std::wstring ReadString(HKEY hive, const std::wstring& path, const wchar_t* name,
                        const std::wstring& fallback) {
    std::vector<BYTE> data;
    // The fallback covers a missing value or a wrong type; a stored empty string is returned as
    // empty. Callers with a default for empty text test for that themselves.
    if (!Query(hive, path, name, REG_SZ, &data)) return fallback;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

template <class T>
T ReadNumber(const std::wstring& path, const wchar_t* name, DWORD type) {
    std::vector<BYTE> data;
    // Missing, wrongly typed and wrongly sized values all read as 0, so a counter that was never
    // written starts from zero.
    if (!Query(HKEY_CURRENT_USER, path, name, type, &data) || data.size() != sizeof(T)) return 0;
    T value = 0;
    std::memcpy(&value, data.data(), sizeof(T));
    return value;
}

// RegCreateKeyExW opens the key or creates it when missing, so a first write needs no preparation.
template <class T>
void WriteNumber(const std::wstring& path, const wchar_t* name, DWORD type, T value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;  // failed writes are not reported
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof(T));
    RegCloseKey(key);
}

DWORD ReadDword(const std::wstring& path, const wchar_t* name) {
    return ReadNumber<DWORD>(path, name, REG_DWORD);
}
void WriteDword(const std::wstring& path, const wchar_t* name, DWORD v) {
    WriteNumber(path, name, REG_DWORD, v);
}
uint64_t ReadQword(const std::wstring& path, const wchar_t* name) {
    return ReadNumber<uint64_t>(path, name, REG_QWORD);
}
void WriteQword(const std::wstring& path, const wchar_t* name, uint64_t v) {
    WriteNumber(path, name, REG_QWORD, v);
}

std::wstring FolderOf(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// ---- The dump: async-signal-safe writing only ----

class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    void Text(const char* s) { Bytes(s, std::strlen(s)); }
    // Digits come out lowest first and are written from the back: 305 is stored as 5, 0, 3. The do
    // loop makes sure that 0 still prints one digit.
    void Dec(uint64_t v) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) Bytes(&digits[--n], 1);
    }
    void Hex(uint64_t v) {
        char digits[18] = {'0', 'x'};
        // Takes nibbles from the top, with shifts of 60 down to 0, so each number has 16 digits,
        // leading zeros included. The array has no terminator and is written by its size.
        for (int i = 0; i < 16; ++i) digits[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
        Bytes(digits, sizeof digits);
    }
    void Field(const char* name, uint64_t v, bool hex = false) {
        Text(name);
        Text(" ");
        hex ? Hex(v) : Dec(v);
        Text("\n");
    }

private:
    void Bytes(const char* p, size_t n) {
        // write may accept only part of the data, so the loop continues behind it. On an error the
        // rest of this piece is dropped, and the next piece is tried again.
        while (n > 0) {
            ssize_t w = write(fd_, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
    int fd_;
};

void WriteRegisters(DumpWriter& out, void* context) {
    if (context == nullptr) return;
    out.Text("registers\n");
#if defined(__x86_64__)
    const auto& g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    static constexpr struct {
        const char* name;
        int index;
    } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP},   {"rbp", REG_RBP}, {"rax", REG_RAX},
                 {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
                 {"rdi", REG_RDI}, {"r8", REG_R8},     {"r9", REG_R9},   {"r10", REG_R10},
                 {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
                 {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : kRegs) out.Field(r.name, uint64_t(g[r.index]), true);
#elif defined(__aarch64__)
    const auto& m = static_cast<ucontext_t*>(context)->uc_mcontext;
    out.Field("pc", m.pc, true);
    out.Field("sp", m.sp, true);
    for (int i = 0; i < 31; ++i) {
        // The name is put together by hand, without the printf family, which is not
        // async-signal-safe; register 7 becomes x07.
        char name[4] = {'x', char('0' + i / 10), char('0' + i % 10), 0};
        out.Field(name, m.regs[i], true);
    }
#endif
}

void WriteMiniDump(const CrashPlan& plan, int sig, const siginfo_t* info, void* context) {
    if (plan.dumpPath.empty()) return;
    // Each crash truncates and reuses the same file, readable and writable by the user alone.
    int fd = open(plan.dumpPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;  // the sender runs all the same
    DumpWriter out(fd);
    out.Text("QORDUMP 1\n");
    out.Field("pid", uint64_t(getpid()));
    out.Field("tid", uint64_t(syscall(SYS_gettid)));
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    out.Field("time", uint64_t(ts.tv_sec));
    out.Field("signal", uint64_t(sig));
    if (const char* name = sigabbrev_np(sig)) {
        out.Text("signame SIG");
        out.Text(name);
        out.Text("\n");
    }
    out.Field("exception", g_softwareException.load(), true);
    if (info != nullptr) {
        // Widened with its sign and then printed unsigned: the -6 of a signal sent with raise
        // appears as 18446744073709551610.
        out.Field("code", uint64_t(int64_t(info->si_code)));
        out.Field("address", uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)), true);
    }
    WriteRegisters(out, context);
    out.Text("backtrace\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i)
        out.Field("frame", uint64_t(reinterpret_cast<uintptr_t>(frames[i])), true);
    out.Text("symbols\n");
    // Writes the symbol lines straight to the descriptor; backtrace_symbols would allocate its
    // result with malloc, which a crashed heap may not survive.
    backtrace_symbols_fd(frames, n, fd);
    out.Text("end\n");
    // The dump is complete on disk before the handler goes on to start the sender, which gets its
    // path after /DMP.
    fsync(fd);
    close(fd);
}

// ---- The handler's own work: async-signal-safe only ----

// Appends text to the buffer [*at, end); false when it does not fit.
bool Put(char** at, char* end, const char* text, size_t size) {
    // Equality fails too, because one byte is kept for the terminating null: an empty buffer of 24
    // takes at most 23 characters. On failure neither the buffer nor the position changes.
    if (size_t(end - *at) <= size) return false;
    std::memcpy(*at, text, size);
    *at += size;
    **at = 0;
    return true;
}

bool PutDecimal(char** at, char* end, uint64_t v) {
    char digits[24];
    int n = sizeof digits;
    do {
        // Filled from the end of the array, so the digits already stand in reading order when they
        // are handed to Put.
        digits[--n] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return Put(at, end, digits + n, sizeof digits - size_t(n));
}

// Reads a clock in units of 100 ns without moving its epoch; for real time the caller adds the
// seconds from 1601 to 1970.
uint64_t ClockNow(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

// The numbers of the crash go into the arguments: the uptimes and the session's length.
void FillCrashNumbers(CrashPlan& plan) {
    const uint64_t now = g_now.load() != nullptr
                             ? g_now.load()()
                             : ClockNow(CLOCK_REALTIME) + 11644473600ull * 10000000ull;
    // A clock that was set back before the creation time gives 0 instead of a huge unsigned
    // difference.
    const uint64_t session = now > plan.creation ? now - plan.creation : 0;
    // Uptime is processor time and calUptime is elapsed time. With 50000000 stored and 2 seconds
    // of processor time used, the uptime becomes 70000000.
    const uint64_t uptime = plan.storedUptime + ClockNow(CLOCK_PROCESS_CPUTIME_ID);
    const uint64_t calUptime = plan.storedCalUptime + session;
    char* at = g_xmlBuffer;
    char* end = g_xmlBuffer + sizeof g_xmlBuffer;
    // Joins the three prepared pieces around two numbers. The uptime stays in 100 ns units, while
    // the session length is divided down to whole seconds.
    bool ok = Put(&at, end, plan.xmlHead.data(), plan.xmlHead.size()) && PutDecimal(&at, end, uptime) &&
              Put(&at, end, plan.xmlMiddle.data(), plan.xmlMiddle.size()) &&
              PutDecimal(&at, end, session / 10000000ull) &&
              Put(&at, end, plan.xmlTail.data(), plan.xmlTail.size());
    if (ok) plan.argv[plan.xmlSlot] = g_xmlBuffer;
    at = g_calUptimeBuffer;
    if (PutDecimal(&at, g_calUptimeBuffer + sizeof g_calUptimeBuffer, calUptime))
        plan.argv[plan.calUptimeSlot] = g_calUptimeBuffer;
    at = g_uptimeBuffer;
    if (PutDecimal(&at, g_uptimeBuffer + sizeof g_uptimeBuffer, uptime))
        plan.argv[plan.uptimeSlot] = g_uptimeBuffer;
}

// Starts the sender and waits (bounded) until it ends. The child comes from the clone system
// call itself, not fork, so no fork handler runs (the allocator's, among them, would wait for a
// lock that a crash inside it still holds); the child only calls execve or _exit.
void RunSender(const char* program, char* const* argv, char* const* envp) {
    // With SIGCHLD as the only flag and a null stack, the child runs on a copy of the parent's
    // memory and stack, as after fork, and the parent can collect it with waitpid.
    pid_t child = pid_t(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (child == 0) {
        execve(program, argv, envp);
        _exit(127);
    }
    if (child < 0) return;
    const timespec tick{0, 10 * 1000 * 1000};
    // Polls 6000 times at 10 ms, which makes the 60 seconds. When they are used up the function
    // returns and leaves the sender running.
    for (int waited = 0; waited < kSenderWaitMs; waited += 10) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        // A result of 0 means the child still runs, and an interrupted call is tried again. Other
        // errors mean that there is no child to wait for, so waiting longer would be pointless.
        if (done == child || (done < 0 && errno != EINTR)) return;
        nanosleep(&tick, nullptr);
    }
}

void CrashHandler(int sig, siginfo_t* info, void* context) {
    const long self = long(syscall(SYS_gettid));
    long none = 0;
    // The first crashing thread swaps 0 for its id and goes on. On failure the call stores the id
    // already there in none, which tells a second fault on the same thread from a crash on
    // another.
    if (!g_crashingThread.compare_exchange_strong(none, self)) {
        if (none == self) {
            // A fault inside the handler: end at once.
            signal(sig, SIG_DFL);
            raise(sig);
            return;
        }
        for (;;) pause();  // another thread reports; this one waits for the end
    }
    // After Stop, or before a successful Start, there is no plan and the handler goes straight to
    // ending the process.
    if (CrashPlan* plan = g_plan.load()) {
        WriteMiniDump(*plan, sig, info, context);
        if (!plan->program.empty()) {
            FillCrashNumbers(*plan);
            RunSender(plan->program.c_str(), plan->argv.data(), plan->envp.data());
        }
    }
    // The process ends with the signal that crashed it, once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Makes `plan` the handler's (null: none). The one it replaces is kept to the end of the
// process: a crash on another thread may be reading it.
void RetirePlan(CrashPlan* plan) {
    static std::vector<std::unique_ptr<CrashPlan>> retired;
    // The exchange publishes the new plan and fetches the old one in one step, so a handler sees
    // either of them whole. A null predecessor is not kept.
    if (CrashPlan* old = g_plan.exchange(plan)) retired.emplace_back(old);
}

// The Linux form of a path for the sender's arguments; the path unchanged when it cannot be
// mapped.
std::string LinuxForm(const std::wstring& path) {
    std::string linux;
    if (win::MapPathToLinux(path, &linux) == ERROR_SUCCESS) return linux;
    return win::ToUtf8(path);
}

bool IsFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file is accepted; directories and empty
    // paths are not.
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running program (Linux form, with its trailing "/"), or empty.
std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().string() + "/";
}

}  // namespace

bool PdsCrashReporter::Start(const std::wstring& user, const std::wstring& machine,
                             const std::wstring& version) {
    auto* reporter = new PdsCrashReporter;
    // The new reporter is initialised before the old one is touched, so a failed Start leaves the
    // running reporter and its plan in place.
    if (!reporter->Init(user, machine, version)) {
        delete reporter;
        return false;
    }
    delete g_reporter;
    g_reporter = reporter;
    reporter->PrepareCrash();
    return true;
}

void PdsCrashReporter::InstallExceptionFilter() {
    // Only the first call in the process does the work; later calls return at once.
    if (g_installed.exchange(true)) return;
    // Loads what backtrace needs now, not in the handler.
    void* frame[1];
    backtrace(frame, 1);
    // A stack of its own, so that a stack overflow of this thread still reaches the handler.
    // A stack the thread has already is kept: the sanitizers give each thread one and free it
    // when the thread ends, which would fail on this static one.
    stack_t current{};
    // An alternate stack belongs to one thread, so this serves the thread that makes the call.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        static char altStack[64 * 1024];
        stack_t stack{};
        stack.ss_sp = altStack;
        stack.ss_size = sizeof altStack;
        sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The empty mask blocks no further signals beyond the one being handled, so a different fault
    // inside the handler can enter it again and be recognised by its thread id.
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) sigaction(sig, &action, nullptr);
}

void PdsCrashReporter::Stop() {
    PdsCrashReporter* reporter = g_reporter;
    if (reporter == nullptr) return;
    // The uptimes and the clean close are stored while the reporter is still there to name the
    // registry key; only then is it withdrawn and deleted.
    reporter->AccumulateUptimes();
    WriteDword(reporter->countersKey, L"PdsSessionCleanCloseCount",
               ReadDword(reporter->countersKey, L"PdsSessionCleanCloseCount") + 1);
    g_reporter = nullptr;
    RetirePlan(nullptr);
    delete reporter;
}

void PdsCrashReporter::Refresh() {
    PdsCrashReporter* reporter = g_reporter;
    if (reporter == nullptr) return;
    // Only the dump folder is read again from the settings; the other fields keep what Init found.
    // PrepareCrash then builds a whole new plan, because a published one is not edited.
    reporter->dumpFile =
        DumpFolder(ReadString(HKEY_CURRENT_USER, reporter->countersKey, L"DmpFilePath", L"")) +
        kDumpName;
    reporter->PrepareCrash();
}

void PdsCrashReporter::OnInvalidParameter() {
    // Set before the signal, since the handler reads it while raise is still running.
    g_softwareException = kInvalidParameterException;
    raise(SIGABRT);
    std::exit(0);
}

PdsCrashReporter* PdsCrashReporter::Current() { return g_reporter; }

void PdsCrashReporter::SetClockForTest(NowFn now) { g_now = now; }

bool PdsCrashReporter::Init(const std::wstring& user, const std::wstring& machine,
                            const std::wstring& version) {
    // All three texts are required, and the check comes before any field or registry value is
    // changed.
    if (user.empty() || machine.empty() || version.empty()) return false;
    userKey = user;
    machineKey = machine;
    hostVersion = version;
    countersKey = qorcrash::CountersKey(userKey);

    wchar_t program[4096] = {};
    const bool haveProgram = GetModuleFileNameW(nullptr, program, 4096) > 0;
    const std::wstring programFolder = haveProgram ? FolderOf(program) : std::wstring();
    hostLocation = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"TorvLocation", L"");
    if (hostLocation.empty() && !programFolder.empty()) {
        // Without a registry entry the folder above the program's folder is taken:
        // C:\App\bin\x.exe gives C:\App with a backslash at its end, since names are appended
        // directly below.
        const std::wstring above = FolderOf(programFolder);
        hostLocation = above.empty() ? std::wstring() : above + L"\\";
    }
    if (hostLocation.size() > 1 && hostLocation.find(L'\\', 1) != std::wstring::npos &&
        hostLocation.back() != L'\\')
        hostLocation += L"\\";
    ntkLocation = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"NtkLocation", L"");
    if (ntkLocation.empty()) ntkLocation = hostLocation + L"en-US";
    reportFolder = hostLocation + L"QRP\\";
    // The text is read as hexadecimal, so the default 409 becomes 1033, which the arguments later
    // show in decimal.
    localeId = DWORD(wcstol(ReadString(HKEY_LOCAL_MACHINE, machineKey, L"LocaleID", L"409").c_str(),
                            nullptr, 16));
    serialNumber = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"SerialNumber", kPlaceholderSerial);
    // The modules share the project's version.
    addOnVersion = win::FromUtf8(QOR_ADDON_VERSION) + L" PDS";

    // "DmpFilePath" in either form names the dump's folder; without one the dumps go to the
    // user's state folder.
    dumpFile = DumpFolder(ReadString(HKEY_CURRENT_USER, countersKey, L"DmpFilePath", L"")) + kDumpName;

    // The start is counted at once and the clean close only in Stop, so the stored totals drift
    // apart by one for each session that does not get there.
    sessionStartCount = ReadDword(countersKey, L"PdsSessionStartCount") + 1;
    WriteDword(countersKey, L"PdsSessionStartCount", sessionStartCount);
    cleanCloseCount = ReadDword(countersKey, L"PdsSessionCleanCloseCount");
    crashCount = ReadDword(countersKey, L"PdsCrashCount");
    separator = L" ";
    installerConfigPath = ntkLocation + L"\\NTK\\ntkconfig.xml";
    return true;
}

std::wstring PdsCrashReporter::DumpFolder(const std::wstring& setting) {
    return qorcrash::DumpFolder(setting);
}

// Adds the whole session so far to the stored totals, so it must run once per session; a second
// call would count the same time again. A session of 90 seconds adds 900000000 to the elapsed
// total and sets currentSessionLength to 90.
void PdsCrashReporter::AccumulateUptimes() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return;
    accumulatedUptime = ReadQword(countersKey, L"PdsAccumulatedUptime") + FromFileTime(kernel) +
                        FromFileTime(user);
    WriteQword(countersKey, L"PdsAccumulatedUptime", accumulatedUptime);
    const uint64_t now = Now(), created = FromFileTime(creation);
    const uint64_t session = now > created ? now - created : 0;
    currentSessionLength = session / 10000000;
    accumulatedCalUptime = ReadQword(countersKey, L"PdsAccumulatedCalUptime") + session;
    WriteQword(countersKey, L"PdsAccumulatedCalUptime", accumulatedCalUptime);
}

std::vector<std::wstring> PdsCrashReporter::BuildArguments() const {
    std::wstring host = hostVersion;
    if (host.size() >= 6 && _wcsicmp(host.substr(host.size() - 5).c_str(), L"(x64)") != 0)
        host += L"(x64)";
    // User key: Software\<vendor>\<product>\R<version>\<install id>.
    std::wstring registryVersion, installId;
    size_t start = 0;
    // Walks to the fourth component of the key. Software\V\P\R5.1\ID gives registry version 5.1,
    // without its first letter, and install id ID; whatever follows the fourth component belongs
    // to the id.
    for (int component = 0; component < 4 && start != std::wstring::npos; ++component) {
        size_t end = userKey.find(L'\\', start);
        if (component == 3) {
            std::wstring part =
                userKey.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            registryVersion = part.empty() ? part : part.substr(1);
            if (end != std::wstring::npos) installId = userKey.substr(end + 1);
        }
        start = end == std::wstring::npos ? end : end + 1;
    }
    // Each value is one argument, passed as it is: no command line is joined or split again.
    const std::wstring xml = win::FormatW(
        L"<AppInformation name=\"%s\" version=\"%s\" /><ProductInformation name=\"%s\" build_version=\"%s\" "
        L"registry_version=\"%s\" install_id_string=\"%s\" registry_localeID=\"%d\" uptime=\"%lld\" "
        L"session_start_count=\"%d\" session_clean_close_count=\"%d\" current_session_length=\"%lld\"  />",
        L"Harbinex", XmlText(addOnVersion).c_str(), L"Torvane", XmlText(host).c_str(),
        XmlText(registryVersion).c_str(), XmlText(installId).c_str(), int(localeId),
        (long long)accumulatedUptime, int(sessionStartCount), int(cleanCloseCount),
        (long long)currentSessionLength);
    auto path = [](const std::wstring& p) { return win::FromUtf8(LinuxForm(p)); };
    // The XML has to stay second: PrepareCrash puts the program in front and then expects it at
    // index 2. The two uptime values are found by the option before them, so those pairs must stay
    // together.
    return {L"/APPXML", xml, L"/APPLOCALEID", win::FormatW(L"%d", int(localeId)), L"/DMP",
            path(dumpFile), L"/NTKTOKEN", path(installerConfigPath), L"/CADSETTINGSPATH",
            userKey + qorcrash::kSettingsSuffix, L"/SERIALNUM", serialNumber, L"/CALUPTIME",
            win::FormatW(L"%lld", (long long)accumulatedCalUptime), L"/COUNT",
            win::FormatW(L"%ld", long(crashCount)), L"/SAMPLEDESCALTPATH",
            path(ntkLocation + L"\\QRP\\exampleDesc.htm"),
            // For the sender to keep the counters: the accumulated processor time.
            L"/UPTIME", win::FormatW(L"%lld", (long long)accumulatedUptime)};
}

// Escapes text for attributes in double quotes, which is why the apostrophe can stay as it is.
// Each character is handled once, so an ampersand made here is not escaped again.
std::wstring PdsCrashReporter::XmlText(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PdsCrashReporter::SenderPath() const {
    // Where the host keeps it, then beside the server (installed), then in the build tree.
    std::wstring folder = reportFolder;
    // Separators at the end go first, because a slash is added after the mapping; one character is
    // always left.
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const std::string report = LinuxForm(folder) + "/";
    const std::string self = ProgramFolder();
    // The first existing file wins, so the order is the preference. An unknown program folder
    // gives empty candidates, which IsFile refuses, and an empty result means that a crash leaves
    // only the dump.
    for (const std::string& candidate :
         {report + "rivlet.exe", report + "rivlet", self.empty() ? self : self + "rivlet",
          self.empty() ? self : self + "../rivlet/rivlet"})
        if (IsFile(candidate)) return candidate;
    return {};
}

void PdsCrashReporter::PrepareCrash() {
    auto plan = std::make_unique<CrashPlan>();
    plan->dumpPath = LinuxForm(dumpFile);
    plan->program = SenderPath();
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        plan->creation = FromFileTime(creation);
    plan->storedUptime = ReadQword(countersKey, L"PdsAccumulatedUptime");
    plan->storedCalUptime = ReadQword(countersKey, L"PdsAccumulatedCalUptime");

    // The arguments as they stand at the crash: the count includes it; the uptimes are
    // filled in by the handler between the marks.
    PdsCrashReporter atCrash = *this;
    atCrash.crashCount = crashCount + 1;
    // The three marks differ, so each number can be told apart, and they fit a signed 64-bit
    // integer, so %lld and to_string print the same digits.
    constexpr uint64_t kMark = 0x7FFFFFFFFFFFFFF1ull;
    atCrash.accumulatedUptime = kMark;
    atCrash.currentSessionLength = kMark - 1;
    atCrash.accumulatedCalUptime = kMark - 2;
    plan->args.push_back(plan->program);
    for (const std::wstring& a : atCrash.BuildArguments()) plan->args.push_back(win::ToUtf8(a));
    const std::string xml = plan->args[2];
    const std::string up = "uptime=\"" + std::to_string(kMark) + "\"";
    const std::string length = "current_session_length=\"" + std::to_string(kMark - 1) + "\"";
    const size_t upAt = xml.find(up), lengthAt = xml.find(length);
    // Without both marks in this order nothing is published, and a plan made earlier stays in
    // force.
    if (upAt == std::string::npos || lengthAt == std::string::npos || lengthAt < upAt) return;
    // The 8 is the length of uptime=" and the 24 below that of current_session_length=", so each
    // piece ends after an opening quote and the next begins with the closing one. The handler only
    // has to put digits between them.
    plan->xmlHead = xml.substr(0, upAt + 8);
    plan->xmlMiddle = xml.substr(upAt + up.size() - 1, lengthAt + 24 - (upAt + up.size() - 1));
    plan->xmlTail = xml.substr(lengthAt + length.size() - 1);
    plan->xmlSlot = 2;
    for (size_t i = 1; i + 1 < plan->args.size(); ++i) {
        if (plan->args[i] == "/CALUPTIME") plan->calUptimeSlot = i + 1;
        if (plan->args[i] == "/UPTIME") plan->uptimeSlot = i + 1;
    }
    // The pointers are taken only after the last argument is added, because growth of the vector
    // would move the strings; the environment below follows the same order.
    for (std::string& a : plan->args) plan->argv.push_back(a.data());
    plan->argv.push_back(nullptr);

    // The environment, with the registry folder the sender keeps the counters in.
    const std::string registry = "QOR_REGISTRY_DIR=" + win::RegistryFolder();
    // An inherited entry of this name is left out, so the sender sees only the one added below; 17
    // is the length of the name with its equals sign.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "QOR_REGISTRY_DIR=", 17) != 0) plan->env.emplace_back(*e);
    plan->env.push_back(registry);
    for (std::string& e : plan->env) plan->envp.push_back(e.data());
    plan->envp.push_back(nullptr);

    // Published last, when each pointer is in place, since a crash may use the plan from this
    // moment on.
    RetirePlan(plan.release());
}
