// The private temporary folder and unique temporary files.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/linux/file_internal.h"
#include "platform/win/strings.h"

namespace win {

DWORD GetPrivateTempFolder(std::wstring* folder) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return ERROR_PATH_NOT_FOUND;
    std::wstring winPath = std::wstring(base, n) + L"qor-" + std::to_wstring(geteuid());
    std::string path;
    DWORD err = MapPathToLinux(winPath, &path);
    if (err != ERROR_SUCCESS) return err;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    *folder = std::move(winPath);
    return ERROR_SUCCESS;
}

DWORD CreateUniqueFile(std::wstring_view folder, std::wstring_view prefix,
                       std::wstring_view extension, std::wstring* path) {
    for (wchar_t c : prefix) {
        if (!detail::IsNameChar(c)) return ERROR_INVALID_NAME;
    }
    for (wchar_t c : extension) {
        if (!detail::IsNameChar(c)) return ERROR_INVALID_NAME;
    }
    std::string dir;
    DWORD err = MapPathToLinux(folder, &dir);
    if (err != ERROR_SUCCESS) return err;
    std::wstring winFolder(folder);
    while (!winFolder.empty() && (winFolder.back() == L'\\' || winFolder.back() == L'/')) {
        winFolder.pop_back();
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            return ErrorFromErrno(errno);
        }
        std::wstring name(prefix);
        for (unsigned char r : random) name += wchar_t(kLetters[r % 36]);
        if (!extension.empty()) {
            name += L'.';
            name += extension;
        }
        std::string full = (dir == "/" ? "" : dir) + "/" + ToUtf8(name);
        int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            close(fd);
            *path = winFolder + L"\\" + name;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
        }
    }
    return ERROR_FILE_EXISTS;
}

}  // namespace win
