// The footprint, cable-wire, list-box and cross-reference mergers, and the removal of a
// manufacturer's table from a footprint database.
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;
using namespace runtest::report;

// A null text becomes an empty variant, a cell without a value, which differs from a cell holding
// an empty text.
COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

// Fills the first four columns, with SCALE fixed at "1". The record number column that follows
// gets no value.
Row Foot(const wchar_t* mfg, const wchar_t* cat, const wchar_t* block) {
    return {V(mfg), V(cat), V(block), V(L"1")};
}
// The catalog number comes first here and the manufacturer second, the other way round from Foot.
// A null "no" leaves the third key part without a value.
Row Wire(const wchar_t* cat, const wchar_t* mfg, const wchar_t* no, const wchar_t* color) {
    return {V(cat), V(mfg), V(no), V(color)};
}
// The leading empty cell is the record number. The rows then carry 1, 2 and so on in the order
// given, which the RECNUM checks below rely on.
Row Xref(const wchar_t* name, const wchar_t* kind, const wchar_t* block, const wchar_t* graphics) {
    return {COleVariant(), V(name), V(kind), V(block), V(graphics)};
}

class FootprintMergerTest : public runtest::RunTest {
protected:
    // The selection is shared state reached by reference, so it is reset before the run; otherwise
    // flags set earlier would still apply. Only the source and destination paths are filled in,
    // and 1 is the result of a completed run.
    int MergeFootprint(const std::wstring& src, const std::wstring& dst) {
        corvasin::Selection() = corvasin::SelectionFlags();
        return Manager().merge(src.c_str(), L"", L"", dst.c_str(), L"", L"", L"", true, 0, 0, 1, 0,
                               L"");
    }
    // Resets the same shared selection, then merges the fixed pair src.mdb and dst.mdb. Tests
    // therefore prepare these two names and may call it repeatedly.
    int Catalog(const std::wstring& map = L"") {
        corvasin::Selection() = corvasin::SelectionFlags();
        return MergeCatalog(Path("src.mdb"), Path("dst.mdb"), map);
    }
    // The old file is removed so that no table or record number of an earlier pass survives.
    // Removing a file that is not there is no error, so the first call works as well.
    void Remake(const std::string& name, const std::vector<Table>& tables) {
        std::filesystem::remove(PathU8(name));
        fixtures::MakeDatabase(Path(name), tables);
    }
};

TEST_F(FootprintMergerTest, AWholeRunFindsRowsByTheirTwoKeyColumnsUnderTheFootprintMethod) {
    // One row for each outcome: M1,C1 exists in the destination, M2,C9 does not, and the third has
    // no manufacturer to be found by. NEWFOOT is missing from the destination altogether.
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::FootprintTable(L"FOOT").with(
                                {Foot(L"M1", L"C1", L"new"), Foot(L"M2", L"C9", L"added"),
                                 Foot(nullptr, L"C5", L"no key")}),
                            fixtures::FootprintTable(L"NEWFOOT").with({Foot(L"M7", L"C7", L"b7")})});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::FootprintTable(L"FOOT").with(
                               {Foot(L"M1", L"C1", L"old"), Foot(L"M1", L"C2", L"kept")})});
    // With method 1 the three FOOT rows give 1 updated, 1 added and 1 skipped (the row without a
    // key). With method 0 the matching row is kept instead, so 0 are updated and 2 skipped. M2,C9
    // is added either way.
    struct Case {
        int method;
        Rows foot;
        long updated;
        std::vector<std::wstring> updatedList;
        long skipped;
    } cases[] = {
        {1, {{L"M1", L"C1", L"new"}, {L"M1", L"C2", L"kept"}, {L"M2", L"C9", L"added"}}, 1, {L"M1,C1"}, 1},
        {0, {{L"M1", L"C1", L"old"}, {L"M1", L"C2", L"kept"}, {L"M2", L"C9", L"added"}}, 0, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Each case works on a new copy, so the second does not see the rows the first one wrote.
        std::filesystem::copy_file(PathU8("dst.mdb"), PathU8("work.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        Manager().options.footprintMethod = c.method;
        // The opposite value makes a mix-up visible: if the catalog method were read, the M1,C1
        // row would end with the other case's block.
        Manager().options.catalogMethod = 1 - c.method;  // never read by this merge
        ASSERT_EQ(MergeFootprint(Path("src.mdb"), Path("work.mdb")), 1);
        EXPECT_EQ(Query(Path("work.mdb"),
                        L"SELECT MANUFACTURER, CATALOG, BLOCK FROM FOOT ORDER BY RECNUM"),
                  c.foot);
        // The destination had no such table, so the merge has to create it and then copy its
        // single row.
        EXPECT_EQ(Query(Path("work.mdb"), L"SELECT MANUFACTURER, BLOCK, SCALE FROM NEWFOOT"),
                  (Rows{{L"M7", L"b7", L"1"}}));
        std::wstring expected;
        // The expected log follows the table order the source database itself reports, so the test
        // does not depend on which table comes first.
        for (const std::wstring& t : TableNames(Path("src.mdb"))) {
            if (t == L"FOOT") {
                expected += TableHeading(t, t, 5101) +
                            TableSummary({3, 2, c.updated, 1, c.skipped, 0, c.updatedList});
            } else {
                expected += TableHeading(t, t, 5101) + TableSummary({1, 0, 0, 1, 0, 0});
            }
        }
        // The last six numbers are the sums over both tables: 3+1 source rows, 2+0 destination
        // rows, the updated ones, 1+1 added, the skipped ones and no failed one.
        expected += Summary({2, 1, 1, 0, 0, 4, 2, c.updated, 2, c.skipped, 0});
        // The log stands beside the destination under its base name: work.mdb gives work.log.
        EXPECT_EQ(Tables(FileText(PathU8("work.log"))), expected);
        EXPECT_TRUE(Boxes().empty());
    }
}

// The copy left out the last column, taken to be the record number: with a column after it,
// that column was lost and the record number written (refused: every row failed).
TEST_F(FootprintMergerTest, EveryColumnButTheRecordNumberIsCopied) {
    Table wide = fixtures::FootprintTable(L"FOOT");
    wide.columns.push_back(fixtures::Text(L"NOTE"));
    // Copied before the row is put in, because with() changes the table it is called on. "wide"
    // stays without rows and serves as the destination.
    Table source = wide;
    // The fifth cell is the record number, left empty, and the sixth is NOTE. The record number
    // thus stands in the middle, not at the end.
    source.with({{V(L"M1"), V(L"C1"), V(L"b"), V(L"2"), COleVariant(), V(L"note")}});
    fixtures::MakeDatabase(Path("src.mdb"), {source});
    fixtures::MakeDatabase(Path("dst.mdb"), {wide});
    ASSERT_EQ(MergeFootprint(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, SCALE, NOTE FROM FOOT"),
              (Rows{{L"C1", L"2", L"note"}}));
    EXPECT_EQ(Manager().blockStatistics.failedRecords, 0);
}

// The footprint block reads the footprint lookup map beside the run's map file, however the
// path of that file is written: with "\\" or with "/" (the engine takes both).
TEST_F(FootprintMergerTest, TheFootprintBlockReadsTheLookupMapBesideTheMapFile) {
    // The two maps send FOOT to different names, so the name of the resulting table tells which
    // map was read. Both temporary streams close at the end of their statements, so the files are
    // complete before the merge opens them.
    std::ofstream(PathU8("cat.map")) << "[Table Map]\nFOOT=FROM_CATALOG_MAP\n[]\n";
    std::ofstream(PathU8("corvasinutil_footprint_lookup.map"))
        << "[Table Map]\nFOOT=FROM_LOOKUP_MAP\n[]\n";
    std::wstring windows;
    ASSERT_EQ(win::FullWindowsPath(Path("cat.map"), &windows), ERROR_SUCCESS);
    // Without a backslash in the converted path, both passes of the loop would try the same way of
    // writing it.
    ASSERT_NE(windows.find(L'\\'), std::wstring::npos);
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::FootprintTable(L"FOOT").with({Foot(L"M1", L"C1", L"b")})});
    for (const std::wstring& map : {Path("cat.map"), windows}) {
        SCOPED_TRACE(win::ToUtf8(map));
        // An empty database, so the one table found afterwards must come from this pass.
        Remake("dst.mdb", {});
        corvasin::Selection() = corvasin::SelectionFlags();
        ASSERT_EQ(Manager().merge(Path("src.mdb").c_str(), L"", L"", Path("dst.mdb").c_str(), L"",
                                  map.c_str(), L"", true, 0, 0, 1, 0, L""),
                  1);
        EXPECT_EQ(TableNames(Path("dst.mdb")), std::vector<std::wstring>{L"FROM_LOOKUP_MAP"});
        // The option ends up naming the lookup map, although cat.map was the file passed in.
        EXPECT_TRUE(Manager().options.mapFile.str().ends_with(L"corvasinutil_footprint_lookup.map"))
            << win::ToUtf8(Manager().options.mapFile.str());
    }
}

TEST_F(FootprintMergerTest, CableWiresFollowTheVendorAndCatalogNumberMaps) {
    // The subsection is named by the source manufacturer M1, not by its mapped name M9. The row W1
    // of M1 therefore becomes W2 of M9, while M5 appears in no map and keeps its names.
    std::ofstream(PathU8("wires.map"))
        << "[Vendor Map]\nM1=M9\n[]\n[Catalog Number Map]\n[M1]\n_W0_CBLWIRES,W1,,=W2\n[]\n[]\n";
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::CableWireTable().with(
                               {Wire(L"W1", L"M1", L"1", L"RED"), Wire(L"W5", L"M5", L"1", L"BLUE"),
                                Wire(L"W6", L"M5", nullptr, L"NONE")})});
    const Table dest = fixtures::CableWireTable().with(
        {Wire(L"W2", L"M9", L"1", L"OLD"), Wire(L"W5", L"M5", L"1", L"OLD")});
    // The counts add up to the three source rows with the one added row: 2+0+1 when overwriting,
    // 1+1+1 when keeping.
    struct Case {
        bool overwrite;
        Rows after;
        long updated;
        long skipped;
    } cases[] = {
        // The mapped row is found under its target key and overwritten; W5 likewise. W6 has
        // no third key part but a target manufacturer (its own): it is added.
        {true, {{L"W2", L"M9", L"RED"}, {L"W5", L"M5", L"BLUE"}, {L"W6", L"M5", L"NONE"}}, 2, 0},
        // Kept rows get only their mapped key columns: catalog number and manufacturer; W5,
        // which no map changes, is kept as it is and counted as skipped, not as updated.
        {false, {{L"W2", L"M9", L"OLD"}, {L"W5", L"M5", L"OLD"}, {L"W6", L"M5", L"NONE"}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite);
        // The destination is built anew because the first pass overwrites the very rows the second
        // expects to find with OLD.
        Remake("dst.mdb", {dest});
        // The first argument selects the catalog method, overwrite or keep. The three flags for
        // keeping single fields stay off.
        Manager().SetOptions(c.overwrite, false, false, false);
        ASSERT_EQ(Catalog(Path("wires.map")), 1);
        EXPECT_EQ(Query(Path("dst.mdb"),
                        L"SELECT CATALOG, MANUFACTURER, COLOR FROM _W0_CBLWIRES ORDER BY RECNUM"),
                  c.after);
        EXPECT_EQ(Manager().tableStatistics.updated, c.updated);
        EXPECT_EQ(Manager().tableStatistics.skipped, c.skipped);
        EXPECT_EQ(Manager().tableStatistics.added, 1);
    }
    // Into an empty destination the row arrives under its mapped names.
    Remake("dst.mdb", {});
    // The keep setting of the last pass is still in force, but with no destination row to match,
    // every row is added.
    ASSERT_EQ(Catalog(Path("wires.map")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, MANUFACTURER FROM _W0_CBLWIRES ORDER BY RECNUM"),
              (Rows{{L"W2", L"M9"}, {L"W5", L"M5"}, {L"W6", L"M5"}}));
    // The table made by the merge also gets its index, over manufacturer and then catalog number.
    EXPECT_EQ(Indexes(Path("dst.mdb"), L"_W0_CBLWIRES"),
              (std::vector<std::wstring>{L"_W0_CBLWIRES_INDEX(MANUFACTURER,CATALOG)"}));
}

TEST_F(FootprintMergerTest, ListBoxRowsAreKeyedByManufacturerAndEntryInBothLayouts) {
    // The manufacturer stands in column 1 of the short layout and in column 2 of the long one, so
    // the position of the key part depends on the layout.
    struct Case {
        int columns;
        int manufacturerColumn;
        std::vector<std::wstring> indexes;
    } cases[] = {
        // The short layout has no column 17: no index, and the table still merges.
        {5, 1, {}},
        {18, 2, {L"_LISTBOX_DEF_INDEX(RECNUM)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        auto row = [&](const wchar_t* entry, const wchar_t* mfg, const wchar_t* mark) {
            // Cells not set below stay empty variants, so the row has a cell for each column of
            // either layout.
            Row r(static_cast<size_t>(c.columns));
            r[0] = V(entry);
            r[static_cast<size_t>(c.manufacturerColumn)] = V(mfg);
            r[3] = V(mark);  // shows which row was written last
            return r;
        };
        // Traced: "a" is added for E1 of M1, "b" for E1 of M2, "c" replaces "a", and "d" is added
        // for E2. Three rows remain and one update is counted.
        Remake("src.mdb", {fixtures::ListBoxTable(c.columns).with(
                              {row(L"E1", L"M1", L"a"), row(L"E1", L"M2", L"b"),
                               row(L"E1", L"M1", L"c"), row(L"E2", L"M1", L"d")})});
        // The destination starts without rows, so the second E1 of M1 can be found only if rows
        // added during this run are searched too.
        Remake("dst.mdb", {fixtures::ListBoxTable(c.columns)});
        ASSERT_EQ(Catalog(), 1);
        // One manufacturer's entry never takes another's row; the second E1 of M1 finds the
        // first and overwrites it.
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT F0, F3 FROM _LISTBOX_DEF ORDER BY F0, F3"),
                  (Rows{{L"E1", L"b"}, {L"E1", L"c"}, {L"E2", L"d"}}));
        EXPECT_EQ(Manager().blockStatistics.mergedTables, 1);
        EXPECT_EQ(Manager().tableStatistics.updated, 1);
        EXPECT_EQ(Indexes(Path("dst.mdb"), L"_LISTBOX_DEF"), c.indexes);
    }
}

// Cross-reference rows follow the PLC merge method, not the catalog one; the destination's
// record number stays.
TEST_F(FootprintMergerTest, CrossReferenceRowsFollowThePlcMethod) {
    // N2 has the kind K and block B of the destination's N1 and is matched to it despite the other
    // name. N3 shares the kind but not the block, so it is added.
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::XrefGraphicsTable().with({Xref(L"N2", L"K", L"B", L"new"),
                                                                Xref(L"N3", L"K", L"C", L"added")})});
    Table dest = fixtures::XrefGraphicsTable().with(
        {Xref(L"N0", L"X", L"X", L"other"), Xref(L"N1", L"K", L"B", L"old")});
    // The two settings are opposed in both cases, so following the catalog method would give the
    // other case's row 2.
    struct Case {
        bool catalogOverwrite;
        int plcMethod;
        Rows after;
    } cases[] = {
        {false, 1, {{L"1", L"N0", L"other"}, {L"2", L"N2", L"new"}, {L"3", L"N3", L"added"}}},
        {true, 0, {{L"1", L"N0", L"other"}, {L"2", L"N1", L"old"}, {L"3", L"N3", L"added"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plcMethod);
        Remake("dst.mdb", {dest});
        Manager().SetOptions(c.catalogOverwrite, false, false, false);
        // SetOptions leaves this option alone, so it has to be set directly.
        Manager().options.plcMethod = c.plcMethod;
        ASSERT_EQ(Catalog(), 1);
        EXPECT_EQ(Query(Path("dst.mdb"),
                        L"SELECT RECNUM, NAME, GRAPHICS FROM _XREF_GRAPHICS ORDER BY RECNUM"),
                  c.after);
    }
    EXPECT_EQ(Indexes(Path("dst.mdb"), L"_XREF_GRAPHICS"),
              (std::vector<std::wstring>{L"_XREF_GRAPHICS_INDEX(RECNUM)"}));
}

TEST_F(FootprintMergerTest, RemovingAManufacturerDropsItsFootprintTable) {
    fixtures::MakeDatabase(Path("foo.mdb"),
                           {fixtures::FootprintTable(L"M1"), fixtures::FootprintTable(L"M2")});
    // The switch is taken in lower case here and in upper case below.
    EXPECT_TRUE(Manager().remove(Path("foo.mdb").c_str(), L"-f", L"M1"));
    EXPECT_EQ(TableNames(Path("foo.mdb")), (std::vector<std::wstring>{L"M2"}));
    // No such table (said in a box), a name that cannot stand in brackets, no database: false.
    EXPECT_FALSE(Manager().remove(Path("foo.mdb").c_str(), L"-F", L"M3"));
    // Boxes() keeps collecting through the test: one entry for the missing table, still one after
    // the refused names, and a second for the missing database.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], T(5164) + L"[M3]");
    // These names are turned down without a box, and M2 stays in place although two of them
    // contain its name.
    for (const wchar_t* refused : {L"", L"M2]", L"[M2"}) {
        EXPECT_FALSE(Manager().remove(Path("foo.mdb").c_str(), L"-F", refused));
    }
    EXPECT_EQ(TableNames(Path("foo.mdb")), (std::vector<std::wstring>{L"M2"}));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(Manager().remove(Path("none.mdb").c_str(), L"-F", L"M2"));
    EXPECT_EQ(Boxes().size(), 2u);
}

}  // namespace
