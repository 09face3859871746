// Folders, the current directory and the temporary path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>

#include "platform/win/linux/file_internal.h"

using namespace win::detail;

namespace {

// Copies `text` into a caller's buffer by the Windows rule (see file.h).
DWORD copyOut(const std::wstring& text, DWORD bufferLength, LPWSTR buffer) {
    // The result tells the two outcomes apart: a copy returns the length without the terminator, a
    // refusal the size needed with it. For "abc" a buffer of 4 returns 3, while a buffer of 3 is
    // left untouched and returns 4.
    if (buffer == nullptr || bufferLength < text.size() + 1) return DWORD(text.size() + 1);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DWORD(text.size());
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!MapOrFail(pathName, &path)) return FALSE;
    if (mkdir(path.c_str(), 0777) != 0) {
        // mkdir reports EEXIST for whatever already holds the name, so an ordinary file there
        // gives this error as well.
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
        } else {
            SetErrorFromErrno(errno, path);
            // A missing name can only be part of the way to the new folder, so "file not found" is
            // turned into "path not found".
            if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        }
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    std::string path;
    if (!MapOrFail(pathName, &path)) return FALSE;
    struct stat st;
    // lstat does not follow a link, so a link to a folder fails the test below with
    // ERROR_DIRECTORY and its target is kept.
    if (lstat(path.c_str(), &st) != 0) {
        SetErrorFromErrno(errno, path);
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (rmdir(path.c_str()) != 0) {
        // From rmdir, EEXIST means that the folder still has entries, not that a name is taken.
        SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : win::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        SetLastError(win::ErrorFromErrno(errno));
        return 0;
    }
    return copyOut(win::LinuxPathToWindows(cwd), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    std::string path;
    if (!MapOrFail(pathName, &path)) return FALSE;
    if (chdir(path.c_str()) != 0) {
        SetErrorFromErrno(errno, path);
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        if (errno == ENOTDIR) SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    const char* env = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored, since the result has to be an absolute path.
    std::string folder = env != nullptr && env[0] == '/' ? env : "/tmp";
    std::wstring text = win::LinuxPathToWindows(folder);
    if (text.back() != L'\\') text += L'\\';
    return copyOut(text, bufferLength, buffer);
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring full;
    DWORD err = win::FullWindowsPath(fileName, &full);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return 0;
    }
    DWORD n = copyOut(full, bufferLength, buffer);
    // A length equal to full.size() proves that the copy took place, so the pointer below may
    // point into the caller's buffer. A path ending in a backslash has no last part and yields
    // null.
    if (filePart != nullptr && n == full.size()) {
        size_t slash = full.find_last_of(L'\\');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return n;
}
