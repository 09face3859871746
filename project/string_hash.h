// The string hash of the project's tables (the drawing table and the database writer's handle
// table): h starts at 0 and becomes h * 37 + c for each UTF-16 code unit c of the key, in
// wrapping unsigned 64-bit arithmetic; the bucket is h modulo the bucket count.
//
// Wide characters are 32 bits here: a character above U+FFFF counts as its two surrogates,
// so the bucket is the same as for the key's UTF-16 form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// REQUIRES: bucketCount > 0.
size_t QorPrStringHash(std::wstring_view key, size_t bucketCount);
