/*
 * Reads the text line by line and hands out a code and a value per group; the number helpers below
 * turn such text into integers, reals and handles. next() uses takeLine() for the value line, and
 * for the code line when its own quick reading does not fit. Groups hold views into the scanned
 * text, so that text must outlive the scanner and the groups taken from it. The first error is
 * kept and ends the scan, while a group given back with unread() waits in a single slot.
 */
#include "libs/ostlin/internal/dxf_scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ostlin::detail {

namespace {
constexpr int kMaxGroupCode = 1071;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool ParseInt(std::string_view s, int& out) {
    s = Trim(s);
    // std::from_chars takes no leading plus sign, so it is cut off first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    int value = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used up: "12a" parses as 12 but stops before the "a" and is refused.
    // `out` is written after this check, so a failure leaves it as it was.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = value;
    return true;
}

namespace {

// Exactly representable powers of ten.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// "[-]digits[.digits]" of at most 15 digits, the usual coordinate: the integer of its digits
// and a power of ten are both exact, so one division rounds as from_chars does. False for
// anything else (left to from_chars).
bool SimpleDecimal(std::string_view s, double& out) {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) ++i;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Fifteen digits keep the mantissa below 2^53, where a double holds integers exactly,
            // and `fraction` within kPow10. Leading zeros count too.
            if (++digits > 15) return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    // "-12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5, negated on the next line.
    const double v = static_cast<double>(mantissa) / kPow10[fraction];
    out = negative ? -v : v;
    return true;
}

}  // namespace

bool ParseReal(std::string_view s, double& out) {
    s = Trim(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // from_chars also takes "inf" and "nan", which are no coordinates.
    char c = s[0] == '-' && s.size() > 1 ? s[1] : s[0];
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
    if (SimpleDecimal(s, out)) return true;
    double value = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool ParseHandle(std::string_view s, uint64_t& out) {
    s = Trim(s);
    // Sixteen digits fill 64 bits, so the shift below loses none; leading zeros count towards the
    // limit.
    if (s.empty() || s.size() > 16) return false;
    uint64_t value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        value = value << 4 | d;
    }
    out = value;
    return true;
}

// Works on bytes, so a character of several UTF-8 bytes shows as several question marks.
std::string Excerpt(std::string_view s) {
    constexpr size_t kMax = 40;
    std::string out;
    for (size_t i = 0; i < s.size() && i < kMax; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (s.size() > kMax) out += "...";
    return out;
}

DxfScanner::DxfScanner(std::string_view text) : text_(text) {}

std::string_view DxfScanner::takeLine() {
    // The view without data is returned here alone. An empty line has a data pointer and length 0,
    // and next() relies on that to tell an empty value from a missing one.
    if (pos_ >= text_.size()) return {};
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    // Most lines are short: look at a few bytes before handing over to memchr.
    const char* p = begin;
    const char* quick = std::min(end, begin + 16);
    while (p < quick && *p != '\n') ++p;
    if (p == quick && p < end) {
        const void* nl = std::memchr(p, '\n', end - p);
        p = nl ? static_cast<const char*>(nl) : end;
    }
    size_t len = p - begin;
    // Steps over the LF too, if there is one; the last line of a text may lack it.
    pos_ += p < end ? len + 1 : len;
    if (len > 0 && begin[len - 1] == '\r') --len;
    ++line_;
    return std::string_view(begin, len);
}

bool DxfScanner::next(DxfGroup& group) {
    // The group given back comes first, even when the text is used up. unread() moves neither pos_
    // nor line_, so nothing is counted twice.
    if (hasUnread_) {
        hasUnread_ = false;
        group = unread_;
        return true;
    }
    if (!error_.empty() || pos_ >= text_.size()) return false;
    const uint32_t codeLine = line_;
    int code = 0;
    // Fast path for the usual code line: blanks, up to four digits, an optional CR, LF.
    const char* p = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    while (p < end && *p == ' ') ++p;
    const char* digits = p;
    while (p < end && p - digits < 5 && *p >= '0' && *p <= '9') code = code * 10 + (*p++ - '0');
    size_t n = p - digits;
    if (p < end && *p == '\r') ++p;
    if (n > 0 && n < 5 && p < end && *p == '\n') {
        // pos_ moves once the whole line has matched; otherwise takeLine() reads it again from its
        // start and ParseInt replaces the partial code.
        pos_ = p + 1 - text_.data();
        ++line_;
    } else {
        const std::string_view codeText = takeLine();
        if (!ParseInt(codeText, code)) {
            error_ = "line " + std::to_string(codeLine) + ": '" + Excerpt(codeText) +
                     "' is not a group code";
            return false;
        }
    }
    if (code < 0 || code > kMaxGroupCode) {
        error_ = "line " + std::to_string(codeLine) + ": group code " + std::to_string(code) +
                 " is out of range";
        return false;
    }
    const std::string_view value = takeLine();
    if (value.data() == nullptr) {
        error_ = "line " + std::to_string(codeLine) +
                 ": the drawing is truncated (group code without value)";
        return false;
    }
    group.code = code;
    group.value = value;
    group.line = codeLine;
    return true;
}

void DxfScanner::unread(const DxfGroup& group) {
    unread_ = group;
    hasUnread_ = true;
}

}  // namespace ostlin::detail
