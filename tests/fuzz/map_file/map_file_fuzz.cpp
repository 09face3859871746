// Fuzz target. The first byte chooses:
// - even: the rest is a map file. The parse must end; its listing, trimmed line by line, must
//   parse back without messages to the same table, vendor and catalog-number maps (for input
//   without NUL characters, which the listing's texts cannot carry), and mapInUse must
//   follow the maps.
// - odd: the rest is a text, a NUL byte and a pattern list (UTF-8). The matcher must answer in
//   bounded time; on short inputs its answer must equal that of a plain recursive matcher
//   written from the pattern rules.
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "merge/map_file.h"
#include "merge/merge_manager.h"
#include "merge/wildcard.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {

// --- the reference matcher: exponential, so only for short inputs -----------------------

locale_t ctype() {
    // Created once and kept for the process, so the class tests in ref give the same answers
    // whatever locale the process runs under.
    static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l;
}

struct RefSet {
    bool closed = false;
    bool negated = false;
    size_t end = 0;  // index after "]"
    std::vector<std::pair<wchar_t, wchar_t>> ranges;
    std::vector<wchar_t> members;
};

// Reads a bracket set up to its closing "]". If the pattern runs out first, closed stays false and
// ref treats the set as matching nothing.
RefSet refSet(const std::wstring& p, size_t i) {  // i: after "["
    RefSet s;
    if (i < p.size() && p[i] == L'~') {
        s.negated = true;
        ++i;
    }
    // Reads one set character and moves j past it. A backquote makes the next character literal,
    // so "`]" puts "]" in the set; a backquote that ends the pattern stands for itself.
    auto member = [&](size_t& j) {
        if (p[j] == L'`' && j + 1 < p.size()) {
            j += 2;
            return p[j - 1];
        }
        return p[j++];
    };
    // A "]" in first place is a member, also after "~": "[]a]" holds "]" and "a", and end is 4.
    bool first = true;
    while (i < p.size()) {
        if (p[i] == L']' && !first) {
            s.closed = true;
            s.end = i + 1;
            return s;
        }
        first = false;
        wchar_t low = member(i);
        // A "-" just before "]" is an ordinary member, so "[a-]" holds "a" and "-" and no range.
        if (i + 1 < p.size() && p[i] == L'-' && p[i + 1] != L']') {
            ++i;
            s.ranges.emplace_back(low, member(i));
        } else {
            s.members.push_back(low);
        }
    }
    return s;
}

// True if the text from t on matches the pattern from i on, both to their very ends. Each branch
// consumes its pattern element and recurses on the rest.
bool ref(const std::wstring& s, size_t t, const std::wstring& p, size_t i, bool ic) {
    if (i == p.size()) return t == s.size();
    wchar_t c = p[i];
    if (c == L'*') {
        while (i < p.size() && p[i] == L'*') ++i;
        // k runs up to s.size() inclusive because a star may also take nothing or the whole tail.
        for (size_t k = t; k <= s.size(); ++k) {
            if (ref(s, k, p, i, ic)) return true;
        }
        return false;
    }
    if (c == L' ') {
        // A run of n spaces takes the entire run of spaces in the text, which must hold at least
        // n. Nothing is given back: " ?" does not match two spaces, since both are consumed and
        // "?" finds no character.
        size_t j = i;
        while (j < p.size() && p[j] == L' ') ++j;
        size_t e = t;
        while (e < s.size() && s[e] == L' ') ++e;
        return e - t >= j - i && ref(s, e, p, j, ic);
    }
    if (c == L'[') {
        RefSet set = refSet(p, i + 1);
        if (!set.closed || t == s.size()) return false;
        bool in = false;
        for (wchar_t m : set.members) in = in || charsEqual(m, s[t], ic);
        // Ranges compare character codes and ignore ic, unlike single members: "[a-c]" rejects "B"
        // even when ic is true.
        for (auto [a, b] : set.ranges) in = in || (a <= s[t] && s[t] <= b);
        return in != set.negated && ref(s, t + 1, p, set.end, ic);
    }
    // From here on each element needs one character; stars and spaces had to come first because a
    // star can still match at the end of the text.
    if (t == s.size()) return false;
    wint_t ch = wint_t(s[t]);
    switch (c) {
        case L'?':
            return ref(s, t + 1, p, i + 1, ic);
        case L'#':
            return iswdigit_l(ch, ctype()) && ref(s, t + 1, p, i + 1, ic);
        case L'@':
            return iswalpha_l(ch, ctype()) && ref(s, t + 1, p, i + 1, ic);
        case L'.':
            return !iswalnum_l(ch, ctype()) && ref(s, t + 1, p, i + 1, ic);
        case L'`':
            if (i + 1 < p.size())
                return charsEqual(p[i + 1], s[t], ic) && ref(s, t + 1, p, i + 2, ic);
            return charsEqual(c, s[t], ic) && ref(s, t + 1, p, i + 1, ic);
        default:
            return charsEqual(c, s[t], ic) && ref(s, t + 1, p, i + 1, ic);
    }
}

// True as soon as one pattern of the list matches; a leading "~" inverts its own pattern only.
// Brackets do not protect a comma, so "[a,b]" splits into "[a" and "b]".
bool refList(const std::wstring& text, const std::wstring& list, bool ic) {
    size_t start = 0, backquotes = 0;
    for (size_t i = 0;; ++i) {
        if (i == list.size() || (list[i] == L',' && backquotes % 2 == 0)) {
            std::wstring pattern = list.substr(start, i - start);
            bool match = !pattern.empty() && pattern[0] == L'~'
                             ? !ref(text, 0, pattern.substr(1), 0, ic)
                             : ref(text, 0, pattern, 0, ic);
            if (match) return true;
            if (i == list.size()) return false;
            start = i + 1;
        }
        // Counts the backquotes directly before the next character. An odd count escapes a comma:
        // "a`,b" is one pattern, while "a``,b" is two.
        backquotes = list[i] == L'`' ? backquotes + 1 : 0;
    }
}

void fuzzMatcher(const std::string& bytes) {
    size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return;
    std::wstring text = win::FromUtf8(bytes.substr(0, nul));
    std::wstring list = win::FromUtf8(bytes.substr(nul + 1));
    // The matcher gets C strings and would stop at a NUL that refList reads past, so the two
    // answers could not be compared.
    if (text.find(L'\0') != std::wstring::npos || list.find(L'\0') != std::wstring::npos) return;
    for (bool ic : {false, true}) {
        bool got = matchWildcardList(text.c_str(), list.c_str(), ic);
        // The matcher runs on input of any length so that a hang shows; only the comparison is
        // limited, because ref is exponential.
        if (text.size() <= 12 && list.size() <= 12 && got != refList(text, list, ic)) abort();
    }
}

// --- the parser and its listing ----------------------------------------------------------

// A private scratch file, removed when the process ends.
char scratchName[] = "/tmp/qor_map_fuzz_XXXXXX";

// mkstemp writes the final name into scratchName, so it must run once only; later calls return the
// same path.
std::string scratchFile() {
    static const bool made = [] {
        int fd = mkstemp(scratchName);
        if (fd < 0) abort();
        close(fd);
        std::atexit([] { unlink(scratchName); });
        return true;
    }();
    (void)made;
    return scratchName;
}

using Catalog = std::map<std::wstring, std::map<std::wstring, std::vector<std::wstring>>>;

// Copies the item texts out of their pointers, so that comparing two managers compares content. A
// section without items still gets an entry and counts.
Catalog catalog(const CDbMergeManager& m) {
    Catalog out;
    for (const auto& [name, items] : m.catalogNumberMap) {
        auto& section = out[name.str()];
        for (const auto& [key, item] : items->items()) {
            section[key.str()] = {item->key0.str(),  item->key1.str(),   item->key2.str(),
                                  item->key3.str(),  item->value0.str(), item->value1.str(),
                                  item->value2.str()};
        }
    }
    return out;
}

int parse(CDbMergeManager& m, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // parseMapFile reads them.
    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << bytes;
    m.options.mapFile = win::LinuxPathToWindows(scratchFile()).c_str();
    return m.parseMapFile();
}

void fuzzParser(const std::string& bytes) {
    // Both managers survive from input to input, so each parse starts with whatever the previous
    // one left in them.
    static CDbMergeManager first(false, false, false, false, false, CString(), false);
    static CDbMergeManager second(false, false, false, false, false, CString(), false);
    if (parse(first, bytes) != 1) abort();
    if (first.mapInUse != (!first.tableMap.empty() || !first.catalogNumberMap.empty())) abort();
    for (const auto& [table, entry] : first.fieldMap) {
        std::map<int, int> inverse;
        for (auto [from, to] : entry) {
            // Each field map must be a permutation of positive numbers: {1:2, 2:1} passes, {1:2}
            // fails because 2 is no key, and {1:2, 2:2} fails because 2 is reached twice.
            if (from <= 0 || entry.count(to) == 0 || !inverse.emplace(to, from).second) abort();
        }
    }
    if (bytes.find('\0') != std::string::npos) return;
    CStringArray lines;
    first.getMapAsString(lines);
    std::string listing;
    for (const CString& line : lines) {
        CString trimmed = line;
        trimmed.Trim();
        listing += win::ToUtf8(trimmed.str()) + "\n";
    }
    if (parse(second, listing) != 1) abort();
    if (second.tableMap != first.tableMap || second.vendorMap != first.vendorMap ||
        catalog(second) != catalog(first)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Must come before data[0] is read and before size - 1, which would wrap around for an empty
    // input.
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        fuzzMatcher(bytes);
    } else {
        fuzzParser(bytes);
    }
    return 0;
}
