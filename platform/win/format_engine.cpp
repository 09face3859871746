#include "platform/win/format_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/win/format.h"

namespace win {
namespace {

int clampField(long long v) { return v > kMaxFieldWidth ? kMaxFieldWidth : int(v); }

// Reads the format from a position on; past its end it reads 0.
struct Cursor {
    std::wstring_view format;
    size_t at = 0;

    wchar_t peek(size_t ahead = 0) const {
        return at + ahead < format.size() ? format[at + ahead] : L'\0';
    }
    bool atEnd() const { return at >= format.size(); }
};

// Reads a decimal number; stops before the first non-digit.
int readNumber(Cursor& c) {
    long long v = 0;
    while (c.peek() >= L'0' && c.peek() <= L'9') {
        if (v <= kMaxFieldWidth) v = v * 10 + (c.peek() - L'0');
        ++c.at;
    }
    return clampField(v);
}

void readSize(Cursor& c, FormatSpec& spec) {
    switch (c.peek()) {
        case L'h':
            ++c.at;
            if (c.peek() == L'h') {
                ++c.at;
                spec.size = FormatSize::kChar;
            } else {
                spec.size = FormatSize::kShort;
            }
            return;
        case L'l':
            ++c.at;
            if (c.peek() == L'l') {
                ++c.at;
                spec.size = FormatSize::kLong64;
            } else {
                spec.size = FormatSize::kLong32;
            }
            return;
        case L'w':
            ++c.at;
            spec.size = FormatSize::kWide;
            return;
        case L'L':
            ++c.at;
            spec.size = FormatSize::kLongDouble;
            return;
        case L'j':
            ++c.at;
            spec.size = FormatSize::kLong64;
            return;
        case L'z':
        case L't':
            ++c.at;
            spec.size = FormatSize::kPointer;
            return;
        case L'I':
            if (c.peek(1) == L'6' && c.peek(2) == L'4') {
                c.at += 3;
                spec.size = FormatSize::kLong64;
            } else if (c.peek(1) == L'3' && c.peek(2) == L'2') {
                c.at += 3;
                spec.size = FormatSize::kInt32;
            } else {
                ++c.at;
                spec.size = FormatSize::kPointer;
            }
            return;
        default:
            return;
    }
}

// Parses flags, width, precision and size prefix; stops at the conversion character.
void readSpec(Cursor& c, FormatSpec& spec, FormatSource& source) {
    for (;; ++c.at) {
        const wchar_t f = c.peek();
        if (f == L'-')
            spec.left = true;
        else if (f == L'+')
            spec.plus = true;
        else if (f == L' ')
            spec.space = true;
        else if (f == L'#')
            spec.alt = true;
        else if (f == L'0')
            spec.zero = true;
        else
            break;
    }
    if (c.peek() == L'*') {
        ++c.at;
        int w = source.Star();
        if (w < 0) {
            spec.left = true;
            w = w == INT32_MIN ? kMaxFieldWidth : -w;
        }
        spec.width = clampField(w);
    } else {
        spec.width = readNumber(c);
    }
    if (c.peek() == L'.') {
        ++c.at;
        if (c.peek() == L'*') {
            ++c.at;
            const int prec = source.Star();
            spec.precision = prec < 0 ? -1 : clampField(prec);
        } else {
            spec.precision = readNumber(c);
        }
    }
    readSize(c, spec);
}

void pad(std::wstring& out, int count, wchar_t c) {
    if (count > 0) out.append(size_t(count), c);
}

// Writes `body` into a field of spec.width: left- or right-justified, padded with blanks or,
// for "0", with zeros.
void putField(std::wstring& out, const FormatSpec& spec, std::wstring_view body) {
    const int fill = spec.width - int(body.size());
    if (spec.left) {
        out.append(body);
        pad(out, fill, L' ');
    } else {
        pad(out, fill, spec.zero ? L'0' : L' ');
        out.append(body);
    }
}

void putString(std::wstring& out, const FormatSpec& spec, std::wstring_view text) {
    if (spec.precision >= 0 && size_t(spec.precision) < text.size())
        text = text.substr(0, size_t(spec.precision));
    putField(out, spec, text);
}

void putInteger(std::wstring& out, const FormatSpec& spec, bool negative, uint64_t magnitude) {
    const wchar_t conv = spec.conversion;
    const unsigned base = conv == L'o'                                     ? 8
                          : (conv == L'x' || conv == L'X' || conv == L'p') ? 16
                                                                           : 10;
    const wchar_t* digitSet = (conv == L'X' || conv == L'p') ? L"0123456789ABCDEF"
                                                             : L"0123456789abcdef";

    wchar_t buffer[64];
    int n = 0;
    for (uint64_t v = magnitude; v != 0; v /= base) buffer[n++] = digitSet[v % base];
    std::wstring digits;
    const int minimum = spec.precision >= 0 ? spec.precision : 1;
    if (n < minimum) digits.append(size_t(minimum - n), L'0');
    while (n > 0) digits += buffer[--n];
    if (spec.alt && conv == L'o' && (digits.empty() || digits[0] != L'0'))
        digits.insert(0, 1, L'0');

    std::wstring prefix;
    if (ClassOf(conv) == FormatClass::kSigned) {
        if (negative)
            prefix = L"-";
        else if (spec.plus)
            prefix = L"+";
        else if (spec.space)
            prefix = L" ";
    }
    if (spec.alt && magnitude != 0 && (conv == L'x' || conv == L'X'))
        prefix += conv == L'x' ? L"0x" : L"0X";

    const int length = int(prefix.size() + digits.size());
    if (spec.zero && !spec.left && spec.precision < 0) {
        out += prefix;
        pad(out, spec.width - length, L'0');
        out += digits;
    } else {
        FormatSpec plain = spec;
        plain.zero = false;
        putField(out, plain, prefix + digits);
    }
}

void putFloat(std::wstring& out, const FormatSpec& spec, double value) {
    char format[16];
    char* f = format;
    *f++ = '%';
    if (spec.left) *f++ = '-';
    if (spec.plus) *f++ = '+';
    if (spec.space) *f++ = ' ';
    if (spec.alt) *f++ = '#';
    if (spec.zero) *f++ = '0';
    *f++ = '*';
    *f++ = '.';
    *f++ = '*';
    *f++ = char(spec.conversion);
    *f = 0;
    const wchar_t conv = spec.conversion;
    const int precision = spec.precision >= 0              ? spec.precision
                          : (conv == L'a' || conv == L'A') ? -1
                                                           : 6;
    char small[128];
    int n = std::snprintf(small, sizeof small, format, spec.width, precision, value);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        for (int i = 0; i < n; ++i) out += wchar_t(static_cast<unsigned char>(small[i]));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, spec.width, precision, value);
    for (int i = 0; i < n; ++i) out += wchar_t(static_cast<unsigned char>(big[size_t(i)]));
}

void putSigned(std::wstring& out, const FormatSpec& spec, uint64_t bits) {
    int64_t v;
    switch (spec.size) {
        case FormatSize::kChar:
            v = static_cast<int8_t>(bits);
            break;
        case FormatSize::kShort:
            v = static_cast<int16_t>(bits);
            break;
        case FormatSize::kLong64:
        case FormatSize::kPointer:
            v = static_cast<int64_t>(bits);
            break;
        default:
            v = static_cast<int32_t>(bits);
            break;  // int, LONG: 32 bits
    }
    const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    putInteger(out, spec, v < 0, magnitude);
}

void putUnsigned(std::wstring& out, const FormatSpec& spec, uint64_t bits) {
    uint64_t v;
    switch (spec.size) {
        case FormatSize::kChar:
            v = static_cast<uint8_t>(bits);
            break;
        case FormatSize::kShort:
            v = static_cast<uint16_t>(bits);
            break;
        case FormatSize::kLong64:
        case FormatSize::kPointer:
            v = bits;
            break;
        default:
            v = static_cast<uint32_t>(bits);
            break;
    }
    putInteger(out, spec, false, v);
}

// Renders the value of one known conversion (not "%"); a value of the wrong kind prints
// nothing.
void putValue(std::wstring& out, const FormatSpec& spec, FormatClass kind, const FormatValue& value) {
    using Kind = FormatValue::Kind;
    const bool integer = value.kind == Kind::kInteger;
    switch (kind) {
        case FormatClass::kSigned:
            if (integer) putSigned(out, spec, value.bits);
            return;
        case FormatClass::kUnsigned:
            if (integer) putUnsigned(out, spec, value.bits);
            return;
        case FormatClass::kPointer:
            if (integer) {
                FormatSpec p = spec;
                p.precision = int(sizeof(void*) * 2);
                p.alt = false;
                putInteger(out, p, false, value.bits);
            }
            return;
        case FormatClass::kFloat:
            if (value.kind == Kind::kDouble) putFloat(out, spec, value.d);
            return;
        case FormatClass::kChar:
            if (integer) {
                const wchar_t w = spec.NarrowText() ? wchar_t(static_cast<unsigned char>(value.bits))
                                                    : wchar_t(value.bits);
                putField(out, spec, std::wstring_view(&w, 1));
            }
            return;
        case FormatClass::kText:
            if (value.kind == Kind::kText)
                putString(out, spec, value.text);
            else if (value.kind == Kind::kNullText)
                putString(out, spec, L"(null)");
            return;
        default:  // "%n": its argument was taken, nothing is written
            return;
    }
}

}  // namespace

bool FormatSpec::NarrowText() const {
    return size == FormatSize::kShort || ((conversion == L'C' || conversion == L'S') &&
                                          size != FormatSize::kLong32 && size != FormatSize::kWide);
}

FormatClass ClassOf(wchar_t conversion) {
    switch (conversion) {
        case L'%':
            return FormatClass::kPercent;
        case L'd':
        case L'i':
            return FormatClass::kSigned;
        case L'u':
        case L'o':
        case L'x':
        case L'X':
            return FormatClass::kUnsigned;
        case L'p':
            return FormatClass::kPointer;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            return FormatClass::kFloat;
        case L'c':
        case L'C':
            return FormatClass::kChar;
        case L's':
        case L'S':
            return FormatClass::kText;
        case L'n':
            return FormatClass::kCount;
        default:
            return FormatClass::kUnknown;
    }
}

void AppendFormat(std::wstring& out, std::wstring_view format, FormatSource& source,
                  UnknownConversion unknown) {
    Cursor c{format};
    while (!c.atEnd()) {
        if (c.peek() != L'%') {
            const size_t run = std::min(format.find(L'%', c.at), format.size());
            out.append(format.substr(c.at, run - c.at));
            c.at = run;
            continue;
        }
        const size_t start = c.at++;
        FormatSpec spec;
        readSpec(c, spec, source);
        if (c.atEnd()) {
            out.append(format.substr(start));
            return;
        }
        spec.conversion = format[c.at++];
        const FormatClass kind = ClassOf(spec.conversion);
        if (kind == FormatClass::kPercent) {
            out += L'%';
        } else if (kind != FormatClass::kUnknown) {
            putValue(out, spec, kind, source.Next(spec));
        } else if (unknown == UnknownConversion::kAsWritten) {
            out.append(format.substr(start, c.at - start));
        } else {
            out += spec.conversion;
        }
    }
}

}  // namespace win
