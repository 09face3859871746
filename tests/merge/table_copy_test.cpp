// The table copy: the fields a destination gets or is fitted to, field maps, the component
// copy's block names and symbols, and the tables the run passes over or fails.
#include "merge/db_merge_database.h"
#include "merge/db_merge_table.h"
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;

// Builds a small source and destination database for a test, runs the catalog merge and reads the
// destination back through queries, column lists, the log and the manager's counters. V turns a
// null pointer into an empty variant, which stands for NULL, and a non-null one into a text; Comp
// puts such values into component rows by column position. The manager and the selection are
// shared between runs, so tests that merge in a loop reset the selection and rebuild the
// destination on each pass. One test calls the table copy directly in place of a whole run.
COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

// Fills CATALOG (0) and MFG (1) and leaves the other values empty. The count must match the
// table's layout: ComponentTable(name, 15) has its RECNUM at index 15, so its rows need 16 values.
// At least 2 are required for the two assignments.
Row Comp(const wchar_t* cat, const wchar_t* mfg, int columns = 19) {
    Row r(static_cast<size_t>(columns));
    r[0] = V(cat);
    r[1] = V(mfg);
    return r;
}

class TableCopyTest : public runtest::RunTest {
protected:
    void WriteMap(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the map is
        // complete on disk before a merge opens it.
        std::ofstream(PathU8(name)) << text;
    }
    // An entry of Columns reads "NAME type size". The text before the first space is compared with
    // the name, and an empty result means that the table has no such column.
    std::wstring ColumnOf(const std::wstring& db, const std::wstring& table, const std::wstring& name) {
        for (const auto& c : Columns(db, table)) {
            if (c.substr(0, c.find(L' ')) == name) return c;
        }
        return L"";
    }
    bool HasTable(const std::wstring& db, const std::wstring& name) {
        auto t = TableNames(db);
        return std::find(t.begin(), t.end(), name) != t.end();
    }
};

TEST_F(TableCopyTest, AssemblyColumnsHoldAtLeastSixtyCharacters) {
    Table source = fixtures::ComponentTable(L"PARTS");
    // PARTS is missing from the destination and takes the create path, where the source's 40 must
    // be raised to 60. OTHER exists on both sides and takes the alter path, from 50 to 60.
    source.column(L"ASSEMBLYCODE").size = 40;
    source.with({Comp(L"C1", L"M1")});
    Table other = fixtures::ComponentTable(L"OTHER");
    Table dest = fixtures::ComponentTable(L"OTHER");
    dest.column(L"ASSEMBLYLIST").size = 50;
    fixtures::MakeDatabase(Path("src.mdb"), {source, other});
    fixtures::MakeDatabase(Path("dst.mdb"), {dest});
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // The 10 is dbText and the 60 is the column size.
    EXPECT_EQ(ColumnOf(Path("dst.mdb"), L"PARTS", L"ASSEMBLYCODE"), L"ASSEMBLYCODE 10 60") << "created";
    EXPECT_EQ(ColumnOf(Path("dst.mdb"), L"OTHER", L"ASSEMBLYLIST"), L"ASSEMBLYLIST 10 60") << "altered";
}

// A component's text column fits a wider source by ALTER; a column of another type, a Memo
// included (only pin lists and terminal properties take Text and Memo for each other), fails
// the table with entry 5045 and is left as it is.
TEST_F(TableCopyTest, ANarrowerTextColumnIsWidenedAnotherTypeFailsTheTable) {
    Table source = fixtures::ComponentTable(L"PARTS");
    source.column(L"QUERY1").size = 100;
    source.with({Comp(L"C1", L"M1")});
    fixtures::MakeDatabase(Path("src.mdb"), {source});
    struct Case {
        short type;
        LONG size;
        // 1 when the table is expected to merge and 0 when it is expected to fail. The counters
        // and the log check below are both derived from it.
        int result;
        const wchar_t* after;
    } cases[] = {
        {dbText, 50, 1, L"QUERY1 10 100"},
        {dbMemo, 0, 0, L"QUERY1 12 0"},
        {dbLong, 4, 0, L"QUERY1 4 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Table dest = fixtures::ComponentTable(L"PARTS");
        dest.column(L"QUERY1").type = c.type;
        dest.column(L"QUERY1").size = c.size;
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(Path("dst.mdb"), {dest});
        // The selection outlives a run, so it goes back to its defaults before the next pass.
        corvasin::Selection() = corvasin::SelectionFlags();
        // The run returns 1 even in the cases where its one table fails. The failure shows in the
        // counters and the log, not in the result.
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
        EXPECT_EQ(Manager().blockStatistics.mergedTables, c.result);
        // The source holds a single table, so merged and failed must add up to 1.
        EXPECT_EQ(Manager().blockStatistics.failedTables, 1 - c.result);
        EXPECT_EQ(ColumnOf(Path("dst.mdb"), L"PARTS", L"QUERY1"), c.after);
        // The leading newline ties the match to the start of a log line, and QUERY1 ties it to the
        // column that did not fit.
        const bool mismatch = FileText(PathU8("dst.log")).find(L"\n" + T(5082) + L": T5045[QUERY1]") !=
                              std::wstring::npos;
        EXPECT_EQ(mismatch, c.result == 0);
    }
}

TEST_F(TableCopyTest, ATerminalPropertySourceWithoutTheJumperGetsItAsTheTenthColumn) {
    Table source = fixtures::TermPropsTable();
    // Nine columns remain, which is why the row below has nine values. Its first one, the record
    // number, is left empty.
    source.columns.pop_back();  // no INTERNALJUMPER
    source.with({{COleVariant(), V(L"M1"), V(L"C1"), COleVariant(), V(L"T"), V(L"p"), V(L"6"),
                  V(L"7"), V(L"8")}});
    fixtures::MakeDatabase(Path("src.mdb"), {source});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    const auto columns = Columns(Path("dst.mdb"), L"_TERMPROPS");
    ASSERT_EQ(columns.size(), 10u);
    // Index 9 is the tenth column, added behind the nine that came from the source.
    EXPECT_EQ(columns[9], L"INTERNALJUMPER 10 255");
    // P8 is the last column the source does have. Its value must stay in place, and the added
    // column has nothing to hold but NULL.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT P8, INTERNALJUMPER FROM _TERMPROPS"),
              (Rows{{L"8", L"<null>"}}));
}

TEST_F(TableCopyTest, AFieldMapIsAppliedUnlessItMovesAKeyColumn) {
    Row row = Comp(L"C1", L"M1");
    // Row positions count from 0, while the numbers in the map file count from 1: QUERY1 is row[3]
    // here and column 4 in the map, and CATALOG is column 1.
    row[3] = V(L"first query");
    row[4] = V(L"second query");
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with({row}),
                                             fixtures::ComponentTable(L"KEYS").with({row})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::ComponentTable(L"PARTS"), fixtures::ComponentTable(L"KEYS")});
    // QUERY1 and QUERY2 swap in PARTS; KEYS's entry would move CATALOG and is dropped.
    WriteMap("fields.map",
             "[Table Map]\nNONE=NONE\n[]\n[Field Map]\nPARTS,4,5=5,4\nKEYS,1,4=4,1\n[]\n");
    // Both tables are in one run, so a dropped entry for KEYS must not take the valid entry for
    // PARTS with it.
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("fields.map")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, QUERY1, QUERY2 FROM PARTS"),
              (Rows{{L"C1", L"second query", L"first query"}}));
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, QUERY1, QUERY2 FROM KEYS"),
              (Rows{{L"C1", L"first query", L"second query"}}));
    // The refused entry is taken out of the manager's map as well, not merely passed over during
    // the copy.
    EXPECT_EQ(Manager().fieldMap.count(L"KEYS"), 0u);
    EXPECT_EQ(Manager().fieldMap.count(L"PARTS"), 1u);
}

TEST_F(TableCopyTest, TheBlockNameListGrowsOnlyByTablesItsPatternsDoNotMatch) {
    Row existing = Comp(L"C1", L"M1");
    // Position 15 is XQBLKNAM in the long layout. The symbol column is left empty, so the symbols
    // read at the end were all produced by the merge.
    existing[15] = V(L"A*,B1");
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"ALL").with({existing})});
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"A7", 15).with({Comp(L"C1", L"M1", 16)}),
                            fixtures::ComponentTable(L"C3", 15).with({Comp(L"C1", L"M1", 16)})});
    // Two source tables go into one destination table. Their layout ends with RECNUM at 15 and has
    // no XQBLKNAM, so the block name comes from the table's own name.
    WriteMap("all.map", "[Table Map]\nA7=ALL\nC3=ALL\n[]\n");
    // The existing list "A*,B1" is tested against each source table's name. C3 matches neither
    // pattern and becomes a third entry, and each entry then yields an H and a V symbol, as B1
    // gives HB1 and VB1.
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("all.map")), 1);
    // A7 matches A*; C3 is appended. The symbols follow the block names.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT XQBLKNAM, SYMBOL2D FROM [ALL]"),
              (Rows{{L"A*,B1,C3", L"HA*|VA*|HB1|VB1|HC3|VC3"}}));
    // Both source rows have the key of the one existing row, so that row is updated twice and
    // counted twice.
    EXPECT_EQ(Manager().blockStatistics.updatedRecords, 2);
}

// An empty text of the source becomes NULL in a column that refuses zero-length texts or is
// not required, and stays empty only in a required column that takes them; in an added row
// and in an updated one, in component tables and in pin lists (their own record copy).
TEST_F(TableCopyTest, AnEmptyTextStaysEmptyOnlyWhereTheColumnIsRequiredAndTakesIt) {
    // Takes the table by value and returns the changed copy, so calls can be nested to give
    // different columns different flags.
    auto zeroLength = [](Table t, std::initializer_list<const wchar_t*> names, bool required) {
        for (const wchar_t* name : names) {
            t.column(name).allowZeroLength = true;
            // The flag can only be raised here. Passing false keeps whatever the fixture set and
            // does not make a required column optional.
            t.column(name).required = t.column(name).required || required;
        }
        return t;
    };
    // C1 is new to the destination and C2 is already there, so one run covers both the insert and
    // the update.
    Row added = Comp(L"C1", L"M1");
    Row updated = Comp(L"C2", L"M1");
    for (Row* r : {&added, &updated}) {
        (*r)[2] = V(L"");   // DESCRIPTION: the destination takes zero-length texts, not required
        (*r)[3] = V(L"");   // QUERY1: the destination refuses them
        (*r)[10] = V(L"");  // USER1: required and takes them
    }
    Row before = Comp(L"C2", L"M1");
    // The old values are not empty, so a NULL or an empty text found later proves that the update
    // wrote the column and did not skip it.
    before[2] = V(L"old");
    before[3] = V(L"old");
    before[10] = V(L"old");
    Table pins = fixtures::PinListTable();
    // Sized from the fixture's own columns, so every position not set below stays NULL.
    Row pin(pins.columns.size());
    pin[1] = V(L"M1");
    pin[2] = V(L"C1");
    pin[4] = V(L"");  // COILPINS: refused in the destination
    pin[5] = V(L"");  // PINLIST (a Memo): required there and taken
    fixtures::MakeDatabase(Path("src.mdb"),
                           {zeroLength(fixtures::ComponentTable(L"PARTS"),
                                       {L"DESCRIPTION", L"QUERY1", L"USER1"}, false)
                                .with({added, updated}),
                            zeroLength(pins, {L"COILPINS", L"PINLIST"}, false).with({pin})});
    Table destPins = zeroLength(fixtures::PinListTable(), {L"PINLIST"}, true);
    // Set outright and not left to the fixture's default, because the expected NULL in COILPINS
    // rests on it.
    destPins.column(L"COILPINS").allowZeroLength = false;
    fixtures::MakeDatabase(Path("dst.mdb"), {zeroLength(zeroLength(fixtures::ComponentTable(L"PARTS"),
                                                                   {L"DESCRIPTION"}, false),
                                                        {L"USER1"}, true)
                                                 .with({before}),
                                             destPins});
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT CATALOG, DESCRIPTION, QUERY1, USER1 FROM PARTS ORDER BY CATALOG"),
              (Rows{{L"C1", L"<null>", L"<null>", L""}, {L"C2", L"<null>", L"<null>", L""}}));
    // One pin row shows both outcomes: COILPINS turns into NULL, and PINLIST keeps its empty text.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, COILPINS, PINLIST FROM _PINLIST"),
              (Rows{{L"C1", L"<null>", L""}}));
}

TEST_F(TableCopyTest, UserTextAndWebColumnsOfAnExistingRowAreKeptWhenAsked) {
    Row newer = Comp(L"C1", L"M1");
    newer[2] = V(L"new");
    newer[10] = V(L"new user");
    newer[13] = V(L"new text");
    newer[14] = V(L"new web");
    Row older = Comp(L"C1", L"M1");
    older[2] = V(L"old");
    older[10] = V(L"old user");
    older[13] = V(L"old text");
    older[14] = V(L"old web");
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with({newer})});
    struct Case {
        bool user, text, web;
        // Expected DESCRIPTION, USER1, TEXTVALUE and WEBLINK. The first is "new" in every case,
        // which proves that the row was updated even where other columns were kept.
        std::vector<std::wstring> row;
    } cases[] = {
        {false, false, false, {L"new", L"new user", L"new text", L"new web"}},
        {true, false, false, {L"new", L"old user", L"new text", L"new web"}},
        {false, true, true, {L"new", L"new user", L"old text", L"old web"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(PathU8("dst.mdb"));
        // The merge overwrites the older row, so each pass needs a fresh destination. The source
        // is built once and reused.
        fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"PARTS").with({older})});
        corvasin::Selection() = corvasin::SelectionFlags();
        // The last three arguments keep the existing USER1, TEXTVALUE and WEBLINK in that order.
        // They have to be set before the run that copies the rows.
        Manager().SetOptions(true, c.user, c.text, c.web);
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION, USER1, TEXTVALUE, WEBLINK FROM PARTS"),
                  (Rows{c.row}));
    }
}

// A destination of the short layout (no WEBLINK) takes rows of every longer layout; the
// optional columns it lacks are left out.
TEST_F(TableCopyTest, AShortDestinationTakesRowsOfEveryLongerLayout) {
    // The number is the index of RECNUM, so the rows have one value more: 16, 17 and 19.
    for (int recnum : {15, 16, 18}) {
        SCOPED_TRACE(recnum);
        Row row = Comp(L"C1", L"M1", recnum + 1);
        row[13] = V(L"text");
        row[14] = V(L"http://web");
        std::filesystem::remove(PathU8("src.mdb"));
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(Path("src.mdb"),
                               {fixtures::ComponentTable(L"PARTS", recnum).with({row})});
        // In this layout index 14 is RECNUM, whereas in the source it is WEBLINK. Copying by plain
        // position would put the web address into the record number.
        fixtures::MakeDatabase(Path("dst.mdb"),
                               {fixtures::ComponentTable(L"PARTS", 14).with({Comp(L"C0", L"M0", 15)})});
        corvasin::Selection() = corvasin::SelectionFlags();
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
        EXPECT_EQ(Manager().blockStatistics.mergedTables, 1);
        EXPECT_EQ(Manager().blockStatistics.failedTables, 0);
        // The existing row has number 1 and the added one gets 2, so the source's own record
        // number is not carried over.
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, TEXTVALUE, RECNUM FROM PARTS ORDER BY RECNUM"),
                  (Rows{{L"C0", L"<null>", L"1"}, {L"C1", L"text", L"2"}}));
        EXPECT_EQ(Columns(Path("dst.mdb"), L"PARTS").size(), 15u) << "the layout stays";
        // The columns left out must not be logged as errors, so the log holds no such entry at
        // all.
        EXPECT_EQ(FileText(PathU8("dst.log")).find(T(5082)), std::wstring::npos);
    }
}

TEST_F(TableCopyTest, ListBoxTablesAreMergedOnlyInAnExclusiveRun) {
    Table wires = fixtures::CableWireTable();
    wires.with({{V(L"W1"), V(L"M1"), V(L"1"), V(L"RED")}});
    Table boxes = fixtures::ListBoxTable();
    boxes.with({{V(L"E1"), V(L"M1"), V(L"x"), V(L"y")}});
    fixtures::MakeDatabase(Path("src.mdb"), {wires, boxes});
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive);
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(Path("dst.mdb"), {});
        corvasin::Selection() = corvasin::SelectionFlags();
        // The fifth argument selects the exclusive run. The two empty texts before it leave the
        // optional names unset.
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", exclusive), 1);
        const BlockStatistics& s = Manager().blockStatistics;
        // Leaving the list box table out of an ordinary run is not a failure.
        EXPECT_EQ(s.failedTables, 0);
        // The destination starts empty, so each merged table is a created one: the wire table in
        // both passes, and the list box table as the second in the exclusive pass.
        EXPECT_EQ(s.createdTables, exclusive ? 2 : 1);
        EXPECT_EQ(HasTable(Path("dst.mdb"), L"_LISTBOX_DEF"), exclusive);
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, COLOR FROM _W0_CBLWIRES"),
                  (Rows{{L"W1", L"RED"}}));
    }
}

// Kinds 0 and 10 have no merger; the run never hands them to the table copy, which fails
// them before the destination gets a field.
TEST_F(TableCopyTest, AKindWithoutAMergerFailsBeforeTheDestinationIsTouched) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::PlcMsgTable().with({{COleVariant(), V(L"M"), V(L"T")}})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    CDbMergeDatabase source(DbMerge::kPlcDatabase, nullptr, true);
    CDbMergeDatabase dest(DbMerge::kPlcDatabase, nullptr, true);
    ASSERT_TRUE(source.open(Path("src.mdb").c_str(), true, false));
    ASSERT_TRUE(dest.open(Path("dst.mdb").c_str(), false, false));
    CDbMergeTable sourceTable(&source, true);
    CDbMergeTable destTable(&dest, true);
    CDbValidateReportData scratch;
    ASSERT_EQ(sourceTable.open(L"PLC_MSG", scratch, false), 1);
    ASSERT_EQ(sourceTable.getTableType(), DbMerge::kPlcMessages);
    // create only begins a definition. Nothing reaches the database before append, which is why
    // the table list can be empty at the end.
    ASSERT_EQ(destTable.create(L"PLC_MSG"), 1);
    CDbMergeManager& m = Manager();
    // The direct call below bypasses the run, so the test sets the current table names itself.
    m.currentSourceTable = m.currentDestTable = L"PLC_MSG";
    EXPECT_EQ(m.overwriteTable(sourceTable, destTable, true), 0);
    // The tables hold pointers to their databases and are closed first. The databases are closed
    // before the file is read again.
    destTable.close();
    sourceTable.close();
    dest.close();
    source.close();
    EXPECT_TRUE(TableNames(Path("dst.mdb")).empty());
}

TEST_F(TableCopyTest, ADestinationOfAnotherKindFailsAndStaysAsItWas) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1")})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::FamilyDescTable().with({{COleVariant(), V(L"F"), V(L"D")}})});
    // The map is what brings the two kinds together, by sending a component table to a family
    // description table.
    WriteMap("family.map", "[Table Map]\nPARTS=_FAMILY_DESCRIPTION\n[]\n");
    // Taken before the merge, so the comparison below can show that no column was added or
    // altered.
    const std::vector<std::wstring> columns = Columns(Path("dst.mdb"), L"_FAMILY_DESCRIPTION");
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("family.map")), 1);
    EXPECT_EQ(Manager().blockStatistics.failedTables, 1);
    // The list names the destination table and not the source table PARTS.
    EXPECT_EQ(Manager().blockStatistics.failedList[0], L"_FAMILY_DESCRIPTION");
    EXPECT_EQ(Columns(Path("dst.mdb"), L"_FAMILY_DESCRIPTION"), columns);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT FAMILY FROM _FAMILY_DESCRIPTION"), (Rows{{L"F"}}));
}

// Their reason is in the source's validation report; they are not merged, and as their rows did
// not go over they fail the block, whatever kind they are.
TEST_F(TableCopyTest, TablesInTheSourcesInvalidListAreNotMergedAndCounted) {
    struct Case {
        const char* what;
        Table table;
        short skipped;
        short failed;
    };
    // Three plain columns that fit no known kind, with a row in them so that there is data which
    // does not go over.
    Table junk = fixtures::PlainTable(L"JUNK", 3);
    junk.with({{V(L"a"), V(L"b"), V(L"c")}});
    Table styles = fixtures::PlcStylesTable();
    const Case cases[] = {
        {"a table of no kind", junk, 0, 1},
        {"a PLC table in a catalog", styles, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(PathU8("src.mdb"));
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(Path("src.mdb"), {c.table, fixtures::ComponentTable(L"PARTS").with(
                                                              {Comp(L"C1", L"M1")})});
        fixtures::MakeDatabase(Path("dst.mdb"), {});
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
        const BlockStatistics& s = Manager().blockStatistics;
        // PARTS is still created, so an invalid table does not stop the rest of the run.
        EXPECT_EQ(s.createdTables, 1);
        EXPECT_EQ(s.skippedTables, c.skipped);
        EXPECT_EQ(s.failedTables, c.failed);
        if (c.failed == 1) {
            // The size is asserted first because the next line reads element 0.
            ASSERT_EQ(s.failedList.GetSize(), 1);
            EXPECT_EQ(std::wstring(s.failedList[0]), c.table.name);
        }
        EXPECT_FALSE(HasTable(Path("dst.mdb"), c.table.name));
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG FROM PARTS"), (Rows{{L"C1"}}));
    }
}

}  // namespace
