/*
 * Spreads key and value texts over a fixed vector of ordered maps. Set and Find both choose the
 * map through Hash with the same vector size, so that size must not change once a key is stored.
 */
#include "project/db/db_handle_table.h"

#include <new>
#include <stdexcept>

#include "platform/win/crt.h"
#include "platform/win/strings.h"

QorPrDbHandleTable::QorPrDbHandleTable(size_t requestedSize)
    : buckets_(requestedSize > kMinBuckets ? requestedSize : kMinBuckets) {}

std::unique_ptr<QorPrDbHandleTable> QorPrDbHandleTable::Create(size_t requestedSize) {
    try {
        // The vector throws length_error for a count above its max_size and bad_alloc when memory
        // runs out.
        return std::make_unique<QorPrDbHandleTable>(requestedSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

size_t QorPrDbHandleTable::Hash(std::wstring_view key, size_t bucketCount) {
    if (bucketCount == 0) return 0;
    uint64_t h = 0;
    for (wchar_t wc : key) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            // U+1F600 becomes 0xF600 here and is hashed as 0xD83D, then 0xDE00.
            c -= 0x10000;
            h = h * 37 + (0xD800 + (c >> 10));
            h = h * 37 + (0xDC00 + (c & 0x3FF));
        } else {
            h = h * 37 + (c & 0xFFFF);
        }
    }
    // For "A1": 65 * 37 + 49 = 2454, which is bucket 54 of 100.
    return static_cast<size_t>(h % bucketCount);
}

void QorPrDbHandleTable::Set(const std::wstring& key, const std::wstring& value) {
    buckets_[Hash(key, buckets_.size())].emplace(key, value);
}

std::wstring QorPrDbHandleTable::Find(const std::wstring& key) const {
    for (const auto& [stored, value] : buckets_[Hash(key, buckets_.size())]) {
        if (win::EqualNoCase(stored, key)) return value;
    }
    return {};
}
