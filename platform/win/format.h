// The system's wide formatter, with the rules of the Windows C runtime for wide formats.
//
// Promised behaviour:
// - "%s" takes a wide string (const wchar_t*), "%S" and "%hs" a narrow one (UTF-8, converted);
//   "%ls" and "%ws" are wide. "%c" takes a wide character, "%C" and "%hc" a narrow one. A null
//   string prints "(null)".
// - Integers: "%d"/"%i", "%u", "%o", "%x", "%X". No size prefix and "l" are 32 bits ("%ld" is
//   a LONG: a 64-bit argument is cut to its low 32 bits); "h" 16 bits, "hh" 8 bits; "ll",
//   "I64" and "j" 64 bits; "I", "z" and "t" pointer sized; "I32" 32 bits.
// - Floating point "%f", "%F", "%e", "%E", "%g", "%G", "%a", "%A" take a double ("L" is the
//   same double, as long double is double there). Digits and the decimal point follow the
//   process's numeric locale, as they do in that runtime.
// - "%p" prints the pointer as 16 upper-case hexadecimal digits. "%%" prints "%". "%n" is
//   refused: its argument is consumed and nothing is written.
// - Flags "-", "0", "+", " ", "#"; a width and a precision, each a number or "*" (a negative
//   "*" width left-justifies, a negative "*" precision counts as none). Widths and precisions
//   count wchar_t units. "0" pads strings and characters with zeros too. A precision of 0
//   prints no digit for the value 0 ("%.0u").
// - An unknown or cut-off conversion is copied to the output as it stands; a null format gives
//   an empty text. Widths and precisions above kMaxFieldWidth are clamped to it.
//
// REQUIRES: the arguments match the conversions (as with any printf-style function).
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

namespace win {

constexpr int kMaxFieldWidth = 1 << 20;

std::wstring FormatW(const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list args);
// Appends the formatted text to `out`.
void AppendFormatV(std::wstring& out, const wchar_t* format, va_list args);

// wcsftime with the runtime's "#" flag: "%#x" is the long date ("Tuesday, March 14, 1995" in
// the "C" locale), "%#c" the long date and time, and "#" before d, H, I, j, m, M, S, U, w, W,
// y or Y drops leading zeros. Other conversions are those of wcsftime. A null format or time
// gives an empty text.
std::wstring FormatTime(const wchar_t* format, const std::tm* time);

}  // namespace win
