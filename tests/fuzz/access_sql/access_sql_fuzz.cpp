// Access SQL from outside: the translation never crashes, and what it accepts is one SQLite
// statement with no comment in it, whatever the input. Access LIKE and the template parser
// take any input too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libs/fenwold/db_parser.h"
#include "platform/sql/access_sql.h"
#include "platform/sql/lexer.h"
#include "platform/sql/like.h"
#include "platform/win/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    sql::Translation t;
    std::string error;
    if (sql::Translate(input, &t, &error)) {
        if (t.kind == sql::Translation::Kind::kStatement) {
            if (t.sql.empty()) abort();
            std::vector<sql::detail::Token> tokens;
            if (sql::detail::Tokenize(t.sql, sql::detail::Dialect::kSqlite, &tokens, nullptr)) {
                for (const auto& tok : tokens) {
                    if (tok.kind == sql::detail::Tok::kComment) abort();
                    if (tok.kind == sql::detail::Tok::kPunct && tok.text == ";") abort();
                }
            }
        } else if (t.table.empty() || t.column.empty()) {
            abort();
        }
    } else if (error.empty()) {
        abort();
    }

    // Pattern and value: the input split at its first NUL (or halved).
    size_t cut = input.find('\0');
    if (cut == std::string::npos) cut = input.size() / 2;
    sql::AccessLike(input.substr(0, cut), input.substr(std::min(cut + 1, input.size())));

    // A template filled with the input as every token: a text token never leaves its quotes.
    const std::wstring wide = win::FromUtf8(input);
    QorPrDbParser parser;
    parser.SetBuffer(
        L"SELECT * FROM {4} WHERE [A] = {0} AND [B] IN ({5}) AND [C] IN ({6}) AND "
        L"[D] = {3}");
    for (int id = 0; id <= 6; ++id) parser.AddToken(id, wide);
    std::wstring filled = parser.Parse();
    parser.Empty();
    parser.SetBuffer(L"SELECT {0}");
    parser.AddToken(0, wide);
    std::string one = win::ToUtf8(parser.Parse());
    std::vector<sql::detail::Token> tokens;
    if (!sql::detail::Tokenize(one, sql::detail::Dialect::kSqlite, &tokens, nullptr)) abort();
    size_t significant = 0;
    for (const auto& tok : tokens) significant += tok.kind != sql::detail::Tok::kSpace;
    if (significant != 2 || tokens.back().kind != sql::detail::Tok::kString) abort();
    (void)filled;
    return 0;
}
