// Drawing synchronisation, end to end inside one project (folder notification aside):
//   latency:    a drawing of about 5,000 objects changes on disk and is reported changed
//               (OnFileModified, as the folder watcher calls it); measured until its rows are
//               written and it is idle again. The 200 ms quiet time before a changed drawing
//               is looked at is part of it; the time from that post (state 9) on is shown too.
//   throughput: a project of 200 such drawings is added and extracted and written until the
//               project database is idle.
// The limit of each is the time to write the same rows (read back from the project database)
// with one prepared statement per table in one transaction (on the server sent without waiting
// for each row's answer, as the writer sends them), in the same run: for the latency
// into a database that holds the drawing's rows, deleted first as the sync deletes them; for
// the throughput into an empty database. Each goal is printed as "<name>: ratio X (goal <= Y)".
// QOR_BENCH_DRAWINGS changes the number of drawings of the throughput part; QOR_BENCH_ENGINES
// ("sqlite", "postgresql") runs one engine only; QOR_BENCH_TRACE prints when each state of a
// drawing is posted, counted from its checksum step. Lines are printed as each figure is known.
// Both parts run twice: on a SQLite file and on a PostgreSQL database of a private cluster
// (started here as the tests start theirs); each limit is measured on its own engine, and the
// ratios are printed side by side at the end.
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
#include "platform/sql/pg_connection.h"
#include "tests/platform/sql/support/pg_cluster.h"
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
        static const bool trace = getenv("QOR_BENCH_TRACE") != nullptr;
        if (trace && checkAt_.count(d))
            std::printf("    state %2d at %7.1f ms\n", int(state),
                        1000 * Seconds(Clock::now() - checkAt_[d]));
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

// One drawing's rows of a database file.
AllRows ReadFileRows(const std::string& path, int dwgIx) {
    AllRows out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const std::string& table : project_db_test::DrawingTables()) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM [" + table + "] WHERE [DWGIX] = ?").c_str(), -1, &st,
                           nullptr);
        sqlite3_bind_int(st, 1, dwgIx);
        TableRows& t = out[table];
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            t.columns.push_back(sqlite3_column_name(st, c));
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

// The limit's session on one database: one transaction, one prepared statement per table.
class LimitSession {
public:
    virtual ~LimitSession() = default;
    virtual void Begin() = 0;
    // Deletes the drawing's rows from every table, as the sync does before it writes a drawing.
    virtual void Delete(const AllRows& rows) = 0;
    virtual void Insert(const AllRows& rows) = 0;
    virtual void Commit() = 0;
};

class FileLimit : public LimitSession {
public:
    explicit FileLimit(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~FileLimit() override {
        for (auto& [text, st] : statements_) sqlite3_finalize(st);
        sqlite3_close_v2(db_);
    }
    void Begin() override { sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    void Delete(const AllRows& rows) override {
        const std::string dwgIx = DrawingIndex(rows);
        for (const auto& [table, t] : rows) {
            sqlite3_stmt* st = Statement("DELETE FROM [" + table + "] WHERE [DWGIX] = ?");
            if (!st) continue;
            sqlite3_bind_text(st, 1, dwgIx.c_str(), int(dwgIx.size()), SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
    }
    void Insert(const AllRows& rows) override {
        for (const auto& [table, t] : rows) {
            if (t.rows.empty()) continue;
            std::string sql = "INSERT INTO [" + table + "] (";
            std::string marks;
            for (size_t c = 0; c < t.columns.size(); ++c) {
                sql += (c ? ", [" : "[") + t.columns[c] + "]";
                marks += c ? ", ?" : "?";
            }
            sqlite3_stmt* st = Statement(sql + ") VALUES (" + marks + ")");
            for (const auto& row : t.rows) {
                for (size_t c = 0; c < row.size(); ++c) {
                    if (row[c] == "\x01")
                        sqlite3_bind_null(st, int(c + 1));
                    else
                        sqlite3_bind_text(st, int(c + 1), row[c].c_str(), int(row[c].size()),
                                          SQLITE_STATIC);
                }
                sqlite3_step(st);
                sqlite3_reset(st);
            }
        }
    }
    void Commit() override { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3_stmt* Statement(const std::string& text) {
        sqlite3_stmt*& st = statements_[text];
        if (!st) sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr);
        return st;
    }
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

class ServerLimit : public LimitSession {
public:
    explicit ServerLimit(std::unique_ptr<sql::PgConnection> session)
        : session_(std::move(session)) {}
    void Begin() override {
        if (session_) session_->BeginImmediate();
    }
    void Delete(const AllRows& rows) override {
        if (!session_) return;
        const std::string dwgIx = DrawingIndex(rows);
        for (const auto& [table, t] : rows)
            session_->ExecuteNative("DELETE FROM " + sql::PgName(table) + " WHERE dwgix = $1", {dwgIx});
    }
    void Insert(const AllRows& rows) override {
        if (!session_) return;
        for (const auto& [table, t] : rows) {
            if (t.rows.empty()) continue;
            std::string text = "INSERT INTO " + sql::PgName(table) + " (", marks;
            for (size_t c = 0; c < t.columns.size(); ++c) {
                text += (c ? ", " : "") + sql::PgName(t.columns[c]);
                marks += (c ? ", $" : "$") + std::to_string(c + 1);
            }
            text += ") VALUES (" + marks + ")";
            std::vector<sql::Value> values;
            for (const auto& row : t.rows) {
                values.clear();
                for (const std::string& cell : row) {
                    if (cell == "\x01")
                        values.emplace_back();
                    else
                        values.emplace_back(cell);
                }
                session_->Queue(text, values, true);  // sent as the writer sends its rows
            }
        }
    }
    void Commit() override {
        if (session_) session_->Commit();
    }

private:
    std::unique_ptr<sql::PgConnection> session_;
};

// Where the project databases of a run live: files in the folder, or databases of a cluster.
class Store {
public:
    virtual ~Store() = default;
    virtual const char* Name() const = 0;
    // Attaches a new project database of that name (made with every table).
    virtual bool Attach(QorPrDbDatastore& store, const std::wstring& name) = 0;
    // The rows of drawing `dwgIx`.
    virtual AllRows Read(const std::wstring& name, int dwgIx) = 0;
    virtual std::unique_ptr<LimitSession> Limit(const std::wstring& name) = 0;
    // An empty project database, made by the datastore.
    void Empty(const std::wstring& name) {
        QorPrDbDatastore store;
        Attach(store, name);
        store.Close(true);
    }
    // The limit of one drawing: its rows inserted in one transaction (deleted first with
    // `replace`); the seconds taken.
    double Insert(const std::wstring& name, const AllRows& rows, bool replace) {
        std::unique_ptr<LimitSession> limit = Limit(name);
        const auto start = Clock::now();
        limit->Begin();
        if (replace) limit->Delete(rows);
        limit->Insert(rows);
        limit->Commit();
        return Seconds(Clock::now() - start);
    }
    // The limit of many: the rows of drawings 1 to `drawings` of `from` inserted into `name` in
    // one transaction, each drawing read just before its rows go in (so that no more than one
    // drawing's rows are held); the seconds taken by the inserts and the commit.
    double InsertDrawings(const std::wstring& from, const std::wstring& name, int drawings,
                          size_t* rowCount) {
        std::unique_ptr<LimitSession> limit = Limit(name);
        Clock::duration spent{};
        auto start = Clock::now();
        limit->Begin();
        spent += Clock::now() - start;
        *rowCount = 0;
        for (int dwgIx = 1; dwgIx <= drawings; ++dwgIx) {
            const AllRows rows = Read(from, dwgIx);
            *rowCount += RowCount(rows);
            start = Clock::now();
            limit->Insert(rows);
            spent += Clock::now() - start;
        }
        start = Clock::now();
        limit->Commit();
        spent += Clock::now() - start;
        return Seconds(spent);
    }
};

class FileStore : public Store {
public:
    explicit FileStore(const ostlin_test::TempFolder& folder) : folder_(folder) {}
    const char* Name() const override { return "SQLite"; }
    bool Attach(QorPrDbDatastore& store, const std::wstring& name) override {
        return store.Attach(L"Microsoft.ACE.OLEDB.12.0", L"", folder_.Win(name), true);
    }
    AllRows Read(const std::wstring& name, int dwgIx) override {
        return ReadFileRows(folder_.Linux(win::ToUtf8(name)), dwgIx);
    }
    std::unique_ptr<LimitSession> Limit(const std::wstring& name) override {
        return std::make_unique<FileLimit>(folder_.Linux(win::ToUtf8(name)));
    }

private:
    const ostlin_test::TempFolder& folder_;
};

class ServerStore : public Store {
public:
    explicit ServerStore(qortest::PgCluster& cluster) : cluster_(cluster) {}
    const char* Name() const override { return "PostgreSQL"; }
    bool Attach(QorPrDbDatastore& store, const std::wstring& name) override {
        std::string error;
        auto& db = databases_[name];
        if (db.empty()) db = cluster_.CreateDatabase("engineer", &error);
        return !db.empty() && store.Attach(cluster_.ConnectString(db), L"", L"", false);
    }
    AllRows Read(const std::wstring& name, int dwgIx) override {
        AllRows out;
        auto session = Open(name);
        for (const std::string& table : project_db_test::DrawingTables()) {
            TableRows& t = out[table];
            std::vector<sql::Statement::Row> rows;
            if (!session || !session->Query("SELECT * FROM [" + table + "] WHERE [DWGIX] = ?",
                                            {int64_t(dwgIx)}, &t.columns, &rows))
                continue;
            for (const auto& row : rows) {
                std::vector<std::string> cells;
                for (const sql::Value& v : row) {
                    if (std::holds_alternative<std::monostate>(v))
                        cells.push_back("\x01");
                    else if (auto* i = std::get_if<int64_t>(&v))
                        cells.push_back(std::to_string(*i));
                    else if (auto* d = std::get_if<double>(&v))
                        cells.push_back(std::to_string(*d));
                    else if (auto* text = std::get_if<std::string>(&v))
                        cells.push_back(*text);
                    else
                        cells.push_back({});
                }
                t.rows.push_back(std::move(cells));
            }
        }
        return out;
    }
    std::unique_ptr<LimitSession> Limit(const std::wstring& name) override {
        return std::make_unique<ServerLimit>(Open(name));
    }

private:
    std::unique_ptr<sql::PgConnection> Open(const std::wstring& name) {
        sql::Error e;
        return sql::PgConnection::Open(cluster_.Options(databases_[name]), &e);
    }
    qortest::PgCluster& cluster_;
    std::map<std::wstring, std::string> databases_;
};

class Project {
public:
    Project(Store& store, const std::wstring& database) {
        impl_.SetPostHookForTest([this](QorPrFile* d, int32_t s) { watch_.Post(d, s); });
        if (!store.Attach(impl_.GetDatastore(), database))
            std::fprintf(stderr, "%s: no project database\n", store.Name());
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

struct Ratios {
    double latency = 0, throughput = 0;
};

void Latency(const ostlin_test::TempFolder& folder, Store& store, Ratios* ratios) {
    long objects = 0;
    std::vector<std::string> variants;
    for (int v = 0; v <= kLatencyRounds; ++v) variants.push_back(Drawing(v, &objects));
    const std::wstring path = folder.Win(L"changing.dwg");
    folder.Write("changing.dwg", variants[0]);

    Project project(store, L"latency.mdb");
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
    const AllRows rows = store.Read(L"latency.mdb", 1);
    std::vector<double> limits;
    for (int round = 0; round < kLatencyRounds; ++round) {
        const std::wstring limitName = L"limit" + std::to_wstring(round) + L".mdb";
        store.Empty(limitName);
        store.Insert(limitName, rows, false);
        limits.push_back(store.Insert(limitName, rows, true));
    }
    std::sort(limits.begin(), limits.end());
    const double limit = limits[limits.size() / 2];

    std::printf("%s latency: a drawing of %ld objects, %zu rows\n", store.Name(), objects,
                RowCount(rows));
    std::printf("  change on disk to rows written (median of %d): %8.3f s\n", kLatencyRounds,
                medianTotal);
    std::printf("  of which after the 200 ms quiet time:          %8.3f s\n", medianProcessing);
    std::printf("  limit, delete + insert in one transaction:     %8.3f s (median of %d, best %.3f s)\n",
                limit, kLatencyRounds, limits.front());
    std::printf("  ratio with the quiet time: %.2f\n", medianTotal / limit);
    std::printf("%s sync latency after the quiet time: ratio %.2f (goal <= 1.5)\n", store.Name(),
                medianProcessing / limit);
    ratios->latency = medianProcessing / limit;
}

void Throughput(const ostlin_test::TempFolder& folder, Store& store, int drawings, Ratios* ratios) {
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
        Project project(store, L"throughput.mdb");
        const auto start = Clock::now();
        for (int i = 0; i < drawings; ++i) project.impl().AddFile(paths[size_t(i)], i + 1);
        project.WaitDbIdle(uint32_t(drawings));
        elapsed = Seconds(Clock::now() - start);
    }
    store.Empty(L"limit-all.mdb");
    size_t rows = 0;
    const double limit = store.InsertDrawings(L"throughput.mdb", L"limit-all.mdb", drawings, &rows);
    std::printf("%s throughput: %d drawings of %ld objects, %zu rows\n", store.Name(), drawings,
                objects, rows);
    std::printf("  added to idle:                           %8.3f s (%.2f drawings/s)\n", elapsed,
                drawings / elapsed);
    std::printf("  limit, the same rows in one transaction: %8.3f s\n", limit);
    std::printf("%s sync throughput: ratio %.2f (goal <= 2.0)\n", store.Name(), elapsed / limit);
    ratios->throughput = elapsed / limit;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file or pipe
    ostlin_test::TempFolder folder;
    if (!folder.ok() || !QorZykManager::initZykManager() || !QorPrExtractQueue::Acquire() ||
        !QorPrFileWnd::Create()) {
        std::fprintf(stderr, "cannot set up\n");
        return 1;
    }
    int drawings = 200;
    if (const char* n = getenv("QOR_BENCH_DRAWINGS")) drawings = std::max(1, atoi(n));
    const std::string engines = getenv("QOR_BENCH_ENGINES") ? getenv("QOR_BENCH_ENGINES") : "";
    const bool runFile = engines.empty() || engines == "sqlite";
    const bool runServer = engines.empty() || engines == "postgresql";
    if (!runFile && !runServer) {
        std::fprintf(stderr, "QOR_BENCH_ENGINES: sqlite or postgresql\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<qortest::PgCluster> cluster;
    if (runServer) {
        cluster = qortest::PgCluster::Start(&error);
        if (!cluster) {
            std::fprintf(stderr, "the PostgreSQL cluster cannot be started: %s\n", error.c_str());
            return 1;
        }
    }
    FileStore file(folder);
    std::unique_ptr<ServerStore> server;
    if (cluster) server = std::make_unique<ServerStore>(*cluster);
    Ratios ratios[2];
    Store* stores[2] = {runFile ? &file : nullptr, server.get()};
    for (int i = 0; i < 2; ++i) {
        if (!stores[i]) continue;
        Latency(folder, *stores[i], &ratios[i]);
        Throughput(folder, *stores[i], drawings, &ratios[i]);
    }
    // An engine that did not run shows "-".
    auto cell = [&](int i, double value) {
        char text[32] = "-";
        if (stores[i]) std::snprintf(text, sizeof text, "%.2f", value);
        return std::string(text);
    };
    std::printf("\nratio to the engine's own limit   %10s %10s\n", "SQLite", "PostgreSQL");
    std::printf("  latency after the quiet time     %10s %10s\n",
                cell(0, ratios[0].latency).c_str(), cell(1, ratios[1].latency).c_str());
    std::printf("  throughput                       %10s %10s\n",
                cell(0, ratios[0].throughput).c_str(), cell(1, ratios[1].throughput).c_str());
    QorPrFileWnd::Destroy();
    QorPrExtractQueue::Release();
    QorZykManager::closeZykManager();
    return 0;
}
