#include "libs/fenwold/ut_crc.h"

#include <zlib.h>

#include <vector>

#include "platform/win/file.h"

namespace {

int codeFor(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return 1;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_FILENAME_EXCED_RANGE:
            return 2;
        case ERROR_ACCESS_DENIED:
        case ERROR_READ_FAULT:
        case ERROR_INVALID_FUNCTION:
        case ERROR_GEN_FAILURE:
            return 3;
        default:
            return 4;
    }
}

}  // namespace

uint32_t QorUtCrc::Update(uint32_t crc, const void* data, size_t size) {
    // zlib's CRC-32 is this one (reflected 0xEDB88320, inverted before and after).
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt n = size > (1u << 30) ? (1u << 30) : uInt(size);
        crc = uint32_t(crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

int QorUtCrc::GetFileCrc(const std::wstring& path, uint32_t& crc) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return 2;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return codeFor(GetLastError());
    std::vector<unsigned char> buffer(256 * 1024);
    uint32_t sum = 0;
    int code = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
            code = 3;
            break;
        }
        if (got == 0) break;
        sum = Update(sum, buffer.data(), got);
    }
    CloseHandle(h);
    if (code == 0) crc = sum;
    return code;
}
