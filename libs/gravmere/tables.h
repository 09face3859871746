// QorOleDbTables: the names of a database's tables, as the OLE DB TABLES rowset lists them.
//
// Table types: "TABLE" the user tables; "SYSTEM TABLE" the engine's and DAO's own tables
// (names beginning with "sqlite_" or "MSys"); "VIEW" the views; null or empty all three.
// Names come in the order of their upper-cased form. The catalog, schema and table-name
// restrictions are not supported: they must be null or empty.
#pragma once

#include <string>
#include <vector>

#include "libs/gravmere/connection.h"

class QorOleDbTables : public QorOleDbErrorInfo {
public:
    // Reads the list. False with the error set when the connection is closed, a restriction
    // is given or the type is unknown.
    bool Open(QorOleDbConnection* connection, const wchar_t* catalog, const wchar_t* schema,
              const wchar_t* table, const wchar_t* type);
    // The names read by Open. False when Open did not succeed.
    bool GetTableList(std::vector<std::wstring>& names);

private:
    bool open_ = false;
    std::vector<std::wstring> names_;
};
