// ALTER COLUMN and DROP CONSTRAINT on SQLite: the table is made again from its own CREATE
// TABLE text with the one change, its rows copied, and its indexes, triggers and AutoNumber
// counter restored, all in one transaction (a savepoint when the caller has one open).
//
// Invariants after a successful rebuild:
//  1. The table keeps its name, its columns in their order and every row with its row id.
//  2. Every index and trigger of the table exists again with its own text.
//  3. The AutoNumber counter (sqlite_sequence) is where it was: numbers are never reused.
// After a failure nothing has changed.

#include <cctype>
#include <functional>

#include "platform/sql/connection.h"
#include "platform/sql/field_types.h"
#include "platform/sql/lexer.h"

namespace sql {
namespace {

using detail::Tok;
using detail::Token;

// Wraps a name in double quotes and doubles the quotes inside it, so a"b becomes "a""b" and stays
// one identifier. Names are joined into the SQL text this way because identifiers cannot be bound
// as parameters.
std::string quoteId(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Compares byte by byte without regard to letter case, which in the C locale folds A to Z as
// SQLite's NOCASE does. The cast to unsigned char is needed: toupper has undefined behaviour for a
// negative char, such as a byte of a UTF-8 letter.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A string literal counts as a name because SQLite accepts 'a' as a column name in CREATE TABLE.
bool isNameToken(const Token& t) {
    return t.kind == Tok::kWord || t.kind == Tok::kBracket || t.kind == Tok::kQuoted ||
           t.kind == Tok::kString;
}

// Words that end a column's type or the constraint before them. The type scan in AlterColumn and
// the skipping in DropConstraint both stop at them, so a word missing here would be taken for a
// piece of the type or be removed with the constraint in front of it.
bool isConstraintStart(const Token& t) {
    for (auto k : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                   "REFERENCES", "GENERATED", "AS"}) {
        if (detail::IsKeyword(t, k)) return true;
    }
    return false;
}

bool isPunct(const Token& t, const char* p) { return t.kind == Tok::kPunct && t.text == p; }

// The CREATE TABLE text split into its definitions (ranges of significant tokens).
struct TableText {
    // Token offsets point into this text, so it must stay unchanged while toks and defs are in
    // use.
    std::string sql;
    std::vector<Token> toks;  // significant tokens only
    // Positions in toks of the two parentheses around the definition list.
    size_t open = 0, close = 0;
    struct Def {
        size_t begin, end;  // [begin, end) in toks
    };
    std::vector<Def> defs;

    // Takes the first "(" as the start of the list and splits at commas of depth 1. CREATE TABLE t
    // (a INTEGER, b NUMERIC(10,2), PRIMARY KEY (a)) gives three definitions, since the comma in
    // (10,2) stands at depth 2. A text without a list, or with one that does not close, returns
    // false. Tokens and definitions are appended, so one object reads one text.
    bool Parse(const std::string& text) {
        sql = text;
        std::vector<Token> all;
        if (!detail::Tokenize(sql, detail::Dialect::kSqlite, &all, nullptr)) return false;
        for (auto& t : all) {
            if (t.kind != Tok::kSpace && t.kind != Tok::kComment) toks.push_back(t);
        }
        size_t i = 0;
        while (i < toks.size() && !isPunct(toks[i], "(")) ++i;
        if (i == toks.size()) return false;
        open = i;
        int depth = 0;
        size_t start = open + 1;
        for (size_t k = open; k < toks.size(); ++k) {
            if (isPunct(toks[k], "(")) {
                ++depth;
            } else if (isPunct(toks[k], ")")) {
                // The ")" that brings depth back to zero ends the list. No comma follows the last
                // definition, so it is stored here.
                if (--depth == 0) {
                    close = k;
                    if (start < k) defs.push_back({start, k});
                    return true;
                }
            } else if (depth == 1 && isPunct(toks[k], ",")) {
                defs.push_back({start, k});
                start = k + 1;
            }
        }
        return false;
    }

    // Judged by the first token alone: one of these words opens a table constraint, a name opens a
    // column, and that name is then toks[d.begin].
    bool IsColumn(const Def& d) const {
        const Token& h = toks[d.begin];
        for (auto k : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}) {
            if (detail::IsKeyword(h, k)) return false;
        }
        return isNameToken(h);
    }

    // Cuts from the start of the first token to the end of the last, so comments between them
    // survive but one after the last token does not. A trailing line comment therefore cannot
    // swallow the comma that Build writes next.
    std::string Source(size_t begin, size_t end) const {  // tokens [begin, end) as written
        if (begin >= end) return {};
        size_t from = toks[begin].offset;
        size_t to = toks[end - 1].offset + toks[end - 1].length;
        return sql.substr(from, to - from);
    }

    // CREATE TABLE <name> ( defs ) rest, with the definitions given.
    std::string Build(const std::string& name, const std::vector<std::string>& newDefs) const {
        std::string out = "CREATE TABLE " + quoteId(name) + " (";
        for (size_t i = 0; i < newDefs.size(); ++i) {
            if (i) out += ", ";
            out += newDefs[i];
        }
        out += ")";
        // Table options behind the list, such as STRICT, would be lost if the text ended at the
        // parenthesis.
        if (close + 1 < toks.size()) out += " " + Source(close + 1, toks.size());
        return out;
    }
};

struct TableInfo {
    std::string name;  // as the schema spells it
    std::string sql;
    std::vector<std::string> dependents;  // CREATE INDEX / CREATE TRIGGER texts
};

}  // namespace

// Loads the table `table`; false with the error set when it does not exist.
static bool loadTable(Connection& c, const std::string& table, TableInfo* info) {
    // Table names ignore ASCII case here, so orders finds Orders. Later steps use the stored
    // spelling, because they compare tbl_name and the name in sqlite_sequence exactly.
    auto st = c.PrepareSqlite(
        "SELECT name, sql FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    if (!st || !st->BindAll({table})) return false;
    auto r = st->Step();
    if (r == Statement::StepResult::kError) return false;
    if (r == Statement::StepResult::kDone) {
        return c.Fail(ErrorKind::kNoSuchTable,
                      "The database engine cannot find the input table or "
                      "query '" +
                          table + "'.");
    }
    info->name = st->Text(0);
    info->sql = st->Text(1);
    st.reset();
    // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY have no sql. They come back with
    // the CREATE TABLE text, so they are left out. Sorting by type puts indexes before triggers.
    auto deps = c.PrepareSqlite(
        "SELECT sql FROM sqlite_master WHERE type IN ('index','trigger') AND tbl_name=? "
        "AND sql IS NOT NULL ORDER BY type, rowid");
    if (!deps || !deps->BindAll({info->name})) return false;
    for (;;) {
        auto s = deps->Step();
        if (s == Statement::StepResult::kError) return false;
        if (s == Statement::StepResult::kDone) break;
        info->dependents.push_back(deps->Text(0));
    }
    return true;
}

// Makes the table again from `createTmp` (which creates kTemp). `afterCopy` may check or fix
// the copied rows before the old table goes.
static bool rebuild(Connection& c, const TableInfo& info, const std::string& createTmp,
                    const std::function<bool()>& afterCopy) {
    // The callers pass this same name to Build, and AlterColumn checks the copied rows under it,
    // so all of these places must change together.
    static const std::string kTemp = "qor_rebuild_tmp";
    // With no transaction open, this function begins and commits its own. Otherwise it sets a
    // savepoint, so a failure takes back the rebuild and leaves the caller's earlier work in
    // place.
    const bool outer = !c.InTransaction();
    if (outer ? !c.BeginImmediate() : !c.ExecuteSqlite("SAVEPOINT qor_rebuild")) return false;
    // The error is read before the rollback runs and set again afterwards, so the caller sees what
    // failed and not the outcome of the clean-up. ROLLBACK TO leaves the savepoint open, hence the
    // RELEASE. Returning false lets a failing step write return undo().
    auto undo = [&] {
        Error e = c.LastError();
        if (outer) {
            c.Rollback();
        } else {
            c.ExecuteSqlite("ROLLBACK TO qor_rebuild");
            c.ExecuteSqlite("RELEASE qor_rebuild");
        }
        c.ExecuteSqlite("PRAGMA legacy_alter_table=OFF");
        c.Fail(e.kind, e.message, e.code);
        return false;
    };
    // The counter must be read this early because DROP TABLE also deletes the table's row in
    // sqlite_sequence.
    bool hasSeq = false;
    Value seq;
    {
        // SQLite creates sqlite_sequence with the first AUTOINCREMENT table. In a database without
        // one, naming it in a query would be an error, so its presence is tested first.
        auto st = c.PrepareSqlite(
            "SELECT 1 FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'");
        if (!st) return undo();
        auto r = st->Step();
        if (r == Statement::StepResult::kError) return undo();
        if (r == Statement::StepResult::kRow) {
            st.reset();
            auto q = c.PrepareSqlite("SELECT seq FROM sqlite_sequence WHERE name=?");
            if (!q || !q->BindAll({info.name})) return undo();
            auto qr = q->Step();
            if (qr == Statement::StepResult::kError) return undo();
            if (qr == Statement::StepResult::kRow) {
                hasSeq = true;
                seq = q->Get(0);
            }
        }
    }
    // Under the legacy setting a rename neither rewrites nor checks what views and other tables'
    // triggers refer to. Between the DROP and the RENAME such an object may name a table that is
    // not there, and the newer behaviour would refuse the rename for it.
    if (!c.ExecuteSqlite("PRAGMA legacy_alter_table=ON")) return undo();
    if (!c.ExecuteSqlite("DROP TABLE IF EXISTS " + quoteId(kTemp))) return undo();
    if (!c.ExecuteSqlite(createTmp)) return undo();
    // Columns by name; the row id too, unless the new table keeps it in a column of its own.
    // Only the columns that both tables have are copied (a column being added or dropped has
    // no counterpart).
    std::vector<std::string> columns;
    bool newAlias = false;
    {
        // Old columns a, b, c and new columns a, c give a, c. A new column that is not in the list
        // takes its DEFAULT, or NULL, when the rows are inserted.
        auto st = c.PrepareSqlite(
            "SELECT o.name FROM pragma_table_info(?) AS o WHERE EXISTS (SELECT 1 FROM "
            "pragma_table_info(?) AS n WHERE n.name = o.name COLLATE NOCASE) ORDER BY o.cid");
        if (!st || !st->BindAll({info.name, kTemp})) return undo();
        while (true) {
            auto r = st->Step();
            if (r == Statement::StepResult::kError) return undo();
            if (r == Statement::StepResult::kDone) break;
            columns.push_back(quoteId(st->Text(0)));
        }
        // In SQLite a single primary key column declared INTEGER is another name for the row id,
        // so setting that column already sets it. A type such as INT or BIGINT makes no such
        // alias, and then rowid has to be copied explicitly.
        auto pk = c.PrepareSqlite(
            "SELECT count(*), max(upper(type)) FROM pragma_table_info(?) WHERE pk > 0");
        if (!pk || !pk->BindAll({kTemp}) || pk->Step() != Statement::StepResult::kRow) {
            return undo();
        }
        newAlias = pk->Int64(0) == 1 && pk->Text(1) == "INTEGER";
    }
    std::string list;
    for (const auto& col : columns) list += (list.empty() ? "" : ", ") + col;
    // The same list serves INSERT and SELECT, so values are paired by name and the two tables may
    // order their columns differently. For a and b without an alias it reads rowid, "a", "b".
    std::string target = newAlias ? list : "rowid, " + list;
    if (!c.ExecuteSqlite("INSERT INTO " + quoteId(kTemp) + " (" + target + ") SELECT " + target +
                         " FROM " + quoteId(info.name))) {
        return undo();
    }
    if (afterCopy && !afterCopy()) return undo();
    // The order matters: the old table has to go before the new one can take its name, and the
    // index and trigger texts run last because they refer to the table by that name. DROP TABLE
    // also removes the old indexes and triggers, which frees their names.
    if (!c.ExecuteSqlite("DROP TABLE " + quoteId(info.name))) return undo();
    if (!c.ExecuteSqlite("ALTER TABLE " + quoteId(kTemp) + " RENAME TO " + quoteId(info.name))) {
        return undo();
    }
    for (const auto& dep : info.dependents) {
        if (!c.ExecuteSqlite(dep)) return undo();
    }
    // The copy sets the counter of an AUTOINCREMENT table to the highest id copied. With rows up
    // to 5 and a saved counter of 9, the next number would be 6 again; restoring 9 makes it 10.
    // The DELETE comes first because sqlite_sequence has no unique key and would keep two rows for
    // the table.
    if (hasSeq) {
        if (!c.ExecuteSqlite("DELETE FROM sqlite_sequence WHERE name=?", {info.name}) ||
            !c.ExecuteSqlite("INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)", {info.name, seq})) {
            return undo();
        }
    }
    if (!c.ExecuteSqlite("PRAGMA legacy_alter_table=OFF")) return undo();
    bool done = outer ? c.Commit() : c.ExecuteSqlite("RELEASE qor_rebuild");
    if (!done) return undo();
    return true;
}

// Rewrites the one matching definition, leaves the others as written, and gives rebuild the new
// text with a check of the copied values. With the type clause DOUBLE, b TEXT NOT NULL becomes b
// DOUBLE NOT NULL. The clause enters the SQL as it is, so it must already be valid type text.
bool Connection::AlterColumn(const std::string& table, const std::string& column,
                             const std::string& typeClause) {
    ClearError();
    if (readOnly_) return Fail(ErrorKind::kReadOnly, "The database is opened read-only.");
    TableInfo info;
    if (!loadTable(*this, table, &info)) return false;
    TableText text;
    if (!text.Parse(info.sql))
        return Fail(ErrorKind::kOther, "Cannot read the table's definition.");
    std::vector<std::string> defs;
    bool found = false;
    std::string columnName;
    for (const auto& d : text.defs) {
        if (!text.IsColumn(d) || !sameName(text.toks[d.begin].text, column)) {
            defs.push_back(text.Source(d.begin, d.end));
            continue;
        }
        found = true;
        columnName = text.toks[d.begin].text;
        // The type: words up to the first constraint, with their parenthesised numbers.
        size_t k = d.begin + 1;
        // For NUMERIC(10,2) NOT NULL this passes the word and its parentheses and stops at NOT. A
        // type of two words, such as DOUBLE PRECISION, is passed whole, and a column without a
        // type leaves k at its first constraint.
        while (k < d.end && text.toks[k].kind == Tok::kWord && !isConstraintStart(text.toks[k])) {
            ++k;
            if (k < d.end && isPunct(text.toks[k], "(")) {
                while (k < d.end && !isPunct(text.toks[k], ")")) ++k;
                if (k < d.end) ++k;
            }
        }
        std::string def = text.Source(d.begin, d.begin + 1) + " " + typeClause;
        // Keep the constraints but the collation (the new type brings its own) and, when the
        // new type is an AutoNumber, its primary key.
        for (size_t n = k; n < d.end; ++n) {
            if (detail::IsKeyword(text.toks[n], "COLLATE")) {
                ++n;  // and its name
                continue;
            }
            // Tokens are joined with single spaces, so CHECK(b>0) comes out as CHECK ( b > 0 ),
            // which means the same to SQLite.
            def += " " + text.Source(n, n + 1);
        }
        defs.push_back(def);
    }
    if (!found) {
        return Fail(ErrorKind::kNoSuchColumn,
                    "Field '" + column + "' does not exist in table '" + info.name + "'.");
    }
    // A number column must take every value as a number.
    std::string declared = typeClause.substr(0, typeClause.find(" COLLATE"));
    // When find gives npos, substr keeps the whole text, so a clause without either word passes
    // through unchanged.
    FieldType ft = FieldTypeFromDeclared(declared.substr(0, declared.find(" PRIMARY")));
    bool numeric = false;
    for (int16_t t : {dbBoolean, dbByte, dbInteger, dbLong, dbCurrency, dbSingle, dbDouble,
                      dbBigInt, dbNumeric, dbDecimal, dbFloat}) {
        if (ft.type == t) numeric = true;
    }
    const std::string col = quoteId(columnName);
    const std::string tmp = "\"qor_rebuild_tmp\"";
    // Runs on the new table after the copy. A numeric column affinity has by then turned text such
    // as '12' into a number, so a value that is still text or blob could not be converted. Blank
    // text is made NULL first, or it would count as a failure. If the column is NOT NULL, that
    // UPDATE fails and the rebuild is undone.
    auto afterCopy = [&]() -> bool {
        if (!numeric) return true;
        if (!ExecuteSqlite("UPDATE " + tmp + " SET " + col + "=NULL WHERE typeof(" + col +
                           ")='text' AND trim(" + col + ")=''")) {
            return false;
        }
        // SQLite does not limit an integer to the width of its declared type, so the range is
        // tested here: for dbByte 255 passes and 300 counts as a bad row. A NULL is not counted,
        // since its comparisons give NULL.
        std::string range;
        if (ft.type == dbByte) range = " OR " + col + "<0 OR " + col + ">255";
        if (ft.type == dbInteger) range = " OR " + col + "<-32768 OR " + col + ">32767";
        if (ft.type == dbLong) range = " OR " + col + "<-2147483648 OR " + col + ">2147483647";
        auto st = PrepareSqlite("SELECT count(*) FROM " + tmp + " WHERE typeof(" + col +
                                ") IN ('text','blob')" + range);
        if (!st || st->Step() != Statement::StepResult::kRow) return false;
        if (st->Int64(0) > 0) {
            return Fail(ErrorKind::kOther, "Data type conversion error: field '" + columnName +
                                               "' holds values that are not numbers of the new "
                                               "type.");
        }
        // True is held as -1, so 1 or 5 becomes -1 while 0 and NULL stay as they are.
        if (ft.type == dbBoolean) {
            return ExecuteSqlite("UPDATE " + tmp + " SET " + col + "=-1 WHERE " + col + "<>0");
        }
        return true;
    };
    return rebuild(*this, info, text.Build("qor_rebuild_tmp", defs), afterCopy);
}

// The position is zero-based and counts columns only. Position 1 in (a, b, CHECK (...)) gives a,
// the new column, b, CHECK. A position past the last column places it before the first table
// constraint, or at the end if there is none, because SQLite wants the columns first.
bool Connection::InsertColumn(const std::string& table, size_t position, const std::string& columnDef) {
    ClearError();
    if (readOnly_) return Fail(ErrorKind::kReadOnly, "The database is opened read-only.");
    TableInfo info;
    if (!loadTable(*this, table, &info)) return false;
    TableText text;
    if (!text.Parse(info.sql))
        return Fail(ErrorKind::kOther, "Cannot read the table's definition.");
    std::vector<std::string> defs;
    size_t column = 0;
    bool placed = false;
    for (const auto& d : text.defs) {
        if (text.IsColumn(d)) {
            if (column == position) {
                defs.push_back(columnDef);
                placed = true;
            }
            ++column;
        } else if (!placed) {
            defs.push_back(columnDef);  // table constraints follow the columns
            placed = true;
        }
        defs.push_back(text.Source(d.begin, d.end));
    }
    if (!placed) defs.push_back(columnDef);
    return rebuild(*this, info, text.Build("qor_rebuild_tmp", defs), nullptr);
}

// Leaves out the definition of the column and keeps the table constraints as written. A PRIMARY
// KEY (b) that still names the dropped b makes the new CREATE TABLE fail, and the table stays as
// it was.
bool Connection::DropColumn(const std::string& table, const std::string& column) {
    ClearError();
    if (readOnly_) return Fail(ErrorKind::kReadOnly, "The database is opened read-only.");
    TableInfo info;
    if (!loadTable(*this, table, &info)) return false;
    TableText text;
    if (!text.Parse(info.sql))
        return Fail(ErrorKind::kOther, "Cannot read the table's definition.");
    std::vector<std::string> defs;
    bool found = false;
    for (const auto& d : text.defs) {
        if (text.IsColumn(d) && sameName(text.toks[d.begin].text, column) && !found) {
            found = true;
            continue;
        }
        defs.push_back(text.Source(d.begin, d.end));
    }
    if (!found) {
        return Fail(ErrorKind::kNoSuchColumn,
                    "Field '" + column + "' does not exist in table '" + info.name + "'.");
    }
    return rebuild(*this, info, text.Build("qor_rebuild_tmp", defs), nullptr);
}

// Tries the name as an index, then as a table or column constraint, and removes the first match
// only. An index is dropped directly; a constraint needs the rebuild, since it exists only in the
// CREATE TABLE text.
bool Connection::DropConstraint(const std::string& table, const std::string& name) {
    ClearError();
    if (readOnly_) return Fail(ErrorKind::kReadOnly, "The database is opened read-only.");
    TableInfo info;
    if (!loadTable(*this, table, &info)) return false;
    // 1. An index of the table by that name.
    {
        // An index may be stored as table~name, the form StoredIndexName makes, or under the plain
        // name. SQLite's own constraint indexes have no sql and cannot be dropped with DROP INDEX,
        // so they are passed over.
        auto st = PrepareSqlite(
            "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT NULL "
            "AND (name=? COLLATE NOCASE OR name=? COLLATE NOCASE)");
        if (!st || !st->BindAll({info.name, StoredIndexName(info.name, name), name})) return false;
        auto r = st->Step();
        if (r == Statement::StepResult::kError) return false;
        if (r == Statement::StepResult::kRow) {
            std::string index = st->Text(0);
            // SQLite refuses to drop an index while a read is pending, so the statement ends
            // first, after its result has been copied.
            st.reset();
            return ExecuteSqlite("DROP INDEX " + quoteId(index));
        }
    }
    TableText text;
    if (!text.Parse(info.sql))
        return Fail(ErrorKind::kOther, "Cannot read the table's definition.");
    std::vector<std::string> defs;
    bool dropped = false;
    for (const auto& d : text.defs) {
        const Token& head = text.toks[d.begin];
        if (!text.IsColumn(d)) {
            // 2. A table constraint CONSTRAINT name ..., or PRIMARY KEY (name) alone.
            bool named = detail::IsKeyword(head, "CONSTRAINT") && d.begin + 1 < d.end &&
                         sameName(text.toks[d.begin + 1].text, name);
            // PRIMARY KEY ( name ) is exactly five tokens, so a key over two or more columns does
            // not match.
            bool primaryOnName = detail::IsKeyword(head, "PRIMARY") && d.end - d.begin == 5 &&
                                 isPunct(text.toks[d.begin + 2], "(") &&
                                 sameName(text.toks[d.begin + 3].text, name) &&
                                 isPunct(text.toks[d.begin + 4], ")");
            if (!dropped && (named || primaryOnName)) {
                dropped = true;
                continue;
            }
            defs.push_back(text.Source(d.begin, d.end));
            continue;
        }
        // 3. A column constraint CONSTRAINT name ..., or the primary key of the column `name`.
        std::string def = text.Source(d.begin, d.begin + 1);
        const bool isNamedColumn = sameName(head.text, name);
        size_t n = d.begin + 1;
        while (n < d.end) {
            const Token& t = text.toks[n];
            bool dropHere = false;
            if (!dropped && detail::IsKeyword(t, "CONSTRAINT") && n + 1 < d.end &&
                sameName(text.toks[n + 1].text, name)) {
                dropHere = true;
            } else if (!dropped && isNamedColumn && detail::IsKeyword(t, "PRIMARY")) {
                dropHere = true;
            }
            if (!dropHere) {
                def += " " + text.Source(n, n + 1);
                ++n;
                continue;
            }
            dropped = true;
            // Skip the constraint: CONSTRAINT name, then its body up to the next constraint.
            if (detail::IsKeyword(t, "CONSTRAINT")) n += 2;
            if (n < d.end) {
                const Token& body = text.toks[n];
                ++n;
                // NULL is itself a constraint start. Without this step the skip would stop between
                // the two words and leave a bare NULL in the definition.
                if (detail::IsKeyword(body, "NOT") && n < d.end) ++n;      // NOT NULL
                if (detail::IsKeyword(body, "DEFAULT") && n < d.end) ++n;  // DEFAULT value
                int depth = 0;
                while (n < d.end) {
                    const Token& x = text.toks[n];
                    if (isPunct(x, "(")) ++depth;
                    if (isPunct(x, ")")) --depth;
                    if (depth == 0 && isConstraintStart(x)) break;
                    ++n;
                }
            }
        }
        defs.push_back(def);
    }
    if (!dropped) {
        return Fail(ErrorKind::kNoSuchIndex, "Cannot find the index or constraint '" + name +
                                                 "' of table '" + info.name + "'.");
    }
    return rebuild(*this, info, text.Build("qor_rebuild_tmp", defs), nullptr);
}

}  // namespace sql
