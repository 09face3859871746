/*
 * Checks the text that mfc::Format and CString's Format and AppendFormat produce against literal
 * strings, first for Windows-style conversions and then for arguments that don't fit their
 * conversion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/mfc/cstring.h"
#include "platform/mfc/format.h"

namespace {

TEST(Format, FollowsWindowsRulesForTextAndIntegers) {
    const CString name(L"CATALOG");
    const std::wstring wide = L"wide";
    const wchar_t* nullText = nullptr;
    EXPECT_EQ(mfc::Format(L"\n%-10s: %s", L"Key", name), L"\nKey       : CATALOG");
    EXPECT_EQ(mfc::Format(L"[%5s][%.3s]", wide, L"abcdef"), L"[ wide][abc]");
    // In a wide format string a capital S, like hs, takes narrow text; a plain s takes wide text.
    EXPECT_EQ(mfc::Format(L"%S|%hs", "narrow", "h"), L"narrow|h");
    EXPECT_EQ(mfc::Format(L"%s", nullText), L"(null)");
    EXPECT_EQ(mfc::Format(L"%d %i %u", -5, 7, 3u), L"-5 7 3");
    // "%ld" is 32 bits as on Windows: a wider value is cut as the runtime would read it.
    EXPECT_EQ(mfc::Format(L"%ld", int64_t{0x100000005}), L"5");
    EXPECT_EQ(mfc::Format(L"%lld", int64_t{0x100000005}), L"4294967301");
    EXPECT_EQ(mfc::Format(L"%I64d", int64_t{-0x100000005}), L"-4294967301");
    // Only the low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(mfc::Format(L"%hd", 70000), L"4464");
    EXPECT_EQ(mfc::Format(L"%05d|%-4d|%+d|%x|%X|%#x", 42, 7, 3, 255, 255, 255),
              L"00042|7   |+3|ff|FF|0xff");
    // Each star takes an argument of its own ahead of the value, so 4 is the width for 1, and 3
    // the width for 2.
    EXPECT_EQ(mfc::Format(L"%*d|%-*d|", 4, 1, 3, 2), L"   1|2  |");
    EXPECT_EQ(mfc::Format(L"%.2f %g %e", 1.005, 0.5, 1500.0), L"1.00 0.5 1.500000e+03");
    EXPECT_EQ(mfc::Format(L"%c%C%%", L'\u00c4', 'b'), L"\u00c4b%");
    EXPECT_EQ(mfc::Format(L"%p", reinterpret_cast<void*>(uintptr_t{0x12ab})), L"00000000000012AB");
}

TEST(Format, WrongOrMissingArgumentsPrintNothing) {
    // Both arguments are of the wrong kind, and each conversion vanishes while the text around it
    // stays.
    EXPECT_EQ(mfc::Format(L"a%db%sc", L"text", 5), L"abc");
    EXPECT_EQ(mfc::Format(L"%d and %s"), L" and ");
    EXPECT_EQ(mfc::Format(L"100%"), L"100%");
    // The n conversion prints nothing yet uses up the 1, so d gets the 2.
    EXPECT_EQ(mfc::Format(L"%n%d", 1, 2), L"2");
    EXPECT_EQ(mfc::Format(L"%q"), L"q");
}

TEST(Format, CStringFormatAndAppendFormat) {
    CString s;
    s.Format(L"SELECT COUNT(0) AS TOTAL FROM [%s]", CString(L"T 1"));
    EXPECT_EQ(s, L"SELECT COUNT(0) AS TOTAL FROM [T 1]");
    s.AppendFormat(L" -- %d", 3);
    EXPECT_EQ(s, L"SELECT COUNT(0) AS TOTAL FROM [T 1] -- 3");
}

}  // namespace
