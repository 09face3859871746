#include "platform/win/shown_path.h"

#include <algorithm>

#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace win {

namespace {

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// An absolute path in Windows form starts at `at`: "\name" (not "\\server") or "X:\", "X:/".
bool absoluteAt(std::wstring_view text, size_t at) {
    if (at >= text.size()) return false;
    if (text[at] == L'\\') return at + 1 < text.size() && text[at + 1] != L'\\';
    return at + 2 < text.size() && isLetter(text[at]) && text[at + 1] == L':' &&
           (text[at + 2] == L'\\' || text[at + 2] == L'/');
}

bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// A closing mark at `at` ends a quoted path: the line ends, or a blank comes, after it and
// any punctuation.
bool closesAt(std::wstring_view text, size_t at) {
    size_t i = at + 1;
    while (i < text.size() && std::wstring_view(L",;:.!?)]'\"").find(text[i]) != std::wstring_view::npos)
        ++i;
    return i == text.size() || blank(text[i]);
}

bool exists(std::wstring_view path) {
    return GetFileAttributesW(std::wstring(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string ShownPathUtf8(std::wstring_view path) {
    std::string mapped;
    if (path.empty() || MapPathToLinux(path, &mapped) != ERROR_SUCCESS) return ToUtf8(path);
    return mapped;
}

std::wstring ShownPath(std::wstring_view path) {
    std::string mapped;
    if (path.empty() || MapPathToLinux(path, &mapped) != ERROR_SUCCESS) return std::wstring(path);
    return FromUtf8(mapped);
}

std::wstring ShownPathsIn(std::wstring_view text) {
    if (absoluteAt(text, 0) && text.find_first_of(L"\r\n") == std::wstring_view::npos)
        return ShownPath(text);
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t open = text[i];
        const wchar_t close = open == L'(' ? L')' : open;
        if ((open != L'\'' && open != L'"' && open != L'(') || !absoluteAt(text, i + 1)) {
            out += text[i++];
            continue;
        }
        const size_t start = i + 1;
        const size_t lineEnd = std::min(text.find_first_of(L"\r\n", start), text.size());
        size_t end = std::wstring_view::npos;
        for (size_t at = text.find(close, start); at < lineEnd; at = text.find(close, at + 1)) {
            if (!closesAt(text, at)) continue;
            if (end == std::wstring_view::npos) end = at;
            if (exists(text.substr(start, at - start))) {
                end = at;
                break;
            }
        }
        if (end == std::wstring_view::npos) {
            out += text[i++];
            continue;
        }
        out += open;
        out += ShownPath(text.substr(start, end - start));
        out += close;
        i = end + 1;
    }
    return out;
}

}  // namespace win
