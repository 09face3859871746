// Faults of the merge run that must not come back, one group per fault.
#include <sqlite3.h>
#include <unistd.h>

#include "platform/dao/database.h"
#include "platform/win/file.h"
#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using fixtures::Table;
using runtest::Rows;
using runtest::T;
using namespace runtest::report;

COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

Row Comp(const wchar_t* cat, const wchar_t* mfg, const wchar_t* desc, int columns = 19) {
    Row r(static_cast<size_t>(columns));
    r[0] = V(cat);
    r[1] = V(mfg);
    r[2] = V(desc);
    return r;
}

std::wstring ErrorEntry(unsigned id) { return L"\n" + T(5082) + L": " + T(id); }

// Whether another connection can read the file now (no exclusive lock held on it).
bool Readable(const std::string& path) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class RunFaultTest : public runtest::RunTest {};

// mergeDatabases returned the earlier block's 1 when a later block could not open its
// destination: a failure reported as a success.
TEST_F(RunFaultTest, ABlockThatCannotOpenItsDatabasesMakesTheRunFailAfterACompletedOne) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"x")})});
    fixtures::MakeDatabase(Path("plc.mdb"), {fixtures::PlcStylesTable()});
    const int result = Manager().merge(Path("src.mdb").c_str(), Path("plc.mdb").c_str(),
                                       Path("missing.mdb").c_str(), L"", L"", L"", L"", true, 1, 1,
                                       0, 0, L"");
    EXPECT_EQ(result, 0);
    // The PLC block ran its table loop; the catalog block ended at its destination.
    EXPECT_NE(FileText(PathU8("plc.log")).find(First(5065, 0)), std::wstring::npos);
    const std::wstring log = FileText(PathU8("missing.log"));
    EXPECT_NE(log.find(ErrorEntry(5044)), std::wstring::npos);
    EXPECT_EQ(log.find(T(5065)), std::wstring::npos) << "no summary of a block that never merged";
    // A block that failed before a completed one gives 0 as well.
    corvasin::Selection() = corvasin::SelectionFlags();
    EXPECT_EQ(Manager().merge(Path("src.mdb").c_str(), Path("plc.mdb").c_str(),
                              Path("missing.mdb").c_str(), Path("missing.mdb").c_str(), L"", L"",
                              L"", true, 1, 1, 1, 0, L""),
              0);
}

TEST_F(RunFaultTest, ACancelBetweenBlocksStartsNoFurtherBlock) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"x")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    fixtures::MakeDatabase(Path("foo.mdb"), {fixtures::FootprintTable(L"FOOT")});
    CDbMergeManager& m = Manager();
    backend_->onPoll = [&](int) {
        // The catalog block is over (its report closed): the next poll is the footprint's.
        if (m.statusDlg && !m.report && !m.options.catalogLogFile.IsEmpty()) {
            ui::input::Close(merge_test::StatusDlg(m).m_hWnd);
        }
    };
    const int result = m.merge(Path("src.mdb").c_str(), L"", Path("dst.mdb").c_str(),
                               Path("foo.mdb").c_str(), L"", L"", L"", true, 1, 0, 1, 0, L"");
    EXPECT_EQ(result, -1);
    EXPECT_NE(FileText(PathU8("dst.log")).find(First(5069, 1)), std::wstring::npos)
        << "the catalog block completed";
    EXPECT_FALSE(Exists(PathU8("foo.log")));
}

// A PLC or footprint source opened read-only was reopened for writing for the table loop,
// and the PLC source was repaired (read-only: every repair failed with a DAO error box).
class ReadOnlySourceTest : public RunFaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadOnlySourceTest, IsNeverWrittenNorRepaired) {
    const bool plc = GetParam() == DbMerge::kPlcDatabase;
    // The PLC source has a text column of the wrong type: repairable, but not in a source.
    Table first = plc ? fixtures::PlcStylesTable() : fixtures::FootprintTable(L"FOOT");
    if (plc) {
        first.columns[1].type = dbLong;
        first.columns[1].size = 4;
        first.with({{COleVariant(LONG(1)), COleVariant(LONG(5))}});
    } else {
        first.with({{V(L"M1"), V(L"C1"), V(L"B1"), V(L"1")}});
    }
    // Rows, so that the mergers poll while they read the source.
    Table second = plc ? fixtures::PlcManufacturerTable() : fixtures::FootprintTable(L"MORE");
    second.with({{V(L"M1"), V(L"C2"), V(L"T"), V(L"X")}});
    fixtures::MakeDatabase(Path("src.mdb"), {first, second});
    fixtures::MakeDatabase(Path("dst.mdb"),
                           {plc ? fixtures::PlcMsgTable() : fixtures::FootprintTable(L"OTHER")});
    const std::string before = FileBytes(PathU8("src.mdb"));
    CDbMergeManager& m = Manager();
    int loopPolls = 0;
    int readable = 0;
    backend_->onPoll = [&](int) {
        if (!m.currentSourceTable.IsEmpty() || m.blockStatistics.failedTables > 0) {
            ++loopPolls;
            readable += Readable(PathU8("src.mdb")) ? 1 : 0;
        }
    };
    const std::wstring src = Path("src.mdb");
    const std::wstring dst = Path("dst.mdb");
    const int result =
        plc ? m.merge(src.c_str(), dst.c_str(), L"", L"", L"", L"", L"", true, 0, 1, 0, 0, L"")
            : m.merge(src.c_str(), L"", L"", dst.c_str(), L"", L"", L"", true, 0, 0, 1, 0, L"");
    EXPECT_EQ(result, 1);
    // The PLC styles table with its unrepaired column is passed over; the other tables merge.
    EXPECT_EQ(m.blockStatistics.addedRecords, plc ? 1 : 2);
    EXPECT_GT(loopPolls, 0);
    EXPECT_EQ(readable, loopPolls) << "the source is held for reading only";
    EXPECT_TRUE(Boxes().empty()) << win::ToUtf8(Boxes().empty() ? L"" : Boxes()[0]);
    EXPECT_TRUE(FileBytes(PathU8("src.mdb")) == before);
    if (plc) {
        const std::wstring column = Columns(src, L"PLC_Styles")[1];
        EXPECT_EQ(column, L"S1 4 4") << "not repaired";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlySourceTest,
                         ::testing::Values(int(DbMerge::kPlcDatabase), int(DbMerge::kFootprintDatabase)),
                         [](const auto& info) {
                             return info.param == DbMerge::kPlcDatabase ? "Plc" : "Footprint";
                         });

// The catalog block repairs and merges a working copy of its source: the source file itself is
// never written (the same file, the same bytes), and the copy is gone after the run.
TEST_F(RunFaultTest, TheCatalogSourceIsNeverWrittenItsWorkingCopyIs) {
    Table parts = fixtures::ComponentTable(L"PARTS");
    parts.columns[2].type = dbLong;  // DESCRIPTION: repaired in the source during the run
    parts.columns[2].size = 4;
    parts.with({Comp(L"C1", L"M1", nullptr)});
    fixtures::MakeDatabase(Path("src.mdb"), {parts});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    const std::string before = FileBytes(PathU8("src.mdb"));
    const ino_t original = Inode(PathU8("src.mdb"));
    CDbMergeManager& m = Manager();
    ino_t backup = 0;
    backend_->onPoll = [&](int) {
        if (!m.currentSourceTable.IsEmpty() && backup == 0) backup = Inode(PathU8("src.bak"));
    };
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", false), 1);
    EXPECT_NE(backup, 0u) << "the working copy existed during the run";
    EXPECT_EQ(Inode(PathU8("src.mdb")), original);
    EXPECT_FALSE(Exists(PathU8("src.bak")));
    EXPECT_TRUE(FileBytes(PathU8("src.mdb")) == before);
    EXPECT_TRUE(m.sourceBackupPath.empty());
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG FROM PARTS"), (Rows{{L"C1"}}));
}

TEST_F(RunFaultTest, AWorkingCopyThatCannotBeDeletedStaysBesideTheUntouchedSource) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"x")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    const std::string before = FileBytes(PathU8("src.mdb"));
    CDbMergeManager& m = Manager();
    HANDLE held = INVALID_HANDLE_VALUE;
    backend_->onPoll = [&](int) {
        // Someone holds the copy open without sharing its deletion: it cannot be deleted.
        if (!m.currentSourceTable.IsEmpty() && held == INVALID_HANDLE_VALUE) {
            held = CreateFileW(Path("src.bak").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        }
    };
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), L"", L"", false), 1);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    EXPECT_TRUE(FileBytes(PathU8("src.mdb")) == before) << "the source is never written";
    EXPECT_TRUE(FileBytes(PathU8("src.bak")) == before);
    EXPECT_EQ(m.sourceBackupPath, Path("src.bak"));
    // A later block never puts that old copy over its source.
    backend_->onPoll = nullptr;
    Exec(PathU8("src.mdb"), "INSERT INTO PARTS (CATALOG, MANUFACTURER) VALUES ('C2', 'M1')");
    const std::string changed = FileBytes(PathU8("src.mdb"));
    corvasin::Selection() = corvasin::SelectionFlags();
    EXPECT_EQ(MergeCatalog(Path("src.mdb"), Path("src.mdb"), L"", L"", false), 0);
    EXPECT_TRUE(FileBytes(PathU8("src.mdb")) == changed);
    EXPECT_TRUE(Exists(PathU8("src.bak")));
}

TEST_F(RunFaultTest, ASourceThatIsItsDestinationIsRefused) {
    fixtures::MakeDatabase(Path("cat.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"x")})});
    ASSERT_EQ(::link(PathU8("cat.mdb").c_str(), PathU8("alias.mdb").c_str()), 0);
    const std::string before = FileBytes(PathU8("cat.mdb"));
    for (const char* dest : {"cat.mdb", "alias.mdb"}) {
        SCOPED_TRACE(dest);
        corvasin::Selection() = corvasin::SelectionFlags();
        EXPECT_EQ(MergeCatalog(Path("cat.mdb"), Path(dest)), 0);
        const std::string log = std::string(dest).substr(0, std::string(dest).size() - 4) + ".log";
        EXPECT_NE(FileText(PathU8(log)).find(L"\n" + T(5082) + L": T5135[" + Path(dest) + L"]"),
                  std::wstring::npos);
        EXPECT_TRUE(FileBytes(PathU8("cat.mdb")) == before);
        EXPECT_FALSE(Exists(PathU8("cat.bak")));
    }
}

// The merge dropped every index of a destination table, primary key and unique indexes
// included, and made only its own index again.
TEST_F(RunFaultTest, EveryIndexOfTheDestinationIsBackAfterTheMerge) {
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                               {Comp(L"C1", L"M1", L"new"), Comp(L"C2", L"M1", L"two")})});
    Table dest = fixtures::ComponentTable(L"PARTS").with({Comp(L"C1", L"M1", L"old")});
    dest.indexes = {{L"PrimaryKey", {L"RECNUM"}, true, true},
                    {L"ByKey", {L"CATALOG", L"MANUFACTURER", L"ASSEMBLYCODE"}, true, false},
                    {L"ByDescription", {L"DESCRIPTION"}, false, false}};
    fixtures::MakeDatabase(Path("dst.mdb"), {dest});
    const std::vector<std::wstring> before = Indexes(Path("dst.mdb"), L"PARTS");
    std::vector<std::wstring> expected = before;
    expected.push_back(L"PARTS_INDEX(CATALOG,MANUFACTURER,ASSEMBLYCODE)");
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        corvasin::Selection() = corvasin::SelectionFlags();
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
        EXPECT_EQ(Indexes(Path("dst.mdb"), L"PARTS"), expected);
        EXPECT_EQ(Manager().blockStatistics.mergedTables, 1);
        EXPECT_EQ(Manager().blockStatistics.failedTables, 0);
    }
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"C1", L"new"}, {L"C2", L"two"}}));
}

// A seek that failed ended the row without a count, and a row whose copy failed was stored
// with the fields copied so far.
TEST_F(RunFaultTest, ARowWhoseSeekFailsIsCountedAsFailed) {
    // Every write committed at once, so that another connection can delete between two rows.
    dao::SetImplicitBatchSize(1);
    struct Restore {
        ~Restore() { dao::SetImplicitBatchSize(1000); }
    } restore;
    fixtures::MakeDatabase(Path("src.mdb"),
                           {fixtures::ComponentTable(L"PARTS").with(
                               {Comp(L"C1", L"M1", L"first"), Comp(L"C1", L"M1", L"again")})});
    fixtures::MakeDatabase(Path("dst.mdb"), {});
    CDbMergeManager& m = Manager();
    bool deleted = false;
    backend_->onPoll = [&](int) {
        // Before the second row is sought: its row (the first one added) goes behind the run.
        if (!deleted && m.currentSourceTable == L"PARTS" && m.tableStatistics.added == 1) {
            deleted = true;
            Exec(PathU8("dst.mdb"), "DELETE FROM PARTS");
        }
    };
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    EXPECT_TRUE(deleted);
    EXPECT_NE(FileText(PathU8("dst.log")).find(TableSummary({2, 0, 0, 1, 0, 1, {}, {L"2"}})),
              std::wstring::npos);
    EXPECT_EQ(m.blockStatistics.failedRecords, 1);
}

TEST_F(RunFaultTest, ARowWhoseCopyFailsIsNotStoredHalfWritten) {
    // Component: the block-name list of the existing row has no room for the source table.
    fixtures::MakeDatabase(
        Path("src.mdb"),
        {fixtures::ComponentTable(L"PARTS", 14).with({Comp(L"C1", L"M1", L"new", 15)})});
    Row existing = Comp(L"C1", L"M1", L"old");
    const std::wstring full(58, L'B');
    existing[15] = V(full.c_str());
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"ALL").with({existing})});
    {
        std::ofstream map(PathU8("all.map"));
        map << "[Table Map]\nPARTS=ALL\n[]\n";
    }
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("all.map")), 1);
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION, XQBLKNAM FROM [ALL]"),
              (Rows{{L"old", full}}));
    EXPECT_NE(FileText(PathU8("dst.log")).find(TableSummary({1, 1, 0, 0, 0, 1, {}, {L"C1, M1"}})),
              std::wstring::npos);
}

// A block-name list that fills its column exactly is written; one character more fails the row.
TEST_F(RunFaultTest, ABlockNameListAsLongAsItsColumnIsWritten) {
    {
        std::ofstream map(PathU8("all.map"));
        map << "[Table Map]\nPARTS=ALL\n[]\n";
    }
    struct Case {
        size_t existing;  // "B"s before ",PARTS" in the 60-character column
        bool written;
    };
    for (const Case& c : {Case{54, true}, Case{55, false}}) {
        SCOPED_TRACE(c.existing);
        std::filesystem::remove(PathU8("src.mdb"));
        std::filesystem::remove(PathU8("dst.mdb"));
        fixtures::MakeDatabase(
            Path("src.mdb"),
            {fixtures::ComponentTable(L"PARTS", 14).with({Comp(L"C1", L"M1", L"new", 15)})});
        Row existing = Comp(L"C1", L"M1", L"old");
        const std::wstring names(c.existing, L'B');
        existing[15] = V(names.c_str());
        fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::ComponentTable(L"ALL").with({existing})});
        ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb"), Path("all.map")), 1);
        EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT DESCRIPTION, XQBLKNAM FROM [ALL]"),
                  c.written ? (Rows{{L"new", names + L",PARTS"}}) : (Rows{{L"old", names}}));
        EXPECT_EQ(Manager().blockStatistics.failedRecords, c.written ? 0 : 1);
    }
}

TEST_F(RunFaultTest, APinListRowWhoseConversionFailsIsNotStoredAtAll) {
    const std::wstring longCoil(300, L'k');
    Row row = {COleVariant(),       V(L"M1"), V(L"C1"), COleVariant(), V(L"COIL"), V(L"1;2"),
               V(longCoil.c_str()), V(L"3")};
    Row fine = {COleVariant(), V(L"M1"),  V(L"C2"), COleVariant(),
                V(L"COIL"),    V(L"5;6"), V(L"P"),  V(L"7")};
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::PinListTable(L"_PINLIST", 8).with({row, fine})});
    fixtures::MakeDatabase(Path("dst.mdb"), {fixtures::PinListTable(L"_PINLIST", 12)});
    ASSERT_EQ(MergeCatalog(Path("src.mdb"), Path("dst.mdb")), 1);
    // The peer coil pins do not fit the split layout's column: the row is not written.
    EXPECT_EQ(Query(Path("dst.mdb"), L"SELECT CATALOG, PINLIST, PEER_COILPINS FROM _PINLIST"),
              (Rows{{L"C2", L"5;6", L"P"}}));
    EXPECT_EQ(Manager().blockStatistics.failedRecords, 1);
    EXPECT_EQ(Manager().blockStatistics.addedRecords, 1);
}

}  // namespace
