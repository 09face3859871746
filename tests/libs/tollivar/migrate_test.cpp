// Migrate: what it answers, and what it was given.
#include <gtest/gtest.h>

#include <fstream>

#include "libs/tollivar/migrate.h"
#include "platform/win/file.h"

namespace {

// Runs six calls against one real file and reads the answers, the recorded arguments and finally
// the file itself.
TEST(Migrate, LeavesAnExistingDatabaseAndReportsMissingOnes) {
    std::string db = testing::TempDir() + "plc_dest.mdb";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the first call.
    std::ofstream(db) << "database";
    CString path = win::LinuxPathToWindows(db).c_str();
    std::vector<tollivar::MigrateCall> calls;
    auto previous = tollivar::SetMigrateObserver(
        [&](const tollivar::MigrateCall& call) { calls.push_back(call); });

    EXPECT_EQ(Migrate(path, 0, true, 0, L"in", L"out", L"combo", L"de"), kMigrateDone);
    EXPECT_EQ(Migrate(CString(), 0, false, 0, L"", L"", L"", L""), kMigrateNoDatabase);
    EXPECT_EQ(Migrate(path + L".missing", 0, false, 0, L"", L"", L"", L""), kMigrateNoDatabase);
    EXPECT_EQ(Migrate(win::LinuxPathToWindows(testing::TempDir()).c_str(), 0, false, 0, L"", L"",
                      L"", L""),
              kMigrateNoDatabase)
        << "a folder is no database";
    // The database exists in these two calls, so the answer comes from the 1 and the 2 among the
    // arguments.
    EXPECT_EQ(Migrate(path, 1, false, 0, L"", L"", L"", L""), kMigrateUnsupported);
    EXPECT_EQ(Migrate(path, 0, false, 2, L"", L"", L"", L""), kMigrateUnsupported);

    // Refused calls reach the observer too, hence six.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].database, path);
    EXPECT_TRUE(calls[0].overwrite);
    EXPECT_EQ(calls[0].input, L"in");
    EXPECT_EQ(calls[0].output, L"out");
    EXPECT_EQ(calls[0].combo, L"combo");
    EXPECT_EQ(calls[0].language, L"de");
    std::ifstream in(db);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "database") << "the database is left as it is";
    // The lambda refers to the local calls, so the earlier observer goes back in before calls
    // ends.
    tollivar::SetMigrateObserver(previous);
}

}  // namespace
