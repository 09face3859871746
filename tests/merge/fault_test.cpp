// A fault loop at the DAO/SQLite seam: the N-th file read, write, sync or truncate of a
// validation with repair fails, for N = 1, 2, ... until a run meets no fault. After every
// run the file must be a sound database whose tables hold all their rows, each column either
// as it was or repaired, and a second validation must finish the repairs.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "tests/merge/merge_fixture.h"

namespace {

using fixtures::Table;
using mergetest::MergeTest;
using mergetest::T;

// A VFS over the default one that fails the N-th I/O call once armed.
struct FaultVfs {
    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs vfs;
    static inline std::atomic<long> countdown{-1};  // -1: disarmed
    static inline std::atomic<bool> hit{false};

    struct File {
        sqlite3_file head;
        sqlite3_file* real;
    };

    static bool Fail() {
        long left = countdown.load();
        if (left < 0) {
            return false;
        }
        if (countdown.fetch_sub(1) == 1) {
            hit = true;
            return true;
        }
        return false;
    }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Close(sqlite3_file* f) {
        int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
        return rc;
    }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return Fail() ? SQLITE_IOERR_READ : Real(f)->pMethods->xRead(Real(f), p, n, o);
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        return Fail() ? SQLITE_IOERR_WRITE : Real(f)->pMethods->xWrite(Real(f), p, n, o);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
        return Fail() ? SQLITE_IOERR_TRUNCATE : Real(f)->pMethods->xTruncate(Real(f), size);
    }
    static int Sync(sqlite3_file* f, int flags) {
        return Fail() ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags);
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
    static int CheckReservedLock(sqlite3_file* f, int* out) {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    }
    static int FileControl(sqlite3_file* f, int op, void* arg) {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int DeviceCharacteristics(sqlite3_file* f) {
        return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    }

    static inline const sqlite3_io_methods kMethods = {
        1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
        FileControl, SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr};

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        std::memset(file->real, 0, static_cast<size_t>(base->szOsFile));
        int rc = base->xOpen(base, name, file->real, flags, outFlags);
        file->head.pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
        return rc;
    }
    static int Delete(sqlite3_vfs*, const char* name, int sync) { return base->xDelete(base, name, sync); }
    static int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
        return base->xAccess(base, name, flags, out);
    }
    static int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
        return base->xFullPathname(base, name, n, out);
    }
    static int Randomness(sqlite3_vfs*, int n, char* out) { return base->xRandomness(base, n, out); }
    static int Sleep(sqlite3_vfs*, int us) { return base->xSleep(base, us); }
    static int CurrentTime(sqlite3_vfs*, double* t) { return base->xCurrentTime(base, t); }

    static void Install() {
        base = sqlite3_vfs_find(nullptr);
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 1;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = "qor_fault";
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = nullptr;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        sqlite3_vfs_register(&vfs, 1);
    }
    static void Remove() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }
};

class FaultTest : public MergeTest {
protected:
    void SetUp() override {
        MergeTest::SetUp();
        FaultVfs::Install();
    }
    void TearDown() override {
        FaultVfs::countdown = -1;
        FaultVfs::Remove();
        MergeTest::TearDown();
    }
};

// Three tables that a validation with repair changes: a pin list with a number column where
// text belongs and a plain record-number column, terminal properties with a wrong memo
// column, and a component table that needs nothing.
std::vector<Table> Tables() {
    Table pins = fixtures::PinListTable();
    pins.columns[0] = fixtures::Long(L"RECNUM");
    pins.columns[1] = fixtures::Long(L"MANUFACTURER");
    for (LONG n : {3, 8, 5}) {
        pins.rows.push_back({COleVariant(n), COleVariant(n * 10), T(L"CAT")});
    }
    Table props = fixtures::TermPropsTable();
    props.columns[5] = fixtures::Integer(L"PROPERTIES");
    props.rows = {{{}, T(L"M"), T(L"C"), {}, {}, COleVariant(static_cast<short>(7))}};
    Table parts = fixtures::ComponentTable(L"Parts");
    parts.rows = {{T(L"C1"), T(L"M1")}, {T(L"C2"), T(L"M2")}};
    return {pins, props, parts};
}

TEST_F(FaultTest, AValidationWithRepairLeavesASoundDatabaseWhateverFails) {
    fixtures::MakeDatabase(Path("pristine.mdb"), Tables());
    long n = 1;
    for (; n < 5000; ++n) {
        SCOPED_TRACE(n);
        std::filesystem::copy_file(PathU8("pristine.mdb"), PathU8("work.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        FaultVfs::hit = false;
        FaultVfs::countdown = n;
        {
            CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
            if (db.open(Path("work.mdb").c_str(), false, false)) {
                short tables = 0;
                LONG records = 0;
                CString invalid;
                CDbValidateReportData report;
                db.isValidCatalogDatabase(tables, records, invalid, report, true, true);
            }
        }
        FaultVfs::countdown = -1;
        const bool faulted = FaultVfs::hit;
        // The file is sound, and every table holds its rows, each column as it was or repaired.
        CDbMergeDatabase db(DbMerge::kCatalogDatabase, nullptr, true);
        ASSERT_EQ(db.open(Path("work.mdb").c_str(), false, false), 1);
        {
            CDaoRecordset check(&db);
            check.Open(dbOpenSnapshot, L"SELECT count(*) AS N FROM [MSysDaoProperties]");
            EXPECT_GT(check.GetFieldValue(0).lVal, 0);
        }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(PathU8("work.mdb").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        sqlite3_close(raw);
        LONG count = 0;
        ASSERT_EQ(db.getTableRecordCount(L"_PINLIST", count), 1);
        EXPECT_EQ(count, 3);
        ASSERT_EQ(db.getTableRecordCount(L"_TERMPROPS", count), 1);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(db.getTableRecordCount(L"Parts", count), 1);
        EXPECT_EQ(count, 2);
        short manufacturer = mergetest::TypeOf(db, L"_PINLIST", L"MANUFACTURER");
        EXPECT_TRUE(manufacturer == dbLong || manufacturer == dbText) << manufacturer;
        short properties = mergetest::TypeOf(db, L"_TERMPROPS", L"PROPERTIES");
        EXPECT_TRUE(properties == dbInteger || properties == dbMemo) << properties;
        CDbMergeRecordSet rs(&db, true);
        ASSERT_EQ(rs.open(dbOpenSnapshot, L"SELECT [RECNUM] FROM [_PINLIST] ORDER BY [RECNUM]", 0), 1);
        std::vector<LONG> numbers;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            LONG v = 0;
            rs.getLongValue(0, v);
            numbers.push_back(v);
        }
        EXPECT_EQ(numbers, (std::vector<LONG>{3, 5, 8}));
        rs.close();
        // A second validation, without faults, finishes the repairs.
        short tables = 0;
        LONG records = 0;
        CString invalid;
        CDbValidateReportData report;
        EXPECT_TRUE(db.isValidCatalogDatabase(tables, records, invalid, report, true, true));
        EXPECT_EQ(tables, 3);
        EXPECT_EQ(records, 6);
        EXPECT_EQ(mergetest::TypeOf(db, L"_PINLIST", L"MANUFACTURER"), dbText);
        EXPECT_EQ(mergetest::TypeOf(db, L"_TERMPROPS", L"PROPERTIES"), dbMemo);
        if (!faulted) {
            break;
        }
    }
    std::printf("fault loop: clean at N = %ld\n", n);
    EXPECT_GT(n, 20);  // the loop went through the repairs' I/O before it ran clean
    EXPECT_LT(n, 5000);
}

}  // namespace
