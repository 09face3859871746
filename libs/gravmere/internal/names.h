// Internal to Gravmere: the table and column names its commands build statements from, and
// the check before a command runs.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/pg_connection.h"

class QorOleDbConnection;

namespace gravmere {

// A name as a caller gives it, trimmed of blanks and without its outer brackets: the form
// that names compare on (without regard to case).
std::wstring BareName(std::wstring_view given);
// The UTF-8 form of a bare name, or empty when the name is refused (empty, or holding "[",
// "]" or a null character).
std::string SqlName(std::wstring_view bare);
std::string Bracket(const std::string& name);

// Why a command on the table (`table` as SqlName gave it, `given` as the caller wrote it)
// cannot run on the connection; empty when it can.
std::wstring NotReady(const std::string& table, const std::wstring& given,
                      const QorOleDbConnection* connection);

// The lambdas for each engine in one callable, for QorOleDbConnection::WithEngine.
template <typename... Work>
struct Engines : Work... {
    using Work::operator()...;
};
template <typename... Work>
Engines(Work...) -> Engines<Work...>;

// Runs a statement that Gravmere built itself ([names], ? parameters, "x IS ?"): as SQLite
// text on a file, through the server target of the translator on a server.
template <typename Engine>
bool RunBuilt(Engine& e, const std::string& text, const std::vector<sql::Value>& params) {
    if constexpr (std::is_same_v<Engine, sql::Connection>) {
        return e.ExecuteSqlite(text, params);
    } else {
        return e.Execute(text, params);
    }
}

// The rows of a query Gravmere built itself. False with the engine's error set.
template <typename Engine>
bool QueryBuilt(Engine& e, const std::string& text, const std::vector<sql::Value>& params,
                std::vector<sql::Statement::Row>* rows) {
    if constexpr (std::is_same_v<Engine, sql::Connection>) {
        auto st = e.PrepareSqlite(text);
        return st && st->BindAll(params) && st->ReadAll(rows);
    } else {
        return e.Query(text, params, nullptr, rows);
    }
}

}  // namespace gravmere
