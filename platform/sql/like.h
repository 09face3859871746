// Access LIKE patterns (the DAO dialect), which the connection registers as SQLite's like().
//
//   *        any run of characters, also none
//   ?        exactly one character
//   #        exactly one digit 0-9
//   [abc]    one of the characters listed; [a-z] a range; [!abc] one character not listed
//   [*] [?] [#] [[]   the character itself; "]" outside a set is an ordinary character
//   anything else    itself, compared without regard to case (simple Unicode case folding
//                    of single characters); "%" and "_" are ordinary characters
// A "-" first or last in a set is itself; a "!" not first in a set is itself; [] matches no
// character. A "[" that is not closed makes the pattern invalid (like() then fails the
// statement with "Invalid pattern string."). There is no escape character: like() with an
// ESCAPE clause fails.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace sql {

enum class LikeResult { kNoMatch, kMatch, kInvalidPattern };

// Matches UTF-8 `value` against the UTF-8 Access pattern. Invalid UTF-8 reads as U+FFFD.
// Runs in O(pattern * value) time at most.
LikeResult AccessLike(std::string_view pattern, std::string_view value);

// A pattern read once and matched against many values, as AccessLike matches them.
class LikePattern {
public:
    // False, leaving a pattern that matches nothing, when `pattern` is invalid.
    bool Compile(std::string_view pattern);
    bool Matches(std::string_view value) const;

    struct Element {
        enum Kind { kAny, kOne, kDigit, kChar, kSet } kind = kChar;
        wchar_t ch = 0;
        bool negated = false;
        std::vector<std::pair<wchar_t, wchar_t>> ranges;  // folded bounds
    };

private:
    std::vector<Element> elements_;
    bool valid_ = false;
};

}  // namespace sql
