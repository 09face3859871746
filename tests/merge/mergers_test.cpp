// The table mergers: keys, the catalog-number map, duplicate keys on either side, and the
// bulk statements.
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;
using namespace runtest::report;

// Null text gives an empty variant, which Query later shows as <null>; a literal always gives a
// string, even a number such as a pin list.
COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

// Builds a 19-column component row. Catalog and manufacturer fill slots 0 and 1, with no empty
// leading slot as in Pins and Family. Slots 7 and 8 are the assembly code and list, and columns
// not set here stay empty.
Row Comp(const wchar_t* cat, const wchar_t* mfg, const wchar_t* desc = nullptr,
         const wchar_t* assy = nullptr, const wchar_t* list = nullptr) {
    Row r(19);
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(desc);
    r[7] = V(assy);
    r[8] = V(list);
    return r;
}

// Takes the manufacturer before the catalog, the reverse of Comp, so swapped arguments still
// compile. Slot 0 is the record number and is left for the database to fill; slot 3, the assembly
// code, is empty as well.
Row Pins(const wchar_t* mfg, const wchar_t* cat, const wchar_t* pins) {
    return {COleVariant(), V(mfg),  V(cat),        COleVariant(),
            V(L"COIL"),    V(pins), COleVariant(), COleVariant()};
}

Row Family(const wchar_t* family, const wchar_t* desc) {
    return {COleVariant(), V(family), V(desc)};
}

class MergerTest : public runtest::RunTest {
protected:
    // The temporary stream closes at the end of the statement, so the map is fully on disk before
    // the merge reads it. Each call replaces the earlier map.
    void WriteMap(const std::string& text) { std::ofstream(PathU8("test.map")) << text; }
    // The name goes with a destination called dst.mdb, and the text is there only after a merge.
    std::wstring Log() { return FileText(PathU8("dst.log")); }
};

// The one source row updates the first destination row with its key. The second keeps its own
// description and is reported, not deleted.
TEST_F(MergerTest, TwoDestinationRowsWithOneKeyKeepTheFirstAndGiveOneRecordError) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"new")})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                               {Comp(L"C1", L"M1", L"first"), Comp(L"C1", L"M1", L"second")})});
    // A duplicate key is logged as a record error, yet the run still returns 1.
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"new"}, {L"second"}}));
    const std::wstring log = Log();
    // The leading newline ties the match to the start of a log line.
    const std::wstring error = L"\n" + T(5084) + L": T5040[1][2][PARTS]";
    // This has to stop the test on failure: with npos the next search would start at npos + 1,
    // which wraps to 0.
    ASSERT_NE(log.find(error), std::wstring::npos);
    EXPECT_EQ(log.find(error, log.find(error) + 1), std::wstring::npos) << "one record error";
}

TEST_F(MergerTest, TwoSourceRowsWithOneKeyAddThenUpdateUnlessTheTableIsNewToAFamilyMerge) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                                {Comp(L"C1", L"M1", L"one"), Comp(L"C1", L"M1", L"two")}),
                            fixtures::FamilyDescTable().with(
                                {Family(L"F", L"one"), Family(L"F", L"two")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // The component loop seeks rows of a new table too: the second row overwrites the first.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION FROM PARTS"), (Rows{{L"two"}}));
    // The family loop never seeks in a table this run made: both rows are added.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION FROM _FAMILY_DESCRIPTION ORDER BY RECNUM"),
              (Rows{{L"one"}, {L"two"}}));
    // Into the existing family table the second source row finds the first.
    std::filesystem::remove(PathU8("dst.mdb"));
    // The family table now exists before the run, though it is empty, and that alone switches the
    // seek on.
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::FamilyDescTable()});
    // The selection is shared state that outlives a merge, so it is reset to keep the first run's
    // choices out of the second.
    corvasin::Selection() = corvasin::SelectionFlags();
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION FROM _FAMILY_DESCRIPTION"), (Rows{{L"two"}}));
}

TEST_F(MergerTest, ComponentKeysAndTheRowsTheyLeaveOut) {
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with({
                                                Comp(L"C1", nullptr, L"no manufacturer"),
                                                Comp(L"C2", L"M1", L"code and list", L"A", L"L"),
                                                Comp(L"C3", L"M1", L"dropped by the map"),
                                                Comp(nullptr, L"M1", L"no catalog"),
                                            })});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    // An item with no table part and no values drops the row.
    WriteMap("[Catalog Number Map]\n[M1]\n,C3,,=\n[]\n[]\n");
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("test.map")), 1);
    // Without a key and without a target manufacturer: skipped. A row with a manufacturer is
    // merged even when both assembly code and list are filled.
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT CATALOG, ASSEMBLYCODE, ASSEMBLYLIST FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"C2", L"A", L"L"}, {L"<null>", L"<null>", L"<null>"}}));
    // The four source rows split evenly: C2 and the row without a catalog number arrive, C1 and C3
    // are skipped. A missing catalog number alone does not drop a row.
    EXPECT_EQ(Manager().tableStatistics.skipped, 2);
    // The entry holds just the catalog number when the manufacturer is null; otherwise both are
    // joined, as in "C3, M1" below.
    EXPECT_EQ(Manager().tableStatistics.skippedList[0], L"C1");
    EXPECT_EQ(Manager().tableStatistics.skippedList[1], L"C3, M1");
}

TEST_F(MergerTest, AnItemWithoutAssemblyValuesKeepsTheRowsOwn) {
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with(
                                                {Comp(L"C1", L"M1", L"x", L"A1")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    // The item matches table PARTS, catalog C1 and assembly code A1, and gives only a new catalog
    // number. Nothing replaces the assembly code, so A1 must survive.
    WriteMap("[Catalog Number Map]\n[M1]\nPARTS,C1,A1,=NEW\n[]\n[]\n");
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("test.map")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, ASSEMBLYCODE FROM PARTS"),
              (Rows{{L"NEW", L"A1"}}));
    // Merged again, the row is found under the key it was written with.
    corvasin::Selection() = corvasin::SelectionFlags();
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("test.map")), 1);
    // Looking the row up as C1 would miss NEW and add a second row, making the count 2.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT COUNT(*) FROM PARTS"), (Rows{{L"1"}}));
    // The first run started from an empty destination and could only add, so this update belongs
    // to the second.
    EXPECT_EQ(Manager().tableStatistics.updated, 1);
}

// The row is written once under its own number C1 and once for each matching item, as X1 and X2. A
// mapped component row differs: it arrives only under its new number.
TEST_F(MergerTest, APinListRowMatchedByTwoItemsIsMergedThreeTimes) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::PinListTable().with({Pins(L"M1", L"C1", L"1;2")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    // The two items name different tables, but a pin list row matches on manufacturer and catalog,
    // so both apply.
    WriteMap("[Catalog Number Map]\n[M1]\nPARTS,C1,,=X1\nOTHER,C1,,=X2\n[]\n[]\n");
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("test.map")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT MANUFACTURER, CATALOG, PINLIST FROM _PINLIST ORDER BY CATALOG"),
              (Rows{{L"M1", L"C1", L"1;2"}, {L"M1", L"X1", L"1;2"}, {L"M1", L"X2", L"1;2"}}));
    EXPECT_EQ(Manager().tableStatistics.added, 3);
}

// Under the keep method a layout conversion leaves the pin list of a kept row as it is, as a
// merge of equal layouts does; new rows arrive converted.
TEST_F(MergerTest, AConversionKeepsTheRowsTheMethodKeeps) {
    // A row of the 12-column layout, with its pins spread over slots 5 and 6 where the 8-column
    // layout has one pin list.
    auto pins12 = [](const wchar_t* cat, const wchar_t* pins) {
        return Row{COleVariant(), V(L"M1"), V(cat),        COleVariant(),
                   V(L"COIL"),    V(pins),  V(L"more"),    COleVariant(),
                   COleVariant(), V(L"P"),  COleVariant(), COleVariant()};
    };
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::PinListTable(L"_PINLIST", 12)
                                .with({pins12(L"C1", L"new"), pins12(L"C2", L"added")})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::PinListTable(L"_PINLIST", 8).with({Pins(L"M1", L"C1", L"kept")})});
    // All four options off selects the keep method. It must be set before the merge, which runs on
    // this same manager.
    Manager().SetOptions(false, false, false, false);
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // C2 is new, so its pin columns "added" and "more" are joined with a semicolon. C1 exists and
    // stays "kept" instead of becoming "new;more".
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, PINLIST FROM _PINLIST ORDER BY RECNUM"),
              (Rows{{L"C1", L"kept"}, {L"C2", L"added;more"}}));
}

// C1 is in both databases and is replaced, C2 is only in the source and is added, and C9 is only
// in the destination and must survive.
TEST_F(MergerTest, BulkStatementsReplaceTheRowsOfTheSourcesKeys) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                                {Comp(L"C1", L"M1", L"new"), Comp(L"C2", L"M1", L"added")}),
                            fixtures::ComponentTable(L"EMPTY"),
                            fixtures::FamilyDescTable().with({Family(L"F", L"f")})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                                {Comp(L"C1", L"M1", L"old"), Comp(L"C9", L"M9", L"kept")}),
                            fixtures::ComponentTable(L"EMPTY").with({Comp(L"E", L"M", L"e")})});
    // The bulk manager is driven directly, so the paths and the catalog selection that follow have
    // to be set by hand before mergeDatabases.
    CDbMergeManager& m = Manager(true);
    m.options.catalogSource = Path("src.mdb");
    m.options.catalogDestination = Path("dst.mdb");
    corvasin::Selection().catalog = 1;
    ASSERT_EQ(m.mergeDatabases(false, false, L""), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY CATALOG"),
              (Rows{{L"C1", L"new"}, {L"C2", L"added"}, {L"C9", L"kept"}}));
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG FROM EMPTY"), (Rows{{L"E"}}))
        << "an empty source runs nothing";
    // The destination starts without this table, so the bulk run has to create it as well as fill
    // it.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT FAMILY FROM _FAMILY_DESCRIPTION"), (Rows{{L"F"}}));
    // No backup of the source and no row counts in bulk mode.
    EXPECT_FALSE(Exists(PathU8("src.bak")));
    // The count stays 0 although C2 and F were added, so in this mode it does not tell whether
    // anything was merged.
    EXPECT_EQ(m.blockStatistics.addedRecords, 0);
    EXPECT_EQ(m.blockStatistics.failedTables, 0);
}

}  // namespace
