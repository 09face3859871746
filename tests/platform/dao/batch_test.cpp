// Record-set writes share an implicit transaction: whatever ends it, every write reported as
// done is in the file afterwards, and a write that failed is not.
#include <sqlite3.h>

#include <set>

#include "tests/platform/dao/dao_fixture.h"
#include "tests/platform/sql/fault_vfs.h"

namespace {

using daotest::DaoTest;
using daotest::ErrorOf;
using daotest::Field;
using sqltest::FaultVfs;

// The values of [N] in the file, read through a connection of its own.
std::set<long> RowsInFile(const std::string& path) {
    std::set<long> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT N FROM T", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                rows.insert(static_cast<long>(sqlite3_column_int64(st, 0)));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

class BatchTest : public DaoTest {
protected:
    void SetUp() override {
        DaoTest::SetUp();
        MakeTable();
        dao::SetImplicitBatchSize(4);
    }
    // A new file a.mdb holding the empty table T (N).
    void MakeTable() {
        std::filesystem::remove(File());
        std::filesystem::remove(File() + "-journal");
        CDaoDatabase db;
        Make(db);
        CDaoTableDef t(&db);
        t.Create(L"T");
        CDaoFieldInfo n = Field(L"N", dbLong, 4, 0, 1);
        t.CreateField(n);
        t.Append();
        db.Close();
    }
    void TearDown() override {
        dao::SetImplicitBatchSize(1000);
        DaoTest::TearDown();
    }
    std::string File() const { return dir_ + "/a.mdb"; }

    // Adds rows first..last, one Update each.
    static void Add(CDaoRecordset& rs, long first, long last) {
        for (long i = first; i <= last; ++i) {
            rs.AddNew();
            rs.SetFieldValue(L"N", COleVariant(static_cast<LONG>(i)));
            rs.Update();
        }
    }
};

std::set<long> Range(long first, long last) {
    std::set<long> s;
    for (long i = first; i <= last; ++i) s.insert(i);
    return s;
}

// Each way a batch ends keeps every write: a full batch, the record set's Close, another use
// of the database, the database's Close, and a record set destroyed without Close.
TEST_F(BatchTest, EveryEndOfABatchKeepsItsWrites) {
    struct Case {
        const char* name;
        std::function<void(CDaoDatabase&, CDaoRecordset&)> end;
    };
    const std::vector<Case> cases = {
        {"record set closed", [](CDaoDatabase&, CDaoRecordset& rs) { rs.Close(); }},
        {"database used", [](CDaoDatabase& db, CDaoRecordset&) { (void)db.GetTableDefCount(); }},
        {"database closed", [](CDaoDatabase& db, CDaoRecordset&) { db.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTable();
        CDaoDatabase db;
        db.Open(Path("a.mdb").c_str());
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, L"T");
        Add(rs, 1, 6);  // one full batch of 4, and 2 in the next
        EXPECT_EQ(RowsInFile(File()), Range(1, 4));
        c.end(db, rs);
        EXPECT_EQ(RowsInFile(File()), Range(1, 6));
    }
    {
        SCOPED_TRACE("record set destroyed, database closed");
        MakeTable();
        CDaoDatabase db;
        db.Open(Path("a.mdb").c_str());
        {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenTable, L"T");
            Add(rs, 1, 3);
        }
        db.Close();
        EXPECT_EQ(RowsInFile(File()), Range(1, 3));
    }
}

// Edits and deletes go through the batch too, and what the set reads inside it is its own
// writes.
TEST_F(BatchTest, EditsAndDeletesAreKeptAndSeenInsideTheBatch) {
    CDaoDatabase db;
    db.Open(Path("a.mdb").c_str());
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, L"SELECT * FROM [T]");
    Add(rs, 1, 3);
    rs.Requery();
    rs.MoveFirst();
    rs.Edit();
    rs.SetFieldValue(L"N", COleVariant(static_cast<LONG>(10)));
    rs.Update();
    rs.MoveNext();
    rs.Delete();
    rs.Requery();
    long count = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) ++count;
    EXPECT_EQ(count, 2);
    rs.Close();
    EXPECT_EQ(RowsInFile(File()), (std::set<long>{10, 3}));
}

// Transactions of the caller: what a nested one undoes or keeps, with record-set writes and
// statements in it, and the writes of the batch made before the transaction began.
TEST_F(BatchTest, TransactionsKeepOrUndoTheirWritesNestedOrNot) {
    struct Case {
        const char* name;
        std::function<void(CDaoDatabase&)> end;  // ends the two transactions
        std::set<long> expected;
        uint64_t committed;  // record-set writes counted as committed (Execute's are not)
    };
    const std::vector<Case> cases = {
        {"both committed",
         [](CDaoDatabase& db) {
             db.CommitTrans();
             db.CommitTrans();
         },
         Range(1, 9), 7},
        {"inner undone",
         [](CDaoDatabase& db) {
             db.Rollback();
             db.CommitTrans();
         },
         Range(1, 6), 5},
        {"outer undone",
         [](CDaoDatabase& db) {
             db.CommitTrans();
             db.Rollback();
         },
         Range(1, 2), 2},
        {"left open, closed", [](CDaoDatabase& db) { db.Close(); }, Range(1, 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTable();
        CDaoDatabase db;
        db.Open(Path("a.mdb").c_str());
        CDaoRecordset rs(&db);
        rs.Open(dbOpenDynaset, L"SELECT * FROM [T]");
        Add(rs, 1, 2);  // in the implicit batch: kept whatever follows
        db.BeginTrans();
        EXPECT_EQ(RowsInFile(File()), Range(1, 2));
        Add(rs, 3, 5);
        db.Execute(L"INSERT INTO T (N) VALUES (6)");
        db.BeginTrans();
        EXPECT_EQ(db.GetTransactionDepth(), 2);
        Add(rs, 7, 8);
        db.Execute(L"INSERT INTO T (N) VALUES (9)");
        EXPECT_EQ(db.GetCommittedWriteCount(), 2u) << "none inside an open transaction";
        c.end(db);
        if (db.IsOpen()) {
            EXPECT_EQ(db.GetTransactionDepth(), 0);
            EXPECT_EQ(db.GetCommittedWriteCount(), c.committed);
            rs.Close();
            db.Close();
        }
        EXPECT_EQ(RowsInFile(File()), c.expected);
    }
    CDaoDatabase db;
    db.Open(Path("a.mdb").c_str());
    EXPECT_EQ(ErrorOf([&] { db.CommitTrans(); }), 3034);
    EXPECT_EQ(ErrorOf([&] { db.Rollback(); }), 3034);
    db.Close();
    db.Open(Path("a.mdb").c_str(), FALSE, TRUE);
    EXPECT_EQ(ErrorOf([&] { db.BeginTrans(); }), 3027);
}

// A write refused by the engine fails alone: the batch around it is kept.
TEST_F(BatchTest, ARefusedWriteLeavesTheBatch) {
    {
        CDaoDatabase db;
        db.Open(Path("a.mdb").c_str());
        CDaoTableDef t(&db);
        t.Open(L"T");
        CDaoIndexInfo x = daotest::Index(L"Unique", {L"N"}, true);
        t.CreateIndex(x);
    }
    CDaoDatabase db;
    db.Open(Path("a.mdb").c_str());
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, L"T");
    Add(rs, 1, 2);
    EXPECT_NE(ErrorOf([&] { Add(rs, 2, 2); }), 0);
    rs.CancelUpdate();
    Add(rs, 3, 3);
    rs.Close();
    EXPECT_EQ(RowsInFile(File()), Range(1, 3));
}

// The N-th file read, write, sync or truncate fails, for N = 1, 2, ... until a run meets no
// fault. Rows whose Update returned are in the file once Close returned, and a row whose
// Update failed is not; the file stays sound.
TEST_F(BatchTest, AFaultLosesNoWriteReportedAsDone) {
    FaultVfs::Install();
    long n = 1;
    for (; n < 5000; ++n) {
        SCOPED_TRACE(n);
        MakeTable();
        std::set<long> done;
        bool closed = false;
        FaultVfs::hit = false;
        FaultVfs::countdown = n;
        try {
            CDaoDatabase db;
            db.Open(Path("a.mdb").c_str());
            CDaoRecordset rs(&db);
            rs.Open(dbOpenTable, L"T");
            for (long i = 1; i <= 10; ++i) {
                try {
                    Add(rs, i, i);
                    done.insert(i);
                } catch (const CDaoException&) {
                    rs.CancelUpdate();
                }
            }
            rs.Close();
            db.Close();
            closed = true;
        } catch (const CDaoException&) {
        }
        FaultVfs::countdown = -1;
        const bool faulted = FaultVfs::hit;
        const std::set<long> inFile = RowsInFile(File());
        if (closed) {
            EXPECT_EQ(inFile, done);
        } else {
            for (long i : inFile) EXPECT_TRUE(done.count(i)) << i;
        }
        if (!faulted) {
            EXPECT_EQ(inFile, Range(1, 10));
            break;
        }
    }
    FaultVfs::Remove();
    EXPECT_GT(n, 10);
    EXPECT_LT(n, 5000);
}

}  // namespace
