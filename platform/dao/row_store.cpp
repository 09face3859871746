// The packed rows (row_store.h).
#include "platform/dao/row_store.h"

#include <algorithm>
#include <cstring>

namespace dao::detail {

namespace {

using sql::packed::kBlob;
using sql::packed::kInteger;
using sql::packed::kNull;
using sql::packed::kReal;
using sql::packed::kText;

constexpr size_t kBlockSize = size_t{1} << 20;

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

inline void RowStore::Put(const sql::packed::Parts& value) {
    const size_t need = sql::packed::Size(value);
    sql::packed::Write(Room(need), value);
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
                Put({kInteger, &i, sizeof i});
                break;
            }
            case SQLITE_FLOAT: {
                const double d = sqlite3_value_double(v);
                Put({kReal, &d, sizeof d});
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                // As Statement::Text and BlobValue read them: the text first, then its length.
                const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                                    : sqlite3_value_blob(v);
                const int bytes = sqlite3_value_bytes(v);
                Put({type == SQLITE_TEXT ? kText : kBlob, p,
                     p != nullptr && bytes > 0 ? static_cast<size_t>(bytes) : 0});
                break;
            }
            default:
                Put({});
                break;
        }
    }
    EndRow();
}

void RowStore::Append(const std::vector<sql::Value>& values) {
    BeginRow(values.size());
    for (const sql::Value& v : values) Put(sql::packed::PartsOf(v));
    EndRow();
}

void RowStore::Read(size_t row, std::vector<sql::Value>& into) const {
    const size_t width = starts_[row].width;
    into.resize(width);
    const char* p = starts_[row].at;
    for (size_t k = 0; k < width; ++k) {
        const sql::packed::View v = sql::packed::Read(p);
        sql::packed::Unpack(v, into[k]);
        p = v.end;
    }
}

sql::Value RowStore::Cell(size_t row, size_t column) const {
    const char* p = starts_[row].at;
    for (size_t k = 0; k < column; ++k) p = sql::packed::Read(p).end;
    sql::Value v;
    sql::packed::Unpack(sql::packed::Read(p), v);
    return v;
}

}  // namespace dao::detail
