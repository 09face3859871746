#include "platform/win/linux/procfs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace win::detail::procfs {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970 in 100 ns since 1601

bool readSmallFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, size_t(n));
        if (out.size() > (1u << 20)) break;
    }
    close(fd);
    return true;
}

std::vector<pid_t> listNumeric(const char* folder) {
    std::vector<pid_t> ids;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == 0 && id > 0) ids.push_back(pid_t(id));
    }
    closedir(dir);
    return ids;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long ticksPerSecond() {
    static const long ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? t : 100L;
    }();
    return ticks;
}

// Seconds since 1970 at which the system booted; constant for the boot.
uint64_t bootTime() {
    static const uint64_t boot = [] {
        std::string text;
        if (readSmallFile("/proc/stat", text)) {
            const size_t at = text.find("\nbtime ");
            if (at != std::string::npos)
                return uint64_t(std::strtoull(text.c_str() + at + 7, nullptr, 10));
        }
        timespec real{}, boot{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_BOOTTIME, &boot);
        return uint64_t(real.tv_sec - boot.tv_sec);
    }();
    return boot;
}

}  // namespace

bool ReadStat(pid_t pid, Stat& out) {
    std::string text;
    if (!readSmallFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    // "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.pid = pid;
    out.comm = text.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;  // fields[0] is the state (field 3 of stat)
    size_t pos = close + 2;
    while (pos < text.size()) {
        size_t blank = text.find(' ', pos);
        if (blank == std::string::npos) blank = text.size();
        fields.push_back(text.substr(pos, blank - pos));
        pos = blank + 1;
    }
    if (fields.size() < 20) return false;
    auto field = [&](int number) {
        return std::strtoull(fields[size_t(number - 3)].c_str(), nullptr, 10);
    };
    out.parent = pid_t(field(4));
    out.userTicks = field(14);
    out.kernelTicks = field(15);
    out.threads = long(field(20));
    out.startTicks = field(22);
    return true;
}

std::vector<pid_t> ListProcesses() { return listNumeric("/proc"); }

std::vector<pid_t> ListThreads(pid_t pid) {
    return listNumeric(("/proc/" + std::to_string(pid) + "/task").c_str());
}

std::string ExeName(pid_t pid, const std::string& comm) {
    const std::string base = "/proc/" + std::to_string(pid);
    char link[4096];
    const ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
        std::string path(link, size_t(n));
        const char deleted[] = " (deleted)";
        if (path.size() > sizeof deleted - 1 &&
            path.compare(path.size() - (sizeof deleted - 1), sizeof deleted - 1, deleted) == 0)
            path.resize(path.size() - (sizeof deleted - 1));
        return baseName(path);
    }
    std::string cmdline;
    if (readSmallFile(base + "/cmdline", cmdline) && !cmdline.empty() && cmdline[0] != 0)
        return baseName(std::string(cmdline.c_str()));
    return comm;
}

uint64_t TicksToHundredNs(uint64_t ticks) {
    return ticks * (10000000ULL / uint64_t(ticksPerSecond()));
}

uint64_t TicksSinceBootToFileTime(uint64_t ticks) {
    return kUnixEpochAsFileTime + bootTime() * 10000000ULL + TicksToHundredNs(ticks);
}

uint64_t NowFileTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFileTime + uint64_t(now.tv_sec) * 10000000ULL + uint64_t(now.tv_nsec) / 100;
}

}  // namespace win::detail::procfs
