/*
 * Wide-character runtime functions: caseless comparison, decimal parsing, case conversion and
 * locale selection. Case mapping goes through one pair of helpers bound to a private locale, so
 * its results stay the same when _wsetlocale changes the process locale. Only the collating
 * comparison also depends on that process locale, through wcscoll.
 */
#include "platform/win/crt.h"

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <locale.h>

#include "platform/win/strings.h"

namespace {

// A UTF-8 character-type locale used only for case mapping, so that it does not depend on
// the locale the process has set. Never freed.
locale_t caseLocale() {
    // The lookup runs once, on first use, and its result is kept even when it is null; upper and
    // lower then map ASCII letters only.
    static locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr));
            if (l != locale_t(nullptr)) return l;
        }
        return locale_t(nullptr);
    }();
    return loc;
}

wint_t upper(wint_t c) {
    locale_t l = caseLocale();
    if (l != locale_t(nullptr)) return towupper_l(c, l);
    return (c >= L'a' && c <= L'z') ? c - 32 : c;
}

wint_t lower(wint_t c) {
    locale_t l = caseLocale();
    if (l != locale_t(nullptr)) return towlower_l(c, l);
    return (c >= L'A' && c <= L'Z') ? c + 32 : c;
}

// Stops at count characters or at a shared terminator, whichever comes first. A shorter string
// sorts first because its terminator, 0, is compared with the other's next character.
int compareLowered(const wchar_t* a, const wchar_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int ca = int(lower(wint_t(a[i])));
        const int cb = int(lower(wint_t(b[i])));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

// Skips leading space, takes one optional sign and stops at the first non-digit, so " -12x" gives
// -12. Text without digits gives 0 and leaves errno alone; a value out of range gives the nearest
// limit and ERANGE.
template <class T>
T parseDecimal(const wchar_t* text) {
    if (text == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const wchar_t* p = text;
    while (std::iswspace(wint_t(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    // Accumulate as a negative number so that the minimum fits.
    constexpr T low = std::numeric_limits<T>::min();
    constexpr T high = std::numeric_limits<T>::max();
    T value = 0;
    bool overflow = false;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const T digit = T(*p - L'0');
        if (overflow) continue;
        // Tests before multiplying, as signed overflow is undefined. For a 32-bit T and value
        // -214748364, digit 8 gives the limit -214748364 and passes; digit 9 gives -214748363,
        // since division truncates toward zero, and overflows.
        if (value < (low + digit) / 10) {
            overflow = true;
            continue;
        }
        value = T(value * 10 - digit);
    }
    if (overflow) {
        errno = ERANGE;
        return negative ? low : high;
    }
    if (negative) return value;
    // The minimum has no positive counterpart: "2147483648" as a 32-bit int gets here and becomes
    // 2147483647.
    if (value == low) {
        errno = ERANGE;
        return high;
    }
    return T(-value);
}

}  // namespace

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    return compareLowered(a, b, std::numeric_limits<size_t>::max());
}

int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) {
    if (a == nullptr || b == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    return compareLowered(a, b, count);
}

int _wcsicoll(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    // Names that differ only in case are equal whatever the collation says; the plain result also
    // breaks ties below.
    const int plain = _wcsicmp(a, b);
    if (plain == 0) return 0;
    const std::wstring la = win::ToLower(a);
    const std::wstring lb = win::ToLower(b);
    const int collated = std::wcscoll(la.c_str(), lb.c_str());
    // A collation that sees the two as equal still must not call different names equal.
    if (collated == 0) return plain;
    return collated < 0 ? -1 : 1;
}

int _wtoi(const wchar_t* text) { return parseDecimal<int>(text); }
LONG _wtol(const wchar_t* text) { return parseDecimal<LONG>(text); }
int64_t _wtoi64(const wchar_t* text) { return parseDecimal<int64_t>(text); }

wchar_t* _wcsupr(wchar_t* text) {
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Each character maps to exactly one, so the text keeps its length and can be changed in
    // place.
    for (wchar_t* p = text; *p; ++p) *p = wchar_t(upper(wint_t(*p)));
    return text;
}

wchar_t* _wcslwr(wchar_t* text) {
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    for (wchar_t* p = text; *p; ++p) *p = wchar_t(lower(wint_t(*p)));
    return text;
}

wchar_t* _wsetlocale(int category, const wchar_t* locale) {
    // Holds the returned text per thread: the pointer is good until the next successful call on
    // the same thread, queries included. A failed call leaves it untouched.
    thread_local std::wstring name;
    const char* result;
    if (locale == nullptr) {
        result = std::setlocale(category, nullptr);
    } else {
        const std::string narrow = win::ToUtf8(locale);
        result = std::setlocale(category, narrow.c_str());
    }
    if (result == nullptr) return nullptr;
    name = win::FromUtf8(result);
    return name.data();
}

namespace win {

wchar_t ToUpper(wchar_t c) { return wchar_t(upper(wint_t(c))); }
wchar_t ToLower(wchar_t c) { return wchar_t(lower(wint_t(c))); }

std::wstring ToUpper(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = ToUpper(c);
    return out;
}

std::wstring ToLower(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = ToLower(c);
    return out;
}

// Lengths come from the views, so an embedded null is compared like any other character. When one
// text is a prefix of the other, the shorter sorts first: "ab" against "ABC" gives -1.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = int(lower(wint_t(a[i])));
        const int cb = int(lower(wint_t(b[i])));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace win
