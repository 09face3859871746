#include "server/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"

std::wstring PdsCrashReporter::hostLocation;
std::wstring PdsCrashReporter::reportFolder;

namespace {

PdsCrashReporter* g_reporter = nullptr;  // not locked (see the header)
std::atomic<PdsCrashReporter::NowFn> g_now{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<long> g_crashingThread{0};
std::atomic<DWORD> g_softwareException{0};

// The dump's Linux path, ready for the handler (no allocation there).
char g_dumpPath[4096];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr wchar_t kDumpName[] = L"pdsMinidump.dmp";

uint64_t Now() {
    if (PdsCrashReporter::NowFn now = g_now.load()) return now();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // FILETIME: 100 ns since 1601-01-01.
    return (uint64_t(ts.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

uint64_t FromFileTime(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// ---- Registry: key paths opened component by component; reads give their default ----

std::vector<std::wstring> Components(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

HKEY OpenPath(HKEY hive, const std::wstring& path) {
    const REGSAM access = hive == HKEY_CURRENT_USER ? KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY : KEY_READ;
    HKEY key = nullptr;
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

bool Query(HKEY hive, const std::wstring& path, const wchar_t* name, DWORD wantType, std::vector<BYTE>* data) {
    HKEY key = OpenPath(hive, path);
    if (key == nullptr) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == wantType;
    if (ok) {
        data->assign(size, 0);
        ok = RegQueryValueExW(key, name, nullptr, &type, data->data(), &size) == ERROR_SUCCESS;
        data->resize(size);
    }
    RegCloseKey(key);
    return ok;
}

std::wstring ReadString(HKEY hive, const std::wstring& path, const wchar_t* name, const std::wstring& fallback) {
    std::vector<BYTE> data;
    if (!Query(hive, path, name, REG_SZ, &data)) return fallback;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

template <class T>
T ReadNumber(const std::wstring& path, const wchar_t* name, DWORD type) {
    std::vector<BYTE> data;
    if (!Query(HKEY_CURRENT_USER, path, name, type, &data) || data.size() != sizeof(T)) return 0;
    T value = 0;
    std::memcpy(&value, data.data(), sizeof(T));
    return value;
}

template <class T>
void WriteNumber(const std::wstring& path, const wchar_t* name, DWORD type, T value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;  // failed writes are not reported
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof(T));
    RegCloseKey(key);
}

DWORD ReadDword(const std::wstring& path, const wchar_t* name) { return ReadNumber<DWORD>(path, name, REG_DWORD); }
void WriteDword(const std::wstring& path, const wchar_t* name, DWORD v) { WriteNumber(path, name, REG_DWORD, v); }
uint64_t ReadQword(const std::wstring& path, const wchar_t* name) { return ReadNumber<uint64_t>(path, name, REG_QWORD); }
void WriteQword(const std::wstring& path, const wchar_t* name, uint64_t v) { WriteNumber(path, name, REG_QWORD, v); }

std::wstring FolderOf(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// ---- The dump: async-signal-safe writing only ----

class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    void Text(const char* s) { Bytes(s, std::strlen(s)); }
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
    } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                 {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                 {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                 {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : kRegs) out.Field(r.name, uint64_t(g[r.index]), true);
#elif defined(__aarch64__)
    const auto& m = static_cast<ucontext_t*>(context)->uc_mcontext;
    out.Field("pc", m.pc, true);
    out.Field("sp", m.sp, true);
    for (int i = 0; i < 31; ++i) {
        char name[4] = {'x', char('0' + i / 10), char('0' + i % 10), 0};
        out.Field(name, m.regs[i], true);
    }
#endif
}

void WriteMiniDump(int sig, const siginfo_t* info, void* context) {
    if (g_dumpPath[0] == 0) return;
    int fd = open(g_dumpPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
        out.Field("code", uint64_t(int64_t(info->si_code)));
        out.Field("address", uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)), true);
    }
    WriteRegisters(out, context);
    out.Text("backtrace\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) out.Field("frame", uint64_t(reinterpret_cast<uintptr_t>(frames[i])), true);
    out.Text("symbols\n");
    backtrace_symbols_fd(frames, n, fd);
    out.Text("end\n");
    fsync(fd);
    close(fd);
}

void CrashHandler(int sig, siginfo_t* info, void* context) {
    const long self = long(syscall(SYS_gettid));
    long none = 0;
    if (!g_crashingThread.compare_exchange_strong(none, self)) {
        if (none == self) {
            // A fault inside the handler: end at once.
            signal(sig, SIG_DFL);
            raise(sig);
            return;
        }
        for (;;) pause();  // another thread reports; this one waits for the end
    }
    WriteMiniDump(sig, info, context);
    if (PdsCrashReporter* reporter = g_reporter) reporter->ReportCrash();
    // The process ends with the signal that crashed it, once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool PdsCrashReporter::Start(const std::wstring& user, const std::wstring& machine, const std::wstring& version) {
    auto* reporter = new PdsCrashReporter;
    if (!reporter->Init(user, machine, version)) {
        delete reporter;
        return false;
    }
    delete g_reporter;
    g_reporter = reporter;
    return true;
}

void PdsCrashReporter::InstallExceptionFilter() {
    if (g_installed.exchange(true)) return;
    // Loads what backtrace needs now, not in the handler.
    void* frame[1];
    backtrace(frame, 1);
    // A stack of its own, so that a stack overflow of this thread still reaches the handler.
    static char altStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) sigaction(sig, &action, nullptr);
}

void PdsCrashReporter::Stop() {
    PdsCrashReporter* reporter = g_reporter;
    if (reporter == nullptr) return;
    reporter->AccumulateUptimes();
    WriteDword(reporter->countersKey, L"PdsSessionCleanCloseCount",
               ReadDword(reporter->countersKey, L"PdsSessionCleanCloseCount") + 1);
    g_reporter = nullptr;
    g_dumpPath[0] = 0;
    delete reporter;
}

void PdsCrashReporter::OnInvalidParameter() {
    g_softwareException = kInvalidParameterException;
    raise(SIGABRT);
    std::exit(0);
}

PdsCrashReporter* PdsCrashReporter::Current() { return g_reporter; }

void PdsCrashReporter::SetClockForTest(NowFn now) { g_now = now; }

bool PdsCrashReporter::Init(const std::wstring& user, const std::wstring& machine, const std::wstring& version) {
    if (user.empty() || machine.empty() || version.empty()) return false;
    userKey = user;
    machineKey = machine;
    hostVersion = version;
    countersKey = userKey + L"\\MiniDump";

    wchar_t program[4096] = {};
    const bool haveProgram = GetModuleFileNameW(nullptr, program, 4096) > 0;
    const std::wstring programFolder = haveProgram ? FolderOf(program) : std::wstring();
    hostLocation = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"TorvLocation", L"");
    if (hostLocation.empty() && !programFolder.empty()) {
        const std::wstring above = FolderOf(programFolder);
        hostLocation = above.empty() ? std::wstring() : above + L"\\";
    }
    if (hostLocation.size() > 1 && hostLocation.find(L'\\', 1) != std::wstring::npos && hostLocation.back() != L'\\')
        hostLocation += L"\\";
    ntkLocation = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"NtkLocation", L"");
    if (ntkLocation.empty()) ntkLocation = hostLocation + L"en-US";
    reportFolder = hostLocation + L"QRP\\";
    localeId = DWORD(wcstol(ReadString(HKEY_LOCAL_MACHINE, machineKey, L"LocaleID", L"409").c_str(), nullptr, 16));
    serialNumber = ReadString(HKEY_LOCAL_MACHINE, machineKey, L"SerialNumber", kPlaceholderSerial);
    // Modules carry no version resource on this platform: the version is empty.
    addOnVersion = L" PDS";

    const std::wstring dmpFilePath = ReadString(HKEY_CURRENT_USER, countersKey, L"DmpFilePath", L"");
    const size_t cut = dmpFilePath.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0) return false;
    dumpFile = dmpFilePath.substr(0, cut + 1) + kDumpName;
    PrepareDumpPath();

    sessionStartCount = ReadDword(countersKey, L"PdsSessionStartCount") + 1;
    WriteDword(countersKey, L"PdsSessionStartCount", sessionStartCount);
    cleanCloseCount = ReadDword(countersKey, L"PdsSessionCleanCloseCount");
    crashCount = ReadDword(countersKey, L"PdsCrashCount");
    separator = L" ";
    installerConfigPath = ntkLocation + L"\\NTK\\ntkconfig.xml";
    return true;
}

void PdsCrashReporter::PrepareDumpPath() {
    g_dumpPath[0] = 0;
    std::string linux;
    if (win::MapPathToLinux(dumpFile, &linux) != ERROR_SUCCESS || linux.size() >= sizeof g_dumpPath) return;
    std::memcpy(g_dumpPath, linux.c_str(), linux.size() + 1);
}

void PdsCrashReporter::AccumulateUptimes() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return;
    accumulatedUptime = ReadQword(countersKey, L"PdsAccumulatedUptime") + FromFileTime(kernel) + FromFileTime(user);
    WriteQword(countersKey, L"PdsAccumulatedUptime", accumulatedUptime);
    const uint64_t now = Now(), created = FromFileTime(creation);
    const uint64_t session = now > created ? now - created : 0;
    currentSessionLength = session / 10000000;
    accumulatedCalUptime = ReadQword(countersKey, L"PdsAccumulatedCalUptime") + session;
    WriteQword(countersKey, L"PdsAccumulatedCalUptime", accumulatedCalUptime);
}

std::wstring PdsCrashReporter::BuildCommandLine() const {
    std::wstring host = hostVersion;
    if (host.size() >= 6 && _wcsicmp(host.substr(host.size() - 5).c_str(), L"(x64)") != 0) host += L"(x64)";
    // User key: Software\<vendor>\<product>\R<version>\<install id>.
    std::wstring registryVersion, installId;
    size_t start = 0;
    for (int component = 0; component < 4 && start != std::wstring::npos; ++component) {
        size_t end = userKey.find(L'\\', start);
        if (component == 3) {
            std::wstring part = userKey.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            registryVersion = part.empty() ? part : part.substr(1);
            if (end != std::wstring::npos) installId = userKey.substr(end + 1);
        }
        start = end == std::wstring::npos ? end : end + 1;
    }
    std::wstring line = win::FormatW(
        L"/APPXML \"<AppInformation name=\\\"%s\\\" version=\\\"%s\\\" /><ProductInformation name=\\\"%s\\\" "
        L"build_version=\\\"%s\\\" registry_version=\\\"%s\\\" install_id_string=\\\"%s\\\" "
        L"registry_localeID=\\\"%d\\\" uptime=\\\"%lld\\\" session_start_count=\\\"%d\\\" "
        L"session_clean_close_count=\\\"%d\\\" current_session_length=\\\"%lld\\\"  />\"",
        L"Harbinex", addOnVersion.c_str(), L"Torvane", host.c_str(), registryVersion.c_str(), installId.c_str(),
        int(localeId), (long long)accumulatedUptime, int(sessionStartCount), int(cleanCloseCount),
        (long long)currentSessionLength);
    line += separator;
    line += win::FormatW(L"/APPLOCALEID %d", int(localeId)) + separator;
    line += L"/DMP \"" + dumpFile + L"\"" + separator;
    line += L"/NTKTOKEN \"" + installerConfigPath + L"\"" + separator;
    line += L"/CADSETTINGSPATH " + userKey + L"\\Bexmoor\\Pyrewell" + separator;
    line += L"/SERIALNUM " + serialNumber + separator;
    line += win::FormatW(L"/CALUPTIME %lld%s", (long long)accumulatedCalUptime, separator.c_str());
    line += win::FormatW(L"/COUNT %ld%s", long(crashCount), separator.c_str());
    line += L"/SAMPLEDESCALTPATH \"" + ntkLocation + L"\\QRP\\exampleDesc.htm\"" + separator;
    return line;
}

std::wstring PdsCrashReporter::SenderPath() const { return reportFolder + L"rivlet.exe"; }

void PdsCrashReporter::ReportCrash() {
    AccumulateUptimes();
    crashCount = ReadDword(countersKey, L"PdsCrashCount") + 1;
    WriteDword(countersKey, L"PdsCrashCount", crashCount);
    // The program is named apart from its arguments and quoted in the line, so that a folder
    // with blanks cannot start another program.
    const std::wstring program = SenderPath();
    std::wstring line = L"\"" + program + L"\" " + BuildCommandLine();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}
