/*
 * Runs Access SQL texts through Translate and compares the result with the exact SQL expected for
 * SQLite, the default target, or PostgreSQL. Two tables of cases share one record type, and a null
 * expected text marks a statement that must be refused with a telling message. The tests after
 * them read the other parts of a Translation: parameters, attached files and schema changes that
 * come back as fields. The last two tests leave Translate aside and check the helpers for quoting,
 * index names and declared column types. Nothing here opens a database, so the expected texts are
 * compared but not run.
 */
#include <gtest/gtest.h>

#include "platform/sql/access_sql.h"
#include "platform/sql/field_types.h"

namespace {

using sql::Translate;
using sql::Translation;

// One row of a table test. The loops branch on whether the expected text is null, so a row fills
// either that text or the message part and leaves the other null.
struct Case {
    const char* access;
    // PostgresTable keeps its PostgreSQL text in this field too.
    const char* sqlite;  // expected text, or nullptr when refused
    // Must not be null in a refused row, since it goes straight to std::string::find. The match is
    // case-sensitive and may be anywhere in the message.
    const char* error;   // part of the message when refused
};

TEST(Translate, StatementTable) {
    // Some rows hold a rule of SQLite. DELETE takes no join there, so a joined delete picks its
    // rows by rowid in a subquery. Index names are shared by the whole database, so COMP_INDEX on
    // COMP is stored as COMP~COMP_INDEX. AUTOINCREMENT is accepted only on INTEGER PRIMARY KEY,
    // which is what COUNTER becomes, while Access INTEGER is written SHORT. The last row splits
    // "--b" into "- -b", because SQLite would take two joined dashes as the start of a comment.
    const Case cases[] = {
        {"SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='FromTo'",
         "SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING]='FromTo'", nullptr},
        {"SELECT * FROM [t];", "SELECT * FROM [t]", nullptr},
        {"SELECT * FROM [t] ; ;  ", "SELECT * FROM [t]", nullptr},
        {"SELECT * FROM [t]; DELETE FROM [t]", nullptr, "after end of SQL statement"},
        {"SELECT \"it's\" FROM [t]", "SELECT 'it''s' FROM [t]", nullptr},
        {"SELECT 'O''NEIL' FROM [t]", "SELECT 'O''NEIL' FROM [t]", nullptr},
        {"SELECT * FROM [t] WHERE [D] = #1/31/2024#",
         "SELECT * FROM [t] WHERE [D] = '2024-01-31 00:00:00'", nullptr},
        {"SELECT * FROM [t] WHERE [D] > #2024-02-29 1:05 PM#",
         "SELECT * FROM [t] WHERE [D] > '2024-02-29 13:05:00'", nullptr},
        {"SELECT * FROM [t] WHERE [D] = #2023-02-29#", nullptr, "date"},
        {"SELECT * FROM [t] WHERE [F] = True OR [G] = false",
         "SELECT * FROM [t] WHERE [F] = -1 OR [G] = 0", nullptr},
        {"SELECT [a] & [b] FROM [t]", nullptr, "&"},
        {"SELECT DISTINCTROW [a] FROM [t]", "SELECT [a] FROM [t]", nullptr},
        {"SELECT TOP 5 [a] FROM [t] ORDER BY [a]", "SELECT [a] FROM [t] ORDER BY [a] LIMIT 5", nullptr},
        {"SELECT COUNT(*) FROM [FILETIME] WHERE [WSTAMP] IS NULL OR [STAMP] <> [WSTAMP]",
         "SELECT COUNT(*) FROM [FILETIME] WHERE [WSTAMP] IS NULL OR [STAMP] <> [WSTAMP]", nullptr},
        {"DELETE * FROM [T] WHERE [ID] = 5", "DELETE FROM [T] WHERE [ID] = 5", nullptr},
        {"DELETE FROM [T]", "DELETE FROM [T]", nullptr},
        {"DELETE [T].* FROM [T] WHERE [X] LIKE 'a*'", "DELETE FROM [T] WHERE [X] LIKE 'a*'", nullptr},
        {"DELETE DISTINCTROW DST.* FROM [P] AS DST INNER JOIN [P] AS SRC ON (DST.[A] = SRC.[A]) "
         "WHERE DST.[RECNUM] < SRC.[RECNUM]",
         "DELETE FROM [P] WHERE rowid IN (SELECT [DST].rowid FROM [P] AS DST INNER JOIN [P] AS SRC "
         "ON (DST.[A] = SRC.[A]) WHERE DST.[RECNUM] < SRC.[RECNUM])",
         nullptr},
        {"DELETE DISTINCTROW DST.* FROM [COMP] AS DST INNER JOIN [C:\\src\\cat.mdb].[COMP] AS SRC "
         "ON (DST.[M] = SRC.[M])",
         "DELETE FROM [COMP] WHERE rowid IN (SELECT [DST].rowid FROM [COMP] AS DST INNER JOIN "
         "x1.[COMP] AS SRC ON (DST.[M] = SRC.[M]))",
         nullptr},
        {"INSERT INTO [T] SELECT SRC.[A], SRC.[B] FROM [/data/s.mdb].[T] AS SRC",
         "INSERT INTO [T] SELECT SRC.[A], SRC.[B] FROM x1.[T] AS SRC", nullptr},
        {"DELETE * FROM [/data/s.mdb].[T]", nullptr, "another database"},
        // The joined delete names its table again in a subquery: a name that cannot stand in
        // brackets there is refused, never spliced in bare (its "--" read as a comment).
        {"DELETE FROM [A--B [N] INNER JOIN [P] ON ([P].[X] = 1)", nullptr, "Invalid bracketing"},
        {"CREATE TABLE [N] ([ID] COUNTER, [NAME] TEXT(50) NOT NULL, [M] MEMO, [I] INTEGER, "
         "[L] LONG, [B] BIT)",
         "CREATE TABLE [N] ([ID] INTEGER PRIMARY KEY AUTOINCREMENT, [NAME] TEXT(50) COLLATE "
         "NOCASE NOT NULL, [M] LONGTEXT COLLATE NOCASE, [I] SHORT, [L] LONG, [B] BIT)",
         nullptr},
        {"CREATE TABLE [N] ([ID] COUNTER CONSTRAINT [PK] PRIMARY KEY, [A] TEXT)",
         "CREATE TABLE [N] ([ID] INTEGER CONSTRAINT [PK] PRIMARY KEY AUTOINCREMENT, [A] "
         "TEXT(255) COLLATE NOCASE)",
         nullptr},
        {"CREATE TABLE [N] ([A] WIBBLE)", nullptr, "unknown type"},
        {"CREATE INDEX COMP_INDEX ON [COMP] ([MFG], [CAT])",
         "CREATE INDEX [COMP~COMP_INDEX] ON [COMP] ([MFG], [CAT])", nullptr},
        {"CREATE INDEX PK ON [T] ([ID]) WITH PRIMARY", "CREATE UNIQUE INDEX [T~PK] ON [T] ([ID])",
         nullptr},
        {"DROP INDEX COMP_INDEX ON [COMP]", "DROP INDEX [COMP~COMP_INDEX]", nullptr},
        {"DROP TABLE [_PINLIST_O'NEIL]", "DROP TABLE [_PINLIST_O'NEIL]", nullptr},
        {"ALTER TABLE [T] ADD COLUMN [C] TEXT(20)",
         "ALTER TABLE [T] ADD COLUMN [C] TEXT(20) COLLATE NOCASE", nullptr},
        {"ALTER TABLE [T] DROP COLUMN [C]", "ALTER TABLE [T] DROP COLUMN [C]", nullptr},
        {"PRAGMA writable_schema=1", nullptr, "Invalid SQL statement"},
        {"ATTACH '/etc/x' AS y", nullptr, "Invalid SQL statement"},
        {"SELECT * FROM [t", nullptr, "not closed"},
        {"SELECT 'abc FROM t", nullptr, "string"},
        {"", nullptr, "empty"},
        {"SELECT [] FROM t", nullptr, "Zero-length"},
        {"SELECT * FROM t WHERE a --b", "SELECT * FROM t WHERE a - -b", nullptr},
    };
    // The checks in the loop are EXPECTs, so one bad row does not hide the rows after it; each
    // failure prints the Access text to tell which row it was.
    for (const auto& c : cases) {
        // New objects for each row, so a refused statement cannot pass on the text or message of
        // the row before.
        Translation t;
        std::string error;
        // "x" is the start of the alias given to an outside database file: [C:\src\cat.mdb].[COMP]
        // turns into x1.[COMP].
        bool ok = Translate(c.access, &t, &error, "x");
        if (c.sqlite) {
            EXPECT_TRUE(ok) << c.access << ": " << error;
            EXPECT_EQ(t.sql, c.sqlite) << c.access;
        } else {
            EXPECT_FALSE(ok) << c.access << " gave " << t.sql;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.access << ": " << error;
        }
    }
}

// The same Access texts for a database server: quoted lower-case names, $n parameters, the
// Access functions and LIKE rewritten, the types of the server.
TEST(Translate, PostgresTable) {
    // Names become quoted lower case, and an unquoted alias such as DST still matches "dst"
    // because PostgreSQL folds it. IS ? becomes IS NOT DISTINCT FROM, which also holds when both
    // sides are NULL. A LIKE pattern becomes an anchored regular expression: in 'a*[!0-9]?#' the *
    // gives .*, [!0-9] gives [^0-9], ? gives a dot and # gives [0-9]. The letters are put in upper
    // case, which ~* ignores. PostgreSQL rejects an empty IN (), so it turns into = ANY('{}'),
    // false for each row, and NOT IN () into <> ALL('{}'), true for each row.
    const Case cases[] = {
        {"SELECT COALESCE([DWGCRC], '0') FROM [PDS_DRAWINGS] WHERE [DWGPATH] = 'C:\\O''NEIL.DWG'",
         "SELECT COALESCE(\"dwgcrc\", '0') FROM \"pds_drawings\" WHERE \"dwgpath\" = 'C:\\O''NEIL.DWG'",
         nullptr},
        {"SELECT [My Col], [a\"b] FROM [t] WHERE [x] = ? AND [y] IS ? AND [z] IS NULL",
         "SELECT \"my col\", \"a\"\"b\" FROM \"t\" WHERE \"x\" = $1 AND \"y\" IS NOT DISTINCT FROM $2 "
         "AND \"z\" IS NULL",
         nullptr},
        {"SELECT TOP 3 IIF([A] > 1, 'big', IIF([A] = 1, 'one', 'small')) FROM [T]",
         "SELECT (CASE WHEN \"a\" > 1 THEN 'big' ELSE (CASE WHEN \"a\" = 1 THEN 'one' ELSE 'small' "
         "END) END) FROM \"t\" LIMIT 3",
         nullptr},
        {"SELECT UCASE([A]), LCase([B]), Len([C]), Mid([D], 2, 3), Nz([E], 'x') FROM [T]",
         "SELECT upper(\"a\"), lower(\"b\"), length(\"c\"), substr(\"d\", 2, 3), coalesce(\"e\", 'x') "
         "FROM \"t\"",
         nullptr},
        {"SELECT IIF([A], 1) FROM [T]", nullptr, "arguments"},
        {"SELECT * FROM [T] WHERE [N] LIKE 'a*[!0-9]?#' OR [N] NOT LIKE ?",
         "SELECT * FROM \"t\" WHERE \"n\" ~* '^(?:A.*[^0-9].[0-9])$' OR \"n\" !~* $1", nullptr},
        {"SELECT * FROM [T] WHERE [N] LIKE '50%_(x)'",
         "SELECT * FROM \"t\" WHERE \"n\" ~* '^(?:50\\%\\_\\(X\\))$'", nullptr},
        {"SELECT * FROM [T] WHERE [N] LIKE [M]", nullptr, "pattern"},
        {"SELECT * FROM [T] WHERE [N] LIKE 'a[b'", nullptr, "Invalid pattern"},
        {"DELETE DISTINCTROW DST.* FROM [P] AS DST INNER JOIN [P] AS SRC ON (DST.[A] = SRC.[A])",
         "DELETE FROM \"p\" WHERE ctid IN (SELECT \"dst\".ctid FROM \"p\" AS DST INNER JOIN \"p\" AS "
         "SRC ON (DST.\"a\" = SRC.\"a\"))",
         nullptr},
        {"INSERT INTO [T] SELECT * FROM [/data/s.mdb].[T]", nullptr, "another database file"},
        {"CREATE TABLE [N] ([ID] COUNTER, [NAME] TEXT(50) NOT NULL, [M] MEMO, [I] INTEGER, "
         "[L] LONG, [B] BIT, [D] DOUBLE, [W] DATETIME)",
         "CREATE TABLE \"n\" (\"id\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, \"name\" "
         "citext NOT NULL, \"m\" citext, \"i\" smallint, \"l\" integer, \"b\" smallint, \"d\" double "
         "precision, \"w\" timestamp)",
         nullptr},
        {"CREATE TABLE [N] ([ID] COUNTER CONSTRAINT [PK] PRIMARY KEY)",
         "CREATE TABLE \"n\" (\"id\" integer GENERATED BY DEFAULT AS IDENTITY CONSTRAINT \"pk\" "
         "PRIMARY KEY)",
         nullptr},
        {"CREATE UNIQUE INDEX Name ON [COMP] ([MFG])",
         "CREATE UNIQUE INDEX \"comp~name\" ON \"comp\" (\"mfg\")", nullptr},
        {"DROP INDEX Name ON [COMP]", "DROP INDEX \"comp~name\"", nullptr},
        {"ALTER TABLE [COMP] ALTER COLUMN [DESC] TEXT(60)",
         "ALTER TABLE \"comp\" ALTER COLUMN \"desc\" TYPE citext", nullptr},
        {"ALTER TABLE [P] DROP CONSTRAINT [RECNUM]", "ALTER TABLE \"p\" DROP CONSTRAINT \"recnum\"",
         nullptr},
        {"UPDATE [T] SET [F] = True WHERE [D] = #1/31/2024#",
         "UPDATE \"t\" SET \"f\" = -1 WHERE \"d\" = '2024-01-31 00:00:00'", nullptr},
        {"SELECT * FROM [t]; DELETE FROM [t]", nullptr, "after end of SQL statement"},
        {"VACUUM", nullptr, "Invalid SQL statement"},
        {"DELETE FROM [T] WHERE [ID] NOT IN () OR [ID] IN ()",
         "DELETE FROM \"t\" WHERE \"id\" <> ALL('{}') OR \"id\" = ANY('{}')", nullptr},
    };
    for (const auto& c : cases) {
        Translation t;
        std::string error;
        bool ok = Translate(c.access, &t, &error, "x", sql::Target::kPostgres);
        if (c.sqlite) {
            EXPECT_TRUE(ok) << c.access << ": " << error;
            EXPECT_EQ(t.sql, c.sqlite) << c.access;
            // ALTER COLUMN and DROP CONSTRAINT are in this table as well: for PostgreSQL they stay
            // ordinary statements, whereas the default target returns them as schema changes.
            EXPECT_EQ(t.kind, Translation::Kind::kStatement) << c.access;
        } else {
            EXPECT_FALSE(ok) << c.access << " gave " << t.sql;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.access << ": " << error;
        }
    }
    Translation t;
    std::string error;
    // An ASSERT, since the counts below mean nothing if the translation failed.
    ASSERT_TRUE(Translate("SELECT * FROM [T] WHERE [A] = ? AND [B] LIKE ? AND [C] = ?", &t, &error,
                          "x", sql::Target::kPostgres));
    EXPECT_EQ(t.paramCount, 3);
    // Positions count from 1, as in $1: the second of the three marks stands after LIKE. It
    // matters because a LIKE parameter ends up behind ~*, where the server reads the bound value
    // as a regular expression and not as an Access pattern.
    EXPECT_EQ(t.likeParams, std::vector<int>{2});
}

// A table in another file is reached through an alias, and the Translation lists which file each
// alias stands for.
TEST(Translate, ExternalTablesBecomeAttachments) {
    Translation t;
    std::string error;
    ASSERT_TRUE(
        Translate("INSERT INTO [T] SELECT * FROM [C:\\a b\\s.mdb].[T] AS S INNER JOIN "
                  "[C:\\a b\\s.mdb].[U] ON S.[K] = [U].[K]",
                  &t, &error, "e"));
    // Two tables are named from one path, yet one entry is expected. The ASSERT also guards the
    // indexing below when the list is empty.
    ASSERT_EQ(t.attachments.size(), 1u);  // the same file once
    EXPECT_EQ(t.attachments[0].path, "C:\\a b\\s.mdb");
    // The prefix "e" passed above plus the number of the file, counted from 1.
    EXPECT_EQ(t.attachments[0].alias, "e1");
}

// SQLite's ALTER TABLE has no form that changes a column's type, so for the default target the
// parts of the statement are checked and not a finished text.
TEST(Translate, AlterColumnAndDropConstraintAreSchemaChanges) {
    // One object serves all three calls, so each group of checks must come before the next
    // Translate. The last call has to replace the kind left by the earlier ones.
    Translation t;
    std::string error;
    ASSERT_TRUE(Translate("ALTER TABLE [COMP] ALTER COLUMN [DESC] TEXT(60)", &t, &error));
    EXPECT_EQ(t.kind, Translation::Kind::kAlterColumn);
    EXPECT_EQ(t.table, "COMP");
    EXPECT_EQ(t.column, "DESC");
    // The same clause a CREATE TABLE column gets, including the collation that makes text compare
    // without regard to case.
    EXPECT_EQ(t.typeClause, "TEXT(60) COLLATE NOCASE");
    ASSERT_TRUE(Translate("ALTER TABLE [P] ALTER COLUMN [N] Integer;", &t, &error));
    // Access Integer is the 16-bit type, not the 32-bit dbLong, and its case does not matter.
    EXPECT_EQ(t.newType, sql::dbInteger);
    ASSERT_TRUE(Translate("ALTER TABLE [P] DROP CONSTRAINT [RECNUM];", &t, &error));
    EXPECT_EQ(t.kind, Translation::Kind::kDropConstraint);
    // For a dropped constraint this field carries the constraint's name, not that of a column.
    EXPECT_EQ(t.column, "RECNUM");
}

TEST(Names, OutsideNamesAreBracketedOrRefused) {
    EXPECT_EQ(sql::BracketName(std::string_view("O'NEIL")), "[O'NEIL]");
    // Names with a bracket of either kind are refused with an empty result and not escaped, so a
    // caller must check before splicing the result into a statement.
    EXPECT_EQ(sql::BracketName(std::string_view("a]b")), "");
    EXPECT_EQ(sql::BracketName(std::string_view("a[b")), "");
    EXPECT_EQ(sql::BracketName(std::string_view("")), "");
    EXPECT_EQ(sql::BracketName(std::wstring_view(L"T\u00e4")), L"[T\u00e4]");
    EXPECT_EQ(sql::QuoteText(std::string_view("O'NEIL")), "'O''NEIL'");
    // Each of the two quotes is doubled and the pair around them added, which makes six.
    EXPECT_EQ(sql::QuoteText(std::wstring_view(L"''")), L"''''''");
    EXPECT_EQ(sql::StoredIndexName("COMP", "IX"), "COMP~IX");
    // The table part is compared without regard to case.
    EXPECT_EQ(sql::AccessIndexName("comp", "COMP~IX"), "IX");
    // Sharing the first letters is not enough: after COMP the stored name goes on with X and not
    // with the ~ separator, so this index belongs to another table.
    EXPECT_EQ(sql::AccessIndexName("COMP", "COMPX~IX"), "");
}

// A field type written as a column declaration must read back as the same type, since the
// declaration is what a table keeps of it.
TEST(FieldTypes, DeclaredTypesRoundTrip) {
    for (int16_t type : {sql::dbBoolean, sql::dbByte, sql::dbInteger, sql::dbLong, sql::dbCurrency,
                         sql::dbSingle, sql::dbDouble, sql::dbDate, sql::dbBinary, sql::dbText,
                         sql::dbLongBinary, sql::dbMemo, sql::dbGUID, sql::dbBigInt, sql::dbVarBinary,
                         sql::dbChar, sql::dbFloat, sql::dbTime, sql::dbTimeStamp}) {
        // Only dbText gets a length of its own here; the other types pass 0 and are expected back
        // with their DefaultSize.
        sql::FieldType f{type, type == sql::dbText ? 60 : 0};
        sql::FieldType back = sql::FieldTypeFromDeclared(sql::DeclaredType(f));
        EXPECT_EQ(back.type, type) << sql::DeclaredType(f);
        EXPECT_EQ(back.size, type == sql::dbText ? 60 : sql::DefaultSize(type));
    }
    sql::FieldType counter = sql::FieldTypeFromDeclared("INTEGER", true, true);
    EXPECT_EQ(counter.type, sql::dbLong);
    EXPECT_TRUE(counter.autoNumber);
    // Declarations other tools write.
    struct Case {
        const char* declared;
        int16_t type;
        int32_t size;
    };
    // A length decides between text and memo: 255 stays dbText, while 1000 or no length at all
    // gives dbMemo with size 0. Bare TEXT is therefore a memo here, although Translate writes an
    // Access TEXT column out as TEXT(255), which keeps its length.
    for (const Case& c : {Case{"varchar(10)", sql::dbText, 10}, Case{"NVARCHAR (24)", sql::dbText, 24},
                          Case{"character varying(255)", sql::dbText, 255},
                          Case{"VARCHAR", sql::dbMemo, 0}, Case{"VARCHAR(1000)", sql::dbMemo, 0},
                          Case{"CLOB", sql::dbMemo, 0}, Case{"TEXT", sql::dbMemo, 0},
                          Case{"TEXT(60)", sql::dbText, 60}, Case{"INT", sql::dbLong, 4}}) {
        sql::FieldType f = sql::FieldTypeFromDeclared(c.declared);
        EXPECT_EQ(f.type, c.type) << c.declared;
        EXPECT_EQ(f.size, c.size) << c.declared;
    }
    EXPECT_EQ(sql::FieldTypeFromDeclared("").type, sql::dbLongBinary);
}

}  // namespace
