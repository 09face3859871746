// Conversions between the system's wide strings (wchar_t, UTF-32 here) and the encodings at
// its boundaries: UTF-8 (file system, SQLite, the wire, text files) and UTF-16 (counted
// lengths, .NET callers). Invalid input is replaced with U+FFFD, never rejected.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::string ToUtf8(std::wstring_view text);
// Appends the UTF-8 form of the text to `out`.
void AppendUtf8(std::string& out, std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
// Writes the wide form of UTF-8 text to `out`, which has room for text.size() characters (a
// text never has more characters than bytes); answers the number written.
size_t DecodeUtf8(std::string_view text, wchar_t* out);
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);
// Number of UTF-16 code units the text takes.
size_t Utf16Length(std::wstring_view text);

}  // namespace win
