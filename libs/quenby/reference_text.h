// Reference texts (ladder line references such as "100", "1-05", "A12"): advancing one by a
// number of steps. QorEcDatabase::incrementStr forwards here.
//
// Rules (docs/iec-tags.md states them for users):
// 1. The number part is the last run of decimal digits in the text. It is advanced by `steps`
//    as a decimal number of any length; negative steps count back, and a result below 0 is 0.
//    The text before and after the run stays as it is ("1-05" + 2 = "1-07", "W9a" + 1 = "W10a").
// 2. A run that begins with "0" and has more than one digit keeps its width with leading zeros
//    ("009" + 1 = "010", "0099" + 1 = "0100", "09" - 9 = "00"); any other run is written
//    without leading zeros ("100" - 1 = "99", "0" + 5 = "5").
// 3. A text without digits advances its last run of ASCII letters in the way of column names:
//    "A" + 1 = "B", "Z" + 1 = "AA", "AZ" + 1 = "BA"; counting back stops at "A". The run is
//    written in the case of its last letter. Of a run longer than 12 letters only the last 12
//    count; the letters before them stay as they are.
// 4. A text with neither digits nor letters is copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenby {

// The text advanced by `steps` according to the rules above.
std::wstring AdvanceReference(std::wstring_view text, long long steps);

// Writes AdvanceReference(text, steps) into buffer, ended by a null character. When the result
// with its null does not fit in bufferLength characters, the buffer receives the first
// bufferLength - 1 characters and a null, and the result is false. A null text or buffer, or a
// bufferLength of 0, gives false; with a buffer of room, a null text leaves it empty.
bool incrementStr(const wchar_t* text, int steps, wchar_t* buffer, size_t bufferLength);

}  // namespace quenby
