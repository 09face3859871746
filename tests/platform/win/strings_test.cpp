/*
 * Checks the conversions between wide strings, which hold one code point per element here, and
 * UTF-8 or UTF-16, including malformed input.
 */
#include <gtest/gtest.h>

#include "platform/win/strings.h"

namespace {

TEST(Strings, RoundTripsThroughUtf8AndUtf16) {
    const std::wstring samples[] = {L"", L"A.DWG", L"Stra\u00dfe \u00c4", L"\u20ac 100",
                                    std::wstring(1, wchar_t(0x1F600)) + L"x"};
    for (const auto& s : samples) {
        EXPECT_EQ(win::FromUtf8(win::ToUtf8(s)), s);
        EXPECT_EQ(win::FromUtf16(win::ToUtf16(s)), s);
    }
    // U+1F600 lies above U+FFFF and takes a surrogate pair, so the length is 2 + 1 + 1 = 4.
    EXPECT_EQ(win::Utf16Length(std::wstring(1, wchar_t(0x1F600)) + L"ab"), 4u);
    EXPECT_EQ(win::ToUtf8(L"\u00e4"), "\xc3\xa4");
}

TEST(Strings, BadUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"\xff", L"\ufffd"},
        {"a\xc3", L"a\ufffd"},            // cut in the middle of a sequence
        {"\xc3(", L"\ufffd("},            // continuation byte missing
        {"\xc0\xaf", L"\ufffd"},          // overlong
        {"\xed\xa0\x80", L"\ufffd"},      // surrogate
        {"\xf4\x90\x80\x80", L"\ufffd"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(win::FromUtf8(c.in), c.out);
    }
}

}  // namespace
