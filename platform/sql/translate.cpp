// Translation of one Access statement into SQLite (promises in access_sql.h).
//
// The statement is tokenized, white space dropped, and written out again token by token with
// the rewrites of the statement kind. Every token is emitted through emit(), which applies the
// rewrites that hold everywhere (literals, True/False, [path].[table], refused operators).

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/sql/access_sql.h"
#include "platform/sql/field_types.h"
#include "platform/sql/lexer.h"

namespace sql {
namespace {

using detail::Tok;
using detail::Token;

bool isWordTok(const Token& t) { return t.kind == Tok::kWord; }
bool isNameTok(const Token& t) { return t.kind == Tok::kWord || t.kind == Tok::kBracket; }
bool isPunct(const Token& t, std::string_view p) { return t.kind == Tok::kPunct && t.text == p; }
bool kw(const Token& t, std::string_view k) { return detail::IsKeyword(t, k); }

// Tells a file from a table in front of a dot: [C:\data\x.mdb].[Orders] names a table of another
// file, [Orders].[Id] a column. One of these characters is enough to make it a path.
bool looksLikePath(const std::string& name) {
    return name.find_first_of("\\/:.") != std::string::npos;
}

// Dates: #m/d/yyyy#, #yyyy-mm-dd#, #yyyy/mm/dd#, each with an optional time, or a time alone.
bool parseDate(std::string_view text, std::string* out) {
    // The defaults serve a literal that has only one half. A time without a date gets 1899-12-30,
    // day zero in Access, so #14:30# becomes '1899-12-30 14:30:00'; a date without a time gets
    // 00:00:00.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    std::string t(text);
    size_t b = t.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    t = t.substr(b);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    std::string datePart = t, timePart;
    size_t sp = t.find(' ');
    // A colon before the first space means there is no date: in 2:30 PM the colon comes first, in
    // 3/5/2024 2:30 PM the space does.
    if (t.find(':') != std::string::npos && (sp == std::string::npos || t.find(':') < sp)) {
        datePart.clear();
        timePart = t;
    } else if (sp != std::string::npos) {
        datePart = t.substr(0, sp);
        timePart = t.substr(sp + 1);
    }
    auto allDigits = [](const std::string& v) {
        if (v.empty() || v.size() > 4) return false;
        for (char c : v) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        return true;
    };
    if (!datePart.empty()) {
        char sep = datePart.find('-') != std::string::npos ? '-' : '/';
        std::string parts[3];
        size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            size_t next = datePart.find(sep, pos);
            // The first two parts must have a separator after them and the third must not, so 3/5
            // and 3/5/2024/1 both fail.
            if ((i < 2) == (next == std::string::npos)) return false;
            parts[i] = datePart.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            if (!allDigits(parts[i])) return false;
            pos = next + 1;
        }
        // Four digits in front mean year, month, day; otherwise the month leads. The parts are not
        // swapped to make a date fit, so 13/1/2024 fails on its month.
        if (parts[0].size() == 4) {
            y = std::atoi(parts[0].c_str());
            mo = std::atoi(parts[1].c_str());
            d = std::atoi(parts[2].c_str());
        } else {
            mo = std::atoi(parts[0].c_str());
            d = std::atoi(parts[1].c_str());
            y = std::atoi(parts[2].c_str());
            // Years of one or two digits turn at 30: 29 is read as 2029 and 30 as 1930.
            if (parts[2].size() <= 2) y += y < 30 ? 2000 : 1900;
        }
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The month is tested before it indexes kDays. The table allows 29 days in February, and
        // the leap year test below then turns away 2/29/2023.
        if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) {
            return false;
        }
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (mo == 2 && d == 29 && !leap) return false;
    }
    if (!timePart.empty()) {
        std::string tp = timePart;
        int add = 0;
        bool ampm = false;
        for (auto suffix : {"AM", "PM", "am", "pm"}) {
            std::string sfx(suffix);
            if (tp.size() > sfx.size() && tp.compare(tp.size() - 2, 2, sfx) == 0) {
                ampm = true;
                add = (sfx == "PM" || sfx == "pm") ? 12 : 0;
                tp = tp.substr(0, tp.size() - 2);
                while (!tp.empty() && tp.back() == ' ') tp.pop_back();
                break;
            }
        }
        std::string parts[3];
        int n = 0;
        size_t pos = 0;
        while (n < 3) {
            size_t next = tp.find(':', pos);
            parts[n++] = tp.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            if (next == std::string::npos) break;
            pos = next + 1;
            // Reached after a third colon, so 1:2:3:4 fails. A lone number without a colon fails
            // on the count below.
            if (n == 3) return false;
        }
        if (n < 2) return false;
        for (int i = 0; i < n; ++i) {
            if (!allDigits(parts[i]) || parts[i].size() > 2) return false;
        }
        h = std::atoi(parts[0].c_str());
        mi = std::atoi(parts[1].c_str());
        s = n == 3 ? std::atoi(parts[2].c_str()) : 0;
        if (ampm) {
            if (h < 1 || h > 12) return false;
            // The remainder maps 12 to 0 before the half day is added: 12 AM gives 0, 12 PM gives
            // 12 and 3 PM gives 15.
            h = h % 12 + add;
        }
        if (h > 23 || mi > 59 || s > 59) return false;
    }
    char buf[96];
    // The quotes belong to the result, which goes into the SQL as it is. Fixed widths with leading
    // zeros make the text sort in time order.
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", y, mo, d, h, mi, s);
    *out = buf;
    return true;
}

// Run splits the statement into toks_ and its first word picks a do... method, which checks the
// shape of the statement and writes out_->sql. ALTER COLUMN and DROP CONSTRAINT on SQLite fill
// other fields of out_ instead. Positions passed between the methods are indexes into toks_. A
// failure is recorded once by fail() and travels up as false or npos. An object translates one
// statement, since its token lists are only appended to.
class Translator {
public:
    // The source is kept as a view and the results as pointers, so what they refer to must outlive
    // Run. The error pointer may be null; out may not.
    Translator(std::string_view source, Translation* out, std::string* error,
               std::string_view aliasPrefix, Target target)
        : src_(source),
          out_(out),
          error_(error),
          aliasPrefix_(aliasPrefix),
          pg_(target == Target::kPostgres) {}

    bool Run();

private:
    // Keeps the first message, the one nearest the cause, when a caller further up fails as well.
    // The false result lets bool methods write return fail(...), while methods that return an
    // index call it and then return npos.
    bool fail(const std::string& message) {
        if (error_ && error_->empty()) *error_ = message;
        return false;
    }
    const Token& at(size_t i) const {
        static const Token kEnd{Tok::kSpace, {}, 0, 0};
        return i < toks_.size() ? toks_[i] : kEnd;
    }
    // An index past the end simply does not match, so looking ahead needs no length check first.
    bool atKw(size_t i, std::string_view k) const { return i < toks_.size() && kw(toks_[i], k); }
    bool atPunct(size_t i, std::string_view p) const {
        return i < toks_.size() && isPunct(toks_[i], p);
    }

    // Emits one token with the rewrites that hold everywhere. May consume more than one token
    // ([path].[table]); returns the index after what it consumed, or npos on error.
    size_t emit(size_t i, std::string& out);
    // Emits [begin, end) with emit().
    bool emitRange(size_t begin, size_t end, std::string& out);
    void append(std::string& out, std::string_view text, bool glue = false);

    std::string aliasFor(const std::string& path);
    // A name of the target's SQL; empty when the name cannot be written (IsValidName).
    std::string nameText(const std::string& name) const {
        return pg_ ? PgName(name) : BracketName(name);
    }
    std::string typeClause(const FieldType& type) const {
        return pg_ ? PgColumnTypeClause(type) : ColumnTypeClause(type);
    }
    // A function call at toks_[i] (a word before "("): the Access functions of the target.
    // Returns the index after it, npos on error, or i when the call stays as written.
    size_t emitFunction(size_t i, std::string& out);
    // PostgreSQL: the pattern of [NOT] LIKE at toks_[i]; returns the index after it or npos.
    size_t emitLikePattern(size_t i, std::string& out);
    size_t matchParen(size_t open) const;  // index of the ")" closing toks_[open], or npos
    size_t findTopLevel(size_t begin, size_t end, std::string_view keyword) const;

    bool doSelect();
    bool doDelete();
    bool doCreateTable(size_t nameAt);
    bool doCreateIndex(size_t at, bool unique);
    bool doAlter();
    bool doDrop();
    // Column definition [begin, end): name, Access type, constraints.
    bool columnDef(size_t begin, size_t end, std::string& out, bool* autoNumber);
    // Reads an Access type at toks_[i]: name and up to two numbers in parentheses.
    bool readType(size_t i, size_t end, FieldType* type, size_t* next);

    std::string_view src_;
    Translation* out_;
    std::string* error_;
    std::string aliasPrefix_;
    bool pg_;
    int lastParam_ = 0;         // PostgreSQL: the number of the parameter emitted last
    std::vector<Token> toks_;   // significant tokens, the statement only
    std::vector<bool> spaced_;  // spaced_[i]: white space stood before toks_[i]
    std::string sql_;
};

// Adds text after a space, or directly when glue is set. Even then a space goes in where the two
// ends would merge: -True gives "-" and "-1", which without it would read as the comment start
// "--", and two adjacent string literals would join into one with an escaped quote.
void Translator::append(std::string& out, std::string_view text, bool glue) {
    if (out.empty() || text.empty()) {
        out.append(text);
        return;
    }
    const unsigned char last = static_cast<unsigned char>(out.back());
    const unsigned char first = static_cast<unsigned char>(text.front());
    // Bytes from 0x80 up count as word characters, so names with UTF-8 letters are kept apart too.
    auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    // Never glue what would read as one token or a comment.
    bool mustSpace = (word(last) && word(first)) || (last == '-' && first == '-') ||
                     (last == '/' && first == '*') || (last == '\'' && first == '\'') ||
                     (last == '"' && first == '"') || (last == '*' && first == '/');
    if (!glue || mustSpace) {
        if (last != ' ') out += ' ';
    }
    out.append(text);
}

// Gives a file one alias however often it is named, so two tables of one file share an attachment.
// New aliases are the prefix and a running number from 1. Paths are compared byte for byte, so two
// spellings of the same file get two aliases.
std::string Translator::aliasFor(const std::string& path) {
    for (const auto& a : out_->attachments) {
        if (a.path == path) return a.alias;
    }
    Attachment a{path, aliasPrefix_ + std::to_string(out_->attachments.size() + 1)};
    out_->attachments.push_back(a);
    return a.alias;
}

// toks_[open] must be the "(" itself, as depth starts at zero and counts it.
size_t Translator::matchParen(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < toks_.size(); ++i) {
        if (isPunct(toks_[i], "(")) ++depth;
        if (isPunct(toks_[i], ")") && --depth == 0) return i;
    }
    return std::string::npos;
}

// Finds a keyword outside parentheses, so the WHERE of a subquery is not taken for that of the
// statement. The end must not exceed the number of tokens.
size_t Translator::findTopLevel(size_t begin, size_t end, std::string_view keyword) const {
    int depth = 0;
    for (size_t i = begin; i < end; ++i) {
        if (isPunct(toks_[i], "("))
            ++depth;
        else if (isPunct(toks_[i], ")"))
            --depth;
        else if (depth == 0 && kw(toks_[i], keyword))
            return i;
    }
    return std::string::npos;
}

// Writes the token at i and returns the index of the next one to handle. The cases pass
// !spaced_[i] as glue, which keeps the spacing of the source apart from the spaces that append
// must add.
size_t Translator::emit(size_t i, std::string& out) {
    const Token& t = toks_[i];
    switch (t.kind) {
        case Tok::kString: {
            std::string lit;
            detail::AppendSqlite(lit, t, src_);
            append(out, lit, !spaced_[i]);
            return i + 1;
        }
        case Tok::kDate: {
            std::string lit;
            if (!parseDate(t.text, &lit)) {
                fail("Syntax error in date in query expression '#" + t.text + "#'.");
                return std::string::npos;
            }
            append(out, lit, !spaced_[i]);
            return i + 1;
        }
        case Tok::kBracket: {
            // The path, the dot and the table name are consumed together. The path becomes the
            // alias of an attached database, so [C:\data\x.mdb].[Orders] is written as
            // alias.[Orders] and the file is listed in out_->attachments.
            if (atPunct(i + 1, ".") && i + 2 < toks_.size() && isNameTok(toks_[i + 2]) &&
                looksLikePath(t.text)) {
                if (pg_) {
                    fail("Tables of another database file cannot be read on a database server.");
                    return std::string::npos;
                }
                if (t.text.empty()) {
                    fail("Could not find file ''.");
                    return std::string::npos;
                }
                append(out, aliasFor(t.text), !spaced_[i]);
                append(out, ".", true);
                std::string name;
                detail::AppendSqlite(name, toks_[i + 2], src_);
                append(out, name, true);
                return i + 3;
            }
            if (t.text.empty()) {
                fail("Zero-length name in brackets.");
                return std::string::npos;
            }
            std::string name;
            if (pg_) {
                name = PgName(t.text);
                if (name.empty()) {
                    fail("Invalid bracketing of name '" + t.text + "'.");
                    return std::string::npos;
                }
            } else {
                detail::AppendSqlite(name, t, src_);
            }
            append(out, name, !spaced_[i]);
            return i + 1;
        }
        case Tok::kWord:
            // Access holds True as -1. The tests around the word leave it alone where it can only
            // be a name: after a dot, before a dot, or before a parenthesis.
            if ((kw(t, "TRUE") || kw(t, "FALSE")) && !(i > 0 && isPunct(toks_[i - 1], ".")) &&
                !atPunct(i + 1, "(") && !atPunct(i + 1, ".")) {
                append(out, kw(t, "TRUE") ? "-1" : "0", !spaced_[i]);
                return i + 1;
            }
            // doSelect deals with the outermost DISTINCTROW itself, so this one stands in a
            // subquery. The target has no such word, and it is left out.
            if (kw(t, "DISTINCTROW") && i > 0 && kw(toks_[i - 1], "SELECT")) return i + 1;
            // TOP turns into a LIMIT at the end of its SELECT. Only doSelect does that, for the
            // whole statement, so a TOP met here is refused.
            if (kw(t, "TOP") && i > 0 && kw(toks_[i - 1], "SELECT")) {
                fail("TOP is supported only in the outermost SELECT.");
                return std::string::npos;
            }
            // A word after a dot is a member name and no function. When emitFunction returns i
            // nothing was written, and the checks below still see the word, as they must for IN
            // before a parenthesis.
            if (atPunct(i + 1, "(") && !(i > 0 && isPunct(toks_[i - 1], "."))) {
                size_t next = emitFunction(i, out);
                if (next != i) return next;
            }
            // PostgreSQL allows only fixed words such as NULL after IS, so IS $1 would be a syntax
            // error. The replacement compares in the same way and treats two NULLs as equal. The
            // parameter itself is emitted next by the caller.
            if (pg_ && kw(t, "IS") && i + 1 < toks_.size() && toks_[i + 1].kind == Tok::kParam) {
                append(out, "IS NOT DISTINCT FROM", !spaced_[i]);
                return i + 1;
            }
            // An empty list: IN () takes no value, NOT IN () every value (PostgreSQL has no
            // empty list; an empty array compares the same).
            if (pg_ && kw(t, "IN") && atPunct(i + 1, "(") && atPunct(i + 2, ")")) {
                append(out, "= ANY('{}')", !spaced_[i]);
                return i + 3;
            }
            if (pg_ && kw(t, "NOT") && atKw(i + 1, "IN") && atPunct(i + 2, "(") && atPunct(i + 3, ")")) {
                append(out, "<> ALL('{}')", !spaced_[i]);
                return i + 4;
            }
            // NOT and LIKE are taken together because the regular expression match has a negated
            // operator of its own; NOT ~* between two operands is no valid SQL.
            if (pg_ && kw(t, "NOT") && atKw(i + 1, "LIKE")) {
                append(out, "!~*", !spaced_[i]);
                return emitLikePattern(i + 2, out);
            }
            if (pg_ && kw(t, "LIKE")) {
                append(out, "~*", !spaced_[i]);
                return emitLikePattern(i + 1, out);
            }
            append(out, t.text, !spaced_[i]);
            return i + 1;
        case Tok::kPunct:
            if (t.text == "&") {
                fail("The & operator is not supported here.");
                return std::string::npos;
            }
            if (t.text == ";") {
                fail("Characters found after end of SQL statement.");
                return std::string::npos;
            }
            append(out, t.text, !spaced_[i]);
            return i + 1;
        case Tok::kParam:
            if (pg_) {
                int number = ++out_->paramCount;
                if (t.text.size() > 1) number = std::atoi(t.text.c_str() + 1);
                if (number < 1 || number > 65535) {
                    fail("The parameter '" + t.text + "' is not valid.");
                    return std::string::npos;
                }
                if (number > out_->paramCount) out_->paramCount = number;
                lastParam_ = number;
                append(out, "$" + std::to_string(number), !spaced_[i]);
                return i + 1;
            }
            append(out, t.text, !spaced_[i]);
            return i + 1;
        default: {
            std::string text;
            detail::AppendSqlite(text, t, src_);
            append(out, text, !spaced_[i]);
            return i + 1;
        }
    }
}

// A plain rename writes the new name and returns i + 1, so the parenthesis and arguments go
// through emit() as usual: Len(x) becomes length(x). Only IIF on PostgreSQL is consumed whole,
// because its arguments have to move into another form.
size_t Translator::emitFunction(size_t i, std::string& out) {
    struct Renamed {
        const char* access;
        const char* sqlite;
        const char* postgres;
    };
    // A null in the last column marks a function that PostgreSQL has under no other name and that
    // needs rewriting.
    static const Renamed kRenamed[] = {
        {"UCASE", "upper", "upper"}, {"LCASE", "lower", "lower"},    {"LEN", "length", "length"},
        {"MID", "substr", "substr"}, {"NZ", "coalesce", "coalesce"}, {"IIF", "iif", nullptr},
    };
    const Token& t = toks_[i];
    for (const auto& r : kRenamed) {
        if (!kw(t, r.access)) continue;
        if (r.postgres || !pg_) {
            append(out, pg_ ? r.postgres : r.sqlite, !spaced_[i]);
            return i + 1;
        }
        // IIF(c, a, b): CASE WHEN c THEN a ELSE b END.
        const size_t close = matchParen(i + 1);
        if (close == std::string::npos) {
            fail("Syntax error in IIF.");
            return std::string::npos;
        }
        std::vector<size_t> commas;
        int depth = 0;
        // Only commas outside inner parentheses separate the arguments. In IIF(a > 0, Mid(b, 1,
        // 2), c) the two inside Mid are passed over, which leaves two.
        for (size_t k = i + 2; k < close; ++k) {
            if (isPunct(toks_[k], "("))
                ++depth;
            else if (isPunct(toks_[k], ")"))
                --depth;
            else if (depth == 0 && isPunct(toks_[k], ","))
                commas.push_back(k);
        }
        // Asks for exactly three arguments, none of them empty: IIF(a, b) and IIF(a, , b) are both
        // refused.
        if (commas.size() != 2 || commas[0] == i + 2 || commas[1] == commas[0] + 1 ||
            close == commas[1] + 1) {
            fail("Wrong number of arguments used with function in query expression 'IIF'.");
            return std::string::npos;
        }
        // The parts are emitted in source order, so unnumbered parameters inside them get their
        // numbers from left to right. Nested IIF calls are rewritten on the way.
        std::string parts[3];
        if (!emitRange(i + 2, commas[0], parts[0]) || !emitRange(commas[0] + 1, commas[1], parts[1]) ||
            !emitRange(commas[1] + 1, close, parts[2])) {
            return std::string::npos;
        }
        // The outer parentheses keep the CASE one operand, whatever operators stand beside the
        // call.
        append(out, "(CASE WHEN " + parts[0] + " THEN " + parts[1] + " ELSE " + parts[2] + " END)",
               !spaced_[i]);
        return close + 1;
    }
    return i;
}

// The operator has already been written as ~* or !~*, so the pattern must reach PostgreSQL as a
// regular expression. A literal is converted here. The text of a parameter is not known yet, so
// its number goes into likeParams to mark it as a pattern. Other expressions are refused, since
// they could not be converted.
size_t Translator::emitLikePattern(size_t i, std::string& out) {
    if (i < toks_.size() && toks_[i].kind == Tok::kString) {
        std::string regex;
        if (!LikeRegex(toks_[i].text, &regex)) {
            fail("Invalid pattern string.");
            return std::string::npos;
        }
        append(out, QuoteText(regex));
        return i + 1;
    }
    if (i < toks_.size() && toks_[i].kind == Tok::kParam) {
        const size_t next = emit(i, out);
        if (next != std::string::npos) out_->likeParams.push_back(lastParam_);
        return next;
    }
    fail("LIKE takes a text or a parameter as its pattern on a database server.");
    return std::string::npos;
}

// The index moves on by what emit() consumed, which may be several tokens, so a construct should
// lie wholly inside the range.
bool Translator::emitRange(size_t begin, size_t end, std::string& out) {
    size_t i = begin;
    while (i < end) {
        i = emit(i, out);
        if (i == std::string::npos) return false;
    }
    return true;
}

// Fills toks_ and spaced_ side by side, dropping white space but remembering where it stood, then
// chooses the method by the first word.
bool Translator::Run() {
    std::vector<Token> all;
    if (!detail::Tokenize(src_, detail::Dialect::kAccess, &all, error_)) return false;
    bool space = false;
    bool ended = false;
    for (auto& t : all) {
        if (t.kind == Tok::kSpace) {
            space = true;
            continue;
        }
        // Semicolons at the end are accepted and dropped, but a token after one is an error. That
        // limits a call to one statement and lets the methods append text, such as LIMIT, at the
        // end.
        if (isPunct(t, ";")) {
            ended = true;
            continue;
        }
        if (ended) return fail("Characters found after end of SQL statement.");
        spaced_.push_back(space);
        toks_.push_back(std::move(t));
        space = false;
    }
    if (toks_.empty()) return fail("Invalid SQL statement; the statement is empty.");
    const Token& first = toks_[0];
    if (kw(first, "SELECT")) return doSelect();
    if (kw(first, "DELETE")) return doDelete();
    // These two keep their structure; the rewrites of single tokens are enough.
    if (kw(first, "INSERT") || kw(first, "UPDATE")) return emitRange(0, toks_.size(), out_->sql);
    if (kw(first, "CREATE")) {
        if (atKw(1, "TABLE")) return doCreateTable(2);
        if (atKw(1, "INDEX")) return doCreateIndex(2, false);
        if (atKw(1, "UNIQUE") && atKw(2, "INDEX")) return doCreateIndex(3, true);
        return fail("Syntax error in CREATE statement.");
    }
    if (kw(first, "ALTER")) return doAlter();
    if (kw(first, "DROP")) return doDrop();
    return fail(
        "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or "
        "'UPDATE'.");
}

// Reads the words between SELECT and the column list in whatever order they come, then emits the
// rest. SELECT DISTINCT TOP 5 a FROM t ORDER BY a becomes SELECT DISTINCT a FROM t ORDER BY a
// LIMIT 5.
bool Translator::doSelect() {
    out_->isQuery = true;
    size_t i = 1;
    std::string head = "SELECT";
    std::string limit;
    for (;;) {
        if (atKw(i, "DISTINCTROW")) {
            ++i;
        } else if (atKw(i, "DISTINCT") || atKw(i, "ALL")) {
            head += " " + toks_[i].text;
            ++i;
        } else if (atKw(i, "TOP")) {
            if (i + 1 >= toks_.size() || toks_[i + 1].kind != Tok::kNumber) {
                return fail("Syntax error in TOP clause.");
            }
            if (atKw(i + 2, "PERCENT")) return fail("TOP n PERCENT is not supported.");
            limit = toks_[i + 1].text;
            // A number token may also hold a fraction or an exponent. Only digits pass, because
            // the text goes into LIMIT unchanged.
            for (char c : limit) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    return fail("The TOP clause needs a whole number.");
                }
            }
            i += 2;
        } else {
            break;
        }
    }
    out_->sql = head;
    if (!emitRange(i, toks_.size(), out_->sql)) return false;
    // LIMIT has to follow ORDER BY, so the count moves from the head to the end.
    if (!limit.empty()) out_->sql += " LIMIT " + limit;
    return true;
}

// A delete from one table is copied without the * or name.* before FROM. A join cannot stand in
// the FROM of a DELETE on either target, so it moves into a subquery that lists the row ids to
// delete. The rows then go from the single table that the part before FROM names.
bool Translator::doDelete() {
    size_t i = 1;
    if (atKw(i, "DISTINCTROW")) ++i;
    std::string target;  // alias or table named before FROM
    if (atPunct(i, "*")) {
        ++i;
    } else if (i + 2 < toks_.size() && isNameTok(toks_[i]) && isPunct(toks_[i + 1], ".") &&
               isPunct(toks_[i + 2], "*")) {
        target = toks_[i].text;
        i += 3;
    }
    if (!atKw(i, "FROM")) return fail("Syntax error in DELETE statement.");
    const size_t from = i + 1;
    size_t where = findTopLevel(from, toks_.size(), "WHERE");
    const size_t fromEnd = where == std::string::npos ? toks_.size() : where;
    if (from >= fromEnd) return fail("Syntax error in DELETE statement.");
    // A join shows itself in three ways: the word JOIN, a comma between tables, or a parenthesis
    // in the FROM part.
    bool join = findTopLevel(from, fromEnd, "JOIN") != std::string::npos;
    int depth = 0;
    for (size_t k = from; k < fromEnd; ++k) {
        if (isPunct(toks_[k], "("))
            ++depth;
        else if (isPunct(toks_[k], ")"))
            --depth;
        else if (depth == 0 && isPunct(toks_[k], ","))
            join = true;
    }
    if (!join) {
        for (size_t k = from; k < fromEnd; ++k) {
            if (isPunct(toks_[k], "(")) join = true;  // a parenthesised join
        }
    }
    std::string& out = out_->sql;
    if (!join) {
        out = "DELETE FROM";
        if (!emitRange(from, fromEnd, out)) return false;
        if (where != std::string::npos) {
            append(out, "WHERE");
            if (!emitRange(where + 1, toks_.size(), out)) return false;
        }
        // Tested after everything is emitted, so a file named in a subquery of the WHERE is
        // refused as well.
        if (!out_->attachments.empty()) return fail("Cannot delete rows of another database.");
        return true;
    }
    // Find the target table: the one whose alias (or name) is `target`, else the first one.
    // A table reference is a name not preceded by "." or AS and not a keyword.
    auto isTableStart = [&](size_t k) {
        if (!isNameTok(toks_[k])) return false;
        if (k > from) {
            const Token& prev = toks_[k - 1];
            if (!(isPunct(prev, "(") || isPunct(prev, ",") || kw(prev, "JOIN"))) return false;
        }
        if (toks_[k].kind == Tok::kWord) {
            for (auto key : {"INNER", "LEFT", "RIGHT", "OUTER", "JOIN", "ON", "AS", "SELECT"}) {
                if (kw(toks_[k], key)) return false;
            }
        }
        return true;
    };
    size_t tableAt = std::string::npos;
    std::string ref;
    for (size_t k = from; k < fromEnd; ++k) {
        if (!isTableStart(k)) continue;
        size_t nameEnd = k + 1;
        // For [file].[table] the name is three tokens long, and its last one is the table.
        if (atPunct(k + 1, ".") && k + 2 < fromEnd && isNameTok(toks_[k + 2])) nameEnd = k + 3;
        std::string alias = toks_[nameEnd - 1].text;
        size_t a = nameEnd;
        if (atKw(a, "AS")) ++a;
        if (a < fromEnd && isNameTok(toks_[a]) && !atKw(a, "INNER") && !atKw(a, "LEFT") &&
            !atKw(a, "RIGHT") && !atKw(a, "ON") && !atKw(a, "JOIN")) {
            alias = toks_[a].text;
        }
        auto same = [](const std::string& x, const std::string& y) {
            if (x.size() != y.size()) return false;
            for (size_t n = 0; n < x.size(); ++n) {
                if (std::toupper(static_cast<unsigned char>(x[n])) !=
                    std::toupper(static_cast<unsigned char>(y[n]))) {
                    return false;
                }
            }
            return true;
        };
        // Without a name before FROM the first table is taken. Otherwise the name may match the
        // alias or the table itself, so both DELETE o.* and DELETE Orders.* find Orders AS o.
        if (target.empty() || same(alias, target) || same(toks_[nameEnd - 1].text, target)) {
            // A name of more than one token belongs to another file. Such tables may take part in
            // the join on SQLite, but rows can only be deleted from this database.
            if (nameEnd != k + 1) return fail("Cannot delete rows of another database.");
            tableAt = k;
            ref = alias;
            break;
        }
    }
    if (tableAt == std::string::npos) {
        return fail("Specify the table containing the records you want to delete.");
    }
    out = "DELETE FROM";
    if (emit(tableAt, out) == std::string::npos) return false;
    // The table is named again inside the subquery: a name that cannot stand in brackets
    // would enter the statement as bare text.
    const std::string refName = nameText(ref);
    if (refName.empty()) return fail("Invalid bracketing of name '" + ref + "'.");
    // Both are the built-in row locators, so the rewrite needs no primary key. PostgreSQL's ctid
    // changes when a row is updated, which does no harm within one statement.
    const char* rowId = pg_ ? "ctid" : "rowid";
    // DELETE o.* FROM Orders AS o INNER JOIN Cust AS c ON o.c = c.id becomes DELETE FROM Orders
    // WHERE rowid IN (SELECT [o].rowid FROM Orders AS o INNER JOIN Cust AS c ON o.c = c.id). The
    // alias must be used inside, because it hides the table's own name there.
    out += std::string(" WHERE ") + rowId + " IN (SELECT ";
    out += refName;
    out += std::string(".") + rowId + " FROM";
    if (!emitRange(from, fromEnd, out)) return false;
    if (where != std::string::npos) {
        append(out, "WHERE");
        if (!emitRange(where + 1, toks_.size(), out)) return false;
    }
    out += ")";
    return true;
}

// DECIMAL(10, 2) gives the arguments 10 and 2, and next points behind the ")". A type without
// parentheses passes a count of 0. A third number or another kind of token inside them is an
// error.
bool Translator::readType(size_t i, size_t end, FieldType* type, size_t* next) {
    if (i >= end || !isWordTok(toks_[i])) return fail("Syntax error in field definition.");
    std::string name = toks_[i].text;
    size_t k = i + 1;
    int args[2] = {0, 0};
    int count = 0;
    if (atPunct(k, "(")) {
        size_t close = matchParen(k);
        if (close == std::string::npos || close >= end) {
            return fail("Syntax error in field definition.");
        }
        for (size_t n = k + 1; n < close; ++n) {
            if (toks_[n].kind == Tok::kNumber && count < 2) {
                args[count++] = std::atoi(toks_[n].text.c_str());
                if (toks_[n].text.size() > 9) return fail("Syntax error in field definition.");
            } else if (!isPunct(toks_[n], ",")) {
                return fail("Syntax error in field definition.");
            }
        }
        k = close + 1;
    }
    if (!FieldTypeFromAccessName(name, args, count, type)) {
        return fail("Syntax error in field definition: unknown type '" + name + "'.");
    }
    *next = k;
    return true;
}

// Writes name, translated type and constraints, in that order, and tells the caller whether the
// field is an AutoNumber. The type is read before anything is written, because it decides what
// else the definition needs.
bool Translator::columnDef(size_t begin, size_t end, std::string& out, bool* autoNumber) {
    if (begin >= end || !isNameTok(toks_[begin])) return fail("Syntax error in field definition.");
    if (toks_[begin].kind == Tok::kBracket && toks_[begin].text.empty()) {
        return fail("Zero-length name in brackets.");
    }
    FieldType type;
    size_t k;
    if (!readType(begin + 1, end, &type, &k)) return false;
    if (emit(begin, out) == std::string::npos) return false;
    bool hasPrimary = findTopLevel(k, end, "PRIMARY") != std::string::npos;
    *autoNumber = type.autoNumber;
    // An AutoNumber is made the primary key even if the source does not say so. On SQLite that is
    // required, since AUTOINCREMENT is allowed only on an INTEGER PRIMARY KEY. For a field Id the
    // result is Id INTEGER PRIMARY KEY AUTOINCREMENT.
    if (type.autoNumber && pg_) {
        append(out, typeClause(type));
        if (!hasPrimary) append(out, "PRIMARY KEY");
    } else if (type.autoNumber) {
        append(out, "INTEGER");
        if (!hasPrimary) append(out, "PRIMARY KEY AUTOINCREMENT");
    } else {
        append(out, typeClause(type));
    }
    for (size_t n = k; n < end; ++n) {
        if (emit(n, out) == std::string::npos) return false;
        // When the source names the key itself, SQLite wants AUTOINCREMENT right behind it: an
        // AutoNumber with NOT NULL PRIMARY KEY becomes INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT.
        if (type.autoNumber && !pg_ && kw(toks_[n], "KEY") && n > k && kw(toks_[n - 1], "PRIMARY")) {
            append(out, "AUTOINCREMENT");
        }
    }
    return true;
}

// Splits the list at its top-level commas. Table constraints are emitted as they stand and
// everything else goes through columnDef. The closing parenthesis must be the last token, so
// nothing may follow the list.
bool Translator::doCreateTable(size_t nameAt) {
    if (nameAt >= toks_.size() || !isNameTok(toks_[nameAt]) || !atPunct(nameAt + 1, "(")) {
        return fail("Syntax error in CREATE TABLE statement.");
    }
    size_t open = nameAt + 1;
    size_t close = matchParen(open);
    if (close == std::string::npos || close + 1 != toks_.size()) {
        return fail("Syntax error in CREATE TABLE statement.");
    }
    std::string& out = out_->sql;
    out = "CREATE TABLE";
    if (emit(nameAt, out) == std::string::npos) return false;
    if (!out_->attachments.empty()) return fail("Cannot create a table in another database.");
    append(out, "(");
    size_t start = open + 1;
    int depth = 0;
    int autoNumbers = 0;
    bool tablePrimary = false;
    bool firstDef = true;
    // The loop includes the closing parenthesis so that the last definition ends in the same
    // branch as the others. The k < close tests keep that parenthesis out of the depth count.
    for (size_t k = open + 1; k <= close; ++k) {
        if (k < close && isPunct(toks_[k], "(")) ++depth;
        if (k < close && isPunct(toks_[k], ")")) --depth;
        if (k == close || (depth == 0 && isPunct(toks_[k], ","))) {
            // An empty definition, as in (a LONG,) or (a LONG,,b LONG), is an error.
            if (start == k) return fail("Syntax error in CREATE TABLE statement.");
            if (!firstDef) append(out, ",", true);
            firstDef = false;
            const Token& head = toks_[start];
            if (kw(head, "CONSTRAINT") || kw(head, "PRIMARY") || kw(head, "UNIQUE") ||
                kw(head, "FOREIGN") || kw(head, "CHECK")) {
                if (findTopLevel(start, k, "PRIMARY") != std::string::npos) tablePrimary = true;
                if (!emitRange(start, k, out)) return false;
            } else {
                bool autoNumber = false;
                if (!columnDef(start, k, out, &autoNumber)) return false;
                if (autoNumber) ++autoNumbers;
            }
            start = k + 1;
        }
    }
    // columnDef makes an AutoNumber the primary key, and a table can have only one. A second
    // AutoNumber or a primary key constraint on the table would add another.
    if (autoNumbers > 1 || (autoNumbers == 1 && tablePrimary)) {
        return fail("An AutoNumber field must be the table's only primary key here.");
    }
    append(out, ")", true);
    return true;
}

// Access keeps index names per table, while SQLite keeps them per database. The index is therefore
// created under a name that includes the table: ByDate on Orders becomes [Orders~ByDate].
bool Translator::doCreateIndex(size_t at, bool unique) {
    // CREATE [UNIQUE] INDEX name ON table (columns) [WITH PRIMARY | DISALLOW NULL | IGNORE NULL]
    if (at + 3 >= toks_.size() || !isNameTok(toks_[at]) || !atKw(at + 1, "ON") ||
        !isNameTok(toks_[at + 2]) || !atPunct(at + 3, "(")) {
        return fail("Syntax error in CREATE INDEX statement.");
    }
    const std::string& index = toks_[at].text;
    const std::string& table = toks_[at + 2].text;
    size_t close = matchParen(at + 3);
    if (close == std::string::npos) return fail("Syntax error in CREATE INDEX statement.");
    size_t k = close + 1;
    if (atKw(k, "WITH")) {
        ++k;
        bool any = false;
        while (k < toks_.size()) {
            if (atKw(k, "PRIMARY")) {
                // WITH PRIMARY becomes a unique index, since CREATE INDEX cannot make a primary
                // key.
                unique = true;
                ++k;
            } else if ((atKw(k, "DISALLOW") || atKw(k, "IGNORE")) && atKw(k + 1, "NULL")) {
                k += 2;
            } else {
                break;
            }
            any = true;
        }
        // WITH must be followed by an option that is known here.
        if (!any) return fail("Syntax error in CREATE INDEX statement.");
    }
    if (k != toks_.size()) return fail("Syntax error in CREATE INDEX statement.");
    std::string stored = nameText(StoredIndexName(table, index));
    // The two parts are tested on their own because the stored name is never empty by itself: an
    // empty index name on t would still give t~.
    if (index.empty() || table.empty() || stored.empty()) {
        return fail("Invalid index or table name.");
    }
    std::string& out = out_->sql;
    out = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    out += stored + " ON";
    if (emit(at + 2, out) == std::string::npos) return false;
    if (!emitRange(at + 3, close + 1, out)) return false;
    if (!out_->attachments.empty()) return fail("Cannot create an index in another database.");
    return true;
}

// The ways out differ: some forms give a finished statement in out_->sql, while ALTER COLUMN and
// DROP CONSTRAINT on SQLite give a kind and the names and leave the SQL empty. The table name is
// recorded for all of them.
bool Translator::doAlter() {
    // ALTER TABLE t (ADD [COLUMN] def | ALTER [COLUMN] c type | DROP [COLUMN] c |
    //                DROP CONSTRAINT n)
    if (!atKw(1, "TABLE") || toks_.size() < 5 || !isNameTok(toks_[2])) {
        return fail("Syntax error in ALTER TABLE statement.");
    }
    if (toks_[2].text.empty()) return fail("Zero-length name in brackets.");
    out_->table = toks_[2].text;
    size_t k = 3;
    std::string& out = out_->sql;
    if (atKw(k, "ADD")) {
        ++k;
        if (atKw(k, "CONSTRAINT") || atKw(k, "PRIMARY") || atKw(k, "UNIQUE") || atKw(k, "FOREIGN")) {
            return fail("ALTER TABLE ... ADD CONSTRAINT is not supported; create an index.");
        }
        if (atKw(k, "COLUMN")) ++k;
        out = "ALTER TABLE";
        if (emit(2, out) == std::string::npos) return false;
        append(out, "ADD COLUMN");
        bool autoNumber = false;
        if (!columnDef(k, toks_.size(), out, &autoNumber)) return false;
        // SQLite cannot add a column that is a primary key, and an AutoNumber would be one.
        if (autoNumber) return fail("An AutoNumber field cannot be added to a table here.");
        return out_->attachments.empty() || fail("Cannot alter a table of another database.");
    }
    if (atKw(k, "ALTER")) {
        ++k;
        if (atKw(k, "COLUMN")) ++k;
        if (k >= toks_.size() || !isNameTok(toks_[k]) || toks_[k].text.empty()) {
            return fail("Syntax error in ALTER TABLE statement.");
        }
        out_->column = toks_[k].text;
        FieldType type;
        size_t next;
        if (!readType(k + 1, toks_.size(), &type, &next)) return false;
        // A leftover token means that a constraint follows the type, as in ALTER COLUMN c LONG NOT
        // NULL.
        if (next != toks_.size()) {
            return fail("ALTER COLUMN takes a type only; constraints are not supported.");
        }
        if (type.autoNumber) return fail("A field cannot be made an AutoNumber field here.");
        // PostgreSQL can change a type in place, so here an ordinary statement is enough.
        if (pg_) {
            const std::string column = nameText(out_->column);
            if (column.empty()) return fail("Invalid bracketing of name '" + out_->column + "'.");
            out = "ALTER TABLE";
            if (emit(2, out) == std::string::npos) return false;
            append(out, "ALTER COLUMN " + column + " TYPE " + typeClause(type));
            return true;
        }
        // SQLite has no ALTER COLUMN. The fields set here match what Connection::AlterColumn
        // takes: table, column and type clause.
        out_->kind = Translation::Kind::kAlterColumn;
        out_->typeClause = ColumnTypeClause(type);
        out_->newType = type.type;
        return true;
    }
    if (atKw(k, "DROP")) {
        ++k;
        if (atKw(k, "CONSTRAINT")) {
            if (k + 2 != toks_.size() || !isNameTok(toks_[k + 1]) || toks_[k + 1].text.empty()) {
                return fail("Syntax error in ALTER TABLE statement.");
            }
            // The column field carries the name of the constraint in this case.
            out_->column = toks_[k + 1].text;
            if (pg_) {
                const std::string name = nameText(out_->column);
                if (name.empty()) return fail("Invalid bracketing of name '" + out_->column + "'.");
                out = "ALTER TABLE";
                if (emit(2, out) == std::string::npos) return false;
                append(out, "DROP CONSTRAINT " + name);
                return true;
            }
            out_->kind = Translation::Kind::kDropConstraint;
            return true;
        }
        if (atKw(k, "COLUMN")) ++k;
        // Exactly one name must remain, so a list of columns is refused.
        if (k + 1 != toks_.size() || !isNameTok(toks_[k])) {
            return fail("Syntax error in ALTER TABLE statement.");
        }
        out = "ALTER TABLE";
        if (emit(2, out) == std::string::npos) return false;
        append(out, "DROP COLUMN");
        return emit(k, out) != std::string::npos;
    }
    return fail("Syntax error in ALTER TABLE statement.");
}

bool Translator::doDrop() {
    std::string& out = out_->sql;
    if (atKw(1, "TABLE")) {
        if (toks_.size() != 3 || !isNameTok(toks_[2])) {
            return fail("Syntax error in DROP TABLE or DROP INDEX.");
        }
        out = "DROP TABLE";
        if (emit(2, out) == std::string::npos) return false;
        return out_->attachments.empty() || fail("Cannot drop a table of another database.");
    }
    if (atKw(1, "INDEX")) {
        if (toks_.size() != 5 || !isNameTok(toks_[2]) || !atKw(3, "ON") || !isNameTok(toks_[4])) {
            return fail("Syntax error in DROP TABLE or DROP INDEX.");
        }
        // Must be built as in doCreateIndex, or the index would not be found. The stored name
        // already holds the table, so ON table is not written.
        std::string stored = nameText(StoredIndexName(toks_[4].text, toks_[2].text));
        if (toks_[2].text.empty() || toks_[4].text.empty() || stored.empty()) {
            return fail("Invalid index or table name.");
        }
        out = "DROP INDEX " + stored;
        return true;
    }
    return fail("Syntax error in DROP TABLE or DROP INDEX.");
}

// Brackets are refused because a bracketed name has no way to escape "]", and a zero character
// because it ends a C string.
template <typename Char>
bool validName(std::basic_string_view<Char> name) {
    if (name.empty()) return false;
    for (Char c : name) {
        if (c == Char('[') || c == Char(']') || c == Char(0)) return false;
    }
    return true;
}

// Makes an SQL text literal by doubling single quotes, so O'Brien becomes 'O''Brien'. The text is
// taken up to the first zero character, and what follows it is left out.
template <typename Char>
std::basic_string<Char> quote(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size() + 2);
    out += Char('\'');
    for (Char c : text) {
        if (c == Char(0)) break;
        if (c == Char('\'')) out += Char('\'');
        out += c;
    }
    out += Char('\'');
    return out;
}

}  // namespace

// Clears *out before the work and again on failure, so a caller does not see a half-filled result.
// The error is written only on failure.
bool Translate(std::string_view access, Translation* out, std::string* error,
               std::string_view aliasPrefix, Target target) {
    *out = Translation{};
    // Messages are collected locally, so a null error pointer is fine and older text in *error
    // cannot block the new message.
    std::string message;
    Translator t(access, out, &message, aliasPrefix, target);
    bool ok = t.Run();
    if (!ok) {
        if (message.empty()) message = "Syntax error in SQL statement.";
        if (error) *error = message;
        *out = Translation{};
    }
    return ok;
}

// Recognises a plain SELECT over one table. SELECT Name FROM Orders AS o WHERE Id = 1 gives table
// Orders, alias o and a list offset of 7. When in doubt it returns false, and *out is written only
// on success.
bool FindSingleTableQuery(std::string_view access, SingleTableQuery* out) {
    std::vector<Token> all;
    if (!detail::Tokenize(access, detail::Dialect::kAccess, &all, nullptr)) return false;
    std::vector<Token> toks;
    for (auto& t : all) {
        if (t.kind != Tok::kSpace) toks.push_back(t);
    }
    while (!toks.empty() && isPunct(toks.back(), ";")) toks.pop_back();
    if (toks.empty() || !kw(toks[0], "SELECT")) return false;
    size_t i = 1;
    if (i < toks.size() && kw(toks[i], "DISTINCTROW")) ++i;
    if (i >= toks.size()) return false;
    SingleTableQuery q;
    // An offset into the text as the caller passed it, so it points at the first item of the
    // select list, behind SELECT and DISTINCTROW.
    q.listOffset = toks[i].offset;
    // The select list, up to FROM at the top level.
    static const char* kAggregates[] = {"COUNT", "SUM",          "AVG",   "MIN",    "MAX",
                                        "FIRST", "LAST",         "STDEV", "STDEVP", "VAR",
                                        "VARP",  "GROUP_CONCAT", "TOTAL"};
    int depth = 0;
    size_t from = std::string::npos;
    for (size_t k = i; k < toks.size(); ++k) {
        const Token& t = toks[k];
        if (isPunct(t, "(")) {
            ++depth;
        } else if (isPunct(t, ")")) {
            --depth;
        } else if (depth == 0 && kw(t, "FROM")) {
            from = k;
            break;
        } else if (kw(t, "DISTINCT") || kw(t, "TOP") || kw(t, "SELECT")) {
            return false;
        } else if (t.kind == Tok::kWord && k + 1 < toks.size() && isPunct(toks[k + 1], "(")) {
            // These count only in front of a parenthesis, so a column called Count is allowed. The
            // test holds at every depth, which also catches 1 + (Sum(x)).
            for (const char* a : kAggregates) {
                if (kw(t, a)) return false;
            }
        }
    }
    if (from == std::string::npos || from + 1 >= toks.size()) return false;
    size_t n = from + 1;
    if (!isNameTok(toks[n]) || looksLikePath(toks[n].text)) return false;
    q.table = toks[n].text;
    q.alias = q.table;
    ++n;
    if (n < toks.size() && isPunct(toks[n], ".")) return false;  // [file].[table] or schema
    if (n < toks.size() && kw(toks[n], "AS")) {
        ++n;
        if (n >= toks.size() || !isNameTok(toks[n])) return false;
        q.alias = toks[n].text;
        ++n;
    } else if (n < toks.size() && isWordTok(toks[n]) && !kw(toks[n], "WHERE") && !kw(toks[n], "ORDER")) {
        q.alias = toks[n].text;
        ++n;
    }
    if (n < toks.size() && !kw(toks[n], "WHERE") && !kw(toks[n], "ORDER")) return false;
    // What follows may not group, join or add rows of another query.
    depth = 0;
    // Only the top level is searched, so a subquery in the WHERE may group or join.
    for (size_t k = n; k < toks.size(); ++k) {
        if (isPunct(toks[k], "("))
            ++depth;
        else if (isPunct(toks[k], ")"))
            --depth;
        else if (depth == 0 && (kw(toks[k], "GROUP") || kw(toks[k], "HAVING") ||
                                kw(toks[k], "UNION") || kw(toks[k], "JOIN"))) {
            return false;
        }
    }
    *out = q;
    return true;
}

bool IsValidName(std::string_view name) { return validName(name); }
bool IsValidName(std::wstring_view name) { return validName(name); }

// Returns an empty text for a name that cannot stand in brackets. Callers must test for it, or the
// name would silently vanish from the statement.
std::string BracketName(std::string_view name) {
    if (!validName(name)) return {};
    return "[" + std::string(name) + "]";
}

std::wstring BracketName(std::wstring_view name) {
    if (!validName(name)) return {};
    return L"[" + std::wstring(name) + L"]";
}

// PostgreSQL folds unquoted names to lower case but keeps quoted ones as written. Lowering A to Z
// here makes both forms meet: Orders becomes "orders", the same table as a bare Orders. Other
// bytes stay unchanged, quotes are doubled, and an invalid name gives an empty text.
std::string PgName(std::string_view name) {
    if (!validName(name)) return {};
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out + "\"";
}

std::string QuoteText(std::string_view text) { return quote(text); }
std::wstring QuoteText(std::wstring_view text) { return quote(text); }

// Creating, dropping and looking up an index all rely on this form, and AccessIndexName takes it
// apart, so a change to the separator must be made in both.
std::string StoredIndexName(std::string_view table, std::string_view index) {
    return std::string(table) + "~" + std::string(index);
}

// Undoes StoredIndexName: for table Orders, ORDERS~ByDate gives ByDate. A name without the table's
// prefix, or with nothing behind the "~", gives an empty text. The length test comes first so that
// stored[table.size()] is within range.
std::string AccessIndexName(std::string_view table, std::string_view stored) {
    if (stored.size() <= table.size() + 1 || stored[table.size()] != '~') return {};
    for (size_t i = 0; i < table.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(table[i])) !=
            std::toupper(static_cast<unsigned char>(stored[i]))) {
            return {};
        }
    }
    return std::string(stored.substr(table.size() + 1));
}

}  // namespace sql
