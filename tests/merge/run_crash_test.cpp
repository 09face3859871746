// A catalog merge cut short by a machine crash that loses every write not yet synced, at each
// sync or delete of the files and at writes between: afterwards the destination is a sound
// database and each of its tables holds either its rows from before or the merged ones, all of
// them once the merge had returned.
#include <sqlite3.h>

#include "tests/merge/run_fixture.h"
#include "tests/platform/sql/crash_vfs.h"

namespace {

using runtest::Rows;
using sqltest::CrashVfs;

using runtest::Comp;
using runtest::IntegrityOf;

const wchar_t* const kTables[] = {L"PARTS", L"MOTORS"};

class RunCrashTest : public runtest::RunTest {
protected:
    RunCrashTest() : RunTest(runtest::LoopFolder()) {}
    void TearDown() override { CrashVfs::Remove(); }

    // Lays the pristine destination and the source anew, then counts the merge's calls from 0.
    void Lay() {
        std::filesystem::copy_file(PathU8("pristine.mdb"), PathU8("dst.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(PathU8("source.mdb"), PathU8("src.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* stale : {"src.bak", "dst.mdb-journal", "src.mdb-journal"})
            std::filesystem::remove(PathU8(stale));
        corvasin::Selection() = corvasin::SelectionFlags();
        manager_.reset();
        CrashVfs::Install();
    }
    Rows TableRows(const wchar_t* table) {
        return Query(Path("dst.mdb"), std::wstring(L"SELECT CATALOG, DESCRIPTION, USER1 FROM ") +
                                          table + L" ORDER BY CATALOG");
    }
};

TEST_F(RunCrashTest, EachTableIsAsBeforeOrWhollyMergedAfterACrashAtAnyPoint) {
    fixtures::MakeDatabase(
        Path("source.mdb"),
        {fixtures::ComponentTable(L"PARTS").with(
             {Comp(L"C1", L"new one", L"new user"), Comp(L"C2", L"new two", nullptr)}),
         fixtures::ComponentTable(L"MOTORS").with(
             {Comp(L"M1", L"new motor", L"it's [new]"), Comp(L"M9", L"added", nullptr)})});
    fixtures::MakeDatabase(
        Path("pristine.mdb"),
        {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"old one", L"old user")}),
         fixtures::ComponentTable(L"MOTORS").with({Comp(L"M1", L"old motor", nullptr)})});

    std::map<std::wstring, Rows> before, merged;
    {
        CrashVfs::Install();
        std::filesystem::copy_file(PathU8("pristine.mdb"), PathU8("dst.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        for (const wchar_t* t : kTables) before[t] = TableRows(t);
    }
    // A run without a crash: the merged tables and the moments worth a crash.
    Lay();
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", false), 1);
    const long total = CrashVfs::Calls();
    const std::vector<long> points = CrashVfs::CrashPoints(8);
    for (const wchar_t* t : kTables) {
        merged[t] = TableRows(t);
        ASSERT_NE(merged[t], before[t]);
    }
    ASSERT_GT(points.size(), 8u);

    for (long at : points) {
        SCOPED_TRACE("crash after call " + std::to_string(at) + " of " + std::to_string(total));
        Lay();
        CrashVfs::CrashAfter(at);
        const int result = MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", false);
        const long returnedAt = CrashVfs::Calls();
        manager_.reset();
        EXPECT_EQ(result, 1);
        ASSERT_TRUE(CrashVfs::Crash());

        ASSERT_EQ(IntegrityOf(PathU8("dst.mdb")), "ok");
        for (const wchar_t* t : kTables) {
            SCOPED_TRACE(win::ToUtf8(t));
            const Rows rows = TableRows(t);
            if (at >= returnedAt)
                EXPECT_EQ(rows, merged[t]);
            else
                EXPECT_TRUE(rows == before[t] || rows == merged[t]);
        }
        if (HasFailure()) break;  // one crash point's account is enough to read
    }
}

}  // namespace
