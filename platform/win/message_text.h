// FormatMessageW: the text of a system error code, or a message format filled with inserts.
//
// Promised behaviour:
// - FORMAT_MESSAGE_FROM_SYSTEM: the system's text for the error code, ending in "\r\n" as the
//   platform's texts do; an unknown code fails with ERROR_MR_MID_NOT_FOUND. With
//   FORMAT_MESSAGE_IGNORE_INSERTS the text is copied as it stands.
// - FORMAT_MESSAGE_FROM_STRING: `source` is the format. Inserts %1 to %99 take argument n
//   (1-based) of `arguments`; FORMAT_MESSAGE_ARGUMENT_ARRAY makes `arguments` a DWORD_PTR
//   array (the only form supported: a va_list fails with ERROR_INVALID_PARAMETER). An insert
//   is a wide string unless it says otherwise with "!printf-format!" ("%1!ld!"), formatted by
//   the system's wide formatter with the argument cut to the conversion's size. Escapes:
//   "%0" ends the text (no line break), "%n" a line break ("\r\n"), "%r" "\r", "%t" a tab,
//   "%b" a blank, "%%", "%.", "%!" the character itself.
// - The result is the number of characters written without the NUL. A text that does not fit
//   `size` characters (NUL included) writes nothing and fails with ERROR_INSUFFICIENT_BUFFER.
//   FORMAT_MESSAGE_ALLOCATE_BUFFER is not supported (ERROR_INVALID_PARAMETER).
// - languageId is ignored: the texts are English.
#pragma once

#include <string>

#include "platform/win/types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, const DWORD_PTR* arguments);

namespace win {

// The system text of an error code without the trailing line break; empty when unknown.
std::wstring SystemErrorText(DWORD code);

}  // namespace win
