// A VFS over SQLite's default one that models a machine losing power: it keeps, for every
// named file, the image it had at its last sync, and Crash() puts every file back to the image
// kept at the chosen moment, so that writes never synced are lost. A created file lasts empty
// until its first sync. A name's removal lasts only once its folder is synced: by a delete that
// asks for it, or by the first sync of a journal made anew (SQLite's default VFS syncs the
// folder then); until then the deleted file comes back after a crash as it last lasted.
//
// Use: Install() before the code under test opens its database; CrashAfter(n) picks the moment,
// the n-th write, truncate, sync or delete since then (1 = the first); the code runs on to its
// end; once every connection is closed, Crash() restores the files as they were at that
// moment. Calls() counts the calls so far (a run without a crash tells how many there are).
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/sql/vfs_shim.h"

namespace sqltest {

struct CrashVfs : VfsShim {
    using Images = std::map<std::string, std::string>;  // path -> content that lasts

    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs vfs;
    static inline std::mutex mu;
    static inline Images lasting;   // guarded by mu
    static inline Images unlinked;  // guarded by mu: deleted, the folder not synced since
    static inline std::set<std::string> seen;  // guarded by mu: every path ever opened
    static inline long calls = 0;              // guarded by mu
    static inline std::string kinds;  // guarded by mu: 'w'rite, 't'runcate, 's'ync, 'd'elete
    static inline long crashAt = -1;  // guarded by mu; -1: no crash chosen
    static inline std::optional<Images> atCrash;  // guarded by mu

    struct File {
        ShimFile shim;
        std::string* path;  // null for a temporary file
        bool syncsFolder;   // a journal made anew: its first sync syncs its folder
    };

    static std::string FolderOf(const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    // REQUIRES: mu held. The removals in `folder` last from now on.
    static void FolderSynced(const std::string& folder) {
        for (auto it = unlinked.begin(); it != unlinked.end();)
            it = FolderOf(it->first) == folder ? unlinked.erase(it) : std::next(it);
    }

    static const std::string* PathOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->path; }

    static std::string ReadWhole(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // REQUIRES: mu held.
    static void Tick(char kind) {
        kinds += kind;
        if (++calls == crashAt) {
            // What a crash leaves: the lasting images, and the deleted files that come back.
            atCrash = lasting;
            for (const auto& [path, image] : unlinked) (*atCrash)[path] = image;
        }
    }

    static int Close(sqlite3_file* f) {
        int rc = CloseReal(f);
        delete reinterpret_cast<File*>(f)->path;
        reinterpret_cast<File*>(f)->path = nullptr;
        return rc;
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        int rc = Real(f)->pMethods->xWrite(Real(f), p, n, o);
        std::lock_guard<std::mutex> g(mu);
        Tick('w');
        return rc;
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
        int rc = Real(f)->pMethods->xTruncate(Real(f), size);
        std::lock_guard<std::mutex> g(mu);
        Tick('t');
        return rc;
    }
    static int Sync(sqlite3_file* f, int flags) {
        int rc = Real(f)->pMethods->xSync(Real(f), flags);
        std::lock_guard<std::mutex> g(mu);
        if (rc == SQLITE_OK && PathOf(f) != nullptr) {
            lasting[*PathOf(f)] = ReadWhole(*PathOf(f));
            File* file = reinterpret_cast<File*>(f);
            if (file->syncsFolder) {
                file->syncsFolder = false;
                unlinked.erase(*PathOf(f));
                FolderSynced(FolderOf(*PathOf(f)));
            }
        }
        Tick('s');
        return rc;
    }

    static inline const sqlite3_io_methods kMethods = Methods(Close, Read, Write, Truncate, Sync);

    static int Open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        file->path = nullptr;
        file->syncsFolder = false;
        struct stat st;
        const bool existed = name != nullptr && ::stat(name, &st) == 0;
        int rc = OpenReal(v, name, f, flags, outFlags, sizeof(File));
        if (rc != SQLITE_OK) return rc;
        file->shim.head.pMethods = &kMethods;
        if (name != nullptr) {
            file->path = new std::string(name);
            std::lock_guard<std::mutex> g(mu);
            seen.insert(*file->path);
            // A file made before it was first seen counts as synced; a new one lasts empty.
            if (!lasting.count(*file->path))
                lasting[*file->path] = existed ? ReadWhole(*file->path) : std::string();
            file->syncsFolder = !existed &&
                                (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL |
                                          SQLITE_OPEN_WAL)) != 0;
        }
        return SQLITE_OK;
    }
    static int Delete(sqlite3_vfs* v, const char* name, int sync) {
        int rc = Base(v)->xDelete(Base(v), name, sync);
        std::lock_guard<std::mutex> g(mu);
        if (rc == SQLITE_OK) {
            auto it = lasting.find(name);
            if (it != lasting.end()) {
                if (sync == 0) unlinked[name] = it->second;
                lasting.erase(it);
            }
            if (sync != 0) FolderSynced(FolderOf(name));
        }
        Tick('d');
        return rc;
    }

    // Becomes the default VFS and forgets what an earlier run kept.
    static void Install() {
        if (base == nullptr) {
            base = sqlite3_vfs_find(nullptr);
            Fill(vfs, "qor_crash", sizeof(File), Open, Delete);
        }
        sqlite3_vfs_register(&vfs, 1);
        std::lock_guard<std::mutex> g(mu);
        lasting.clear();
        unlinked.clear();
        seen.clear();
        calls = 0;
        kinds.clear();
        crashAt = -1;
        atCrash.reset();
    }
    static void Remove() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }

    // Counts from now; the crash comes after the n-th call from here.
    static void CrashAfter(long n) {
        std::lock_guard<std::mutex> g(mu);
        calls = 0;
        kinds.clear();
        crashAt = n;
        atCrash.reset();
    }
    static long Calls() {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
    // The moments worth a crash among the calls counted so far: every sync and delete and the
    // calls on either side of it (where one file's image changes), and every `stride`-th other
    // call; 1-based, rising.
    static std::vector<long> CrashPoints(long stride) {
        std::lock_guard<std::mutex> g(mu);
        std::vector<long> points;
        const long n = static_cast<long>(kinds.size());
        for (long i = 0; i < n; ++i) {
            auto marks = [&](long j) {
                return j >= 0 && j < n && (kinds[j] == 's' || kinds[j] == 'd');
            };
            if (marks(i) || marks(i - 1) || marks(i + 1) || i % stride == 0 || i == n - 1)
                points.push_back(i + 1);
        }
        return points;
    }
    // Puts every file seen back to what lasted at the crash. False when the crash point was
    // never reached. REQUIRES: no connection open on the files.
    static bool Crash() {
        std::lock_guard<std::mutex> g(mu);
        if (!atCrash) return false;
        for (const std::string& path : seen) {
            auto it = atCrash->find(path);
            if (it == atCrash->end()) {
                ::unlink(path.c_str());
                continue;
            }
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
        }
        lasting = *atCrash;
        unlinked.clear();
        crashAt = -1;
        atCrash.reset();
        return true;
    }
};

}  // namespace sqltest
