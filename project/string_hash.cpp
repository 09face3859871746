/*
 * Hashes a wide string to a bucket index in one pass.
 */
#include "project/string_hash.h"

size_t QorPrStringHash(std::wstring_view key, size_t bucketCount) {
    uint64_t h = 0;
    for (wchar_t wc : key) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            // U+1F600 leaves 0xF600 here, giving the units 0xD83D and 0xDE00.
            c -= 0x10000;
            h = h * 37 + (0xD800 + (c >> 10));
            h = h * 37 + (0xDC00 + (c & 0x3FF));
        } else {
            h = h * 37 + (c & 0xFFFF);
        }
    }
    return static_cast<size_t>(h % bucketCount);
}
