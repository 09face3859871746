/*
 * Converts wide strings, one code point per wchar_t, to and from UTF-8 and UTF-16. Each conversion
 * goes through its input once from front to back and keeps no state between calls. ToUtf8 is
 * AppendUtf8 on an empty string, and FromUtf8 lends DecodeUtf8 a buffer and then trims it. All
 * directions share one replacement character, so callers get text back and no error.
 */
#include "platform/win/strings.h"

#include <cstdint>

namespace win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are halves of a UTF-16 pair and no characters by themselves. A negative wchar_t, cast
// to char32_t, is far above 0x10FFFF and fails here too.
bool isScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (!isScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

void AppendUtf8(std::string& out, std::wstring_view text) {
    // ASCII runs, the usual text, go in one step.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t ascii = i;
        while (ascii < n && uint32_t(text[ascii]) < 0x80) ++ascii;
        if (ascii > i) {
            const size_t at = out.size();
            out.resize(at + (ascii - i));
            char* dst = out.data() + at;
            for (size_t k = i; k < ascii; ++k) *dst++ = char(text[k]);
            i = ascii;
        }
        if (i < n) appendUtf8(out, char32_t(text[i++]));
    }
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    AppendUtf8(out, text);
    return out;
}

size_t DecodeUtf8(std::string_view text, wchar_t* out) {
    wchar_t* const begin = out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char b = text[i];
        if (b < 0x80) {
            *out++ = wchar_t(b);
            ++i;
            continue;
        }
        // The number of continuation bytes to follow; -1 marks a continuation byte standing where
        // a lead byte belongs.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || b > 0xF4) {
            *out++ = wchar_t(kReplacement);
            ++i;
            continue;
        }
        // The shift keeps just the lead byte's payload: five bits for extra 1, four for 2, three
        // for 3.
        char32_t c = b & (0x3F >> extra);
        size_t j = 1;
        for (; j <= size_t(extra); ++j) {
            if (i + j >= n) break;
            unsigned char cb = text[i + j];
            if ((cb & 0xC0) != 0x80) break;
            c = (c << 6) | (cb & 0x3F);
        }
        if (j <= size_t(extra)) {
            *out++ = wchar_t(kReplacement);
            // Skips only the bytes that fitted, so the one that broke the sequence is decoded
            // afresh: E2 82 41 gives U+FFFD and then "A".
            i += j;
            continue;
        }
        // Smallest value for each length; a longer form than needed is refused, as C0 80, which
        // would decode to 0.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        *out++ = wchar_t(c < minimum[extra] || !isScalar(c) ? kReplacement : c);
        i += size_t(extra) + 1;
    }
    return size_t(out - begin);
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out(text.size(), L'\0');
    out.resize(DecodeUtf8(text, out.data()));
    return out;
}

std::u16string ToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t c = char32_t(w);
        if (!isScalar(c)) c = kReplacement;
        if (c < 0x10000) {
            out += char16_t(c);
        } else {
            // Twenty bits remain, ten for each half: 0x1F600 leaves 0xF600, giving D83D DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

std::wstring FromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += wchar_t(0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += wchar_t(kReplacement);
        } else {
            out += wchar_t(u);
        }
    }
    return out;
}

size_t Utf16Length(std::wstring_view text) {
    size_t n = 0;
    // Values that are not scalar count as one unit, because ToUtf16 writes U+FFFD for them; the
    // result equals ToUtf16(text).size().
    for (wchar_t w : text) n += (char32_t(w) >= 0x10000 && isScalar(char32_t(w))) ? 2 : 1;
    return n;
}

}  // namespace win
