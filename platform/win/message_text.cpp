#include "platform/win/message_text.h"

#include <cwctype>

#include "platform/win/format.h"

namespace win {

std::wstring SystemErrorText(DWORD code) {
    struct Entry {
        DWORD code;
        const wchar_t* text;
    };
    static const Entry kTexts[] = {
        {0, L"The operation completed successfully."},
        {1, L"The function is not valid."},
        {2, L"The file cannot be found."},
        {3, L"The path cannot be found."},
        {4, L"Too many files are open."},
        {5, L"Access is denied."},
        {6, L"The handle is not valid."},
        {8, L"There is not enough memory to complete the operation."},
        {14, L"There is not enough memory to complete the operation."},
        {15, L"The drive cannot be found."},
        {17, L"The file cannot be moved to a different disk drive."},
        {18, L"There are no more files."},
        {19, L"The medium is write protected."},
        {29, L"The device cannot be written to."},
        {30, L"The device cannot be read from."},
        {31, L"A device attached to the system is not working."},
        {32, L"The file is being used by another process."},
        {33, L"A part of the file is locked by another process."},
        {38, L"The end of the file has been reached."},
        {50, L"The request is not supported."},
        {53, L"The network path cannot be found."},
        {80, L"The file exists."},
        {87, L"A parameter is not valid."},
        {109, L"The pipe has been ended."},
        {112, L"There is not enough space on the disk."},
        {122, L"The data area passed to a system call is too small."},
        {123, L"The file name, folder name or volume label syntax is not valid."},
        {126, L"The module cannot be found."},
        {127, L"The procedure cannot be found."},
        {145, L"The folder is not empty."},
        {161, L"The path is not valid."},
        {183, L"A file of that name exists already."},
        {193, L"The file is not a module that can be loaded."},
        {206, L"The file name or extension is too long."},
        {234, L"More data is available."},
        {259, L"No more data is available."},
        {267, L"The folder name is not valid."},
        {288, L"The mutex is not owned by the caller."},
        {995, L"The operation was aborted."},
        {1400, L"The window handle is not valid."},
        {1460, L"The operation timed out."},
        {1812, L"The module holds no resources."},
        {1814, L"The resource cannot be found in the module."},
    };
    for (const Entry& e : kTexts) {
        if (e.code == code) return e.text;
    }
    return {};
}

namespace {

// One insert with its printf format ("s" by default) and the argument.
std::wstring formatInsert(std::wstring insertFormat, DWORD_PTR argument) {
    if (insertFormat.empty()) insertFormat = L"s";
    std::wstring format = L"%" + insertFormat;
    wchar_t conversion = insertFormat.back();
    switch (conversion) {
        case L's':
        case L'S':
            if (conversion == L'S')
                return FormatW(format.c_str(), reinterpret_cast<const char*>(argument));
            return FormatW(format.c_str(), reinterpret_cast<const wchar_t*>(argument));
        case L'c':
        case L'C':
            return FormatW(format.c_str(), int(argument));
        case L'f':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
            return FormatW(format.c_str(), double(argument));
        default:
            // Integers: the argument is pointer sized; "ll" and "I64" take it whole.
            if (insertFormat.find(L"ll") != std::wstring::npos ||
                insertFormat.find(L"I64") != std::wstring::npos) {
                return FormatW(format.c_str(), static_cast<long long>(argument));
            }
            return FormatW(format.c_str(), static_cast<int>(argument));
    }
}

bool fillFromString(const wchar_t* format, const DWORD_PTR* arguments, bool ignoreInserts,
                    std::wstring& out) {
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        wchar_t c = *++p;
        if (c == 0) break;
        if (ignoreInserts && c >= L'1' && c <= L'9') {
            out += L'%';
            out += c;
            continue;
        }
        switch (c) {
            case L'0':
                return true;
            case L'n':
                out += L"\r\n";
                continue;
            case L'r':
                out += L'\r';
                continue;
            case L't':
                out += L'\t';
                continue;
            case L'b':
                out += L' ';
                continue;
            default:
                break;
        }
        if (c >= L'1' && c <= L'9') {
            int n = c - L'0';
            if (p[1] >= L'0' && p[1] <= L'9') n = n * 10 + (*++p - L'0');
            std::wstring insertFormat;
            if (p[1] == L'!') {
                const wchar_t* end = p + 2;
                while (*end != 0 && *end != L'!') ++end;
                if (*end == 0) return false;
                insertFormat.assign(p + 2, end);
                p = end;
            }
            if (arguments == nullptr) return false;
            out += formatInsert(insertFormat, arguments[n - 1]);
            continue;
        }
        out += c;  // "%%", "%.", "%!" and anything else: the character
    }
    return true;
}

}  // namespace
}  // namespace win

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     const DWORD_PTR* arguments) {
    if (buffer == nullptr || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) ||
        (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && arguments != nullptr &&
         !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    std::wstring text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (source == nullptr || !win::fillFromString(static_cast<const wchar_t*>(source),
                                                      arguments, ignoreInserts, text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        std::wstring system = win::SystemErrorText(messageId);
        if (system.empty()) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        text = system + L"\r\n";
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return DWORD(text.size());
}
