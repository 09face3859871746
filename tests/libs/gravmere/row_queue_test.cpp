// Rows of insert commands through a row queue: run in the order given, across batches and
// tables; a refused row stops the queue and is reported, the rows before it stay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/gravmere/command.h"
#include "libs/gravmere/connection.h"
#include "libs/gravmere/insert_command.h"
#include "libs/gravmere/row_queue.h"
#include "platform/win/strings.h"

namespace {

class RowQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor_rowq_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sql::OpenOptions create;
        create.create = true;
        sql::Error e;
        ASSERT_TRUE(sql::Connection::Open(dir_ + "/rows [1].mdb", create, &e)) << e.message;
        std::wstring s;
        ASSERT_TRUE(
            QorOleDbHelper::FormatConnectString(s, win::FromUtf8(dir_ + "/rows [1].mdb").c_str(),
                                                nullptr, nullptr, L"Microsoft.ACE.OLEDB.12.0",
                                                L"Jet OLEDB:Engine Type=5", nullptr));
        c_.reset(QorOleDbConnectionCache::GetCacheManager()->Connect(s, false));
        ASSERT_TRUE(c_ && c_->IsConnected()) << (c_ ? win::ToUtf8(c_->GetErrorInfo(true)) : "");
        // Every row that runs is logged with its table, so the order across tables shows.
        ASSERT_TRUE(exec("CREATE TABLE [A] ([N] INTEGER, [T] TEXT, [R] TEXT)") &&
                    exec("CREATE TABLE [B] ([N] INTEGER, [T] TEXT)") &&
                    exec("CREATE TABLE [LOG] ([WHAT] TEXT)") &&
                    exec("CREATE TRIGGER [LOGA] AFTER INSERT ON [A] BEGIN "
                         "INSERT INTO [LOG] VALUES ('A' || NEW.[N]); END") &&
                    exec("CREATE TRIGGER [LOGB] AFTER INSERT ON [B] BEGIN "
                         "INSERT INTO [LOG] VALUES ('B' || NEW.[N]); END"));
    }
    void TearDown() override {
        c_.reset();
        QorOleDbConnectionCache::GetCacheManager()->ClearCache();
        std::filesystem::remove_all(dir_);
    }
    bool exec(const std::string& sql) {
        return c_->WithEngine([&](sql::Connection& e) { return e.ExecuteSqlite(sql); });
    }
    std::string query(const std::string& sql) {
        std::string out = "<none>";
        c_->WithEngine([&](sql::Connection& e) {
            auto st = e.PrepareSqlite(sql);
            if (st && st->Step() == sql::Statement::StepResult::kRow)
                out = st->IsNull(0) ? "<null>" : st->Text(0);
            return true;
        });
        return out;
    }
    void start(QorOleDbInsertCommand& cmd, const wchar_t* table, QorOleDbRowQueue* queue) {
        cmd.SetConnection(c_.get());
        cmd.SetRowQueue(queue);
        cmd.SetTable(table);
        cmd.EmptyAsNull(true);
    }

    // A started queue, commands on [A] and [B] through it, and a transaction.
    void begin(QorOleDbRowQueue& queue, QorOleDbInsertCommand& a, QorOleDbInsertCommand& b) {
        ASSERT_TRUE(queue.Start());
        start(a, L"[A]", &queue);
        start(b, L"[B]", &queue);
        ASSERT_TRUE(exec("BEGIN IMMEDIATE"));
    }

    std::string dir_;
    std::unique_ptr<QorOleDbConnection> c_;
};

// Rows of two tables, one after the other as a writer gives them (a row of [A], then rows of
// [B]), with texts of every size: more rows and bytes than one batch holds, and more than the
// queue takes at a time, so the caller waits for room.
TEST_F(RowQueueTest, RowsRunInTheOrderGivenAcrossBatchesAndTables) {
    QorOleDbRowQueue queue(c_.get());
    QorOleDbInsertCommand a, b;
    ASSERT_NO_FATAL_FAILURE(begin(queue, a, b));
    std::string log;
    const std::wstring big(std::wstring(QorOleDbRowQueue::kMaxQueuedBytes / 3, L'x'));
    const int kRows = 3000;
    for (int n = 1; n <= kRows; ++n) {
        a.AddInteger(L"[N]", n);
        a.AddText(L"[T]", n % 1000 == 0 ? big : L"Grüße " + std::to_wstring(n) + L" \U0001F600");
        if (n % 7 == 0) a.AddText(L"[R]", L"");  // NULL; another set of columns
        ASSERT_TRUE(a.Insert()) << n << ": " << win::ToUtf8(a.GetErrorInfo(true));
        log += ",A" + std::to_string(n);
        for (int k = 0; k < n % 3; ++k) {
            b.AddInteger(L"[N]", n * 10 + k);
            b.AddUtf8(L"[T]", "b");
            ASSERT_TRUE(b.Insert());
            log += ",B" + std::to_string(n * 10 + k);
        }
    }
    ASSERT_TRUE(queue.Wait()) << win::ToUtf8(queue.GetErrorInfo(true));
    ASSERT_TRUE(exec("COMMIT"));
    EXPECT_EQ("," + query("SELECT group_concat([WHAT]) FROM (SELECT [WHAT] FROM [LOG] ORDER BY rowid)"),
              log);
    EXPECT_EQ(query("SELECT count(*) FROM [A]"), std::to_string(kRows));
    EXPECT_EQ(query("SELECT [T] FROM [A] WHERE [N] = 41"), "Grüße 41 \xF0\x9F\x98\x80");
    EXPECT_EQ(query("SELECT length([T]) FROM [A] WHERE [N] = 2000"), std::to_string(big.size()));
    EXPECT_EQ(query("SELECT count(*) FROM [A] WHERE [R] IS NULL"), std::to_string(kRows));
    EXPECT_EQ(query("SELECT typeof([N]) || typeof([T]) FROM [B] WHERE [N] = 21"), "integertext");
}

// The first refused row stops the queue: the rows before it ran, it and the later ones did
// not; Inserts after the refusal fail with its error, and so does Wait.
TEST_F(RowQueueTest, ARefusedRowStopsTheQueueAndIsNamed) {
    ASSERT_TRUE(
        exec("CREATE TRIGGER [REFUSE] BEFORE INSERT ON [B] WHEN NEW.[N] = 500 BEGIN "
             "SELECT RAISE(ABORT, 'five hundred refused'); END"));
    QorOleDbRowQueue queue(c_.get());
    QorOleDbInsertCommand a, b;
    ASSERT_NO_FATAL_FAILURE(begin(queue, a, b));
    int refusedAt = 0;
    for (int n = 1; n <= 20000 && !refusedAt; ++n) {
        QorOleDbInsertCommand& cmd = n % 2 ? a : b;
        cmd.AddInteger(L"[N]", n);
        if (!cmd.Insert()) refusedAt = n;
    }
    EXPECT_FALSE(queue.Wait());
    EXPECT_TRUE(queue.Failed());
    const std::wstring error = queue.GetErrorInfo(true);
    EXPECT_NE(error.find(L"five hundred refused"), std::wstring::npos) << win::ToUtf8(error);
    EXPECT_NE(error.find(L"Statement: INSERT INTO [B]"), std::wstring::npos) << win::ToUtf8(error);
    if (refusedAt) {
        EXPECT_GT(refusedAt, 500);
        const std::wstring seen = (refusedAt % 2 ? a : b).GetErrorInfo(false);
        EXPECT_NE(seen.find(L"five hundred refused"), std::wstring::npos) << win::ToUtf8(seen);
    }
    a.AddInteger(L"[N]", 1);
    EXPECT_FALSE(a.Insert());
    ASSERT_TRUE(exec("COMMIT"));
    EXPECT_EQ(query("SELECT count(*) || ',' || max([N]) FROM [A]"), "250,499");
    EXPECT_EQ(query("SELECT count(*) || ',' || max([N]) FROM [B]"), "249,498");
    EXPECT_EQ(query("SELECT count(*) FROM [LOG]"), "499");

    // A command without the queue runs its rows at once again.
    a.SetRowQueue(nullptr);
    a.AddInteger(L"[N]", 7000);
    ASSERT_TRUE(a.Insert()) << win::ToUtf8(a.GetErrorInfo(true));
    EXPECT_EQ(query("SELECT count(*) FROM [A] WHERE [N] = 7000"), "1");
}

// The rows still queued when the queue goes are run first; a queue that was never started
// leaves its commands running rows at once.
TEST_F(RowQueueTest, QueuedRowsRunBeforeTheQueueGoesAndAnIdleQueueIsBypassed) {
    QorOleDbInsertCommand a;
    {
        QorOleDbRowQueue queue(c_.get());
        ASSERT_TRUE(queue.Start());
        start(a, L"[A]", &queue);
        for (int n = 1; n <= 100; ++n) {
            a.AddInteger(L"[N]", n);
            ASSERT_TRUE(a.Insert());
        }
    }
    EXPECT_EQ(query("SELECT count(*) || ',' || sum([N]) FROM [A]"), "100,5050");

    QorOleDbRowQueue idle(c_.get());
    start(a, L"[A]", &idle);
    a.AddInteger(L"[N]", 101);
    ASSERT_TRUE(a.Insert());
    EXPECT_EQ(query("SELECT count(*) FROM [A] WHERE [N] = 101"), "1");  // no Wait needed
    EXPECT_TRUE(idle.Wait());
}

}  // namespace
