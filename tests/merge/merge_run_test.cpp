// Whole catalog merges of fixture databases: into an empty and into a filled destination,
// with a map file, across the two pin-list layouts, and cancelled at a chosen poll. Each
// compares the destination's rows and columns and the report with what the run must leave.
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;
using namespace runtest::report;

// A null pointer becomes an empty variant, which the queries below read back as "<null>". An empty
// string stays a string, so the row builders pass nullptr where a column must be Null.
COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

// A component row of the 18-column layout (19 values; the record number is the engine's).
Row Comp(const wchar_t* cat, const wchar_t* mfg, const wchar_t* desc, const wchar_t* assy = nullptr,
         const wchar_t* user1 = nullptr) {
    // Columns not set here stay empty. The positions follow the column order spelled out in the
    // map file test: 7 is ASSEMBLYCODE, 10 is USER1 and the last, 18, is RECNUM.
    Row r(19);
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(desc);
    r[7] = V(assy);
    r[10] = V(user1);
    return r;
}

// A component row of the 14-column layout (15 values).
Row Comp14(const wchar_t* cat, const wchar_t* mfg, const wchar_t* desc, const wchar_t* assy = nullptr) {
    // The positions used here mean the same as in the wider layout, so both builders take their
    // shared arguments in the same order.
    Row r(15);
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(desc);
    r[7] = V(assy);
    return r;
}

// The manufacturer comes before the catalog number here, the reverse of Comp. Leaving out the
// peers gives a Null column rather than an empty string, which the layout test relies on when it
// expects "<null>".
Row Pins8(const wchar_t* mfg, const wchar_t* cat, const std::wstring& pins,
          const std::wstring& peers = L"", const wchar_t* coil = L"COIL",
          const wchar_t* peerCoil = L"PCOIL") {
    return {COleVariant(), V(mfg),
            V(cat),        COleVariant(),
            V(coil),       V(pins.c_str()),
            V(peerCoil),   peers.empty() ? COleVariant() : V(peers.c_str())};
}

// Same leading columns as Pins8, but the pins are spread over four columns and the peer pins over
// two. The vectors are indexed without a check, so pass exactly four and two entries, with nullptr
// for a Null piece.
Row Pins12(const wchar_t* mfg, const wchar_t* cat, std::vector<const wchar_t*> pins4,
           std::vector<const wchar_t*> peers2) {
    return {COleVariant(), V(mfg),      V(cat),      COleVariant(), V(L"COIL"),   V(pins4[0]),
            V(pins4[1]),   V(pins4[2]), V(pins4[3]), V(L"PCOIL"),   V(peers2[0]), V(peers2[1])};
}

// The fixed "J1" in the last column is what the first test reads back as INTERNALJUMPER, so it
// shows that the far end of the row is carried over too.
Row TermProps(const wchar_t* mfg, const wchar_t* cat, const wchar_t* type) {
    return {COleVariant(), V(mfg),        V(cat),        COleVariant(), V(type),
            V(L"props"),   COleVariant(), COleVariant(), COleVariant(), V(L"J1")};
}

// The first value is the record number and is left empty for the engine to fill, as in the pin
// list and terminal rows.
Row Family(const wchar_t* family, const wchar_t* desc) {
    return {COleVariant(), V(family), V(desc)};
}

// Adds the shared source database and access to the report. The tests read the report as dst.log,
// next to the destination dst.mdb.
class MergeRunTest : public runtest::RunTest {
protected:
    // The source of these runs: components (one without a manufacturer), pin lists, terminal
    // properties and families.
    void MakeSource(const std::wstring& path) {
        // The expected counts below depend on these rows: 4 + 2 + 1 + 2 = 9 in four tables. C4 has
        // no manufacturer and must never arrive, so a full merge adds 8. C3 is the only component
        // with an assembly code. Changing a row here means changing the summaries of several
        // tests.
        fixtures::MakeDatabase(
            path,
            {fixtures::ComponentTable(L"PARTS").with(
                 {Comp(L"C1", L"M1", L"Relay"), Comp(L"C2", L"M1", L"Contactor"),
                  Comp(L"C3", L"M2", L"Timer", L"A1"), Comp(L"C4", nullptr, L"Nobody's")}),
             fixtures::PinListTable().with({Pins8(L"M1", L"C1", L"1;2"), Pins8(L"M1", L"C2", L"3;4")}),
             fixtures::TermPropsTable().with({TermProps(L"M1", L"C1", L"T1")}),
             fixtures::FamilyDescTable().with({Family(L"FAM1", L"First"), Family(L"FAM2", L"Second")})});
    }
    std::wstring Log(const std::string& name) { return FileText(PathU8(name)); }
};

TEST_F(MergeRunTest, IntoAnEmptyDestinationEveryTableIsCreatedWithItsRows) {
    MakeSource(Path("src.mdb"));
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    // 1 is the result of a run that went through to its end; the cancelled run at the end of this
    // file returns -1. The assertion stops the test here, since the queries below only make sense
    // after a finished merge.
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);

    // Sorting by RECNUM shows the rows in the order they were added. C4 is missing because it has
    // no manufacturer.
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT CATALOG, MANUFACTURER, DESCRIPTION, ASSEMBLYCODE FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"C1", L"M1", L"Relay", L"<null>"},
                    {L"C2", L"M1", L"Contactor", L"<null>"},
                    {L"C3", L"M2", L"Timer", L"A1"}}));
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT MANUFACTURER, CATALOG, PINLIST, PEER_COILPINS FROM _PINLIST ORDER BY RECNUM"),
              (Rows{{L"M1", L"C1", L"1;2", L"PCOIL"}, {L"M1", L"C2", L"3;4", L"PCOIL"}}));
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, TERMTYPE, INTERNALJUMPER FROM _TERMPROPS"),
              (Rows{{L"C1", L"T1", L"J1"}}));
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT FAMILY, DESCRIPTION FROM _FAMILY_DESCRIPTION ORDER BY RECNUM"),
              (Rows{{L"FAM1", L"First"}, {L"FAM2", L"Second"}}));
    // Tables the merge creates must have the same columns as their source, not just the ones
    // queried above. The table name is added to the message because the loop would otherwise hide
    // which one failed.
    for (const wchar_t* t : {L"PARTS", L"_PINLIST", L"_TERMPROPS", L"_FAMILY_DESCRIPTION"}) {
        EXPECT_EQ(Columns(Path("dst.mdb"), t), Columns(Path("src.mdb"), t)) << win::ToUtf8(t);
    }
    // The merger's own index on each new table.
    EXPECT_EQ(Indexes(Path("dst.mdb"), L"PARTS"),
              (std::vector<std::wstring>{L"PARTS_INDEX(CATALOG,MANUFACTURER,ASSEMBLYCODE)"}));
    EXPECT_EQ(Indexes(Path("dst.mdb"), L"_PINLIST"),
              (std::vector<std::wstring>{L"_PINLIST_INDEX(CATALOG,ASSEMBLYCODE)"}));

    // The report: each table's heading and counts in the order of the source, then the block.
    std::wstring expected;
    // The expected text is built by walking the source's own table list, so the test does not
    // depend on the order in which the engine returns the names.
    for (const std::wstring& t : TableNames(Path("src.mdb"))) {
        if (t == L"PARTS") {
            // Four rows in the source, none in the destination beforehand, none updated, three
            // added, and one, C4, not written.
            expected += TableHeading(t, t, 5028) + TableSummary({4, 0, 0, 3, 1, 0});
        } else if (t == L"_PINLIST") {
            expected += TableHeading(t, t, 5029) + TableSummary({2, 0, 0, 2, 0, 0});
        } else if (t == L"_TERMPROPS") {
            expected += TableHeading(t, t, 5128) + TableSummary({1, 0, 0, 1, 0, 0});
        } else if (t == L"_FAMILY_DESCRIPTION") {
            expected += TableHeading(t, t, 5132) + TableSummary({2, 0, 0, 2, 0, 0});
        }
    }
    // Totals of the sections above: 4 tables, all 4 new, 9 source rows, 8 added (3 + 2 + 1 + 2)
    // and 1 not written.
    expected += Summary({4, 0, 4, 0, 0, 9, 0, 0, 8, 1, 0});
    const std::wstring log = Log("dst.log");
    EXPECT_EQ(runtest::report::Tables(log), expected);
    EXPECT_NE(log.find(L"Validating Source database\n\nDatabase file: " + Path("src.mdb")),
              std::wstring::npos);
    EXPECT_NE(log.find(L"Validating Destination database\n\nDatabase file: " + Path("dst.mdb")),
              std::wstring::npos);
    // Message boxes are recorded instead of shown, so an unexpected one would go unnoticed without
    // this check.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MergeRunTest, IntoAFilledDestinationKeysDecideBetweenUpdateAndAdd) {
    MakeSource(Path("src.mdb"));
    // C1 of M1 is in both databases and C9 only here. The "mine" in USER1 has no counterpart in
    // the source, where that column is Null, so it shows whether the user fields are really kept.
    // There is no terminal table, so that one must still be created.
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                                {Comp(L"C1", L"M1", L"Old relay", nullptr, L"mine"),
                                 Comp(L"C9", L"M3", L"Other")}),
                            fixtures::PinListTable().with({Pins8(L"M1", L"C1", L"old pins")}),
                            fixtures::FamilyDescTable().with({Family(L"FAM1", L"Old")})});
    Manager().SetOptions(true, true, false, false);  // overwrite, but keep the user fields
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);

    // The updated C1 keeps its place and its user text but takes the new description. C9 is left
    // alone, and C2 and C3 are added behind it.
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT CATALOG, MANUFACTURER, DESCRIPTION, USER1 FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"C1", L"M1", L"Relay", L"mine"},
                    {L"C9", L"M3", L"Other", L"<null>"},
                    {L"C2", L"M1", L"Contactor", L"<null>"},
                    {L"C3", L"M2", L"Timer", L"<null>"}}));
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, PINLIST FROM _PINLIST ORDER BY RECNUM"),
              (Rows{{L"C1", L"1;2"}, {L"C2", L"3;4"}}));
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT FAMILY, DESCRIPTION FROM _FAMILY_DESCRIPTION ORDER BY RECNUM"),
              (Rows{{L"FAM1", L"First"}, {L"FAM2", L"Second"}}));

    std::wstring expected;
    for (const std::wstring& t : TableNames(Path("src.mdb"))) {
        if (t == L"PARTS") {
            // Four source rows, two rows already there, one updated (C1), two added (C2 and C3),
            // one not written (C4). The updated keys are listed after the counts, catalog number
            // first for components but manufacturer first for pin lists.
            expected += TableHeading(t, t, 5028) + TableSummary({4, 2, 1, 2, 1, 0, {L"C1, M1"}});
        } else if (t == L"_PINLIST") {
            expected += TableHeading(t, t, 5029) + TableSummary({2, 1, 1, 1, 0, 0, {L"M1, C1"}});
        } else if (t == L"_TERMPROPS") {
            expected += TableHeading(t, t, 5128) + TableSummary({1, 0, 0, 1, 0, 0});
        } else if (t == L"_FAMILY_DESCRIPTION") {
            expected += TableHeading(t, t, 5132) + TableSummary({2, 1, 1, 1, 0, 0, {L"FAM1"}});
        }
    }
    // Of 4 tables 3 were there and 1 is new. 9 source rows meet 4 old ones (2 + 1 + 1): 3 are
    // updated, 5 added (2 + 1 + 1 + 1) and 1 is not written.
    expected += Summary({4, 3, 1, 0, 0, 9, 4, 3, 5, 1, 0});
    EXPECT_EQ(runtest::report::Tables(Log("dst.log")), expected);
}

TEST_F(MergeRunTest, KeepMethodLeavesExistingRowsButStillAddsNewOnes) {
    MakeSource(Path("src.mdb"));
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {fixtures::FamilyDescTable().with({Family(L"FAM1", L"Old")})});
    // With the first option off, a row whose key is already there is not overwritten. The run
    // still counts as finished and returns 1.
    Manager().SetOptions(false, false, false, false);
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // The family merger has no manufacturer: an existing row is skipped.
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT FAMILY, DESCRIPTION FROM _FAMILY_DESCRIPTION ORDER BY RECNUM"),
              (Rows{{L"FAM1", L"Old"}, {L"FAM2", L"Second"}}));
}

TEST_F(MergeRunTest, WithAMapFileTablesVendorsAndCatalogNumbersAreRenamed) {
    // The narrower source layout also checks that a new component table is widened. M1 is renamed
    // by the vendor map, and C3 with assembly code A1 by the catalog number map.
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS", 14)
                                .with({Comp14(L"C1", L"M1", L"Relay"),
                                       Comp14(L"C3", L"M2", L"Timer", L"A1")}),
                            fixtures::PinListTable().with({Pins8(L"M1", L"C1", L"1;2")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    {
        // The inner block closes the stream, so the whole text is on disk before the merge opens
        // the file.
        std::ofstream map(PathU8("names.map"));
        // Each section ends with "[]", and the catalog number map has a further level for each
        // manufacturer, hence the two closing marks at the end. Its line uses the source names: in
        // PARTS, C3 with A1 becomes C3-NEW with A2.
        map << "; renames\n[Table Map]\nPARTS=COMPONENTS\n[]\n[Vendor Map]\nM1=ACME\n[]\n"
               "[Catalog Number Map]\n[M2]\nPARTS,C3,A1,=C3-NEW,A2\n[]\n[]\n";
    }
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("names.map")), 1);

    EXPECT_EQ(TableNames(Path("dst.mdb")), (std::vector<std::wstring>{L"COMPONENTS", L"_PINLIST"}));
    // M2 is not in the vendor map and keeps its name. XQBLKNAM and SYMBOL2D are not set in the
    // source rows; the values expected here are formed with the source table's name, PARTS, not
    // with COMPONENTS.
    EXPECT_EQ(Query(Path("dst.mdb"),
                    L"SELECT CATALOG, MANUFACTURER, ASSEMBLYCODE, XQBLKNAM, SYMBOL2D FROM COMPONENTS ORDER BY RECNUM"),
              (Rows{{L"C1", L"ACME", L"<null>", L"PARTS", L"HPARTS|VPARTS"},
                    {L"C3-NEW", L"M2", L"A2", L"PARTS", L"HPARTS|VPARTS"}}));
    // The vendor map applies to pin lists as well, while C1 has no line in the catalog number map
    // and stays.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT MANUFACTURER, CATALOG FROM _PINLIST"),
              (Rows{{L"ACME", L"C1"}}));
    // A new component table always has the whole layout, with the standard names.
    std::vector<std::wstring> names;
    // Each entry starts with the column name followed by a space and further details; only the
    // name is compared here.
    for (const auto& c : Columns(Path("dst.mdb"), L"COMPONENTS"))
        names.push_back(c.substr(0, c.find(L' ')));
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"CATALOG", L"MANUFACTURER", L"DESCRIPTION", L"QUERY1",
                                         L"QUERY2", L"MISCELLANEOUS1", L"MISCELLANEOUS2",
                                         L"ASSEMBLYCODE", L"ASSEMBLYLIST", L"ASSEMBLYQUANTITY",
                                         L"USER1", L"USER2", L"USER3", L"TEXTVALUE", L"WEBLINK",
                                         L"XQBLKNAM", L"SYMBOL2D", L"SYMBOL3D", L"RECNUM"}));

    const std::wstring log = Log("dst.log");
    EXPECT_NE(log.find(L"\n\n" + Pad(T(5041)) + L": " + Path("names.map") + L"\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"  [Table Map]\n    PARTS=COMPONENTS\n  []\n"), std::wstring::npos);
    // The report writes the map out from its parsed form, so this line ends with a comma that the
    // file itself does not have.
    EXPECT_NE(log.find(L"      PARTS,C3,A1,=C3-NEW,A2,\n"), std::wstring::npos);
    EXPECT_NE(log.find(TableHeading(L"PARTS", L"COMPONENTS", 5028) + TableSummary({2, 0, 0, 2, 0, 0})),
              std::wstring::npos);
}

TEST_F(MergeRunTest, AMapLineWithoutADestinationSkipsTheTable) {
    MakeSource(Path("src.mdb"));
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    {
        std::ofstream map(PathU8("skip.map"));
        // The star matches any ending, and nothing after the equals sign means no destination. Of
        // the source's tables only _TERMPROPS fits the pattern.
        map << "[Table Map]\n_TERM*=\n[]\n";
    }
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("skip.map")), 1);
    const auto tables = TableNames(Path("dst.mdb"));
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_TERMPROPS"), 0);
    EXPECT_EQ(Manager().blockStatistics.skippedTables, 1);
    EXPECT_EQ(Manager().blockStatistics.skippedList[0], L"_TERMPROPS");
}

TEST_F(MergeRunTest, APinListOfAManufacturerGoesToItsSuffixedTable) {
    MakeSource(Path("src.mdb"));
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    // The last argument names the manufacturer. The source rows belong to M1, so the suffix comes
    // from this argument and not from the rows.
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"NORD"), 1);
    const auto tables = TableNames(Path("dst.mdb"));
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_PINLIST_NORD"), 1);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_TERMPROPS_NORD"), 1);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_PINLIST"), 0);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG FROM _PINLIST_NORD ORDER BY RECNUM"),
              (Rows{{L"C1"}, {L"C2"}}));
}

// The two pin-list layouts on either side of the merge.
struct LayoutCase {
    // The number of columns in the pin list table, 8 or 12, with the record number included.
    int source, dest;
};

class PinListLayoutTest : public MergeRunTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PinListLayoutTest, RowsArriveInTheDestinationsLayout) {
    const LayoutCase c = GetParam();
    // 255 + 255 + 90 = 600 characters. Each run has its own letter, so a cut at the wrong place
    // shows up in the comparison.
    const std::wstring pins600 = std::wstring(255, L'a') + std::wstring(255, L'b') +
                                 std::wstring(90, L'c');
    const std::wstring peers300 = std::wstring(255, L'x') + std::wstring(45, L'y');
    Table source = fixtures::PinListTable(L"_PINLIST", c.source);
    if (c.source == 8) {
        source.with({Pins8(L"M1", L"C1", pins600, peers300), Pins8(L"M2", L"C2", L"short")});
    } else {
        // The gap in the third piece matters: it must stay a Null column between two 12-column
        // tables and must leave no trace when the pieces are joined.
        source.with({Pins12(L"M1", L"C1", {L"p1", L"p2", nullptr, L"p4"}, {L"q1", L"q2"}),
                     Pins12(L"M2", L"C2", {L"r1", nullptr, nullptr, nullptr}, {L"s1", nullptr})});
    }
    fixtures::MakeDatabase(Path("src.mdb"), {source});
    std::vector<Table> dest = {fixtures::PinListTable(L"_PINLIST", c.dest)};
    // Gives M2 a table of its own in the 8-column destination. Only the conversion from 12 columns
    // sends M2's row there; from 8 to 8 both rows are expected in _PINLIST.
    if (c.dest == 8) dest.push_back(fixtures::PinListTable(L"_PINLIST_M2", 8));
    fixtures::MakeDatabase(Path("dst.mdb"), dest);

    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);

    const std::wstring all = L"SELECT * FROM _PINLIST ORDER BY RECNUM";
    Rows rows = Query(Path("dst.mdb"), all);
    for (auto& r : rows) r.erase(r.begin());  // the record number
    if (c.source == 8 && c.dest == 8) {
        EXPECT_EQ(rows, (Rows{{L"M1", L"C1", L"<null>", L"COIL", pins600, L"PCOIL", peers300},
                              {L"M2", L"C2", L"<null>", L"COIL", L"short", L"PCOIL", L"<null>"}}));
    } else if (c.source == 12 && c.dest == 12) {
        EXPECT_EQ(rows, (Rows{{L"M1", L"C1", L"<null>", L"COIL", L"p1", L"p2", L"<null>", L"p4",
                               L"PCOIL", L"q1", L"q2"},
                              {L"M2", L"C2", L"<null>", L"COIL", L"r1", L"<null>", L"<null>",
                               L"<null>", L"PCOIL", L"s1", L"<null>"}}));
    } else if (c.source == 8 && c.dest == 12) {
        // Cut into pieces of 255 characters; the peer coil pins stay.
        EXPECT_EQ(rows, (Rows{{L"M1", L"C1", L"<null>", L"COIL", std::wstring(255, L'a'),
                               std::wstring(255, L'b'), std::wstring(90, L'c'), L"<null>", L"PCOIL",
                               std::wstring(255, L'x'), std::wstring(45, L'y')},
                              {L"M2", L"C2", L"<null>", L"COIL", L"short", L"<null>", L"<null>",
                               L"<null>", L"PCOIL", L"<null>", L"<null>"}}));
    } else {
        // Joined, each continuation after a ";"; M2 has a table of its own.
        EXPECT_EQ(rows, (Rows{{L"M1", L"C1", L"<null>", L"COIL", L"p1;p2;p4", L"PCOIL", L"q1;q2"}}));
        Rows m2 = Query(Path("dst.mdb"), L"SELECT * FROM _PINLIST_M2");
        for (auto& r : m2) r.erase(r.begin());
        EXPECT_EQ(m2, (Rows{{L"M2", L"C2", L"<null>", L"COIL", L"r1", L"PCOIL", L"s1"}}));
    }
    // An existing destination table keeps its own layout, whatever the source has.
    EXPECT_EQ(Columns(Path("dst.mdb"), L"_PINLIST").size(), static_cast<size_t>(c.dest));
    // Counted once each, in one table section.
    EXPECT_EQ(Manager().blockStatistics.addedRecords, 2);
    EXPECT_EQ(Manager().blockStatistics.failedRecords, 0);
    EXPECT_NE(Log("dst.log").find(TableSummary({2, 0, 0, 2, 0, 0})), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PinListLayoutTest,
                         ::testing::Values(LayoutCase{8, 8}, LayoutCase{8, 12}, LayoutCase{12, 8},
                                           LayoutCase{12, 12}),
                         [](const auto& info) {
                             // Gives names such as "8to12". The test framework accepts only
                             // letters, digits and underscores here, and each name must be unique.
                             return std::to_string(info.param.source) + "to" +
                                    std::to_string(info.param.dest);
                         });

TEST_F(MergeRunTest, ACancelAtAChosenPollEndsTheRunAndWritesNothingMore) {
    std::vector<Row> rows;
    // Twenty rows leave plenty of work after the fifth, so a cancel that came too late would show
    // in the row count.
    for (int i = 0; i < 20; ++i) {
        std::wstring cat = L"C" + std::to_wstring(i);
        rows.push_back(Comp(cat.c_str(), L"M1", L"x"));
    }
    Table parts = fixtures::ComponentTable(L"PARTS");
    parts.with(rows);
    fixtures::MakeDatabase(Path("src.mdb"),
                           {parts, fixtures::FamilyDescTable().with({Family(L"FAM1", L"First")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    fixtures::MakeDatabase(Path("foo.mdb"), {fixtures::FootprintTable(L"FOOT")});
    // Taken before the run, so that any write to the footprint database can be detected
    // afterwards.
    const std::string footprintBefore = FileBytes(PathU8("foo.mdb"));
    CDbMergeManager& m = Manager();
    int cancelledAt = 0;
    // Called at each poll during the run. The dialog is tested before it is used, and cancelledAt,
    // once set, keeps the hook from closing it a second time.
    backend_->onPoll = [&](int poll) {
        // The poll before the sixth row of PARTS is written.
        if (cancelledAt == 0 && m.statusDlg && m.currentSourceTable == L"PARTS" &&
            m.tableStatistics.added == 5) {
            cancelledAt = poll;
            ui::input::Close(merge_test::StatusDlg(m).m_hWnd);
        }
    };
    // Calls the manager directly so that the footprint database can be given along with the
    // catalog, which makes a second block for the cancel to prevent.
    const int result = m.merge(Path("src.mdb").c_str(), L"", Path("dst.mdb").c_str(),
                               Path("foo.mdb").c_str(), L"", L"", L"", true, 1, 0, 1, 0, L"");
    EXPECT_EQ(result, -1);
    // Proves that the hook really fired and the run did not end with -1 for another reason.
    EXPECT_GT(cancelledAt, 0);
    // Rows written before the cancel stay; the run does not take them back.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT COUNT(*) FROM PARTS"), (Rows{{L"5"}}));
    const auto tables = TableNames(Path("dst.mdb"));
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_FAMILY_DESCRIPTION"), 0)
        << "no table after the cancel";
    const std::wstring log = Log("dst.log");
    EXPECT_NE(log.find(L"\n\n" + T(5021) + L"\n\n"), std::wstring::npos);
    // The cancelled table is still summed up, and so is the block.
    EXPECT_NE(log.find(TableHeading(L"PARTS", L"PARTS", 5028) + TableSummary({20, 0, 0, 5, 0, 0})),
              std::wstring::npos);
    EXPECT_NE(log.find(First(5069, 1)), std::wstring::npos);
    // The footprint block never started: no report, the database as it was.
    EXPECT_FALSE(Exists(PathU8("foo.log")));
    // Compared inside EXPECT_TRUE so that a failure does not print the bytes of two whole
    // databases.
    EXPECT_TRUE(FileBytes(PathU8("foo.mdb")) == footprintBefore);
    // A cancelled run must also clear its title and close its dialog, leaving no status behind in
    // the manager.
    EXPECT_TRUE(m.statusTitle.IsEmpty());
    EXPECT_FALSE(m.statusDlg);
}

}  // namespace
