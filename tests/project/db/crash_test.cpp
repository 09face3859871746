// The project database after a machine crash at every write, sync or delete of its files while
// drawings are written: sound, every drawing that was committed whole, none half-written.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win/strings.h"
#include "project/db/db_writer.h"
#include "tests/platform/sql/crash_vfs.h"
#include "tests/project/db/support/mini_drawing.h"
#include "tests/project/db/support/project_db.h"

namespace {

using project_db_test::ProjectDb;
using sqltest::CrashVfs;
using Tables = std::map<std::string, std::vector<std::string>>;

constexpr int kDrawings = 4;

// [FILETIME] without the columns that depend on the file's path.
Tables Comparable(Tables rows) {
    for (auto& row : rows["FILETIME"])
        row = project_db_test::WithoutColumns(row, {"STAMP", "DWGNAME"});
    return rows;
}

// What one run saw: for each drawing, the calls counted when its write began and when it
// returned (committed).
struct Timeline {
    std::vector<long> began;
    std::vector<long> committed;
};

// Writes kDrawings drawings, each by a writer of its own (one transaction each).
Timeline WriteDrawings(ProjectDb& db) {
    Timeline run;
    for (int ix = 1; ix <= kDrawings; ++ix) {
        QorEcDatabase model;
        model.setFromTo(true);
        project_db_test::FillMiniDrawing(model);
        const std::wstring path = db.folder().Win(L"sheet [" + std::to_wstring(ix) + L"].dwg");
        run.began.push_back(CrashVfs::Calls());
        QorPrDbWriter writer(false, db.connection(), &model, path, ix);
        const bool ok = writer.Write();
        EXPECT_TRUE(ok) << win::ToUtf8(writer.GetErrorText());
        run.committed.push_back(CrashVfs::Calls());
    }
    return run;
}

class ProjectDbCrashTest : public ::testing::Test {
protected:
    void SetUp() override { CrashVfs::Install(); }
    void TearDown() override { CrashVfs::Remove(); }
};

TEST_F(ProjectDbCrashTest, EveryCommittedDrawingSurvivesACrashAtAnyCallAndNoneIsHalfWritten) {
    // A run without a crash counts the calls.
    long total = 0;
    std::vector<long> points;
    {
        ProjectDb db;
        ASSERT_TRUE(db.ok()) << win::ToUtf8(db.error());
        CrashVfs::CrashAfter(-1);
        WriteDrawings(db);
        total = CrashVfs::Calls();
        points = CrashVfs::CrashPoints(16);
        for (int ix = 1; ix <= kDrawings; ++ix)
            ASSERT_EQ(Comparable(db.AllRows(ix)), project_db_test::MiniDrawingRows());
    }
    ASSERT_GT(total, 4 * kDrawings);
    ASSERT_GT(points.size(), size_t(4 * kDrawings));

    for (long at : points) {
        SCOPED_TRACE("crash after call " + std::to_string(at) + " of " + std::to_string(total));
        CrashVfs::Install();
        ProjectDb db;
        ASSERT_TRUE(db.ok()) << win::ToUtf8(db.error());
        CrashVfs::CrashAfter(at);
        const Timeline run = WriteDrawings(db);
        db.datastore().Close(false);
        ASSERT_TRUE(CrashVfs::Crash());

        EXPECT_EQ(db.Integrity(), "ok");
        for (int ix = 1; ix <= kDrawings; ++ix) {
            SCOPED_TRACE("drawing " + std::to_string(ix));
            const Tables rows = db.AllRows(ix);
            if (at <= run.began[ix - 1]) {
                EXPECT_TRUE(rows.empty());  // the crash came before its write
            } else if (at >= run.committed[ix - 1]) {
                EXPECT_EQ(Comparable(rows), project_db_test::MiniDrawingRows());
            } else if (!rows.empty()) {
                EXPECT_EQ(Comparable(rows), project_db_test::MiniDrawingRows());  // all or nothing
            }
        }
        if (HasFailure()) break;  // one crash point's account is enough to read
    }
}

}  // namespace
