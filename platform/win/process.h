// Processes: snapshots, creation without a shell, waits and exit codes, priority classes,
// self-termination and module file names.
//
// Promised behaviour:
// - CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) lists the processes of /proc at the time of
//   the call, with id, parent id, thread count and the program's file name (szExeFile, no
//   folder). Process32FirstW/NextW need dwSize >= sizeof(PROCESSENTRY32W) (else
//   ERROR_BAD_LENGTH) and end with FALSE and ERROR_NO_MORE_FILES.
// - CreateProcessW splits the command line as the Windows C runtime splits argv
//   (SplitCommandLine below) and starts the program directly, never through a shell. Without
//   an application name the program is the first token of the command line; a token without
//   folder is searched in the executable's folder, then on PATH. Program and folder paths go
//   through win::MapPathToLinux (drives, "\", lookup without regard to case) and fail with its
//   codes (ERROR_INVALID_NAME, ERROR_INVALID_DRIVE, ...). A program "X.exe" that does not
//   exist starts "X". Handles are not inherited (descriptors above 2 are closed in the child);
//   the environment is the caller's or the given block (CREATE_UNICODE_ENVIRONMENT for a wide
//   one); the current folder the caller's or the given one (ERROR_DIRECTORY when it is none).
//   Standard handles in STARTUPINFOW and CREATE_SUSPENDED are not supported
//   (ERROR_NOT_SUPPORTED). A missing program gives ERROR_FILE_NOT_FOUND or
//   ERROR_PATH_NOT_FOUND, one that cannot be run ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT.
//   A *_PRIORITY_CLASS flag sets the child's class; a child of a raised parent starts normal.
// - PROCESS_INFORMATION holds a process handle and a handle of its main thread; both are
//   signalled when the process ends. GetExitCodeProcess gives STILL_ACTIVE until then, then
//   the exit code. Only the low 8 bits of a code the process itself exits with reach the
//   parent on Linux; a code given to TerminateProcess by this process is kept whole. A process
//   ended by a signal reports 3 for SIGABRT, 0xC0000005 for SIGSEGV and SIGBUS, 0xC000001D
//   for SIGILL, 0xC0000094 for SIGFPE and 128 + the signal number otherwise.
// - OpenProcess gives a handle that is signalled when the process ends (a pidfd watched by one
//   thread). For a process that this process did not start, the exit code cannot be known
//   here: GetExitCodeProcess then fails with ERROR_NOT_SUPPORTED once the process has ended.
//   A process id that does not exist gives ERROR_INVALID_PARAMETER.
// - The priority class is a process-wide value (IDLE, BELOW_NORMAL, NORMAL, ABOVE_NORMAL,
//   HIGH; REALTIME is taken as HIGH), applied as the nice value 19, 5, 0, -5 or -10 to every
//   thread of the process where the system allows it. SetPriorityClass does not fail because
//   the nice value could not be changed: the class is still recorded and GetPriorityClass
//   returns it.
// - GetCurrentProcess returns the pseudo handle (HANDLE)-1 that the process functions accept
//   for the calling process. ExitProcess and TerminateProcess on the calling process flush
//   the C stdio buffers and end the process at once with the code, without running static
//   destructors (other threads may still be running).
// - GetModuleFileNameW gives the path of the executable for a null module, and the path of a
//   shared library for its handle (the dlopen handle, see ModuleFromAddress), in the Windows
//   form (win::LinuxPathToWindows). A buffer that is too small gets the cut-off path with a
//   NUL, the result is the buffer size and the last error ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/kernel.h"
#include "platform/win/types.h"

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// On the calling process: ends it. On another process: kills it; its exit code is `exitCode`.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
[[noreturn]] void ExitProcess(UINT exitCode);
DWORD GetProcessId(HANDLE process);
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);  // 0 on failure

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// Creation time as GetProcessStartTime gives it, exit time (0 while the process runs) and the
// processor time spent in the kernel and in user mode (durations in 100 ns units). For a
// child that has ended, its final times; for another process, what /proc shows while it runs.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                     LPFILETIME kernelTime, LPFILETIME userTime);

namespace win {

// Splits a command line into arguments by the rules of the Windows C runtime:
// - the first argument ends at the first blank or tab outside double quotes; quotes in it
//   toggle quoting and are dropped, backslashes are kept as they are;
// - in the other arguments, 2n backslashes before a double quote give n backslashes and the
//   quote toggles quoting; 2n+1 backslashes before it give n backslashes and a literal quote;
//   backslashes not followed by a quote are literal; inside quotes, "" gives a literal quote;
// - blanks and tabs outside quotes separate arguments; "" gives an empty argument.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The start time of a process in 100 ns units since 1601-01-01 UTC, as a FILETIME counts,
// with the resolution of the system's clock ticks (10 ms). Two processes that hold the same
// id one after the other have different start times. False when there is no such process.
bool GetProcessStartTime(DWORD processId, uint64_t* startTime);

// The module that holds an address (a function or object of a shared library or of the
// executable): its handle for GetModuleFileNameW, or null.
HMODULE ModuleFromAddress(const void* address);

}  // namespace win
