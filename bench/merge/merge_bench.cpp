// Merging a catalog source of 100,000 component rows and 300,000 pin-list rows into a
// destination of the same size (half of the source's keys are in it already), row by row
// through the engine, against two baselines on copies of the same destination, each in one
// transaction: the limit, one plain SQLite INSERT ... SELECT per table of the same rows; and
// a plain row-by-row upsert with prepared statements (find the row by its key through an
// index, update it or insert it), the work the engine does without its own layers.
//
//   bench_merge [scale]   scale multiplies the row counts (default 1)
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
#include "merge/merge_manager.h"
#include "platform/win/strings.h"
#include "tests/merge/fixtures/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "bench_merge: %s\n  in %s\n", error ? error : "?", sql.c_str());
        std::exit(1);
    }
}

// Rows first..last of the component and pin-list tables (catalog numbers Cfirst..Clast).
void Fill(const std::string& path, long first, long last, long pinsPerPart) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "BEGIN");
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                              " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
                              ") ";
    Exec(db,
         range +
             "INSERT INTO PARTS (CATALOG, MANUFACTURER, DESCRIPTION, QUERY1, ASSEMBLYQUANTITY, TEXTVALUE) "
             "SELECT 'C' || i, 'M' || (i % 50), 'Part number ' || i, 'Q' || (i % 7), '1', 'T' || i FROM n");
    for (long p = 0; p < pinsPerPart; ++p) {
        Exec(db, range +
                     "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, ASSEMBLYCODE, COILPINS, PINLIST) "
                     "SELECT 'M' || (i % 50), 'C' || i, 'A" +
                     std::to_string(p) +
                     "', 'A1,A2', "
                     "'11,12,14;21,22,24;31,32,34' FROM n");
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

struct Stmt {
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bench_merge: %s\n  in %s\n", sqlite3_errmsg(db), sql.c_str());
            std::exit(1);
        }
    }
    ~Stmt() { sqlite3_finalize(st); }
    // Runs the statement once more; true while it gives rows.
    bool Step() {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            std::fprintf(stderr, "bench_merge: %s\n", sqlite3_errmsg(sqlite3_db_handle(st)));
            std::exit(1);
        }
        return rc == SQLITE_ROW;
    }
};

// One table's upsert: every source row's key looked up, then the row updated or inserted.
// `keys` and `values` are column names; `keys` are compared as the engine's key map does,
// ignoring case.
void Upsert(sqlite3* db, const std::string& table, const std::vector<std::string>& keys,
            const std::vector<std::string>& values) {
    std::string all, where, set, marks, index;
    for (const auto& k : keys) {
        where += (where.empty() ? "" : " AND ") + k + " = ? COLLATE NOCASE";
        index += (index.empty() ? "" : ", ") + k + " COLLATE NOCASE";
    }
    std::vector<std::string> columns = keys;
    columns.insert(columns.end(), values.begin(), values.end());
    for (const auto& c : columns) {
        all += (all.empty() ? "" : ", ") + c;
        marks += marks.empty() ? "?" : ", ?";
    }
    for (const auto& v : values) set += (set.empty() ? "" : ", ") + v + " = ?";
    Exec(db, "CREATE INDEX bench_upsert_" + table + " ON " + table + " (" + index + ")");
    Stmt read(db, "SELECT " + all + " FROM s." + table);
    Stmt find(db, "SELECT rowid FROM main." + table + " WHERE " + where);
    Stmt update(db, "UPDATE main." + table + " SET " + set + " WHERE rowid = ?");
    Stmt insert(db, "INSERT INTO main." + table + " (" + all + ") VALUES (" + marks + ")");
    const int nk = int(keys.size()), nv = int(values.size());
    while (read.Step()) {
        sqlite3_reset(find.st);
        for (int i = 0; i < nk; ++i)
            sqlite3_bind_value(find.st, i + 1, sqlite3_column_value(read.st, i));
        if (find.Step()) {
            const sqlite3_int64 rowid = sqlite3_column_int64(find.st, 0);
            sqlite3_reset(update.st);
            for (int i = 0; i < nv; ++i)
                sqlite3_bind_value(update.st, i + 1, sqlite3_column_value(read.st, nk + i));
            sqlite3_bind_int64(update.st, nv + 1, rowid);
            update.Step();
        } else {
            sqlite3_reset(insert.st);
            for (int i = 0; i < nk + nv; ++i)
                sqlite3_bind_value(insert.st, i + 1, sqlite3_column_value(read.st, i));
            insert.Step();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const long parts = static_cast<long>(100000 * scale);
    const long pinsPerPart = 3;
    const std::string dir = qor_bench::MakeBenchDir("qor_bench_merge_");
    if (dir.empty()) return 1;
    const std::string src = dir + "/src.mdb", dst = dir + "/dst.mdb", limit = dir + "/limit.mdb",
                      upsert = dir + "/upsert.mdb";
    for (const std::string& path : {src, dst}) {
        fixtures::MakeDatabase(win::FromUtf8(path),
                               {fixtures::ComponentTable(L"PARTS"), fixtures::PinListTable()});
    }
    // The destination holds the first half of the source's keys and as many others.
    Fill(src, 1, parts, pinsPerPart);
    Fill(dst, parts / 2 + 1, parts + parts / 2, pinsPerPart);
    std::filesystem::copy_file(dst, limit);
    std::filesystem::copy_file(dst, upsert);
    std::printf("in %s: source %ld component rows, %ld pin-list rows; destination the same size\n",
                qor_bench::BenchBase().c_str(), parts, parts * pinsPerPart);

    // The limit: one INSERT ... SELECT per table, in one transaction.
    auto start = Clock::now();
    {
        sqlite3* db = nullptr;
        sqlite3_open(limit.c_str(), &db);
        Exec(db, "ATTACH '" + src + "' AS s");
        Exec(db, "BEGIN");
        Exec(db,
             "INSERT INTO PARTS (CATALOG, MANUFACTURER, DESCRIPTION, QUERY1, ASSEMBLYQUANTITY, TEXTVALUE) "
             "SELECT CATALOG, MANUFACTURER, DESCRIPTION, QUERY1, ASSEMBLYQUANTITY, TEXTVALUE FROM s.PARTS");
        Exec(db,
             "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, ASSEMBLYCODE, COILPINS, PINLIST) "
             "SELECT MANUFACTURER, CATALOG, ASSEMBLYCODE, COILPINS, PINLIST FROM s._PINLIST");
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }
    const double limitSeconds = Seconds(start);

    // The row-by-row baseline: prepared statements, one transaction.
    start = Clock::now();
    {
        sqlite3* db = nullptr;
        sqlite3_open(upsert.c_str(), &db);
        Exec(db, "ATTACH '" + src + "' AS s");
        Exec(db, "BEGIN");
        Upsert(db, "PARTS", {"CATALOG", "MANUFACTURER"},
               {"DESCRIPTION", "QUERY1", "ASSEMBLYQUANTITY", "TEXTVALUE"});
        Upsert(db, "_PINLIST", {"MANUFACTURER", "CATALOG", "ASSEMBLYCODE"}, {"COILPINS", "PINLIST"});
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }
    const double upsertSeconds = Seconds(start);

    // The engine: a direct catalog merge, row by row, with its report.
    start = Clock::now();
    CDbMergeManager manager(false, false, false, true, true, CString(), false);
    const int result = manager.merge(win::FromUtf8(src).c_str(), L"", win::FromUtf8(dst).c_str(),
                                     L"", L"", L"", L"", true, 1, 0, 0, 0, L"");
    const double engineSeconds = Seconds(start);
    const BlockStatistics& s = manager.blockStatistics;
    std::printf("engine: result %d, %ld updated, %ld added, %ld failed, in %.2f s\n", result,
                s.updatedRecords, s.addedRecords, s.failedRecords, engineSeconds);
    std::printf("INSERT ... SELECT: %.2f s\n", limitSeconds);
    std::printf("prepared-statement row-by-row upsert: %.2f s\n", upsertSeconds);
    std::printf("ratio engine / INSERT ... SELECT: %.1f\n",
                limitSeconds > 0 ? engineSeconds / limitSeconds : 0.0);
    std::printf("merge row by row vs prepared upsert: ratio %.2f (goal <= 2.5)\n",
                upsertSeconds > 0 ? engineSeconds / upsertSeconds : 0.0);
    std::filesystem::remove_all(dir);
    return result == 1 ? 0 : 1;
}
