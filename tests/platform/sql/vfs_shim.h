// What the test VFSes over SQLite's default one share: a file that wraps the default VFS's own,
// the calls they pass on unchanged, and the filling of the VFS record.
#pragma once

#include <sqlite3.h>

#include <cstring>

namespace sqltest {

// The head of every wrapped file; the default VFS's file follows the whole wrapper.
struct ShimFile {
    sqlite3_file head;
    sqlite3_file* real;
};

struct VfsShim {
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }
    static sqlite3_vfs* Base(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

    // Opens the default VFS's file behind `f`, whose wrapper is `wrapperSize` bytes; the
    // wrapper's methods are left unset (a failed open has none).
    static int OpenReal(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags,
                        int* outFlags, size_t wrapperSize) {
        ShimFile* file = reinterpret_cast<ShimFile*>(f);
        file->head.pMethods = nullptr;
        file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + wrapperSize);
        std::memset(file->real, 0, static_cast<size_t>(Base(v)->szOsFile));
        return Base(v)->xOpen(Base(v), name, file->real, flags, outFlags);
    }
    static int CloseReal(sqlite3_file* f) {
        return Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    }

    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return Real(f)->pMethods->xRead(Real(f), p, n, o);
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) {
        return Real(f)->pMethods->xFileSize(Real(f), size);
    }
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

    static int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
        return Base(v)->xAccess(Base(v), name, flags, out);
    }
    static int FullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
        return Base(v)->xFullPathname(Base(v), name, n, out);
    }
    static int Randomness(sqlite3_vfs* v, int n, char* out) {
        return Base(v)->xRandomness(Base(v), n, out);
    }
    static int Sleep(sqlite3_vfs* v, int us) { return Base(v)->xSleep(Base(v), us); }
    static int CurrentTime(sqlite3_vfs* v, double* t) { return Base(v)->xCurrentTime(Base(v), t); }

    // Version 1 methods (no shared memory, so no WAL: the databases under test keep a rollback
    // journal) with the given read, write, truncate, sync and close.
    static sqlite3_io_methods Methods(int (*close)(sqlite3_file*),
                                      int (*read)(sqlite3_file*, void*, int, sqlite3_int64),
                                      int (*write)(sqlite3_file*, const void*, int, sqlite3_int64),
                                      int (*truncate)(sqlite3_file*, sqlite3_int64),
                                      int (*sync)(sqlite3_file*, int)) {
        return {1,
                close,
                read,
                write,
                truncate,
                sync,
                FileSize,
                Lock,
                Unlock,
                CheckReservedLock,
                FileControl,
                SectorSize,
                DeviceCharacteristics,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr};
    }

    // Fills `vfs` as a VFS named `name` over the current default one, for wrappers of
    // `wrapperSize` bytes.
    static void Fill(sqlite3_vfs& vfs, const char* name, size_t wrapperSize,
                     int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*),
                     int (*remove)(sqlite3_vfs*, const char*, int)) {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 1;
        vfs.szOsFile = static_cast<int>(wrapperSize) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = name;
        vfs.pAppData = base;
        vfs.xOpen = open;
        vfs.xDelete = remove;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
    }
};

}  // namespace sqltest
