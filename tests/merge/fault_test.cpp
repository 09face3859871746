// A fault loop at the DAO/SQLite seam: the N-th file read, write, sync or truncate of a
// validation with repair fails, for N = 1, 2, ... until a run meets no fault. After every
// run the file must be a sound database whose tables hold all their rows, each column either
// as it was or repaired, and a second validation must finish the repairs.

#include <sqlite3.h>

#include <filesystem>

#include "tests/platform/sql/fault_vfs.h"
#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::MergeTest;
using mergetest::T;
using sqltest::FaultVfs;

class FaultTest : public MergeTest {
protected:
    void SetUp() override {
        MergeTest::SetUp();
        FaultVfs::Install();
    }
    void TearDown() override {
        FaultVfs::countdown = -1;
        FaultVfs::Remove();
        MergeTest::TearDown();
    }
};

// Three tables that a validation with repair changes: a pin list with a number column where
// text belongs and a plain record-number column, terminal properties with a wrong memo
// column, and a component table that needs nothing.
std::vector<Table> Tables() {
    Table pins = fixtures::PinListTable();
    pins.columns[0] = fixtures::Long(L"RECNUM");
    pins.columns[1] = fixtures::Long(L"MANUFACTURER");
    for (LONG n : {3, 8, 5}) {
        pins.rows.push_back({COleVariant(n), COleVariant(n * 10), T(L"CAT")});
    }
    Table props = fixtures::TermPropsTable();
    props.columns[5] = fixtures::Integer(L"PROPERTIES");
    props.rows = {{{}, T(L"M"), T(L"C"), {}, {}, COleVariant(static_cast<short>(7))}};
    Table parts = fixtures::ComponentTable(L"Parts");
    parts.rows = {{T(L"C1"), T(L"M1")}, {T(L"C2"), T(L"M2")}};
    return {pins, props, parts};
}

TEST_F(FaultTest, AValidationWithRepairLeavesASoundDatabaseWhateverFails) {
    fixtures::MakeDatabase(Path("pristine.mdb"), Tables());
    long n = 1;
    for (; n < 5000; ++n) {
        SCOPED_TRACE(n);
        std::filesystem::copy_file(PathU8("pristine.mdb"), PathU8("work.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        FaultVfs::hit = false;
        FaultVfs::countdown = n;
        {
            CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
            if (db.open(Path("work.mdb").c_str(), false, false)) {
                short tables = 0;
                LONG records = 0;
                CString invalid;
                CDbValidateReportData report;
                db.isValidCatalogDatabase(tables, records, invalid, report, true, true);
            }
        }
        FaultVfs::countdown = -1;
        const bool faulted = FaultVfs::hit;
        // The file is sound, and every table holds its rows, each column as it was or repaired.
        CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
        ASSERT_EQ(db.open(Path("work.mdb").c_str(), false, false), 1);
        {
            CDaoRecordset check(&db);
            check.Open(dbOpenSnapshot, L"SELECT count(*) AS N FROM [MSysDaoProperties]");
            EXPECT_GT(check.GetFieldValue(0).lVal, 0);
        }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(PathU8("work.mdb").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        sqlite3_close(raw);
        LONG count = 0;
        ASSERT_EQ(db.getTableRecordCount(L"_PINLIST", count), 1);
        EXPECT_EQ(count, 3);
        ASSERT_EQ(db.getTableRecordCount(L"_TERMPROPS", count), 1);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(db.getTableRecordCount(L"Parts", count), 1);
        EXPECT_EQ(count, 2);
        short manufacturer = mergetest::TypeOf(db, L"_PINLIST", L"MANUFACTURER");
        EXPECT_TRUE(manufacturer == dbLong || manufacturer == dbText) << manufacturer;
        short properties = mergetest::TypeOf(db, L"_TERMPROPS", L"PROPERTIES");
        EXPECT_TRUE(properties == dbInteger || properties == dbMemo) << properties;
        CDbMergeRecordSet rs(&db, true);
        ASSERT_EQ(rs.open(dbOpenSnapshot, L"SELECT [RECNUM] FROM [_PINLIST] ORDER BY [RECNUM]", 0), 1);
        std::vector<LONG> numbers;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            LONG v = 0;
            rs.getLongValue(0, v);
            numbers.push_back(v);
        }
        EXPECT_EQ(numbers, (std::vector<LONG>{3, 5, 8}));
        rs.close();
        // A second validation, without faults, finishes the repairs.
        short tables = 0;
        LONG records = 0;
        CString invalid;
        CDbValidateReportData report;
        EXPECT_TRUE(db.isValidCatalogDatabase(tables, records, invalid, report, true, true));
        EXPECT_EQ(tables, 3);
        EXPECT_EQ(records, 6);
        EXPECT_EQ(mergetest::TypeOf(db, L"_PINLIST", L"MANUFACTURER"), dbText);
        EXPECT_EQ(mergetest::TypeOf(db, L"_TERMPROPS", L"PROPERTIES"), dbMemo);
        if (!faulted) {
            break;
        }
    }
    std::printf("fault loop: clean at N = %ld\n", n);
    EXPECT_GT(n, 20);  // the loop went through the repairs' I/O before it ran clean
    EXPECT_LT(n, 5000);
}

}  // namespace
