// Merging PLC databases of two sizes through the engine: a PLC table with one row per group
// and its data table with four rows per group, half of the source's groups in the destination
// already (they are replaced), half new. Prints the time per source row at both sizes and the
// ratio between them: a merge linear in rows keeps it near 1.
//
//   bench_merge_plc [groups]   the smaller size (default 2000); the larger one is four times it
//
// The databases are made in the folder of bench/bench_dir.h.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "merge/corvasin_module.h"
#include "merge/merge_manager.h"
#include "platform/win/strings.h"
#include "tests/merge/fixtures/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "bench_merge_plc: %s\n  in %s\n", error ? error : "?", sql.c_str());
        std::exit(1);
    }
}

// Groups G<first>..G<last>: one PLC row and four data rows (numbers 0 to 3) each.
void Fill(const std::string& path, long first, long last, const char* text) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "BEGIN");
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                              " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
                              ") ";
    Exec(db, range + "INSERT INTO S7 (P0, P1, P2, P3) SELECT '6ES7 ' || i, 'DI 16', 'x', '" + text +
                 "' FROM n");
    for (int number = 0; number < 4; ++number) {
        Exec(db, range + "INSERT INTO S7_DATA (CODE, NUM, ADDR, DATA) SELECT '6ES7 ' || i, " +
                     std::to_string(number) + ", 'I' || i || '.' || " + std::to_string(number) +
                     ", '" + text + "' FROM n");
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Seconds per source row of one merge of `groups` groups.
double PerRow(const std::string& dir, long groups) {
    const std::string src = dir + "/src.mdb";
    const std::string dst = dir + "/dst.mdb";
    std::filesystem::remove(src);
    std::filesystem::remove(dst);
    for (const std::string& path : {src, dst}) {
        fixtures::MakeDatabase(win::FromUtf8(path),
                               {fixtures::PlcTable(L"S7"), fixtures::PlcDataTable(L"S7_DATA")});
    }
    Fill(src, 1, groups, "new");
    Fill(dst, groups / 2 + 1, groups + groups / 2, "old");
    corvasin::Selection() = corvasin::SelectionFlags();
    CDbMergeManager manager(false, false, false, true, true, CString(), false);
    const auto start = Clock::now();
    const int result = manager.merge(win::FromUtf8(src).c_str(), win::FromUtf8(dst).c_str(), L"",
                                     L"", L"", L"", L"", true, 0, 1, 0, 0, L"");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const BlockStatistics& s = manager.blockStatistics;
    const long rows = groups * 5;
    std::printf("%ld groups (%ld source rows): result %d, %ld updated, %ld added, %ld failed, %.2f s, %.1f us/row\n",
                groups, rows, result, s.updatedRecords, s.addedRecords, s.failedRecords, seconds,
                1e6 * seconds / static_cast<double>(rows));
    if (result != 1 || s.failedRecords != 0) std::exit(1);
    return seconds / static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
    const long small = argc > 1 ? std::atol(argv[1]) : 2000;
    const std::string dir = qor_bench::MakeBenchDir("qor_bench_plc_");
    if (dir.empty()) return 1;
    std::printf("in %s\n", qor_bench::BenchBase().c_str());
    const double a = PerRow(dir, small);
    const double b = PerRow(dir, small * 4);
    std::printf("PLC merge time per row, %ld / %ld groups: ratio %.2f (goal <= 1.50)\n", small * 4,
                small, b / a);
    std::filesystem::remove_all(dir);
    return 0;
}
