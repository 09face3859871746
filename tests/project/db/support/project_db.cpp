/*
 * Sets up a project database for a test, a SQLite file or a database on the shared PostgreSQL
 * cluster, and reads it back as text. The code under test writes through datastore_, while the
 * read-back uses connections of its own: a fresh SQLite handle for each call, or one PostgreSQL
 * session kept in reader_. Rows from both backends become the same NAME=value strings, so one
 * expected map serves both. Failed statements come back as text, which then shows up in a test's
 * comparison. A test has to look at ok() first, since construction can stop part way.
 */
#include "tests/project/db/support/project_db.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/sql/pg_connection.h"
#include "platform/win/strings.h"
#include "tests/platform/sql/support/pg_cluster.h"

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
    // Neither mode carries SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty
    // database. A failed open still yields a handle, and the prepare that follows on it reports
    // the error.
    sqlite3_open_v2(path.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10000);
    return Db(db);
}

// Gives one string per row, with the cells in column order. A statement that does not compile
// gives a single row starting with ERROR, which a failing comparison prints. With bind, dwgIx goes
// to the first parameter and the DWGIX column is dropped from the text.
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
            // NULL is skipped but an empty text is kept as NAME=, so the two stay apart: DWGIX 2,
            // WIRENO '12' and HDL NULL give WIRENO=12. The type is asked for before
            // sqlite3_column_text, which may convert the value.
            if ((bind && name == "DWGIX") || sqlite3_column_type(st, c) == SQLITE_NULL) continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += (row.empty() ? "" : "|") + name + "=" + (text ? text : "");
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

// The order rows were inserted in, on the server: by transaction, then by statement within it
// (a row's place in the table, ctid, is not that order once freed space is used again).
const std::string kInsertionOrder =
    "CAST(CAST(xmin AS text) AS bigint), CAST(CAST(cmin AS text) AS integer), ctid";

// A value as SQLite's text of it reads: whole doubles keep a ".0".
std::string textOf(const sql::Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        std::string t = buf;
        // 10 prints as "10" and becomes 10.0; 2.25 has its point already. The letters e, n and i
        // keep exponents, nan and inf from getting a suffix.
        if (t.find_first_of(".eni") == std::string::npos) t += ".0";
        return t;
    }
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The PostgreSQL twin of rowsOf; both must build the same text. Column names are raised to upper
// case because the server folds unquoted names to lower case, while the expected rows use
// capitals.
std::vector<std::string> pgRows(sql::PgConnection* pg, const std::string& access, int dwgIx, bool bind) {
    std::vector<std::string> out;
    std::vector<std::string> columns;
    std::vector<sql::Statement::Row> rows;
    if (!pg || !pg->Query(access,
                          bind ? std::vector<sql::Value>{int64_t(dwgIx)} : std::vector<sql::Value>{},
                          &columns, &rows)) {
        out.push_back("ERROR " + (pg ? pg->LastError().message : std::string("no session")));
        return out;
    }
    for (const auto& r : rows) {
        std::string row;
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string name = upper(columns[c]);
            if ((bind && name == "DWGIX") || std::holds_alternative<std::monostate>(r[c])) continue;
            row += (row.empty() ? "" : "|") + name + "=" + textOf(r[c]);
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace

const char* BackendName(Backend backend) {
    return backend == Backend::kPostgres ? "Postgres" : "Sqlite";
}

ProjectDb::ProjectDb(Backend backend) : backend_(backend) {
    if (!folder_.ok()) {
        error_ = L"no temporary folder";
        return;
    }
    if (backend == Backend::kPostgres) {
        qortest::PgCluster* cluster = qortest::SharedCluster();
        if (!cluster) {
            error_ = L"the test cluster of PostgreSQL cannot be started";
            return;
        }
        std::string error;
        // The name that comes back, not the one passed in, serves the connect string and the
        // reader from here on; empty means failure.
        serverDb_ = cluster->CreateDatabase("engineer", &error);
        if (serverDb_.empty()) {
            error_ = win::FromUtf8(error);
            return;
        }
        provider_ = cluster->ConnectString(serverDb_);
    } else {
        provider_ = L"Microsoft.ACE.OLEDB.12.0";
        mdbFile_ = folder_.Win(L"it's project.mdb");
    }
    ok_ = datastore_.Attach(provider_, L"", mdbFile_, backend == Backend::kSqlite);
    if (!ok_) error_ = datastore_.GetLastErrorText();
}

sql::PgConnection* ProjectDb::Reader() const {
    // A session the server lost (a test restarted it) is opened again.
    if (reader_ && reader_->Execute("SELECT 1")) return reader_.get();
    qortest::PgCluster* cluster = qortest::SharedCluster();
    if (!cluster) return nullptr;
    sql::Error e;
    // The assignment also drops a session that was lost. The result is null when Open fails, so
    // callers test the pointer before they use it.
    reader_ = sql::PgConnection::Open(cluster->Options(serverDb_), &e);
    return reader_.get();
}

ProjectDb::~ProjectDb() {
    // The store is closed before the shared connection cache is emptied, and both happen while
    // folder_ still exists, as members are destroyed after this body.
    datastore_.Close(true);
    QorOleDbConnectionCache::GetCacheManager()->ClearCache();
}

std::vector<std::string> ProjectDb::Rows(const std::string& table, int dwgIx,
                                         const std::string& where) const {
    // The extra condition is joined with AND as it stands, so one that contains OR needs its own
    // parentheses.
    const std::string query = "SELECT * FROM [" + table + "] WHERE [DWGIX] = ?" +
                              (where.empty() ? "" : " AND " + where);
    if (backend_ == Backend::kPostgres)
        return pgRows(Reader(), query + " ORDER BY " + kInsertionOrder, dwgIx, true);
    Db db = open(LinuxPath(), true);
    return rowsOf(db.get(), query + " ORDER BY rowid", dwgIx, true);
}

std::map<std::string, std::vector<std::string>> ProjectDb::AllRows(int dwgIx) const {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& table : DrawingTables()) {
        auto rows = Rows(table, dwgIx);
        // An empty map means that the drawing left no row, which the crash test relies on. An
        // ERROR row counts as a row and so is not mistaken for absence.
        if (!rows.empty()) out[table] = std::move(rows);
    }
    return out;
}

// Unlike AllRows, this takes its tables from the database itself, lists empty ones too and keeps
// DWGIX in the rows, as nothing is bound.
std::map<std::string, std::vector<std::string>> ProjectDb::Everything() const {
    std::map<std::string, std::vector<std::string>> out;
    if (backend_ == Backend::kPostgres) {
        std::vector<std::string> tables;
        sql::PgConnection* pg = Reader();
        if (!pg || !pg->TableNames(&tables)) return {{"ERROR", {}}};
        for (const std::string& name : tables)
            out[upper(name)] =
                pgRows(pg, "SELECT * FROM [" + name + "] ORDER BY " + kInsertionOrder, 0, false);
        return out;
    }
    Db db = open(LinuxPath(), true);
    for (const std::string& table :
         rowsOf(db.get(), "SELECT 'x', name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                0, false)) {
        // The row ends in name=WNUM, for instance; the table's name begins five characters past
        // the start of "name=".
        const std::string name = table.substr(table.find("name=") + 5);
        out[name] = rowsOf(db.get(), "SELECT * FROM [" + name + "] ORDER BY rowid", 0, false);
    }
    return out;
}

// Answers with the first column of the first row: "NULL" for a NULL, an empty string when there is
// no row, ERROR and the message when the statement cannot be run.
std::string ProjectDb::Query(const std::string& sql) const {
    if (backend_ == Backend::kPostgres) {
        sql::PgConnection* pg = Reader();
        std::vector<std::string> columns;
        std::vector<sql::Statement::Row> rows;
        if (!pg || !pg->Query(sql, {}, &columns, &rows))
            return "ERROR " + (pg ? pg->LastError().message : std::string("no session"));
        if (rows.empty() || rows[0].empty()) return {};
        return std::holds_alternative<std::monostate>(rows[0][0]) ? "NULL" : textOf(rows[0][0]);
    }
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
    if (backend_ == Backend::kPostgres) {
        sql::PgConnection* pg = Reader();
        if (!pg) return "no session";
        return pg->Execute(sql) ? std::string() : pg->LastError().message;
    }
    Db db = open(LinuxPath(), true);
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    // Copied before sqlite3_free, because SQLite allocated the message. An empty return value
    // means success, so an error without text becomes "error".
    std::string error = message ? message : "error";
    sqlite3_free(message);
    return error;
}

std::string ProjectDb::ColumnList(const std::string& table) const {
    std::vector<std::string> names;
    if (backend_ == Backend::kPostgres) {
        sql::PgConnection* pg = Reader();
        if (!pg || !pg->ColumnNames(table, &names)) return "ERROR";
    } else {
        Db db = open(LinuxPath(), true);
        for (std::string row :
             rowsOf(db.get(), "SELECT name FROM pragma_table_info('" + table + "')", 0, false))
            names.push_back(row.substr(row.find('=') + 1));
    }
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + upper(n);
    return out;
}

// A sound result is "ok" on either backend. PostgreSQL is asked for sessions on this database left
// idle in a transaction, aborted ones included through the trailing %; two of them give "2
// sessions left inside a transaction". For SQLite the first row of integrity_check is returned.
std::string ProjectDb::Integrity() const {
    if (backend_ == Backend::kPostgres) {
        qortest::PgCluster* cluster = qortest::SharedCluster();
        if (!cluster) return "no cluster";
        std::string error;
        const std::string open =
            cluster->QueryValue(serverDb_,
                                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                "AND state LIKE 'idle in transaction%'",
                                &error);
        if (!error.empty()) return error;
        return open == "0" ? "ok" : open + " sessions left inside a transaction";
    }
    return Query("PRAGMA integrity_check");
}

// A cell's name runs to its first '='. Without STAMP, the row STAMP=5|SH=A|HDL=h=10 becomes
// SH=A|HDL=h=10. Cells are cut at each '|', so a value must not contain one.
std::string WithoutColumns(const std::string& row, const std::set<std::string>& columns) {
    std::string out;
    size_t start = 0;
    while (start <= row.size()) {
        size_t end = row.find('|', start);
        if (end == std::string::npos) end = row.size();
        const std::string cell = row.substr(start, end - start);
        if (!columns.count(cell.substr(0, cell.find('=')))) out += (out.empty() ? "" : "|") + cell;
        start = end + 1;
    }
    return out;
}

}  // namespace project_db_test
