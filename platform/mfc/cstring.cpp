/*
 * Implements the CString operations that search, cut, edit and compare text, all on the single
 * std::wstring member. Positions are brought into range before they reach the wstring calls, which
 * would throw on a start beyond the end. Character-set operations share one membership test, and
 * trimming and substring overloads funnel into one general form each. Direct writing goes through
 * GetBuffer and must be finished with ReleaseBuffer, which settles the length again.
 */
#include "platform/mfc/cstring.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/win/strings.h"

namespace mfc {
// Maps one character to exactly one, so upper-casing never changes a text's length. The result
// depends on the current C locale.
wchar_t ToUpper(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }
}  // namespace mfc

namespace {

constexpr const wchar_t* kWhiteSpace = L" \t\r\n\v\f";

int Clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

bool InSet(const wchar_t* set, wchar_t c) {
    // wcschr also finds the terminating NUL, so without the c != 0 test a NUL inside the text
    // would count as a member of every set. A null set has no members.
    return set && c != 0 && std::wcschr(set, c) != nullptr;
}

}  // namespace

// Copies exactly length characters without stopping at a NUL, so text must hold at least that
// many.
CString::CString(const wchar_t* text, int length) {
    if (text && length > 0) {
        text_.assign(text, static_cast<size_t>(length));
    }
}

CString::CString(const char* utf8) {
    if (utf8) {
        text_ = win::FromUtf8(utf8);
    }
}

void CString::Append(const wchar_t* text, int length) {
    if (text && length > 0) {
        text_.append(text, static_cast<size_t>(length));
    }
}

int CString::Compare(const wchar_t* other) const {
    int r = text_.compare(other ? other : L"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* other) const {
    const wchar_t* a = text_.c_str();
    const wchar_t* b = other ? other : L"";
    for (;; ++a, ++b) {
        wchar_t ca = mfc::ToUpper(*a);
        wchar_t cb = mfc::ToUpper(*b);
        // The terminators take part in the comparison, so the loop ends before either pointer
        // passes its text: "ab" against "ABC" compares 0 with 'C' and returns -1.
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == 0) {
            return 0;
        }
    }
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    int length = GetLength();
    // first is clamped before count, so that length - first cannot be negative. For "hello",
    // Mid(3, 10) reduces count to 2 and gives "lo"; Mid(9, 1) moves first to 5 and gives an empty
    // string.
    first = Clamp(first, 0, length);
    count = Clamp(count, 0, length - first);
    return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
    int length = GetLength();
    count = Clamp(count, 0, length);
    return Mid(length - count, count);
}

CString CString::SpanIncluding(const wchar_t* set) const {
    size_t n = 0;
    while (n < text_.size() && InSet(set, text_[n])) {
        ++n;
    }
    return CString(text_.substr(0, n));
}

// With a null or empty set nothing stops the scan and the whole text is returned; SpanIncluding
// returns an empty string in that case.
CString CString::SpanExcluding(const wchar_t* set) const {
    size_t n = 0;
    while (n < text_.size() && !InSet(set, text_[n])) {
        ++n;
    }
    return CString(text_.substr(0, n));
}

CString& CString::MakeUpper() {
    for (auto& c : text_) {
        c = mfc::ToUpper(c);
    }
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : text_) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(text_.begin(), text_.end());
    return *this;
}

int CString::Replace(wchar_t oldChar, wchar_t newChar) {
    int count = 0;
    for (auto& c : text_) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    // An empty search text would match at every position without moving pos forward, and the loop
    // would not end.
    if (!oldText || !*oldText) {
        return 0;
    }
    std::wstring_view from(oldText);
    std::wstring_view to(newText ? newText : L"");
    std::wstring out;
    int count = 0;
    size_t pos = 0;
    // Searches the unchanged text_ and collects the result in out, so inserted text is not
    // searched again and both arguments may point into this string. Matches do not overlap:
    // replacing "aa" with "b" in "aaa" gives "ba" and returns 1.
    for (;;) {
        size_t hit = text_.find(from, pos);
        if (hit == std::wstring::npos) {
            break;
        }
        out.append(text_, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
        ++count;
    }
    if (count > 0) {
        out.append(text_, pos, std::wstring::npos);
        text_ = std::move(out);
    }
    return count;
}

int CString::Remove(wchar_t c) {
    auto end = std::remove(text_.begin(), text_.end(), c);
    // std::remove only moves the kept characters forward; the count has to be taken before erase
    // drops the tail.
    int count = static_cast<int>(text_.end() - end);
    text_.erase(end, text_.end());
    return count;
}

int CString::Insert(int index, wchar_t c) {
    index = Clamp(index, 0, GetLength());
    text_.insert(static_cast<size_t>(index), 1, c);
    return GetLength();
}

int CString::Insert(int index, const wchar_t* text) {
    index = Clamp(index, 0, GetLength());
    if (text) {
        text_.insert(static_cast<size_t>(index), text);
    }
    return GetLength();
}

int CString::Delete(int index, int count) {
    int length = GetLength();
    if (index < 0) {
        index = 0;
    }
    if (count > 0 && index < length) {
        // Limits count to what follows index: Delete(4, 10) on "abcdef" removes 2 characters.
        count = Clamp(count, 0, length - index);
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    }
    return GetLength();
}

// The result is the same in either order, but trimming the right end first leaves fewer characters
// to shift when the left end is erased.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(wchar_t c) { return TrimRight(c).TrimLeft(c); }
CString& CString::Trim(const wchar_t* set) { return TrimRight(set).TrimLeft(set); }
CString& CString::TrimLeft() { return TrimLeft(kWhiteSpace); }
CString& CString::TrimRight() { return TrimRight(kWhiteSpace); }

CString& CString::TrimLeft(wchar_t c) {
    // A NUL as c makes this an empty set, so nothing is trimmed.
    const wchar_t set[2] = {c, 0};
    return TrimLeft(set);
}

CString& CString::TrimRight(wchar_t c) {
    const wchar_t set[2] = {c, 0};
    return TrimRight(set);
}

CString& CString::TrimLeft(const wchar_t* set) {
    size_t n = 0;
    while (n < text_.size() && InSet(set, text_[n])) {
        ++n;
    }
    text_.erase(0, n);
    return *this;
}

CString& CString::TrimRight(const wchar_t* set) {
    size_t n = text_.size();
    while (n > 0 && InSet(set, text_[n - 1])) {
        --n;
    }
    text_.resize(n);
    return *this;
}

int CString::Find(wchar_t c, int start) const {
    if (start < 0 || start >= GetLength()) {
        return -1;
    }
    size_t hit = text_.find(c, static_cast<size_t>(start));
    return hit == std::wstring::npos ? -1 : static_cast<int>(hit);
}

int CString::Find(const wchar_t* text, int start) const {
    // Unlike the single-character search, start may equal the length, because an empty text
    // matches there: searching "abc" for "" from 3 returns 3.
    if (!text || start < 0 || start > GetLength()) {
        return -1;
    }
    size_t hit = text_.find(text, static_cast<size_t>(start));
    return hit == std::wstring::npos ? -1 : static_cast<int>(hit);
}

int CString::ReverseFind(wchar_t c) const {
    size_t hit = text_.rfind(c);
    return hit == std::wstring::npos ? -1 : static_cast<int>(hit);
}

int CString::FindOneOf(const wchar_t* set) const {
    for (size_t i = 0; i < text_.size(); ++i) {
        if (InSet(set, text_[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs of delimiters are skipped, so no empty token is returned before the end. With "a,,b" and
// ",", start goes from 0 to 2 for "a", to 4 for "b", and then to -1.
CString CString::Tokenize(const wchar_t* tokens, int& start) const {
    if (start < 0) {
        return CString();
    }
    size_t pos = static_cast<size_t>(start);
    while (pos < text_.size() && InSet(tokens, text_[pos])) {
        ++pos;
    }
    if (pos >= text_.size()) {
        start = -1;
        return CString();
    }
    size_t end = pos;
    while (end < text_.size() && !InSet(tokens, text_[end])) {
        ++end;
    }
    start = static_cast<int>(end < text_.size() ? end + 1 : end);
    return CString(text_.substr(pos, end - pos));
}

// Growing pads the text with NULs and GetLength reports the larger size until ReleaseBuffer is
// called. The pointer must not be used after another change to the string.
wchar_t* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        text_.resize(static_cast<size_t>(minLength));
    }
    return text_.data();
}

wchar_t* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(length < 0 ? 0 : length));
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // The wstring keeps a NUL behind its last character, so wcslen stops there even if the
        // caller filled the whole buffer. A newLength beyond the current size leaves the text as
        // it is.
        text_.resize(std::wcslen(text_.c_str()));
    } else if (static_cast<size_t>(newLength) <= text_.size()) {
        text_.resize(static_cast<size_t>(newLength));
    }
}
