// Internal to the project-database writer: the value formats of its columns.
//
// Each helper gives one value column of the next row of an insert command, bound as the
// value the column's format makes: a text as it stands (NULL when empty, the command runs
// under EmptyAsNull), a handle as "h=" and the handle (NULL where the tables say so, through
// HandleOrNull), small integers and flags as their decimal text, coordinates as their text
// with two or four decimals, counts as integers.
#pragma once

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "libs/gravmere/insert_command.h"

namespace qor_db {

// A column name: a literal (its length known without counting) or a text.
struct Column {
    template <size_t N>
    Column(const wchar_t (&literal)[N]) : name(literal, N - 1) {}
    Column(const std::wstring& text) : name(text) {}
    operator std::wstring_view() const { return name; }
    std::wstring_view name;
};

// A text.
inline void Text(QorOleDbInsertCommand& c, Column column, std::wstring_view value) {
    c.AddText(column, value);
}
// A handle: "h=" and the handle, so an empty handle is stored as "h=".
inline void Handle(QorOleDbInsertCommand& c, Column column, std::wstring_view hdl) {
    thread_local std::wstring text;
    text.assign(L"h=");
    text.append(hdl.substr(0, hdl.find(L'\0')));
    c.AddText(column, text);
}
// A handle, or NULL when it is empty.
inline void HandleOrNull(QorOleDbInsertCommand& c, Column column, std::wstring_view hdl) {
    if (hdl.empty())
        c.AddText(column, L"");
    else
        Handle(c, column, hdl);
}
// A small integer or flag, as its decimal text.
inline void Int(QorOleDbInsertCommand& c, Column column, int value) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    c.AddUtf8(column, std::string_view(text, size_t(end - text)));
}
// A count or number, as an integer.
inline void Number(QorOleDbInsertCommand& c, Column column, int32_t value) {
    c.AddInteger(column, value);
}
// Coordinates with two and four decimals, as printf's "%.2f" and "%.4f" give them.
inline void Real(QorOleDbInsertCommand& c, Column column, int decimals, double value) {
    char text[400];  // room for the largest double in fixed notation
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    c.AddUtf8(column, std::string_view(text, size_t(r.ptr - text)));
}
inline void Real2(QorOleDbInsertCommand& c, Column column, double value) {
    Real(c, column, 2, value);
}
inline void Real4(QorOleDbInsertCommand& c, Column column, double value) {
    Real(c, column, 4, value);
}

// The names of numbered columns from 1: prefix, number, suffix ("[DESC" and "]" give
// [DESC1], [DESC2], ...); with `twoDigits` the number has at least two digits ([W01USER]).
template <size_t N>
std::array<std::wstring, N> NumberedNames(const wchar_t* prefix, const wchar_t* suffix,
                                          bool twoDigits = false) {
    std::array<std::wstring, N> names;
    for (size_t i = 0; i < N; ++i) {
        const std::wstring number = std::to_wstring(i + 1);
        names[i] = prefix + std::wstring(twoDigits && number.size() < 2 ? 1 : 0, L'0') + number + suffix;
    }
    return names;
}
// Texts into numbered columns.
template <size_t N>
void Numbered(QorOleDbInsertCommand& c, const std::array<std::wstring, N>& names,
              const std::array<std::wstring, N>& values) {
    for (size_t i = 0; i < N; ++i) Text(c, names[i], values[i]);
}

}  // namespace qor_db
