// RowStore: rows of values packed into blocks of memory, each value in the form of
// platform/sql/packed_value.h; a row lies whole in one
// block, and blocks are never moved or copied as the store grows. The rows of a record set
// that is a copy (a snapshot, a forward-only set, a read-only dynaset) and the values of the
// writes of an implicit transaction are kept so: a few hundred thousand rows cost a few
// blocks instead of a vector and a string per row and value, and a row is unpacked only when
// read.
//
// Promised behaviour:
// - Read gives back every value as it was appended (as Statement::Get read it, for a row of a
//   statement): kind, bytes (NUL bytes and empty texts and blobs included) and numbers bit
//   for bit; each row with as many values as it was appended with.
// - Clear keeps one block of the usual size (1 MiB) for the rows to come and gives the rest
//   of the memory back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/packed_value.h"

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
    void BeginRow(size_t width);
    void EndRow();  // notes where the row lies
    // Appends one value to the row in its packed form (platform/sql/packed_value.h).
    void Put(const sql::packed::Parts& value);
    // Room for `need` more bytes of the row, which moves on to a new block (NextBlock) when
    // the current one cannot take them.
    char* Room(size_t need);
    char* NextBlock(size_t need);
    void NewBlock(size_t size);  // after the last

    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Block> blocks_;  // the last one is current_, where rows are appended
    size_t current_ = 0;
    size_t used_ = 0;      // of the current block
    size_t rowStart_ = 0;  // of the row being appended, in the current block
    struct Start {
        const char* at;
        uint32_t width;  // values
    };
    std::vector<Start> starts_;
};

}  // namespace dao::detail
