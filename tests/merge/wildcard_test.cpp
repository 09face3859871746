// The wildcard matcher: every pattern element, pattern lists, and patterns that would make a
// backtracking matcher run for ever.
#include <gtest/gtest.h>

#include <string>

#include "merge/wildcard.h"

namespace {

struct Case {
    const wchar_t* text;
    const wchar_t* patterns;
    bool ignoreCase;
    bool matches;
};

template <size_t n>
void check(const Case (&cases)[n]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << c.text << "' patterns '" << c.patterns
                                        << "' ignoreCase " << c.ignoreCase);
        EXPECT_EQ(matchWildcardList(c.text, c.patterns, c.ignoreCase), c.matches);
    }
}

TEST(Wildcard, LiteralsMatchTheWholeText) {
    check({
        {L"ABC", L"ABC", false, true},
        {L"abc", L"ABC", false, false},
        {L"abc", L"ABC", true, true},
        {L"\u00e9t\u00e9", L"\u00c9T\u00c9", true, true},  // Unicode letters fold too
        {L"ABCD", L"ABC", false, false},
        {L"AB", L"ABC", false, false},
        {L"", L"", false, true},
        {L"A", L"", false, false},
        {L"a-b", L"A-B", true, true},
        {L"a_b", L"A-B", true, false},
    });
}

TEST(Wildcard, StarsQuestionMarksAndCharacterClasses) {
    check({
        {L"COMPONENT", L"COMP*", false, true},
        {L"COMP", L"COMP*", false, true},
        {L"XCOMP", L"COMP*", false, false},
        {L"", L"*", false, true},
        {L"ab", L"a**b", false, true},
        {L"axxxb", L"a***b", false, true},
        {L"abd", L"*c", false, false},
        {L"aXbXc", L"*b*c", false, true},
        {L"aXbXcX", L"*b*c", false, false},
        {L"ab", L"a?", false, true},
        {L"a", L"a?", false, false},
        {L"abc", L"a?", false, false},
        {L"R12", L"R##", false, true},
        {L"R1A", L"R##", false, false},
        {L"Ab1", L"@@#", false, true},
        {L"\u00e91", L"@#", false, true},  // a letter outside ASCII is alphabetic
        {L"11", L"@#", false, false},
        {L"a-b", L"a.b", false, true},
        {L"a b", L"a.b", false, true},
        {L"a1b", L"a.b", false, false},
        {L"aXb", L"a.b", false, false},
        {L"a", L".", false, false},
        {L"COMP_TABLE_1", L"COMP*#", false, true},
    });
}

TEST(Wildcard, ARunOfBlanksTakesTheWholeRunOfTheText) {
    check({
        {L"A B", L"A B", false, true},
        {L"A   B", L"A B", false, true},  // at least as many
        {L"AB", L"A B", false, false},
        {L"A B", L"A  B", false, false},
        {L"A   B", L"A  B", false, true},
        {L"A  ", L"A *", false, true},
        {L"A  ", L"A ?", false, false},  // the run is not given back
        {L"A  xx", L"A ?x", false, true},
        {L"A  B", L"A?B", false, false},
        {L"A  B", L"A??B", false, true},
        {L"CAP 10   UF", L"CAP *UF", false, true},
        {L"   ", L" ", false, true},
        {L"", L" ", false, false},
    });
}

TEST(Wildcard, SetsAndRanges) {
    check({
        {L"b", L"[abc]", false, true},
        {L"d", L"[abc]", false, false},
        {L"", L"[abc]", false, false},
        {L"d", L"[~abc]", false, true},
        {L"a", L"[~abc]", false, false},
        {L"", L"[~abc]", false, false},
        {L"B", L"[abc]", true, true},  // members compare by charsEqual
        {L"m", L"[a-z]", false, true},
        {L"M", L"[a-z]", false, false},
        {L"M", L"[a-z]", true, false},  // ranges stay case-sensitive
        {L"a", L"[z-a]", false, false},
        {L"]", L"[]a]", false, true},
        {L"a", L"[]a]", false, true},
        {L"-", L"[-a]", false, true},
        {L"-", L"[a-]", false, true},
        {L"b", L"[a-]", false, false},
        {L"-", L"[a-c]", false, false},
        {L"~", L"[a~]", false, true},
        {L"]", L"[~]", false, false},  // "]" is a member, and the set never closes
        {L"a", L"[abc", false, false},
        {L"[abc", L"[abc", false, false},
        {L"x5", L"[x-z]#", false, true},
        {L"]", L"[`]]", false, true},  // an escaped member
        {L"`", L"[`]]", false, false},
        {L"b", L"[a`-c]", false, false},  // an escaped "-" is a member, not a range
        {L"-", L"[a`-c]", false, true},
    });
}

TEST(Wildcard, NegationBackquotesAndCommas) {
    check({
        {L"SYSTEM", L"~SYS*", false, false},
        {L"COMP", L"~SYS*", false, true},
        {L"", L"~", false, false},
        {L"x", L"~", false, true},
        {L"~A", L"~~A", false, false},  // after the negation "~" is ordinary
        {L"B", L"~~A", false, true},
        {L"a~b", L"a~b", false, true},
        {L"x", L"*~", false, false},
        {L"x~", L"*~", false, true},
        {L"~x", L"`~x", false, true},
        {L"y", L"`~x", false, false},
        {L"A*", L"A`*", false, true},
        {L"AB", L"A`*", false, false},
        {L"A?", L"A`?", false, true},
        {L"A`", L"A`", false, true},  // a backquote ending the pattern is ordinary
        {L"A`B", L"A``B", false, true},
        {L"A,B", L"A`,B", false, true},  // one pattern
        {L"A", L"A`,B", false, false},
        {L"A", L"A,B", false, true},
        {L"B", L"A,B", false, true},
        {L"C", L"A,B", false, false},
        {L"A,B", L"A,B", false, false},
        {L"", L"A,", false, true},  // the empty pattern matches the empty text
        {L"C", L"A,~B", false, true},
        {L"B", L"A,~B", false, false},
        {L"A", L"``,A", false, true},  // two backquotes: the comma splits
        {L"`", L"``,A", false, true},
        {L"A,`", L"A```,`", false, false},
        {L"A`,", L"A```,", false, true},  // three: the comma belongs to the pattern
        {L"b", L"[a,b]", false, false},   // a comma splits a set too
    });
}

TEST(Wildcard, OnePatternAndNegationOnlyWhereAllowed) {
    const std::wstring pattern = L"~A*";
    const wchar_t* b = pattern.c_str();
    const wchar_t* e = b + pattern.size();
    EXPECT_TRUE(matchWildcard(L"B", b, e, false, true));
    EXPECT_FALSE(matchWildcard(L"AB", b, e, false, true));
    EXPECT_TRUE(matchWildcard(L"~AB", b, e, false, false));
    EXPECT_FALSE(matchWildcard(L"B", b, e, false, false));
    // Only the given range is the pattern.
    EXPECT_TRUE(matchWildcard(L"~A", b, b + 2, false, false));
    EXPECT_FALSE(matchWildcardList(nullptr, L"A", false));
    EXPECT_TRUE(matchWildcardList(nullptr, nullptr, false));
}

TEST(Wildcard, CharsEqual) {
    struct {
        wchar_t a, b;
        bool ignoreCase, equal;
    } cases[] = {
        {L'a', L'a', false, true},          {L'a', L'A', false, false}, {L'a', L'A', true, true},
        {L'\u00e9', L'\u00c9', true, true}, {L'1', L'1', true, true},   {L'[', L'{', true, false},
        {L'-', L'_', true, false},          {L'a', L'b', true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << " " << int(c.b) << " " << c.ignoreCase);
        EXPECT_EQ(charsEqual(c.a, c.b, c.ignoreCase), c.equal);
    }
}

// Patterns that drive a backtracking matcher into exponential work finish here; a hang
// would show as the test's time-out.
TEST(Wildcard, PatternsBuiltToBacktrackFinish) {
    std::wstring as(20000, L'a');
    std::wstring stars;
    for (int i = 0; i < 40; ++i) stars += L"*a";
    EXPECT_FALSE(matchWildcardList(as.c_str(), (stars + L"*b").c_str(), false));
    EXPECT_TRUE(matchWildcardList(as.c_str(), (stars + L"*").c_str(), true));

    std::wstring blanks = L"x" + std::wstring(20000, L' ') + L"y";
    std::wstring blankStars;
    for (int i = 0; i < 40; ++i) blankStars += L"* ";
    EXPECT_FALSE(matchWildcardList(blanks.c_str(), (blankStars + L"z").c_str(), false));
    // "x * * ... * y": the first blank takes the whole run, so no later blank finds one.
    EXPECT_FALSE(matchWildcardList(blanks.c_str(), (L"x" + blankStars.substr(1) + L"y").c_str(), false));
    EXPECT_TRUE(matchWildcardList(blanks.c_str(), L"x *y", false));

    std::wstring questions(4000, L'?');
    EXPECT_TRUE(matchWildcardList(as.c_str(), (L"*" + questions).c_str(), false));
    EXPECT_FALSE(matchWildcardList(as.c_str(), (questions + L"?").c_str(), false));

    std::wstring brackets(20000, L'[');
    EXPECT_FALSE(matchWildcardList(as.c_str(), brackets.c_str(), false));
    std::wstring tildes(20000, L'~');
    EXPECT_TRUE(matchWildcardList(L"x", tildes.c_str(), false));  // x is not "~~~...~"
    std::wstring commas(20000, L',');
    EXPECT_TRUE(matchWildcardList(L"", commas.c_str(), false));
    EXPECT_FALSE(matchWildcardList(L"x", commas.c_str(), false));
}

}  // namespace
