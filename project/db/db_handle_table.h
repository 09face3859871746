// QorPrDbHandleTable: a hash table from a record handle to a device tag, built by the
// project-database writer while it writes the components of a drawing and read by the tables
// after them (component pins, pin lists, conduits).
//
// Promised behaviour:
// - The bucket count is max(requested size, 100), fixed at construction. Hash(key, count) is
//   the bucket of a key: h = h * 37 + c over the key's UTF-16 code units, in unsigned 64-bit
//   arithmetic that wraps, then h modulo count. The drawing table uses the same function.
// - Set(key, value) keeps the first value stored for a key (exact comparison).
// - Find(key) searches the key's bucket for the first stored key equal to it without regard
//   to case, in the order of the bucket (exact comparison of keys), and answers its value, or
//   the empty text.
// Not thread-safe: one writer uses it on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QorPrDbHandleTable {
public:
    static constexpr size_t kMinBuckets = 100;

    // REQUIRES: memory for the buckets (Create reports a failure instead of throwing).
    explicit QorPrDbHandleTable(size_t requestedSize);
    virtual ~QorPrDbHandleTable() = default;
    QorPrDbHandleTable(const QorPrDbHandleTable&) = delete;
    QorPrDbHandleTable& operator=(const QorPrDbHandleTable&) = delete;

    // A new table, or null when its buckets cannot be allocated.
    static std::unique_ptr<QorPrDbHandleTable> Create(size_t requestedSize);

    // The string hash of the project's tables (this one and the drawing table). Wide
    // characters are 32 bits here: one above U+FFFF counts as its two surrogates, so the
    // bucket is that of the key's UTF-16 form. A bucket count of 0 gives 0.
    static size_t Hash(std::wstring_view key, size_t bucketCount);

    void Set(const std::wstring& key, const std::wstring& value);
    std::wstring Find(const std::wstring& key) const;

    size_t BucketCount() const { return buckets_.size(); }

private:
    std::vector<std::map<std::wstring, std::wstring>> buckets_;
};
