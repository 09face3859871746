// The project-wide database work on a real project database: the two settings jobs and the
// reset they start, jobs without a database, the database checks, the IEC mode, and the
// from/to pass over [FILETIME] with its failure answers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/win/clock.h"
#include "platform/win/strings.h"
#include "project/file.h"
#include "project/project_impl.h"
#include "tests/project/db/support/project_db.h"
#include "tests/project/support.h"
#include "tests/project/sync/support/waiting.h"

namespace {

using project_db_test::ProjectDb;
using project_test::PostLog;
using project_test::RegisteredFake;
using sync_test::Gate;
using sync_test::WaitUntil;

constexpr const wchar_t* kProvider = L"Microsoft.ACE.OLEDB.12.0";
constexpr const char* kFromTo = "FromTo";
constexpr const char* kWireNet = "WireNetByDeviceMode";

// A project with a database of its own, which Attach hands to it as AttachDatabase does.
class Project {
public:
    explicit Project(DWORD cookie) { project.SetOwnCookie(cookie); }
    ~Project() { project.Close(); }
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    bool Attach() {
        if (!project.GetDatastore().Attach(kProvider, L"", db.folder().Win(L"it's project.mdb"), false))
            return false;
        project.StartDatabase();
        return true;
    }
    // Attached, and the attach's settings jobs (with the reset they may start) are done.
    bool AttachAndSettle() { return db.ok() && Attach() && JobsDone(); }
    // Every job posted so far has taken its step (a reset a job starts is posted before the
    // job ends).
    bool JobsDone() {
        return WaitUntil([&] { return project.OrphansForTest() == 0; });
    }
    // [VALUE] of a setting: "" without a row, "NULL" for a NULL value.
    std::string Setting(const std::string& name) const {
        return db.Query("SELECT [VALUE] FROM [PDS_SETTINGS] WHERE [SETTING] = '" + name + "'");
    }
    size_t Posted(int32_t state) { return log.Of(state).size(); }
    int OpenClones() { return project.GetDatastore().OutstandingClones(); }

    ProjectDb db;
    QorPrProjectImpl project;
    PostLog log{project};
};

// The BSTR elements of a VARIANT holding an array of VARIANTs ("?" for any other element).
std::vector<std::string> Texts(const VARIANT& list) {
    std::vector<std::string> out;
    if (list.vt != (VT_ARRAY | VT_VARIANT)) return out;
    for (LONG i = 0; i < static_cast<LONG>(com::VectorLength(list.parray)); ++i) {
        VARIANT element;
        VariantInit(&element);
        SafeArrayGetElement(list.parray, &i, &element);
        out.push_back(element.vt == VT_BSTR ? win::ToUtf8(std::wstring(com::View(element.bstrVal)))
                                            : "?");
        VariantClear(&element);
    }
    return out;
}

class JobsTest : public ::testing::Test {
protected:
    RegisteredFake fake_;
};

TEST_F(JobsTest, TheSettingsJobsBringTheSettingsInLineAndResetOnAChange) {
    struct Case {
        const char* what;
        const char* name;     // the setting under test
        const char* stored;   // its value before: nullptr no row, "NULL" a NULL value
        bool flag;            // the project's flag
        const char* written;  // its value after
        bool reset;
    };
    const Case cases[] = {
        {"from/to on as stored", kFromTo, "1", true, "1", false},
        {"from/to stored as the text true counts as off", kFromTo, "true", true, "1", true},
        {"from/to missing, on", kFromTo, nullptr, true, "1", true},
        {"from/to missing, off: written, no reset", kFromTo, nullptr, false, "0", false},
        {"from/to NULL, off", kFromTo, "NULL", false, "0", false},
        {"from/to turned off: no reset", kFromTo, "1", false, "0", false},
        {"wire net missing: a reset also when off", kWireNet, nullptr, false, "0", true},
        {"wire net as stored", kWireNet, "0", false, "0", false},
        {"wire net turned off", kWireNet, "1", false, "0", true},
        {"wire net turned on", kWireNet, "0", true, "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p(fake_.cookie());
        ASSERT_TRUE(p.db.ok()) << win::ToUtf8(p.db.error());
        // The other setting as the project has it (off), so that its job changes nothing.
        const std::string other = std::string(c.name) == kFromTo ? kWireNet : kFromTo;
        ASSERT_EQ(p.db.Exec("INSERT INTO [PDS_SETTINGS] VALUES ('" + other + "', '0')"), "");
        if (c.stored != nullptr) {
            std::string value = std::string(c.stored) == "NULL" ? "NULL"
                                                                : "'" + std::string(c.stored) + "'";
            ASSERT_EQ(p.db.Exec("INSERT INTO [PDS_SETTINGS] VALUES ('" + std::string(c.name) +
                                "', " + value + ")"),
                      "");
        }
        // A registered drawing with its checksum, and the [FILETIME] row of an unregistered
        // one: a reset makes the checksum 0 and drops that row.
        ASSERT_EQ(p.db.Exec("INSERT INTO [PDS_DRAWINGS] VALUES (1, '\\A.DWG', '77');"
                            "INSERT INTO [FILETIME] ([DWGIX], [STAMP]) VALUES (1, '10'), (9, '90')"),
                  "");
        if (c.flag && std::string(c.name) == kFromTo) p.project.SetFromTo(VARIANT_TRUE);
        if (c.flag && std::string(c.name) == kWireNet) p.project.SetWireNetMode(true);
        EXPECT_TRUE(p.log.All().empty());  // not attached: the flag is only kept

        ASSERT_TRUE(p.Attach());
        ASSERT_TRUE(p.JobsDone());
        EXPECT_EQ(p.log.ByCaller(QorPrFile::CheckFromTo).size(), 1u);
        EXPECT_EQ(p.log.ByCaller(QorPrFile::CheckWireNet).size(), 1u);
        EXPECT_EQ(p.Setting(c.name), c.written);
        EXPECT_EQ(p.Setting(other), "0");
        EXPECT_EQ(p.Posted(QorPrFile::ResetDb), c.reset ? 1u : 0u);
        EXPECT_EQ(p.db.Query("SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 1"),
                  c.reset ? "0" : "77");
        EXPECT_EQ(p.db.Query("SELECT group_concat([DWGIX]) FROM [FILETIME]"), c.reset ? "1" : "1,9");
    }
    EXPECT_TRUE(fake_->Reports().empty());
}

TEST_F(JobsTest, AFlagQueuesItsJobOnlyWhenItChangesAfterTheAttach) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.db.ok());
    p.project.SetFromTo(VARIANT_TRUE);
    p.project.SetFromTo(VARIANT_TRUE);
    p.project.SetWireNetMode(true);
    EXPECT_TRUE(p.project.ResetProjectDb());  // not attached: nothing happens
    EXPECT_TRUE(p.project.FromTo());
    EXPECT_TRUE(p.project.WireNetByDevice());
    EXPECT_TRUE(p.log.All().empty());

    ASSERT_TRUE(p.Attach());
    ASSERT_TRUE(p.JobsDone());
    EXPECT_EQ(p.Setting(kFromTo), "1");
    EXPECT_EQ(p.Setting(kWireNet), "1");
    EXPECT_EQ(p.Posted(QorPrFile::ResetDb), 2u);  // both rows were new

    p.log.Clear();
    p.project.SetFromTo(VARIANT_TRUE);
    p.project.SetWireNetMode(true);
    EXPECT_TRUE(p.log.All().empty());  // the same values again
    p.project.SetFromTo(1);            // not VARIANT_TRUE: off
    EXPECT_FALSE(p.project.FromTo());
    p.project.SetWireNetMode(false);
    EXPECT_EQ(p.log.ByCaller(QorPrFile::CheckFromTo).size(), 1u);
    EXPECT_EQ(p.log.ByCaller(QorPrFile::CheckWireNet).size(), 1u);
    ASSERT_TRUE(p.JobsDone());
    EXPECT_EQ(p.Setting(kFromTo), "0");
    EXPECT_EQ(p.Setting(kWireNet), "0");
    EXPECT_EQ(p.Posted(QorPrFile::ResetDb), 1u);  // from/to turned off resets nothing

    // A reset asked for by a client once attached.
    p.log.Clear();
    EXPECT_TRUE(p.project.ResetProjectDb());
    EXPECT_EQ(p.log.ByCaller(QorPrFile::ResetDb).size(), 1u);
    ASSERT_TRUE(p.JobsDone());
}

TEST_F(JobsTest, JobsWithoutADatabaseEndWithoutDoingAnything) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.db.ok());
    ASSERT_EQ(p.db.Exec("INSERT INTO [FILETIME] ([DWGIX], [STAMP]) VALUES (5, '1')"), "");
    EXPECT_TRUE(p.project.QueuePurgeJob());
    p.project.QueueFromToCheck();
    p.project.QueueWireNetCheck();
    EXPECT_EQ(p.log.ByCaller(QorPrFile::PurgeDrawings).size(), 1u);
    ASSERT_TRUE(p.JobsDone());
    // No connection: nothing read or written, and no reset although no setting was found.
    EXPECT_EQ(p.Posted(QorPrFile::ResetDb), 0u);
    EXPECT_EQ(p.Setting(kFromTo), "");
    EXPECT_EQ(p.db.Query("SELECT count(*) FROM [FILETIME]"), "1");
    EXPECT_TRUE(fake_->Reports().empty());
}

TEST_F(JobsTest, FaultAPurgeWithoutDrawingsKeepsEveryRow) {
    // Without an id the lists are empty; "NOT IN ()" would delete the rows of every drawing.
    Project p(fake_.cookie());
    ASSERT_TRUE(p.AttachAndSettle());
    ASSERT_EQ(p.db.Exec("INSERT INTO [PDS_DRAWINGS] VALUES (50, '\\A.DWG', '5');"
                        "INSERT INTO [FILETIME] ([DWGIX], [STAMP]) VALUES (50, '1');"
                        "INSERT INTO [COMP] ([DWGIX], [TAGNAME]) VALUES (50, 'K1')"),
              "");
    const auto rows = p.db.AllRows(50);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(p.project.QueuePurgeJob());
    ASSERT_TRUE(p.JobsDone());
    EXPECT_EQ(p.db.AllRows(50), rows);
    EXPECT_EQ(p.db.Query("SELECT count(*) FROM [PDS_DRAWINGS]"), "1");
}

TEST_F(JobsTest, AnUnusableDatabaseIsReportedOnceByTheCheckAndEveryTimeByTheRecheck) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.AttachAndSettle());
    ASSERT_EQ(fake_->CountCode(135), 0u);
    auto away = [&] { ASSERT_EQ(p.db.Exec("ALTER TABLE [COMP] RENAME TO [COMP_AWAY]"), ""); };
    auto back = [&] { ASSERT_EQ(p.db.Exec("ALTER TABLE [COMP_AWAY] RENAME TO [COMP]"), ""); };

    away();
    p.project.CheckDb();
    p.project.CheckDb();
    ASSERT_EQ(fake_->CountCode(135), 1u);
    EXPECT_NE(fake_->Reports().back().text.find(L"[COMP]"), std::wstring::npos);
    p.project.RecheckAllFiles();
    p.project.RecheckAllFiles();
    EXPECT_EQ(fake_->CountCode(135), 3u);
    // A reset's recheck reports it too.
    ASSERT_TRUE(p.project.ResetProjectDb());
    ASSERT_TRUE(p.JobsDone());
    EXPECT_EQ(fake_->CountCode(135), 4u);

    back();
    p.project.CheckDb();  // still marked failed: no new check, no report
    p.project.RecheckAllFiles();
    p.project.CheckDb();
    EXPECT_EQ(fake_->CountCode(135), 4u);
    // The successful recheck cleared the mark: the next failure is reported again.
    away();
    p.project.CheckDb();
    EXPECT_EQ(fake_->CountCode(135), 5u);
    back();
}

TEST_F(JobsTest, TheIecModeIsWrittenAtOnceAndTheCombinedTagLogicOnlyKept) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.db.ok());
    p.project.SetIecMode(true);  // not attached: no connection, nothing written
    EXPECT_EQ(p.Setting("IECmode"), "");
    ASSERT_TRUE(p.Attach());
    ASSERT_TRUE(p.JobsDone());
    p.log.Clear();
    p.project.SetIecMode(true);
    EXPECT_EQ(p.Setting("IECmode"), "1");
    p.project.SetIecMode(false);
    EXPECT_EQ(p.Setting("IECmode"), "0");
    p.project.SetCombTagLogic(true);
    EXPECT_TRUE(p.project.CombTagLogic());
    EXPECT_EQ(p.db.Query("SELECT count(*) FROM [PDS_SETTINGS]"), "3");  // from/to, wire net, IEC
    EXPECT_TRUE(p.log.All().empty());
    EXPECT_EQ(p.OpenClones(), 0);
}

TEST_F(JobsTest, TheFromToPassCountsListsAndMarksTheDueDrawings) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.AttachAndSettle());
    // 1 covered; 2 never covered; 3 changed since; 4 due but without a name.
    ASSERT_EQ(p.db.Exec(
                  "INSERT INTO [FILETIME] ([DWGIX], [STAMP], [DWGNAME], [WSTAMP]) VALUES "
                  "(1, '10', 'A', '10'), (2, '20', 'B', NULL), (3, '30', 'C', '29'), (4, '40', NULL, NULL)"),
              "");
    int count = -1;
    EXPECT_TRUE(p.project.GetFromToAllReqd(count));
    EXPECT_EQ(count, 3);
    VARIANT names, ids;
    ASSERT_TRUE(p.project.GetFromToAllInfo(&names, &ids));
    EXPECT_EQ(Texts(names), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(Texts(ids), (std::vector<std::string>{"2", "3"}));
    VariantClear(&names);
    VariantClear(&ids);

    p.project.SetFromToAllDone(false);  // every drawing due
    EXPECT_EQ(p.db.Query("SELECT group_concat([WSTAMP]) FROM [FILETIME]"), "???,???,???,???");
    EXPECT_TRUE(p.project.GetFromToAllReqd(count));
    EXPECT_EQ(count, 4);
    p.project.SetFromToAllDone(true);  // the pass covered them
    EXPECT_EQ(p.db.Query("SELECT group_concat([DWGIX] || '=' || [WSTAMP]) FROM [FILETIME]"),
              "1=10,2=20,3=30,4=40");
    EXPECT_EQ(p.db.Query("SELECT count(*) FROM [FILETIME]"), "4");
    EXPECT_FALSE(p.project.GetFromToAllReqd(count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(p.project.GetFromToAllInfo(&names, &ids));
    EXPECT_EQ(names.vt, VT_EMPTY);
    EXPECT_EQ(ids.vt, VT_EMPTY);
    EXPECT_EQ(p.OpenClones(), 0);
}

// The pass marks done what the client was given: a drawing written again after the list was
// given stays due, and so does one that became due after it.
TEST_F(JobsTest, TheFromToPassMarksDoneOnlyWhatItGaveOut) {
    Project p(fake_.cookie());
    ASSERT_TRUE(p.AttachAndSettle());
    ASSERT_EQ(p.db.Exec("INSERT INTO [FILETIME] ([DWGIX], [STAMP], [DWGNAME], [WSTAMP]) VALUES "
                        "(1, '10', 'A', NULL), (2, 'it''s 20', 'B', '19'), (3, '30', 'C', '30')"),
              "");
    VARIANT names, ids;
    ASSERT_TRUE(p.project.GetFromToAllInfo(&names, &ids));
    EXPECT_EQ(Texts(ids), (std::vector<std::string>{"1", "2"}));
    VariantClear(&names);
    VariantClear(&ids);
    // Meanwhile 1 is written again and 3 changes.
    ASSERT_EQ(p.db.Exec("UPDATE [FILETIME] SET [STAMP] = '11' WHERE [DWGIX] = 1;"
                        "UPDATE [FILETIME] SET [STAMP] = '31' WHERE [DWGIX] = 3"),
              "");
    p.project.SetFromToAllDone(true);
    EXPECT_EQ(p.db.Query("SELECT group_concat([DWGIX] || '=' || ifnull([WSTAMP], '-')) FROM [FILETIME]"),
              "1=-,2=it's 20,3=30");
    int count = -1;
    EXPECT_TRUE(p.project.GetFromToAllReqd(count));
    EXPECT_EQ(count, 2);  // 1 and 3 reach the client in the next pass
    // Without a list given out, the call marks every due drawing, as before.
    p.project.SetFromToAllDone(true);
    EXPECT_FALSE(p.project.GetFromToAllReqd(count));
    EXPECT_EQ(p.OpenClones(), 0);
}

TEST_F(JobsTest, TheFromToPassAnswersDueWhenItCannotAsk) {
    struct Answers {
        bool due;
        int count;
        bool listed;
        bool listsEmpty;
    };
    auto ask = [](QorPrProjectImpl& project) {
        Answers a{};
        a.count = 7;
        a.due = project.GetFromToAllReqd(a.count);
        VARIANT names, ids;
        names.vt = ids.vt = VT_I4;  // initialised empty by the call
        a.listed = project.GetFromToAllInfo(&names, &ids);
        a.listsEmpty = names.vt == VT_EMPTY && ids.vt == VT_EMPTY;
        VariantClear(&names);
        VariantClear(&ids);
        project.SetFromToAllDone(false);
        project.SetFromToAllDone(true);
        return a;
    };
    {
        SCOPED_TRACE("no connection");
        Project p(fake_.cookie());
        Answers a = ask(p.project);
        EXPECT_TRUE(a.due);
        EXPECT_EQ(a.count, 7);
        EXPECT_TRUE(a.listed);
        EXPECT_TRUE(a.listsEmpty);
    }
    Project p(fake_.cookie());
    ASSERT_TRUE(p.AttachAndSettle());
    {
        SCOPED_TRACE("the query fails");
        ASSERT_EQ(p.db.Exec("ALTER TABLE [FILETIME] RENAME TO [FILETIME_AWAY]"), "");
        Answers a = ask(p.project);
        EXPECT_TRUE(a.due);
        EXPECT_EQ(a.count, 7);
        EXPECT_FALSE(a.listed);  // no row came
        EXPECT_TRUE(a.listsEmpty);
        EXPECT_EQ(p.OpenClones(), 0);
        ASSERT_EQ(p.db.Exec("ALTER TABLE [FILETIME_AWAY] RENAME TO [FILETIME]"), "");
    }
    {
        SCOPED_TRACE("the state lock is not taken");
        Gate holding, release;
        std::thread holder([&] {
            p.project.WithStateLockForTest([&] {
                holding.Open();
                release.Wait();
            });
        });
        ASSERT_TRUE(holding.Wait());
        {
            win::clock::ScopedTimeScale fast(1000.0);  // the 60000 ms waits pass in 60 ms
            Answers a = ask(p.project);
            EXPECT_TRUE(a.due);
            EXPECT_EQ(a.count, 7);
            EXPECT_TRUE(a.listed);
            EXPECT_TRUE(a.listsEmpty);
            uint32_t total = 5, upToDate = 5;
            bool counted = true;
            EXPECT_FALSE(p.project.IsDbIdle(total, upToDate, &counted));
            EXPECT_FALSE(counted);
            EXPECT_EQ(total, 5u);
            EXPECT_FALSE(p.project.ResetProjectDb());
            EXPECT_FALSE(p.project.QueuePurgeJob());
        }
        release.Open();
        holder.join();
        EXPECT_EQ(p.Posted(QorPrFile::ResetDb), 1u);  // the attach's wire-net reset only
        EXPECT_EQ(p.Posted(QorPrFile::PurgeDrawings), 0u);
    }
}

}  // namespace
