// Merges of databases that plain SQLite wrote (the sqlite3 command-line tool), with real
// catalog numbers, NULLs, blanks and apostrophes; every result is read back with the same tool.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/merge/run_fixture.h"
#include "tests/merge/sqlite_cli.h"

namespace {

using Lines = std::vector<std::string>;

// The tables of a catalog as a user writes them with sqlite3.
const char* const kComponents =
    "CREATE TABLE RELAYS (CATALOG TEXT(60), MANUFACTURER TEXT(24), DESCRIPTION TEXT(150), QUERY1 TEXT(100), "
    "QUERY2 TEXT(100), MISCELLANEOUS1 TEXT(100), MISCELLANEOUS2 TEXT(100), ASSEMBLYCODE TEXT(60), "
    "ASSEMBLYLIST TEXT(60), ASSEMBLYQUANTITY TEXT(8), USER1 TEXT(100), USER2 TEXT(100), USER3 TEXT(100), "
    "TEXTVALUE TEXT(255), WEBLINK TEXT(255), XQBLKNAM TEXT(60), SYMBOL2D LONGTEXT, SYMBOL3D LONGTEXT, "
    "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);\n";
const char* const kPinList =
    "CREATE TABLE _PINLIST (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, MANUFACTURER TEXT(24), CATALOG TEXT(60), "
    "ASSEMBLYCODE TEXT(24), COILPINS TEXT(255), PINLIST LONGTEXT, PEER_COILPINS LONGTEXT, PEER_PINLIST LONGTEXT);\n";
const char* const kXref =
    "CREATE TABLE _XREF_GRAPHICS (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT(255), KIND TEXT(255), "
    "BLOCK TEXT(255), GRAPHICS LONGTEXT);\n";

std::string Relay(const std::string& catalog, const std::string& manufacturer) {
    return "INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION) VALUES ('" + catalog + "', '" + manufacturer +
           "', 'relay');\n";
}
std::string Pins(const std::string& manufacturer, const std::string& catalog, const std::string& pins) {
    return "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, PINLIST) VALUES ('" + manufacturer + "', '" + catalog +
           "', '" + pins + "');\n";
}

class PlainSqliteTest : public runtest::RunTest {
protected:
    bool Make(const std::string& name, const std::string& sql) {
        return sqlitecli::Script(PathU8(name), "BEGIN;\n" + sql + "COMMIT;\n");
    }
    Lines Rows(const std::string& name, const std::string& query) { return sqlitecli::Rows(PathU8(name), query); }
    Lines Sorted(const std::string& name, const std::string& query) {
        Lines rows = Rows(name, query);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The catalog block's report, wherever the run wrote it.
    std::wstring Report() { return FileText(win::ToUtf8(Manager().options.catalogLogFile.str())); }
    Lines Tables(const std::string& name) {
        return Rows(name, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
    }
};

// Real catalog numbers hold ".", "#", "-" and blanks. None is a pattern: the destination's
// rows of them stay, whether the source has them or not, and every table of the source
// arrives, the last in name order included, although the source's one pattern row makes the
// expansion work in the source.
TEST_F(PlainSqliteTest, RealCatalogNumbersAndEveryTableOfTheSourceArrive) {
    ASSERT_TRUE(Make("src.db", std::string(kComponents) + kPinList + kXref + Relay("1492-J4.5", "AB") +
                                   Relay("1492-J4.6", "AB") + Pins("AB", "1492-J4.5", "src") +
                                   Pins("AB", "1492-J4.*", "pattern") +
                                   "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('O''Neil [1]', 'K', 'B1');\n"));
    ASSERT_TRUE(Make("dst.db", std::string(kComponents) + kPinList + Pins("SIEMENS", "6ES7 214-1AG40", "s") +
                                   Pins("ACME", "PART#7", "p") + Pins("ACME", "KR-100", "k") +
                                   Pins("AB", "1492-J4.5", "old")));
    const Lines sourceBefore = Rows("src.db", "SELECT * FROM _PINLIST ORDER BY RECNUM");
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Sorted("dst.db", "SELECT MANUFACTURER, CATALOG, PINLIST FROM _PINLIST"),
              (Lines{"AB|1492-J4.5|pattern", "AB|1492-J4.6|pattern", "ACME|KR-100|k", "ACME|PART#7|p",
                     "SIEMENS|6ES7 214-1AG40|s"}));
    EXPECT_EQ(Rows("dst.db", "SELECT NAME, KIND, BLOCK FROM _XREF_GRAPHICS"), (Lines{"O'Neil [1]|K|B1"}));
    // The source is as its owner wrote it: no table of ours, no row changed.
    EXPECT_EQ(Tables("src.db"), (Lines{"RELAYS", "_PINLIST", "_XREF_GRAPHICS"}));
    EXPECT_EQ(Rows("src.db", "SELECT * FROM _PINLIST ORDER BY RECNUM"), sourceBefore);
    const std::wstring log = Report();
    EXPECT_NE(log.find(L"_XREF_GRAPHICS"), std::wstring::npos) << log;
}

}  // namespace
