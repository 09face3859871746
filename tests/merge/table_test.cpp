// CDbMergeTable: layouts, the key map, the caches, the column mapping and refused names.

#include <sqlite3.h>

#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::MergeTest;

// Exercises CDbMergeTable on small databases: which kind and column positions it detects, how its
// key map and field caches live, how source columns map onto a destination, and how names that
// cannot be bracketed are refused. Open builds a.mdb and keeps the connection in db_; Table then
// opens a table on that connection, so Open has to come first. Tables hold a plain pointer to the
// database, which as a member outlives the tables local to a test. Column positions are counted
// from 0 throughout.
class TableTest : public MergeTest {
protected:
    void Open(std::vector<Table> tables, DbMerge::DatabaseClass cls = DbMerge::kCatalogDatabase) {
        fixtures::MakeDatabase(Path("a.mdb"), tables);
        db_ = std::make_unique<CDbMergeDatabase>(cls, nullptr, true);
        ASSERT_EQ(db_->open(Path("a.mdb").c_str(), false, false), 1);
    }
    std::unique_ptr<CDbMergeTable> Table(const wchar_t* name) {
        auto t = std::make_unique<CDbMergeTable>(db_.get(), true);
        CDbValidateReportData report;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(t->open(name, report, false), 1);
        return t;
    }
    std::unique_ptr<CDbMergeDatabase> db_;
};

TEST_F(TableTest, KeyMapKeepsTheFirstNumberAndComparesCase) {
    Open({fixtures::ComponentTable(L"Parts")});
    auto t = Table(L"Parts");
    EXPECT_TRUE(t->isMapEmpty());
    t->mapInsert(L"M|C1", 4);
    // A second insert under the same key is ignored, so the lookup below still gives 4 and not 9.
    t->mapInsert(L"M|C1", 9);
    LONG n = 0;
    EXPECT_TRUE(t->mapFind(L"M|C1", n));
    EXPECT_EQ(n, 4);
    EXPECT_FALSE(t->mapFind(L"m|c1", n));
    // smartOpen of the open table keeps everything; another spelling reopens it.
    EXPECT_EQ(t->smartOpen(L"Parts"), 1);
    EXPECT_FALSE(t->isMapEmpty());
    // The table is found under the other spelling too, but the name no longer matches the open one
    // exactly, so it is opened anew and the key map is emptied.
    EXPECT_EQ(t->smartOpen(L"PARTS"), 1);
    EXPECT_TRUE(t->isMapEmpty());
    EXPECT_EQ(t->getTableType(), DbMerge::kComponent);
    t->mapInsert(L"k", 1);
    t->close();
    EXPECT_TRUE(t->isMapEmpty());
    // close resets the kind to 0 and the record-number column to -1, while the symbol flag below
    // is left alone.
    EXPECT_EQ(t->getTableType(), 0);
    EXPECT_EQ(t->autoNumColumn(), -1);
    EXPECT_TRUE(t->hasSYMBOLCOL());  // kept until the next detection
}

TEST_F(TableTest, UpgradeAndTheColumnsOfEachKind) {
    Open({});
    CDbMergeTable t(db_.get(), true);
    ASSERT_EQ(t.create(L"New"), 1);
    // The table has no fields yet. upgrade sets the positions from the kind alone, here those of
    // the long component layout with RECNUM at 18.
    t.upgrade(DbMerge::kComponent);
    EXPECT_EQ(t.weblinkColumn(), 14);
    EXPECT_EQ(t.xqblknamColumn(), 15);
    EXPECT_EQ(t.symbol2DColumn(), 16);
    EXPECT_EQ(t.autoNumColumn(), 18);
    EXPECT_EQ(t.idxCATfield(), 0);
    EXPECT_EQ(t.idxASSYCODEfield(), 7);
    EXPECT_EQ(t.idxMFGfield(), 1);
    struct Case {
        DbMerge::TableType type;
        // Expected positions, where -1 means that the kind has no such column.
        int recnum, mfg, table, cat, assy;
    } cases[] = {
        {DbMerge::kPinList, 0, 1, -1, 2, 3},
        {DbMerge::kTerminalProperties, 0, 1, -1, 2, 3},
        {DbMerge::kCableWireConductors, 4, 1, -1, 0, -1},
        {DbMerge::kListBoxDefinitions, 4, 1, 0, -1, -1},
        {DbMerge::kListBoxDefinitions2, 17, 2, 0, -1, -1},
        {DbMerge::kFamilyDescriptions, 0, 1, -1, -1, -1},
        {DbMerge::kPlcMessages, -1, 1, -1, -1, -1},
        {DbMerge::kNoType, -1, -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // One object passes through all the kinds, so each upgrade must also clear what the kind
        // before it left. WEBLINK, for instance, goes from 14 back to -1.
        t.upgrade(c.type);
        EXPECT_EQ(t.autoNumColumn(), c.recnum);
        EXPECT_EQ(t.idxMFGfield(), c.mfg);
        EXPECT_EQ(t.idxTablefield(), c.table);
        EXPECT_EQ(t.idxCATfield(), c.cat);
        EXPECT_EQ(t.idxASSYCODEfield(), c.assy);
        EXPECT_EQ(t.weblinkColumn(), -1);
        EXPECT_EQ(t.xqblknamColumn(), -1);
        EXPECT_TRUE(t.hasSYMBOLCOL());  // only an upgrade to kind 1 changes the symbol flag
    }
    // PLC kinds keep the record-number column as it was.
    t.upgrade(DbMerge::kListBoxDefinitions);
    t.upgrade(DbMerge::kPlc);
    EXPECT_EQ(t.autoNumColumn(), 4);
}

TEST_F(TableTest, LayoutsOfDetectedComponentTables) {
    // The second argument is the index of RECNUM, which is the last column in each layout. P14
    // therefore has 15 columns and P18 has 19.
    Open({fixtures::ComponentTable(L"P14", 14), fixtures::ComponentTable(L"P15", 15),
          fixtures::ComponentTable(L"P16", 16), fixtures::ComponentTable(L"P18", 18)});
    struct Case {
        const wchar_t* name;
        // The layouts grow before RECNUM: WEBLINK comes in at 14, then XQBLKNAM at 15, then the
        // symbols from 16 on, and RECNUM moves back each time.
        int recnum, weblink, xqblknam, symbol2d;
    } cases[] = {
        {L"P14", 14, -1, -1, -1},
        {L"P15", 15, 14, -1, -1},
        {L"P16", 16, 14, 15, -1},
        {L"P18", 18, 14, 15, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.name));
        auto t = Table(c.name);
        EXPECT_EQ(t->getTableType(), DbMerge::kComponent);
        EXPECT_EQ(t->autoNumColumn(), c.recnum);
        EXPECT_EQ(t->weblinkColumn(), c.weblink);
        EXPECT_EQ(t->xqblknamColumn(), c.xqblknam);
        EXPECT_EQ(t->symbol2DColumn(), c.symbol2d);
    }
}

TEST_F(TableTest, SourceColumnsMapOntoTheDestinationLayout) {
    Open({
        fixtures::ComponentTable(L"P14", 14),
        fixtures::ComponentTable(L"P15", 15),
        fixtures::ComponentTable(L"P16", 16),
        fixtures::ComponentTable(L"P18", 18),
        fixtures::ListBoxTable(5),
    });
    struct Case {
        const wchar_t* source;
        const wchar_t* dest;
        int index;
        // A result of -2 means the destination has no place for the column, and -1 that the source
        // has no column at that index. From P18 to P16, column 16 is a symbol and gives -2, 18 is
        // RECNUM and gives 16, and in P18 itself 19 is past the end and gives -1.
        int expected;
    } cases[] = {
        {L"P18", L"P16", 16, -2},
        {L"P18", L"P16", 17, -2},
        {L"P18", L"P16", 18, 16},
        {L"P18", L"P16", 15, 15},
        {L"P16", L"P18", 16, 18},
        {L"P16", L"P18", 3, 3},
        {L"P15", L"P16", 15, 16},
        {L"P15", L"P16", 14, 14},
        {L"P14", L"P16", 14, 16},
        {L"P14", L"P16", 13, 13},
        {L"P16", L"P14", 15, -2},
        {L"P16", L"P15", 16, 15},
        {L"P18", L"P18", 18, 18},
        {L"P18", L"P18", 19, -1},
        // Mended: the record number of a 14- or 15-column source goes to the record-number
        // column, not to SYMBOL2D (16), and an 18-column source's to a short destination's.
        {L"P14", L"P18", 14, 18},
        {L"P15", L"P18", 15, 18},
        {L"P15", L"P18", 14, 14},
        {L"P18", L"P14", 18, 14},
        {L"P18", L"P15", 18, 15},
        // Mended: a destination without WEBLINK has no place for the source's WEBLINK (its
        // column 14 is the record number), as it has none for XQBLKNAM and the symbols.
        {L"P15", L"P14", 14, -2},
        {L"P15", L"P14", 15, 14},
        {L"P16", L"P14", 14, -2},
        {L"P18", L"P14", 14, -2},
        {L"P18", L"P14", 15, -2},
        {L"P18", L"P14", 13, 13},
    };
    // Up to index 13 the layouts agree and a column keeps its position. From 14 on the result
    // depends on what the column is, not on its number.
    for (const auto& c : cases) {
        SCOPED_TRACE(
            win::ToUtf8(std::wstring(c.source) + L"->" + c.dest + L" " + std::to_wstring(c.index)));
        auto s = Table(c.source);
        auto d = Table(c.dest);
        EXPECT_EQ(s->mapFieldIndexToDestTable(c.index, *d), c.expected);
    }
}

TEST_F(TableTest, ListBoxColumnsMapBetweenTheTwoLayouts) {
    Open({fixtures::ListBoxTable(5)});
    {
        // A second database holds the long layout under the same name.
        fixtures::MakeDatabase(Path("b.mdb"), {fixtures::ListBoxTable(18)});
    }
    // Declared before the table that uses it, so it is destroyed after that table.
    CDbMergeDatabase other(DbMerge::kCatalogDatabase, nullptr, true);
    ASSERT_EQ(other.open(Path("b.mdb").c_str(), false, false), 1);
    auto shortLayout = Table(L"_LISTBOX_DEF");
    CDbMergeTable longLayout(&other, true);
    CDbValidateReportData report;
    ASSERT_EQ(longLayout.open(L"_LISTBOX_DEF", report, false), 1);
    // Both tables have the same name but come out as different kinds, so the kind depends on the
    // columns as well.
    ASSERT_EQ(shortLayout->getTableType(), DbMerge::kListBoxDefinitions);
    ASSERT_EQ(longLayout.getTableType(), DbMerge::kListBoxDefinitions2);
    // Pairs of long and short position. Long columns 1 and 3 have no counterpart and give -2, and
    // the record number moves from 17 to 4.
    const int longToShort[][2] = {{0, 0}, {2, 1}, {4, 2}, {5, 3}, {17, 4}, {1, -2}, {3, -2}};
    for (const auto& [from, to] : longToShort) {
        EXPECT_EQ(longLayout.mapFieldIndexToDestTable(from, *shortLayout), to) << from;
    }
    // No -2 appears in this direction, since each of the five short columns has a place in the
    // long layout.
    const int shortToLong[][2] = {{0, 0}, {1, 2}, {2, 4}, {3, 5}, {4, 17}};
    for (const auto& [from, to] : shortToLong) {
        EXPECT_EQ(shortLayout->mapFieldIndexToDestTable(from, longLayout), to) << from;
    }
    EXPECT_EQ(shortLayout->mapFieldIndexToDestTable(4, *shortLayout), 4);
    // The short layout ends at index 4, so 5 is outside the source and gives -1, not the -2 of a
    // column without a counterpart.
    EXPECT_EQ(shortLayout->mapFieldIndexToDestTable(5, *shortLayout), -1);
}

TEST_F(TableTest, FieldCachesServeUntilOpenAndGrowWithTheTable) {
    Open({fixtures::ComponentTable(L"Parts", 14)});
    auto t = Table(L"Parts");
    CDaoFieldInfo info;
    // Field 3 is QUERY1. This first read fills the cache that the later reads are checked against.
    ASSERT_EQ(t->getFieldInfo(3, info, AFX_DAO_PRIMARY_INFO), 1);
    EXPECT_EQ(info.m_nType, dbText);
    // A change made behind the table's back is not seen until the table opens again.
    ASSERT_EQ(db_->execute(L"ALTER TABLE [Parts] ALTER COLUMN [QUERY1] MEMO"), 1);
    ASSERT_EQ(t->getFieldInfo(3, info, AFX_DAO_PRIMARY_INFO), 1);
    EXPECT_EQ(info.m_nType, dbText);
    CDbValidateReportData report;
    // Opening the table again, even under the same name, drops the cached fields, so the next read
    // sees the Memo type.
    ASSERT_EQ(t->open(L"Parts", report, false), 1);
    ASSERT_EQ(t->getFieldInfo(3, info, AFX_DAO_PRIMARY_INFO), 1);
    EXPECT_EQ(info.m_nType, dbMemo);
    // A field added later is read through the grown cache.
    CDaoFieldInfo extra;
    extra.m_strName = L"EXTRA";
    extra.m_nType = dbLong;
    // The position asked for does not decide the index: the table has 15 fields, 0 to 14, so the
    // new one is read at 15.
    extra.m_nOrdinalPosition = 99;
    ASSERT_EQ(t->createField(extra), 1);
    ASSERT_EQ(t->getFieldInfo(15, info, AFX_DAO_SECONDARY_INFO), 1);
    EXPECT_EQ(info.m_strName, L"EXTRA");
    // The source table's name belongs to the secondary information, hence the higher level asked
    // for here.
    EXPECT_EQ(info.m_strSourceTable, L"Parts");
    CString name;
    EXPECT_EQ(t->getFieldName(15, name), 1);
    EXPECT_EQ(name, L"EXTRA");
    // A field that does not exist: the DAO error is shown and the name stays.
    mfc::ClearRecordedMessageBoxes();
    name = L"unchanged";
    // 40 is past the last field. The call returns 0 and does not touch its output, so a caller
    // must check the result before using the name.
    EXPECT_EQ(t->getFieldName(40, name), 0);
    EXPECT_EQ(name, L"unchanged");
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Item not found in this collection."});
}

TEST_F(TableTest, CreateAppendAndCounts) {
    Open({fixtures::PinListTable()});
    CDbMergeTable t(db_.get(), true);
    ASSERT_EQ(t.create(L"_FAMILY_DESCRIPTION"), 1);
    for (auto [name, type, attributes] : {std::tuple{L"RECNUM", dbLong, dbAutoIncrField},
                                          {L"FAMILY", dbText, 0},
                                          {L"DESCRIPTION", dbText, 0}}) {
        CDaoFieldInfo f;
        f.m_strName = name;
        f.m_nType = type;
        // Makes RECNUM number itself, so the INSERT further down can name FAMILY alone.
        f.m_lAttributes = attributes;
        ASSERT_EQ(t.createField(f), 1);
    }
    // The fields gathered so far become a real table here, and the kind is detected from it.
    ASSERT_EQ(t.append(), 1);
    EXPECT_EQ(t.getTableType(), DbMerge::kFamilyDescriptions);
    EXPECT_TRUE(t.isEmpty());
    CDaoIndexInfo index;
    index.m_strName = L"ByFamily";
    CDaoIndexFieldInfo field;
    field.m_strName = L"FAMILY";
    index.m_fieldInfos.push_back(field);
    ASSERT_EQ(t.createIndex(index), 1);
    CDaoIndexInfo read;
    ASSERT_EQ(t.getIndexInfo(0, read, AFX_DAO_SECONDARY_INFO), 1);
    EXPECT_EQ(read.m_strName, L"ByFamily");
    // The table has one index, at position 0, so position 5 fails with 0.
    EXPECT_EQ(t.getIndexInfo(5, read, AFX_DAO_PRIMARY_INFO), 0);
    ASSERT_EQ(db_->execute(L"INSERT INTO [_FAMILY_DESCRIPTION] ([FAMILY]) VALUES ('f')"), 1);
    EXPECT_FALSE(t.isEmpty());
    // The table's method returns the count itself. The database's method below returns a success
    // flag and puts the count into its argument.
    EXPECT_EQ(t.getRecordCount(L"_FAMILY_DESCRIPTION"), 1);
    LONG count = 0;
    EXPECT_EQ(db_->getTableRecordCount(L"_FAMILY_DESCRIPTION", count), 1);
    EXPECT_EQ(count, 1);
    // Drops any box recorded so far, so the count at the end covers the refused append alone.
    mfc::ClearRecordedMessageBoxes();
    // Beginning a definition under a name in use still succeeds, because the clash comes up at
    // append.
    EXPECT_EQ(t.create(L"_FAMILY_DESCRIPTION"), 1);
    CDaoFieldInfo f;
    f.m_strName = L"X";
    f.m_nType = dbText;
    ASSERT_EQ(t.createField(f), 1);
    EXPECT_EQ(t.append(), 0);  // the name is taken
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(TableTest, NamesWithBracketsAreRefusedNotSpliced) {
    Open({fixtures::PinListTable()});
    // A table made by another tool, whose names cannot stand in brackets.
    {
        // The test database is an SQLite file, so a second, direct connection can create names the
        // merge classes would not write. It is closed before the table is opened through them.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(PathU8("a.mdb").c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE \"_PINLIST]X\" (\"RECNUM\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "\"MAN]UF\" LONG, \"CATALOG\" TEXT(60), \"ASSY\" TEXT(24))",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    mfc::ClearRecordedMessageBoxes();
    CDbMergeTable t(db_.get(), true);
    CDbValidateReportData report;
    // With the last argument true, open also tries to repair columns of the wrong type. It returns
    // 1 although the repair is refused, and the failure shows in the kind, which stays 0.
    ASSERT_EQ(t.open(L"_PINLIST]X", report, true), 1);
    EXPECT_EQ(t.getTableType(), 0);  // the repair of [MAN]UF] was refused
    // The column keeps its Long type, so the refused repair changed nothing in the table.
    EXPECT_EQ(mergetest::TypeOf(*db_, L"_PINLIST]X", L"MAN]UF"), dbLong);
    EXPECT_EQ(t.getRecordCount(L"_PINLIST]X"), 0);
    CDbMergeRecordSet rs(db_.get(), true);
    // Put between brackets, this name would end at its "]" and leave a second statement that drops
    // _PINLIST. It is refused before any SQL runs, as the check for the table below confirms.
    EXPECT_EQ(rs.openAsSource(L"_PINLIST]; DROP TABLE [_PINLIST"), 0);
    EXPECT_TRUE(db_->isExistTable(L"_PINLIST"));
    auto boxes = Boxes();
    // One box for each refusal: the column repair, the record count and the record set.
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes) {
        EXPECT_NE(b.find(L"is not a valid name"), std::wstring::npos) << win::ToUtf8(b);
    }
}

}  // namespace
