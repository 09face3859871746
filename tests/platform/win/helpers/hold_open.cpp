// Test helper: holds a file open through the file layer until its standard input closes.
// Usage: hold_open <windows path> <access: r|w|rw> <share: any of r, w, d, or 0>
// Writes "open\n" once the file is open (or "fail <error>\n") to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/win/file.h"
#include "platform/win/strings.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold_open <path> <r|w|rw> <share>\n");
        return 2;
    }
    DWORD access = 0, share = 0;
    if (std::strchr(argv[2], 'r')) access |= GENERIC_READ;
    if (std::strchr(argv[2], 'w')) access |= GENERIC_WRITE;
    if (std::strchr(argv[3], 'r')) share |= FILE_SHARE_READ;
    if (std::strchr(argv[3], 'w')) share |= FILE_SHARE_WRITE;
    if (std::strchr(argv[3], 'd')) share |= FILE_SHARE_DELETE;
    std::wstring path = win::FromUtf8(argv[1]);
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("fail %u\n", unsigned(GetLastError()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
}
