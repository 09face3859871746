// GUIDs: interface ids, class ids, type library ids.
//
// Promised behaviour:
// - GUIDs compare by value (==, <, std::hash), so they serve as map keys.
// - The string form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, 38 characters.
//   Parsing accepts upper or lower case and requires the braces; anything else is refused
//   (CLSIDFromString: CO_E_CLASSSTRING, IIDFromString: E_INVALIDARG), never a crash.
// - com::MakeGuid parses the form without braces at compile time; a malformed literal does
//   not compile.
// - CoCreateGuid makes a fresh random GUID.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
}
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace com {
namespace detail {
constexpr int HexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
constexpr unsigned long long HexField(const char* s, int digits) {
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(s[i]);
        if (d < 0) throw "malformed GUID literal";  // only ever evaluated at compile time
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}
}  // namespace detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" -> GUID. Use only in constant expressions.
consteval GUID MakeGuid(const char (&s)[37]) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "malformed GUID literal";
    GUID g{};
    g.Data1 = static_cast<DWORD>(detail::HexField(s, 8));
    g.Data2 = static_cast<WORD>(detail::HexField(s + 9, 4));
    g.Data3 = static_cast<WORD>(detail::HexField(s + 14, 4));
    g.Data4[0] = static_cast<BYTE>(detail::HexField(s + 19, 2));
    g.Data4[1] = static_cast<BYTE>(detail::HexField(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<BYTE>(detail::HexField(s + 24 + 2 * i, 2));
    return g;
}

// The braced string form; the empty string never results.
std::wstring GuidToString(REFGUID guid);
// Parses the braced form; false for anything else (then *guid is untouched).
bool GuidFromString(const wchar_t* text, GUID* guid);
}  // namespace com

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

// Writes the braced form with its terminator; returns the characters written including the
// terminator (39), or 0 when the buffer is null or shorter than 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// *text receives a CoTaskMemAlloc'ed braced string. E_POINTER for a null out pointer.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// E_POINTER for a null out pointer; CO_E_CLASSSTRING (CLSID) or E_INVALIDARG (IID) for text
// that is not a braced GUID.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// E_POINTER for a null pointer.
HRESULT CoCreateGuid(GUID* guid);

template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept {
        size_t h = g.Data1;
        h = h * 1000003u ^ g.Data2;
        h = h * 1000003u ^ g.Data3;
        for (BYTE b : g.Data4) h = h * 1000003u ^ b;
        return h;
    }
};
