// Internal to Gravmere: the table and column names its commands build statements from, and
// the check before a command runs.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace gravmere
