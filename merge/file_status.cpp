/*
 * Turns a file's attribute data into display texts for its size and its date. Each entry point
 * empties its output, reads the status through one shared helper, then formats: a size is scaled
 * and put into its unit's resource string, a date goes from FILETIME to Unix time to the C
 * library's long format.
 */
#include "merge/file_status.h"

#include <clocale>
#include <ctime>

#include "merge/corvasin_module.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"

ScaledFileSize scaleFileSize(uint64_t size) {
    if (size < 1024) return {double(size), 0};
    if (size < 1048576) return {double(size) / 1024.0, 1};
    if (size < 1073741824) return {double(size) / 1048576.0, 2};
    return {double(size) / 1073741824.0, 3};
}

CString formatFileSize(uint64_t size) {
    ScaledFileSize scaled = scaleFileSize(size);
    CString value;
    value.Format(L"%.2f", scaled.value);
    // 2048 gives "2.00" and loses three characters, leaving "2"; 1536 gives "1.50" and loses one,
    // leaving "1.5".
    if (value.GetLength() >= 3 && value.Right(2) == L"00") {
        value = value.Left(value.GetLength() - 3);  // the decimal part and its point
    } else if (value.Right(1) == L"0") {
        value = value.Left(value.GetLength() - 1);
    }
    CString digits;
    // Precision zero makes a value of 0 print no digits at all.
    digits.Format(L"%.0u", uint32_t(size & 0xFFFFFFFFu));
    CString bytes;
    for (int i = 0; i < digits.GetLength(); ++i) {
        // A blank goes in wherever a multiple of three digits remains: "1234567" becomes "1 234
        // 567". "123456" also gets one in front, which the Trim below removes.
        if ((digits.GetLength() - i) % 3 == 0) bytes += L' ';
        bytes += digits.GetAt(i);
    }
    bytes.Trim();
    CString text;
    text.Format(corvasin::LoadText(UINT(5006 + scaled.unit)), value, bytes);
    return text;
}

namespace {

bool fileStatus(const CString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return !path.IsEmpty() && GetFileAttributesExW(path, GetFileExInfoStandard, &data) != FALSE;
}

std::time_t unixTime(const FILETIME& time) {
    // FILETIME counts 100-nanosecond steps from 1601; the subtraction moves the origin to 1970,
    // the division leaves whole seconds.
    return std::time_t((win::FileTimeToInt64(time) - 116444736000000000LL) / 10000000LL);
}

}  // namespace

bool fileSizeText(const CString& path, CString& text) {
    text.Empty();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!fileStatus(path, data)) return false;
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    text = formatFileSize((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool fileDateText(const CString& path, CString& text) {
    text.Empty();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!fileStatus(path, data)) return false;
    _wsetlocale(LC_ALL, L"");
    std::tm broken{};
    std::time_t modified = unixTime(data.ftLastWriteTime);
    if (gmtime_r(&modified, &broken) != nullptr) text = win::FormatTime(L"%#x", &broken);
    if (text.IsEmpty()) {
        std::time_t created = unixTime(data.ftCreationTime);
        if (localtime_r(&created, &broken) != nullptr) text = win::FormatTime(L"%#x", &broken);
    }
    return true;
}
