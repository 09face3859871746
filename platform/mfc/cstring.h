// CString: the wide text class of Corvasin's MFC-style code.
//
// Promised behaviour (the members the merge engine and its wizard use, with MFC's meaning):
// - A value type over std::wstring; it converts to const wchar_t* (the text stays valid
//   until the string is changed or destroyed). Narrow text given to it is UTF-8.
// - Indexes are wchar_t positions; out-of-range arguments are clamped as MFC clamps them
//   (Mid, Left, Right, Delete, Insert) and never read outside the text. GetAt and SetAt of
//   an index outside the text are the caller's error (checked by assert).
// - Compare is by code unit, CompareNoCase by the code units after upper-casing (towupper).
// - Format follows mfc::Format (MSVC rules, type-safe); a CString argument stands for %s.
// - Trim, TrimLeft, TrimRight without argument remove white space (space, tab, CR, LF, VT,
//   FF).
#pragma once

#include <cassert>
#include <compare>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mfc/format.h"

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : text_(text ? text : L"") {}
    CString(const wchar_t* text, int length);
    CString(wchar_t c, int repeat = 1) : text_(repeat > 0 ? static_cast<size_t>(repeat) : 0, c) {}
    CString(const std::wstring& text) : text_(text) {}
    CString(std::wstring&& text) : text_(std::move(text)) {}
    explicit CString(std::wstring_view text) : text_(text) {}
    CString(const char* utf8);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const wchar_t* text) {
        text_ = text ? text : L"";
        return *this;
    }
    CString& operator=(wchar_t c) {
        text_.assign(1, c);
        return *this;
    }
    CString& operator=(const std::wstring& text) {
        text_ = text;
        return *this;
    }

    operator const wchar_t*() const { return text_.c_str(); }
    const wchar_t* GetString() const { return text_.c_str(); }
    const std::wstring& str() const { return text_; }
    std::wstring_view view() const { return text_; }

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    wchar_t GetAt(int index) const {
        assert(index >= 0 && index < GetLength());
        return text_[static_cast<size_t>(index)];
    }
    void SetAt(int index, wchar_t c) {
        assert(index >= 0 && index < GetLength());
        text_[static_cast<size_t>(index)] = c;
    }
    wchar_t operator[](int index) const { return GetAt(index); }

    CString& operator+=(const CString& other) {
        text_ += other.text_;
        return *this;
    }
    CString& operator+=(const wchar_t* text) {
        if (text) {
            text_ += text;
        }
        return *this;
    }
    CString& operator+=(wchar_t c) {
        text_ += c;
        return *this;
    }
    CString& operator+=(const std::wstring& text) {
        text_ += text;
        return *this;
    }
    void Append(const wchar_t* text) { *this += text; }
    void Append(const wchar_t* text, int length);
    void AppendChar(wchar_t c) { text_ += c; }

    int Compare(const wchar_t* other) const;
    int CompareNoCase(const wchar_t* other) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const wchar_t* set) const;
    CString SpanExcluding(const wchar_t* set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    int Replace(wchar_t oldChar, wchar_t newChar);
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    int Remove(wchar_t c);
    int Insert(int index, wchar_t c);
    int Insert(int index, const wchar_t* text);
    int Delete(int index, int count = 1);

    CString& Trim();
    CString& Trim(wchar_t c);
    CString& Trim(const wchar_t* set);
    CString& TrimLeft();
    CString& TrimLeft(wchar_t c);
    CString& TrimLeft(const wchar_t* set);
    CString& TrimRight();
    CString& TrimRight(wchar_t c);
    CString& TrimRight(const wchar_t* set);

    int Find(wchar_t c, int start = 0) const;
    int Find(const wchar_t* text, int start = 0) const;
    int ReverseFind(wchar_t c) const;
    int FindOneOf(const wchar_t* set) const;
    // The next token at or after start, delimited by any character of tokens; start moves
    // behind it, or becomes -1 (with an empty result) when no token is left.
    CString Tokenize(const wchar_t* tokens, int& start) const;

    template <class... Args>
    void Format(const wchar_t* format, const Args&... args) {
        text_ = mfc::Format(format ? format : L"", args...);
    }
    template <class... Args>
    void AppendFormat(const wchar_t* format, const Args&... args) {
        text_ += mfc::Format(format ? format : L"", args...);
    }

    // A writable buffer of at least minLength characters; ReleaseBuffer(-1) ends the text at
    // its first NUL, ReleaseBuffer(n) at n characters.
    wchar_t* GetBuffer(int minLength = 0);
    wchar_t* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    friend CString operator+(const CString& a, const CString& b) {
        return CString(a.text_ + b.text_);
    }
    friend CString operator+(const CString& a, const wchar_t* b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const wchar_t* a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, wchar_t b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(wchar_t a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }

    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
    friend bool operator==(const wchar_t* a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
    friend bool operator!=(const wchar_t* a, const CString& b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }
    friend bool operator<(const CString& a, const wchar_t* b) { return a.Compare(b) < 0; }
    friend bool operator<(const wchar_t* a, const CString& b) { return b.Compare(a) > 0; }
    friend bool operator>(const CString& a, const CString& b) { return b < a; }
    friend bool operator<=(const CString& a, const CString& b) { return !(b < a); }
    friend bool operator>=(const CString& a, const CString& b) { return !(a < b); }

private:
    std::wstring text_;
};

namespace mfc {
// Upper-cases one character (towupper).
wchar_t ToUpper(wchar_t c);
}  // namespace mfc

template <>
struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept {
        return std::hash<std::wstring>()(s.str());
    }
};
