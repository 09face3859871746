// Wide-string functions of the Windows C runtime that the system calls, and the locale.
//
// Promised behaviour:
// - Case mapping is Unicode's simple mapping whatever the process locale is (glibc's own
//   towupper maps only ASCII in the "C" locale): win::ToUpper/ToLower, _wcsupr, _wcslwr.
// - _wcsicmp/_wcsnicmp compare the lower-case forms code unit by code unit, as the runtime
//   does (so "_" sorts before letters). _wcsicoll orders by the collation of the current
//   LC_COLLATE locale on the lower-case forms and is 0 exactly when _wcsicmp is 0.
// - _wtoi, _wtol and _wtoi64 skip leading white space, take an optional sign and decimal
//   digits up to the first non-digit; no digits give 0; a value out of range is clamped to
//   the type's limits (INT_MIN/INT_MAX, the 32-bit LONG limits, the 64-bit limits).
// - _wsetlocale(category, L"") sets the user's default locale from the environment and
//   returns its name, or null when that locale is not available on this machine (the caller
//   then sets "C"). The returned text stays valid until the next call on the same thread.
// - A null argument never crashes: comparisons return _NLSCMPERROR, conversions 0, the
//   upper- and lower-casing functions null; errno is set to EINVAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/types.h"

constexpr int _NLSCMPERROR = 0x7fffffff;

int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
int _wcsicoll(const wchar_t* a, const wchar_t* b);
int _wtoi(const wchar_t* text);
LONG _wtol(const wchar_t* text);
int64_t _wtoi64(const wchar_t* text);
// In place; return their argument.
wchar_t* _wcsupr(wchar_t* text);
wchar_t* _wcslwr(wchar_t* text);
wchar_t* _wsetlocale(int category, const wchar_t* locale);

namespace win {

wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);
// _wcsicmp on views: negative, 0 or positive.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace win
