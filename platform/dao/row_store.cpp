// The packed rows of a copy (row_store.h).
#include "platform/dao/row_store.h"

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
    bytes_.clear();
    starts_.clear();
}

void RowStore::Put(const void* data, size_t size) {
    if (size > 0) {
        bytes_.append(static_cast<const char*>(data), size);
    }
}

void RowStore::Append(const sql::Statement& st, int first) {
    sqlite3_stmt* h = st.handle();
    const int n = st.ColumnCount();
    starts_.push_back({bytes_.size(), static_cast<uint32_t>(n > first ? n - first : 0)});
    for (int k = first; k < n; ++k) {
        // Through the column's value: one call to SQLite for it, one for each of its parts.
        sqlite3_value* v = sqlite3_column_value(h, k);
        const int type = sqlite3_value_type(v);
        switch (type) {
            case SQLITE_INTEGER: {
                const int64_t i = sqlite3_value_int64(v);
                bytes_ += kInteger;
                Put(&i, sizeof i);
                break;
            }
            case SQLITE_FLOAT: {
                const double d = sqlite3_value_double(v);
                bytes_ += kReal;
                Put(&d, sizeof d);
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                // As Statement::Text and BlobValue read them: the text first, then its length.
                const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                                    : sqlite3_value_blob(v);
                const int bytes = sqlite3_value_bytes(v);
                const auto size = static_cast<uint32_t>(p != nullptr && bytes > 0 ? bytes : 0);
                bytes_ += type == SQLITE_TEXT ? kText : kBlob;
                Put(&size, sizeof size);
                Put(p, size);
                break;
            }
            default:
                bytes_ += kNull;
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
    starts_.push_back({bytes_.size(), static_cast<uint32_t>(values.size())});
    for (const sql::Value& v : values) {
        if (auto* i = std::get_if<int64_t>(&v)) {
            bytes_ += kInteger;
            Put(i, sizeof *i);
        } else if (auto* d = std::get_if<double>(&v)) {
            bytes_ += kReal;
            Put(d, sizeof *d);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            const auto size = static_cast<uint32_t>(s->size());
            bytes_ += kText;
            Put(&size, sizeof size);
            Put(s->data(), size);
        } else if (auto* b = std::get_if<sql::Blob>(&v)) {
            const auto size = static_cast<uint32_t>(b->size());
            bytes_ += kBlob;
            Put(&size, sizeof size);
            Put(b->data(), size);
        } else {
            bytes_ += kNull;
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
