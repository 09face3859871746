#include "libs/ostlin/internal/text.h"

#include "platform/win/strings.h"

namespace ostlin::detail {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (decoded as U+FFFD).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
                                      0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,
                                      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D,
                                      0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
                                      0x0153, 0,      0x017E, 0x0178};

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

// Replaces "\U+XXXX" escapes in place.
void DecodeEscapes(std::wstring& s) {
    size_t w = 0;
    for (size_t r = 0; r < s.size();) {
        if (s[r] == L'\\' && r + 7 <= s.size() && (s[r + 1] == L'U' || s[r + 1] == L'u') &&
            s[r + 2] == L'+') {
            int v = 0;
            bool ok = true;
            for (size_t k = 3; k < 7 && ok; ++k) {
                int d = HexDigit(s[r + k]);
                ok = d >= 0;
                v = v << 4 | (d & 0xF);
            }
            if (ok) {
                // NUL and surrogate halves are no characters of their own.
                s[w++] = (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) ? L'\uFFFD'
                                                                  : static_cast<wchar_t>(v);
                r += 7;
                continue;
            }
        }
        s[w++] = s[r++];
    }
    s.resize(w);
}

}  // namespace

std::wstring DecodeText(std::string_view bytes, bool utf8) {
    // One allocation, sized once: no text has more characters than bytes. The usual text is
    // ASCII without escapes and is widened in this first pass.
    std::wstring out(bytes.size(), L'\0');
    wchar_t* const w = out.data();
    bool escapes = false;
    size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) break;
        escapes = escapes || c == '\\';
        w[i] = static_cast<wchar_t>(c);
    }
    size_t n = i;
    if (i < bytes.size()) {
        // The ASCII part decodes the same either way; the rest from its first other byte.
        const std::string_view rest = bytes.substr(i);
        escapes = escapes || rest.find('\\') != std::string_view::npos;
        if (utf8) {
            n += win::DecodeUtf8(rest, w + i);
        } else {
            for (char c : rest) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x80 || u >= 0xA0) {
                    w[n++] = static_cast<wchar_t>(u);
                } else {
                    const char16_t m = kCp1252High[u - 0x80];
                    w[n++] = m ? static_cast<wchar_t>(m) : L'\uFFFD';
                }
            }
        }
    }
    out.resize(n);
    if (escapes) DecodeEscapes(out);
    return out;
}

std::wstring HandleText(uint64_t handle) {
    if (handle == 0) return std::wstring();
    wchar_t buf[17];
    int n = 0;
    while (handle != 0) {
        buf[n++] = L"0123456789ABCDEF"[handle & 0xF];
        handle >>= 4;
    }
    std::wstring out(static_cast<size_t>(n), L'0');
    for (wchar_t& c : out) c = buf[--n];
    return out;
}

}  // namespace ostlin::detail
