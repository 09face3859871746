#include "libs/ostlin/reader.h"

#include <algorithm>

#include "platform/win/file.h"

namespace {

std::wstring SystemError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return L"the file does not exist";
        case ERROR_PATH_NOT_FOUND:
            return L"the folder does not exist";
        case ERROR_ACCESS_DENIED:
            return L"access is denied";
        case ERROR_SHARING_VIOLATION:
            return L"the file is in use";
        default:
            return L"system error " + std::to_wstring(code);
    }
}

}  // namespace

bool QorDbReader::open(const std::wstring& path) {
    close();
    errorText_.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errorText_ = L"cannot open '" + path + L"': " + SystemError(GetLastError());
        return false;
    }
    std::string bytes;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != FALSE;
    if (!ok) {
        errorText_ = L"cannot read '" + path + L"': " + SystemError(GetLastError());
    } else if (size.QuadPart > kMaxFileSize) {
        ok = false;
        errorText_ = L"cannot read '" + path + L"': the file is larger than 1 GiB";
    } else {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
            DWORD got = 0;
            if (!ReadFile(file, bytes.data() + done, chunk, &got, nullptr)) {
                ok = false;
                errorText_ = L"cannot read '" + path + L"': " + SystemError(GetLastError());
            } else if (got == 0) {
                bytes.resize(done);  // the file shrank while it was read
                break;
            }
            done += got;
        }
    }
    CloseHandle(file);
    if (!ok) return false;
    return openBuffer(std::move(bytes), path);
}
