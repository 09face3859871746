// Internal to the process layer: what /proc tells about processes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace win::detail::procfs {

struct Stat {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string comm;          // the kernel's short name
    uint64_t userTicks = 0;    // clock ticks
    uint64_t kernelTicks = 0;  // clock ticks
    long threads = 0;
    uint64_t startTicks = 0;  // clock ticks since boot
};

// Reads /proc/<pid>/stat; false when the process does not exist (any more).
bool ReadStat(pid_t pid, Stat& out);
// The ids of all processes, or of all threads of one process.
std::vector<pid_t> ListProcesses();
std::vector<pid_t> ListThreads(pid_t pid);
// The program's file name without folder: from the executable's link, else argv[0], else the
// kernel's short name.
std::string ExeName(pid_t pid, const std::string& comm);

// 100 ns units since 1601-01-01 UTC (FILETIME's count) for a tick count since boot, and
// for a number of ticks as a duration.
uint64_t TicksSinceBootToFileTime(uint64_t ticks);
uint64_t TicksToHundredNs(uint64_t ticks);
// Now, as FILETIME counts it.
uint64_t NowFileTime();

}  // namespace win::detail::procfs
