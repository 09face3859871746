// The packed rows of a copy (row_store.h).
#include "platform/dao/row_store.h"

#include <algorithm>
#include <cstring>

namespace dao::detail {

namespace {

// The kind byte in front of each value.
constexpr char kNull = 0;
constexpr char kInteger = 1;
constexpr char kReal = 2;
constexpr char kText = 3;
constexpr char kBlob = 4;

}  // namespace

void RowStore::Clear() {
    used_ = 0;  // the room stays for the next rows
    starts_.clear();
}

void RowStore::Put(char kind, const void* data, size_t size, bool counted) {
    const size_t need = 1 + (counted ? sizeof(uint32_t) : 0) + size;
    if (bytes_.size() - used_ < need) {
        bytes_.resize(std::max(bytes_.size() * 2, used_ + need + 4096));
    }
    char* p = bytes_.data() + used_;
    *p++ = kind;
    if (counted) {
        const auto n = static_cast<uint32_t>(size);
        std::memcpy(p, &n, sizeof n);
        p += sizeof n;
    }
    if (size > 0) {
        std::memcpy(p, data, size);
    }
    used_ += need;
}

void RowStore::Append(const sql::Statement& st, int first) {
    sqlite3_stmt* h = st.handle();
    const int n = st.ColumnCount();
    starts_.push_back({used_, static_cast<uint32_t>(n > first ? n - first : 0)});
    for (int k = first; k < n; ++k) {
        // Through the column's value: one call to SQLite for it, one for each of its parts.
        sqlite3_value* v = sqlite3_column_value(h, k);
        const int type = sqlite3_value_type(v);
        switch (type) {
            case SQLITE_INTEGER: {
                const int64_t i = sqlite3_value_int64(v);
                Put(kInteger, &i, sizeof i, false);
                break;
            }
            case SQLITE_FLOAT: {
                const double d = sqlite3_value_double(v);
                Put(kReal, &d, sizeof d, false);
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                // As Statement::Text and BlobValue read them: the text first, then its length.
                const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                                    : sqlite3_value_blob(v);
                const int bytes = sqlite3_value_bytes(v);
                Put(type == SQLITE_TEXT ? kText : kBlob, p,
                    p != nullptr && bytes > 0 ? static_cast<size_t>(bytes) : 0, true);
                break;
            }
            default:
                Put(kNull, nullptr, 0, false);
                break;
        }
    }
}

size_t RowStore::Skip(size_t at) const {
    switch (bytes_[at]) {
        case kInteger:
        case kReal:
            return at + 1 + 8;
        case kText:
        case kBlob: {
            uint32_t size = 0;
            std::memcpy(&size, bytes_.data() + at + 1, sizeof size);
            return at + 1 + sizeof size + size;
        }
        default:
            return at + 1;
    }
}

namespace {

// The value that starts at `p` into `v`, reusing the room of a text or blob `v` holds.
void Unpack(const char* p, sql::Value& v) {
    switch (*p) {
        case kInteger: {
            int64_t i = 0;
            std::memcpy(&i, p + 1, sizeof i);
            v = i;
            return;
        }
        case kReal: {
            double d = 0;
            std::memcpy(&d, p + 1, sizeof d);
            v = d;
            return;
        }
        case kText:
        case kBlob: {
            uint32_t size = 0;
            std::memcpy(&size, p + 1, sizeof size);
            const char* data = p + 1 + sizeof size;
            if (*p == kText) {
                if (auto* s = std::get_if<std::string>(&v)) {
                    s->assign(data, size);
                } else {
                    v.emplace<std::string>(data, size);
                }
            } else {
                const auto* b = reinterpret_cast<const uint8_t*>(data);
                if (auto* blob = std::get_if<sql::Blob>(&v)) {
                    blob->assign(b, b + size);
                } else {
                    v.emplace<sql::Blob>(b, b + size);
                }
            }
            return;
        }
        default:
            v = std::monostate{};
            return;
    }
}

}  // namespace

void RowStore::Append(const std::vector<sql::Value>& values) {
    starts_.push_back({used_, static_cast<uint32_t>(values.size())});
    for (const sql::Value& v : values) {
        if (auto* i = std::get_if<int64_t>(&v)) {
            Put(kInteger, i, sizeof *i, false);
        } else if (auto* d = std::get_if<double>(&v)) {
            Put(kReal, d, sizeof *d, false);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            Put(kText, s->data(), s->size(), true);
        } else if (auto* b = std::get_if<sql::Blob>(&v)) {
            Put(kBlob, b->data(), b->size(), true);
        } else {
            Put(kNull, nullptr, 0, false);
        }
    }
}

void RowStore::Read(size_t row, std::vector<sql::Value>& into) const {
    const size_t width = starts_[row].width;
    into.resize(width);
    size_t at = starts_[row].at;
    for (size_t k = 0; k < width; ++k) {
        Unpack(bytes_.data() + at, into[k]);
        at = Skip(at);
    }
}

sql::Value RowStore::Cell(size_t row, size_t column) const {
    size_t at = starts_[row].at;
    for (size_t k = 0; k < column; ++k) {
        at = Skip(at);
    }
    sql::Value v;
    Unpack(bytes_.data() + at, v);
    return v;
}

}  // namespace dao::detail
