// Group scanner of ASCII DXF: splits a text into (group code, value) pairs, two lines each.
//
// - A code line holds an integer, optionally surrounded by blanks; codes outside 0..1071, and
//   code lines that are no integer, are errors.
// - A value line is kept as it stands, without its line end ("\n" or "\r\n").
// - A code line at the end of the text without its value line is an error (truncated).
// The scanner never reads past the text and always moves forward, so any input ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostlin::detail {

struct DxfGroup {
    int code = 0;
    std::string_view value;
    uint32_t line = 0;  // line number of the code line, from 1
};

class DxfScanner {
public:
    explicit DxfScanner(std::string_view text);

    // The next group. False at the end of the text (then failed() is false) or on an error.
    bool next(DxfGroup& group);
    // Gives back the group just read; the next call of next() returns it again.
    void unread(const DxfGroup& group);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Line number of the next line to read.
    uint32_t line() const { return line_; }
    // Bytes consumed so far.
    size_t offset() const { return pos_; }

private:
    // The next line without its line end; a view without data at the end of the text. Given
    // back by value, so the view stays in registers.
    std::string_view takeLine();

    std::string_view text_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    bool hasUnread_ = false;
    DxfGroup unread_;
    std::string error_;
};

// Blanks (spaces, tabs, CR) cut from both ends.
std::string_view Trim(std::string_view s);
// Strict numbers: optional blanks around an optional sign and digits (and for reals a
// fraction and exponent). False for anything else, out-of-range values and non-finite reals.
bool ParseInt(std::string_view s, int& out);
bool ParseReal(std::string_view s, double& out);
// A handle: 1 to 16 hexadecimal digits, blanks around allowed.
bool ParseHandle(std::string_view s, uint64_t& out);
// A short printable excerpt of a value for error texts.
std::string Excerpt(std::string_view s);

}  // namespace ostlin::detail
