// A catalog merge on a disk that fills up half way: the error is said once, the run fails,
// and the counts are what the destination holds, not what entered a write batch.
#include <sqlite3.h>

#include "tests/merge/run_fixture.h"
#include "tests/platform/sql/fault_vfs.h"

namespace {

using sqltest::FaultVfs;

class RunDiskFullTest : public runtest::RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        FaultVfs::Install();
    }
    void TearDown() override {
        FaultVfs::writesLeft = -1;
        FaultVfs::Remove();
    }
    // Read as the next user of the file finds it: writable, so that what a failed write left
    // in the journal is rolled back first.
    static std::string Sql(const std::string& db, const char* query) {
        sqlite3* raw = nullptr;
        std::string result = "cannot open";
        if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(raw, query, -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(raw);
        return result;
    }
    long Count(const std::string& name) {
        return std::stol(Sql(PathU8(name), "SELECT count(*) FROM PARTS"));
    }
};

fixtures::Row Comp(const std::wstring& cat, const wchar_t* description) {
    fixtures::Row r(19);
    r[0] = COleVariant(cat.c_str());
    r[1] = COleVariant(L"O'Brien");
    r[2] = COleVariant(description);
    return r;
}

TEST_F(RunDiskFullTest, AFullDiskIsSaidOnceAndFailsTheRunWithTrueCounts) {
    std::vector<fixtures::Row> source;
    for (int i = 0; i < 3000; ++i) source.push_back(Comp(L"KR-" + std::to_wstring(i), L"new"));
    std::vector<fixtures::Row> old;
    for (int i = 0; i < 400; ++i) old.push_back(Comp(L"KR-" + std::to_wstring(i), L"old"));
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with(source)});
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"PARTS").with(old)});
    // The writes a whole run makes; the cases are taken from it so that they stay inside the run.
    std::filesystem::copy_file(PathU8("dst.mdb"), PathU8("work.mdb"),
                               std::filesystem::copy_options::overwrite_existing);
    constexpr long kPlenty = 1000000;
    FaultVfs::writesLeft = kPlenty;
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("work.mdb")), 1);
    const long total = kPlenty - FaultVfs::writesLeft.load();
    FaultVfs::writesLeft = -1;
    ASSERT_GT(total, 80);
    // Cases: the disk fills at the first batch of rows, and after some batches went in.
    for (long writes : {40L, total / 2, total * 9 / 10}) {
        SCOPED_TRACE(writes);
        std::filesystem::copy_file(PathU8("dst.mdb"), PathU8("work.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(PathU8("work.log"));
        manager_.reset();
        const size_t boxesBefore = Boxes().size();
        const long before = Count("work.mdb");
        FaultVfs::writesLeft = writes;
        const int result = MergeCatalog(Path("src.mdb"), Path("work.mdb"));
        FaultVfs::writesLeft = -1;
        EXPECT_EQ(result, 0) << "a full disk fails the run";
        EXPECT_EQ(Boxes().size() - boxesBefore, 1u) << "said once";
        if (Boxes().size() > boxesBefore) {
            EXPECT_EQ(Boxes().back().find(merge_test::T(5163).substr(0, 6)), 0u)
                << win::ToUtf8(Boxes().back());
        }
        const BlockStatistics& s = Manager().blockStatistics;
        const long after = Count("work.mdb");
        EXPECT_EQ(s.addedRecords, after - before) << "added: what the destination gained";
        EXPECT_EQ(s.updatedRecords, after > before ? 400 : 0) << "the old rows are updated first";
        EXPECT_EQ(s.failedTables, 1);
        const long rows = s.updatedRecords + s.addedRecords + s.skippedRecords + s.failedRecords;
        EXPECT_TRUE(rows == 0 || rows == 3000)
            << rows << ": every row written is counted once, or none was";
        const std::wstring log = FileText(PathU8("work.log"));
        EXPECT_NE(log.find(merge_test::T(5163).substr(0, 20)), std::wstring::npos);
        EXPECT_NE(log.find(L"\nResult: failed\n"), std::wstring::npos);
        EXPECT_EQ(Sql(PathU8("work.mdb"), "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace

namespace {

// In bulk mode too: one statement fails on the full disk and says so once (not as a lock).
TEST_F(RunDiskFullTest, ABulkMergeOnAFullDiskSaysSoOnce) {
    std::vector<fixtures::Row> source;
    for (int i = 0; i < 3000; ++i)
        source.push_back(Comp(L"6ES7 214-" + std::to_wstring(i), L"new"));
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with(source)});
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"PARTS")});
    Manager(true);
    FaultVfs::writesLeft = 20;
    const int result = MergeCatalog(Path("src.mdb"), Path("dst.mdb"));
    FaultVfs::writesLeft = -1;
    EXPECT_EQ(result, 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].find(merge_test::T(5163).substr(0, 6)), 0u) << win::ToUtf8(Boxes()[0]);
    EXPECT_EQ(Count("dst.mdb"), 0) << "the statement wrote nothing";
}

}  // namespace
