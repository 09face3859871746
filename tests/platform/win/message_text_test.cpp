/*
 * Checks FormatMessageW on numbered system texts and on format strings with inserts and escapes.
 * Success is judged by the text written, failure by a returned length of 0, for system texts
 * together with the error code.
 */
#include <gtest/gtest.h>

#include "platform/win/message_text.h"

namespace {

TEST(MessageText, SystemTextsEndInALineBreak) {
    wchar_t buffer[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             126, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 256, nullptr);
    ASSERT_GT(n, 2u);
    EXPECT_EQ(std::wstring(buffer), L"The module cannot be found.\r\n");
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // Too small a buffer writes nothing.
    buffer[0] = L'x';
    // The text is 27 characters plus the line break, 29 in all, so 5 cannot hold it. The marker x
    // shows that not even a part was written.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 126, 0, buffer, 5, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[0], L'x');
}

TEST(MessageText, InsertsAndEscapesOfAFormat) {
    const wchar_t* table = L"PINS";
    const wchar_t* why = L"duplicate key";
    // An insert number picks an array element counted from 1: %3 is the pointer to PINS. The part
    // between exclamation marks is a printf format, so %2!-4d! turns 12 into "12" and two spaces,
    // and a bare insert is taken as a string.
    DWORD_PTR args[] = {DWORD_PTR(7), DWORD_PTR(12), DWORD_PTR(table), DWORD_PTR(why)};
    struct Case {
        const wchar_t* format;
        const wchar_t* expected;
    } cases[] = {
        {L"Record %1!ld! of %2!ld! in table %3: %4", L"Record 7 of 12 in table PINS: duplicate key"},
        {L"%3%n%4%0 not shown", L"PINS\r\nduplicate key"},
        {L"100%% %t%b%.%!", L"100% \t .!"},
        {L"%1!04x!|%2!-4d!|", L"0007|12  |"},
        {L"%4 %3 %3", L"duplicate key PINS PINS"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[128];
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 c.format, 0, 0, buffer, 128, args);
        EXPECT_EQ(std::wstring(buffer, n), c.expected);
    }
    wchar_t buffer[64];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS,
                             L"keep %1 as %2", 0, 0, buffer, 64, nullptr);
    EXPECT_EQ(std::wstring(buffer, n), L"keep %1 as %2");
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"%1!d", 0, 0, buffer, 64, args), 0u)
        << "an unterminated insert format";
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, L"x", 0,
                             0, buffer, 64, nullptr),
              0u);
}

}  // namespace
