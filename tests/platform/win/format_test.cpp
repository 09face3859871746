/*
 * Compares the wide-character formatter, the time formatter and the C runtime functions with fixed
 * expected results. The formatter tests build tables whose results are computed while the table is
 * constructed, then hand them to one comparing loop. The comparison and conversion tests instead
 * call several functions on each row and trace the input, so a failure names its row. The locale
 * tests change state that belongs to the whole process, which later tests in the same run would
 * see.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <ctime>

#include "platform/win/crt.h"
#include "platform/win/format.h"
#include "platform/win/strings.h"
#include "platform/win/types.h"

namespace {

// By the time a row exists, got is already formatted; what only labels a failure.
struct Case {
    const char* what;
    std::wstring got;
    std::wstring want;
};

// EXPECT_EQ does not stop the loop, so one run reports every wrong row.
void check(const std::initializer_list<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Format, StringsFollowTheWideRules) {
    const wchar_t* wide = L"Stra\u00dfe";
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the
    // final e would become part of \x9f. The text is seven bytes but six characters.
    const char* narrow =
        "Stra\xc3\x9f"
        "e";
    // A variable gives the null the pointer type that %s reads.
    const wchar_t* none = nullptr;
    // Width is a minimum and never cuts, while precision cuts. "Source database" has 15
    // characters, so %-50s adds 35 spaces. For %.5S the limit counts characters: five of them take
    // six UTF-8 bytes, so the two-byte letter is not split. A negative * width means left-justify,
    // but a negative * precision counts as not given.
    check({
        {"%s is wide", win::FormatW(L"[%s]", wide), L"[Stra\u00dfe]"},
        {"%S is narrow UTF-8", win::FormatW(L"[%S]", narrow), L"[Stra\u00dfe]"},
        {"%hs is narrow", win::FormatW(L"[%hs]", narrow), L"[Stra\u00dfe]"},
        {"%ls and %ws are wide", win::FormatW(L"[%ls|%ws]", wide, wide), L"[Stra\u00dfe|Stra\u00dfe]"},
        {"%-50s pads on the right", win::FormatW(L"\n%-50s: %s", L"Source database", L"C:\\A.MDB"),
         L"\nSource database" + std::wstring(50 - 15, L' ') + L": C:\\A.MDB"},
        {"%-50s keeps a longer text whole", win::FormatW(L"%-5s|", L"abcdefgh"), L"abcdefgh|"},
        {"%8s pads on the left", win::FormatW(L"%8s|", L"abc"), L"     abc|"},
        {"%.2s cuts", win::FormatW(L"%.2s|", L"abc"), L"ab|"},
        {"%.2S cuts narrow text by characters", win::FormatW(L"%.5S|", narrow), L"Stra\u00df|"},
        {"%*s takes the width", win::FormatW(L"%*s|", 5, L"ab"), L"   ab|"},
        {"negative * width left-justifies", win::FormatW(L"%*s|", -5, L"ab"), L"ab   |"},
        {"%.*s takes the precision", win::FormatW(L"%.*s|", 1, L"ab"), L"a|"},
        {"negative * precision is none", win::FormatW(L"%.*s|", -1, L"ab"), L"ab|"},
        {"0 pads strings with zeros", win::FormatW(L"%05s", L"ab"), L"000ab"},
        {"null string", win::FormatW(L"%s", none), L"(null)"},
        {"%c is wide", win::FormatW(L"[DESC%c]", wchar_t(L'A' + 2)), L"[DESCC]"},
        {"%C is narrow", win::FormatW(L"%C", 'x'), L"x"},
        {"%3c", win::FormatW(L"%3c|%-3c|", L'a', L'b'), L"  a|b  |"},
        {"%%", win::FormatW(L"100%% %s", L"done"), L"100% done"},
        {"no arguments", win::FormatW(L"plain text"), L"plain text"},
        {"empty", win::FormatW(L""), L""},
    });
}

TEST(Format, IntegersFollowTheSizeRules) {
    const long wide = 0x100000005L;  // a 64-bit long: "%ld" sees its low 32 bits
    const LONG dwgIx = -42;
    // Sizes follow Windows, where long has 32 bits. %hd keeps the low 16 bits: 0x12345 becomes
    // 0x2345, which is 9029. A precision switches off zero padding, so %08.3d of 5 is "005" behind
    // five spaces. %#x puts no prefix on zero, and %p prints 16 upper-case digits without one.
    check({
        {"%d", win::FormatW(L"'%d'", 7), L"'7'"},
        {"%d negative", win::FormatW(L"%d", INT_MIN), L"-2147483648"},
        {"%ld is a LONG", win::FormatW(L"'%ld'", dwgIx), L"'-42'"},
        {"%ld cuts a 64-bit long to 32 bits", win::FormatW(L"%ld", wide), L"5"},
        {"%lu is 32 bits", win::FormatW(L"%lu", DWORD(4000000000u)), L"4000000000"},
        {"%lx is 32 bits", win::FormatW(L"%lx", DWORD(0xDEADBEEFu)), L"deadbeef"},
        {"%lld is 64 bits", win::FormatW(L"%lld", int64_t(-12000000000)), L"-12000000000"},
        {"%I64d is 64 bits", win::FormatW(L"%I64d", int64_t(INT64_MIN)), L"-9223372036854775808"},
        {"%I64u", win::FormatW(L"%I64u", uint64_t(UINT64_MAX)), L"18446744073709551615"},
        {"%llx", win::FormatW(L"%llx", uint64_t(0x123456789abcULL)), L"123456789abc"},
        {"%Iu is pointer sized", win::FormatW(L"%Iu %zu", size_t(1) << 40, size_t(3)), L"1099511627776 3"},
        {"%hd", win::FormatW(L"%hd", 0x12345), L"9029"},
        {"%u", win::FormatW(L"%u", 3000000000u), L"3000000000"},
        {"%x %X", win::FormatW(L"%x %X", 255, 255), L"ff FF"},
        {"%#x", win::FormatW(L"%#x %#X %#x", 255, 255, 0), L"0xff 0XFF 0"},
        {"%o %#o", win::FormatW(L"%o %#o", 8, 8), L"10 010"},
        {"%05d", win::FormatW(L"%05d", -42), L"-0042"},
        {"%-5d|", win::FormatW(L"%-5d|", 42), L"42   |"},
        {"%+d % d", win::FormatW(L"%+d % d", 5, 5), L"+5  5"},
        {"%.2d", win::FormatW(L"[W%.2dUSER]", 3), L"[W03USER]"},
        {"%.0u of 0 prints nothing", win::FormatW(L"[%.0u]", 0u), L"[]"},
        {"%.0u of 12", win::FormatW(L"[%.0u]", 12u), L"[12]"},
        {"precision beats 0", win::FormatW(L"%08.3d", 5), L"     005"},
        {"%*d", win::FormatW(L"%*d", 4, 7), L"   7"},
        {"counter", win::FormatW(L"%d / %d", 3, 10), L"3 / 10"},
        {"%p", win::FormatW(L"%p", reinterpret_cast<void*>(uintptr_t(0xABC))), L"0000000000000ABC"},
    });
}

TEST(Format, FloatingPoint) {
    // Zero padding goes between sign and digits, giving -0001.50 in eight places. %Lf must read a
    // plain double, as Windows has no wider type behind it. The last row compares only the length,
    // with "other" standing for any wrong one.
    check({
        {"%.2f", win::FormatW(L"'%.2f'", 1.5), L"'1.50'"},
        {"%.4f", win::FormatW(L"'%.4f'", -3.14159265), L"'-3.1416'"},
        {"%f", win::FormatW(L"%f", 2.5), L"2.500000"},
        {"%e", win::FormatW(L"%e", 12345.0), L"1.234500e+04"},
        {"%g", win::FormatW(L"%g %g", 0.0001, 1e20), L"0.0001 1e+20"},
        {"%8.2f", win::FormatW(L"%8.2f|%-8.2f|", 1.5, 1.5), L"    1.50|1.50    |"},
        {"%08.2f", win::FormatW(L"%08.2f", -1.5), L"-0001.50"},
        {"%Lf is a double", win::FormatW(L"%.1Lf", 2.3), L"2.3"},
        {"wide width", win::FormatW(L"%200f", 1.0).size() == 200 ? L"200" : L"other", L"200"},
    });
}

TEST(Format, BadFormatsStandAsWritten) {
    const wchar_t* none = nullptr;
    // Its address goes to %n below; it must still be 0 at the end, which shows that nothing was
    // stored through the pointer.
    int count = 0;
    // Cut-off and unknown conversions stay in the text, whereas %n disappears from it. An
    // oversized width yields exactly kMaxFieldWidth characters instead of overflowing or
    // allocating without bound.
    check({
        {"null format", win::FormatW(none), L""},
        {"cut-off conversion", win::FormatW(L"50%"), L"50%"},
        {"cut-off after flags", win::FormatW(L"50%-5"), L"50%-5"},
        {"unknown conversion", win::FormatW(L"a%yb"), L"a%yb"},
        {"%n writes nothing", win::FormatW(L"a%nb", &count), L"ab"},
        {"huge width is clamped", std::to_wstring(win::FormatW(L"%99999999999d", 1).size()),
         std::to_wstring(win::kMaxFieldWidth)},
    });
    EXPECT_EQ(count, 0);
}

// Formats the same argument list twice, once appended to existing text and once as a new string.
// With "%s=%d", "x" and 5 the parts are "<x=5", "|" and "x=5".
std::wstring viaList(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = L"<";
    win::AppendFormatV(out, format, args);
    // The list is copied inside, so it can be used again.
    std::wstring again = win::FormatV(format, args);
    // The function that started the list ends it, after both uses.
    va_end(args);
    return out + L"|" + again;
}

TEST(Format, ListFormAppends) { EXPECT_EQ(viaList(L"%s=%d", L"x", 5), L"<x=5|x=5"); }

TEST(FormatTime, LongDateAndDroppedZeros) {
    // Years count from 1900 and months from 0, so 95, 2 and 4 mean March 4, 1995. The weekday is
    // set by hand, 6 being Saturday.
    std::tm t{};
    t.tm_year = 95;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_wday = 6;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(win::FormatTime(L"%#x", &t), L"Saturday, March 4, 1995");
    EXPECT_EQ(win::FormatTime(L"%H:%M:%S", &t), L"07:05:09");
    // The # flag drops leading zeros, turning 07:05 into 7:5; with x it selects the long date
    // instead.
    EXPECT_EQ(win::FormatTime(L"%#H:%#M", &t), L"7:5");
    EXPECT_EQ(win::FormatTime(L"%Y%m%d.%H%M%S", &t), L"19950304.070509");
    // A null format or a null time gives an empty string.
    EXPECT_EQ(win::FormatTime(nullptr, &t), L"");
    EXPECT_EQ(win::FormatTime(L"%#x", nullptr), L"");
}

TEST(Crt, CaseMappingIgnoresTheProcessLocale) {
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(win::ToUpper(L"c:\\stra\u00dfe\\\u00e4rger.dwg"), L"C:\\STRA\u00dfE\\\u00c4RGER.DWG");
    // An array, because the conversion writes in place and a string literal must not be modified.
    // The functions return the buffer they were given.
    wchar_t buffer[] = L"Ab\u00e9";
    EXPECT_EQ(_wcsupr(buffer), buffer);
    EXPECT_STREQ(buffer, L"AB\u00c9");
    EXPECT_STREQ(_wcslwr(buffer), L"ab\u00e9");
    EXPECT_EQ(_wcsupr(nullptr), nullptr);
}

TEST(Crt, CaseInsensitiveComparisons) {
    // Only the sign of a result is compared. The underscore row fixes the direction of folding:
    // '_' is 0x5F, below 'a' (0x61) but above 'A' (0x41), so folding to upper case would reverse
    // the answer.
    struct {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"C:\\Plant\\A.DWG", L"c:\\plant\\a.dwg", 0},
        {L"\u00c4rger", L"\u00e4RGER", 0},
        {L"abc", L"abd", -1},
        {L"abc", L"ab", 1},
        {L"_x", L"Ax", -1},  // lower-case forms compare: '_' < 'a'
        {L"", L"", 0},
    };
    // Reduces any integer to -1, 0 or 1; for -7 it computes 0 - 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << win::ToUtf8(c.a) << " vs " << win::ToUtf8(c.b));
        EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.sign);
        // Only equal or unequal is checked here, so no sort order is fixed for _wcsicoll.
        EXPECT_EQ(sign(_wcsicoll(c.a, c.b)) == 0, c.sign == 0);
        EXPECT_EQ(sign(win::CompareNoCase(c.a, c.b)), c.sign);
    }
    // A limit of 3 stops before the differing x and y; a limit of 4 reaches them.
    EXPECT_EQ(_wcsnicmp(L"ABCx", L"abcy", 3), 0);
    EXPECT_NE(_wcsnicmp(L"ABCx", L"abcy", 4), 0);
    // A null on either side gives the error value rather than an order.
    EXPECT_EQ(_wcsicmp(nullptr, L"a"), _NLSCMPERROR);
    EXPECT_EQ(_wcsicoll(L"a", nullptr), _NLSCMPERROR);
    EXPECT_TRUE(win::EqualNoCase(L"Key", L"KEY"));
    EXPECT_FALSE(win::EqualNoCase(L"Key", L"KEYS"));
}

TEST(Crt, DecimalConversions) {
    // Out-of-range numbers stop at the limit of the type instead of wrapping: 4294967295 becomes
    // INT_MAX as an int, not -1, yet is exact in 64 bits. Reading skips leading blanks and ends at
    // the first character that does not fit, so "1,5" is 1 and "- 5" is 0.
    struct {
        const wchar_t* text;
        int i;
        LONG l;
        int64_t i64;
    } cases[] = {
        {L"42", 42, 42, 42},
        {L"  \t-17xyz", -17, -17, -17},
        {L"+8", 8, 8, 8},
        {L"abc", 0, 0, 0},
        {L"", 0, 0, 0},
        {L"- 5", 0, 0, 0},
        {L"3000000000", INT_MAX, INT32_MAX, 3000000000LL},
        {L"-3000000000", INT_MIN, INT32_MIN, -3000000000LL},
        {L"-2147483648", INT_MIN, INT32_MIN, -2147483648LL},
        {L"4294967295", INT_MAX, INT32_MAX, 4294967295LL},
        {L"99999999999999999999", INT_MAX, INT32_MAX, INT64_MAX},
        {L"-9223372036854775808", INT_MIN, INT32_MIN, INT64_MIN},
        {L"1,5", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.text));
        EXPECT_EQ(_wtoi(c.text), c.i);
        EXPECT_EQ(_wtol(c.text), c.l);
        EXPECT_EQ(_wtoi64(c.text), c.i64);
    }
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi64(nullptr), 0);
}

TEST(Crt, SetLocaleFallsBackToC) {
    // The server's start: the user's default, and "C" when that is not available.
    ASSERT_EQ(setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1), 0);
    // An empty name takes the locale from the environment. An unknown one gives null, after which
    // the caller has to choose "C" itself.
    EXPECT_EQ(_wsetlocale(LC_ALL, L""), nullptr);
    ASSERT_NE(_wsetlocale(LC_ALL, L"C"), nullptr);
    // A null name only asks for the current locale and changes nothing.
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"C");
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    const wchar_t* name = _wsetlocale(LC_ALL, L"");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"C.UTF-8");
    // The variable goes first, then the locale returns to C, so later tests do not run under
    // C.UTF-8.
    unsetenv("LC_ALL");
    _wsetlocale(LC_ALL, L"C");
}

}  // namespace
