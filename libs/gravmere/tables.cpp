/*
 * Lists table and view names from either kind of database, filtered by type and sorted without
 * regard to case. Open gathers (type, name) rows through WithEngine, with one function for SQLite
 * and one for the server, then sorts each name into user table, system table or view. The result
 * stays in names_, and GetTableList copies it out only after an Open that succeeded.
 */
#include "libs/gravmere/tables.h"

#include "libs/gravmere/internal/names.h"

#include <algorithm>

#include "platform/win/crt.h"
#include "platform/win/strings.h"

bool QorOleDbTables::Open(QorOleDbConnection* connection, const wchar_t* catalog,
                          const wchar_t* schema, const wchar_t* table, const wchar_t* type) {
    // Reset first, so that an Open that fails leaves no list of an earlier one behind.
    open_ = false;
    names_.clear();
    ClearErrorInfo();
    for (const wchar_t* restriction : {catalog, schema, table}) {
        if (restriction && *restriction) {
            SetError(L"Restrictions on catalog, schema or table name are not supported.");
            return false;
        }
    }
    std::wstring kind = type ? type : L"";
    // An empty type turns on all three flags; a type given matches at most one, and none at all
    // means it is unknown.
    bool user = kind.empty() || win::EqualNoCase(kind, L"TABLE");
    bool system = kind.empty() || win::EqualNoCase(kind, L"SYSTEM TABLE");
    bool views = kind.empty() || win::EqualNoCase(kind, L"VIEW");
    if (!user && !system && !views) {
        SetError(L"The table type '" + kind + L"' is not known.");
        return false;
    }
    if (!connection || !connection->IsConnected()) {
        SetError(L"The connection to the database is closed.");
        return false;
    }
    std::vector<sql::Statement::Row> rows;
    sql::Error error;
    bool ok = connection->WithEngine(
        gravmere::Engines{[&](sql::Connection& e) {
                              auto st = e.PrepareSqlite(
                                  "SELECT type, name FROM sqlite_master WHERE type IN ('table','view')");
                              if (!st || !st->ReadAll(&rows)) {
                                  error = e.LastError();
                                  return false;
                              }
                              return true;
                          },
                          [&](sql::PgConnection& e) {
                              std::vector<std::string> names;
                              if (!e.TableNames(&names)) {
                                  error = e.LastError();
                                  return false;
                              }
                              // Each server name is entered as a table, so asking for "VIEW" on a
                              // server gives an empty list.
                              for (auto& name : names)
                                  rows.push_back({std::string("table"), std::move(name)});
                              return true;
                          }});
    if (!ok) {
        SetEngineError(error);
        return false;
    }
    for (const auto& row : rows) {
        const auto* t = std::get_if<std::string>(&row[0]);
        const auto* n = std::get_if<std::string>(&row[1]);
        // get_if gives null for a column that holds no text; such a row is passed over.
        if (!t || !n) continue;
        std::wstring name = win::FromUtf8(*n);
        // rfind with position 0 tests only the start of the name: "MSysObjects" becomes
        // "MSYSOBJECTS" and matches, "MyMSys" does not.
        bool isSystem = win::ToUpper(name).rfind(L"SQLITE_", 0) == 0 ||
                        win::ToUpper(name).rfind(L"MSYS", 0) == 0;
        bool isView = *t == "view";
        // For a view the name is not looked at, so a view called "MSysX" is listed as a view and
        // not as a system table.
        if ((isView && views) || (!isView && isSystem && system) || (!isView && !isSystem && user)) {
            names_.push_back(std::move(name));
        }
    }
    std::sort(names_.begin(), names_.end(), [](const std::wstring& a, const std::wstring& b) {
        return win::ToUpper(a) < win::ToUpper(b);
    });
    open_ = true;
    return true;
}

bool QorOleDbTables::GetTableList(std::vector<std::wstring>& names) {
    if (!open_) {
        // Keeps the error of a failed Open; the general message is set only when there is none.
        // `names` is left as it was.
        if (GetErrorInfo(false).empty()) SetError(L"The table list was not opened.");
        return false;
    }
    names = names_;
    return true;
}
