// RowStore: the rows of a record set that is a copy (a snapshot, a forward-only set, a
// read-only dynaset), packed into one buffer: one byte of kind per value, then its eight
// bytes (a number) or its length and bytes (a text, a blob). A copy of a few hundred thousand
// rows so costs one growing buffer instead of a vector and a string per row and field, and
// the set unpacks only the row it moves to.
//
// Promised behaviour:
// - Read gives back every value as Statement::Get read it when the row was appended: kind,
//   bytes (NUL bytes and empty texts and blobs included) and numbers bit for bit.
// - Every row has the width of the first one appended since the last Clear (the rows of one
//   statement).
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
    size_t size() const { return starts_.size(); }
    // Row `row` into `into` (resized to the width); texts and blobs are written
    // into the room `into` holds already.
    // REQUIRES: row < size().
    void Read(size_t row, std::vector<sql::Value>& into) const;
    // One value of a row.
    // REQUIRES: row < size(), column < the width.
    sql::Value Cell(size_t row, size_t column) const;

private:
    // The end of the value that starts at `at`.
    size_t Skip(size_t at) const;
    void Put(const void* data, size_t size);

    std::string bytes_;
    std::vector<size_t> starts_;  // of each row in bytes_
    size_t width_ = 0;
};

}  // namespace dao::detail
