// The Windows path model on Linux: parsing, the drive table, and the component lookup that
// ignores case. Every Windows path of the system becomes a Linux path here and nowhere else.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/crt.h"
#include "platform/win/linux/file_internal.h"
#include "platform/win/strings.h"
#include "platform/win/sync.h"

namespace win {
namespace {

// Both limits count UTF-8 bytes, not characters. 4095 leaves room for the terminator within
// PATH_MAX.
constexpr size_t kMaxComponentBytes = 255;
constexpr size_t kMaxPathBytes = 4095;

// The drive table. Loaded from QOR_DRIVES on first use; Z: is "/" unless moved.
struct DriveTable {
    win::CheckedMutex mu{"the drive table's mu"};
    std::string roots[26] QOR_GUARDED_BY(mu);  // empty: no such drive
    bool loaded QOR_GUARDED_BY(mu) = false;
};

// Allocated once and never deleted, so the table stays usable while static objects are destroyed
// at exit.
DriveTable& drives() {
    static DriveTable* t = new DriveTable;
    return *t;
}

int driveIndex(wchar_t letter) {
    if (letter >= L'a' && letter <= L'z') return letter - L'a';
    if (letter >= L'A' && letter <= L'Z') return letter - L'A';
    return -1;
}

// "/mnt/d/" becomes "/mnt/d", but "/" stays as it is, since an empty root means no such drive.
std::string trimRoot(std::string_view root) {
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// REQUIRES: t.mu held.
void loadDrives(DriveTable& t) QOR_REQUIRES(t.mu) {
    t.mu.AssertHeld();
    if (t.loaded) return;
    // The variable is read once per process; later changes to the environment have no effect. Z:
    // is set before the entries are read so that one of them can move it.
    t.loaded = true;
    t.roots['Z' - 'A'] = "/";
    const char* env = std::getenv("QOR_DRIVES");
    if (env == nullptr) return;
    std::string_view spec(env);
    while (!spec.empty()) {
        // Entries look like "D=/mnt/d/;e=/data", which sets D to "/mnt/d" and E to "/data".
        // Entries that do not have this form are skipped, and of two for one letter the later
        // wins.
        size_t end = spec.find(';');
        std::string_view item = spec.substr(0, end);
        spec = end == std::string_view::npos ? std::string_view() : spec.substr(end + 1);
        if (item.size() >= 3 && item[1] == '=' && item[2] == '/') {
            int i = driveIndex(wchar_t(item[0]));
            if (i >= 0) t.roots[i] = trimRoot(item.substr(2));
        }
    }
}

// Hands out a copy made under the lock, so SetDriveRoot may change the table while a path is being
// mapped.
bool driveRoot(wchar_t letter, std::string* root) {
    int i = driveIndex(letter);
    if (i < 0) return false;
    DriveTable& t = drives();
    win::CheckedLock g(t.mu);
    loadDrives(t);
    if (t.roots[i].empty()) return false;
    *root = t.roots[i];
    return true;
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Surrogates and values from 0x110000 up are no characters of their own and have no valid UTF-8
// form.
bool isScalar(wchar_t c) {
    auto u = static_cast<uint32_t>(c);
    return u < 0x110000 && (u < 0xD800 || u > 0xDFFF);
}

// Separators are not listed, because addComponents has already split on them; IsNameChar adds them
// for whole names.
bool isBadNameChar(wchar_t c) {
    if (static_cast<uint32_t>(c) < 0x20) return true;
    switch (c) {
        case L'<':
        case L'>':
        case L':':
        case L'"':
        case L'|':
        case L'?':
        case L'*':
            return true;
        default:
            return !isScalar(c);
    }
}

// A path taken apart: the Linux root it starts from, the drive letter it named (0 for
// none) and its components in UTF-8, "." and ".." resolved.
struct ParsedPath {
    std::string root;
    wchar_t drive = 0;
    std::vector<std::string> components;
};

// Appends to the components already present, so a relative path builds on the current folder and
// its ".." can climb out of it. "a\.\b\..\c" adds "a" and "c".
DWORD addComponents(std::wstring_view rest, ParsedPath* out) {
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !isSep(rest[i])) ++i;
        std::wstring_view name = rest.substr(start, i - start);
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            // At the root, ".." has no effect. It is resolved on the text alone, so after a
            // symbolic link it leads back to the folder that holds the link, not to the parent of
            // its target.
            if (!out->components.empty()) out->components.pop_back();
            continue;
        }
        for (wchar_t c : name) {
            if (isBadNameChar(c)) return ERROR_INVALID_NAME;
        }
        std::string utf8 = ToUtf8(name);
        // Measured after the conversion: 200 characters of two bytes each make 400 bytes and are
        // refused.
        if (utf8.size() > kMaxComponentBytes) return ERROR_FILENAME_EXCED_RANGE;
        out->components.push_back(std::move(utf8));
    }
    return ERROR_SUCCESS;
}

DWORD parsePath(std::wstring_view path, ParsedPath* out) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    // An embedded null would end the Linux path early and name another file.
    if (path.find(L'\0') != std::wstring_view::npos) return ERROR_INVALID_NAME;
    // The long path prefix must go before the check for network paths, as it starts with two
    // separators itself: "\\?\C:\x" becomes "C:\x".
    if (path.size() >= 4 && path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) return ERROR_BAD_NETPATH;
    // No current folder is kept per drive, so "C:x" and "C:\x" both start at the drive's root.
    if (path.size() >= 2 && path[1] == L':' && driveIndex(path[0]) >= 0) {
        if (!driveRoot(path[0], &out->root)) return ERROR_INVALID_DRIVE;
        out->drive = wchar_t(L'A' + driveIndex(path[0]));
        return addComponents(path.substr(2), out);
    }
    out->root = "/";
    if (!isSep(path[0])) {
        char buf[PATH_MAX];
        // The components of the current folder are taken as they are, without the check for
        // Windows names, as that folder already exists.
        if (getcwd(buf, sizeof buf) == nullptr) return ErrorFromErrno(errno);
        std::string_view cwd(buf);
        size_t i = 0;
        while (i < cwd.size()) {
            while (i < cwd.size() && cwd[i] == '/') ++i;
            size_t start = i;
            while (i < cwd.size() && cwd[i] != '/') ++i;
            if (i > start) out->components.emplace_back(cwd.substr(start, i - start));
        }
    }
    return addComponents(path, out);
}

// A root of "/" already ends in a slash; adding another would give "//name".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Looks `name` up in `folder` without regard to case: the smallest matching entry.
bool scanIgnoringCase(const std::string& folder, const std::string& name, std::string* found) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool any = false;
    while (dirent* e = readdir(dir)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        if (!detail::NamesEqualIgnoringCase(entry, name)) continue;
        // readdir has no fixed order, so with several matches the smallest by bytes is kept to
        // make the answer stable: "README" comes before "Readme".
        if (!any || entry < *found) *found = std::string(entry);
        any = true;
    }
    closedir(dir);
    return any;
}

// What a folder looked like: a folder whose entries change gets a new modification or change
// time (or is another folder).
struct FolderStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    // Setting a modification time back by hand still updates the change time, so the stamp differs
    // even then.
    timespec ctime{};

    bool operator==(const FolderStamp& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

bool stampOf(const std::string& folder, FolderStamp* out) {
    struct stat st;
    // stat follows links, so a linked folder is judged by its target's times.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->mtime = st.st_mtim;
    out->ctime = st.st_ctim;
    return true;
}

int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A stamp can be trusted when the folder's last change lies clearly before the scan: a change
// in the same clock tick as the one before it would keep the stamp. A file system that keeps
// whole seconds only (both times without a fraction) needs two seconds.
bool settled(const FolderStamp& stamp, const timespec& scanned) {
    // With fractions of a second, a change 30 ms before the scan is too fresh for the 50 ms
    // margin, while one 200 ms before passes. A time in the future gives a negative difference and
    // counts as fresh.
    const bool wholeSeconds = stamp.mtime.tv_nsec == 0 && stamp.ctime.tv_nsec == 0;
    const int64_t margin = wholeSeconds ? 2000000000 : 50000000;
    const int64_t last = std::max(nanos(stamp.mtime), nanos(stamp.ctime));
    return nanos(scanned) - last > margin;
}

// The answers of earlier scans, by folder and name as given, each with the stamp its folder
// had: an answer is used only while the folder keeps that stamp. Upper-cased keys name every
// component in another case than on disk, so without it each open would read every folder of
// its path (large ones such as /tmp among them).
struct ScanCache {
    struct Answer {
        FolderStamp stamp;
        // A failed search is kept too, which spares another scan when a missing name is asked for
        // again.
        bool found = false;
        std::string name;
    };
    static constexpr size_t kMaxAnswers = 4096;
    win::CheckedMutex mu{"the path scan cache's mu"};
    std::unordered_map<std::string, Answer> answers QOR_GUARDED_BY(mu);
};

// Never deleted, for the same reason as the drive table.
ScanCache& scanCache() {
    static ScanCache* c = new ScanCache;
    return *c;
}

// scanIgnoringCase, answered from the cache while the folder is unchanged.
bool findIgnoringCase(const std::string& folder, const std::string& name, std::string* found) {
    // The stamp is read before the cache is asked and serves twice: to check a stored answer and
    // as the first of the two stamps around a scan.
    FolderStamp before;
    if (!stampOf(folder, &before)) return false;
    std::string key = folder;
    // Neither part can contain a null byte, so the key is unambiguous. Without it, "/a" with "bc"
    // and "/ab" with "c" would share one key.
    key += '\0';
    key += name;
    ScanCache& cache = scanCache();
    {
        // The lock covers the lookup only. A slow scan then holds up no other thread, at the price
        // that two threads may scan the same folder and both store the answer.
        win::CheckedLock g(cache.mu);
        auto it = cache.answers.find(key);
        if (it != cache.answers.end() && it->second.stamp == before) {
            if (it->second.found) *found = it->second.name;
            return it->second.found;
        }
    }
    timespec scanned{};
    // Read before the scan and from the wall clock, which file times are based on, so that settled
    // compares like with like.
    clock_gettime(CLOCK_REALTIME, &scanned);
    std::string match;
    const bool any = scanIgnoringCase(folder, name, &match);
    FolderStamp after;
    // An answer is stored only if the folder had the same stamp on both sides of the scan and that
    // stamp is old enough. Otherwise the result is still returned but not kept.
    if (stampOf(folder, &after) && after == before && settled(before, scanned)) {
        win::CheckedLock g(cache.mu);
        // A full cache is emptied as a whole; the next lookups fill it again.
        if (cache.answers.size() >= ScanCache::kMaxAnswers) cache.answers.clear();
        // The match is copied here, as the line for the caller's result below moves it away.
        cache.answers[std::move(key)] = ScanCache::Answer{before, any, any ? match : std::string()};
    }
    if (any) *found = std::move(match);
    return any;
}

wchar_t foldCase(wchar_t c) {
    // ASCII is folded without calling ToUpper: "a" is 97 and becomes 65, "A".
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    return ToUpper(c);
}

}  // namespace

namespace detail {

wchar_t FoldCase(wchar_t c) { return foldCase(c); }

bool IsNameChar(wchar_t c) { return !isBadNameChar(c) && c != L'\\' && c != L'/'; }

bool HasWindowsForm(std::string_view name) {
    // Bytes that are not valid UTF-8 do not survive the way to wide characters and back, so the
    // comparison finds them.
    std::wstring wide = FromUtf8(name);
    if (ToUtf8(wide) != name) return false;  // not UTF-8
    for (wchar_t c : wide) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
    bool ascii = true;
    for (unsigned char c : a) ascii = ascii && c < 0x80;
    for (unsigned char c : b) ascii = ascii && c < 0x80;
    // Plain ASCII is compared byte by byte without building wide strings, which matters because
    // scanIgnoringCase calls this for each entry of a folder.
    if (ascii) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (foldCase(wchar_t(a[i])) != foldCase(wchar_t(b[i]))) return false;
        }
        return true;
    }
    std::wstring wa = FromUtf8(a), wb = FromUtf8(b);
    // Character counts are compared, not byte counts: the upper and lower case of a letter may
    // differ in UTF-8 length.
    if (wa.size() != wb.size()) return false;
    for (size_t i = 0; i < wa.size(); ++i) {
        if (foldCase(wa[i]) != foldCase(wb[i])) return false;
    }
    return true;
}

}  // namespace detail

DWORD MapPathToLinux(std::wstring_view path, std::string* linuxPath) {
    ParsedPath parsed;
    DWORD err = parsePath(path, &parsed);
    if (err != ERROR_SUCCESS) return err;
    // Counts one slash per component, so the sum may be one too high when the root is "/": "/a/b"
    // counts as 5. It uses the spelling given, before any lookup on disk.
    size_t total = parsed.root.size();
    for (const auto& c : parsed.components) total += c.size() + 1;
    if (total > kMaxPathBytes) return ERROR_FILENAME_EXCED_RANGE;

    std::string current = parsed.root;
    bool lookUp = true;
    // Walks down one component at a time. If only "/tmp" exists, "Z:\TMP\New.txt" finds no "/TMP",
    // scans "/" and goes on with "/tmp". "New.txt" is not found there, so the result is
    // "/tmp/New.txt".
    for (const auto& name : parsed.components) {
        std::string next = join(current, name);
        if (lookUp) {
            struct stat st;
            // The given spelling is tried first, so an exact match wins over others and needs no
            // scan. lstat also accepts a link whose target is missing.
            if (lstat(next.c_str(), &st) != 0) {
                std::string found;
                if (errno == ENOENT && findIgnoringCase(current, name, &found)) {
                    next = join(current, found);
                } else {
                    lookUp = false;  // the rest cannot exist; keep the given spelling
                }
            }
        }
        current = std::move(next);
    }
    *linuxPath = std::move(current);
    // Success says that the path is well formed, not that the file exists; callers creating files
    // depend on that.
    return ERROR_SUCCESS;
}

// Adds no drive letter: "/tmp/a" becomes "\tmp\a", which parsePath reads from "/" again.
std::wstring LinuxPathToWindows(std::string_view linuxPath) {
    std::wstring out = FromUtf8(linuxPath);
    for (auto& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

// Works on the text without looking up names on disk, so case stays as given: "c:\a\..\b\" gives
// "C:\b\". A path without a drive letter gets none.
DWORD FullWindowsPath(std::wstring_view path, std::wstring* full) {
    ParsedPath parsed;
    DWORD err = parsePath(path, &parsed);
    if (err != ERROR_SUCCESS) return err;
    std::wstring out;
    if (parsed.drive != 0) {
        out += parsed.drive;
        out += L':';
    }
    // The root itself keeps its separator: "C:" gives "C:\". The closing separator further down is
    // added only when there are components, so the root does not get two.
    if (parsed.components.empty()) out += L'\\';
    for (const auto& c : parsed.components) {
        out += L'\\';
        out += FromUtf8(c);
    }
    if (!parsed.components.empty() && isSep(path.back())) out += L'\\';
    *full = std::move(out);
    return ERROR_SUCCESS;
}

bool SetDriveRoot(wchar_t letter, std::string_view linuxRoot) {
    int i = driveIndex(letter);
    if (i < 0) return false;
    if (!linuxRoot.empty() && linuxRoot[0] != '/') return false;
    DriveTable& t = drives();
    win::CheckedLock g(t.mu);
    // The environment must be read before the change, or the first use after it would load the
    // table and overwrite the new root.
    loadDrives(t);
    // An empty root removes the drive, as driveRoot takes an empty entry for no such drive.
    t.roots[i] = linuxRoot.empty() ? std::string() : trimRoot(linuxRoot);
    return true;
}

// Sees only the number, so ENOENT is a missing file here. Callers that know a folder is missing,
// such as FindFirstFileW, choose the path error themselves.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        default:
            // An unlisted number still gives an error, so a failure is never turned into
            // ERROR_SUCCESS.
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace win
