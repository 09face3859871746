// Test support: a project database made by the datastore in a private folder, and the rows
// of its drawing tables read back with a connection of its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libs/fenwold/db_datastore.h"
#include "libs/ostlin/model.h"
#include "libs/samples/sample_model.h"
#include "tests/libs/ostlin/support/temp_folder.h"

namespace project_db_test {

using samples::DrawingTables;
using samples::UseColumnNamesInLevels;

class ProjectDb {
public:
    // Makes the database "it's project.mdb" with every table (Attach with create).
    ProjectDb();
    ~ProjectDb();
    ProjectDb(const ProjectDb&) = delete;
    ProjectDb& operator=(const ProjectDb&) = delete;

    bool ok() const { return ok_; }
    const std::wstring& error() const { return error_; }
    QorPrDbDatastore& datastore() { return datastore_; }
    QorOleDbConnection* connection() { return datastore_.GetConnection(); }
    const ostlin_test::TempFolder& folder() const { return folder_; }
    std::string LinuxPath() const { return folder_.Linux("it's project.mdb"); }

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
    // Runs a statement on a connection of its own; the error text, empty on success.
    std::string Exec(const std::string& sql) const;
    // PRAGMA integrity_check of a fresh connection: "ok" for a sound file.
    std::string Integrity() const;

private:
    ostlin_test::TempFolder folder_;
    QorPrDbDatastore datastore_;
    bool ok_ = false;
    std::wstring error_;
};

// A row as Rows() gives it without the named columns.
std::string WithoutColumns(const std::string& row, const std::set<std::string>& columns);


}  // namespace project_db_test
