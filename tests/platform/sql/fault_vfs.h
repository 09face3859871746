// A VFS over SQLite's default one that fails the N-th file read, write, sync or truncate once
// armed: the seam of the fault loops over the database layers.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace sqltest {

// A VFS over the default one that fails the N-th I/O call once armed.
struct FaultVfs {
    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs vfs;
    static inline std::atomic<long> countdown{-1};  // -1: disarmed
    static inline std::atomic<bool> hit{false};
    // Once hit, every later call fails too until disarmed (a device that went away).
    static inline std::atomic<bool> sticky{false};
    // A disk that fills up: once this many writes went through, every later write fails
    // with SQLITE_FULL. -1: no limit.
    static inline std::atomic<long> writesLeft{-1};

    struct File {
        sqlite3_file head;
        sqlite3_file* real;
    };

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
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Close(sqlite3_file* f) {
        int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
        return rc;
    }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return Fail() ? SQLITE_IOERR_READ : Real(f)->pMethods->xRead(Real(f), p, n, o);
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

}  // namespace sqltest
