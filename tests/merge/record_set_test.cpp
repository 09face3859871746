// CDbMergeRecordSet: the source and destination opens, the temporary index and the readers.

#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::L;
using mergetest::MergeTest;
using mergetest::T;

// Each test gets a new a.mdb, filled and opened once in SetUp. The tables and record sets in a
// test body borrow db_ through a raw pointer and, being locals, are destroyed before the fixture
// releases it.
class RecordSetTest : public MergeTest {
protected:
    void SetUp() override {
        MergeTest::SetUp();
        // The rows give values for the leading columns only. The record number is left to the
        // database, which counts 1, 2, 3 in insertion order, so C2 can later be sought as number
        // 2.
        Table parts = fixtures::ComponentTable(L"Parts - A 1", 14);
        parts.rows = {{T(L"C1"), T(L"M1")}, {T(L"C2"), T(L"M2")}, {T(L"C3"), T(L"M3")}};
        Table kinds;
        kinds.name = L"Kinds";
        kinds.columns = {fixtures::Text(L"TXT"), fixtures::Long(L"LNG"), fixtures::Integer(L"INT"),
                         fixtures::Memo(L"MEM"), {L"DBL", dbDouble},     {L"CUR", dbCurrency},
                         {L"YES", dbBoolean},    {L"BIG", dbBigInt}};
        // One row with one value per column, in column order, so that each reader meets a
        // different variant type. The BIG value is 2^32 + 7: its low 32 bits are 7, which shows a
        // cut to LONG apart from a failed read.
        kinds.rows = {{COleVariant::Null(), L(123), COleVariant(static_cast<short>(-5)), T(L"memo"),
                       COleVariant(1.5), COleVariant::Currency(10000), COleVariant::Bool(true),
                       COleVariant::Int64(0x100000007LL)}};
        // NoNumber has no auto-number column and the family table has no rows; they serve the
        // refused and the empty destination.
        fixtures::MakeDatabase(Path("a.mdb"), {parts, kinds, fixtures::PlainTable(L"NoNumber", 3),
                                               fixtures::FamilyDescTable()});
        db_ = std::make_unique<CDbMergeDatabase>(DbMerge::kCatalogDatabase, nullptr, true);
        ASSERT_EQ(db_->open(Path("a.mdb").c_str(), false, false), 1);
    }
    // Looks in the table's own definition and not at the record set's flag, because the two can
    // disagree when an index is dropped by other means or a drop fails.
    bool HasTempIndex(const wchar_t* table) {
        CDaoTableDef t(db_.get());
        t.Open(table);
        for (short i = 0; i < t.GetIndexCount(); ++i) {
            CDaoIndexInfo info;
            t.GetIndexInfo(i, info);
            if (info.m_strName == CDbMergeRecordSet::kTempIndexName) {
                return true;
            }
        }
        return false;
    }
    std::unique_ptr<CDbMergeDatabase> db_;
};

TEST_F(RecordSetTest, SourceOfATableWhoseNameHoldsBlanksAndHyphens) {
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsSource(L"Parts - A 1"), 1);
    EXPECT_EQ(rs.GetType(), dbOpenSnapshot);
    EXPECT_FALSE(rs.isEmpty());
    CString catalog;
    ASSERT_EQ(rs.getStringValue(L"CATALOG", catalog), 1);
    EXPECT_EQ(catalog, L"C1");
    // moveAt with 0 or a negative number stays on the first row.
    for (LONG at : {0, -3}) {
        ASSERT_EQ(rs.moveAt(at), 1);
        ASSERT_EQ(rs.getStringValue(0, catalog), 1);
        EXPECT_EQ(catalog, L"C1");
    }
    // Two rows on from C1 is C3, the last row. The next moveNext therefore steps onto EOF and
    // still succeeds; only a move that starts at EOF fails.
    ASSERT_EQ(rs.moveAt(2), 1);
    ASSERT_EQ(rs.getStringValue(0, catalog), 1);
    EXPECT_EQ(catalog, L"C3");
    EXPECT_EQ(rs.moveNext(), 1);
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(rs.moveNext(), 0);  // shown, and answered 0
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"No current record."});
}

TEST_F(RecordSetTest, DestinationSetsUseATemporaryIndexThatCloseDrops) {
    CDbMergeTable table(db_.get(), true);
    CDbValidateReportData report;
    // The table has to be opened before it is handed to openAsDestination, which relies on its
    // auto-number column for the temporary index.
    ASSERT_EQ(table.open(L"Parts - A 1", report, false), 1);
    ASSERT_EQ(table.autoNumColumn(), 14);
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsDestination(table), 1);
    EXPECT_TRUE(rs.isTempIndexCreated());
    EXPECT_TRUE(HasTempIndex(L"Parts - A 1"));
    EXPECT_EQ(rs.GetCurrentIndex(), CDbMergeRecordSet::kTempIndexName);
    COleVariant two(static_cast<LONG>(2));
    // Seek searches the current index, so finding C2 under the number 2 shows that the temporary
    // index is keyed on the record number and not on CATALOG.
    ASSERT_TRUE(rs.Seek(L"=", &two));
    CString catalog;
    rs.getStringValue(0, catalog);
    EXPECT_EQ(catalog, L"C2");
    rs.close();
    EXPECT_FALSE(rs.isTempIndexCreated());
    EXPECT_FALSE(HasTempIndex(L"Parts - A 1"));
    rs.close();  // a second close does nothing
    CDbMergeRecordSet never(db_.get(), true);
    never.close();
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RecordSetTest, ATemporaryIndexLeftBehindIsDroppedFirst) {
    CDbMergeTable table(db_.get(), true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"Parts - A 1", report, false), 1);
    {
        // The leftover has the same name but another key, CATALOG. Index names are unique within a
        // table, so openAsDestination could not create its own while this one stands. The inner
        // block ends the table definition before the record set opens the table.
        CDaoTableDef t(db_.get());
        t.Open(L"Parts - A 1");
        CDaoIndexInfo left;
        left.m_strName = CDbMergeRecordSet::kTempIndexName;
        CDaoIndexFieldInfo f;
        f.m_strName = L"CATALOG";
        left.m_fieldInfos.push_back(f);
        t.CreateIndex(left);
    }
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsDestination(table), 1);
    EXPECT_TRUE(Boxes().empty());
    rs.close();
    EXPECT_FALSE(HasTempIndex(L"Parts - A 1"));
}

TEST_F(RecordSetTest, CloseClearsTheFlagWhenTheDropFails) {
    CDbMergeTable table(db_.get(), true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"Parts - A 1", report, false), 1);
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsDestination(table), 1);
    // Close is the base class call and close the class's own. After Close the flag still says that
    // an index exists, and the DROP INDEX below makes that untrue.
    rs.Close();  // the record set alone; the index stays
    ASSERT_EQ(db_->execute(CString(L"DROP INDEX [") + CDbMergeRecordSet::kTempIndexName +
                           L"] ON [Parts - A 1]"),
              1);
    // A plain open creates no index and leaves the flag set, so the close that follows tries to
    // drop an index that is gone.
    ASSERT_EQ(rs.open(dbOpenTable, L"Parts - A 1", 0), 1);
    EXPECT_THROW(rs.close(), CDaoException);  // close's DAO errors reach the caller
    // The flag must be cleared even though close threw; otherwise the next close would try the
    // same drop and throw again.
    EXPECT_FALSE(rs.isTempIndexCreated());
    ASSERT_EQ(rs.open(dbOpenTable, L"Parts - A 1", 0), 1);
    rs.close();  // nothing left to drop
    ASSERT_EQ(rs.openAsDestination(table), 1);
    rs.close();
    EXPECT_FALSE(HasTempIndex(L"Parts - A 1"));
}

TEST_F(RecordSetTest, ADestinationNeedsAnAutoNumberColumn) {
    CDbMergeTable table(db_.get(), true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"NoNumber", report, false), 1);
    // -1 means that the table has no auto-number column. openAsDestination then answers 0 and
    // leaves neither an open set nor an index behind.
    ASSERT_EQ(table.autoNumColumn(), -1);
    CDbMergeRecordSet rs(db_.get(), true);
    EXPECT_EQ(rs.openAsDestination(table), 0);
    EXPECT_FALSE(rs.IsOpen());
    EXPECT_FALSE(HasTempIndex(L"NoNumber"));
}

TEST_F(RecordSetTest, AnEmptyDestinationStandsBeforeItsFirstRecord) {
    CDbMergeTable table(db_.get(), true);
    CDbValidateReportData report;
    ASSERT_EQ(table.open(L"_FAMILY_DESCRIPTION", report, false), 1);
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsDestination(table), 1);
    EXPECT_TRUE(rs.isEmpty());
    ASSERT_EQ(rs.addNew(), 1);
    ASSERT_EQ(rs.setFieldValue(L"FAMILY", COleVariant(L"relays")), 1);
    ASSERT_EQ(rs.update(), 1);
    // In DAO, the record that was current before addNew stays current after update, so the new row
    // has to be moved to before it is read. Its number is 1, the first in an empty table.
    ASSERT_EQ(rs.moveLast(), 1);
    LONG n = 0;
    ASSERT_EQ(rs.getLongValue(0, n), 1);
    EXPECT_EQ(n, 1);
    CDbMergeRecordSet dest(db_.get(), true);
    ASSERT_EQ(dest.openAsDest(table, L"SELECT * FROM [_FAMILY_DESCRIPTION] WHERE [FAMILY] = 'relays'"),
              1);
    EXPECT_EQ(dest.GetType(), dbOpenDynaset);
    // A DAO field can be set only between edit or addNew and update. Column 2 is DESCRIPTION, as
    // the read by name below confirms, and requery runs the SELECT again so that the text comes
    // from the stored row.
    ASSERT_EQ(dest.edit(), 1);
    ASSERT_EQ(dest.setFieldValue(2, COleVariant(L"switching")), 1);
    ASSERT_EQ(dest.update(), 1);
    ASSERT_EQ(dest.requery(), 1);
    CString text;
    ASSERT_EQ(dest.getStringValue(L"DESCRIPTION", text), 1);
    EXPECT_EQ(text, L"switching");
}

TEST_F(RecordSetTest, ReadersJudgeTheVariantType) {
    CDbMergeRecordSet rs(db_.get(), true);
    ASSERT_EQ(rs.openAsSource(L"Kinds"), 1);
    struct Case {
        const wchar_t* field;
        int stringResult;
        const wchar_t* text;  // afterwards, starting from "before"
        int longResult;
        LONG number;
    } cases[] = {
        {L"TXT", 1, L"", 0, 0},         // null text
        {L"LNG", 1, L"", 1, 123},       // long: empty text and success
        {L"INT", 0, L"before", 1, -5},  // integer: text unchanged, failure
        {L"MEM", 1, L"memo", 0, 0},    {L"DBL", 1, L"", 0, 0},       {L"CUR", 0, L"before", 0, 0},
        {L"YES", 1, L"", 0, 0},        {L"BIG", 0, L"before", 1, 7},  // 64 bits: the low 32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.field));
        CString text = L"before";
        EXPECT_EQ(rs.getStringValue(c.field, text), c.stringResult);
        EXPECT_EQ(text, c.text);
        // Starting from 99 shows that a failed getLongVal sets the number to 0, whereas a failed
        // getStringValue leaves its text as it was. For INT, the short -5 keeps its sign when
        // widened to LONG.
        LONG n = 99;
        EXPECT_EQ(rs.getLongVal(c.field, n), c.longResult);
        EXPECT_EQ(n, c.number);
    }
    CString text;
    EXPECT_EQ(rs.getStringValue(L"missing", text), 0);
    LONG n = 5;
    EXPECT_EQ(rs.getLongValue(42, n), 0);
    EXPECT_EQ(n, 0);
    COleVariant v;
    EXPECT_EQ(rs.getFieldValue(L"INT", v), 1);
    EXPECT_EQ(v.vt, dao::VT_I2);
    // The two boxes belong to the unknown name and to index 42, which is out of range. The type
    // mismatches in the loop fail without showing one.
    EXPECT_EQ(Boxes().size(), 2u);
}

}  // namespace
