// CDbMergeDatabase: opening, the validations of the three database kinds and the presence
// checks; a merge database as the sqlite3 tool sees it.

#include <cstdio>

#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::Lines;
using mergetest::Valid;
using mergetest::MergeTest;
using mergetest::T;

// Gathers what one validation call returns and what it writes through its reference parameters.
// Only result has no default of its own; Validate starts from an empty initializer, which makes it
// false.
struct Validation {
    bool result;
    short tableCount = 0;
    LONG recordCount = 0;
    CString invalidTables;
    CDbValidateReportData report;
};

// The method is chosen by the class the database was made with, so a test cannot validate a
// catalog by the PLC rules by mistake. Footprint databases take the default branch.
Validation Validate(CDbMergeDatabase& db, bool countRecords = true, bool repair = false) {
    Validation v{};
    switch (db.getDatabaseClass()) {
        case DbMerge::kCatalogDatabase:
            v.result = db.isValidCatalogDatabase(v.tableCount, v.recordCount, v.invalidTables,
                                                 v.report, countRecords, repair);
            break;
        case DbMerge::kPlcDatabase:
            v.result = db.isValidPlcDatabase(v.tableCount, v.recordCount, v.invalidTables, v.report,
                                             countRecords, repair);
            break;
        default:
            v.result = db.isValidFooDatabase(v.tableCount, v.recordCount, v.invalidTables, v.report,
                                             countRecords, repair);
            break;
    }
    return v;
}

// Make writes the fixture tables to a file and opens that file through CDbMergeDatabase. The third
// constructor argument is true, so errors go to message boxes, which the tests count through
// Boxes().
class DatabaseTest : public MergeTest {
protected:
    // A test that keeps several databases gives each its own name, because the name is the file.
    // The open is checked with EXPECT because ASSERT can only be used in a function returning
    // void.
    std::unique_ptr<CDbMergeDatabase> Make(DbMerge::DatabaseClass cls, const std::vector<Table>& tables,
                                           const std::string& name = "a.mdb") {
        fixtures::MakeDatabase(Path(name), tables);
        auto db = std::make_unique<CDbMergeDatabase>(cls, nullptr, true);
        EXPECT_EQ(db->open(Path(name).c_str(), false, false), 1);
        return db;
    }
};

TEST_F(DatabaseTest, OpenAndExecuteAnswerZeroAfterShowingTheError) {
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    EXPECT_EQ(db.getDatabaseClass(), DbMerge::kCatalogDatabase);
    EXPECT_EQ(db.open(Path("missing.mdb").c_str(), false, false), 0);
    EXPECT_FALSE(db.isExistTable(L"x"));  // not open: shown
    // One box comes from the failed open and one from asking a database that is not open for a
    // table.
    EXPECT_EQ(Boxes().size(), 2u);
    CDbMergeDatabase quiet(DbMerge::kCatalogDatabase, nullptr, false);
    mfc::ClearRecordedMessageBoxes();
    EXPECT_EQ(quiet.open(Path("missing.mdb").c_str(), false, false), 0);
    EXPECT_TRUE(Boxes().empty());
    auto ok = Make(DbMerge::kCatalogDatabase, {fixtures::FamilyDescTable()});
    mfc::ClearRecordedMessageBoxes();
    EXPECT_EQ(ok->execute(L"DELETE * FROM [_FAMILY_DESCRIPTION]"), 1);
    EXPECT_EQ(ok->execute(L"DELETE * FROM [Nope]"), 0);
    // Absence is an ordinary answer here, whereas execute, getTableName and getTableRecordCount
    // treat a missing table as an error.
    EXPECT_FALSE(ok->isExistTable(L"Nope"));  // a missing table is not shown
    EXPECT_TRUE(ok->isExistTable(L"_family_description"));
    CString name = L"kept";
    EXPECT_EQ(ok->getTableName(99, name), 0);
    EXPECT_EQ(name, L"kept");
    LONG count = 7;
    EXPECT_EQ(ok->getTableRecordCount(L"Nope", count), 0);
    EXPECT_EQ(count, 7);
    // The three boxes are the DELETE on Nope, table index 99 and the record count of Nope. The two
    // isExistTable calls add none. A failed call also leaves its output argument alone, hence
    // "kept" and 7.
    EXPECT_EQ(Boxes().size(), 3u);
    ok->close();
    // Closing a database that is already closed must do no harm.
    ok->close();
}

TEST_F(DatabaseTest, EmptyDatabasesAndOnlyHiddenOrSystemTablesAreValid) {
    auto empty = Make(DbMerge::kCatalogDatabase, {}, "empty.mdb");
    Validation v = Validate(*empty);
    EXPECT_TRUE(v.result);
    EXPECT_EQ(v.tableCount, 0);
    EXPECT_TRUE(v.invalidTables.IsEmpty());
    // Two plain columns are no layout that the PLC rules accept, so the result is true only
    // because hidden and system tables are skipped. They are neither counted nor entered in the
    // report.
    Table hidden = fixtures::PlainTable(L"H", 2);
    hidden.attributes = dbHiddenObject;
    Table system = fixtures::PlainTable(L"S", 2);
    system.attributes = dbSystemObject;
    auto only = Make(DbMerge::kPlcDatabase, {hidden, system}, "only.mdb");
    v = Validate(*only);
    EXPECT_TRUE(v.result);
    EXPECT_EQ(v.tableCount, 0);
    EXPECT_TRUE(v.report.valid.empty());
}

TEST_F(DatabaseTest, ACatalogWithPlcOrFootprintTablesIsNotValid) {
    Table parts = fixtures::ComponentTable(L"Parts");
    parts.rows = {{T(L"C1"), T(L"M")}, {T(L"C2"), T(L"M")}};
    Table pins = fixtures::PinListTable();
    // The empty first value leaves RECNUM to the AutoNumber. Manufacturer comes before catalog
    // here, the reverse of the component rows above.
    pins.rows = {{{}, T(L"M"), T(L"C1")}};
    auto db = Make(DbMerge::kCatalogDatabase,
                   {parts, pins, fixtures::PlainTable(L"Short", 5), fixtures::PlcMsgTable(),
                    fixtures::FootprintTable(L"Foot")});
    // PlcMsgTable is kind 10 only in a PLC database; Short and Foot have no catalog kind.
    Validation v = Validate(*db);
    EXPECT_FALSE(v.result);
    // The names come in alphabetical order, not in the order the tables were made (Short, PLC_MSG,
    // Foot).
    EXPECT_EQ(v.invalidTables, L"Foot, PLC_MSG, Short");
    EXPECT_EQ(v.tableCount, 2);
    // Two rows of Parts and one of _PINLIST make 3. Only the two valid tables enter the table
    // count.
    EXPECT_EQ(v.recordCount, 3);
    EXPECT_TRUE(Valid(v.report, L"Parts"));
    EXPECT_FALSE(Valid(v.report, L"Short"));
    // The second line names each missing column up to the shortest component layout: the five
    // present and the ten listed make 15.
    EXPECT_EQ(Lines(v.report, L"Short"),
              (std::vector<std::wstring>{L"\tUnknown Schema: COMPONENT table has less than the minimum of "
                                         L"16 fields. This table will be ignored in the migration.\n",
                                         L"\tThe fields it lacks: MISCELLANEOUS1 (Text), MISCELLANEOUS2 (Text), "
                                         L"ASSEMBLYCODE (Text), ASSEMBLYLIST (Text), ASSEMBLYQUANTITY (Text), "
                                         L"USER1 (Text), USER2 (Text), USER3 (Text), TEXTVALUE (Text), "
                                         L"RECNUM (AutoNumber).\n"}));
    // Switching off the record count leaves recordCount at 0 but still checks and counts the
    // tables.
    Validation uncounted = Validate(*db, false);
    EXPECT_EQ(uncounted.recordCount, 0);
    EXPECT_EQ(uncounted.tableCount, 2);
}

// Each database holds only tables that its own kind accepts, so the validation must pass and count
// them all. In the footprint database the table called PLC_MSG has the footprint layout and passes
// by its columns, not by its name.
TEST_F(DatabaseTest, PlcMessagesAreAllowedInEveryKind) {
    struct Case {
        DbMerge::DatabaseClass cls;
        std::vector<Table> tables;
    } cases[] = {
        {DbMerge::kPlcDatabase,
         {fixtures::PlcMsgTable(), fixtures::PlcStylesTable(), fixtures::PlcManufacturerTable(),
          fixtures::MfgAliasTable(), fixtures::PlcDataTable(L"D1"), fixtures::PlcTable(L"S7")}},
        {DbMerge::kFootprintDatabase,
         {fixtures::FootprintTable(L"PLC_MSG"), fixtures::FootprintTable(L"Any")}},
        {DbMerge::kCatalogDatabase,
         {fixtures::PinListTable(), fixtures::CableWireTable(), fixtures::ListBoxTable(18),
          fixtures::TermPropsTable(), fixtures::XrefGraphicsTable(), fixtures::FamilyDescTable(),
          fixtures::ComponentTable(L"Parts", 15)}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        // The counter gives each case a file of its own: db0.mdb, db1.mdb, db2.mdb.
        auto db = Make(c.cls, c.tables, "db" + std::to_string(n++) + ".mdb");
        Validation v = Validate(*db);
        EXPECT_TRUE(v.result) << win::ToUtf8(v.invalidTables.str());
        EXPECT_EQ(v.tableCount, static_cast<short>(c.tables.size()));
    }
}

// Mended: the PLC and footprint validations fill the caller's collector, so a failed
// validation is reported, never shown as a success.
TEST_F(DatabaseTest, EveryValidationFillsTheCallersCollector) {
    Table badStyles = fixtures::PlcStylesTable();
    // STYLE has to be an Integer, and a Long is not taken in its place. This one column fails the
    // table while PLC_MSG in the same database stays valid.
    badStyles.columns[0] = fixtures::Long(L"STYLE");
    auto plc = Make(DbMerge::kPlcDatabase, {badStyles, fixtures::PlcMsgTable()}, "plc.mdb");
    Validation v = Validate(*plc);
    EXPECT_FALSE(v.result);
    EXPECT_EQ(v.invalidTables, L"PLC_Styles");
    EXPECT_FALSE(Valid(v.report, L"PLC_Styles"));
    EXPECT_TRUE(Valid(v.report, L"PLC_MSG"));
    EXPECT_EQ(Lines(v.report, L"PLC_Styles"),
              std::vector<std::wstring>{L"\tField [STYLE] should be of Type [Integer]\n"});
    auto foot = Make(DbMerge::kFootprintDatabase, {fixtures::PlainTable(L"F4", 4)}, "foot.mdb");
    v = Validate(*foot);
    EXPECT_FALSE(v.result);
    EXPECT_FALSE(Valid(v.report, L"F4"));
    EXPECT_EQ(Lines(v.report, L"F4").size(), 2u) << "the minimum line and the field it lacks";
}

TEST_F(DatabaseTest, ValidationWithRepairFixesTheTablesItCan) {
    Table pins = fixtures::PinListTable();
    // A number column where text is needed is a fault that repair can mend. The row holds 42 so
    // that the conversion of the data can be checked as well as the type.
    pins.columns[2] = fixtures::Long(L"CATALOG");
    pins.rows = {{{}, T(L"M"), COleVariant(static_cast<LONG>(42))}};
    auto db = Make(DbMerge::kCatalogDatabase, {pins});
    Validation v = Validate(*db, true, true);
    EXPECT_TRUE(v.result);
    EXPECT_EQ(mergetest::TypeOf(*db, L"_PINLIST", L"CATALOG"), dbText);
    // The fault and its correction are both reported, so a table can have lines in the report and
    // still be valid.
    EXPECT_EQ(Lines(v.report, L"_PINLIST").size(), 2u);
    CDbMergeRecordSet rs(db.get(), true);
    ASSERT_EQ(rs.openAsSource(L"_PINLIST"), 1);
    CString catalog;
    ASSERT_EQ(rs.getStringValue(L"CATALOG", catalog), 1);
    EXPECT_EQ(catalog, L"42");
}

TEST_F(DatabaseTest, PresenceChecksLookAtTheDetectedKind) {
    auto short5 =
        Make(DbMerge::kCatalogDatabase,
             {fixtures::ListBoxTable(5), fixtures::PinListTable(), fixtures::CableWireTable()},
             "short.mdb");
    // Both list box layouts answer this check: the short one here and the one of 18 fields below,
    // which detection treats as separate kinds.
    EXPECT_TRUE(short5->isExistListBoxDefTable());
    EXPECT_TRUE(short5->isExistPinListTable());
    EXPECT_TRUE(short5->isExistCableWireConductorListTable());
    auto long18 = Make(DbMerge::kCatalogDatabase, {fixtures::ListBoxTable(18)}, "long.mdb");
    EXPECT_TRUE(long18->isExistListBoxDefTable());
    EXPECT_FALSE(long18->isExistPinListTable());
    Table wrongPins = fixtures::PinListTable();
    // The table is still called _PINLIST, but without its record-number column it is not detected
    // as a pin list, and the presence check follows the detection rather than the name.
    wrongPins.columns[0] = fixtures::Text(L"NUM");
    auto wrong = Make(DbMerge::kCatalogDatabase, {wrongPins}, "wrong.mdb");
    EXPECT_FALSE(wrong->isExistPinListTable());
}

TEST_F(DatabaseTest, AMergeDatabaseOpensInTheSqliteTool) {
    Table parts = fixtures::ComponentTable(L"Parts");
    // The apostrophe and the capitals are both used by the queries below, one for quoting and one
    // for comparing without case.
    parts.rows = {{T(L"O'Neil 1"), T(L"M")}};
    Table pins = fixtures::PinListTable();
    pins.columns[1] = fixtures::Long(L"MANUFACTURER");
    auto db = Make(DbMerge::kCatalogDatabase, {parts, pins});
    Validation v = Validate(*db, true, true);  // with a repair, so the file was rebuilt once
    ASSERT_TRUE(v.result);
    // sqlite3 runs as another process, so the database is closed before that process reads the
    // file.
    db->close();
    // The SQL stands inside double quotes for the shell, so its literals need single quotes. Error
    // output is joined to the normal output, which makes a failing command show its message in the
    // comparison.
    auto run = [&](const std::string& sql) {
        std::string command = "sqlite3 -batch '" + PathU8("a.mdb") + "' \"" + sql + "\" 2>&1";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) {
            return std::string("<popen failed>");
        }
        char buf[512];
        // fgets returns at most 511 characters at a time. The pieces are joined, so longer output
        // is not cut.
        while (std::fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
        return out;
    };
    EXPECT_EQ(run("PRAGMA integrity_check"), "ok\n");
    // The tool pads the names into columns, so the spaces are part of the expected text.
    // MSysDaoProperties is the table in which the DAO properties queried below are kept.
    EXPECT_EQ(run(".tables"), "MSysDaoProperties  Parts              _PINLIST         \n");
    // No RECNUM was given for the row, so the 1 comes from the AutoNumber.
    EXPECT_EQ(run("SELECT CATALOG, MANUFACTURER, RECNUM FROM Parts"), "O'Neil 1|M|1\n");
    // The repaired column is a text column of DAO's default size, comparing without case.
    EXPECT_EQ(run("SELECT type FROM pragma_table_info('_PINLIST') WHERE name = 'MANUFACTURER'"),
              "TEXT(255)\n");
    // Text compares without regard to case in any tool.
    EXPECT_EQ(run("SELECT count(*) FROM Parts WHERE CATALOG = 'o''neil 1'"), "1\n");
    EXPECT_EQ(run("SELECT Value FROM MSysDaoProperties WHERE TableName = 'Parts' AND ObjectName = 'CATALOG' "
                  "AND Property = 'AllowZeroLength'"),
              "0\n");
}

}  // namespace
