// Reading the QOR_EC extended data of an object (docs/drawing-format.md, "Extended data"):
//
//   data  := kind item*            kind: group 1000, the record kind
//   item  := 1000 name, value      value: one group other than 1002
//          | 1002 "{", 1000 name, item*, 1002 "}"   a named group
//
// Groups nest at most 16 deep (counted from the top level, whether or not a reader enters
// them); deeper data is malformed.
//
// XCursor walks the items of one level; a group's items are walked with a cursor of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ostlin/internal/drawing_parser.h"

namespace ostlin::detail {

constexpr int kMaxXdataDepth = 16;

struct XItem {
    bool group = false;
    std::string_view name;        // upper-case compare with NameIs
    const XTok* value = nullptr;  // items
    size_t begin = 0, end = 0;    // groups: their items' token range
    uint32_t line = 0;
    bool NameIs(std::string_view upper) const;
};

class XCursor {
public:
    // Walks tokens [begin, end) at nesting `depth`; errors go to *error.
    XCursor(const std::vector<XTok>& toks, size_t begin, size_t end, int depth, std::string* error)
        : toks_(toks), pos_(begin), end_(end), depth_(depth), error_(error) {}

    // The next item; false at the end of the level or on an error (then *error is set).
    bool Next(XItem& item);
    // A cursor over the items of a group returned by Next.
    XCursor Enter(const XItem& group) const {
        return XCursor(toks_, group.begin, group.end, depth_ + 1, error_);
    }

private:
    bool Fail(uint32_t line, const std::string& message);

    const std::vector<XTok>& toks_;
    size_t pos_, end_;
    int depth_;
    std::string* error_;
};

}  // namespace ostlin::detail
