// PdsCrashReporter: counts the server's sessions, clean closes and crashes and its uptimes
// under the client add-on's registry key, and on a crash writes a dump, counts the crash and
// hands the dump to the report sender `rivlet`, waiting until the sender ends.
//
// Design notes
//  States: no reporter -> Start (Init counted the session) -> running -> Stop (clean close
//  counted) -> no reporter. A crash while running writes the dump, counts it, runs the
//  sender and ends the process with the signal that crashed it.
//  On Linux the crash is a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT); the
//  invalid-parameter path raises SIGABRT after marking the software exception 0xE0000001.
//  The dump (docs/crash-reports.md) is written from the signal handler with async-signal-safe
//  calls only, into a path mapped to Linux at Init. Counting the crash and starting the sender
//  use the registry and process layers, as the filter does on Windows; they run after the dump
//  is safe on disk.
//  Invariants:
//   1. The process-wide reporter exists exactly between a successful Start and Stop.
//   2. The handlers, once installed, stay for the life of the process: InstallExceptionFilter
//      again (by any code of the process) changes nothing, and a crash with no reporter takes
//      the default action.
//  The process-wide pointer is not locked: Start runs under the server's lock, Stop in the
//  server object's release, the handler on the crashing thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/types.h"

class PdsCrashReporter {
public:
    // The placeholder serial number when the machine key has none.
    static constexpr const wchar_t* kPlaceholderSerial = L"000-00000000";
    static constexpr DWORD kInvalidParameterException = 0xE0000001;

    // Creates the process's reporter and runs Init; false (and no reporter) when Init fails.
    static bool Start(const std::wstring& userKey, const std::wstring& machineKey,
                      const std::wstring& hostVersion);
    // Installs the crash handlers (once per process).
    static void InstallExceptionFilter();
    // Accumulates the uptimes, counts the clean close and destroys the reporter.
    static void Stop();
    // The runtime's invalid-parameter path: raises the software exception into the handler;
    // should it come back, the process ends with exit(0).
    [[noreturn]] static void OnInvalidParameter();
    // The process's reporter, or null.
    static PdsCrashReporter* Current();

    // Test hook: the wall clock (FILETIME units) the uptimes are measured with; null for the
    // system's.
    using NowFn = uint64_t (*)();
    static void SetClockForTest(NowFn now);

    bool Init(const std::wstring& userKey, const std::wstring& machineKey,
              const std::wstring& hostVersion);
    void AccumulateUptimes();
    std::wstring BuildCommandLine() const;
    // The full path of the sender program and its command line (the program first, quoted).
    std::wstring SenderPath() const;
    // Counts the crash and runs the sender, waiting until it ends (the handler's steps after
    // the dump).
    void ReportCrash();

    // The reporter's data.
    std::wstring separator;
    uint64_t accumulatedUptime = 0;
    uint64_t accumulatedCalUptime = 0;
    DWORD crashCount = 0;
    DWORD sessionStartCount = 0;
    DWORD cleanCloseCount = 0;
    uint64_t currentSessionLength = 0;
    std::wstring installerConfigPath;
    std::wstring ntkLocation;
    std::wstring addOnVersion;
    DWORD localeId = 0;
    std::wstring userKey;
    std::wstring machineKey;
    std::wstring countersKey;
    std::wstring serialNumber;
    std::wstring dumpFile;
    std::wstring hostVersion;

    // Process-wide, set by Init.
    static std::wstring hostLocation;
    static std::wstring reportFolder;

private:
    void PrepareDumpPath();
};
