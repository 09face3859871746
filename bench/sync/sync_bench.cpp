// Drawing synchronisation, end to end inside one project (folder notification aside):
//   latency:    a drawing of about 5,000 objects changes on disk and is reported changed
//               (OnFileModified, as the folder watcher calls it); measured until its rows are
//               written and it is idle again. The 200 ms quiet time before a changed drawing
//               is looked at is part of it; the time from that post (state 9) on is shown too.
//   throughput: a project of 200 such drawings is added and extracted and written until the
//               project database is idle.
// The limit of each is the time to write the same rows (read back from the project database)
// with one prepared statement per table in one transaction, in the same run: for the latency
// into a database that holds the drawing's rows, deleted first as the sync deletes them; for
// the throughput into an empty database. Each goal is printed as "<name>: ratio X (goal <= Y)".
// QOR_BENCH_DRAWINGS changes the number of drawings of the throughput part.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/ostlin/model.h"
#include "libs/ostlin/reader.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/win/strings.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/file_wnd.h"
#include "project/project_impl.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/libs/ostlin/support/temp_folder.h"
#include "tests/project/db/support/project_db.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kObjects = 5000;
constexpr int kLatencyRounds = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A drawing of about kObjects objects (inserts, wire segments, links); `variant` changes its
// texts, so that each variant has another checksum.
std::string Drawing(int variant, long* objects) {
    QorEcDatabase model;
    model.setFromTo(true);
    const int copies = int(kObjects / 19);  // 14 inserts, 3 segments, 2 links per copy
    ostlin_test::FillSampleModel(model, copies);
    project_db_test::UseColumnNamesInLevels(model);
    for (auto& r : model.records(kEcUserRecords))
        dynamic_cast<QorEcUser&>(*r).data += L" v" + std::to_wstring(variant);
    std::string drawing = ostlin_test::WriteDrawing(model);
    if (objects) {
        // The objects as the reader finds them: every insert (devices, blocks), the wire
        // segments and the links.
        QorDbReader reader;
        QorEcDatabase read;
        read.setFromTo(true);
        QorZykEvent abort;
        *objects = 0;
        if (reader.openBuffer(drawing, L"bench.dwg") && reader.extract(read, abort)) {
            long n = read.getInsertCount() + long(read.getLinks().size());
            for (const auto& net : read.getWireNets()) n += long(net->segments.size());
            *objects = n;
        }
    }
    return drawing;
}

// The posts of the project, so that the bench can wait for a drawing's state.
class Watch {
public:
    void Post(QorPrFile* d, int32_t state) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_[d] = state;
        if (state == QorPrFile::CheckCrc) checkAt_[d] = Clock::now();
        if (state == QorPrFile::Idle) ++idle_[d];
        cv_.notify_all();
    }
    int IdleCount(QorPrFile* d) {
        std::lock_guard<std::mutex> lock(mutex_);
        return idle_[d];
    }
    // Waits until the drawing has been idle `count` times.
    void WaitIdle(QorPrFile* d, int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return idle_[d] >= count; });
    }
    Clock::time_point CheckAt(QorPrFile* d) {
        std::lock_guard<std::mutex> lock(mutex_);
        return checkAt_[d];
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<QorPrFile*, int32_t> last_;
    std::map<QorPrFile*, int> idle_;
    std::map<QorPrFile*, Clock::time_point> checkAt_;
};

// The rows of the drawing tables of one database, by table: column names and values.
struct TableRows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // "\x01" stands for NULL
};
using AllRows = std::map<std::string, TableRows>;

AllRows ReadRows(const std::string& path) {
    AllRows out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const std::string& table : project_db_test::DrawingTables()) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM [" + table + "]").c_str(), -1, &st, nullptr);
        TableRows& t = out[table];
        for (int c = 0; c < sqlite3_column_count(st); ++c) t.columns.push_back(sqlite3_column_name(st, c));
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row.push_back(sqlite3_column_type(st, c) == SQLITE_NULL ? "\x01" : text);
            }
            t.rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return out;
}

size_t RowCount(const AllRows& rows) {
    size_t n = 0;
    for (const auto& [table, t] : rows) n += t.rows.size();
    return n;
}

// The rows' drawing index: the first [DWGIX] value found.
std::string DrawingIndex(const AllRows& rows) {
    for (const auto& [table, t] : rows) {
        for (size_t c = 0; c < t.columns.size(); ++c) {
            if (sqlite3_stricmp(t.columns[c].c_str(), "DWGIX") == 0 && !t.rows.empty())
                return t.rows.front()[c];
        }
    }
    return {};
}

// Inserts the rows into the database at `path` in one transaction; the seconds taken. With
// `replace`, the transaction first deletes the drawing's rows from every table, as the sync
// does before it writes a drawing again.
double InsertRows(const std::string& path, const AllRows& rows, bool replace = false) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::string dwgIx = DrawingIndex(rows);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& [table, t] : rows) {
        if (!replace) break;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("DELETE FROM [" + table + "] WHERE [DWGIX] = ?").c_str(), -1,
                               &st, nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_text(st, 1, dwgIx.c_str(), int(dwgIx.size()), SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    for (const auto& [table, t] : rows) {
        if (t.rows.empty()) continue;
        std::string sql = "INSERT INTO [" + table + "] (";
        std::string marks;
        for (size_t c = 0; c < t.columns.size(); ++c) {
            sql += (c ? ", [" : "[") + t.columns[c] + "]";
            marks += c ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        for (const auto& row : t.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                if (row[c] == "\x01")
                    sqlite3_bind_null(st, int(c + 1));
                else
                    sqlite3_bind_text(st, int(c + 1), row[c].c_str(), int(row[c].size()), SQLITE_STATIC);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(Clock::now() - start);
    sqlite3_close_v2(db);
    return seconds;
}

// An empty project database made by the datastore, for the limit.
std::string EmptyDatabase(const ostlin_test::TempFolder& folder, const std::wstring& name) {
    QorPrDbDatastore store;
    store.Attach(L"Microsoft.ACE.OLEDB.12.0", L"", folder.Win(name), true);
    store.Close(true);
    return folder.Linux(win::ToUtf8(name));
}

class Project {
public:
    Project(const ostlin_test::TempFolder& folder, const std::wstring& database) {
        impl_.SetPostHookForTest([this](QorPrFile* d, int32_t s) { watch_.Post(d, s); });
        impl_.GetDatastore().Attach(L"Microsoft.ACE.OLEDB.12.0", L"", folder.Win(database), true);
        impl_.StartDatabase();
    }
    ~Project() { impl_.Close(); }
    QorPrProjectImpl& impl() { return impl_; }
    Watch& watch() { return watch_; }
    QorPrFile* DrawingOf(const std::wstring& path) {
        auto entry = impl_.EntryForTest(QorPrProjectImpl::KeyForm(path));
        return entry ? entry->file : nullptr;
    }
    void WaitDbIdle(uint32_t drawings) {
        for (;;) {
            uint32_t total = 0, upToDate = 0;
            if (impl_.IsDbIdle(total, upToDate) && total == drawings) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    QorPrProjectImpl impl_;
    Watch watch_;
};

void Latency(const ostlin_test::TempFolder& folder) {
    long objects = 0;
    std::vector<std::string> variants;
    for (int v = 0; v <= kLatencyRounds; ++v) variants.push_back(Drawing(v, &objects));
    const std::wstring path = folder.Win(L"changing.dwg");
    folder.Write("changing.dwg", variants[0]);

    Project project(folder, L"latency.mdb");
    project.impl().AddFile(path, 1);
    project.WaitDbIdle(1);
    QorPrFile* drawing = project.DrawingOf(path);
    std::vector<double> total, processing;
    for (int round = 1; round <= kLatencyRounds; ++round) {
        const int idle = project.watch().IdleCount(drawing);
        const auto start = Clock::now();
        folder.Write("changing.dwg", variants[size_t(round)]);
        project.impl().OnFileModified(QorPrProjectImpl::KeyForm(path));
        project.watch().WaitIdle(drawing, idle + 1);
        const auto end = Clock::now();
        total.push_back(Seconds(end - start));
        processing.push_back(Seconds(end - project.watch().CheckAt(drawing)));
    }
    std::sort(total.begin(), total.end());
    std::sort(processing.begin(), processing.end());
    const double medianTotal = total[total.size() / 2];
    const double medianProcessing = processing[processing.size() / 2];

    // The limit: a database that holds the drawing's rows gets them deleted and inserted
    // again in one transaction; the median of as many rounds, so that both sides are taken
    // alike on a noisy machine.
    const AllRows rows = ReadRows(folder.Linux("latency.mdb"));
    std::vector<double> limits;
    for (int round = 0; round < kLatencyRounds; ++round) {
        const std::string limitPath = EmptyDatabase(folder, L"limit" + std::to_wstring(round) + L".mdb");
        InsertRows(limitPath, rows);
        limits.push_back(InsertRows(limitPath, rows, true));
    }
    std::sort(limits.begin(), limits.end());
    const double limit = limits[limits.size() / 2];

    std::printf("latency: a drawing of %ld objects, %zu rows\n", objects, RowCount(rows));
    std::printf("  change on disk to rows written (median of %d): %8.3f s\n", kLatencyRounds, medianTotal);
    std::printf("  of which after the 200 ms quiet time:          %8.3f s\n", medianProcessing);
    std::printf("  limit, delete + insert in one transaction:     %8.3f s (median of %d, best %.3f s)\n",
                limit, kLatencyRounds, limits.front());
    std::printf("  ratio with the quiet time: %.2f\n", medianTotal / limit);
    std::printf("sync latency after the quiet time: ratio %.2f (goal <= 1.5)\n",
                medianProcessing / limit);
}

void Throughput(const ostlin_test::TempFolder& folder, int drawings) {
    long objects = 0;
    const std::string content = Drawing(0, &objects);
    std::vector<std::wstring> paths;
    for (int i = 0; i < drawings; ++i) {
        const std::string name = "d" + std::to_string(i) + ".dwg";
        folder.Write(name, content);
        paths.push_back(folder.Win(win::FromUtf8(name)));
    }
    double elapsed = 0;
    {
        Project project(folder, L"throughput.mdb");
        const auto start = Clock::now();
        for (int i = 0; i < drawings; ++i) project.impl().AddFile(paths[size_t(i)], i + 1);
        project.WaitDbIdle(uint32_t(drawings));
        elapsed = Seconds(Clock::now() - start);
    }
    const AllRows rows = ReadRows(folder.Linux("throughput.mdb"));
    const double limit = InsertRows(EmptyDatabase(folder, L"limit-all.mdb"), rows);
    std::printf("throughput: %d drawings of %ld objects, %zu rows\n", drawings, objects, RowCount(rows));
    std::printf("  added to idle:                           %8.3f s (%.2f drawings/s)\n", elapsed,
                drawings / elapsed);
    std::printf("  limit, the same rows in one transaction: %8.3f s\n", limit);
    std::printf("sync throughput: ratio %.2f (goal <= 2.0)\n", elapsed / limit);
}

}  // namespace

int main() {
    ostlin_test::TempFolder folder;
    if (!folder.ok() || !QorZykManager::initZykManager() || !QorPrExtractQueue::Acquire() ||
        !QorPrFileWnd::Create()) {
        std::fprintf(stderr, "cannot set up\n");
        return 1;
    }
    int drawings = 200;
    if (const char* n = getenv("QOR_BENCH_DRAWINGS")) drawings = std::max(1, atoi(n));
    Latency(folder);
    Throughput(folder, drawings);
    QorPrFileWnd::Destroy();
    QorPrExtractQueue::Release();
    QorZykManager::closeZykManager();
    return 0;
}
