// Test support: a project database made by the datastore in a private folder (a SQLite
// file) or on the test cluster of PostgreSQL (a new database), and the rows of its drawing
// tables read back with a connection of its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <memory>

#include "libs/fenwold/db_datastore.h"
#include "libs/ostlin/model.h"
#include "libs/samples/sample_model.h"
#include "tests/libs/ostlin/support/temp_folder.h"

namespace sql {
class PgConnection;
}

namespace project_db_test {

using samples::DrawingTables;
using samples::UseColumnNamesInLevels;

enum class Backend { kSqlite, kPostgres };
const char* BackendName(Backend backend);  // "Sqlite", "Postgres": for test names

class ProjectDb {
public:
    // Makes the database "it's project.mdb" with every table (Attach with create), or a new
    // database of the test cluster attached by its connection string.
    explicit ProjectDb(Backend backend = Backend::kSqlite);
    ~ProjectDb();
    ProjectDb(const ProjectDb&) = delete;
    ProjectDb& operator=(const ProjectDb&) = delete;

    bool ok() const { return ok_; }
    const std::wstring& error() const { return error_; }
    QorPrDbDatastore& datastore() { return datastore_; }
    QorOleDbConnection* connection() { return datastore_.GetConnection(); }
    const ostlin_test::TempFolder& folder() const { return folder_; }
    std::string LinuxPath() const { return folder_.Linux("it's project.mdb"); }
    Backend backend() const { return backend_; }
    // What a client passes to attach this database: the provider (a whole connection string
    // for the server) and the database file (empty for the server).
    const std::wstring& Provider() const { return provider_; }
    const std::wstring& MdbFile() const { return mdbFile_; }
    // The server's database name (empty for a file).
    const std::string& ServerDatabase() const { return serverDb_; }

    // The rows of a drawing in a table, in the order they were inserted, each as
    // "COLUMN=value|..." for the columns that are not NULL, [DWGIX] left out.
    // `where`, when given, is a further condition ("[ISCMP] = 1").
    std::vector<std::string> Rows(const std::string& table, int dwgIx,
                                  const std::string& where = {}) const;
    // Rows() of every drawing table (those without rows left out).
    std::map<std::string, std::vector<std::string>> AllRows(int dwgIx) const;
    // Every row of every table of the database, for comparisons of the whole file.
    std::map<std::string, std::vector<std::string>> Everything() const;
    // One value of a query (its first column of its first row; "NULL" or "" when none).
    std::string Query(const std::string& sql) const;
    // Runs a statement on a connection of its own; the error text, empty on success. On the
    // server the text is Access SQL.
    std::string Exec(const std::string& sql) const;
    // The columns of a table, upper-cased, comma-separated in their order ("" for no table).
    std::string ColumnList(const std::string& table) const;
    // PRAGMA integrity_check of a fresh connection: "ok" for a sound file. On the server:
    // "ok" when no session of the database is left inside a transaction.
    std::string Integrity() const;

private:
    sql::PgConnection* Reader() const;
    Backend backend_;
    std::wstring provider_;
    std::wstring mdbFile_;
    std::string serverDb_;
    mutable std::unique_ptr<sql::PgConnection> reader_;
    ostlin_test::TempFolder folder_;
    QorPrDbDatastore datastore_;
    bool ok_ = false;
    std::wstring error_;
};

// A row as Rows() gives it without the named columns.
std::string WithoutColumns(const std::string& row, const std::set<std::string>& columns);


}  // namespace project_db_test
