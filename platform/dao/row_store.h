// RowStore: rows of values packed into one buffer: one byte of kind per value, then its eight
// bytes (a number) or its length and bytes (a text, a blob). The rows of a record set that is
// a copy (a snapshot, a forward-only set, a read-only dynaset) and the values of the writes
// of an implicit transaction are kept so: a few hundred thousand rows cost one growing buffer
// instead of a vector and a string per row and value, and a row is unpacked only when read.
//
// Promised behaviour:
// - Read gives back every value as it was appended (as Statement::Get read it, for a row of a
//   statement): kind, bytes (NUL bytes and empty texts and blobs included) and numbers bit
//   for bit; each row with as many values as it was appended with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/connection.h"

namespace dao::detail {

class RowStore {
public:
    void Clear();
    // Appends the current row of `st` from column `first` on.
    void Append(const sql::Statement& st, int first);
    void Append(const std::vector<sql::Value>& values);
    size_t size() const { return starts_.size(); }
    // Row `row` into `into` (resized to the row's width); texts and blobs are written
    // into the room `into` holds already.
    // REQUIRES: row < size().
    void Read(size_t row, std::vector<sql::Value>& into) const;
    // One value of a row.
    // REQUIRES: row < size(), column < the row's width.
    sql::Value Cell(size_t row, size_t column) const;

private:
    // The end of the value that starts at `at`.
    size_t Skip(size_t at) const;
    // Appends one value: its kind, then `size` bytes of `data` (a number), or the size and
    // then the bytes (`counted`: a text, a blob).
    void Put(char kind, const void* data, size_t size, bool counted);

    std::vector<char> bytes_;  // bytes_[0, used_) hold the rows; the rest is room
    size_t used_ = 0;
    struct Start {
        size_t at;       // in bytes_
        uint32_t width;  // values
    };
    std::vector<Start> starts_;
};

}  // namespace dao::detail
