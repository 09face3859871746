// Merges of databases that plain SQLite wrote (the sqlite3 command-line tool), with real
// catalog numbers, NULLs, blanks and apostrophes; every result is read back with the same tool.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/merge/run_fixture.h"
#include "tests/merge/sqlite_cli.h"
#include "tests/platform/sql/fault_vfs.h"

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
const char* const kFootprints =
    "CREATE TABLE FOOT (MANUFACTURER TEXT(255), CATALOG TEXT(255), BLOCK TEXT(255), SCALE TEXT(255), "
    "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);\n";
const char* const kXref =
    "CREATE TABLE _XREF_GRAPHICS (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT(255), KIND TEXT(255), "
    "BLOCK TEXT(255), GRAPHICS LONGTEXT);\n";

std::string Relay(const std::string& catalog, const std::string& manufacturer) {
    return "INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION) VALUES ('" + catalog + "', '" +
           manufacturer + "', 'relay');\n";
}
std::string Pins(const std::string& manufacturer, const std::string& catalog, const std::string& pins) {
    return "INSERT INTO _PINLIST (MANUFACTURER, CATALOG, PINLIST) VALUES ('" + manufacturer +
           "', '" + catalog + "', '" + pins + "');\n";
}

// The tables of a PLC database. The data table's ADDR is as the test needs it.
std::string PlcTables(const std::string& address = "TEXT(255)") {
    std::string plc = "CREATE TABLE S7 (";
    for (int i = 0; i < 20; ++i) plc += "P" + std::to_string(i) + " TEXT(255), ";
    plc += "M20 LONGTEXT);\n";
    std::string styles = "CREATE TABLE PLC_Styles (STYLE SHORT";
    for (int i = 1; i <= 12; ++i) styles += ", S" + std::to_string(i) + " TEXT(255)";
    styles += ");\n";
    return "CREATE TABLE PLC_Manufacturer (MANUFACTURER TEXT(255), SERIES TEXT(255), TYPE TEXT(255), "
           "TABLE_NAME TEXT(255));\n"
           "CREATE TABLE MFG_Alias (MANUFACTURER TEXT(255), Alias TEXT(255));\n" +
           styles + plc + "CREATE TABLE S7_DATA (CODE TEXT(255), NUM SHORT, ADDR " + address +
           ", DATA LONGTEXT);\n";
}

// Rows of every PLC table, with blanks around keys, apostrophes and brackets.
const char* const kPlcRows =
    "INSERT INTO PLC_Manufacturer VALUES ('Allen-Bradley', ' 1756 ', 'I/O', 'S7');\n"
    "INSERT INTO PLC_Manufacturer VALUES ('O''Neil [EU]', 'S', 'T', 'S7');\n"
    "INSERT INTO MFG_Alias VALUES ('Allen-Bradley', ' AB ');\n"
    "INSERT INTO PLC_Styles (STYLE, S1) VALUES (3, 'three');\n"
    "INSERT INTO S7 (P0, P1, P2, P3) VALUES (' 1756-IB16 ', 'x', 'y', 'new');\n"
    "INSERT INTO S7 (P0, P1, P2, P3) VALUES ('6ES7 214-1AG40', 'a', 'b', 'c');\n"
    "INSERT INTO S7_DATA VALUES (' 1756-IB16 ', 1, 'I:1/0', 'd1');\n"
    "INSERT INTO S7_DATA VALUES (' 1756-IB16 ', 2, 'I:1/1', 'd2');\n"
    "INSERT INTO S7_DATA VALUES ('KR-100', 0, 'Q0', 'k0');\n";

class PlainSqliteTest : public runtest::RunTest {
protected:
    int MergePlc(const std::string& src, const std::string& dst) {
        corvasin::Selection() = corvasin::SelectionFlags();
        return Manager().merge(Path(src).c_str(), Path(dst).c_str(), L"", L"", L"", L"", L"", true,
                               0, 1, 0, 0, L"");
    }
    int MergeFootprint(const std::string& src, const std::string& dst) {
        corvasin::Selection() = corvasin::SelectionFlags();
        return Manager().merge(Path(src).c_str(), L"", L"", Path(dst).c_str(), L"", L"", L"", true,
                               0, 0, 1, 0, L"");
    }
    // block: 'P' PLC, 'F' footprint, anything else catalog.
    int MergeBlock(char block, const std::string& src, const std::string& dst) {
        switch (block) {
            case 'P':
                return MergePlc(src, dst);
            case 'F':
                return MergeFootprint(src, dst);
            default:
                return MergeCatalog(Path(src), Path(dst));
        }
    }
    // Every row of every table, for comparing a database before and after.
    Lines Dump(const std::string& name) {
        Lines all;
        for (const std::string& table : Tables(name)) {
            if (table.rfind("MSys", 0) == 0) continue;  // our DAO layer's own
            for (const std::string& row : Sorted(name, "SELECT * FROM [" + table + "]"))
                all.push_back(table + ": " + row);
        }
        return all;
    }
    bool Make(const std::string& name, const std::string& sql) {
        return sqlitecli::Script(PathU8(name), "BEGIN;\n" + sql + "COMMIT;\n");
    }
    Lines Rows(const std::string& name, const std::string& query) {
        return sqlitecli::Rows(PathU8(name), query);
    }
    Lines Sorted(const std::string& name, const std::string& query) {
        Lines rows = Rows(name, query);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The catalog block's report, wherever the run wrote it.
    std::wstring Report() { return FileText(win::ToUtf8(Manager().options.catalogLogFile.str())); }
    Lines Tables(const std::string& name) {
        return Rows(name,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
    }
};

// Real catalog numbers hold ".", "#", "-" and blanks. None is a pattern: the destination's
// rows of them stay, whether the source has them or not, and every table of the source
// arrives, the last in name order included, although the source's one pattern row makes the
// expansion work in the source.
TEST_F(PlainSqliteTest, RealCatalogNumbersAndEveryTableOfTheSourceArrive) {
    ASSERT_TRUE(
        Make("src.db",
             std::string(kComponents) + kPinList + kXref + Relay("1492-J4.5", "AB") +
                 Relay("1492-J4.6", "AB") + Relay("1492-J4.7", "AB") +
                 Pins("AB", "1492-J4.5", "src") + Pins("AB", "1492-J4.*", "pattern") +
                 "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('O''Neil [1]', 'K', 'B1');\n"));
    ASSERT_TRUE(Make("dst.db", std::string(kComponents) + kPinList +
                                   Pins("SIEMENS", "6ES7 214-1AG40", "s") + Pins("ACME", "PART#7", "p") +
                                   Pins("ACME", "KR-100", "k") + Pins("AB", "1492-J4.5", "old")));
    const Lines sourceBefore = Rows("src.db", "SELECT * FROM _PINLIST ORDER BY RECNUM");
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Sorted("dst.db", "SELECT MANUFACTURER, CATALOG, PINLIST FROM _PINLIST"),
              (Lines{"AB|1492-J4.5|pattern", "AB|1492-J4.6|pattern", "AB|1492-J4.7|pattern",
                     "ACME|KR-100|k", "ACME|PART#7|p", "SIEMENS|6ES7 214-1AG40|s"}));
    // The counts are those after the expansion: 3 relays, 3 pin rows, 1 cross-reference row.
    EXPECT_EQ(Manager().blockStatistics.sourceRecords, 7);
    EXPECT_EQ(Manager().blockStatistics.destinationRecords, 4);
    EXPECT_EQ(Rows("dst.db", "SELECT NAME, KIND, BLOCK FROM _XREF_GRAPHICS"),
              (Lines{"O'Neil [1]|K|B1"}));
    // The source is as its owner wrote it: no table of ours, no row changed.
    EXPECT_EQ(Tables("src.db"), (Lines{"RELAYS", "_PINLIST", "_XREF_GRAPHICS"}));
    EXPECT_EQ(Rows("src.db", "SELECT * FROM _PINLIST ORDER BY RECNUM"), sourceBefore);
    const std::wstring log = Report();
    EXPECT_NE(log.find(L"_XREF_GRAPHICS"), std::wstring::npos) << log;
}

// A PLC data group is replaced whole or not at all, and a row without a number is failed and
// never written: it neither deletes the destination's row 0 nor comes in as one.
TEST_F(PlainSqliteTest, APlcDataGroupIsReplacedWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string address;  // the ADDR column of both (SQLite keeps a text longer than its size)
        std::string sourceRows;
        Lines after;  // CODE|NUM|ADDR of the destination
        int failedTables;
        int failedRows;
    };
    const std::string destRows =
        "INSERT INTO S7_DATA VALUES ('1756-IB16', 0, 'zero', NULL);\n"
        "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'old1', NULL);\n"
        "INSERT INTO S7_DATA VALUES ('KR-100', 0, 'k0', NULL);\n";
    const Lines untouched = {"1756-IB16|0|zero", "1756-IB16|1|old1", "KR-100|0|k0"};
    const std::vector<Case> cases = {
        {"a required column left NULL", "TEXT(255) NOT NULL",
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'new1', NULL);\n"
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 2, NULL, NULL);\n",
         untouched, 1, 0},
        {"a text too long for its column", "TEXT(6)",
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'new1', NULL);\n"
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 2, 'far too long', NULL);\n",
         untouched, 1, 0},
        {"a row without a number",
         "TEXT(255)",
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'new1', NULL);\n"
         "INSERT INTO S7_DATA VALUES ('1756-IB16', NULL, 'no number', NULL);\n",
         {"1756-IB16|0|zero", "1756-IB16|1|new1", "KR-100|0|k0"},
         0,
         1},
        {"the next group after one that failed is not started",
         "TEXT(6)",
         "INSERT INTO S7_DATA VALUES ('A''s [1]', 5, 'a5', NULL);\n"
         "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'far too long', NULL);\n"
         "INSERT INTO S7_DATA VALUES ('Z', 1, 'z1', NULL);\n",
         {"1756-IB16|0|zero", "1756-IB16|1|old1", "A's [1]|5|a5", "KR-100|0|k0"},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathU8("src.db"));
        std::filesystem::remove(PathU8("dst.db"));
        const bool required = c.address.find("NOT NULL") != std::string::npos;
        ASSERT_TRUE(Make("src.db", PlcTables(required ? "TEXT(255)" : c.address) + c.sourceRows));
        ASSERT_TRUE(Make("dst.db", PlcTables(c.address) + destRows));
        MergePlc("src.db", "dst.db");
        EXPECT_EQ(Sorted("dst.db", "SELECT CODE, NUM, ADDR FROM S7_DATA"), c.after);
        EXPECT_EQ(Manager().blockStatistics.failedTables, c.failedTables);
        EXPECT_EQ(Manager().blockStatistics.failedRecords, c.failedRows);
    }
}

// A second run of the same merge changes nothing, for every merger: keys with blanks, case
// and apostrophes are found again where the first run wrote them.
TEST_F(PlainSqliteTest, ASecondRunOfTheSameMergeChangesNothing) {
    struct Case {
        const char* name;
        std::string source;
        std::string dest;
        char block;  // 'P' PLC, 'C' catalog, 'F' footprint
    };
    const std::string listBox =
        "CREATE TABLE _LISTBOX_DEF (F0 TEXT(255), F1 TEXT(255), F2 TEXT(255), F3 TEXT(255), "
        "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);\n";
    const std::string wires =
        "CREATE TABLE _W0_CBLWIRES (CATALOG TEXT(60), MANUFACTURER TEXT(24), WIRENO TEXT(24), COLOR TEXT(24), "
        "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT);\n";
    const std::vector<Case> cases = {
        {"PLC", PlcTables() + kPlcRows,
         PlcTables() + "INSERT INTO S7_DATA VALUES ('1756-IB16', 1, 'other', NULL);\n", 'P'},
        {"catalog",
         std::string(kComponents) + kPinList + kXref + listBox + wires + Relay("1492-J4.5", "AB") +
             Relay(" KR-100 ", "O''Neil") + Pins("AB", "1492-J4.5", "p") +
             Pins("AB", "1492-J4.5", "twice") +
             "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('n', ' K ', ' B [1] ');\n"
             "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('n2', 'k', 'b');\n"
             "INSERT INTO _LISTBOX_DEF (F0, F1, F3) VALUES ('Coil', 'AB', 'x');\n"
             "INSERT INTO _LISTBOX_DEF (F0, F1, F3) VALUES ('Coil', 'O''Neil', 'y');\n"
             "INSERT INTO _W0_CBLWIRES VALUES ('W 1', 'AB', '1', 'red', NULL);\n"
             "CREATE TABLE _TERMPROPS (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, MANUFACTURER TEXT(24), "
             "CATALOG TEXT(60), ASSEMBLYCODE TEXT(60), TERMTYPE TEXT(8), PROPERTIES LONGTEXT, P6 TEXT(255), "
             "P7 TEXT(255), P8 TEXT(255), INTERNALJUMPER TEXT(255));\n"
             "INSERT INTO _TERMPROPS (MANUFACTURER, CATALOG, TERMTYPE) VALUES ('Phoenix', 'UT 2,5', 'T');\n"
             "CREATE TABLE _FAMILY_DESCRIPTION (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, FAMILY TEXT(255), "
             "DESCRIPTION TEXT(255));\n"
             "INSERT INTO _FAMILY_DESCRIPTION (FAMILY, DESCRIPTION) VALUES (' CR ', 'relays');\n",
         std::string(kComponents) + kPinList, 'C'},
        {"footprint",
         std::string(kFootprints) +
             "INSERT INTO FOOT VALUES ('AB', '1492-J4.5', 'first', '1', NULL);\n"
             "INSERT INTO FOOT VALUES ('AB', '1492-J4.5', 'second', '2', NULL);\n"
             "INSERT INTO FOOT VALUES (' AB ', '6ES7 214-1AG40', 'b', '1', NULL);\n",
         kFootprints, 'F'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathU8("src.db"));
        std::filesystem::remove(PathU8("dst.db"));
        ASSERT_TRUE(Make("src.db", c.source));
        ASSERT_TRUE(Make("dst.db", c.dest));
        auto merge = [&] { return MergeBlock(c.block, "src.db", "dst.db"); };
        ASSERT_EQ(merge(), 1);
        const Lines first = Dump("dst.db");
        EXPECT_EQ(Manager().blockStatistics.failedTables, 0);
        ASSERT_EQ(merge(), 1);
        EXPECT_EQ(Dump("dst.db"), first);
        EXPECT_EQ(Manager().blockStatistics.addedRecords, 0) << "nothing is new the second time";
    }
}

// Footprint rows of one key: the second finds the first, so the destination holds one row,
// the last one's, after every run.
TEST_F(PlainSqliteTest, FootprintRowsOfOneKeyLeaveOneRow) {
    const std::string foot = kFootprints;
    ASSERT_TRUE(
        Make("src.db", foot + "INSERT INTO FOOT VALUES ('AB', 'KR-100', 'first', '1', NULL);\n"
                              "INSERT INTO FOOT VALUES ('AB', 'KR-100', 'second', '2', NULL);\n"));
    ASSERT_TRUE(Make("dst.db", foot));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(MergeFootprint("src.db", "dst.db"), 1);
        EXPECT_EQ(Rows("dst.db", "SELECT MANUFACTURER, CATALOG, BLOCK, SCALE FROM FOOT"),
                  (Lines{"AB|KR-100|second|2"}));
    }
}

// Terminal properties are copied by column name: a source column the destination has at
// another place goes there, one it lacks is added, and INTERNALJUMPER never takes another
// column's data.
TEST_F(PlainSqliteTest, TerminalPropertiesAreCopiedByColumnName) {
    const std::string fixed =
        "RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, MANUFACTURER TEXT(24), CATALOG TEXT(60), ASSEMBLYCODE TEXT(60), "
        "TERMTYPE TEXT(8), PROPERTIES LONGTEXT, P6 TEXT(255), P7 TEXT(255), P8 TEXT(255)";
    ASSERT_TRUE(Make("src.db", "CREATE TABLE _TERMPROPS (" + fixed +
                                   ", NOTES TEXT(255));\n"
                                   "INSERT INTO _TERMPROPS (MANUFACTURER, CATALOG, TERMTYPE, NOTES) "
                                   "VALUES ('Phoenix', 'UT 2,5', 'T', 'note [1]');\n"));
    struct Case {
        const char* name;
        std::string dest;  // the destination's tables
        std::string query;
        Lines after;
    };
    const std::vector<Case> cases = {
        {"a new table",
         "",
         "SELECT CATALOG, INTERNALJUMPER, NOTES FROM _TERMPROPS",
         {"UT 2,5|<null>|note [1]"}},
        {"a table with the jumper",
         "CREATE TABLE _TERMPROPS (" + fixed + ", INTERNALJUMPER TEXT(255));\n",
         "SELECT CATALOG, INTERNALJUMPER, NOTES FROM _TERMPROPS",
         {"UT 2,5|<null>|note [1]"}},
        {"a table with both, in another order",
         "CREATE TABLE _TERMPROPS (" + fixed + ", NOTES TEXT(255), INTERNALJUMPER TEXT(255));\n",
         "SELECT CATALOG, INTERNALJUMPER, NOTES FROM _TERMPROPS",
         {"UT 2,5|<null>|note [1]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathU8("dst.db"));
        ASSERT_TRUE(Make("dst.db", std::string(kComponents) + c.dest));
        ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
        EXPECT_EQ(Rows("dst.db", c.query), c.after);
        EXPECT_EQ(Manager().blockStatistics.failedTables, 0);
    }
}

// A removal drops the manufacturer's own tables only: never a fixed table that a row names,
// nor a table of the engine or of our DAO layer.
TEST_F(PlainSqliteTest, ARemovalDropsNoFixedOrSystemTable) {
    ASSERT_TRUE(
        Make("plc.db", PlcTables() +
                           "CREATE TABLE EV_TAB (P0 TEXT(255));\n"
                           "INSERT INTO PLC_Manufacturer VALUES ('Evil', 'S', 'T', 'PLC_Styles');\n"
                           "INSERT INTO PLC_Manufacturer VALUES ('Evil', 'S', 'T', 'MFG_Alias');\n"
                           "INSERT INTO PLC_Manufacturer VALUES ('Evil', 'S', 'T', 'EV_TAB');\n"
                           "INSERT INTO PLC_Manufacturer VALUES ('O''Neil', 'S', 'T', 'S7');\n"));
    EXPECT_TRUE(Manager().remove(Path("plc.db").c_str(), L"-P", L"Evil"));
    EXPECT_EQ(Tables("plc.db"),
              (Lines{"MFG_Alias", "PLC_Manufacturer", "PLC_Styles", "S7", "S7_DATA"}));
    EXPECT_EQ(Rows("plc.db", "SELECT MANUFACTURER FROM PLC_Manufacturer"), (Lines{"O'Neil"}));

    // A footprint database that our DAO layer wrote holds its property table.
    fixtures::MakeDatabase(Path("foo.db"), {fixtures::FootprintTable(L"AB")});
    const Lines before = Tables("foo.db");
    ASSERT_NE(std::find(before.begin(), before.end(), "MSysDaoProperties"), before.end());
    for (const wchar_t* name : {L"MSysDaoProperties", L"msysdaoproperties", L"sqlite_sequence"}) {
        EXPECT_FALSE(Manager().remove(Path("foo.db").c_str(), L"-F", name)) << name;
    }
    EXPECT_EQ(Tables("foo.db"), before);
    EXPECT_TRUE(Manager().remove(Path("foo.db").c_str(), L"-F", L"AB"));
}

// Keeping existing rows: a found row stays as it is and counts as skipped, not as updated.
TEST_F(PlainSqliteTest, KeptRowsAreSkippedNotUpdated) {
    ASSERT_TRUE(Make("src.db",
                     std::string(kComponents) + Relay("1492-J4.5", "AB") + Relay("KR-100", "AB")));
    ASSERT_TRUE(
        Make("dst.db",
             std::string(kComponents) +
                 "INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION) VALUES ('1492-J4.5', 'AB', 'mine');\n"));
    Manager().SetOptions(false, false, false, false);
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Sorted("dst.db", "SELECT CATALOG, DESCRIPTION FROM RELAYS"),
              (Lines{"1492-J4.5|mine", "KR-100|relay"}));
    const BlockStatistics& b = Manager().blockStatistics;
    EXPECT_EQ(b.updatedRecords, 0);
    EXPECT_EQ(b.skippedRecords, 1);
    EXPECT_EQ(b.addedRecords, 1);
}

// Into a destination of the split pin-list layout: a pin list longer than its parts hold
// fails its row (never cut), the others arrive split, and the report names the table the rows
// went to, not the one the manufacturer's name gave and the conversion dropped.
TEST_F(PlainSqliteTest, APinListThatDoesNotFitTheSplitLayoutFailsItsRow) {
    const std::string longPins(1100, '1');
    const std::string pins600(600, '2');
    ASSERT_TRUE(Make("src.db", std::string(kPinList) + Pins("NORD", "1492-J4.5", longPins) +
                                   Pins("NORD", "KR-100", pins600)));
    std::string split =
        "CREATE TABLE _PINLIST (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, MANUFACTURER TEXT(24), CATALOG TEXT(60), "
        "ASSEMBLYCODE TEXT(24), COILPINS TEXT(255)";
    for (const char* c : {"PINLIST", "PINLISTCONT", "PINLISTCONT2", "PINLISTCONT3", "PEER_COILPINS",
                          "PEER_PINLIST", "PEER_PINLISTCONT"}) {
        split += std::string(", ") + c + " TEXT(255)";
    }
    ASSERT_TRUE(Make("dst.db", split + ");\n"));
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db"), L"", L"NORD"), 1);
    EXPECT_EQ(Rows("dst.db",
                   "SELECT CATALOG, length(PINLIST), length(PINLISTCONT), length(PINLISTCONT2) FROM _PINLIST"),
              (Lines{"KR-100|255|255|90"}));
    const Lines tables = Tables("dst.db");
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "_PINLIST_NORD"), 0);
    const BlockStatistics& b = Manager().blockStatistics;
    EXPECT_EQ(b.failedRecords, 1);
    EXPECT_EQ(b.createdTables, 0);
    ASSERT_EQ(b.mergedList.GetSize(), 1);
    EXPECT_EQ(b.mergedList[0].str(), L"_PINLIST");
}

// A field map that swaps two columns of a component table: the table is made and each value
// lands in the column the map names.
TEST_F(PlainSqliteTest, AFieldMapThatSwapsColumnsStillMakesTheTable) {
    ASSERT_TRUE(Make("src.db", std::string(kComponents) +
                                   "INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION, QUERY1, TEXTVALUE, WEBLINK) "
                                   "VALUES ('KR-100', 'AB', 'desc', 'q1', 'text', 'web');\n"));
    struct Case {
        const char* map;
        const char* expected;  // DESCRIPTION|QUERY1|TEXTVALUE|WEBLINK
    };
    const Case cases[] = {
        {"RELAYS,3,4=4,3", "q1|desc|text|web"},
        {"RELAYS,14,15=15,14", "desc|q1|web|text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        std::filesystem::remove(PathU8("dst.db"));
        ASSERT_TRUE(Make("dst.db", std::string(kPinList)));
        std::ofstream(PathU8("swap.map")) << "[Field Map]\n" << c.map << "\n[]\n";
        ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db"), Path("swap.map")), 1);
        EXPECT_EQ(Rows("dst.db", "SELECT DESCRIPTION, QUERY1, TEXTVALUE, WEBLINK FROM RELAYS"),
                  (Lines{c.expected}));
        EXPECT_EQ(Manager().blockStatistics.failedTables, 0);
    }
}

// A destination with a table of its own kind of nobody's, and one broken table: the merge goes
// on, only the source table meant for the broken one fails, and the report says which and why.
TEST_F(PlainSqliteTest, AForeignTableInTheDestinationFailsOnlyWhatIsMeantForIt) {
    ASSERT_TRUE(Make("src.db",
                     std::string(kComponents) + kXref + Relay("KR-100", "AB") +
                         "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('n', 'k', 'b');\n"));
    ASSERT_TRUE(
        Make("dst.db",
             std::string(kPinList) +
                 "CREATE TABLE [O'Neil notes] (NOTE TEXT(255));\n"
                 "INSERT INTO [O'Neil notes] VALUES ('mine');\n"
                 "CREATE TABLE _XREF_GRAPHICS (RECNUM INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT(255));\n"));
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    EXPECT_EQ(Rows("dst.db", "SELECT CATALOG FROM RELAYS"), (Lines{"KR-100"}));
    EXPECT_EQ(Rows("dst.db", "SELECT * FROM [O'Neil notes]"), (Lines{"mine"}));
    EXPECT_EQ(Rows("dst.db", "SELECT count(*) FROM _XREF_GRAPHICS"), (Lines{"0"}));
    const BlockStatistics& b = Manager().blockStatistics;
    EXPECT_EQ(b.createdTables, 1);
    EXPECT_EQ(b.failedTables, 1);
    const std::wstring log = Report();
    EXPECT_NE(log.find(L"T5150[_XREF_GRAPHICS]"), std::wstring::npos) << log;
}

// A source table whose column the validation repairs (in the working copy): every table is
// still validated and counted once, the last in name order included.
TEST_F(PlainSqliteTest, ARepairedSourceTableKeepsEveryTableCounted) {
    std::string relays = kComponents;
    relays.replace(relays.find("DESCRIPTION TEXT(150)"), 21, "DESCRIPTION LONG");
    ASSERT_TRUE(Make("src.db",
                     relays + kXref +
                         "INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION) VALUES ('KR-100', 'AB', 7);\n"
                         "INSERT INTO _XREF_GRAPHICS (NAME, KIND, BLOCK) VALUES ('n', 'k', 'b');\n"));
    ASSERT_TRUE(Make("dst.db", kPinList));
    const Lines before = Dump("src.db");
    ASSERT_EQ(MergeCatalog(Path("src.db"), Path("dst.db")), 1);
    const BlockStatistics& b = Manager().blockStatistics;
    EXPECT_EQ(b.sourceTables, 2);
    EXPECT_EQ(b.sourceRecords, 2);
    EXPECT_EQ(b.createdTables, 2);
    EXPECT_EQ(Rows("dst.db", "SELECT CATALOG, DESCRIPTION FROM RELAYS"), (Lines{"KR-100|7"}));
    EXPECT_EQ(Rows("dst.db", "SELECT NAME FROM _XREF_GRAPHICS"), (Lines{"n"}));
    EXPECT_EQ(Dump("src.db"), before);
    EXPECT_EQ(Tables("src.db"), (Lines{"RELAYS", "_XREF_GRAPHICS"}));
}

}  // namespace

namespace {

using sqltest::FaultVfs;

// An I/O error at any point of a run (from a write, read, sync or truncate on, every call
// refused: a device that went away) rolls back what was not committed. Whatever it hit, the run's counts are what the
// destination holds, and a run that says it merged every table holds every row a clean run
// writes.
TEST_F(PlainSqliteTest, AnIoErrorAnywhereLeavesCountsThatMatchTheDestination) {
    struct Case {
        const char* name;
        std::string source;
        std::string dest;
        char block;  // 'P' PLC, 'C' catalog, 'F' footprint
    };
    std::string relays;
    std::string pins;
    for (int i = 0; i < 60; ++i) {
        relays += Relay("KR-" + std::to_string(i), i % 2 ? "O''Neil" : "AB");
        pins += Pins("AB", "1492-J" + std::to_string(i) + ".5", "p" + std::to_string(i));
    }
    std::string plcRows;
    for (int i = 0; i < 40; ++i) {
        plcRows += "INSERT INTO S7_DATA VALUES (' 1756-IB" + std::to_string(i / 4) + " ', " +
                   std::to_string(i % 4) + ", 'I:1/" + std::to_string(i) + "', 'd');\n";
    }
    std::string footRows;
    for (int i = 0; i < 60; ++i) {
        footRows += "INSERT INTO FOOT VALUES ('AB', '6ES7 214-" + std::to_string(i) +
                    "', 'b', '1', NULL);\n";
    }
    const std::vector<Case> cases = {
        {"catalog: components and a pin list", std::string(kComponents) + kPinList + relays + pins,
         std::string(kComponents) + kPinList + Relay("KR-1", "O''Neil") + Relay("KR-2", "AB"), 'C'},
        {"PLC data groups", PlcTables() + plcRows,
         PlcTables() + "INSERT INTO S7_DATA VALUES ('1756-IB1', 1, 'other', NULL);\n", 'P'},
        {"footprints", std::string(kFootprints) + footRows,
         std::string(kFootprints) + "INSERT INTO FOOT VALUES ('AB', '6ES7 214-3', 'old', '1', NULL);\n",
         'F'},
    };
    dao::SetImplicitBatchSize(7);
    FaultVfs::Install();
    FaultVfs::sticky = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathU8("src.db"));
        std::filesystem::remove(PathU8("clean.db"));
        ASSERT_TRUE(Make("src.db", c.source));
        ASSERT_TRUE(Make("clean.db", c.dest));
        const long before = static_cast<long>(Dump("clean.db").size());
        auto merge = [&](const std::string& dst) { return MergeBlock(c.block, "src.db", dst); };
        // A clean run: what every run that merged all tables leaves, and how many I/O calls it makes.
        std::filesystem::copy_file(PathU8("clean.db"), PathU8("dst.db"),
                                   std::filesystem::copy_options::overwrite_existing);
        constexpr long kPlenty = 100000000;
        FaultVfs::countdown = kPlenty;
        ASSERT_EQ(merge("dst.db"), 1);
        const long calls = kPlenty - FaultVfs::countdown.load();
        FaultVfs::countdown = -1;
        const Lines full = Dump("dst.db");
        ASSERT_EQ(Manager().blockStatistics.failedTables, 0);
        ASSERT_GT(Manager().blockStatistics.addedRecords, 20);
        ASSERT_EQ(Manager().blockStatistics.addedRecords, static_cast<long>(full.size()) - before);
        ASSERT_GT(calls, 40);
        for (long n = 1; n < calls; n += std::max(1L, calls / 40)) {
            SCOPED_TRACE(n);
            std::filesystem::copy_file(PathU8("clean.db"), PathU8("dst.db"),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(PathU8("dst.db-journal"));
            FaultVfs::hit = false;
            FaultVfs::countdown = n;
            const int result = merge("dst.db");
            FaultVfs::countdown = -1;
            const BlockStatistics& s = Manager().blockStatistics;
            // Opened for writing first, as the next user does: a journal left behind is rolled back.
            EXPECT_TRUE(sqlitecli::Script(PathU8("dst.db"), "PRAGMA integrity_check;\n"));
            const Lines after = Dump("dst.db");
            EXPECT_EQ(s.addedRecords, static_cast<long>(after.size()) - before)
                << "added: what the destination gained";
            if (result == 1 && s.failedTables == 0 && s.failedRecords == 0) {
                EXPECT_EQ(after, full) << "merged in full";
            }
        }
    }
    FaultVfs::sticky = false;
    FaultVfs::Remove();
    dao::SetImplicitBatchSize(1000);
}

}  // namespace
