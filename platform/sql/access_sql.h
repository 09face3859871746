// The Access SQL dialect on SQLite and on PostgreSQL: translation of one Access statement into
// the SQL of either engine, and the helpers that put outside names and values into SQL safely.
//
// Translate() is a pure function of its text (no connection, no file); Connection::Execute
// and Connection::Prepare run what it produces. What the translation promises:
//  1. Exactly one statement. A trailing ";" (and white space) is accepted; any further text
//     after it is refused ("Characters found after end of SQL statement.").
//  2. Only SELECT, INSERT, UPDATE, DELETE, CREATE TABLE, CREATE [UNIQUE] INDEX, ALTER TABLE
//     and DROP TABLE / DROP INDEX are accepted; everything else (PRAGMA, ATTACH, BEGIN,
//     VACUUM, WITH, ...) is refused, so that Access text cannot reach SQLite's own commands.
//  3. Literals: 'text' as it stands; "text" is a text literal, as in Access; #date# becomes
//     the text 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS' (#m/d/yyyy#, #yyyy-mm-dd#, with an
//     optional time h:mm[:ss] [AM|PM]); True is -1 and False 0. Names stay in brackets.
//  4. DELETE [DISTINCTROW] [*|alias.*] FROM t [AS a] [WHERE ...] becomes DELETE FROM t ...;
//     with a join in the FROM clause it deletes the target's rows by row id:
//     DELETE FROM t WHERE rowid IN (SELECT a.rowid FROM <joins> [WHERE ...]).
//  5. SELECT DISTINCTROW drops DISTINCTROW (rows of one table are distinct anyway);
//     SELECT TOP n becomes LIMIT n.
//  6. [path].[table], where the first name holds "\", "/" or ":" or a ".", names a table of
//     another database file: the connection attaches that file read-only for the statement
//     under an alias of its own (see Translation::attachments).
//  7. CREATE TABLE and ALTER TABLE ADD [COLUMN] map Access type names to the declared types
//     of field_types.h (text columns get COLLATE NOCASE). CREATE INDEX n ON t and DROP INDEX
//     n ON t keep index names per table (StoredIndexName). The Access index options WITH
//     PRIMARY (made a unique index) and WITH DISALLOW NULL / IGNORE NULL (dropped) are taken.
//  8. ALTER TABLE t ALTER COLUMN c type and ALTER TABLE t DROP CONSTRAINT n are not single
//     SQLite statements: they come back as kAlterColumn / kDropConstraint, which the
//     connection carries out by rebuilding the table (Connection::AlterColumn and
//     Connection::DropConstraint).
//  9. The & operator is refused (Access concatenation has no SQLite operator that keeps its
//     precedence and its NULL handling); bitwise & does not exist in Access.
//  10. LIKE keeps its place: the connection's like() implements the Access patterns.
//  11. Functions: IIF, UCASE, LCASE, LEN and MID become SQLite's iif, upper, lower, length
//      and substr; NZ(x, y) becomes COALESCE(x, y).
//
// The PostgreSQL target (Target::kPostgres) writes the same statements for a database server:
//  P1. Names: [name] and bare names are one name whatever their case: a name is written as a
//      quoted identifier folded to ASCII lower case ("dwgix"), as PostgreSQL folds bare names.
//  P2. Parameters ? become $1, $2, ... in order; "x IS ?" becomes "x IS NOT DISTINCT FROM $n"
//      (equal, or both NULL), the SQLite meaning of IS.
//  P3. Types: text columns are citext (case-insensitive comparison, order and keys, as
//      NOCASE gives on SQLite); AutoNumber is an identity column (PgColumnTypeClause).
//  P4. x [NOT] LIKE p becomes x [!]~* r, r the anchored regular expression of the Access
//      pattern (LikeRegex): a text literal is converted here; a parameter is listed in
//      Translation::likeParams and converted by the connection when it is bound; any other
//      pattern is refused.
//  P5. IIF(c, a, b) becomes CASE WHEN c THEN a ELSE b END; the other functions as above;
//      x IN () and x NOT IN () (an empty list) become x = ANY('{}') and x <> ALL('{}').
//  P6. ALTER COLUMN and DROP CONSTRAINT are single statements there; a DELETE with a join
//      deletes by ctid; [path].[table] (another database file) is refused.
// Bad input is an error with a message, never undefined behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

struct Attachment {
    std::string path;   // the file name as the statement wrote it
    std::string alias;  // the schema name the SQLite text uses for it
};

struct Translation {
    enum class Kind { kStatement, kAlterColumn, kDropConstraint };
    Kind kind = Kind::kStatement;
    std::string sql;                      // kStatement: the SQLite text
    std::vector<Attachment> attachments;  // kStatement: files to attach before it runs
    bool isQuery = false;                 // kStatement: a SELECT
    std::string table;                    // kAlterColumn, kDropConstraint
    std::string column;                   // kAlterColumn: the column; kDropConstraint: the name
    std::string typeClause;               // kAlterColumn: ColumnTypeClause of the new type
    int16_t newType = 0;                  // kAlterColumn: its DaoType
    std::vector<int> likeParams;          // kPostgres: parameters (from 1) holding a LIKE pattern
    int paramCount = 0;                   // kPostgres: the parameters $1..$n
};

enum class Target { kSqlite, kPostgres };

// Translates one Access statement. Aliases of attachments are `aliasPrefix` followed by 1,
// 2, ... in the order of first use. False with an Access-style message in `error`.
bool Translate(std::string_view access, Translation* out, std::string* error,
               std::string_view aliasPrefix = "qor_ext", Target target = Target::kSqlite);

// The anchored PostgreSQL regular expression (for ~*) that matches what the Access pattern
// matches (like.h). False for an invalid pattern.
bool LikeRegex(std::string_view pattern, std::string* regex);

// A name as the PostgreSQL target writes it: "name" folded to ASCII lower case, a quote
// inside doubled. Empty when the name is not valid (IsValidName).
std::string PgName(std::string_view name);

// Names from outside: "[name]", or empty when the name is empty or holds "[", "]" or a NUL.
// Callers refuse an empty result.
std::string BracketName(std::string_view name);
std::wstring BracketName(std::wstring_view name);
bool IsValidName(std::string_view name);
bool IsValidName(std::wstring_view name);

// Values from outside as text literals: 'text' with every apostrophe doubled. A NUL ends
// the text (Access text holds none).
std::string QuoteText(std::string_view text);
std::wstring QuoteText(std::wstring_view text);

// The shape of a query whose rows a dynaset can update one by one: SELECT [DISTINCTROW]
// list FROM name [[AS] alias] [WHERE ...] [ORDER BY ...] over one table of the main
// database, without DISTINCT, TOP, GROUP BY, HAVING, UNION, a join or a second table, a
// subquery or another file's table in the FROM clause, or an aggregate function in the list.
struct SingleTableQuery {
    std::string table;      // the table's name as written
    std::string alias;      // the alias, or the table's name when there is none
    size_t listOffset = 0;  // byte offset in the Access text where the select list begins
};
bool FindSingleTableQuery(std::string_view access, SingleTableQuery* out);

// Index names are per table in Access and per database in SQLite: the index n of table t is
// stored as "t~n". StoredIndexName(t, n) gives that name; AccessIndexName(t, stored) gives n
// back, or empty when `stored` is not an index name of t in this form.
std::string StoredIndexName(std::string_view table, std::string_view index);
std::string AccessIndexName(std::string_view table, std::string_view stored);

}  // namespace sql
