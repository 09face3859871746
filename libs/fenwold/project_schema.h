// The tables and columns of a project database (docs/project-database.md describes them).
//
// Every drawing table holds the rows of each drawing under its index [DWGIX] and has an index
// on it; [FILETIME] holds one row per drawing, [PDS_DRAWINGS] the registration of each drawing
// (its path and checksum), [PDS_SETTINGS] the project's settings.
#pragma once

#include <string>
#include <vector>

namespace fenwold {

struct ColumnSpec {
    std::string name;
    std::string type;  // Access SQL type ("LONG", "TEXT(255)", "MEMO", "DOUBLE", "SHORT")
};

struct TableSpec {
    std::string name;
    std::vector<ColumnSpec> columns;
    std::string primaryKey;  // a column, or empty
    bool drawingTable;       // written per drawing by the project-database writer
};

// All tables, in the order in which the writer fills them, then the project's own.
const std::vector<TableSpec>& ProjectTables();

// The drawing-index tables: every table the writer fills, separated by blanks.
std::wstring DrawingIndexTables();

// The SQL type this platform declares for a column of ProjectTables (the declared type in
// the file: "LONG", "TEXT(255)", "LONGTEXT", ...).
std::string DeclaredTypeOf(const ColumnSpec& column);

}  // namespace fenwold
