// Internal to the project-database writer: the value formats of its columns.
//
// Each helper adds one value column to the next row of a command, as the SQL literal of the
// column's format; the command binds the literal's text (db_writer.h). Under EmptyAsNull an
// empty text becomes NULL, so does a handle column whose handle is empty where the tables
// say so (HandleOrNull).
#pragma once

#include <array>
#include <string>

#include "libs/gravmere/command.h"
#include "platform/win/format.h"

namespace qor_db {

// A text: "'%s'".
inline void Text(QorOleDbDDLCommand& c, const std::wstring& column, const std::wstring& value) {
    c.AddColumn(column, L"'%s'", value.c_str());
}
// A handle: "'h=%s'", so an empty handle is stored as "h=".
inline void Handle(QorOleDbDDLCommand& c, const std::wstring& column, const std::wstring& hdl) {
    c.AddColumn(column, L"'h=%s'", hdl.c_str());
}
// A handle, or NULL when it is empty.
inline void HandleOrNull(QorOleDbDDLCommand& c, const std::wstring& column,
                         const std::wstring& hdl) {
    if (hdl.empty())
        c.AddColumn(column, L"'%s'", L"");
    else
        c.AddColumn(column, L"'h=%s'", hdl.c_str());
}
// A small integer or flag: "'%d'".
inline void Int(QorOleDbDDLCommand& c, const std::wstring& column, int value) {
    c.AddColumn(column, L"'%d'", value);
}
// A count or number without quotes: "%ld".
inline void Number(QorOleDbDDLCommand& c, const std::wstring& column, int32_t value) {
    c.AddColumn(column, L"%ld", value);
}
// Coordinates: "'%.2f'" and "'%.4f'".
inline void Real2(QorOleDbDDLCommand& c, const std::wstring& column, double value) {
    c.AddColumn(column, L"'%.2f'", value);
}
inline void Real4(QorOleDbDDLCommand& c, const std::wstring& column, double value) {
    c.AddColumn(column, L"'%.4f'", value);
}
// Texts into numbered columns made with `format` ("[DESC%d]", from 1).
template <size_t N>
void Numbered(QorOleDbDDLCommand& c, const wchar_t* format,
              const std::array<std::wstring, N>& values) {
    for (size_t i = 0; i < N; ++i) Text(c, win::FormatW(format, int(i + 1)), values[i]);
}

}  // namespace qor_db
