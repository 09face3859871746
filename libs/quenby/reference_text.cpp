/*
 * Advances the number or letter run of a text by a signed step count. AdvanceReference finds the
 * run, hands it to AdvanceNumber or AdvanceLetters and puts the text around it back; incrementStr
 * copies the result into a caller's buffer. Numbers are handled as digit strings and so have no
 * upper limit, while letter runs are turned into a 64-bit value.
 */
#include "libs/quenby/reference_text.h"

#include <algorithm>
#include <cstdint>

namespace quenby {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsUpper(wchar_t c) { return c >= L'A' && c <= L'Z'; }
bool IsLower(wchar_t c) { return c >= L'a' && c <= L'z'; }
bool IsLetter(wchar_t c) { return IsUpper(c) || IsLower(c); }

// Decimal digits (most significant first) of a non-negative count.
std::wstring Digits(unsigned long long n) {
    std::wstring s;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        s.push_back(static_cast<wchar_t>(L'0' + n % 10));
        n /= 10;
    } while (n != 0);
    std::reverse(s.begin(), s.end());
    return s;
}

std::wstring StripZeros(std::wstring s) {
    size_t first = s.find_first_not_of(L'0');
    if (first == std::wstring::npos) return L"0";
    return s.substr(first);
}

// a + b on decimal digit strings.
std::wstring AddDigits(const std::wstring& a, const std::wstring& b) {
    std::wstring out;
    int carry = 0;
    // Works from the last digit; the test on carry adds a leading digit when one is left over, as
    // in 99 + 1 = 100.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - L'0';
        if (i < b.size()) d += b[b.size() - 1 - i] - L'0';
        out.push_back(static_cast<wchar_t>(L'0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// a - b on decimal digit strings without leading zeros; 0 when b > a.
std::wstring SubDigits(const std::wstring& a, const std::wstring& b) {
    // With equal lengths, comparing as text is comparing as numbers. Leading zeros would break
    // this, so the caller strips them first.
    if (a.size() < b.size() || (a.size() == b.size() && a < b)) return L"0";
    std::wstring out;
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - L'0') - borrow;
        if (i < b.size()) d -= b[b.size() - 1 - i] - L'0';
        borrow = d < 0;
        if (d < 0) d += 10;
        out.push_back(static_cast<wchar_t>(L'0' + d));
    }
    std::reverse(out.begin(), out.end());
    // The loop yields as many digits as a has: 100 - 1 gives "099", which becomes "99".
    return StripZeros(out);
}

std::wstring AdvanceNumber(std::wstring_view run, long long steps) {
    std::wstring value = StripZeros(std::wstring(run));
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive value
    // does not fit that type.
    unsigned long long magnitude = steps < 0 ? 0ull - static_cast<unsigned long long>(steps) : steps;
    value = steps < 0 ? SubDigits(value, Digits(magnitude)) : AddDigits(value, Digits(magnitude));
    if (run.size() > 1 && run[0] == L'0' && value.size() < run.size()) {
        value.insert(0, run.size() - value.size(), L'0');
    }
    return value;
}

constexpr size_t kMaxLetters = 12;  // 26^12 fits into 63 bits

std::wstring AdvanceLetters(std::wstring_view run, long long steps) {
    bool lower = IsLower(run.back());
    // Bijective base 26: "A" = 1, "Z" = 26, "AA" = 27.
    long long value = 0;
    // "AZ" gives 1 * 26 + 26 = 52. The run must not be empty and must hold ASCII letters only.
    for (wchar_t c : run) value = value * 26 + (IsLower(c) ? c - L'a' : c - L'A') + 1;
    if (steps < 0) {
        // Tests for a result below 1 without forming the sum, which could overflow.
        value = steps < -value + 1 ? 1 : value + steps;
    } else {
        value = steps > INT64_MAX - value ? INT64_MAX : value + steps;
    }
    std::wstring out;
    while (value > 0) {
        // Digits run from 1 to 26, hence the - 1 before both divisions: 53 gives "A" and leaves 2,
        // which gives "B", so the text is "BA".
        long long d = (value - 1) % 26;
        out.push_back(static_cast<wchar_t>((lower ? L'a' : L'A') + d));
        value = (value - 1) / 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

std::wstring AdvanceReference(std::wstring_view text, long long steps) {
    size_t end = text.size();
    while (end > 0 && !IsDigit(text[end - 1])) --end;
    // Digits take precedence wherever they stand; letters are tried only when the text has none.
    if (end > 0) {
        size_t begin = end;
        while (begin > 0 && IsDigit(text[begin - 1])) --begin;
        std::wstring out(text.substr(0, begin));
        out += AdvanceNumber(text.substr(begin, end - begin), steps);
        out += text.substr(end);
        return out;
    }
    end = text.size();
    while (end > 0 && !IsLetter(text[end - 1])) --end;
    if (end == 0) return std::wstring(text);
    size_t begin = end;
    while (begin > 0 && end - begin < kMaxLetters && IsLetter(text[begin - 1])) --begin;
    std::wstring out(text.substr(0, begin));
    out += AdvanceLetters(text.substr(begin, end - begin), steps);
    out += text.substr(end);
    return out;
}

bool incrementStr(const wchar_t* text, int steps, wchar_t* buffer, size_t bufferLength) {
    if (buffer == nullptr || bufferLength == 0) return false;
    // Cleared before text is read, so text must not start at buffer.
    buffer[0] = L'\0';
    if (text == nullptr) return false;
    std::wstring result = AdvanceReference(text, steps);
    // One place is kept for the null: a result of 3 characters in a buffer of 3 stores 2 and
    // returns false.
    size_t n = std::min(result.size(), bufferLength - 1);
    std::copy_n(result.data(), n, buffer);
    buffer[n] = L'\0';
    return n == result.size();
}

}  // namespace quenby
