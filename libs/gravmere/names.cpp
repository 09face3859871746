#include "libs/gravmere/internal/names.h"

#include <cwctype>

#include "libs/gravmere/connection.h"
#include "platform/sql/access_sql.h"
#include "platform/win/strings.h"

namespace gravmere {

std::wstring BareName(std::wstring_view given) {
    size_t b = 0, e = given.size();
    while (b < e && std::iswspace(wint_t(given[b]))) ++b;
    while (e > b && std::iswspace(wint_t(given[e - 1]))) --e;
    std::wstring_view n = given.substr(b, e - b);
    if (n.size() >= 2 && n.front() == L'[' && n.back() == L']') n = n.substr(1, n.size() - 2);
    return std::wstring(n);
}

std::string SqlName(std::wstring_view bare) {
    if (!sql::IsValidName(bare)) return {};
    return win::ToUtf8(bare);
}

std::string Bracket(const std::string& name) { return "[" + name + "]"; }

std::wstring NotReady(const std::string& table, const std::wstring& given,
                      const QorOleDbConnection* connection) {
    if (table.empty())
        return given.empty() ? L"The command has no table."
                             : L"The table name '" + given + L"' is not valid.";
    if (!connection || !connection->IsConnected()) return L"The command has no open connection.";
    return {};
}

}  // namespace gravmere
