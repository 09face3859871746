// The manager's construction, options, setters and ownership.
#include <fstream>
#include <sstream>

#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "merge_ui/status_dialog.h"
#include "platform/win/file.h"
#include "tests/merge/fixture.h"

namespace {

// Using the engine fixture means that each test here also fails if a manager leaves a window
// behind.
class ManagerTest : public merge_test::EngineTest {};

TEST_F(ManagerTest, ConstructorsSetTheBehaviourFlags) {
    // The default constructor stands for the interactive run: wizard, dialog, log and map on, bulk
    // SQL off.
    CDbMergeManager wizard;
    EXPECT_TRUE(wizard.showWizard);
    EXPECT_TRUE(wizard.showStatusDlg);
    EXPECT_TRUE(wizard.writeLog);
    EXPECT_TRUE(wizard.mapInUse);
    EXPECT_FALSE(wizard.bulkSql);
    EXPECT_EQ(wizard.language, L"");

    // As the managed wrapper builds it.
    CDbMergeManager wrapped(false, true, false, true, true, CString(), false);
    EXPECT_FALSE(wrapped.showWizard);
    EXPECT_TRUE(wrapped.showStatusDlg);
    // The flags checked here are the reverse of the defaults, which shows that the arguments
    // arrive and are not replaced by them.
    CDbMergeManager all(true, false, true, false, false, CString(), true);
    EXPECT_FALSE(all.showStatusDlg);
    EXPECT_FALSE(all.writeLog);
    EXPECT_FALSE(all.mapInUse);
    EXPECT_TRUE(all.bulkSql);
}

TEST_F(ManagerTest, EverythingElseStartsEmptyWithTheDefaults) {
    CDbMergeManager m;
    const CDbMergeOptions& o = m.options;
    // The list holds addresses, so the manager's own strings are checked and not copies.
    for (const CString* s :
         {&o.catalogSource, &o.catalogDestination, &o.mapFile, &o.catalogLogFile, &o.plcLogFile,
          &o.footprintLogFile, &o.panelLogFile, &o.plcSource, &o.plcDestination, &o.footprintSource,
          &o.footprintDestination, &o.panelSource, &o.panelDestination, &o.catInputStr,
          &o.catOutputStr, &o.catComboStr}) {
        EXPECT_TRUE(s->IsEmpty());
    }
    EXPECT_FALSE(o.maintainUserFields || o.maintainTextValue || o.maintainWebLink || o.catOverwrite);
    EXPECT_EQ(o.catalogMethod, 1);
    EXPECT_EQ(o.plcMethod, 1);
    EXPECT_EQ(o.footprintMethod, 1);
    EXPECT_EQ(o.panelMethod, 1);
    EXPECT_TRUE(m.tableMap.empty() && m.fieldMap.empty() && m.vendorMap.empty() &&
                m.catalogNumberMap.empty());
    EXPECT_EQ(m.blockStatistics.sourceTables, 0);
    EXPECT_TRUE(m.blockStatistics.failedList.IsEmpty());
    EXPECT_EQ(m.tableStatistics.failed, 0);
    EXPECT_TRUE(m.validationReport.valid.empty());
    // The dialog and the report are owned through pointers that stay null until they are assigned,
    // so code using a manager that has not run must expect null.
    EXPECT_EQ(m.statusDlg, nullptr);
    EXPECT_EQ(m.report, nullptr);
    EXPECT_EQ(m.sheetWindow, nullptr);
    EXPECT_TRUE(m.statusTitle.IsEmpty());
    EXPECT_EQ(m.currentTableType, DbMerge::kNoType);
    EXPECT_TRUE(m.sourceBackupPath.empty());
}

TEST_F(ManagerTest, SetOptionsTouchesOnlyTheCatalogMethodAndTheKeepFlags) {
    CDbMergeManager m;
    m.options.plcMethod = 1;
    // The first argument becomes the method, false giving 0 and true 1. The others are the keep
    // flags for user fields, text value and web link, in that order; the mixed values would show a
    // swap.
    EXPECT_TRUE(m.SetOptions(false, true, false, true));
    EXPECT_EQ(m.options.catalogMethod, 0);
    // Still 1 although the catalog method went to 0, so the one setting does not spread to the
    // other kinds of merge.
    EXPECT_EQ(m.options.plcMethod, 1);
    EXPECT_EQ(m.options.footprintMethod, 1);
    EXPECT_EQ(m.options.panelMethod, 1);
    EXPECT_TRUE(m.options.maintainUserFields);
    EXPECT_FALSE(m.options.maintainTextValue);
    EXPECT_TRUE(m.options.maintainWebLink);
    EXPECT_TRUE(m.SetOptions(true, false, false, false));
    EXPECT_EQ(m.options.catalogMethod, 1);

    EXPECT_TRUE(m.SetCategoryOptions(L"in", L"out", L"combo", true));
    EXPECT_EQ(m.options.catInputStr, L"in");
    EXPECT_EQ(m.options.catOutputStr, L"out");
    EXPECT_EQ(m.options.catComboStr, L"combo");
    EXPECT_TRUE(m.options.catOverwrite);
    EXPECT_TRUE(m.SetStatusDlgTitle(L"Merging my catalog"));
    EXPECT_EQ(m.statusTitle, L"Merging my catalog");
}

TEST_F(ManagerTest, DestructionEndsWhatTheManagerOwns) {
    // The path is kept outside the inner block because the file is read only after the manager's
    // lifetime has ended.
    std::string log = testing::TempDir() + "manager_owned.log";
    {
        CDbMergeManager m;
        m.report = std::make_unique<CDbMergeReportFile>();
        ASSERT_TRUE(m.report->open(win::LinuxPathToWindows(log).c_str()));
        m.report->writeCancelled();
        m.statusDlg = std::make_unique<CDbMergeStatusDlg>(CString(), CString(), nullptr);
        // The window must really exist, or the fixture's count of windows would prove nothing
        // about the destructor.
        ASSERT_TRUE(m.statusDlg->create(nullptr));
        // Ownership is nested: the manager's map owns the section and the section owns its items,
        // hence the moves. The first argument of insert is the item's four key parts joined with
        // "|".
        auto items = std::make_unique<CatItemMap>();
        items->insert(L"K|1|2|3", std::make_unique<CatItem>(L"K", L"1", L"2", L"3", L"V", L"", L""));
        m.catalogNumberMap[L"MFG"] = std::move(items);
        m.tableMap[L"A"] = L"B";
    }
    // The report was closed (its text is in the file) and the dialog's window is gone (the
    // fixture checks that no window is left).
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The exact text shows that the cancel message reached the file once, with nothing added when
    // the report was closed.
    EXPECT_EQ(text.str(), win::ToUtf8(L"\n\n" + merge_test::T(5021) + L"\n\n"));
}

}  // namespace
