// The packed rows (row_store.h).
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

constexpr size_t kBlockSize = size_t{1} << 20;

// The end of the value that starts at `p`.
const char* Skip(const char* p) {
    switch (*p) {
        case kInteger:
        case kReal:
            return p + 1 + 8;
        case kText:
        case kBlob: {
            uint32_t size = 0;
            std::memcpy(&size, p + 1, sizeof size);
            return p + 1 + sizeof size + size;
        }
        default:
            return p + 1;
    }
}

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

void RowStore::Clear() {
    // One block of the usual size stays for the next rows (a batch of writes after the last);
    // the memory of a large store goes back.
    if (blocks_.size() > 1 || (!blocks_.empty() && blocks_[0].size != kBlockSize)) {
        auto kept = std::find_if(blocks_.begin(), blocks_.end(),
                                 [](const Block& b) { return b.size == kBlockSize; });
        std::vector<Block> one;
        if (kept != blocks_.end()) {
            one.push_back(std::move(*kept));
        }
        blocks_.swap(one);
    }
    current_ = 0;
    used_ = 0;
    rowStart_ = 0;
    starts_.clear();
}

void RowStore::BeginRow(size_t width) {
    if (blocks_.empty()) {
        NewBlock(kBlockSize);
    }
    rowStart_ = used_;
    starts_.push_back({nullptr, static_cast<uint32_t>(width)});
}

void RowStore::EndRow() { starts_.back().at = blocks_[current_].bytes.get() + rowStart_; }

void RowStore::NewBlock(size_t size) {
    Block b;
    b.size = size;
    b.bytes.reset(new char[size]);
    blocks_.push_back(std::move(b));
}

inline char* RowStore::Room(size_t need) {
    Block& block = blocks_[current_];
    return block.size - used_ >= need ? block.bytes.get() + used_ : NextBlock(need);
}

char* RowStore::NextBlock(size_t need) {
    // The row so far moves on to a new block, one of its own when it is larger than a block.
    const size_t written = used_ - rowStart_;
    NewBlock(std::max(kBlockSize, written + need));
    const size_t next = blocks_.size() - 1;
    if (written > 0) {
        std::memcpy(blocks_[next].bytes.get(), blocks_[current_].bytes.get() + rowStart_, written);
    }
    current_ = next;
    rowStart_ = 0;
    used_ = written;
    return blocks_[current_].bytes.get() + used_;
}

inline void RowStore::Put(char kind, const void* data, size_t size, bool counted) {
    const size_t need = 1 + (counted ? sizeof(uint32_t) : 0) + size;
    char* p = Room(need);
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
    BeginRow(n > first ? static_cast<size_t>(n - first) : 0);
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
    EndRow();
}

void RowStore::Append(const std::vector<sql::Value>& values) {
    BeginRow(values.size());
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
    EndRow();
}

void RowStore::Read(size_t row, std::vector<sql::Value>& into) const {
    const size_t width = starts_[row].width;
    into.resize(width);
    const char* p = starts_[row].at;
    for (size_t k = 0; k < width; ++k) {
        Unpack(p, into[k]);
        p = Skip(p);
    }
}

sql::Value RowStore::Cell(size_t row, size_t column) const {
    const char* p = starts_[row].at;
    for (size_t k = 0; k < column; ++k) {
        p = Skip(p);
    }
    sql::Value v;
    Unpack(p, v);
    return v;
}

}  // namespace dao::detail
