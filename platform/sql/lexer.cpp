/*
 * Cuts SQL text into tokens and writes single tokens back as SQLite syntax. Tokenize looks at the
 * first byte at the current position, picks the token kind by it and the dialect, and moves past
 * the token; white space and comments become tokens too, so after success the tokens cover the
 * source without gaps. IsKeyword then tests bare words, and AppendSqlite rebuilds names and
 * strings from their unescaped text but copies other kinds from the source by offset. It must
 * therefore get the same source text that was tokenized.
 */
#include "platform/sql/lexer.h"

#include <cctype>

namespace sql::detail {
namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names stay whole without being decoded, whatever
// the C locale says.
bool isWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

}  // namespace

bool IsKeyword(const Token& token, std::string_view keyword) {
    // Only bare words match, so a column written [Select] or "select" is never taken for a
    // keyword. The size test also keeps the loop inside both texts.
    if (token.kind != Tok::kWord || token.text.size() != keyword.size()) return false;
    for (size_t i = 0; i < keyword.size(); ++i) {
        // Only the token is raised to upper case; a keyword passed in lower case would not match.
        if (std::toupper(static_cast<unsigned char>(token.text[i])) != keyword[i]) return false;
    }
    return true;
}

bool Tokenize(std::string_view s, Dialect dialect, std::vector<Token>* tokens, std::string* error) {
    // After a failure the vector holds the tokens read before the bad place.
    tokens->clear();
    const bool access = dialect == Dialect::kAccess;
    size_t i = 0;
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    while (i < s.size()) {
        const size_t start = i;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        Token t{Tok::kPunct, {}, start, 0};
        if (c == 0) return fail("Invalid character in SQL statement.");
        if (std::isspace(c)) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            t.kind = Tok::kSpace;
        } else if (!access && c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            // The newline stays outside the comment and starts the next white-space token. In
            // Access text "--" is two minus signs.
            t.kind = Tok::kComment;
        } else if (!access && c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            // An unclosed block comment runs to the end of the text and is no error, as in SQLite.
            i = end == std::string_view::npos ? s.size() : end + 2;
            t.kind = Tok::kComment;
        } else if (c == '\'' || c == '"') {
            const char q = char(c);
            ++i;
            std::string value;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == q) {
                    // A doubled quote stands for one and does not end the literal: 'it''s' gives
                    // the value it's.
                    if (i + 1 < s.size() && s[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (s[i] == 0) return fail("Invalid character in SQL statement.");
                value += s[i++];
            }
            if (!closed) return fail("Syntax error in string in query expression.");
            t.kind = (q == '"' && !access) ? Tok::kQuoted : Tok::kString;
            t.text = std::move(value);
        } else if (c == '[') {
            // Brackets have no escape: the first ] ends the name, so the text never contains one.
            // AppendSqlite relies on that.
            size_t end = s.find(']', i + 1);
            if (end == std::string_view::npos) {
                return fail("Syntax error: a name in brackets is not closed.");
            }
            t.kind = Tok::kBracket;
            t.text = std::string(s.substr(i + 1, end - i - 1));
            if (t.text.find('\0') != std::string::npos) {
                return fail("Invalid character in SQL statement.");
            }
            i = end + 1;
        } else if (c == '`' && !access) {
            size_t end = s.find('`', i + 1);
            if (end == std::string_view::npos) return fail("unterminated name");
            t.kind = Tok::kQuoted;
            t.text = std::string(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (access && c == '#') {
            size_t end = s.find('#', i + 1);
            if (end == std::string_view::npos) {
                return fail("Syntax error in date in query expression.");
            }
            t.kind = Tok::kDate;
            t.text = std::string(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                       std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A sign is never part of the number; -5 is a kPunct and a kNumber.
            t.kind = Tok::kNumber;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
            } else {
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                if (i < s.size() && s[i] == '.') {
                    ++i;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                }
                if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                    // Looks ahead with j and moves i only when a digit follows. Thus 1e+5 is one
                    // number, while 1e gives the number 1 and the word e.
                    size_t j = i + 1;
                    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                        i = j;
                        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                            ++i;
                        }
                    }
                }
            }
            t.text = std::string(s.substr(start, i - start));
        } else if (isWordStart(c)) {
            while (i < s.size() && isWordChar(static_cast<unsigned char>(s[i]))) ++i;
            t.kind = Tok::kWord;
            t.text = std::string(s.substr(start, i - start));
        } else if (c == '?') {
            ++i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            // A bare ? and a numbered ?12 are read in both dialects; the named forms below are not
            // read in Access text.
            t.kind = Tok::kParam;
            t.text = std::string(s.substr(start, i - start));
        } else if (!access && (c == ':' || c == '@' || c == '$') && i + 1 < s.size() &&
                   isWordStart(static_cast<unsigned char>(s[i + 1]))) {
            ++i;
            while (i < s.size() && isWordChar(static_cast<unsigned char>(s[i]))) ++i;
            t.kind = Tok::kParam;
            t.text = std::string(s.substr(start, i - start));
        } else {
            static constexpr std::string_view kTwo[] = {"<>", "<=", ">=", "!=",
                                                        "||", "==", "<<", ">>"};
            t.kind = Tok::kPunct;
            size_t len = 1;
            // Two-character operators are tried first, or <= would come out as < and =. At the
            // last byte substr gives one character, which matches none of them.
            for (auto two : kTwo) {
                if (s.substr(i, 2) == two) {
                    len = 2;
                    break;
                }
            }
            static constexpr std::string_view kOne = "(),.;*=<>+-/%&|~!^\\:";
            // What no branch above took ends here, such as # in SQLite text or a backtick in
            // Access text.
            if (len == 1 && kOne.find(char(c)) == std::string_view::npos) {
                return fail(std::string("Invalid character '") + char(c) + "' in SQL statement.");
            }
            i += len;
            t.text = std::string(s.substr(start, len));
        }
        // Counts source bytes, quotes and escapes included: 'it''s' has length 7 but a text of 4
        // characters.
        t.length = i - start;
        tokens->push_back(std::move(t));
    }
    return true;
}

void AppendSqlite(std::string& out, const Token& t, std::string_view source) {
    switch (t.kind) {
        case Tok::kBracket:
            out += '[';
            out += t.text;
            out += ']';
            return;
        case Tok::kQuoted:
            out += '"';
            // Names that stood in backticks come out in double quotes as well, so a quote inside
            // must be doubled here.
            for (char c : t.text) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
            return;
        case Tok::kString:
            out += '\'';
            // The text is unescaped, so the Access literal "it's" is written as 'it''s'.
            for (char c : t.text) {
                if (c == '\'') out += '\'';
                out += c;
            }
            out += '\'';
            return;
        default:
            // A kDate token lands here too and keeps its hashes, which SQLite does not read as a
            // date; converting it is left to the caller.
            out.append(source.substr(t.offset, t.length));
            return;
    }
}

}  // namespace sql::detail
