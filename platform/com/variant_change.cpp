// VariantChangeType: the conversion table.
//
//   from \ to      numeric(1)        VT_BOOL          VT_BSTR            VT_DATE        objects, VT_ERROR
//   VT_EMPTY       0                 VARIANT_FALSE    ""                 0              mismatch
//   VT_NULL        mismatch          mismatch         mismatch           mismatch       mismatch
//   numeric        range-checked(2)  0 -> FALSE,      decimal text(3)    range-checked  mismatch
//                                    else TRUE
//   VT_BOOL        0 or -1(4)        copy             "-1"/"0", or       0 or -1        mismatch
//                                                     "True"/"False"(5)
//   VT_BSTR        parsed(6)         "True"/"False"   copy               parsed(7)      mismatch
//                                    or a number
//   VT_DATE        as VT_R8          as VT_R8         date text(7)       copy           mismatch
//   VT_DISPATCH    its value property (DISPID_VALUE, property get) converted on, unless
//                  VARIANT_NOVALUEPROP; to VT_UNKNOWN: QueryInterface; null: mismatch
//   VT_UNKNOWN     to VT_DISPATCH: QueryInterface (mismatch when refused); null stays null
//   VT_ERROR       only to VT_ERROR
//   arrays         only to the same array type (a copy)
// Any type converts to VT_EMPTY (the result is empty), VT_EMPTY and VT_NULL to VT_NULL.
// (1) VT_I1 VT_UI1 VT_I2 VT_UI2 VT_I4 VT_UI4 VT_INT VT_UINT VT_I8 VT_UI8 VT_R4 VT_R8.
// (2) Out of the target's range: DISP_E_OVERFLOW. Real to integer rounds half to even.
// (3) Integers in decimal; VT_R4 with 7 and VT_R8 with 15 significant digits, "." as decimal
//     point, exponent as "E+20"/"E-05".
// (4) A VT_BOOL converts as its 16-bit value; to an unsigned type all bits set (VARIANT_TRUE
//     to VT_UI4 is 0xFFFFFFFF).
// (5) With VARIANT_ALPHABOOL.
// (6) Blanks around the number are ignored; an optional sign, digits, a fraction and an
//     exponent; anything else is a mismatch. Integer text converts exactly.
// (7) "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]"; years 100 to 9999.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace {

// VT_DATE counts days from 1899-12-30 as day 0. FromNum uses these two limits to refuse numbers
// outside the range.
constexpr double kMinDate = -657434.0;         // 100-01-01
constexpr double kMaxDate = 2958465.99999999;  // 9999-12-31 23:59:59

// Common form between any numeric source and any numeric target, so each source needs one reader
// (NumOf or ParseNumber) and each target one writer (FromNum). Only the member that kind selects
// is meaningful; the others stay 0. fromBool matters only when a negative value goes to an
// unsigned target.
struct Num {
    enum Kind { Int, UInt, Real } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool fromBool = false;
};

bool IsNumericType(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
            return true;
        default:
            return false;
    }
}

// The source types that NumOf can read. VT_BOOL and VT_DATE are kept out of IsNumericType but
// convert by the same route.
bool IsNumberLike(VARTYPE vt) { return IsNumericType(vt) || vt == VT_BOOL || vt == VT_DATE; }

Num NumOf(const VARIANT& v) {
    // int64_t holds each integer type here except VT_UI8, which is why only that one uses the UInt
    // kind. A type not listed falls out as integer 0, so callers test the type first.
    Num n{Num::Int};
    switch (v.vt) {
        case VT_I1:
            n.i = v.cVal;
            break;
        case VT_UI1:
            n.i = v.bVal;
            break;
        case VT_I2:
            n.i = v.iVal;
            break;
        case VT_UI2:
            n.i = v.uiVal;
            break;
        case VT_I4:
            n.i = v.lVal;
            break;
        case VT_UI4:
            n.i = v.ulVal;
            break;
        case VT_INT:
            n.i = v.intVal;
            break;
        case VT_UINT:
            n.i = v.uintVal;
            break;
        case VT_I8:
            n.i = v.llVal;
            break;
        case VT_BOOL:
            // Keeps the stored 16-bit value instead of reducing it to 0 or 1, so VARIANT_TRUE
            // becomes -1 in signed targets.
            n.i = v.boolVal;
            n.fromBool = true;
            break;
        case VT_UI8:
            n.kind = Num::UInt;
            n.u = v.ullVal;
            break;
        case VT_R4:
            n.kind = Num::Real;
            n.d = v.fltVal;
            break;
        case VT_R8:
            n.kind = Num::Real;
            n.d = v.dblVal;
            break;
        case VT_DATE:
            n.kind = Num::Real;
            n.d = v.date;
            break;
        default:
            break;
    }
    return n;
}

// Signed integer target in [lo, hi].
HRESULT ToSigned(const Num& n, int64_t lo, int64_t hi, int64_t* out) {
    switch (n.kind) {
        case Num::Int:
            if (n.i < lo || n.i > hi) return DISP_E_OVERFLOW;
            *out = n.i;
            return S_OK;
        case Num::UInt:
            // hi is never negative in the calls from FromNum, so the cast is exact; lo needs no
            // test because n.u cannot be below 0.
            if (n.u > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
            *out = static_cast<int64_t>(n.u);
            return S_OK;
        case Num::Real: {
            if (std::isnan(n.d)) return DISP_E_OVERFLOW;
            // Rounding comes before the range tests, so it decides the edge cases: 2.5 gives 2 and
            // 3.5 gives 4, while for VT_I1 127.5 becomes 128 and overflows but -128.5 becomes -128
            // and fits.
            double r = std::nearbyint(n.d);  // the default rounding mode: half to even
            // Casting a double that int64_t cannot hold is undefined, so the range is tested
            // first. The upper bound is 2^63 with a strict "<" because INT64_MAX itself has no
            // exact double. Infinities fail here as well.
            if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
            int64_t v = static_cast<int64_t>(r);
            if (v < lo || v > hi) return DISP_E_OVERFLOW;
            *out = v;
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// Unsigned integer target in [0, hi].
HRESULT ToUnsigned(const Num& n, uint64_t hi, uint64_t* out) {
    switch (n.kind) {
        case Num::Int:
            if (n.i < 0) {
                // The mask cuts the sign-extended value to the target's width: -1 & 0xFF gives 255
                // for VT_UI1. A plain integer -1 overflows instead.
                if (n.fromBool) {  // a VT_BOOL keeps its bits: -1 is all bits set
                    *out = static_cast<uint64_t>(n.i) & hi;
                    return S_OK;
                }
                return DISP_E_OVERFLOW;
            }
            if (static_cast<uint64_t>(n.i) > hi) return DISP_E_OVERFLOW;
            *out = static_cast<uint64_t>(n.i);
            return S_OK;
        case Num::UInt:
            if (n.u > hi) return DISP_E_OVERFLOW;
            *out = n.u;
            return S_OK;
        case Num::Real: {
            if (std::isnan(n.d)) return DISP_E_OVERFLOW;
            double r = std::nearbyint(n.d);
            // The test sees the rounded value: -0.5 rounds to -0.0, which passes as 0, while -0.6
            // rounds to -1 and overflows.
            if (!(r >= 0.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
            uint64_t v = static_cast<uint64_t>(r);
            if (v > hi) return DISP_E_OVERFLOW;
            *out = v;
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// Integers beyond 2^53 may lose their low digits here, for example 9007199254740993 becomes
// 9007199254740992. Integer targets avoid this by reading i or u directly.
double RealOf(const Num& n) {
    switch (n.kind) {
        case Num::Int:
            return static_cast<double>(n.i);
        case Num::UInt:
            return static_cast<double>(n.u);
        case Num::Real:
            return n.d;
    }
    return 0;
}

// Writes the value member first and the tag last, only on success, so after a failure out still
// carries the tag it came with. The narrowing casts lose nothing because ToSigned and ToUnsigned
// have already held the value to the target's limits.
HRESULT FromNum(const Num& n, VARTYPE vt, VARIANT* out) {
    int64_t s = 0;
    uint64_t u = 0;
    HRESULT hr = S_OK;
    switch (vt) {
        case VT_I1:
            if (SUCCEEDED(hr = ToSigned(n, INT8_MIN, INT8_MAX, &s)))
                out->cVal = static_cast<CHAR>(s);
            break;
        case VT_I2:
            if (SUCCEEDED(hr = ToSigned(n, INT16_MIN, INT16_MAX, &s)))
                out->iVal = static_cast<SHORT>(s);
            break;
        case VT_I4:
            if (SUCCEEDED(hr = ToSigned(n, INT32_MIN, INT32_MAX, &s)))
                out->lVal = static_cast<LONG>(s);
            break;
        case VT_INT:
            if (SUCCEEDED(hr = ToSigned(n, INT32_MIN, INT32_MAX, &s)))
                out->intVal = static_cast<INT>(s);
            break;
        case VT_I8:
            if (SUCCEEDED(hr = ToSigned(n, INT64_MIN, INT64_MAX, &s))) out->llVal = s;
            break;
        case VT_UI1:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT8_MAX, &u))) out->bVal = static_cast<BYTE>(u);
            break;
        case VT_UI2:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT16_MAX, &u))) out->uiVal = static_cast<USHORT>(u);
            break;
        case VT_UI4:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT32_MAX, &u))) out->ulVal = static_cast<ULONG>(u);
            break;
        case VT_UINT:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT32_MAX, &u))) out->uintVal = static_cast<UINT>(u);
            break;
        case VT_UI8:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT64_MAX, &u))) out->ullVal = u;
            break;
        case VT_R4: {
            double d = RealOf(n);
            // Only finite values can overflow, 1e39 for example; infinities and NaN pass through
            // to the float unchanged.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
            out->dblVal = RealOf(n);
            break;
        case VT_DATE: {
            double d = RealOf(n);
            // Written as a negated "inside the range" so that NaN, for which both comparisons are
            // false, is refused too.
            if (!(d >= kMinDate && d <= kMaxDate)) return DISP_E_OVERFLOW;
            out->date = d;
            break;
        }
        case VT_BOOL: {
            // Tests the source value itself, without rounding, so 0.2 is TRUE although it would
            // round to integer 0. NaN compares unequal to 0 and is TRUE as well.
            bool nonzero = n.kind == Num::Int    ? n.i != 0
                           : n.kind == Num::UInt ? n.u != 0
                                                 : n.d != 0.0;
            out->boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(hr)) out->vt = vt;
    return hr;
}

// ---- Text ----

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string FormatReal(double d, int digits) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal point stays "." whatever the process has
    // set. General format drops trailing zeros and picks the exponent form by size: with 15 digits
    // 0.5 gives "0.5" and 1e20 gives "1e+20", which the loop below turns into "1E+20".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, digits);
    std::string s(buffer, r.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

// Days since 1970-01-01 for a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end. That keeps month offsets the same in all years.
    y -= m <= 2;
    // Rounds toward minus infinity for negative years, where plain division would round toward 0
    // and make yoe negative. yoe is thus in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March to July add up to 153 days, and the lengths repeat from August, so this integer
    // formula gives the days before a month. January is month 10 counted from March: (153 * 10 +
    // 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 =
    // 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step with the same March-based year and 400-year eras.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
    // count as the next year. For doe 135080: (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kDaysTo1899 = -25569;  // 1899-12-30 in days since 1970-01-01

std::string FormatDate(double date) {
    double day = std::trunc(date);
    // The time of day is the size of the fraction, also before day 0: -1.25 splits into day -1 and
    // 21600 seconds, printed as "1899-12-29 06:00:00".
    int64_t seconds = std::llround(std::fabs(date - day) * 86400.0);
    int64_t days = static_cast<int64_t>(day);
    if (seconds >= 86400) {  // rounded up into the next day (away from day 0)
        seconds -= 86400;
        days += date < 0 ? -1 : 1;
    }
    char buffer[40];
    std::string out;
    // Day 0 with a time is shown as a time alone, so 0.5 gives "12:00:00". With no time either,
    // the date must still appear or the text would be empty: 0.0 gives "1899-12-30".
    if (days != 0 || seconds == 0) {
        int64_t y;
        unsigned m, d;
        CivilFromDays(days + kDaysTo1899, &y, &m, &d);
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
        out = buffer;
    }
    if (seconds != 0) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld",
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

// Expects a type that has a text form; Coerce turns away arrays, objects, VT_NULL and VT_ERROR
// before calling. On success the caller owns *out.
HRESULT ToBstr(const VARIANT& v, USHORT flags, BSTR* out) {
    std::string text;
    switch (v.vt) {
        case VT_EMPTY:
            // Leaves the text empty, so the result is an allocated string of length 0 and not a
            // null BSTR.
            break;
        case VT_BOOL:
            if (flags & VARIANT_ALPHABOOL)
                text = v.boolVal ? "True" : "False";
            else
                text = std::to_string(v.boolVal);
            break;
        case VT_R4:
            text = FormatReal(v.fltVal, 7);
            break;
        case VT_R8:
            text = FormatReal(v.dblVal, 15);
            break;
        case VT_DATE:
            text = FormatDate(v.date);
            break;
        // Needs its own case because NumOf puts VT_UI8 in u, while the default branch prints i.
        case VT_UI8:
            text = std::to_string(v.ullVal);
            break;
        default: {
            Num n = NumOf(v);
            text = std::to_string(n.i);
            break;
        }
    }
    std::wstring wide = Widen(text);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The text with blanks trimmed, in ASCII; false when it holds anything else.
bool TrimmedAscii(BSTR b, std::string* out) {
    std::wstring_view text = com::View(b);
    size_t first = text.find_first_not_of(L" \t");
    // Text of blanks alone succeeds as an empty string; ParseNumber and ParseDate then report the
    // mismatch.
    if (first == std::wstring_view::npos) {
        out->clear();
        return true;
    }
    size_t last = text.find_last_not_of(L" \t");
    out->clear();
    for (wchar_t c : text.substr(first, last - first + 1)) {
        // Refusing wider characters first keeps the cast to char below exact, and stops an
        // embedded null from entering the parsers.
        if (c <= 0 || c > 0x7E) return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

// Parses a decimal number; integer text is exact.
HRESULT ParseNumber(const std::string& s, Num* n) {
    // Checks the whole grammar by hand before std::from_chars converts. from_chars alone would
    // also take "inf" and "nan", would refuse a leading "+", and would stop quietly at trailing
    // text.
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    size_t digits = 0, fracDigits = 0;
    // Start after the sign, so the conversions below see only a magnitude and the sign is applied
    // afterwards.
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    bool integer = true;
    if (i < s.size() && s[i] == '.') {
        integer = false;
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." alone does not.
    if (digits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return DISP_E_TYPEMISMATCH;
    }
    if (i != s.size()) return DISP_E_TYPEMISMATCH;
    if (integer) {
        uint64_t magnitude = 0;
        auto r = std::from_chars(s.data() + start, s.data() + s.size(), magnitude);
        if (r.ec == std::errc()) {
            if (!negative) {
                // Int is preferred whenever the value fits, and UInt is kept for the upper half of
                // the 64-bit range: "9223372036854775807" is Int, "9223372036854775808" is UInt.
                if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
                    *n = Num{Num::Int};
                    n->i = static_cast<int64_t>(magnitude);
                } else {
                    *n = Num{Num::UInt};
                    n->u = magnitude;
                }
                return S_OK;
            }
            if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
                *n = Num{Num::Int};
                // INT64_MIN gets its own branch because its magnitude, 2^63, has no positive
                // int64_t to negate.
                n->i = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                           ? INT64_MIN
                           : -static_cast<int64_t>(magnitude);
                return S_OK;
            }
        }
        // Too large for 64 bits: fall through to a real, which overflows any integer target.
    }
    double d = 0;
    auto r = std::from_chars(s.data() + start, s.data() + s.size(), d);
    if (r.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double overflows every target; too small reads as 0.
        if (!negativeExponent) return DISP_E_OVERFLOW;
        d = 0.0;
    } else if (r.ec != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    *n = Num{Num::Real};
    n->d = negative ? -d : d;
    return S_OK;
}

// Folds only a, and only ASCII letters, so b must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Reads at most maxDigits and leaves further digits for the caller's next check, which is how
// "123:00" fails: 12 is read and "3" is not a colon. The callers ask for 4 digits at most, so v
// cannot overflow. On failure *i may have moved but *out is unwritten.
bool ReadUnsigned(const std::string& s, size_t* i, size_t minDigits, size_t maxDigits, unsigned* out) {
    size_t start = *i;
    unsigned v = 0;
    while (*i < s.size() && *i - start < maxDigits && s[*i] >= '0' && s[*i] <= '9')
        v = v * 10 + static_cast<unsigned>(s[(*i)++] - '0');
    if (*i - start < minDigits) return false;
    *out = v;
    return true;
}

bool ParseTime(const std::string& s, size_t* i, double* fraction) {
    unsigned h, m, sec = 0;
    // The hour may have one digit, but minutes and seconds need two: "7:30" is accepted and "7:5"
    // is not. The index is tested before s[*i] is read.
    if (!ReadUnsigned(s, i, 1, 2, &h) || *i >= s.size() || s[*i] != ':') return false;
    ++*i;
    if (!ReadUnsigned(s, i, 2, 2, &m)) return false;
    if (*i < s.size() && s[*i] == ':') {
        ++*i;
        if (!ReadUnsigned(s, i, 2, 2, &sec)) return false;
    }
    // Hour 24 is refused, so the fraction stays below 1 and cannot spill into the next day.
    // Success says nothing about text left after the time; the callers compare i with the size.
    if (h > 23 || m > 59 || sec > 59) return false;
    *fraction = (h * 3600.0 + m * 60.0 + sec) / 86400.0;
    return true;
}

HRESULT ParseDate(const std::string& s, double* out) {
    size_t i = 0;
    double fraction = 0;
    // A colon at index 1 or 2 can only be a time, because a date has its four year digits there.
    // The value is the bare fraction, on day 0: "06:00" gives 0.25.
    if (s.size() >= 3 && (s[1] == ':' || s[2] == ':')) {
        if (!ParseTime(s, &i, &fraction) || i != s.size()) return DISP_E_TYPEMISMATCH;
        *out = fraction;
        return S_OK;
    }
    unsigned y, m, d;
    // The order of the tests matters: the length is checked before s[i++] reads the separator and
    // steps over it.
    if (!ReadUnsigned(s, &i, 4, 4, &y) || i >= s.size() || s[i++] != '-')
        return DISP_E_TYPEMISMATCH;
    if (!ReadUnsigned(s, &i, 1, 2, &m) || i >= s.size() || s[i++] != '-')
        return DISP_E_TYPEMISMATCH;
    if (!ReadUnsigned(s, &i, 1, 2, &d)) return DISP_E_TYPEMISMATCH;
    if (i < s.size()) {
        if (s[i++] != ' ') return DISP_E_TYPEMISMATCH;
        while (i < s.size() && s[i] == ' ') ++i;
        if (!ParseTime(s, &i, &fraction) || i != s.size()) return DISP_E_TYPEMISMATCH;
    }
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. February is listed with 29 days, and the leap
    // test below refuses the 29th in other years: 1900-02-29 fails, 2000-02-29 passes.
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return DISP_E_TYPEMISMATCH;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return DISP_E_TYPEMISMATCH;
    // Comes after the calendar checks, so "0099-01-01" is an overflow while "0099-02-30" is still
    // a mismatch.
    if (y < 100) return DISP_E_OVERFLOW;
    double days = static_cast<double>(DaysFromCivil(y, m, d) - kDaysTo1899);
    // Before day 0 the time of day still counts forward from midnight: -1.25 is 1899-12-29 06:00.
    *out = days < 0 ? days - fraction : days + fraction;
    return S_OK;
}

HRESULT FromBstr(BSTR b, VARTYPE vt, VARIANT* out) {
    std::string s;
    if (!TrimmedAscii(b, &s)) return DISP_E_TYPEMISMATCH;
    // Dates have a parser of their own, so number text such as "2.5" is a mismatch for VT_DATE,
    // although the number 2.5 converts.
    if (vt == VT_DATE) {
        double d;
        HRESULT hr = ParseDate(s, &d);
        if (FAILED(hr)) return hr;
        out->vt = VT_DATE;
        out->date = d;
        return S_OK;
    }
    // The two words are tried first; other text goes on as a number, so "2" is TRUE, "0.0" is
    // FALSE and "yes" is a mismatch.
    if (vt == VT_BOOL) {
        if (EqualsNoCase(s, "true") || EqualsNoCase(s, "false")) {
            out->vt = VT_BOOL;
            out->boolVal = EqualsNoCase(s, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Num n{Num::Int};
    HRESULT hr = ParseNumber(s, &n);
    if (FAILED(hr)) return hr;
    return FromNum(n, vt, out);
}

// Declared ahead because FromDispatch and Coerce call each other.
HRESULT Coerce(VARIANT* out, const VARIANT& in, USHORT flags, VARTYPE vt, int depth);

HRESULT FromDispatch(VARIANT* out, const VARIANT& in, USHORT flags, VARTYPE vt, int depth) {
    // Handled before the flag test, since QueryInterface reads no property and VARIANT_NOVALUEPROP
    // does not concern it. A null pointer gives a null VT_UNKNOWN, not a mismatch.
    if (vt == VT_UNKNOWN) {
        out->vt = VT_UNKNOWN;
        out->punkVal = nullptr;
        if (in.pdispVal == nullptr) return S_OK;
        return SUCCEEDED(in.pdispVal->QueryInterface(IID_IUnknown,
                                                     reinterpret_cast<void**>(&out->punkVal)))
                   ? S_OK
                   : DISP_E_TYPEMISMATCH;
    }
    if ((flags & VARIANT_NOVALUEPROP) || in.pdispVal == nullptr || depth > 0 || (vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The owning type frees the property's value on each return below; Coerce copies out what it
    // needs.
    com::Variant value;
    HRESULT hr = in.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    // The object's own error code is not passed on: any failure to deliver a usable value becomes
    // a mismatch. A by-reference value is refused because Coerce reads union members directly and
    // follows no pointers.
    if (FAILED(hr) || !com::IsValidVariantType(value.vt) || (value.vt & VT_BYREF))
        return DISP_E_TYPEMISMATCH;
    // An object as the value would call for another property read, and only one is made per
    // conversion.
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    return Coerce(out, value, flags, vt, depth + 1);
}

HRESULT Coerce(VARIANT* out, const VARIANT& in, USHORT flags, VARTYPE vt, int depth) {
    // REQUIRES: out is VT_EMPTY and in is not by reference. Equal types are settled first, so an
    // object converted to VT_DISPATCH gains a reference without a property read, and array to the
    // same array goes through VariantCopy, which also checks the element type. On failure out may
    // already carry a tag, so the caller clears it.
    if (vt == in.vt) return VariantCopy(out, &in);
    if (vt == VT_EMPTY) return S_OK;  // out is already empty
    if (vt == VT_NULL) {
        // VT_NULL to VT_NULL has been copied above, which leaves VT_EMPTY as the only accepted
        // source.
        if (in.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if ((in.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    switch (in.vt) {
        case VT_NULL:
        case VT_ERROR:
            return DISP_E_TYPEMISMATCH;
        case VT_DISPATCH:
            return FromDispatch(out, in, flags, vt, depth);
        case VT_UNKNOWN:
            if (vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            out->vt = VT_DISPATCH;
            // Null first, so that clearing out after a refused QueryInterface has nothing to
            // release.
            out->pdispVal = nullptr;
            if (in.punkVal == nullptr) return S_OK;
            return SUCCEEDED(in.punkVal->QueryInterface(IID_IDispatch,
                                                        reinterpret_cast<void**>(&out->pdispVal)))
                       ? S_OK
                       : DISP_E_TYPEMISMATCH;
        default:
            break;
    }
    // Placed after the switch because object sources have their own routes to these targets; what
    // is left here is empty, numbers, text and dates.
    if (vt == VT_ERROR || vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        BSTR b = nullptr;
        HRESULT hr = ToBstr(in, flags, &b);
        if (FAILED(hr)) return hr;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }
    if (in.vt == VT_BSTR) return FromBstr(in.bstrVal, vt, out);
    // An empty source acts as integer 0, which gives 0, VARIANT_FALSE or day 0 depending on the
    // target.
    if (in.vt == VT_EMPTY) return FromNum(Num{Num::Int}, vt, out);
    if (IsNumberLike(in.vt)) return FromNum(NumOf(in), vt, out);
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!com::IsValidVariantType(src->vt) || !com::IsValidVariantType(vt) || (vt & VT_BYREF))
        return E_INVALIDARG;
    // Read a by-reference source through its pointer (one VARIANT level, then its value).
    VARIANT view = *src;
    // Unlike VariantCopyInd, the inner variant may itself be by reference: VT_BYREF | VT_VARIANT
    // leading to VT_BYREF | VT_I4 is read through both pointers, the second one below. A second
    // VT_BYREF | VT_VARIANT is refused, which also rules out endless chains.
    if (view.vt == (VT_BYREF | VT_VARIANT)) {
        if (view.pvarVal == nullptr) return E_INVALIDARG;
        view = *view.pvarVal;
        if (!com::IsValidVariantType(view.vt) || view.vt == (VT_BYREF | VT_VARIANT))
            return E_INVALIDARG;
    }
    if (view.vt & VT_BYREF) {
        if (view.byref == nullptr) return E_INVALIDARG;
        VARTYPE base = view.vt & ~VT_BYREF;
        // Kept apart because byref shares the union's storage with the value about to be copied
        // in.
        void* from = view.byref;
        view.vt = base;
        // Copies the bits only, so view borrows the source's string, object or array and must not
        // be cleared. Coerce makes the copies or new references that result will own.
        std::memcpy(com::ValueAddress(view, base), from,
                    (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : com::ValueSize(base));
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Coerce(&result, view, flags, vt, 0);
    if (FAILED(hr)) {
        // Needed because a failed conversion can leave a tag in result, as when QueryInterface is
        // refused.
        VariantClear(&result);
        return hr;
    }
    hr = VariantClear(dest);  // also when dest is src: its value was copied into result
    // A locked array in dest ends up here: dest keeps its value, and the finished result is freed
    // because nobody else owns it.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}
