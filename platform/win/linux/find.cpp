// FindFirstFileW and FindNextFileW over a snapshot of one folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win/linux/file_internal.h"
#include "platform/win/strings.h"
#include "platform/win/sync.h"

namespace win::detail {
namespace {

// Wildcard match ignoring case: "*" any run, "?" one character.
bool matches(std::wstring_view pattern, std::wstring_view name) {
    // A single pass that remembers the last star. On a mismatch the match falls back to that star.
    // With "*ab" against "aab", the star first takes nothing, "a" matches, "b" fails on the second
    // "a", the star then takes one character and "ab" matches the rest.
    size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring_view::npos) {
            // Lets the last star swallow one more character and tries the pattern after it again.
            // Earlier stars need no retry, as giving them more could not open a match that the
            // last star cannot reach.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The name is used up, so what is left of the pattern must have been stars alone: "a*" matches
    // "a", "a?" does not.
    return p == pattern.size();
}

// The state behind a find handle. Only the names are a snapshot; attributes, times and sizes are
// read when an entry is handed out, which is why the folder stays open as a descriptor.
class FindObject final : public KernelObject {
public:
    bool SignalledFor(DWORD) const override { return false; }
    bool TakeSignal(DWORD) override { return false; }
    bool IsWaitable() const override { return false; }

    // Fills `data` with the next entry that still exists; false at the end.
    // REQUIRES: holds mu.
    bool Next(WIN32_FIND_DATAW* data) QOR_REQUIRES(mu) {
        mu.AssertHeld();
        while (next < names.size()) {
            const std::string& name = names[next++];
            struct stat st;
            // The first call follows a symbolic link, so a link shows its target's data. The
            // second describes the link itself, which keeps a dangling link in the listing.
            if (fstatat(dirFd, name.c_str(), &st, 0) != 0 &&
                fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // gone since the snapshot
            }
            std::memset(data, 0, sizeof *data);
            data->dwFileAttributes = AttributesOf(st);
            // The stat structure on Linux has no creation time, so the status change time fills
            // this field.
            data->ftCreationTime = ToFileTime(st.st_ctim);
            data->ftLastAccessTime = ToFileTime(st.st_atim);
            data->ftLastWriteTime = ToFileTime(st.st_mtim);
            // A folder reports size 0. Other sizes are split into two halves: 5368709120 bytes
            // give high 1 and low 1073741824.
            auto size = uint64_t(S_ISDIR(st.st_mode) ? 0 : st.st_size);
            data->nFileSizeHigh = DWORD(size >> 32);
            data->nFileSizeLow = DWORD(size);
            std::wstring wide = FromUtf8(name);
            // A longer name is cut so that the terminator still fits in cFileName.
            size_t len = std::min<size_t>(wide.size(), MAX_PATH - 1);
            std::wmemcpy(data->cFileName, wide.data(), len);
            data->cFileName[len] = 0;
            return true;
        }
        return false;
    }

    ~FindObject() override {
        if (dirFd >= 0) close(dirFd);
    }

    win::CheckedMutex mu{"FindObject::mu"};
    int dirFd = -1;                  // constant after FindFirstFileW
    std::vector<std::string> names;  // constant after FindFirstFileW
    size_t next QOR_GUARDED_BY(mu) = 0;
};

}  // namespace
}  // namespace win::detail

using namespace win::detail;

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring_view spec(fileName);
    size_t cut = spec.find_last_of(L"\\/");
    // "C:*.txt" has no separator, so the colon ends the folder part: folder "C:", pattern "*.txt".
    // The folder keeps its last character, which lets "\*" yield "\" and not an empty path.
    if (cut == std::wstring_view::npos && spec.size() >= 2 && spec[1] == L':') cut = 1;
    std::wstring folder(cut == std::wstring_view::npos ? L"." : spec.substr(0, cut + 1));
    std::wstring pattern(cut == std::wstring_view::npos ? spec : spec.substr(cut + 1));
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // IsNameChar refuses the two wildcards, so they are let through before it is asked.
    for (wchar_t c : pattern) {
        if (c != L'*' && c != L'?' && !IsNameChar(c)) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Taken literally, "*.*" would skip names without a dot; here it means every name.
    if (pattern == L"*.*") pattern = L"*";

    std::string path;
    if (!MapOrFail(folder.c_str(), &path)) return INVALID_HANDLE_VALUE;
    auto find = std::make_shared<FindObject>();
    find->dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // closedir also closes the descriptor its stream was made from. The stream gets a duplicate so
    // that dirFd stays open for the fstatat calls in Next.
    DIR* dir = find->dirFd < 0 ? nullptr : fdopendir(dup(find->dirFd));
    if (dir == nullptr) {
        int err = errno;
        // ENOENT here means the folder is missing, which ErrorFromErrno would report as a missing
        // file.
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::wstring, std::string>> found;
    while (dirent* e = readdir(dir)) {
        std::string_view name(e->d_name);
        bool dots = name == "." || name == "..";
        if (dots && path == "/") continue;
        // Names that cannot be written as a Windows name, such as one with a colon, are left out,
        // since a caller could not open them by the name returned.
        if (!dots && !HasWindowsForm(name)) continue;
        std::wstring wide = win::FromUtf8(name);
        if (!matches(pattern, wide)) continue;
        // Sorting on the folded name makes the order independent of case and of readdir. Names
        // that fold alike are then ordered by their bytes, as the pair's second member.
        std::wstring key;
        for (wchar_t c : wide) key += FoldCase(c);
        found.emplace_back(std::move(key), std::string(name));
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (auto& f : found) find->names.push_back(std::move(f.second));
    // No other thread can reach the object yet; the lock is taken because Next requires it.
    win::CheckedLock g(find->mu);
    // Covers both an empty match list and entries that all vanished since the listing. No handle
    // exists yet, so the object goes away on return.
    if (!find->Next(findData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(find);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    auto find = LookupAs<FindObject>(findFile);
    if (!find || findData == nullptr) {
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win::CheckedLock g(find->mu);
    if (!find->Next(findData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    // The typed lookup comes first so that a handle of another kind is refused and not closed.
    if (!LookupAs<FindObject>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(findFile);
}
