// Drawing reader throughput. Writes a drawing of at least 50,000 entities (block inserts,
// attributes, wires, links) into a temporary file, then measures in the same run
//   limit:  reading the file's bytes through platform/win and splitting them into lines;
//   reader: QorDbReader::open and QorDbIOBase::extract of the same file.
// Prints MB/s for both (best of several rounds), the reader's share of the limit, and the goal
// as "<name>: ratio X (goal <= Y)".
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_dir.h"
#include "libs/ostlin/reader.h"
#include "platform/win/file.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"

namespace {

constexpr long kEntities = 50000;
constexpr int kRounds = 7;  // QOR_BENCH_ROUNDS overrides

long CountEntities(const std::string& dxf) {
    // Entities are the "0" groups of the ENTITIES section.
    size_t begin = dxf.find("ENTITIES");
    size_t end = dxf.find("ENDSEC", begin);
    long n = 0;
    for (size_t p = dxf.find("\n  0\n", begin); p < end; p = dxf.find("\n  0\n", p + 1)) ++n;
    return n;
}

// Reads the file and counts its lines; returns the line count (so the work is not dropped).
long ReadAndSplit(const std::wstring& path, size_t* bytesRead) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    *bytesRead = got;
    long lines = 0;
    const char* p = bytes.data();
    const char* end = p + got;
    while (p < end) {
        const void* nl = memchr(p, '\n', end - p);
        const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
        lines += lineEnd >= p;  // a line: [p, lineEnd)
        p = lineEnd + 1;
    }
    return lines;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    // Scale the sample model to the entity count.
    QorEcDatabase one;
    one.setFromTo(true);
    ostlin_test::FillSampleModel(one, 1);
    long perCopy = CountEntities(ostlin_test::WriteDrawing(one));
    std::string dxf;
    long entities = 0;
    for (int copies = static_cast<int>(kEntities / perCopy); entities < kEntities; ++copies) {
        QorEcDatabase sample;
        sample.setFromTo(true);
        ostlin_test::FillSampleModel(sample, copies);
        dxf = ostlin_test::WriteDrawing(sample);
        entities = CountEntities(dxf);
    }

    const std::string dir = qor_bench::MakeBenchDir("ostlin-bench-");
    if (dir.empty()) return 1;
    std::string file = dir + "/bench.dwg";
    std::ofstream(file, std::ios::binary) << dxf;
    std::wstring path = win::LinuxPathToWindows(file);

    double bestLimit = 1e9, bestReader = 1e9;
    size_t bytes = 0;
    long lines = 0;
    bool ok = true;
    int rounds = getenv("QOR_BENCH_ROUNDS") ? atoi(getenv("QOR_BENCH_ROUNDS")) : kRounds;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        lines = ReadAndSplit(path, &bytes);
        auto t1 = std::chrono::steady_clock::now();
        QorDbReader reader;
        QorEcDatabase model;
        model.setFromTo(true);
        QorZykEvent abort;
        ok = reader.open(path) && reader.extract(model, abort);
        auto t2 = std::chrono::steady_clock::now();
        if (!ok) {
            fprintf(stderr, "extraction failed\n");
            break;
        }
        bestLimit = std::min(bestLimit, Seconds(t0, t1));
        bestReader = std::min(bestReader, Seconds(t1, t2));
    }
    std::filesystem::remove_all(dir);
    if (!ok || lines <= 0) return 1;

    double mb = bytes / 1e6;
    printf("drawing: %ld entities, %.1f MB, %ld lines\n", entities, mb, lines);
    printf("limit  (read + split lines): %8.1f MB/s  %7.2f ms\n", mb / bestLimit, bestLimit * 1e3);
    printf("reader (open + extract):     %8.1f MB/s  %7.2f ms  (%.0f%% of the limit)\n",
           mb / bestReader, bestReader * 1e3, 100.0 * bestLimit / bestReader);
    // The goal, at least 35 % of the limit's speed, as a ratio of times.
    printf("drawing reader time / read + split: ratio %.2f (goal <= %.2f)\n",
           bestReader / bestLimit, 1 / 0.35);
    return 0;
}
