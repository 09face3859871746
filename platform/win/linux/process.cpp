// Processes on Linux (process.h): CreateProcessW by posix_spawn with a pidfd for the handle,
// opening, waiting for and ending processes, their priorities, the snapshot from /proc, and the
// module calls over the dynamic loader.
#include "platform/win/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/crt.h"
#include "platform/win/kernel_object.h"
#include "platform/win/linux/procfs.h"
#include "platform/win/linux/process_object.h"
#include "platform/win/strings.h"

// Maps Windows process calls onto Linux system calls, /proc and the dynamic loader, reporting
// failures through SetLastError. Most calls that take a process handle go through isSelf, which
// tells the calling process, another ProcessObject and a bad handle apart. CreateProcessW and
// OpenProcess have a new ProcessObject watched, unless it is the caller itself, before they give
// out a handle to it. From then on its changing fields, such as ended and priorityClass, are used
// under KernelLock, while signals and priority calls run outside that lock. The caller's own
// priority class lives in g_priorityClass instead.
extern char** environ;

using win::detail::KernelLock;
using win::detail::ProcessObject;
namespace procfs = win::detail::procfs;

namespace {

// Called directly: this glibc's <sys/pidfd.h> lacks C linkage.
int pidfd_open(pid_t pid, unsigned flags) { return int(syscall(SYS_pidfd_open, pid, flags)); }
// Returns 0, or -1 with errno set by syscall(); TerminateProcess depends on errno to recognise
// ESRCH.
int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
    return int(syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

// Not an entry in the handle table: isSelf compares against it before any lookup, and
// GetCurrentProcess returns it without creating anything.
const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// --- snapshots ----------------------------------------------------------------------------

class SnapshotObject final : public win::detail::KernelObject {
public:
    // A snapshot is plain data with no signalled state, so these overrides refuse every wait.
    bool SignalledFor(DWORD) const override { return false; }
    bool TakeSignal(DWORD) override { return false; }
    bool IsWaitable() const override { return false; }

    // Filled before the handle is inserted, so no other thread can see the list grow.
    std::vector<PROCESSENTRY32W> entries;  // constant after creation
    win::CheckedMutex mu{"a snapshot's mu"};
    // Index of the entry to hand out next, from 0 to entries.size(), where the upper end means
    // exhausted. Everyone using the handle shares this position.
    size_t next QOR_GUARDED_BY(mu) = 0;
};

// Serves both the First and Next calls; first only rewinds the position. With 3 entries, First
// returns index 0 and two Next calls return 1 and 2. A further Next fails with ERROR_NO_MORE_FILES
// and leaves the position at 3.
BOOL snapshotStep(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
    auto s = win::detail::LookupAs<SnapshotObject>(snapshot);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The whole structure is written below, so the caller's declared size has to cover it.
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    win::CheckedLock g(s->mu);
    if (first) s->next = 0;
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The caller's dwSize may be larger than the structure; the copy would overwrite it, so it is
    // saved and put back.
    const DWORD size = entry->dwSize;
    *entry = s->entries[s->next++];
    entry->dwSize = size;
    return TRUE;
}

// --- priority -----------------------------------------------------------------------------

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

// Matches one exact class. Combined flags or unknown values return false and leave nice unchanged.
// GetPriorityClass holds the reverse mapping, so change both together.
bool niceFor(DWORD priorityClass, int& nice) {
    switch (priorityClass) {
        case IDLE_PRIORITY_CLASS:
            nice = 19;
            return true;
        case BELOW_NORMAL_PRIORITY_CLASS:
            nice = 5;
            return true;
        case NORMAL_PRIORITY_CLASS:
            nice = 0;
            return true;
        case ABOVE_NORMAL_PRIORITY_CLASS:
            nice = -5;
            return true;
        // Both classes share one nice value, so a read-back from nice cannot tell them apart and
        // yields HIGH_PRIORITY_CLASS.
        case HIGH_PRIORITY_CLASS:
        case REALTIME_PRIORITY_CLASS:
            nice = -10;
            return true;
        default:
            return false;
    }
}

// Linux keeps a nice value per thread: set it on each. Refusals are ignored.
void applyNice(pid_t pid, int nice) {
    // On Linux PRIO_PROCESS with a thread id affects just that thread. A thread that ended after
    // the listing merely makes its call fail.
    for (pid_t tid : procfs::ListThreads(pid)) setpriority(PRIO_PROCESS, id_t(tid), nice);
}

// The first match in list order wins, so IDLE and HIGH together give IDLE. 0 means the flags name
// no class.
DWORD priorityFlag(DWORD flags) {
    for (DWORD c : {IDLE_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS,
                    ABOVE_NORMAL_PRIORITY_CLASS, HIGH_PRIORITY_CLASS, REALTIME_PRIORITY_CLASS})
        if (flags & c) return c;
    return 0;
}

// --- handles ------------------------------------------------------------------------------

bool isSelf(HANDLE h, std::shared_ptr<ProcessObject>& object) {
    // Here object stays null, so callers must test the result before they look at object.
    if (h == kCurrentProcessPseudo) return true;
    object = win::detail::LookupAs<ProcessObject>(h);
    // False with an object means another process; false without one means the handle is invalid. A
    // real handle to the own pid also counts as self.
    return object && object->pid == getpid();
}

[[noreturn]] void endSelf(UINT code) {
    // _exit runs no exit handlers and flushes no streams, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    _exit(int(code));
}

// --- starting programs --------------------------------------------------------------------

DWORD errorForErrno(int e) {
    // Takes the number as an argument because posix_spawn returns its error, while checkProgram
    // passes errno.
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// The length must exceed 4, so a bare ".exe" does not match and removing the suffix never leaves
// an empty string.
bool endsWithExe(std::wstring_view name) {
    return name.size() > 4 &&
           _wcsicmp(std::wstring(name.substr(name.size() - 4)).c_str(), L".exe") == 0;
}

// A program file that can be started: an existing regular file.
DWORD checkProgram(const std::string& path) {
    struct stat st;
    // Whatever is not a folder passes. Execute permission is not tested here: searchProgram asks
    // access(), and otherwise posix_spawn reports the refusal.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    if (errno != ENOENT && errno != ENOTDIR) return errorForErrno(errno);
    // Tells a missing file from a missing folder: if "/opt/tool/run" does not exist, the state of
    // "/opt/tool" picks the error. A file directly under "/" skips the test, as the root exists.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat folder;
        if (stat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

// The program a Windows path names, or the same without ".exe" when only that exists.
DWORD resolveProgram(std::wstring_view name, std::string& path) {
    DWORD rc = win::MapPathToLinux(name, &path);
    if (rc != ERROR_SUCCESS) return rc;
    // The exact name comes first, so an existing "tool.exe" wins over "tool" beside it.
    rc = checkProgram(path);
    // Only a missing file leads to the second try; dropping the suffix would not cure a folder in
    // its place or a missing parent.
    if (rc != ERROR_FILE_NOT_FOUND || !endsWithExe(name)) return rc;
    std::string bare;
    if (win::MapPathToLinux(name.substr(0, name.size() - 4), &bare) == ERROR_SUCCESS &&
        checkProgram(bare) == ERROR_SUCCESS) {
        path = std::move(bare);
        return ERROR_SUCCESS;
    }
    // The error for the full name is reported, not the one for the shortened name.
    return rc;
}

std::string ownFolder() {
    char link[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) return std::string();
    std::string path(link, size_t(n));
    // "/opt/app/run" gives "/opt/app". A program directly in "/" gives an empty string, which
    // searchProgram skips.
    return path.substr(0, path.rfind('/'));
}

// A name without folder is searched in the executable's folder, then on PATH.
DWORD searchProgram(const std::wstring& name, std::string& found) {
    std::vector<std::string> folders;
    if (std::string own = ownFolder(); !own.empty()) folders.push_back(own);
    const char* path = std::getenv("PATH");
    // The fixed list applies only when PATH is unset; a PATH that is set but empty adds no
    // folders.
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        // Empty and relative entries are left out: "/usr/bin::bin:/bin" yields "/usr/bin" and
        // "/bin".
        if (colon > start && list[start] == '/')
            folders.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    DWORD rc = ERROR_FILE_NOT_FOUND;
    for (const auto& folder : folders) {
        std::string candidate;
        // Going back through a Windows path lets resolveProgram try both spellings in each folder.
        // Folder order therefore outranks spelling: "tool" in an earlier folder beats "tool.exe"
        // in a later one.
        const DWORD r = resolveProgram(win::LinuxPathToWindows(folder) + L"\\" + name, candidate);
        // A file that may not be executed does not end the search; a later folder can still supply
        // one.
        if (r == ERROR_SUCCESS && access(candidate.c_str(), X_OK) == 0) {
            found = std::move(candidate);
            return ERROR_SUCCESS;
        }
        // These errors concern the name itself, so they are kept in preference to the plain "not
        // found" of other folders.
        if (r == ERROR_INVALID_NAME || r == ERROR_FILENAME_EXCED_RANGE) rc = r;
    }
    return rc;
}

// The environment block: "A=B\0C=D\0\0", wide or narrow.
std::vector<std::string> environmentFrom(const void* block, bool wide) {
    std::vector<std::string> out;
    if (wide) {
        // Each step skips one string and its terminator; an empty string ends the block. For the
        // example above, p advances by 4 twice and then stands on the final zero. An empty block
        // gives an empty list.
        for (auto p = static_cast<const wchar_t*>(block); *p; p += std::wcslen(p) + 1)
            out.push_back(win::ToUtf8(p));
    } else {
        // Narrow strings are taken over byte for byte, without conversion.
        for (auto p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1)
            out.emplace_back(p);
    }
    return out;
}

// The result points into the given strings, which must outlive it and stay unmodified. The closing
// null is the end mark that posix_spawn expects for arguments and environment.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

namespace win {

// On failure *startTime is left untouched, whether the pointer is null, the id is 0 or the process
// cannot be read.
bool GetProcessStartTime(DWORD processId, uint64_t* startTime) {
    procfs::Stat st;
    if (startTime == nullptr || processId == 0 || !procfs::ReadStat(pid_t(processId), st))
        return false;
    *startTime = procfs::TicksSinceBootToFileTime(st.startTicks);
    return true;
}

HMODULE ModuleFromAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return nullptr;
    // The loader gives the main program an empty name; its handle comes from dlopen(nullptr), the
    // same value GetModuleFileNameW compares with.
    if (map->l_name == nullptr || map->l_name[0] == 0) return dlopen(nullptr, RTLD_LAZY);
    // RTLD_NOLOAD only finds a library that is already present and never loads one.
    void* handle = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    // The library is loaded (the address is in it); drop the reference taken here.
    if (handle) dlclose(handle);
    // The caller owns no reference: the handle is good only while something else keeps the library
    // loaded.
    return handle;
}

}  // namespace win

// --- Windows API ------------------------------------------------------------------------------

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    // Other flags are ignored as long as the process flag is set; without it there is nothing to
    // list.
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<SnapshotObject>();
    for (pid_t pid : procfs::ListProcesses()) {
        procfs::Stat st;
        if (!procfs::ReadStat(pid, st)) continue;  // ended meanwhile
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        e.th32ProcessID = DWORD(pid);
        e.th32ParentProcessID = DWORD(st.parent);
        e.cntThreads = DWORD(st.threads);
        // The same value for every process; the real priority is not looked up.
        e.pcPriClassBase = 8;
        const std::wstring name = win::FromUtf8(procfs::ExeName(pid, st.comm));
        // Longer names are cut to leave the last array element for the terminator.
        const size_t length = std::min(name.size(), std::size(e.szExeFile) - 1);
        std::copy(name.begin(), name.begin() + long(length), e.szExeFile);
        e.szExeFile[length] = 0;
        snapshot->entries.push_back(e);
    }
    // A readable /proc lists at least the caller, so an empty result is treated as a failure to
    // read it.
    if (snapshot->entries.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return win::detail::InsertHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return snapshotStep(snapshot, entry, true);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return snapshotStep(snapshot, entry, false);
}

// Everything that can be checked beforehand (program, folder, arguments) is settled before the
// spawn. After it, a failure has to stop the running child as well. The security attributes are
// ignored.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION info) {
    const bool noName = applicationName == nullptr || *applicationName == 0;
    const bool noLine = commandLine == nullptr || *commandLine == 0;
    if (info == nullptr || (noName && noLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Refused before anything starts, since the child would otherwise run at once or with the
    // wrong streams.
    if ((creationFlags & CREATE_SUSPENDED) ||
        (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES))) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A lone application name is not split, so a path with spaces remains one argument.
    std::vector<std::wstring> wideArgs = noLine ? std::vector<std::wstring>{applicationName}
                                                : win::SplitCommandLine(commandLine);
    // The first argument is needed below as the program name and as argv[0].
    if (wideArgs.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring name = noName ? wideArgs[0] : std::wstring(applicationName);
    std::string program;
    // Only a bare name from the command line is searched for. An explicit applicationName, or a
    // name with a separator or colon, is resolved as it stands.
    const DWORD rc = noName && name.find_first_of(L"\\/:") == std::wstring::npos
                         ? searchProgram(name, program)
                         : resolveProgram(name, program);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    // Left empty, it means that the child keeps the parent's working directory.
    std::string folder;
    if (currentDirectory && *currentDirectory) {
        if (const DWORD e = win::MapPathToLinux(currentDirectory, &folder); e != ERROR_SUCCESS) {
            SetLastError(e);
            return FALSE;
        }
        // Checked here to report ERROR_DIRECTORY; a failed chdir during the spawn would look like
        // a missing program.
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    std::vector<std::string> args;
    for (const auto& a : wideArgs) args.push_back(win::ToUtf8(a));
    // args must be complete by now: adding to it later could move the strings that argv points to.
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> env;
    std::vector<char*> envp;
    // Without a block the spawn passes on environ. An empty block instead gives a list holding
    // just the null, so the child starts with no variables.
    if (environment) {
        env = environmentFrom(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
        envp = pointers(env);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Closes descriptors from 3 upwards in the child; 0, 1 and 2 stay, so it still shares the
    // standard streams.
    if (!inheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t defaults, none;
    // Ignored signals and the blocked mask survive exec, so the child would inherit this process's
    // settings. All signals go back to default except SIGKILL and SIGSTOP, whose handling cannot
    // be changed.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn would disregard both sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                       environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        SetLastError(errorForErrno(spawnError));
        return FALSE;
    }

    // A child keeps its id until it is reaped, so the pidfd names this very process.
    const int pidfd = pidfd_open(pid, 0);
    procfs::Stat st;
    // A child that has already ended but is not yet reaped still has its stat entry; the current
    // time is only the fallback.
    const uint64_t created = procfs::ReadStat(pid, st)
                                 ? procfs::TicksSinceBootToFileTime(st.startTicks)
                                 : procfs::NowFileTime();
    auto object = std::make_shared<ProcessObject>(pid, pidfd, true, created);
    if (pidfd < 0 || !win::detail::WatchProcess(object)) {
        // Without a watcher nobody would reap it or learn its end: stop it.
        if (pidfd >= 0)
            pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        else
            kill(pid, SIGKILL);
        if (pidfd < 0) waitpid(pid, nullptr, 0);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    int nice = 0;
    if (DWORD cls = priorityFlag(creationFlags); cls && niceFor(cls, nice)) {
        setpriority(PRIO_PROCESS, id_t(pid), nice);
        win::CheckedLock g(KernelLock());
        // Recorded even if setpriority was refused, so GetPriorityClass returns the class asked
        // for.
        object->priorityClass = cls;
    } else if (g_priorityClass.load() == ABOVE_NORMAL_PRIORITY_CLASS ||
               g_priorityClass.load() == HIGH_PRIORITY_CLASS ||
               g_priorityClass.load() == REALTIME_PRIORITY_CLASS) {
        // Windows children of a raised parent start at normal priority.
        setpriority(PRIO_PROCESS, id_t(pid), 0);
    }
    auto thread = std::make_shared<win::detail::MainThreadObject>(object);
    {
        // The object has been shared since WatchProcess, so it is changed only under the lock.
        win::CheckedLock g(KernelLock());
        object->mainThread = thread;
    }
    // The caller gets two separate handles and has to close both.
    info->hProcess = win::detail::InsertHandle(object);
    info->hThread = win::detail::InsertHandle(thread);
    info->dwProcessId = DWORD(pid);
    // On Linux the main thread's id equals the process id.
    info->dwThreadId = DWORD(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The access rights and the inherit flag are ignored.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A known child reuses its existing object, so a requested exit code or priority class is
    // shared between handles.
    if (auto child = win::detail::FindChild(pid_t(processId)))
        return win::detail::InsertHandle(child);
    procfs::Stat st;
    const int pidfd = pidfd_open(pid_t(processId), 0);
    if (pidfd < 0 || !procfs::ReadStat(pid_t(processId), st)) {
        // No ProcessObject holds the descriptor yet, so it must be closed here.
        if (pidfd >= 0) close(pidfd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ProcessObject>(pid_t(processId), pidfd, false,
                                                  procfs::TicksSinceBootToFileTime(st.startTicks));
    // Self is never signalled while it runs; other processes are watched.
    if (pid_t(processId) != getpid() && !win::detail::WatchProcess(object)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return win::detail::InsertHandle(object);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ProcessObject> object;
    if (isSelf(process, object)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // One lock covers ended, exitCodeKnown and exitCode, so the three belong to the same moment.
    win::CheckedLock g(KernelLock());
    // Linux gives the exit status to the parent, so the end of another process can be known
    // without its code. The call then fails rather than invent one.
    if (object->ended && !object->exitCodeKnown) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    std::shared_ptr<ProcessObject> object;
    // Does not return for the own process.
    if (isSelf(process, object)) endSelf(exitCode);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        win::CheckedLock g(KernelLock());
        if (object->ended) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The first request keeps its code: ending with 1 and then with 2 leaves 1. It is stored
        // before the signal because the end may be noticed immediately afterwards.
        if (!object->terminateRequested) {
            object->terminateRequested = true;
            object->terminateCode = exitCode;
        }
    }
    // The pidfd cannot hit a new process that reuses the id. ESRCH means the process ended after
    // the check above, which counts as success.
    if (pidfd_send_signal(object->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        win::CheckedLock g(KernelLock());
        // Withdrawn so that a later attempt can store its own code.
        object->terminateRequested = false;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

void ExitProcess(UINT exitCode) { endSelf(exitCode); }

BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                     LPFILETIME kernelTime, LPFILETIME userTime) {
    if (!creationTime || !exitTime || !kernelTime || !userTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // All in units of 100 ns. For the own process exit stays 0, as it is still running.
    uint64_t creation = 0, exit = 0, kernel = 0, user = 0;
    std::shared_ptr<ProcessObject> object;
    if (isSelf(process, object)) {
        procfs::Stat st;
        rusage usage{};
        if (!procfs::ReadStat(getpid(), st) || getrusage(RUSAGE_SELF, &usage) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        creation = procfs::TicksSinceBootToFileTime(st.startTicks);
        // 1 s and 500000 µs become 10000000 + 5000000 = 15000000 units.
        kernel = uint64_t(usage.ru_stime.tv_sec) * 10000000ULL + uint64_t(usage.ru_stime.tv_usec) * 10;
        user = uint64_t(usage.ru_utime.tv_sec) * 10000000ULL + uint64_t(usage.ru_utime.tv_usec) * 10;
    } else if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    } else {
        creation = object->creationTime;
        bool ended;
        {
            win::CheckedLock g(KernelLock());
            ended = object->ended;
            exit = object->exitTime;
            kernel = object->kernelTime;
            user = object->userTime;
        }
        procfs::Stat st;
        // A running process has its current counters read from /proc. Once it has ended, the
        // stored values stand, because its id may by then belong to another process.
        if (!ended && procfs::ReadStat(object->pid, st)) {
            kernel = procfs::TicksToHundredNs(st.kernelTicks);
            user = procfs::TicksToHundredNs(st.userTicks);
        }
    }
    *creationTime = win::Int64ToFileTime(int64_t(creation));
    *exitTime = win::Int64ToFileTime(int64_t(exit));
    *kernelTime = win::Int64ToFileTime(int64_t(kernel));
    *userTime = win::Int64ToFileTime(int64_t(user));
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    std::shared_ptr<ProcessObject> object;
    if (isSelf(process, object)) return DWORD(getpid());
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Taken from the object, so it still works after the process has ended.
    return DWORD(object->pid);
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }
HANDLE GetCurrentProcess() { return kCurrentProcessPseudo; }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    int nice = 0;
    // Checked before the handle, so an invalid class is reported even when the handle is bad too.
    if (!niceFor(priorityClass, nice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ProcessObject> object;
    if (isSelf(process, object)) {
        // Stored whether or not Linux grants the nice value. CreateProcessW also reads it to
        // decide whether a child must be put back to normal.
        g_priorityClass.store(priorityClass);
        applyNice(getpid(), nice);
        return TRUE;
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        win::CheckedLock g(KernelLock());
        if (object->ended) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        object->priorityClass = priorityClass;
    }
    // Runs after the lock is released, since it walks /proc and makes one system call per thread.
    applyNice(object->pid, nice);
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
    std::shared_ptr<ProcessObject> object;
    if (isSelf(process, object)) return g_priorityClass.load();
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        win::CheckedLock g(KernelLock());
        // Zero means no class was set through this object; otherwise the requested class wins over
        // the actual nice value.
        if (object->priorityClass != 0) return object->priorityClass;
    }
    // Not set through the handle: read it back from the nice value.
    errno = 0;
    // -1 is also a valid nice value, so only errno, cleared beforehand, shows a failure.
    const int nice = getpriority(PRIO_PROCESS, id_t(object->pid));
    if (nice == -1 && errno != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The values niceFor assigns map back to their classes: 19, 5, 0, -5 and -10. Those between
    // fall into ranges, so 10 reads as below normal and -3 as above normal.
    return nice >= 15   ? IDLE_PRIORITY_CLASS
           : nice > 0   ? BELOW_NORMAL_PRIORITY_CLASS
           : nice == 0  ? NORMAL_PRIORITY_CLASS
           : nice > -10 ? ABOVE_NORMAL_PRIORITY_CLASS
                        : HIGH_PRIORITY_CLASS;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    const char* name = nullptr;
    // A null module and the main program's own handle both leave name null and take the
    // /proc/self/exe branch.
    if (module != nullptr && module != dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        name = map->l_name;
    }
    if (name != nullptr && name[0] != 0) {
        char resolved[PATH_MAX];
        // Gives an absolute path with links resolved; if that fails, the loader's own name is
        // used.
        path = realpath(name, resolved) ? resolved : name;
    } else {
        char link[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
        if (n <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path.assign(link, size_t(n));
    }
    const std::wstring windows = win::LinuxPathToWindows(path);
    // Comes after the lookup, so an invalid module is reported first. Nothing is written, as
    // fileName may be null here.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path of 5 characters with size 5 needs 6: 4 are copied, the terminator goes to index 4 and
    // 5 is returned. A result equal to size thus means a cut path, as a full one is always shorter
    // than size.
    if (windows.size() + 1 > size) {
        std::copy(windows.begin(), windows.begin() + (size - 1), fileName);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(windows.begin(), windows.end(), fileName);
    fileName[windows.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(windows.size());
}
