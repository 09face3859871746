// Internal: the tokenizer shared by the Access-dialect translator and the schema rebuilds.
// Not for use above platform/sql.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sql::detail {

enum class Tok {
    kSpace,    // white space
    kWord,     // bare identifier or keyword (letters, digits, _, $; not starting with a digit)
    kBracket,  // [name]; text holds the name without the brackets
    kQuoted,   // "name" in SQLite text (identifier); text holds the unescaped name
    kString,   // '...' or, in Access text, "..."; text holds the unescaped value
    kNumber,   // 12, 1.5, 1e3, .5, 0x1F
    kDate,     // #...#; text holds what stands between the hashes
    kParam,    // ? or ?NNN or :name / @name / $name (SQLite text only)
    kPunct,  // one operator or punctuation: ( ) , . ; * = < > <= >= <> != + - / % & | || ~ ! ^ \ :
    kComment,  // -- line or /* block */ (SQLite text only)
};

struct Token {
    Tok kind;
    std::string text;  // see Tok
    size_t offset;     // byte offset in the source
    size_t length;     // bytes in the source
};

enum class Dialect { kAccess, kSqlite };

// Splits `text` into tokens. In the Access dialect "..." is a text literal, #...# a date
// literal and there are no comments; in the SQLite dialect "..." is an identifier.
// False with a message for an unterminated literal or name, or a character that belongs to
// no token (a NUL byte included).
bool Tokenize(std::string_view text, Dialect dialect, std::vector<Token>* tokens, std::string* error);

// True when `word` equals `keyword` ignoring ASCII case. `keyword` is upper case.
bool IsKeyword(const Token& token, std::string_view keyword);

// Writes a token back in SQLite syntax: names in brackets, text in '...' with doubled
// apostrophes, anything else as it stood in `source`.
void AppendSqlite(std::string& out, const Token& token, std::string_view source);

}  // namespace sql::detail
