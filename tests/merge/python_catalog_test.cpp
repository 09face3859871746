// Catalog merges of databases written by python3's sqlite3 module, as scripts make them: keys
// that differ only in case or blanks, apostrophes, brackets, NULLs and pin-list pattern rows.
// The destination's rows are read back with the sqlite3 tool after each merge.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/merge/run_fixture.h"
#include "tests/merge/sqlite_cli.h"

namespace {

using Lines = std::vector<std::string>;

// Runs a python3 program that gets the database path as its one argument.
bool Python(const std::string& program, const std::string& file, const std::string& db) {
    {
        std::ofstream out(file);
        out << program;
        if (!out) return false;
    }
    const std::string command = "python3 '" + file + "' '" + db + "'";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The catalog tables, and rows given as python tuples (None is NULL).
std::string Catalog(const std::string& relays, const std::string& pins) {
    return "import sqlite3, sys\n"
           "db = sqlite3.connect(sys.argv[1])\n"
           "db.execute('CREATE TABLE RELAYS (CATALOG TEXT(60), MANUFACTURER TEXT(24), "
           "DESCRIPTION TEXT(150), QUERY1 TEXT(100), QUERY2 TEXT(100), MISCELLANEOUS1 TEXT(100), "
           "MISCELLANEOUS2 TEXT(100), ASSEMBLYCODE TEXT(60), ASSEMBLYLIST TEXT(60), "
           "ASSEMBLYQUANTITY TEXT(8), USER1 TEXT(100), USER2 TEXT(100), USER3 TEXT(100), "
           "TEXTVALUE TEXT(255), WEBLINK TEXT(255), XQBLKNAM TEXT(60), SYMBOL2D LONGTEXT, "
           "SYMBOL3D LONGTEXT, RECNUM INTEGER PRIMARY KEY AUTOINCREMENT)')\n"
           "db.execute('CREATE TABLE _PINLIST (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, "
           "MANUFACTURER TEXT(24), CATALOG TEXT(60), ASSEMBLYCODE TEXT(24), COILPINS TEXT(255), "
           "PINLIST LONGTEXT, PEER_COILPINS LONGTEXT, PEER_PINLIST LONGTEXT)')\n"
           "db.executemany('INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION, ASSEMBLYCODE) "
           "VALUES (?, ?, ?, ?)', [" +
           relays +
           "])\n"
           "db.executemany('INSERT INTO _PINLIST (MANUFACTURER, CATALOG, ASSEMBLYCODE, PINLIST) "
           "VALUES (?, ?, ?, ?)', [" +
           pins +
           "])\n"
           "db.commit()\n"
           "db.close()\n";
}

class PythonCatalogTest : public runtest::RunTest {
protected:
    bool Make(const std::string& name, const std::string& program) {
        return Python(program, PathU8(name + ".py"), PathU8(name));
    }
    Lines Sorted(const std::string& name, const std::string& query) {
        Lines rows = sqlitecli::Rows(PathU8(name), query);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// Keys match only as the same text: a source row whose catalog number differs in case, in a
// blank or in an apostrophe's place from a destination row comes in beside it; the row with
// the same key is updated in place (its record number stays). Pin-list pattern rows ("*", "?",
// a range or a negated set in brackets) stand for the component rows their pattern matches;
// brackets around a plain text are that text.
TEST_F(PythonCatalogTest, RowsMergeByTheirExactKeysAndPatternRowsExpand) {
    ASSERT_TRUE(Make(
        "src.db",
        Catalog("('CR-1', 'ACME', 'new one', None), ('cr-1', 'ACME', 'lower', None), "
                "('CR 2', 'ACME', 'blank', None), (\"O'Neil-3\", 'ACME', 'quote', None), "
                "('KA5', 'ACME', 'ka5', None), ('KB5', 'ACME', 'kb5', None), "
                "('KC15', 'ACME', 'kc15', None), ('M[1]', 'ACME', 'bracket', 'A 1'), "
                "('N1', 'ACME', None, None), ('Q9X', 'ACME', 'q', None), ('Q1X', 'ACME', 'q', None)",
                "('ACME', 'CR-1', None, 'cr1 pins'), ('ACME', 'cr-1', None, 'lower pins'), "
                "('ACME', \"O'Neil-3\", None, 'quote pins'), "
                "('ACME', 'K?5', None, 'any one'), ('ACME', 'KC*', None, 'any many'), "
                "('ACME', 'N[0-9]', None, 'a digit'), ('ACME', 'M[1]', 'A 1', 'bracket pins'), ('ACME', 'Q[~0-8]X', None, 'not 0 to 8')")));
    ASSERT_TRUE(
        Make("dst.db",
             Catalog("('CR-1', 'ACME', 'old one', None), ('CR 2 ', 'ACME', 'old blank', None), "
                     "(\"o'neil-3\", 'ACME', 'old quote', None), ('KA5', None, 'no maker', None)",
                     "('ACME', 'CR-1', None, 'old cr1'), ('ACME', 'KA5', None, 'old ka5'), "
                     "('acme', 'KB5', None, 'maker in lower case')")));
    const Lines recnumBefore =
        sqlitecli::Rows(PathU8("dst.db"), "SELECT RECNUM FROM RELAYS WHERE CATALOG = 'CR-1'");
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Sorted("dst.db",
                     "SELECT CATALOG, ifnull(MANUFACTURER, '<null>'), ifnull(DESCRIPTION, '<null>'), "
                     "ifnull(ASSEMBLYCODE, '<null>') FROM RELAYS"),
              (Lines{"CR 2 |ACME|old blank|<null>", "CR 2|ACME|blank|<null>", "CR-1|ACME|new one|<null>",
                     "KA5|<null>|no maker|<null>", "KA5|ACME|ka5|<null>", "KB5|ACME|kb5|<null>",
                     "KC15|ACME|kc15|<null>", "M[1]|ACME|bracket|A 1", "N1|ACME|<null>|<null>",
                     "O'Neil-3|ACME|quote|<null>", "Q1X|ACME|q|<null>", "Q9X|ACME|q|<null>",
                     "cr-1|ACME|lower|<null>", "o'neil-3|ACME|old quote|<null>"}));
    EXPECT_EQ(sqlitecli::Rows(PathU8("dst.db"), "SELECT RECNUM FROM RELAYS WHERE CATALOG = 'CR-1'"),
              recnumBefore);
    EXPECT_EQ(
        Sorted("dst.db",
               "SELECT MANUFACTURER, CATALOG, ifnull(ASSEMBLYCODE, '<null>'), PINLIST FROM _PINLIST"),
        (Lines{"ACME|CR-1|<null>|cr1 pins", "ACME|KA5|<null>|any one", "ACME|KB5|<null>|any one",
               "ACME|KC15|<null>|any many", "ACME|M[1]|A 1|bracket pins", "ACME|N1|<null>|a digit",
               "ACME|O'Neil-3|<null>|quote pins", "ACME|Q9X|<null>|not 0 to 8",
               "ACME|cr-1|<null>|lower pins", "acme|KB5|<null>|maker in lower case"}));
    // A second run of the same source changes nothing: every key it brings is found now.
    const Lines relays = Sorted("dst.db", "SELECT * FROM RELAYS");
    const Lines pins = Sorted("dst.db", "SELECT * FROM _PINLIST");
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Manager().blockStatistics.failedRecords, 0);
    EXPECT_EQ(Sorted("dst.db", "SELECT * FROM RELAYS"), relays);
    EXPECT_EQ(Sorted("dst.db", "SELECT * FROM _PINLIST"), pins);
}

}  // namespace
