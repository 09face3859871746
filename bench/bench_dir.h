// The folder a benchmark makes its files in: under QOR_BENCH_DIR, else under /dev/shm when there
// is one (both sides of a ratio then pay no sync to a disk, so it is the code's own work), else
// under /tmp.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qor_bench {

inline std::string BenchBase() {
    if (const char* dir = std::getenv("QOR_BENCH_DIR"); dir != nullptr && *dir != 0) return dir;
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
}

// Makes a new folder <base>/<prefix>XXXXXX and answers its path; "" (with the reason on stderr)
// when it cannot.
inline std::string MakeBenchDir(const std::string& prefix) {
    std::string path = BenchBase() + "/" + prefix + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        std::perror(("mkdtemp " + path).c_str());
        return {};
    }
    return path;
}

}  // namespace qor_bench
