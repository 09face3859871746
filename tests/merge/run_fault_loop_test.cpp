// A fault loop over a whole catalog merge: the N-th file read, write, sync or truncate fails,
// for N = 1, 2, ... until a run meets no fault. After every run the destination is a sound
// database whose rows are each the source's or the destination's own, never a mix, and the
// catalog source is as it was.
#include <sqlite3.h>

#include "tests/platform/sql/fault_vfs.h"
#include "tests/merge/run_fixture.h"

namespace {

using sqltest::FaultVfs;
using runtest::Comp;
using runtest::IntegrityOf;
using runtest::Rows;

class RunFaultLoopTest : public runtest::RunTest {
protected:
    RunFaultLoopTest() : RunTest(runtest::LoopFolder()) {}
    void SetUp() override {
        RunTest::SetUp();
        FaultVfs::Install();
    }
    void TearDown() override {
        FaultVfs::countdown = -1;
        FaultVfs::Remove();
    }
};

TEST_F(RunFaultLoopTest, AMergeLeavesSoundDatabasesWhateverFails) {
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with(
                                                {Comp(L"C1", L"new one", L"new user"),
                                                 Comp(L"C2", L"new two", nullptr)})});
    fixtures::MakeDatabase(Path("pristine.mdb"), {fixtures::ComponentTable(L"PARTS").with(
                                                     {Comp(L"C1", L"old one", L"old user")})});
    const std::string source = FileBytes(PathU8("src.mdb"));
    // Each row as the merge may leave it: the destination's own, or the source's whole.
    const std::vector<std::vector<std::wstring>> allowed = {{L"C1", L"old one", L"old user"},
                                                            {L"C1", L"new one", L"new user"},
                                                            {L"C2", L"new two", L"<null>"}};
    long n = 1;
    for (; n < 20000; ++n) {
        SCOPED_TRACE(n);
        std::filesystem::copy_file(PathU8("pristine.mdb"), PathU8("dst.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(PathU8("src.bak"));
        std::filesystem::remove(PathU8("dst.mdb-journal"));  // of the last run's file, not this one
        corvasin::Selection() = corvasin::SelectionFlags();
        FaultVfs::hit = false;
        FaultVfs::countdown = n;
        const int result = MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", false);
        FaultVfs::countdown = -1;
        const bool faulted = FaultVfs::hit;
        EXPECT_TRUE(result == 1 || result == 0) << result;
        ASSERT_EQ(IntegrityOf(PathU8("dst.mdb")), "ok");
        ASSERT_TRUE(FileBytes(PathU8("src.mdb")) == source) << "the source is put back";
        Rows rows;
        try {
            rows = Query(Path("dst.mdb"), L"SELECT CATALOG, DESCRIPTION, USER1 FROM PARTS");
        } catch (const CDaoException& e) {
            FAIL() << "the destination cannot be read: "
                   << win::ToUtf8(e.m_pErrorInfo->m_strDescription.str());
        }
        for (const auto& row : rows) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), row), allowed.end())
                << win::ToUtf8(row[0] + L" " + row[1] + L" " + row[2]);
        }
        if (!faulted) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY CATALOG"),
                      (Rows{{L"C1", L"new one"}, {L"C2", L"new two"}}));
            break;
        }
        manager_.reset();  // the next run's manager starts afresh
    }
    std::printf("merge fault loop: clean at N = %ld\n", n);
    EXPECT_GT(n, 50);
    EXPECT_LT(n, 20000);
}

}  // namespace
