// A VFS over SQLite's default one that fails the N-th file read, write, sync or truncate once
// armed: the seam of the fault loops over the database layers.
#pragma once

#include <sqlite3.h>

#include <atomic>

#include "tests/platform/sql/vfs_shim.h"

namespace sqltest {

// A VFS over the default one that fails the N-th I/O call once armed.
struct FaultVfs : VfsShim {
    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs vfs;
    static inline std::atomic<long> countdown{-1};  // -1: disarmed
    static inline std::atomic<bool> hit{false};
    // Once hit, every later call fails too until disarmed (a device that went away).
    static inline std::atomic<bool> sticky{false};
    // A disk that fills up: once this many writes went through, every later write fails
    // with SQLITE_FULL. -1: no limit.
    static inline std::atomic<long> writesLeft{-1};

    static bool Fail() {
        long left = countdown.load();
        if (left < 0) {
            return false;
        }
        if (left == 0) {
            return sticky.load();  // hit already
        }
        if (countdown.fetch_sub(1) == 1) {
            hit = true;
            return true;
        }
        return false;
    }

    static int Close(sqlite3_file* f) { return CloseReal(f); }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return Fail() ? SQLITE_IOERR_READ : VfsShim::Read(f, p, n, o);
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        if (Fail()) return SQLITE_IOERR_WRITE;
        if (writesLeft.load() >= 0 && writesLeft.fetch_sub(1) <= 0) {
            writesLeft = 0;
            hit = true;
            return SQLITE_FULL;
        }
        return Real(f)->pMethods->xWrite(Real(f), p, n, o);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
        return Fail() ? SQLITE_IOERR_TRUNCATE : Real(f)->pMethods->xTruncate(Real(f), size);
    }
    static int Sync(sqlite3_file* f, int flags) {
        return Fail() ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags);
    }

    static inline const sqlite3_io_methods kMethods = Methods(Close, Read, Write, Truncate, Sync);

    static int Open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        int rc = OpenReal(v, name, f, flags, outFlags, sizeof(ShimFile));
        reinterpret_cast<ShimFile*>(f)->head.pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
        return rc;
    }
    static int Delete(sqlite3_vfs* v, const char* name, int sync) {
        return Base(v)->xDelete(Base(v), name, sync);
    }

    static void Install() {
        base = sqlite3_vfs_find(nullptr);
        Fill(vfs, "qor_fault", sizeof(ShimFile), Open, Delete);
        sqlite3_vfs_register(&vfs, 1);
    }
    static void Remove() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }
};

}  // namespace sqltest
