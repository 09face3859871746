// The PLC mergers: the find loop under the PLC merge method, the PLC table's columns, the PLC
// data groups, a cancel inside a group, the failures that end a table, and the removal of a
// manufacturer from a PLC database.
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;
using namespace runtest::report;

COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }
COleVariant N(LONG n) { return COleVariant(n); }

Row Data(const wchar_t* code, LONG num, const wchar_t* addr) {
    return {V(code), N(num), V(addr), COleVariant()};
}
Row Style(LONG style, const wchar_t* s1) { return {N(style), V(s1)}; }

Table Data(std::vector<Row> rows) {
    return fixtures::PlcDataTable(L"S7_DATA").with(std::move(rows));
}

class PlcMergerTest : public runtest::RunTest {
protected:
    int MergePlc(const std::wstring& src, const std::wstring& dst) {
        corvasin::Selection() = corvasin::SelectionFlags();
        return Manager().merge(src.c_str(), dst.c_str(), L"", L"", L"", L"", L"", true, 0, 1, 0, 0,
                               L"");
    }
    // A manager that writes no report.
    void WithoutReport() {
        manager_ = std::make_unique<CDbMergeManager>(false, true, false, false, true, CString(), false);
    }
    Rows DataRows() {
        return Query(Path("dst.mdb"), L"SELECT CODE, NUM, ADDR FROM S7_DATA ORDER BY CODE, NUM");
    }
    static std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::wstring> List(const CStringArray& list) {
        std::vector<std::wstring> out;
        for (INT_PTR i = 0; i < list.GetSize(); ++i) out.push_back(list[i].str());
        return out;
    }
};

TEST_F(PlcMergerTest, AWholeRunOverwritesFoundRowsAddsTheRestAndReportsEachTable) {
    fixtures::MakeDatabase(
        Path("src.mdb"),
        {fixtures::PlcManufacturerTable().with({{V(L"M1"), V(L"S1"), V(L"T1"), V(L"NEW")},
                                                {V(L"M2"), V(L"S2"), V(L"T2"), V(L"S8")},
                                                {V(L"M3"), COleVariant(), V(L"T3"), V(L"X")}}),
         fixtures::MfgAliasTable().with({{V(L"M1"), V(L"Alpha")}, {V(L"M1"), V(L"Beta")}}),
         fixtures::PlcStylesTable().with({Style(0, L"zero"), Style(7, L"new")}),
         Data({Data(L"A", 1, L"a1new"), Data(L"A", 2, L"a2new"), Data(L"B", 5, L"b5new"),
               Data(L"C", 9, L"c9"), Data(nullptr, 4, L"nokey")}),
         fixtures::PlcTable(L"S7").with({{V(L" K1 "), V(L"x"), V(L"y"), V(L"new")}})});
    fixtures::MakeDatabase(
        Path("dst.mdb"),
        {fixtures::PlcManufacturerTable().with({{V(L"M1"), V(L"S1"), V(L"T1"), V(L"OLD")}}),
         fixtures::MfgAliasTable().with({{V(L"M1"), V(L"Alpha")}}),
         fixtures::PlcStylesTable().with({Style(7, L"old")}),
         Data({Data(L"A", 1, L"a1old"), Data(L"A", 3, L"a3old"), Data(L"B", 5, L"b5old"),
               Data(L"B", 6, L"b6old")}),
         fixtures::PlcTable(L"S7").with({{V(L"K1"), V(L"a"), V(L"b"), V(L"old")}})});
    ASSERT_EQ(MergePlc(Path("src.mdb"), Path("dst.mdb")), 1);

    const std::wstring dst = Path("dst.mdb");
    EXPECT_EQ(Query(dst, L"SELECT MANUFACTURER, SERIES, TABLE_NAME FROM PLC_Manufacturer ORDER BY MANUFACTURER"),
              (Rows{{L"M1", L"S1", L"NEW"}, {L"M2", L"S2", L"S8"}}));
    EXPECT_EQ(Query(dst, L"SELECT Alias FROM MFG_Alias ORDER BY Alias"), (Rows{{L"Alpha"}, {L"Beta"}}));
    EXPECT_EQ(Query(dst, L"SELECT STYLE, S1 FROM PLC_Styles"), (Rows{{L"7", L"new"}}))
        << "style 0 is skipped";
    // Groups A (two numbers: the list form of the delete) and B (one: the equality form) are
    // replaced for their numbers only; C is new.
    EXPECT_EQ(DataRows(), (Rows{{L"A", L"1", L"a1new"},
                                {L"A", L"2", L"a2new"},
                                {L"A", L"3", L"a3old"},
                                {L"B", L"5", L"b5new"},
                                {L"B", L"6", L"b6old"},
                                {L"C", L"9", L"c9"}}));
    // Keys are compared as they stand: " K1 " is not "K1".
    EXPECT_EQ(Query(dst, L"SELECT P0, P1, P3 FROM S7 ORDER BY P1"),
              (Rows{{L"K1", L"a", L"old"}, {L" K1 ", L"x", L"new"}}));

    std::wstring expected;
    for (const std::wstring& t : TableNames(Path("src.mdb"))) {
        if (t == L"PLC_Manufacturer") {
            expected += TableHeading(t, t, 5096) + TableSummary({3, 1, 1, 1, 1, 0, {L"M1,S1,T1"}});
        } else if (t == L"MFG_Alias") {
            expected += TableHeading(t, t, 5129) + TableSummary({2, 1, 1, 1, 0, 0, {L"M1,Alpha"}});
        } else if (t == L"PLC_Styles") {
            expected += TableHeading(t, t, 5053) + TableSummary({2, 1, 1, 0, 1, 0, {L"7"}});
        } else if (t == L"S7_DATA") {
            // Source rows are numbered from 0 in the group pass: the row without a code is 4.
            expected += TableHeading(t, t, 5097) +
                        TableSummary({5, 4, 2, 2, 0, 1, {L"A, 1", L"B, 5"}, {L"4"}});
        } else if (t == L"S7") {
            expected += TableHeading(t, t, 5098) + TableSummary({1, 1, 0, 1, 0, 0});
        }
    }
    expected += Summary({5, 5, 0, 0, 0, 13, 8, 5, 5, 2, 1});
    EXPECT_EQ(Tables(FileText(PathU8("dst.log"))), expected);
    EXPECT_TRUE(Boxes().empty());
}

// Under a PLC method other than 1 found rows stay, whatever the catalog method says; a PLC data
// group the destination has adds nothing, not even the numbers it lacks.
TEST_F(PlcMergerTest, TheKeepMethodLeavesFoundRowsAndWholeGroups) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::PlcStylesTable().with({Style(7, L"new"), Style(8, L"added")}),
                            Data({Data(L"A", 1, L"a1new"), Data(L"A", 2, L"a2new"),
                                  Data(L"C", 9, L"c9")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::PlcStylesTable().with({Style(7, L"old")}),
                                             Data({Data(L"A", 1, L"a1old")})});
    struct Case {
        bool report;
        long skipped;
        std::vector<std::wstring> dataSkipped;  // the PLC data table's skipped list
    } cases[] = {{true, 3, {L"A, 1", L"A, 2"}}, {false, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        std::filesystem::copy_file(PathU8("dst.mdb"), PathU8("work.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        if (!c.report) WithoutReport();
        Manager().SetOptions(true, false, false, false);
        Manager().options.plcMethod = 0;
        ASSERT_EQ(MergePlc(Path("src.mdb"), Path("work.mdb")), 1);
        EXPECT_EQ(Query(Path("work.mdb"), L"SELECT STYLE, S1 FROM PLC_Styles ORDER BY STYLE"),
                  (Rows{{L"7", L"old"}, {L"8", L"added"}}));
        EXPECT_EQ(Query(Path("work.mdb"), L"SELECT CODE, NUM, ADDR FROM S7_DATA ORDER BY NUM"),
                  (Rows{{L"A", L"1", L"a1old"}, {L"C", L"9", L"c9"}}));
        const BlockStatistics& b = Manager().blockStatistics;
        // The style row's skip, then (with a report) each number of the data group.
        EXPECT_EQ(b.skippedRecords, c.skipped);
        EXPECT_EQ(List(Manager().tableStatistics.skippedList), c.dataSkipped);
        EXPECT_EQ(b.addedRecords, c.report ? 2 : 1) << "PLC data rows are counted only for a report";
    }
}

TEST_F(PlcMergerTest, APlcTableWritesOnlyTheDestinationsColumnsAndCutsColumnThree) {
    Table source = fixtures::PlcTable(L"S7", 22);
    source.with({{V(L"K1"), V(L"a"), V(L"b"), V(L"0123456789ABCDEF")}});
    source.rows[0].resize(22);
    source.rows[0][21] = V(L"extra");
    Table dest = fixtures::PlcTable(L"S7");
    dest.column(L"P3").size = 10;
    fixtures::MakeDatabase(Path("src.mdb"), {source});
    fixtures::MakeDatabase(Path("dst.mdb"), {dest});
    ASSERT_EQ(MergePlc(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT P0, P3 FROM S7"), (Rows{{L"K1", L"0123456789"}}));
    EXPECT_EQ(Columns(Path("dst.mdb"), L"S7").size(), 21u);
    EXPECT_EQ(Manager().blockStatistics.mergedTables, 1);
}

// A failing Update after an Edit ends the table (rows before it stay); after an AddNew it
// fails the row only.
TEST_F(PlcMergerTest, AFailedUpdateEndsTheTableAfterAnEditAndFailsTheRowAfterAnAdd) {
    struct Case {
        const char* name;
        Rows destBefore;
        int mergedTables;
        long failedRecords;
        Rows destAfter;
    } cases[] = {
        // Style 3 is found; the required S1 cannot take the source's NULL.
        {"edit", {{L"3", L"x"}}, 0, 0, {{L"2", L"two"}, {L"3", L"x"}}},
        // Style 3 is new; its row cannot be stored, style 4 after it still is.
        {"add", {}, 1, 1, {{L"2", L"two"}, {L"4", L"four"}}},
    };
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::PlcStylesTable().with(
                               {Style(2, L"two"), Style(3, nullptr), Style(4, L"four")})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table dest = fixtures::PlcStylesTable();
        dest.column(L"S1").required = true;
        for (const auto& r : c.destBefore)
            dest.rows.push_back(Style(std::stol(r[0]), r[1].c_str()));
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(Path("dst.mdb"), {dest});
        ASSERT_EQ(MergePlc(Path("src.mdb"), Path("dst.mdb")), 1);
        const BlockStatistics& b = Manager().blockStatistics;
        EXPECT_EQ(b.mergedTables, c.mergedTables);
        EXPECT_EQ(b.failedTables, 1 - c.mergedTables);
        EXPECT_EQ(b.failedRecords, c.failedRecords);
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT STYLE, S1 FROM PLC_Styles ORDER BY STYLE"),
                  c.destAfter);
    }
}

TEST_F(PlcMergerTest, ACancelInsideAGroupEndsTheTableAndLeavesLaterGroups) {
    fixtures::MakeDatabase(Path("src.mdb"), {Data({Data(L"A", 1, L"a1new"), Data(L"A", 2, L"a2new"),
                                                   Data(L"B", 5, L"b5")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {Data({Data(L"A", 1, L"a1old")})});
    CDbMergeManager& m = Manager();
    backend_->onPoll = [&](int) {
        CString row;
        if (m.statusDlg) merge_test::StatusDlg(m).recordLabel.GetWindowText(row);
        if (row == L"A, 2") ui::input::Close(merge_test::StatusDlg(m).m_hWnd);
    };
    EXPECT_EQ(MergePlc(Path("src.mdb"), Path("dst.mdb")), -1);
    // The group is replaced whole or not at all: the cancel before A2 leaves A as it was; B is
    // not touched.
    EXPECT_EQ(DataRows(), (Rows{{L"A", L"1", L"a1old"}}));
}

class PlcRemoveTest : public PlcMergerTest {
protected:
    void SetUp() override {
        PlcMergerTest::SetUp();
        fixtures::MakeDatabase(
            Path("plc.mdb"),
            {fixtures::PlcManufacturerTable().with({{V(L"M1"), V(L"S"), V(L"T"), V(L" M1_TAB ")},
                                                    {V(L"M2"), V(L"S"), V(L"T"), V(L"M2_TAB")},
                                                    {V(L"O'Neil"), V(L"S"), V(L"T"), V(L"ON_TAB")}}),
             fixtures::MfgAliasTable().with({{V(L"M1"), V(L"Alpha")}, {V(L"M2"), V(L"Beta")}}),
             fixtures::PlcTable(L"M1_TAB"), fixtures::PlcDataTable(L"M1_TAB_Data"),
             fixtures::PlcTable(L"M2_TAB"), fixtures::PlcTable(L"ON_TAB")});
    }
};

TEST_F(PlcRemoveTest, AManufacturerKnownByAnAliasLosesItsTablesAndRows) {
    EXPECT_TRUE(Manager().remove(Path("plc.mdb").c_str(), L"-p", L"Alpha"));
    EXPECT_EQ(Query(Path("plc.mdb"), L"SELECT MANUFACTURER FROM PLC_Manufacturer ORDER BY MANUFACTURER"),
              (Rows{{L"M2"}, {L"O'Neil"}}));
    EXPECT_EQ(Query(Path("plc.mdb"), L"SELECT Alias FROM MFG_Alias"), (Rows{{L"Beta"}}));
    EXPECT_EQ(Sorted(TableNames(Path("plc.mdb"))),
              (std::vector<std::wstring>{L"M2_TAB", L"MFG_Alias", L"ON_TAB", L"PLC_Manufacturer"}));
    // A name with an apostrophe, given directly.
    EXPECT_TRUE(Manager().remove(Path("plc.mdb").c_str(), L"-P", L"O'Neil"));
    EXPECT_EQ(Query(Path("plc.mdb"), L"SELECT MANUFACTURER FROM PLC_Manufacturer"), (Rows{{L"M2"}}));
    EXPECT_EQ(Sorted(TableNames(Path("plc.mdb"))),
              (std::vector<std::wstring>{L"M2_TAB", L"MFG_Alias", L"PLC_Manufacturer"}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PlcRemoveTest, FailedQueriesAreShownAndADatabaseWithoutTheTablesRemovesNothing) {
    fixtures::MakeDatabase(Path("other.mdb"), {fixtures::PlcTable(L"M1_TAB")});
    // The manufacturer is nowhere (there are no PLC_Manufacturer or MFG_Alias tables): one
    // box says so, nothing is dropped.
    EXPECT_FALSE(Manager().remove(Path("other.mdb").c_str(), L"-P", L"M1"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], T(5164) + L"[M1]");
    EXPECT_EQ(TableNames(Path("other.mdb")), (std::vector<std::wstring>{L"M1_TAB"}));
    // A database that cannot be reached.
    EXPECT_FALSE(Manager().remove(Path("none.mdb").c_str(), L"-P", L"M1"));
    EXPECT_EQ(Boxes().size(), 2u);
}

}  // namespace
