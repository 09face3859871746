#include "tests/project/db/support/project_db.h"

#include <sqlite3.h>

#include <memory>

#include "platform/win/strings.h"

namespace project_db_test {
namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

// Read-write even for reading: a connection that finds the journal of a write that a dead
// process left must be able to roll it back.
Db open(const std::string& path, bool write) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    return Db(db);
}

std::vector<std::string> rowsOf(sqlite3* db, const std::string& sql, int dwgIx, bool bind) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.push_back(std::string("ERROR ") + sqlite3_errmsg(db));
        return out;
    }
    if (bind) sqlite3_bind_int(st, 1, dwgIx);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const std::string name = sqlite3_column_name(st, c);
            if ((bind && name == "DWGIX") || sqlite3_column_type(st, c) == SQLITE_NULL) continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += (row.empty() ? "" : "|") + name + "=" + (text ? text : "");
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

}  // namespace

ProjectDb::ProjectDb() {
    if (!folder_.ok()) {
        error_ = L"no temporary folder";
        return;
    }
    ok_ = datastore_.Attach(L"Microsoft.ACE.OLEDB.12.0", L"", folder_.Win(L"it's project.mdb"),
                            true);
    if (!ok_) error_ = datastore_.GetLastErrorText();
}

ProjectDb::~ProjectDb() {
    datastore_.Close(true);
    QorOleDbConnectionCache::GetCacheManager()->ClearCache();
}

std::vector<std::string> ProjectDb::Rows(const std::string& table, int dwgIx,
                                         const std::string& where) const {
    Db db = open(LinuxPath(), true);
    return rowsOf(db.get(),
                  "SELECT * FROM [" + table + "] WHERE [DWGIX] = ?" +
                      (where.empty() ? "" : " AND " + where) + " ORDER BY rowid",
                  dwgIx, true);
}

std::map<std::string, std::vector<std::string>> ProjectDb::AllRows(int dwgIx) const {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& table : DrawingTables()) {
        auto rows = Rows(table, dwgIx);
        if (!rows.empty()) out[table] = std::move(rows);
    }
    return out;
}

std::map<std::string, std::vector<std::string>> ProjectDb::Everything() const {
    std::map<std::string, std::vector<std::string>> out;
    Db db = open(LinuxPath(), true);
    for (const std::string& table : rowsOf(db.get(),
             "SELECT 'x', name FROM sqlite_master WHERE type = 'table' ORDER BY name", 0, false)) {
        const std::string name = table.substr(table.find("name=") + 5);
        out[name] = rowsOf(db.get(), "SELECT * FROM [" + name + "] ORDER BY rowid", 0, false);
    }
    return out;
}

std::string ProjectDb::Query(const std::string& sql) const {
    Db db = open(LinuxPath(), true);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return std::string("ERROR ") + sqlite3_errmsg(db.get());
    std::string value;
    if (sqlite3_step(st) == SQLITE_ROW) {
        if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
            value = "NULL";
        } else {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            value = text ? text : "";
        }
    }
    sqlite3_finalize(st);
    return value;
}

std::string ProjectDb::Exec(const std::string& sql) const {
    Db db = open(LinuxPath(), true);
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string error = message ? message : "error";
    sqlite3_free(message);
    return error;
}

std::string ProjectDb::Integrity() const { return Query("PRAGMA integrity_check"); }

std::string WithoutColumns(const std::string& row, const std::set<std::string>& columns) {
    std::string out;
    size_t start = 0;
    while (start <= row.size()) {
        size_t end = row.find('|', start);
        if (end == std::string::npos) end = row.size();
        const std::string cell = row.substr(start, end - start);
        if (!columns.count(cell.substr(0, cell.find('='))))
            out += (out.empty() ? "" : "|") + cell;
        start = end + 1;
    }
    return out;
}

}  // namespace project_db_test
