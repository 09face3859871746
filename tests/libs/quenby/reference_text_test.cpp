/*
 * Checks how a reference text is counted up or down, first as a returned string and then through
 * incrementStr, which writes into a caller's buffer of limited size and answers whether the result
 * fitted. Digits take precedence over letters: the last run of digits changes, and letters count
 * only in a text without digits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "libs/quenby/reference_text.h"

namespace {

using quenby::AdvanceReference;
using quenby::incrementStr;

struct Case {
    const wchar_t* text;
    // Wider than int, though the table goes no further than INT_MAX and INT_MIN.
    long long steps;
    const wchar_t* expected;
};

TEST(AdvanceReference, NumbersLettersAndEdges) {
    // Leading zeros keep the width, so "009" gives "010", while "100" less one shrinks to "99".
    // Counting down stops at 0 or A. Letters carry like digits, Z to AA, and text after the run
    // stays: "x-" plus 2 is "z-".
    const Case cases[] = {
        {L"100", 0, L"100"},
        {L"100", 1, L"101"},
        {L"100", 19, L"119"},
        {L"100", -1, L"99"},
        {L"99", 1, L"100"},
        {L"009", 1, L"010"},
        {L"0099", 1, L"0100"},
        {L"0999", 1, L"1000"},
        {L"09", -9, L"00"},
        {L"0", 5, L"5"},
        {L"5", -9, L"0"},
        {L"1-05", 2, L"1-07"},
        {L"W9a", 1, L"W10a"},
        {L"L12.3", 1, L"L12.4"},  // the last run of digits counts
        {L"12A", 3, L"15A"},
        {L"99999999999999999999999", 1, L"100000000000000000000000"},
        {L"1", INT_MAX, L"2147483648"},
        {L"5", INT_MIN, L"0"},
        {L"A", 1, L"B"},
        {L"Z", 1, L"AA"},
        {L"AZ", 1, L"BA"},
        {L"zz", 1, L"aaa"},
        {L"aB", 1, L"AC"},  // the case of the last letter
        {L"B", -5, L"A"},
        {L"x-", 2, L"z-"},
        {L"ABCDEFGHIJKLMZ", 1, L"ABCDEFGHIJKLNA"},  // only the last 12 letters count
        {L"ZZZZZZZZZZZZ", 1, L"AAAAAAAAAAAAA"},
        {L"--", 4, L"--"},
        {L"", 3, L""},
        {L"\u00e91", 1, L"\u00e92"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(std::wstring(c.text)) << " + " << c.steps);
        EXPECT_EQ(AdvanceReference(c.text, c.steps), c.expected);
    }
}

TEST(IncrementStr, WritesIntoTheBufferAndReportsWhatDoesNotFit) {
    wchar_t buffer[8];
    EXPECT_TRUE(incrementStr(L"100", 4, buffer, 8));
    EXPECT_EQ(std::wstring(buffer), L"104");

    // Exactly fits: 7 characters and the null.
    EXPECT_TRUE(incrementStr(L"A99999", 1, buffer, 8));
    EXPECT_EQ(std::wstring(buffer), L"A100000");
    EXPECT_FALSE(incrementStr(L"9999999", 1, buffer, 8));
    EXPECT_EQ(std::wstring(buffer), L"1000000");  // cut to 7 characters, null-terminated

    // The buffer still holds the cut number from above, so the null shows that this call emptied
    // it.
    EXPECT_FALSE(incrementStr(nullptr, 1, buffer, 8));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_FALSE(incrementStr(L"1", 1, nullptr, 8));
    // The buffer is empty by now; the mark makes an unwanted write visible.
    buffer[0] = L'x';
    EXPECT_FALSE(incrementStr(L"1", 1, buffer, 0));
    EXPECT_EQ(buffer[0], L'x');  // no room, nothing written
    // One character has room for the null alone.
    EXPECT_FALSE(incrementStr(L"1", 1, buffer, 1));
    EXPECT_EQ(buffer[0], L'\0');
}

}  // namespace
