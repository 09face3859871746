// The Access SQL dialect on SQLite: translation of one Access statement into SQLite, and the
// helpers that put outside names and values into SQL safely.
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
};

// Translates one Access statement. Aliases of attachments are `aliasPrefix` followed by 1,
// 2, ... in the order of first use. False with an Access-style message in `error`.
bool Translate(std::string_view access, Translation* out, std::string* error,
               std::string_view aliasPrefix = "qor_ext");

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
