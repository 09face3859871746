// The merge engine's wildcard matcher: table-map keys, catalog-number patterns, pin-list
// patterns and block-name lists are matched with it.
//
// A pattern list is split into patterns at every comma that is not escaped (a comma preceded
// by an odd number of consecutive backquotes belongs to the pattern); the list matches when
// any of its patterns matches the whole text. One pattern, left to right:
//
//   "~" first     negation (only when allowed; matchWildcardList allows it): the pattern
//                 matches when the rest does not, so "~" alone matches every non-empty text.
//                 Elsewhere "~" is an ordinary character.
//   "*"           any run of characters, none included; a run of "*" counts as one
//   "?"           any one character
//   "#"           one decimal digit
//   "@"           one alphabetic character
//   "."           one character that is not alphanumeric
//   k blanks      a run of at least k blanks; the text's whole run from there is consumed
//   "[...]"       one character of the set, "[~...]" one not in it; "a-z" is an inclusive
//                 range by code unit (case-sensitive even when ignoring case); "]" as the
//                 first member and "-" as the first or last member are ordinary; a set
//                 without its closing "]" never matches
//   "`"           the next character is ordinary (inside a set too); a backquote that ends
//                 the pattern is itself ordinary
//   other         itself, compared by charsEqual (so are the single members of a set)
//
// The text and the pattern must both be consumed completely.
//
// Cost: every element other than "*" consumes a length that depends only on where it starts,
// so the matcher keeps the set of text positions the pattern prefix can reach and never
// backtracks: O(pattern length x text length) time, O(text length) memory.
//
// Character classes use Unicode's classification whatever the process locale is (the engine
// sets the locale for its date texts); case folding is Unicode's simple upper-case mapping.
#pragma once

// With ignoreCase, two alphabetic characters are equal when their upper-case forms are;
// otherwise the code units must be equal.
bool charsEqual(wchar_t a, wchar_t b, bool ignoreCase);

// One pattern [patternBegin, patternEnd) against the whole text. A null text is empty.
bool matchWildcard(const wchar_t* text, const wchar_t* patternBegin, const wchar_t* patternEnd,
                   bool ignoreCase, bool allowNegation);

// A comma-separated pattern list against the whole text. Null text or list are empty.
bool matchWildcardList(const wchar_t* text, const wchar_t* patternList, bool ignoreCase);
