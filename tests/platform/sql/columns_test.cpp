/*
 * Adds and drops columns in real SQLite files and checks that rows, ids, indexes and the
 * AUTOINCREMENT counter come through. Tables are built with plain SQLite statements, changed
 * through InsertColumn or DropColumn, and then read back as short strings that one comparison can
 * check. A separate table-driven test needs no database: it checks which SELECT texts count as a
 * query on a single table.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/sql/access_sql.h"
#include "platform/sql/connection.h"

namespace {

using sql::Connection;
using sql::Statement;

class ColumnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qor_sqlcol_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sql::OpenOptions o;
        o.create = true;
        sql::Error e;
        c_ = Connection::Open(dir_ + "/a.db", o, &e);
        ASSERT_TRUE(c_) << e.message;
    }
    void TearDown() override {
        // The connection goes first, so that the database is closed before its folder is removed.
        c_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Gives the columns in table order as name:type pairs, such as "A:TEXT(10),B:LONG". The table
    // name is pasted into a quoted literal, so it must hold no apostrophe.
    std::string columns(const std::string& table) {
        auto st = c_->PrepareSqlite(
            "SELECT group_concat(name || ':' || type, ',') FROM "
            "pragma_table_info('" +
            table + "')");
        EXPECT_TRUE(st && st->Step() == Statement::StepResult::kRow);
        return st ? st->Text(0) : "";
    }
    // Flattens a result into one string: a comma between fields, a semicolon after each row and a
    // tilde for NULL. Two rows may read "1,~,x,1;2,~,y,2;", and an empty result gives an empty
    // string.
    std::string rows(const std::string& sqlite) {
        auto st = c_->PrepareSqlite(sqlite);
        EXPECT_TRUE(st) << c_->LastError().message;
        std::string out;
        while (st && st->Step() == Statement::StepResult::kRow) {
            for (int i = 0; i < st->ColumnCount(); ++i) {
                out += (i ? "," : "") + (st->IsNull(i) ? std::string("~") : st->Text(i));
            }
            out += ";";
        }
        return out;
    }
    std::string dir_;
    std::unique_ptr<Connection> c_;
};

TEST_F(ColumnsTest, InsertColumnKeepsRowsIdsIndexesAndCounter) {
    ASSERT_TRUE(c_->ExecuteSqlite(
        "CREATE TABLE [T] ([ID] INTEGER PRIMARY KEY AUTOINCREMENT, [A] TEXT(10), [B] LONG)"));
    ASSERT_TRUE(c_->ExecuteSqlite("CREATE INDEX [T~IX] ON [T] ([B])"));
    ASSERT_TRUE(c_->ExecuteSqlite("INSERT INTO T (A, B) VALUES ('x', 1), ('y', 2), ('z', 3)"));
    ASSERT_TRUE(c_->ExecuteSqlite("DELETE FROM T WHERE ID = 3"));  // counter stays at 3

    // Positions count from 0, so 1 puts M right after ID. The lower-case "t" has to find the table
    // T.
    ASSERT_TRUE(c_->InsertColumn("t", 1, "[M] LONGTEXT COLLATE NOCASE")) << c_->LastError().message;
    EXPECT_EQ(columns("T"), "ID:INTEGER,M:LONGTEXT,A:TEXT(10),B:LONG");
    EXPECT_EQ(rows("SELECT ID, M, A, B FROM T ORDER BY ID"), "1,~,x,1;2,~,y,2;");
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='T'"), "T~IX;");
    // The largest ID left is 2, but 3 was handed out before. A rebuild that lost the counter would
    // give 3 again; the next ID must be 4.
    ASSERT_TRUE(c_->ExecuteSqlite("INSERT INTO T (A) VALUES ('n')"));
    EXPECT_EQ(rows("SELECT max(ID) FROM T"), "4;");

    // A position beyond the last column appends.
    ASSERT_TRUE(c_->InsertColumn("T", 99, "[E] SHORT"));
    EXPECT_EQ(columns("T"), "ID:INTEGER,M:LONGTEXT,A:TEXT(10),B:LONG,E:SHORT");
}

TEST_F(ColumnsTest, AnAutoNumberColumnAddedLaterNumbersTheRows) {
    ASSERT_TRUE(c_->ExecuteSqlite("CREATE TABLE [P] ([A] TEXT(10))"));
    ASSERT_TRUE(c_->ExecuteSqlite("INSERT INTO P VALUES ('a'), ('b')"));
    // SQLite's own ADD COLUMN refuses a primary key, so this needs more than a plain ALTER TABLE.
    // The rows already there get 1 and 2, and the next insert goes on with 3.
    ASSERT_TRUE(c_->InsertColumn("P", 0, "[RECNUM] INTEGER PRIMARY KEY AUTOINCREMENT"));
    EXPECT_EQ(rows("SELECT RECNUM, A FROM P ORDER BY RECNUM"), "1,a;2,b;");
    ASSERT_TRUE(c_->ExecuteSqlite("INSERT INTO P (A) VALUES ('c')"));
    EXPECT_EQ(rows("SELECT RECNUM FROM P WHERE A = 'c'"), "3;");
}

TEST_F(ColumnsTest, DropColumnRefusesAnIndexedColumnAndChangesNothing) {
    ASSERT_TRUE(c_->ExecuteSqlite("CREATE TABLE [T] ([A] TEXT(10), [B] LONG, [C] LONG)"));
    ASSERT_TRUE(c_->ExecuteSqlite("CREATE INDEX [T~IB] ON [T] ([B])"));
    ASSERT_TRUE(c_->ExecuteSqlite("INSERT INTO T VALUES ('x', 1, 2)"));
    // B carries an index, so the drop is refused and the table keeps all three columns.
    EXPECT_FALSE(c_->DropColumn("T", "B"));
    EXPECT_EQ(columns("T"), "A:TEXT(10),B:LONG,C:LONG");
    EXPECT_FALSE(c_->DropColumn("T", "nope"));
    EXPECT_EQ(c_->LastError().kind, sql::ErrorKind::kNoSuchColumn);
    // C has no index, and its name is matched without regard to case.
    ASSERT_TRUE(c_->DropColumn("T", "c")) << c_->LastError().message;
    EXPECT_EQ(columns("T"), "A:TEXT(10),B:LONG");
    EXPECT_EQ(rows("SELECT A, B FROM T"), "x,1;");
}

TEST(SingleTableQuery, FindsTheTableOfUpdatableQueriesOnly) {
    // The table and alias are compared only where simple is true; without an alias in the text,
    // the table name is expected in both.
    struct Case {
        const char* sql;
        bool simple;
        const char* table;
        const char* alias;
    } cases[] = {
        {"SELECT * FROM [PLC_Manufacturer]", true, "PLC_Manufacturer", "PLC_Manufacturer"},
        {"select distinctrow A, B from T as X where A = 'o''k' order by B", true, "T", "X"},
        {"SELECT * FROM [My Table] M WHERE [x] IN (SELECT y FROM U)", true, "My Table", "M"},
        {"SELECT * FROM [T];", true, "T", "T"},
        {"SELECT DISTINCT [MANUFACTURER] FROM [T]", false, "", ""},
        {"SELECT COUNT(0) AS TOTAL FROM [T]", false, "", ""},
        {"SELECT Max(A) FROM T", false, "", ""},
        {"SELECT TOP 5 * FROM T", false, "", ""},
        {"SELECT * FROM A, B", false, "", ""},
        {"SELECT * FROM A INNER JOIN B ON A.x = B.x", false, "", ""},
        {"SELECT * FROM [c:\\db\\x.mdb].[T]", false, "", ""},
        {"SELECT A FROM T GROUP BY A", false, "", ""},
        {"SELECT A FROM T UNION SELECT A FROM U", false, "", ""},
        {"DELETE FROM T", false, "", ""},
        {"SELECT * FROM (SELECT * FROM T)", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sql::SingleTableQuery q;
        ASSERT_EQ(sql::FindSingleTableQuery(c.sql, &q), c.simple);
        if (c.simple) {
            EXPECT_EQ(q.table, c.table);
            EXPECT_EQ(q.alias, c.alias);
        }
    }
    sql::SingleTableQuery q;
    std::string text = "SELECT DISTINCTROW  A FROM T";
    ASSERT_TRUE(sql::FindSingleTableQuery(text, &q));
    // The offset must skip the keyword and both blanks after it: 6 + 1 + 11 + 2 = 20, where the
    // column list starts.
    EXPECT_EQ(text.substr(q.listOffset), "A FROM T");
}

}  // namespace
