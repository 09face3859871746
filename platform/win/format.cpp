#include "platform/win/format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/win/strings.h"

namespace win {
namespace {

enum class Size { None, Char, Short, Long32, Long64, Pointer, LongDouble, Wide };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none
    Size size = Size::None;
    wchar_t conv = 0;
};

int clampField(long long v) { return v > kMaxFieldWidth ? kMaxFieldWidth : int(v); }

// Reads a decimal number; stops before the first non-digit.
int readNumber(const wchar_t*& p) {
    long long v = 0;
    while (*p >= L'0' && *p <= L'9') {
        if (v <= kMaxFieldWidth) v = v * 10 + (*p - L'0');
        ++p;
    }
    return clampField(v);
}

void pad(std::wstring& out, int count, wchar_t c) {
    if (count > 0) out.append(size_t(count), c);
}

// Writes `body` into a field of spec.width: left- or right-justified, padded with blanks or,
// for "0", with zeros.
void putField(std::wstring& out, const Spec& spec, std::wstring_view body) {
    const int fill = spec.width - int(body.size());
    if (spec.left) {
        out.append(body);
        pad(out, fill, L' ');
    } else {
        pad(out, fill, spec.zero ? L'0' : L' ');
        out.append(body);
    }
}

void putString(std::wstring& out, const Spec& spec, std::wstring_view text) {
    if (spec.precision >= 0 && size_t(spec.precision) < text.size())
        text = text.substr(0, size_t(spec.precision));
    putField(out, spec, text);
}

bool isSigned(wchar_t conv) { return conv == L'd' || conv == L'i'; }

void putInteger(std::wstring& out, const Spec& spec, bool negative, uint64_t magnitude) {
    const wchar_t conv = spec.conv;
    const unsigned base = conv == L'o' ? 8 : (conv == L'x' || conv == L'X' || conv == L'p') ? 16 : 10;
    const wchar_t* digitSet = (conv == L'X' || conv == L'p') ? L"0123456789ABCDEF" : L"0123456789abcdef";

    wchar_t buffer[64];
    int n = 0;
    for (uint64_t v = magnitude; v != 0; v /= base) buffer[n++] = digitSet[v % base];
    std::wstring digits;
    const int minimum = spec.precision >= 0 ? spec.precision : 1;
    if (n < minimum) digits.append(size_t(minimum - n), L'0');
    while (n > 0) digits += buffer[--n];
    if (spec.alt && conv == L'o' && (digits.empty() || digits[0] != L'0')) digits.insert(0, 1, L'0');

    std::wstring prefix;
    if (isSigned(conv)) {
        if (negative)
            prefix = L"-";
        else if (spec.plus)
            prefix = L"+";
        else if (spec.space)
            prefix = L" ";
    }
    if (spec.alt && magnitude != 0 && (conv == L'x' || conv == L'X')) prefix += conv == L'x' ? L"0x" : L"0X";

    const int length = int(prefix.size() + digits.size());
    if (spec.zero && !spec.left && spec.precision < 0) {
        out += prefix;
        pad(out, spec.width - length, L'0');
        out += digits;
    } else {
        Spec plain = spec;
        plain.zero = false;
        putField(out, plain, prefix + digits);
    }
}

void putFloat(std::wstring& out, const Spec& spec, double value) {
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
    *f++ = char(spec.conv);
    *f = 0;
    const int precision = spec.precision >= 0 ? spec.precision : (spec.conv == L'a' || spec.conv == L'A') ? -1 : 6;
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

// Narrow text in the system is UTF-8.
std::wstring widen(const char* s, int precision) {
    size_t length = std::strlen(s);
    // A precision bounds what is read as well as what is printed.
    if (precision >= 0) length = strnlen(s, size_t(precision) * 4);
    return FromUtf8(std::string_view(s, length));
}

// Parses the size prefix at p; returns false when none is there.
void readSize(const wchar_t*& p, Spec& spec) {
    switch (*p) {
        case L'h':
            ++p;
            if (*p == L'h') {
                ++p;
                spec.size = Size::Char;
            } else {
                spec.size = Size::Short;
            }
            return;
        case L'l':
            ++p;
            if (*p == L'l') {
                ++p;
                spec.size = Size::Long64;
            } else {
                spec.size = Size::Long32;
            }
            return;
        case L'w':
            ++p;
            spec.size = Size::Wide;
            return;
        case L'L':
            ++p;
            spec.size = Size::LongDouble;
            return;
        case L'j':
            ++p;
            spec.size = Size::Long64;
            return;
        case L'z':
        case L't':
            ++p;
            spec.size = Size::Pointer;
            return;
        case L'I':
            if (p[1] == L'6' && p[2] == L'4') {
                p += 3;
                spec.size = Size::Long64;
            } else if (p[1] == L'3' && p[2] == L'2') {
                p += 3;
                spec.size = Size::Long32;
            } else {
                ++p;
                spec.size = Size::Pointer;
            }
            return;
        default:
            return;
    }
}

void formatSigned(std::wstring& out, const Spec& spec, va_list& args) {
    int64_t v;
    switch (spec.size) {
        case Size::Char: v = static_cast<signed char>(va_arg(args, int)); break;
        case Size::Short: v = static_cast<short>(va_arg(args, int)); break;
        case Size::Long64: v = va_arg(args, long long); break;
        case Size::Pointer: v = va_arg(args, intptr_t); break;
        default: v = va_arg(args, int); break;  // int, LONG: 32 bits
    }
    const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    putInteger(out, spec, v < 0, magnitude);
}

void formatUnsigned(std::wstring& out, const Spec& spec, va_list& args) {
    uint64_t v;
    switch (spec.size) {
        case Size::Char: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
        case Size::Short: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
        case Size::Long64: v = va_arg(args, unsigned long long); break;
        case Size::Pointer: v = va_arg(args, uintptr_t); break;
        default: v = va_arg(args, unsigned); break;
    }
    putInteger(out, spec, false, v);
}

// Formats one conversion; p points just after the conversion character.
bool formatOne(std::wstring& out, Spec& spec, va_list& args) {
    switch (spec.conv) {
        case L'%':
            out += L'%';
            return true;
        case L'd':
        case L'i':
            formatSigned(out, spec, args);
            return true;
        case L'u':
        case L'o':
        case L'x':
        case L'X':
            formatUnsigned(out, spec, args);
            return true;
        case L'p': {
            Spec p = spec;
            p.precision = int(sizeof(void*) * 2);
            p.alt = false;
            putInteger(out, p, false, reinterpret_cast<uintptr_t>(va_arg(args, void*)));
            return true;
        }
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            putFloat(out, spec, va_arg(args, double));
            return true;
        case L'c':
        case L'C': {
            const bool narrow = spec.size == Size::Short || (spec.conv == L'C' && spec.size != Size::Long32 &&
                                                              spec.size != Size::Wide);
            const int c = va_arg(args, int);
            const wchar_t w = narrow ? wchar_t(static_cast<unsigned char>(c)) : wchar_t(c);
            putField(out, spec, std::wstring_view(&w, 1));
            return true;
        }
        case L's':
        case L'S': {
            const bool narrow = spec.size == Size::Short || (spec.conv == L'S' && spec.size != Size::Long32 &&
                                                              spec.size != Size::Wide);
            if (narrow) {
                const char* s = va_arg(args, const char*);
                putString(out, spec, s ? widen(s, spec.precision) : std::wstring(L"(null)"));
            } else {
                const wchar_t* s = va_arg(args, const wchar_t*);
                if (s == nullptr) {
                    putString(out, spec, L"(null)");
                } else {
                    size_t length = spec.precision >= 0 ? wcsnlen(s, size_t(spec.precision)) : std::wcslen(s);
                    putString(out, spec, std::wstring_view(s, length));
                }
            }
            return true;
        }
        case L'n':
            (void)va_arg(args, void*);
            return true;
        default:
            return false;
    }
}

}  // namespace

void AppendFormatV(std::wstring& out, const wchar_t* format, va_list ap) {
    if (format == nullptr) return;
    va_list args;
    va_copy(args, ap);
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            const wchar_t* run = p;
            while (*p && *p != L'%') ++p;
            out.append(run, size_t(p - run));
            continue;
        }
        const wchar_t* start = p++;
        Spec spec;
        for (;; ++p) {
            if (*p == L'-')
                spec.left = true;
            else if (*p == L'+')
                spec.plus = true;
            else if (*p == L' ')
                spec.space = true;
            else if (*p == L'#')
                spec.alt = true;
            else if (*p == L'0')
                spec.zero = true;
            else
                break;
        }
        if (*p == L'*') {
            ++p;
            int w = va_arg(args, int);
            if (w < 0) {
                spec.left = true;
                w = w == INT32_MIN ? kMaxFieldWidth : -w;
            }
            spec.width = clampField(w);
        } else {
            spec.width = readNumber(p);
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                ++p;
                int prec = va_arg(args, int);
                spec.precision = prec < 0 ? -1 : clampField(prec);
            } else {
                spec.precision = readNumber(p);
            }
        }
        readSize(p, spec);
        spec.conv = *p;
        if (spec.conv == 0 || !formatOne(out, spec, args)) {
            // Not a conversion we know: the text stands as it is.
            if (spec.conv != 0) ++p;
            out.append(start, size_t(p - start));
            continue;
        }
        ++p;
    }
    va_end(args);
}

std::wstring FormatV(const wchar_t* format, va_list args) {
    std::wstring out;
    AppendFormatV(out, format, args);
    return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatV(format, args);
    va_end(args);
    return out;
}

namespace {

std::wstring strftimeOne(const wchar_t* format, const std::tm* time) {
    wchar_t small[256];
    size_t n = std::wcsftime(small, 256, format, time);
    if (n > 0) return std::wstring(small, n);
    // Zero means empty or too long: retry with more room, up to a bound.
    for (size_t room = 1024; room <= 65536; room *= 4) {
        std::wstring big(room, L'\0');
        n = std::wcsftime(big.data(), room, format, time);
        if (n > 0) return big.substr(0, n);
    }
    return std::wstring();
}

void dropLeadingZeros(std::wstring& s) {
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == L'0') ++i;
    s.erase(0, i);
}

}  // namespace

std::wstring FormatTime(const wchar_t* format, const std::tm* time) {
    std::wstring out;
    if (format == nullptr || time == nullptr) return out;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        if (p[1] == 0) {
            out += L'%';
            break;
        }
        bool alt = false;
        if (p[1] == L'#') {
            alt = true;
            ++p;
            if (p[1] == 0) {
                out += L"%#";
                break;
            }
        }
        const wchar_t conv = p[1];
        ++p;
        if (alt && conv == L'x') {
            out += strftimeOne(L"%A, %B ", time);
            std::wstring day = strftimeOne(L"%d", time);
            dropLeadingZeros(day);
            out += day + strftimeOne(L", %Y", time);
            continue;
        }
        if (alt && conv == L'c') {
            out += FormatTime(L"%#x %H:%M:%S", time);
            continue;
        }
        const wchar_t one[3] = {L'%', conv, 0};
        std::wstring piece = strftimeOne(one, time);
        if (alt && std::wcschr(L"dHIjmMSUwWyY", conv) != nullptr) dropLeadingZeros(piece);
        out += piece;
    }
    return out;
}

}  // namespace win
