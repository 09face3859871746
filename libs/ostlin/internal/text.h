// Decoding of DXF text values into wide strings.
//
// - Drawings of version AC1021 and later hold UTF-8 (invalid bytes become U+FFFD); older
//   ones the Windows-1252 code page.
// - "\U+XXXX" (four hexadecimal digits) stands for the character U+XXXX in either case.
// - Everything else is kept as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostlin::detail {

std::wstring DecodeText(std::string_view bytes, bool utf8);
// A handle as the model gives it: upper-case hexadecimal without leading zeros; "" for 0.
std::wstring HandleText(uint64_t handle);

}  // namespace ostlin::detail
