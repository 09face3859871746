/*
 * Checks what AccessLike answers for a pattern and a value: a table of short pairs covers matches,
 * misses and an unclosed set, and one long pair guards its running time. Nothing is shared between
 * the two tests, and neither needs a database.
 */
#include <gtest/gtest.h>

#include "platform/sql/like.h"

namespace {

using sql::AccessLike;
using sql::LikeResult;

struct LikeCase {
    const char* pattern;
    const char* value;
    LikeResult expected;
};

TEST(AccessLike, PatternTable) {
    const LikeCase cases[] = {
        {"abc", "ABC", LikeResult::kMatch},  // case-insensitive
        {"a*", "a", LikeResult::kMatch},
        {"a*c", "abbbc", LikeResult::kMatch},
        {"a*c", "abbbd", LikeResult::kNoMatch},
        {"*", "", LikeResult::kMatch},
        {"?", "", LikeResult::kNoMatch},
        {"a?c", "abc", LikeResult::kMatch},
        {"a?c", "ac", LikeResult::kNoMatch},
        {"#", "7", LikeResult::kMatch},
        {"#", "x", LikeResult::kNoMatch},
        {"R##", "r12", LikeResult::kMatch},
        {"[abc]x", "Bx", LikeResult::kMatch},
        {"[a-c]", "d", LikeResult::kNoMatch},
        {"[!a-c]", "d", LikeResult::kMatch},
        {"[!a-c]", "b", LikeResult::kNoMatch},
        {"[*]", "*", LikeResult::kMatch},  // set makes wildcards literal
        {"[*]", "x", LikeResult::kNoMatch},
        {"[?]", "?", LikeResult::kMatch},
        {"[#]", "#", LikeResult::kMatch},
        {"[[]", "[", LikeResult::kMatch},
        {"a]", "a]", LikeResult::kMatch},  // "]" outside a set is itself
        {"[-a]", "-", LikeResult::kMatch},
        {"[a!]", "!", LikeResult::kMatch},
        {"[]", "", LikeResult::kNoMatch},
        {"100%", "100%", LikeResult::kMatch},  // % and _ are ordinary
        {"100%", "1000", LikeResult::kNoMatch},
        {"a_b", "axb", LikeResult::kNoMatch},
        {"*.DWG", "c:/dir/o'neil.dwg", LikeResult::kMatch},
        {"ÄB*", "äbc", LikeResult::kMatch},  // folding beyond ASCII
        {"*a*b*c*", "xxaxxbxxcxx", LikeResult::kMatch},
        {"*a*b*c*", "xxaxxcxxbxx", LikeResult::kNoMatch},
        {"[abc", "a", LikeResult::kInvalidPattern},
        {"**x", "abx", LikeResult::kMatch},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the message
    // names the pair, as the loop runs under one test name.
    for (const auto& c : cases) {
        EXPECT_EQ(AccessLike(c.pattern, c.value), c.expected)
            << "pattern '" << c.pattern << "' value '" << c.value << "'";
    }
}

TEST(AccessLike, LongInputStaysFast) {
    // Many stars against a value that never matches: bounded by pattern * value steps.
    std::string pattern;
    // The pattern ends up 401 characters long. Each "*a" can match at thousands of places and only
    // the final "b" fails, so a matcher that tried every combination of star positions would
    // practically never finish. Pattern times value is about 8 million steps. No time is asserted:
    // a slow matcher shows as a test that hangs.
    for (int i = 0; i < 200; ++i) pattern += "*a";
    pattern += "b";
    std::string value(20000, 'a');
    EXPECT_EQ(AccessLike(pattern, value), LikeResult::kNoMatch);
}

}  // namespace
