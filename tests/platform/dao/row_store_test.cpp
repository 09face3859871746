// The packed rows of a copy: every kind of value comes back as the statement gave it.
#include "platform/dao/row_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "tests/platform/dao/dao_fixture.h"

namespace {

using dao::detail::RowStore;
using sql::Blob;
using sql::Statement;
using sql::Value;

class RowStoreTest : public daotest::DaoTest {
protected:
    void SetUp() override {
        DaoTest::SetUp();
        sql::OpenOptions options;
        options.create = true;
        sql::Error error;
        conn_ = sql::Connection::Open(dir_ + "/rows.db", options, &error);
        ASSERT_TRUE(conn_) << error.message;
    }

    // Appends every row of `query` (from column `first`) and answers what Statement::Get read.
    std::vector<std::vector<Value>> Fill(RowStore& store, const std::string& query, int first) {
        auto st = conn_->PrepareSqlite(query);
        EXPECT_TRUE(st) << conn_->LastError().message;
        std::vector<std::vector<Value>> read;
        if (!st) return read;
        while (st->Step() == Statement::StepResult::kRow) {
            store.Append(*st, first);
            std::vector<Value>& row = read.emplace_back();
            for (int k = first; k < st->ColumnCount(); ++k) row.push_back(st->Get(k));
        }
        return read;
    }

    void TearDown() override {
        conn_.reset();
        DaoTest::TearDown();
    }

    std::unique_ptr<sql::Connection> conn_;
};

// One column of each kind per row, the kinds changing from row to row, so that a read into
// the room of the row before meets every change of kind (a text where a blob was, a number
// where a text was, ...).
TEST_F(RowStoreTest, RowsComeBackAsTheStatementGaveThem) {
    ASSERT_TRUE(conn_->ExecuteSqlite("CREATE TABLE T (N INTEGER, A, B, C, D)"));
    const std::string longText(5000, 'x');
    const std::vector<std::vector<Value>> rows = {
        {std::monostate{}, int64_t{0}, 0.0, std::string()},
        {std::string("a\0b", 3), Blob{0, 255, 7}, int64_t{-1}, 1.5},
        {Blob{}, std::string(longText), std::numeric_limits<int64_t>::min(), std::monostate{}},
        {std::numeric_limits<int64_t>::max(), -0.25, std::string("\xc3\xa9t\xc3\xa9"), Blob{1}},
        {1e300, std::monostate{}, Blob(300, 9), std::string("short")},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<Value> params = {int64_t(i)};
        params.insert(params.end(), rows[i].begin(), rows[i].end());
        ASSERT_TRUE(conn_->ExecuteSqlite("INSERT INTO T VALUES (?, ?, ?, ?, ?)", params))
            << conn_->LastError().message;
    }
    // The first column stays out, as a set leaves out the row id it reads first.
    RowStore store;
    const auto read = Fill(store, "SELECT N, A, B, C, D FROM T ORDER BY N", 1);
    ASSERT_EQ(store.size(), rows.size());
    std::vector<Value> into;
    for (size_t pass = 0; pass < 2; ++pass) {  // forwards, then backwards over the same room
        for (size_t k = 0; k < rows.size(); ++k) {
            const size_t i = pass == 0 ? k : rows.size() - 1 - k;
            store.Read(i, into);
            EXPECT_EQ(into, read[i]) << "row " << i;
            for (size_t c = 0; c < read[i].size(); ++c) {
                EXPECT_EQ(store.Cell(i, c), read[i][c]) << "row " << i << ", column " << c;
            }
        }
    }
    // What went in is what SQLite stores for each value, so the store gave the values back.
    EXPECT_EQ(read, rows);
}

// Rows of values keep each its own width, next to rows of a statement.
TEST_F(RowStoreTest, RowsOfValuesKeepTheirWidths) {
    const std::vector<std::vector<Value>> rows = {
        {std::string("UPDATE"), int64_t{7}, std::monostate{}, Blob{}, std::string()},
        {},
        {1.25, Blob{0, 0, 1}, std::string(3000, 'q')},
        {std::monostate{}},
    };
    RowStore store;
    for (const auto& row : rows) store.Append(row);
    const auto read = Fill(store, "SELECT 'stmt', 2", 0);
    ASSERT_EQ(store.size(), rows.size() + 1);
    std::vector<Value> into = {std::string("left over"), int64_t{1}, int64_t{2}, int64_t{3}};
    for (size_t i = 0; i < rows.size(); ++i) {
        store.Read(i, into);
        EXPECT_EQ(into, rows[i]) << "row " << i;
    }
    store.Read(rows.size(), into);
    EXPECT_EQ(into, read[0]);
    store.Clear();
    EXPECT_EQ(store.size(), 0u);
    store.Append(rows[2]);
    store.Read(0, into);
    EXPECT_EQ(into, rows[2]);
}

// Rows across the store's blocks, one larger than a block among them, and after a Clear the
// same again in the block kept, also when the first row is larger than a block.
TEST_F(RowStoreTest, RowsStayWholeAcrossBlocksAndAfterAClear) {
    auto rowOf = [](size_t i) {
        const size_t size = i == 1500 ? (3u << 20) : i == 4000 ? (2u << 20) : 300 + i % 400;
        return std::vector<Value>{int64_t(i), std::string(size, char('a' + i % 26)),
                                  Blob(i % 50, uint8_t(i)), std::monostate{}};
    };
    RowStore store;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        store.Clear();
        const size_t rows = pass == 0 ? 3000 : 6000;
        for (size_t i = pass; i < rows; ++i) store.Append(rowOf(i));
        ASSERT_EQ(store.size(), rows - pass);
        std::vector<Value> into;
        for (size_t i = pass; i < rows; ++i) {
            store.Read(i - pass, into);
            ASSERT_EQ(into, rowOf(i)) << "row " << i;
        }
        EXPECT_EQ(store.Cell(1500 - pass, 1), rowOf(1500)[1]);
    }
    // A first row larger than the block kept goes to a block of its own.
    store.Clear();
    const std::vector<Value> wide = {int64_t{1}, std::string((4u << 20), 'w')};
    store.Append(wide);
    store.Append(rowOf(7));
    std::vector<Value> into;
    store.Read(0, into);
    EXPECT_EQ(into, wide);
    store.Read(1, into);
    EXPECT_EQ(into, rowOf(7));
}

}  // namespace
