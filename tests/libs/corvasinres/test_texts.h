// How the test resource module makes its texts, so that tests can make the same ones.
#pragma once

#include <cwchar>
#include <string>

namespace corvasinres::test {

// The conversions of a format, each as it stands ("%s", "%-50s", "%ld", "%1!ld!"); "%%" is
// not one.
inline std::wstring Conversions(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            ++p;
            continue;
        }
        const wchar_t* start = p++;
        if (*p >= L'1' && *p <= L'9') {  // FormatMessage insert: %n or %n!fmt!
            while (*p >= L'0' && *p <= L'9') ++p;
            if (*p == L'!') {
                const wchar_t* end = std::wcschr(p + 1, L'!');
                p = end != nullptr ? end : p;
            } else {
                --p;
            }
        } else {
            while (*p != 0 && std::wcschr(L"-+ #0123456789.*hlLIjzt", *p) != nullptr) ++p;
            if (*p == 0) break;
        }
        out += L"[" + std::wstring(start, size_t(p - start + 1)) + L"]";
    }
    return out;
}

// "T<id>" followed by the real text's conversions.
inline std::wstring TestText(unsigned id, const wchar_t* real) {
    return L"T" + std::to_wstring(id) + Conversions(real);
}

}  // namespace corvasinres::test
