/*
 * Matches a text against wildcard patterns in two stages. matchWildcardList cuts the list at its
 * unescaped commas and hands each piece to matchWildcard, which takes off a leading negation.
 * compile then turns the piece into a list of elements, and matchCompiled runs these over the text
 * while it tracks all positions they can have reached. Nothing is kept between calls except the
 * character-class locale, so a pattern is compiled again for each match.
 */
#include "merge/wildcard.h"

#include <locale.h>
#include <wctype.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "platform/win/crt.h"

namespace {

// The Unicode classification of the C.UTF-8 locale, independent of the process locale;
// the process locale when this machine has no C.UTF-8.
locale_t unicodeCtype() {
    // Made on the first call and kept for the life of the process. A failed newlocale gives
    // locale_t(0), which is kept as well, so the three helpers below test for it before they use
    // the _l functions.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

bool isAlpha(wchar_t c) {
    locale_t l = unicodeCtype();
    return l != locale_t(0) ? iswalpha_l(wint_t(c), l) != 0 : iswalpha(wint_t(c)) != 0;
}
bool isDigit(wchar_t c) {
    locale_t l = unicodeCtype();
    return l != locale_t(0) ? iswdigit_l(wint_t(c), l) != 0 : iswdigit(wint_t(c)) != 0;
}
bool isAlnum(wchar_t c) {
    locale_t l = unicodeCtype();
    return l != locale_t(0) ? iswalnum_l(wint_t(c), l) != 0 : iswalnum(wint_t(c)) != 0;
}

struct CharSet {
    bool negated = false;
    std::vector<wchar_t> members;
    std::vector<std::pair<wchar_t, wchar_t>> ranges;

    // Leaves negated to matchesOne. Only single members follow ignoreCase: with it set, [abc]
    // holds B, but [a-c] does not.
    bool contains(wchar_t c, bool ignoreCase) const {
        for (wchar_t m : members) {
            if (charsEqual(m, c, ignoreCase)) return true;
        }
        for (const auto& [low, high] : ranges) {
            if (low <= c && c <= high) return true;
        }
        return false;
    }
};

// kStar, kBlanks and kNever are handled in matchCompiled itself; the other kinds take exactly one
// character and go through matchesOne.
enum class Kind { kStar, kAny, kDigit, kAlpha, kNonAlnum, kBlanks, kSet, kLiteral, kNever };

struct Element {
    Kind kind;
    wchar_t c = 0;     // kLiteral
    size_t count = 0;  // kBlanks: the blanks asked for; kSet: index into the sets
};

// Elements name their set by index, because sets may move its contents as it grows. hasBlanks
// spares matchCompiled the table of blank runs when no element needs it.
struct Compiled {
    std::vector<Element> elements;
    std::vector<CharSet> sets;
    bool hasBlanks = false;
};

// One member of a set at p (escaped or not); advances p.
wchar_t setMember(const wchar_t*& p, const wchar_t* end) {
    // A backquote with nothing after it falls through and is returned as itself.
    if (*p == L'`' && p + 1 < end) {
        p += 2;
        return p[-1];
    }
    return *p++;
}

// Accepts every pattern: there is no error result, and a set that is never closed becomes kNever.
// For example, "a`*#" gives the literal a, the literal * and kDigit.
Compiled compile(const wchar_t* p, const wchar_t* end) {
    Compiled out;
    while (p < end) {
        wchar_t c = *p;
        switch (c) {
            case L'`':
                if (p + 1 < end) {
                    out.elements.push_back({Kind::kLiteral, p[1]});
                    p += 2;
                } else {
                    out.elements.push_back({Kind::kLiteral, c});
                    ++p;
                }
                continue;
            case L'*':
                if (out.elements.empty() || out.elements.back().kind != Kind::kStar) {
                    out.elements.push_back({Kind::kStar});
                }
                ++p;
                continue;
            case L'?':
                out.elements.push_back({Kind::kAny});
                ++p;
                continue;
            case L'#':
                out.elements.push_back({Kind::kDigit});
                ++p;
                continue;
            case L'@':
                out.elements.push_back({Kind::kAlpha});
                ++p;
                continue;
            case L'.':
                out.elements.push_back({Kind::kNonAlnum});
                ++p;
                continue;
            case L' ': {
                const wchar_t* run = p;
                while (p < end && *p == L' ') ++p;
                // A run of blanks is one element that holds its length: "a", two blanks and "b"
                // become a literal, kBlanks with count 2 and a literal.
                out.elements.push_back({Kind::kBlanks, 0, size_t(p - run)});
                out.hasBlanks = true;
                continue;
            }
            case L'[': {
                CharSet set;
                const wchar_t* q = p + 1;
                if (q < end && *q == L'~') {
                    set.negated = true;
                    ++q;
                }
                // Lets "]" be a member in first place: "[]a]" holds ] and a. It is still true
                // after "~", so "[~]]" takes any character but ].
                bool first = true;
                bool closed = false;
                while (q < end) {
                    if (*q == L']' && !first) {
                        closed = true;
                        ++q;
                        break;
                    }
                    wchar_t low = setMember(q, end);
                    first = false;
                    // A "-" makes a range only when a member other than the closing "]" follows.
                    // In "[a-c-]" the first one makes the range a to c, the second is an ordinary
                    // member.
                    if (q + 1 < end && *q == L'-' && q[1] != L']') {
                        ++q;
                        set.ranges.emplace_back(low, setMember(q, end));
                    } else {
                        set.members.push_back(low);
                    }
                }
                // One kNever is enough to make the whole pattern fail on every text, the empty one
                // included. Behind a leading negation that turns into a match: "~[a" matches
                // everything.
                if (!closed) {
                    out.elements.push_back({Kind::kNever});
                    return out;  // the set took the rest of the pattern
                }
                out.elements.push_back({Kind::kSet, 0, out.sets.size()});
                out.sets.push_back(std::move(set));
                p = q;
                continue;
            }
            default:
                out.elements.push_back({Kind::kLiteral, c});
                ++p;
                continue;
        }
    }
    return out;
}

bool matchesOne(const Element& e, const Compiled& compiled, wchar_t c, bool ignoreCase) {
    switch (e.kind) {
        case Kind::kAny:
            return true;
        case Kind::kDigit:
            return isDigit(c);
        case Kind::kAlpha:
            return isAlpha(c);
        case Kind::kNonAlnum:
            return !isAlnum(c);
        case Kind::kLiteral:
            return charsEqual(e.c, c, ignoreCase);
        case Kind::kSet: {
            const CharSet& set = compiled.sets[e.count];
            return set.contains(c, ignoreCase) != set.negated;
        }
        default:
            return false;
    }
}

// Moves a set of reachable positions through the elements. For "a*b" on "aab": position 0 at the
// start, 1 after a, 1 to 3 after the star, and 3 after b, which is the text's end, so it matches.
bool matchCompiled(const wchar_t* text, const Compiled& compiled, bool ignoreCase) {
    const size_t n = std::wcslen(text);
    // runEnd[i]: the first position at or after i that holds no blank.
    std::vector<size_t> runEnd;
    if (compiled.hasBlanks) {
        runEnd.resize(n + 1);
        runEnd[n] = n;
        // Filled from the right, so each blank copies the answer of its neighbour. For "a", two
        // blanks and "b" the table is 0, 3, 3, 3, 4.
        for (size_t i = n; i-- > 0;) runEnd[i] = text[i] == L' ' ? runEnd[i + 1] : i;
    }
    // The positions that the elements so far can end at, within [low, high].
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    size_t low = 0, high = 0;
    for (const Element& e : compiled.elements) {
        if (e.kind == Kind::kStar) {
            // A star can stop anywhere from the lowest reachable position on, so the higher ones
            // add nothing.
            for (size_t i = low; i <= n; ++i) reach[i] = 1;
            high = n;
            continue;
        }
        size_t newLow = n + 1, newHigh = 0;
        for (size_t i = low; i <= high; ++i) {
            if (!reach[i]) continue;
            // Cleared as it is read, so that after the swap this array is all zero again and can
            // serve as next.
            reach[i] = 0;
            size_t to;
            if (e.kind == Kind::kNever) {
                continue;
            } else if (e.kind == Kind::kBlanks) {
                to = runEnd[i];
                if (to - i < e.count) continue;
            } else {
                if (i == n || !matchesOne(e, compiled, text[i], ignoreCase)) continue;
                to = i + 1;
            }
            next[to] = 1;
            if (to < newLow) newLow = to;
            if (to > newHigh) newHigh = to;
        }
        // No position is left, so no later element, not even a star, can make the pattern match.
        if (newLow > n) return false;
        std::swap(reach, next);
        low = newLow;
        high = newHigh;
    }
    return high == n && reach[n] != 0;
}

}  // namespace

// Both characters must be alphabetic before upper-case forms are compared; any other character
// equals only itself, even with ignoreCase.
bool charsEqual(wchar_t a, wchar_t b, bool ignoreCase) {
    if (a == b) return true;
    return ignoreCase && isAlpha(a) && isAlpha(b) && win::ToUpper(a) == win::ToUpper(b);
}

bool matchWildcard(const wchar_t* text, const wchar_t* patternBegin, const wchar_t* patternEnd,
                   bool ignoreCase, bool allowNegation) {
    if (text == nullptr) text = L"";
    // A null or reversed range becomes the empty pattern, which matches only the empty text.
    if (patternBegin == nullptr || patternEnd < patternBegin) patternBegin = patternEnd = L"";
    if (allowNegation && patternBegin < patternEnd && *patternBegin == L'~') {
        // Negation is switched off for the rest, so just one "~" is taken: "~~a" matches every
        // text except "~a".
        return !matchWildcard(text, patternBegin + 1, patternEnd, ignoreCase, false);
    }
    return matchCompiled(text, compile(patternBegin, patternEnd), ignoreCase);
}

// "a`,b,c" is cut into "a`,b" and "c"; the backquote stays in the piece for compile to resolve. An
// empty list, or the place after a final comma, is an empty pattern and so matches an empty text.
bool matchWildcardList(const wchar_t* text, const wchar_t* patternList, bool ignoreCase) {
    if (patternList == nullptr) patternList = L"";
    const wchar_t* start = patternList;
    size_t backquotes = 0;  // consecutive backquotes just before p
    for (const wchar_t* p = patternList;; ++p) {
        // The terminating zero ends the last pattern whatever the backquote count is; only a comma
        // can be escaped.
        if (*p == 0 || (*p == L',' && backquotes % 2 == 0)) {
            if (matchWildcard(text, start, p, ignoreCase, true)) return true;
            if (*p == 0) return false;
            start = p + 1;
        }
        backquotes = *p == L'`' ? backquotes + 1 : 0;
    }
}
