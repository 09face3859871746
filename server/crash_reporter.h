// PdsCrashReporter: counts the server's sessions, clean closes and crashes and its uptimes
// under the client add-on's registry key, and on a crash writes a dump, counts the crash and
// hands the dump to the report sender `rivlet`, waiting until the sender ends.
//
// Design notes
//  States: no reporter -> Start (Init counted the session, PrepareCrash made the crash plan)
//  -> running -> Stop (clean close counted) -> no reporter. A crash while running writes the
//  dump, runs the sender and ends the process with the signal that crashed it.
//  On Linux the crash is a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT); the
//  invalid-parameter path raises SIGABRT after marking the software exception 0xE0000001.
//  The handler does async-signal-safe work only, because the crash may have happened inside
//  the allocator or another lock holder: everything it needs (the dump's Linux path, the
//  sender's path, its argument vector with slots for the crash's numbers, the environment)
//  is prepared at Start and again at Refresh (each later registration). At the crash it writes the dump, fills the uptimes into the slots,
//  starts the sender with a clone of the process and execve of that vector, waits for it (bounded, 60 s) and
//  lets the process end. The sender keeps the crash's counters in the registry store (the
//  crashed process does not touch it).
//  Invariants:
//   1. The process-wide reporter exists exactly between a successful Start and Stop; the
//      crash plan exists exactly while it does.
//   2. The handlers, once installed, stay for the life of the process: InstallExceptionFilter
//      again (by any code of the process) changes nothing, and a crash with no reporter takes
//      the default action.
//   3. Each value reaches the sender as one argument; nothing is joined into a command line.
//  The process-wide pointer is not locked: Start runs under the server's lock, Stop in the
//  server object's release, the handler on the crashing thread; a plan replaced by Start or
//  Stop is kept until the process ends, so a crash on another thread can still read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Reads the dump path setting again and prepares the crash anew (a setting changed, a
    // sender installed since the start). Nothing without a reporter.
    static void Refresh();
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
    // The sender's arguments after the program, each value one argument (docs/crash-reports.md).
    std::vector<std::wstring> BuildArguments() const;
    // The sender program (Linux path): rivlet.exe or rivlet in the report folder, else rivlet
    // beside the server program or in the build tree's programs/rivlet; empty when none exists.
    std::string SenderPath() const;
    // The folder of the dump (Windows form, trailing "\"): the folder of the "DmpFilePath"
    // setting (either path form), else $XDG_STATE_HOME/qor/crashes (~/.local/state/...),
    // which is made.
    static std::wstring DumpFolder(const std::wstring& setting);
    // Text for an attribute value of the report's XML.
    static std::wstring XmlText(const std::wstring& text);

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
    // Makes the handler's plan from the reporter's data (Start).
    void PrepareCrash();
};
