// Pin-list expansion and duplicate removal on fixture catalog databases: what a table of
// pattern rows becomes, the Access form of patterns, duplicates with null keys, a cancel in
// the row pass and one while the worker's statement runs, a database that cannot be written,
// bad patterns, and a whole catalog merge that expands both pin lists.
#include <sqlite3.h>

#include <algorithm>

#include "merge/db_merge_database.h"
#include "merge/corvasin_module.h"
#include "merge/db_merge_table.h"
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;

COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

Row Comp(const wchar_t* cat, const wchar_t* mfg, const wchar_t* assy = nullptr) {
    Row r(19);
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(L"part");
    r[7] = V(assy);
    return r;
}

Row Pins(const wchar_t* mfg, const wchar_t* cat, const wchar_t* assy, const wchar_t* pins) {
    return {COleVariant(), V(mfg),  V(cat),        V(assy),
            V(L"A1;A2"),   V(pins), COleVariant(), COleVariant()};
}

// The components every expansion case looks into: two tables of manufacturer M1, one of M2.
std::vector<Table> Components() {
    return {fixtures::ComponentTable(L"RELAYS").with(
                {Comp(L"3RT1015", L"M1"), Comp(L"3RT1016", L"M1", L"A1"), Comp(L"3RT2016", L"M1"),
                 Comp(L"3RT1017", L"M2"), Comp(L"ABC 12", L"M1"), Comp(L"abc   12", L"M1"),
                 Comp(L"ABC12", L"M1"), Comp(L"ABC x12", L"M1")}),
            fixtures::ComponentTable(L"TIMERS").with({Comp(L"3RT10A5", L"M1"), Comp(L"K-1", L"O'Neil"),
                                                      Comp(L"K.1", L"M1"), Comp(L"K_1", L"M1")})};
}

class PinListTest : public runtest::RunTest {
protected:
    // The pin list as "MANUFACTURER|CATALOG|ASSEMBLYCODE|PINLIST", sorted.
    std::vector<std::wstring> PinRows(const std::wstring& db, const std::wstring& table = L"_PINLIST") {
        std::vector<std::wstring> out;
        for (const auto& r :
             Query(db, L"SELECT MANUFACTURER, CATALOG, ASSEMBLYCODE, PINLIST FROM [" + table + L"]")) {
            out.push_back(r[0] + L"|" + r[1] + L"|" + r[2] + L"|" + r[3]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Opens the database as the run does and expands it.
    int Expand(const std::wstring& path, bool readOnly = false) {
        CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
        if (!db.open(path.c_str(), readOnly, false)) return 99;
        const int r = Manager().expandDBPinlist(db);
        db.close();
        return r;
    }

    // A status dialog on the manager, as a run makes it.
    CDbMergeStatusDlg& StatusDialog() {
        CDbMergeManager& m = Manager();
        m.statusDlg = std::make_unique<CDbMergeStatusDlg>(CString(), CString(), nullptr);
        EXPECT_TRUE(m.statusDlg->create(nullptr));
        return merge_test::StatusDlg(m);
    }
};

TEST_F(PinListTest, PatternsTranslateToTheirAccessForm) {
    const struct {
        const wchar_t* pattern;
        const wchar_t* access;
    } cases[] = {
        {L"A.B", L"A[!a-zA-Z0-9]B"},
        {L"`*", L"[*]"},
        {L"[~0-9]", L"[!0-9]"},
        {L"X-Y", L"X[-]Y"},
        {L"[A-C]1", L"[A-C]1"},
        {L"ABC 12", L"ABC *12"},
        {L"AB   C", L"AB   *C"},
        {L"AB  ", L"AB  "},
        {L"[a b]", L"[a b]"},
        {L"@#?*", L"[a-zA-Z]#?*"},
        {L"5%_^!", L"5[%][_][^][!]"},
        {L"~X", L"!X"},
        {L"`", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        CString access = L"left over";
        Manager().toAccessWildcard(c.pattern, access);
        EXPECT_EQ(access.str(), c.access) << c.pattern;
    }
}

TEST_F(PinListTest, OnlyWhatCanBeNothingElseIsAPattern) {
    struct Case {
        const wchar_t* text;
        bool pattern;
    };
    const Case cases[] = {
        {L"3RT10*", true},    {L"3RT10?5", true},    {L"3RT1[0-5]15", true},
        {L"3RT[~0]", true},   {L"1492-J4.5", false}, {L"6ES7 214-1AG40", false},
        {L"PART#7", false},   {L"KR-100", false},    {L"A@B", false},
        {L"CABLE[2]", false}, {L"[AB]", false},      {L"[3RT", false},
        {L"X`*", false},      {L"X``*", true},       {L"~ABC", false},
        {L"", false},         {L"[-]", false},       {L"O'Neil 12*", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CDbMergeManager::isPattern(c.text), c.pattern) << c.text;
}

TEST_F(PinListTest, WildcardAndBlankTests) {
    for (const wchar_t* text : {L"3RT*", L"A?", L"#1", L"@", L"A.B", L"[AB]", L"]", L"`x", L"~A"}) {
        EXPECT_TRUE(CDbMergeManager::hasWildcard(text)) << text;
    }
    for (const wchar_t* text : {L"3RT1015", L"A-B", L"A B", L"", L"50%"}) {
        EXPECT_FALSE(CDbMergeManager::hasWildcard(text)) << text;
    }
    EXPECT_TRUE(CDbMergeManager::hasSpace(L"A B"));
    EXPECT_TRUE(CDbMergeManager::hasSpace(L"  A  B  "));
    EXPECT_FALSE(CDbMergeManager::hasSpace(L"  AB  "));
    EXPECT_FALSE(CDbMergeManager::hasSpace(L""));
    const CString a = CDbMergeManager::GenerateUUID();
    const CString b = CDbMergeManager::GenerateUUID();
    EXPECT_EQ(a.GetLength(), 36);
    EXPECT_EQ(a[8], L'-');
    EXPECT_NE(a, b);
}

struct ExpansionCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::wstring> expected;
};

class ExpansionTest : public PinListTest, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(ExpansionTest, PatternRowsBecomeOneRowPerMatchingComponent) {
    std::vector<Table> tables = Components();
    tables.push_back(fixtures::PinListTable().with(GetParam().rows));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    EXPECT_EQ(Expand(Path("cat.mdb")), 1);
    EXPECT_EQ(PinRows(Path("cat.mdb")), GetParam().expected);
    EXPECT_TRUE(Boxes().empty());
    // The pattern table is gone again.
    const auto names = TableNames(Path("cat.mdb"));
    EXPECT_EQ(names.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpansionTest,
    ::testing::Values(
        // Without an assembly code a pattern takes the components that have none, in every
        // component table of the manufacturer; a concrete row stays.
        ExpansionCase{"Prefix",
                      {Pins(L"M1", L"3RT10*", nullptr, L"1;2"), Pins(L"M1", L"3RT2016", nullptr, L"5;6")},
                      {L"M1|3RT1015|<null>|1;2", L"M1|3RT10A5|<null>|1;2", L"M1|3RT2016|<null>|5;6"}},
        // "*" as the assembly code also takes the components with one.
        ExpansionCase{"AnyAssembly",
                      {Pins(L"M1", L"3RT10*", L"*", L"1;2")},
                      {L"M1|3RT1015|<null>|1;2", L"M1|3RT1016|A1|1;2", L"M1|3RT10A5|<null>|1;2"}},
        // "#" is one digit inside a pattern; alone it is part of a real number and stays.
        ExpansionCase{"OneDigit",
                      {Pins(L"M1", L"3RT10#5*", nullptr, L"x"), Pins(L"M1", L"3RT10#5", nullptr, L"real")},
                      {L"M1|3RT10#5|<null>|real", L"M1|3RT1015|<null>|x"}},
        // A set is a pattern of its own, with no "*" or "?" beside it.
        ExpansionCase{"Set",
                      {Pins(L"M1", L"3RT10[1-2]5", nullptr, L"set"),
                       Pins(L"M1", L"3RT2016", nullptr, L"real")},
                      {L"M1|3RT1015|<null>|set", L"M1|3RT2016|<null>|real"}},
        ExpansionCase{"OtherManufacturer", {Pins(L"M2", L"3RT*", nullptr, L"m2")}, {L"M2|3RT1017|<null>|m2"}},
        // A pattern that matches nothing is not expanded, and so stays.
        ExpansionCase{"NoMatch",
                      {Pins(L"M1", L"XYZ*", nullptr, L"x"), Pins(L"M3", L"3RT*", nullptr, L"y")},
                      {L"M1|XYZ*|<null>|x", L"M3|3RT*|<null>|y"}},
        // Manufacturers match whatever their case (the components are "M1").
        ExpansionCase{
            "ManufacturerCase",
            {Pins(L"m1", L"3RT20*", nullptr, L"sql"), Pins(L"m1", L"ABC 1?", nullptr, L"blank")},
            {L"m1|3RT2016|<null>|sql", L"m1|ABC 12|<null>|blank", L"m1|abc   12|<null>|blank"}},
        // Inside a pattern "." is one character that is not alphanumeric; "-" outside a set is
        // itself; without "*" or "?" the same number is a real one.
        ExpansionCase{"Punctuation",
                      {Pins(L"M1", L"K.?", nullptr, L"dot"), Pins(L"O'Neil", L"K-?", nullptr, L"dash"),
                       Pins(L"M1", L"K.2", nullptr, L"real")},
                      {L"M1|K.1|<null>|dot", L"M1|K.2|<null>|real", L"M1|K_1|<null>|dot",
                       L"O'Neil|K-1|<null>|dash"}},
        // A pattern with an inner blank: a run of k blanks takes k or more, ignoring case.
        ExpansionCase{"Blanks",
                      {Pins(L"M1", L"ABC 1?", nullptr, L"b")},
                      {L"M1|ABC 12|<null>|b", L"M1|abc   12|<null>|b"}},
        // Real catalog numbers hold ".", "#", blanks and "-": they are never patterns, and stay
        // although no component row has them.
        ExpansionCase{"RealNumbers",
                      {Pins(L"M1", L"1492-J4.5", nullptr, L"a"),
                       Pins(L"M1", L"6ES7 214-1AG40", nullptr, L"b"),
                       Pins(L"M1", L"PART#7", nullptr, L"c"), Pins(L"M1", L"KR-100", nullptr, L"d"),
                       Pins(L"M1", L"ABC 12", nullptr, L"e")},
                      {L"M1|1492-J4.5|<null>|a", L"M1|6ES7 214-1AG40|<null>|b",
                       L"M1|ABC 12|<null>|e", L"M1|KR-100|<null>|d", L"M1|PART#7|<null>|c"}},
        // A row without a manufacturer is no pattern row; a set that is never closed matches
        // nothing, stays, and does not keep the other patterns from expanding.
        ExpansionCase{"NotPatterns",
                      {Pins(nullptr, L"3RT*", nullptr, L"n"), Pins(L"M1", L"[3RT*", nullptr, L"bad"),
                       Pins(L"M1", L"AB [C?", nullptr, L"bad"), Pins(L"M1", L"3RT20*", nullptr, L"ok")},
                      {L"<null>|3RT*|<null>|n", L"M1|3RT2016|<null>|ok", L"M1|AB [C?|<null>|bad",
                       L"M1|[3RT*|<null>|bad"}},
        // The expansion makes duplicates of a concrete row; of each group the last row stays.
        ExpansionCase{"Duplicates",
                      {Pins(L"M1", L"3RT1015", nullptr, L"old"),
                       Pins(L"M1", L"3RT1015", nullptr, L"older"),
                       Pins(L"M1", L"3RT101?", nullptr, L"new")},
                      {L"M1|3RT1015|<null>|new"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinListTest, TheSplitLayoutKeepsItsContinuationColumns) {
    std::vector<Table> tables = Components();
    tables.push_back(fixtures::PinListTable(L"_PINLIST", 12)
                         .with({{COleVariant(), V(L"M1"), V(L"3RT20*"), COleVariant(), V(L"C"), V(L"P1"),
                                 V(L"P2"), V(L"P3"), V(L"P4"), V(L"PC"), V(L"Q1"), V(L"Q2")}}));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    EXPECT_EQ(Expand(Path("cat.mdb")), 1);
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT * FROM _PINLIST"),
              (Rows{{L"2", L"M1", L"3RT2016", L"<null>", L"C", L"P1", L"P2", L"P3", L"P4", L"PC",
                     L"Q1", L"Q2"}}));
}

TEST_F(PinListTest, PrepareMapsManufacturersToTheirTablesAndAddsNoIndex) {
    Table odd = fixtures::ComponentTable(L"ODD").with({Comp(L"X", L"M9")});
    odd.column(L"ASSEMBLYCODE").name = L"ASSY";
    std::vector<Table> tables = Components();
    tables.push_back(odd);
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("cat.mdb").c_str(), false, false));
    CDbMergeManager::ManufacturerMap map{{L"stale", {L"X"}}};
    EXPECT_EQ(Manager().prepare(db, map), 1);
    db.close();
    EXPECT_EQ(map, (CDbMergeManager::ManufacturerMap{{L"M1", {L"RELAYS", L"TIMERS"}},
                                                     {L"M2", {L"RELAYS"}},
                                                     {L"O'Neil", {L"TIMERS"}}}));
    EXPECT_EQ(map.count(L"o'neil"), 1u) << "looked up without regard to case";
    EXPECT_TRUE(Indexes(Path("cat.mdb"), L"RELAYS").empty());
    EXPECT_TRUE(Indexes(Path("cat.mdb"), L"ODD").empty());
}

TEST_F(PinListTest, DuplicatesWithNullKeysKeepTheGreatestRecordNumber) {
    fixtures::MakeDatabase(Path("cat.mdb"),
                           {fixtures::PinListTable().with(
                                {Pins(L"M", L"C", nullptr, L"1"), Pins(L"M", L"C", nullptr, L"2"),
                                 Pins(L"M", L"C", L"A", L"3"), Pins(L"M", L"C", L"A", L"4"),
                                 Pins(L"M", L"D", nullptr, L"5"), Pins(L"N", L"C", nullptr, L"6")}),
                            fixtures::ComponentTable(L"PARTS").with(
                                {Comp(L"C", L"M"), Comp(L"C", L"M", L"A"), Comp(L"C", L"M")}),
                            fixtures::FamilyDescTable().with({{COleVariant(), V(L"F"), V(L"x")},
                                                              {COleVariant(), V(L"F"), V(L"y")}})});
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("cat.mdb").c_str(), false, false));
    EXPECT_EQ(Manager().removeDuplicateRecords(db), 1);
    db.close();
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT RECNUM, PINLIST FROM _PINLIST ORDER BY RECNUM"),
              (Rows{{L"2", L"2"}, {L"4", L"4"}, {L"5", L"5"}, {L"6", L"6"}}));
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT RECNUM FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"2"}, {L"3"}}));
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT DESCRIPTION FROM _FAMILY_DESCRIPTION"), (Rows{{L"y"}}));
}

TEST_F(PinListTest, RemovingDuplicatesFromPlcTablesChangesNothing) {
    fixtures::MakeDatabase(Path("plc.mdb"),
                           {fixtures::PlcStylesTable(), fixtures::PlcManufacturerTable()});
    const std::string before = FileBytes(PathU8("plc.mdb"));
    CDbMergeDatabase db(DbMerge::kPlcDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("plc.mdb").c_str(), false, false));
    EXPECT_EQ(Manager().removeDuplicateRecords(db), 1);
    db.close();
    EXPECT_TRUE(FileBytes(PathU8("plc.mdb")) == before);
}

TEST_F(PinListTest, TheDuplicateStatementJoinsOnTheKeysAndNeedsATableThatOpens) {
    fixtures::MakeDatabase(Path("cat.mdb"), {fixtures::PinListTable()});
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("cat.mdb").c_str(), false, false));
    CDbMergeTable table(&db, true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"_PINLIST", report, false), 1);
    CString sql;
    ASSERT_EQ(Manager().prepareRemoveDuplicateRecordSQL(table, sql), 1);
    EXPECT_EQ(sql.str(),
              L"DELETE DISTINCTROW DST.* FROM [_PINLIST] AS DST INNER JOIN [_PINLIST] AS SRC ON (DST.[MANUFACTURER] = "
              L"SRC.[MANUFACTURER] AND DST.[CATALOG] = SRC.[CATALOG]) WHERE (DST.[ASSEMBLYCODE] = SRC.[ASSEMBLYCODE] OR "
              L"(DST.[ASSEMBLYCODE] IS NULL AND SRC.[ASSEMBLYCODE] IS NULL)) AND DST.[RECNUM] < SRC.[RECNUM]");
    table.close();
    // A table that no longer opens as a snapshot.
    db.execute(L"DROP TABLE [_PINLIST]");
    EXPECT_EQ(Manager().prepareRemoveDuplicateRecordSQL(table, sql), 0);
    EXPECT_TRUE(sql.IsEmpty());
    db.close();
}

TEST_F(PinListTest, ADatabaseThatCannotBeWrittenKeepsItsRows) {
    std::vector<Table> tables = Components();
    tables.push_back(fixtures::PinListTable().with(
        {Pins(L"M1", L"3RT10*", nullptr, L"1"), Pins(L"M1", L"ABC 1?", nullptr, L"2")}));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    const auto before = PinRows(Path("cat.mdb"));
    EXPECT_EQ(Expand(Path("cat.mdb"), true), 1);
    EXPECT_EQ(PinRows(Path("cat.mdb")), before);
    EXPECT_EQ(TableNames(Path("cat.mdb")).size(), 3u);
    // Every refused write was shown.
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    for (const auto& box : boxes) EXPECT_NE(box.find(L"read-only"), std::wstring::npos) << box;
}

TEST_F(PinListTest, TheStatusWindowShowsAnExpansionOnlyWhenThereIsSomethingToExpand) {
    fixtures::MakeDatabase(Path("plain.mdb"), Components());
    std::vector<Table> plainPins = Components();
    plainPins.push_back(fixtures::PinListTable().with({Pins(L"M1", L"ABC 12", nullptr, L"first")}));
    fixtures::MakeDatabase(Path("plainpins.mdb"), plainPins);
    std::vector<Table> patterns = Components();
    patterns.push_back(fixtures::PinListTable().with({Pins(L"M1", L"ABC 1?", nullptr, L"first")}));
    fixtures::MakeDatabase(Path("patterns.mdb"), patterns);
    CDbMergeStatusDlg& dialog = StatusDialog();
    for (const char* quiet : {"plain.mdb", "plainpins.mdb"}) {
        dialog.SetWindowText(L"merging");
        EXPECT_EQ(Expand(Path(quiet)), 1) << quiet;
        EXPECT_EQ(dialog.GetWindowText(), L"merging")
            << quiet << ": nothing to expand, nothing announced";
    }
    EXPECT_EQ(Expand(Path("patterns.mdb")), 1);
    EXPECT_EQ(dialog.GetWindowText(), corvasin::LoadText(5136).str());
}

TEST_F(PinListTest, ACancelInTheRowPassEndsTheExpansion) {
    std::vector<Table> tables = Components();
    tables.push_back(fixtures::PinListTable().with({Pins(L"M1", L"ABC 1?", nullptr, L"first"),
                                                    Pins(L"M1", L"ABC  1?", nullptr, L"second"),
                                                    Pins(L"M1", L"3RT20*", nullptr, L"sql")}));
    tables.push_back(
        fixtures::PinListTable(L"_PINLIST_M1").with({Pins(L"M1", L"3RT20*", nullptr, L"later")}));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    CDbMergeStatusDlg& dialog = StatusDialog();
    int at = 0;
    backend_->onPoll = [&](int poll) {
        // The poll before the second blank pattern is expanded.
        if (at == 0 && dialog.recordBar.GetPos() == 2) {
            at = poll;
            ui::input::Close(dialog.m_hWnd);
        }
    };
    EXPECT_EQ(Expand(Path("cat.mdb")), -1);
    EXPECT_GT(at, 0);
    // The first pattern was expanded and deleted, the second stays; the SQL pass keeps the
    // pattern it did not expand; the next pin list is not touched.
    EXPECT_EQ(PinRows(Path("cat.mdb")),
              (std::vector<std::wstring>{L"M1|3RT20*|<null>|sql", L"M1|ABC  1?|<null>|second",
                                         L"M1|ABC 12|<null>|first", L"M1|abc   12|<null>|first"}));
    EXPECT_EQ(PinRows(Path("cat.mdb"), L"_PINLIST_M1"),
              (std::vector<std::wstring>{L"M1|3RT20*|<null>|later"}));
    EXPECT_EQ(TableNames(Path("cat.mdb")).size(), 4u);
}

// Holds the database file's write lock from another connection, so the worker's statement
// waits for it.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 0);
        locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~FileLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    bool locked() const { return locked_; }

private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

TEST_F(PinListTest, ACancelWhileTheWorkerRunsStopsItsStatement) {
    std::vector<Table> tables = Components();
    // Row 2 of PATTERNS stands for row 2 of the pin list, as a pattern table's rows do.
    tables.push_back(fixtures::PinListTable().with(
        {Pins(L"M1", L"3RT2016", nullptr, L"kept"), Pins(L"M1", L"3RT*", nullptr, L"pattern")}));
    tables.push_back(fixtures::PinListTable(L"PATTERNS")
                         .with({Pins(L"M1", L"NONE*", nullptr, L"none"),
                                Pins(L"M1", L"3RT*", nullptr, L"pattern")}));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    // A stop that did not reach the statement would leave it waiting for the lock this long.
    dao::SetBusyTimeout(3600000);
    CDbMergeStatusDlg& dialog = StatusDialog();
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("cat.mdb").c_str(), false, false));
    CDbMergeTable pins(&db, true);
    CDbValidateReportData report;
    ASSERT_EQ(pins.open(L"_PINLIST", report, false), 1);
    int polls = 0;
    {
        FileLock lock(PathU8("cat.mdb"));
        ASSERT_TRUE(lock.locked());
        backend_->onPoll = [&](int) {
            if (++polls == 1) ui::input::Close(dialog.m_hWnd);
        };
        EXPECT_EQ(Manager().expandPinlistOnMfgTable(pins, L"PATTERNS", L"RELAYS"), 1);
        backend_->onPoll = nullptr;
    }
    dao::SetBusyTimeout(60000);
    EXPECT_GE(polls, 1);
    EXPECT_TRUE(dialog.cancelled);
    EXPECT_TRUE(Boxes().empty()) << "a stopped statement is no error";
    // The statement changed nothing, and the database serves the next one, which replaces the
    // pattern row it expanded.
    EXPECT_EQ(PinRows(Path("cat.mdb")),
              (std::vector<std::wstring>{L"M1|3RT*|<null>|pattern", L"M1|3RT2016|<null>|kept"}));
    dialog.cancelled = false;
    EXPECT_EQ(Manager().expandPinlistOnMfgTable(pins, L"PATTERNS", L"TIMERS"), 1);
    pins.close();
    db.close();
    EXPECT_EQ(PinRows(Path("cat.mdb")),
              (std::vector<std::wstring>{L"M1|3RT10A5|<null>|pattern", L"M1|3RT2016|<null>|kept"}));
}

TEST_F(PinListTest, AFailedStatementIsShownByTheCallerAndTheNextTableFollows) {
    std::vector<Table> tables = Components();
    tables.push_back(fixtures::PinListTable().with({Pins(L"M1", L"3RT*", nullptr, L"pattern")}));
    tables.push_back(
        fixtures::PinListTable(L"PATTERNS").with({Pins(L"M1", L"3RT*", nullptr, L"pattern")}));
    fixtures::MakeDatabase(Path("cat.mdb"), tables);
    CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_TRUE(db.open(Path("cat.mdb").c_str(), false, false));
    CDbMergeTable pins(&db, true);
    CDbValidateReportData report;
    ASSERT_EQ(pins.open(L"_PINLIST", report, false), 1);
    EXPECT_EQ(Manager().expandPinlistOnMfgTable(pins, L"PATTERNS", L"NO_SUCH_TABLE"), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(L"NO_SUCH_TABLE"), std::wstring::npos);
    EXPECT_EQ(Manager().expandPinlistOnMfgTable(pins, L"PATTERNS", L"TIMERS"), 1);
    pins.close();
    db.close();
    EXPECT_EQ(PinRows(Path("cat.mdb")), (std::vector<std::wstring>{L"M1|3RT10A5|<null>|pattern"}));
}

TEST_F(PinListTest, ACatalogMergeExpandsBothPinListsAndRestoresTheSource) {
    std::vector<Table> source = Components();
    source.push_back(fixtures::PinListTable().with({Pins(L"M1", L"3RT10*", nullptr, L"src")}));
    fixtures::MakeDatabase(Path("src.mdb"), source);
    fixtures::MakeDatabase(
        Path("dst.mdb"),
        {fixtures::ComponentTable(L"OWN").with({Comp(L"D1", L"M7"), Comp(L"D2", L"M7")}),
         fixtures::PinListTable().with(
             {Pins(L"M7", L"D*", nullptr, L"dst"), Pins(L"M1", L"3RT1015", nullptr, L"old")})});
    const std::string sourceBefore = FileBytes(PathU8("src.mdb"));
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // The destination's own pattern was expanded over its own components, the source's rows
    // arrived expanded, and the row the source has too was overwritten.
    EXPECT_EQ(PinRows(Path("dst.mdb")),
              (std::vector<std::wstring>{L"M1|3RT1015|<null>|src", L"M1|3RT10A5|<null>|src",
                                         L"M7|D1|<null>|dst", L"M7|D2|<null>|dst"}));
    EXPECT_TRUE(FileBytes(PathU8("src.mdb")) == sourceBefore);
    const auto tables = TableNames(Path("dst.mdb"));
    EXPECT_EQ(std::count_if(tables.begin(), tables.end(),
                            [](const std::wstring& n) { return n.size() == 36; }),
              0);
}

TEST_F(PinListTest, ABulkMergeExpandsNothing) {
    std::vector<Table> source = Components();
    source.push_back(fixtures::PinListTable().with({Pins(L"M1", L"3RT10*", nullptr, L"src")}));
    fixtures::MakeDatabase(Path("src.mdb"), source);
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::PinListTable()});
    // Not a command-line run: its exclusive source could not be attached by the bulk statements.
    ASSERT_EQ(Manager(true).merge(Path("src.mdb").c_str(), L"", Path("dst.mdb").c_str(), L"", L"",
                                  L"", L"", false, 1, 0, 0, 0, L""),
              1);
    EXPECT_EQ(PinRows(Path("dst.mdb")), (std::vector<std::wstring>{L"M1|3RT10*|<null>|src"}));
}

}  // namespace
