// The engine's entry points: merge's paths and map file, isValidDatabase and its report, and
// the removal of a manufacturer.
#include <unistd.h>

#include "tests/merge/run_fixture.h"

namespace {

using fixtures::Row;
using runtest::Rows;

// A null pointer becomes an empty variant, which is not the same as a variant holding an empty
// string.
COleVariant V(const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); }

// The row has 19 values, for 18 columns and RECNUM. Those not set stay empty, and the AutoNumber
// fills RECNUM in the order of the rows.
Row Comp(const wchar_t* cat, const wchar_t* mfg) {
    Row r(19);
    r[0] = V(cat);
    r[1] = V(mfg);
    return r;
}

// The manufacturer comes first here, as in the table, while Comp takes the catalog first. Both are
// wide strings, so the compiler does not notice a swap.
Row Pins(const wchar_t* mfg, const wchar_t* cat) {
    return {COleVariant(), V(mfg),  V(cat),        COleVariant(),
            V(L"COIL"),    V(L"1"), COleVariant(), COleVariant()};
}

class EntryPointTest : public runtest::RunTest {
protected:
    // The folder of the engine's module with a backslash at its end, which is where merge looks
    // for a bare map file name and for its default map.
    CString folder() {
        CString f;
        getModuleFolder(f, corvasin::kModuleName);
        appendBackslash(f);
        return f;
    }
    // The four zeros select no block, so merge settles its paths, stores them in options and
    // answers 0. The source named here does not have to exist.
    int mergeNothing(const wchar_t* panel, const wchar_t* map) {
        return Manager().merge(L"\\src.mdb", L"", L"", L"", panel, map, L"", true, 0, 0, 0, 0, L"");
    }
};

TEST_F(EntryPointTest, PanelDestinationLosesATrailingSlashAndTakesBackslashes) {
    struct Case {
        const wchar_t* given;
        const wchar_t* stored;
    } cases[] = {
        {L"D:/Panels/", L"D:\\Panels"},
        {L"D:/Panels/ /", L"D:\\Panels\\"},  // one trailing slash only, then trimmed
        {L"D:\\Panels\\", L"D:\\Panels\\"},
        {L"/srv/panels", L"\\srv\\panels"},
    };
    // In the second case the last slash goes, then the space before it, and the slash this
    // uncovers stays and becomes a backslash. In the third the backslash at the end stays, because
    // only a forward slash is removed.
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.given));
        EXPECT_EQ(mergeNothing(c.given, L""), 0) << "nothing selected: 0";
        EXPECT_EQ(Manager().options.panelDestination, CString(c.stored));
    }
}

TEST_F(EntryPointTest, MapFileIsTheGivenOneOrFoundBesideTheEngine) {
    {
        std::ofstream f(PathU8("here.map"));
        f << "[Table Map]\n[]\n";
    }
    mergeNothing(L"", Path("here.map").c_str());
    EXPECT_EQ(Manager().options.mapFile, CString(Path("here.map")));

    // A bare name that exists beside libcorvasin.so.
    const std::string bare = "entry_points_test_" + std::to_string(::getpid()) + ".map";
    // This file lies in the engine's folder and not in the test's own, so the process number in
    // its name keeps test runs at the same time apart.
    const std::string beside = win::ToUtf8((folder() + CString(win::FromUtf8(bare))).str());
    std::string linuxBeside;
    // The engine works with Windows paths and std::ofstream needs the Linux one. The ASSERT stops
    // the test before a file is written under an empty or wrong name.
    ASSERT_EQ(win::MapPathToLinux(win::FromUtf8(beside), &linuxBeside), ERROR_SUCCESS);
    {
        std::ofstream f(linuxBeside);
        f << "\n";
    }
    mergeNothing(L"", win::FromUtf8(bare).c_str());
    EXPECT_EQ(Manager().options.mapFile, folder() + CString(win::FromUtf8(bare)));
    // Removed by hand because it lies outside the test's folder. The check above is an EXPECT, so
    // this line is reached even when that check fails.
    std::remove(linuxBeside.c_str());

    // Missing, or a path (with a backslash) that does not exist: the default beside the engine.
    for (const wchar_t* missing : {L"nowhere.map", L"\\no\\such.map", L""}) {
        mergeNothing(L"", missing);
        EXPECT_EQ(Manager().options.mapFile, folder() + L"CorvasinUtil.map");
    }
}

TEST_F(EntryPointTest, ADirectRunUsesTheOneSourceForEverySelectedBlockAndKeepsTheResourceHandle) {
    fixtures::MakeDatabase(Path("src.mdb"), {fixtures::FamilyDescTable()});
    fixtures::MakeDatabase(Path("plc.mdb"), {fixtures::PlcMsgTable()});
    fixtures::MakeDatabase(Path("cat.mdb"), {});
    // Kept to compare after the merge, which has to leave the resource handle of the calling
    // program in place.
    const HINSTANCE before = AfxGetResourceHandle();
    EXPECT_EQ(Manager().merge(Path("src.mdb").c_str(), Path("plc.mdb").c_str(),
                              Path("cat.mdb").c_str(), L"", L"", L"", L"", true, 1, 1, 0, 0, L""),
              1);
    EXPECT_EQ(Manager().options.plcSource, CString(Path("src.mdb")));
    EXPECT_EQ(Manager().options.catalogSource, CString(Path("src.mdb")));
    // The footprint block was not selected, so it gets no source, although the PLC and catalog
    // blocks both took the one given.
    EXPECT_TRUE(Manager().options.footprintSource.IsEmpty());
    EXPECT_EQ(corvasin::Selection().plc, 1);
    EXPECT_EQ(corvasin::Selection().footprint, 0);
    EXPECT_EQ(AfxGetResourceHandle(), before);
    EXPECT_TRUE(Exists(PathU8("plc.log")));
    EXPECT_TRUE(Exists(PathU8("cat.log")));
}

TEST_F(EntryPointTest, IsValidDatabaseWritesItsReportBesideTheDatabase) {
    fixtures::MakeDatabase(Path("cat.mdb"), {fixtures::ComponentTable(L"PARTS")});
    fixtures::Table broken = fixtures::PlainTable(L"JUNK", 3);  // no kind of a catalog
    fixtures::MakeDatabase(Path("bad.mdb"), {broken});
    fixtures::MakeDatabase(Path("catalogdb"), {fixtures::ComponentTable(L"PARTS")});
    CDbMergeManager& m = Manager();

    // The last argument only chooses the heading: true writes "Source" and false writes
    // "Destination". The switch is accepted in either case, as -c and -C show.
    EXPECT_TRUE(m.isValidDatabase(Path("cat.mdb").c_str(), L"-c", true));
    std::wstring log = FileText(PathU8("cat.log"));
    EXPECT_NE(log.find(L"Validating Source database\n\nDatabase file: " + Path("cat.mdb")),
              std::wstring::npos);
    EXPECT_NE(log.find(L"Validation on all tables succeeded."), std::wstring::npos);
    EXPECT_TRUE(m.isValidDatabase(Path("cat.mdb").c_str(), L"-C", false));
    EXPECT_NE(FileText(PathU8("cat.log")).find(L"Validating Destination database"), std::wstring::npos);

    // One table of no known kind makes the whole database invalid, and the log names that table.
    EXPECT_FALSE(m.isValidDatabase(Path("bad.mdb").c_str(), L"-C", true));
    EXPECT_NE(FileText(PathU8("bad.log")).find(L"Processing JUNK - Fail"), std::wstring::npos);
    // Another switch checks nothing: any database that opens is valid.
    EXPECT_TRUE(m.isValidDatabase(Path("bad.mdb").c_str(), L"-X", true));
    // A path without extension gets ".log" added (it lost its last four characters once).
    EXPECT_TRUE(m.isValidDatabase(Path("catalogdb").c_str(), L"-C", true));
    EXPECT_TRUE(Exists(PathU8("catalogdb.log")));
    // A database that does not open: false, and no report.
    EXPECT_FALSE(m.isValidDatabase(Path("none.mdb").c_str(), L"-C", true));
    EXPECT_FALSE(Exists(PathU8("none.log")));
}

// Starts each test with a catalog in which M1 has rows in shared tables and two tables of its own,
// next to rows of M2 and O'Brien that a removal of M1 must not touch.
class RemoveTest : public EntryPointTest {
protected:
    void SetUp() override {
        EntryPointTest::SetUp();
        fixtures::MakeDatabase(Path("cat.mdb"),
                               {fixtures::ComponentTable(L"PARTS").with(
                                    {Comp(L"C1", L"M1"), Comp(L"C2", L"M2"), Comp(L"C3", L"O'Brien")}),
                                fixtures::PinListTable().with({Pins(L"M1", L"C1"), Pins(L"M2", L"C2")}),
                                fixtures::PinListTable(L"_PINLIST_M1"),
                                fixtures::TermPropsTable(L"_TERMPROPS_M1"),
                                fixtures::FamilyDescTable()});
        // Taken last, once the catalog is complete, so that a test can prove nothing was removed
        // by comparing the whole file.
        before_ = FileBytes(PathU8("cat.mdb"));
    }
    std::string before_;
};

// An empty manufacturer emptied every table of the catalog; a bracket ended the table name.
TEST_F(RemoveTest, AnEmptyOrBracketedManufacturerIsRefusedAndRemovesNothing) {
    for (const wchar_t* refused : {L"", L"M1]", L"[M1", L"]"}) {
        SCOPED_TRACE(win::ToUtf8(refused));
        EXPECT_FALSE(Manager().remove(Path("cat.mdb").c_str(), L"-C", refused));
        // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(FileBytes(PathU8("cat.mdb")) == before_);
    }
    // A refused name shows no box, unlike the database that cannot be reached in the last test.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RemoveTest, AManufacturersRowsAndTablesLeaveTheCatalog) {
    // Both ways of removal are covered: rows go from the shared tables PARTS and _PINLIST, while
    // tables whose names end in _M1 are dropped whole. _FAMILY_DESCRIPTION stays.
    EXPECT_TRUE(Manager().remove(Path("cat.mdb").c_str(), L"-c", L"M1"));
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT CATALOG FROM PARTS ORDER BY RECNUM"),
              (Rows{{L"C2"}, {L"C3"}}));
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT CATALOG FROM _PINLIST"), (Rows{{L"C2"}}));
    const auto tables = TableNames(Path("cat.mdb"));
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_PINLIST_M1"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_TERMPROPS_M1"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), L"_FAMILY_DESCRIPTION"), 1);
    // An apostrophe stands in the literal doubled.
    EXPECT_TRUE(Manager().remove(Path("cat.mdb").c_str(), L"-C", L"O'Brien"));
    // This works on the catalog M1 has already left, so once O'Brien's C3 is gone only C2 remains.
    EXPECT_EQ(Query(Path("cat.mdb"), L"SELECT CATALOG FROM PARTS"), (Rows{{L"C2"}}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RemoveTest, OtherSwitchesAndMissingDatabases) {
    EXPECT_TRUE(Manager().remove(Path("cat.mdb").c_str(), L"-X", L"M1"))
        << "another switch does nothing";
    // True here means that nothing failed, not that anything was removed; the bytes are unchanged.
    EXPECT_TRUE(FileBytes(PathU8("cat.mdb")) == before_);
    // A database that cannot be reached: the connection's error in a box, and false.
    EXPECT_FALSE(Manager().remove(Path("none.mdb").c_str(), L"-C", L"M1"));
    EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
