/*
 * Turns an Access LIKE pattern into a list of elements and uses that list in one of two ways.
 * LikePattern keeps the list and walks it against values itself, while LikeRegex writes it out as
 * a regular expression for another engine to run. Both start from the same parse step, so they
 * agree on which patterns are invalid. Ordinary characters are stored in upper case, so a value's
 * characters have to go through the same folding before they are compared.
 */
#include "platform/sql/like.h"

#include "platform/sql/access_sql.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/win/crt.h"
#include "platform/win/strings.h"

namespace sql {
namespace {

wchar_t fold(wchar_t c) {
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    return win::ToUpper(c);
}

using Element = LikePattern::Element;

bool parse(const std::wstring& p, std::vector<Element>* out) {
    for (size_t i = 0; i < p.size(); ++i) {
        wchar_t c = p[i];
        Element e;
        e.kind = Element::kChar;
        if (c == L'*') {
            // A run of stars becomes one element, so "a**b" gives three elements, not four.
            if (!out->empty() && out->back().kind == Element::kAny) continue;
            e.kind = Element::kAny;
        } else if (c == L'?') {
            e.kind = Element::kOne;
        } else if (c == L'#') {
            e.kind = Element::kDigit;
        } else if (c == L'[') {
            // The first "]" closes the set, even right after the "[", so "]" cannot be listed in
            // one: "[]a]" is an empty set followed by "a" and "]".
            size_t close = p.find(L']', i + 1);
            if (close == std::wstring::npos) return false;
            e.kind = Element::kSet;
            size_t j = i + 1;
            if (j < close && p[j] == L'!') {
                e.negated = true;
                ++j;
            }
            while (j < close) {
                wchar_t lo = p[j];
                // A range needs its upper bound before the closing bracket. In "[a-z]" close is 4
                // and j is 1, so 3 < 4 makes a range; in "[a-]" close is 3, so "a" and "-" are
                // added one by one.
                if (j + 2 < close && p[j + 1] == L'-') {
                    wchar_t hi = p[j + 2];
                    e.ranges.emplace_back(lo, hi);
                    j += 3;
                } else {
                    e.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            i = close;
        } else {
            e.ch = fold(c);
        }
        out->push_back(std::move(e));
    }
    return true;
}

bool matchOne(const Element& e, wchar_t raw, wchar_t folded) {
    switch (e.kind) {
        case Element::kOne:
            return true;
        case Element::kDigit:
            return raw >= L'0' && raw <= L'9';
        case Element::kChar:
            return e.ch == folded;
        case Element::kSet: {
            bool in = false;
            for (auto [lo, hi] : e.ranges) {
                // Ranges compare the characters as written and folded, so [a-z] takes "Q".
                if ((raw >= lo && raw <= hi) || (folded >= fold(lo) && folded <= fold(hi))) {
                    in = true;
                    break;
                }
            }
            return in != e.negated;
        }
        case Element::kAny:
            // Matches looks for a star before it calls this function, so a star never has to take
            // a character here.
            return false;
    }
    return false;
}

// One character of a pattern as a regular expression writes it: letters, digits and
// non-ASCII characters as they stand, any other ASCII character escaped.
void appendLiteral(std::wstring& out, wchar_t c) {
    // Inside a set this escapes "-" and "^" too, which leaves the "-" that LikeRegex puts between
    // two bounds as the one that means a range. Letters and digits stay bare, because a backslash
    // before them can start a class such as \d.
    if (c < 0x80 &&
        !((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) {
        out += L'\\';
    }
    out += c;
}

}  // namespace

// The anchors make the expression cover the whole value: "a*[!0-9]" becomes "^(?:A.*[^0-9])$".
// Ordinary letters come out in upper case, so the engine has to ignore case to match as
// LikePattern does. On an invalid pattern *regex is left untouched.
bool LikeRegex(std::string_view pattern, std::string* regex) {
    std::vector<Element> elements;
    if (!parse(win::FromUtf8(pattern), &elements)) return false;
    std::wstring out = L"^(?:";
    for (const Element& e : elements) {
        switch (e.kind) {
            case Element::kAny:
                out += L".*";
                break;
            case Element::kOne:
                out += L".";
                break;
            case Element::kDigit:
                out += L"[0-9]";
                break;
            case Element::kChar:
                appendLiteral(out, e.ch);
                break;
            case Element::kSet: {
                std::wstring items;
                for (auto [lo, hi] : e.ranges) {
                    if (hi < lo) continue;  // a reversed range takes no character
                    appendLiteral(items, lo);
                    if (hi != lo) {
                        items += L'-';
                        appendLiteral(items, hi);
                    }
                }
                if (items.empty()) {
                    out += e.negated ? L"." : L"(?:.^)";  // [!] takes any character, [] none
                } else {
                    out += (e.negated ? L"[^" : L"[") + items + L"]";
                }
                break;
            }
        }
    }
    out += L")$";
    *regex = win::ToUtf8(out);
    return true;
}

bool LikePattern::Compile(std::string_view pattern) {
    elements_.clear();
    valid_ = parse(win::FromUtf8(pattern), &elements_);
    // parse can fail after it has added elements, so the partial list is dropped. valid_ is still
    // needed beside the list: an empty pattern is valid, has no elements and matches just the
    // empty value.
    if (!valid_) elements_.clear();
    return valid_;
}

bool LikePattern::Matches(std::string_view value) const {
    if (!valid_) return false;
    // The value's characters in a room kept by the thread: a scan matches row after row.
    thread_local std::wstring raw;
    // UTF-8 never decodes to more units than it has bytes, so the byte count is room enough; the
    // second resize cuts the string to the units written.
    raw.resize(value.size());
    raw.resize(win::DecodeUtf8(value, raw.data()));
    // Greedy matching with a return to the last "*": every element but "*" takes exactly one
    // character, so this finds a match whenever one exists.
    size_t p = 0, v = 0;
    size_t starP = std::string::npos, starV = 0;
    // With "*b" on "bab", the first "b" matches but leaves "ab" over, so the walk returns to the
    // element after the star and lets the star take one character more, until the last "b" ends
    // both pattern and value.
    while (v < raw.size()) {
        if (p < elements_.size() && elements_[p].kind == Element::kAny) {
            starP = p++;
            starV = v;
        } else if (p < elements_.size() && matchOne(elements_[p], raw[v], fold(raw[v]))) {
            ++p;
            ++v;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            v = ++starV;
        } else {
            return false;
        }
    }
    while (p < elements_.size() && elements_[p].kind == Element::kAny) ++p;
    // Elements left over here still want a character the value no longer has, as "ab" does on "a".
    return p == elements_.size();
}

LikeResult AccessLike(std::string_view pattern, std::string_view value) {
    LikePattern compiled;
    // The compile result is checked first because Matches answers false for an invalid pattern as
    // well, which would look like a plain mismatch.
    if (!compiled.Compile(pattern)) return LikeResult::kInvalidPattern;
    return compiled.Matches(value) ? LikeResult::kMatch : LikeResult::kNoMatch;
}

}  // namespace sql
