// Field values: the stored form of each DAO type (field_types.h) and the variant DAO gives it.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>

#include "platform/dao/internal.h"
#include "platform/win/strings.h"

namespace dao::detail {
namespace {

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, so a year runs from March and the leap day
    // falls at its end, where it shifts no other month.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1, where
    // plain division would give 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February 11; the unsigned sum wraps to the right value. (153 *
    // month + 2) / 5 is the number of days before that month: 31 for April (1), 61 for May (2),
    // 275 for December (9).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1899-12-30: era 4, day 109511 of the era, so 584388 + 109511 - 719468 = -25569, the value of
    // kOleEpoch.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would be 400, a year too
    // many.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula of DaysFromCivil: day 304 of the year gives month 9, then 304 - 275
    // + 1 = 30 and 9 + 3 = 12, so December 30. January and February get their year back in the
    // last line.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The OLE date 0 is 1899-12-30.
const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

// [[noreturn]] on these two lets a function such as TextOf end in a branch without a return value.
[[noreturn]] void Conversion(const CString& source) { ThrowDao(3421, source); }
[[noreturn]] void Overflow(const CString& source) { ThrowDao(3349, source); }

// The text must be a number from end to end, apart from blanks around it: "12 " passes, "12a" and
// an empty text do not. wcstod also reads "inf" and "nan" and turns 1e999 into infinity, which the
// isfinite test refuses. On failure *out is left alone.
bool ParseNumber(const std::wstring& text, double* out) {
    std::wstring t = text;
    while (!t.empty() && std::iswspace(static_cast<wint_t>(t.back()))) {
        t.pop_back();
    }
    size_t b = 0;
    while (b < t.size() && std::iswspace(static_cast<wint_t>(t[b]))) {
        ++b;
    }
    t = t.substr(b);
    if (t.empty()) {
        return false;
    }
    wchar_t* end = nullptr;
    double v = std::wcstod(t.c_str(), &end);
    if (!end || *end != 0 || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

// The numeric value of a variant, when it has one.
bool NumberOf(const COleVariant& v, double* out) {
    // True counts as -1, as DAO stores it. A currency holds ten-thousandths, so 12345 gives
    // 1.2345. A VT_I8 beyond 2^53 may lose its last digits in the double, which is why FromVariant
    // takes that kind separately. Null, empty and binary variants have no number.
    switch (v.vt) {
        case VT_BOOL:
            *out = v.boolVal ? -1 : 0;
            return true;
        case VT_UI1:
            *out = v.bVal;
            return true;
        case VT_I2:
            *out = v.iVal;
            return true;
        case VT_I4:
            *out = v.lVal;
            return true;
        case VT_I8:
            *out = static_cast<double>(v.llVal);
            return true;
        case VT_R4:
            *out = v.fltVal;
            return true;
        case VT_R8:
            *out = v.dblVal;
            return true;
        case VT_DATE:
            *out = v.date;
            return true;
        case VT_CY:
            *out = static_cast<double>(v.cyVal.int64) / 10000.0;
            return true;
        case VT_BSTR:
            return ParseNumber(v.bstrVal, out);
        default:
            return false;
    }
}

std::string NumberText(double d) {
    // Whole numbers are written without exponent or decimal point. The limit also keeps the cast
    // in range: infinity equals its own floor but fails the second test. From 1e15 on the %.15g
    // form takes over and gives "1e+15".
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// Integers go straight to text and not through a double, so a VT_I8 keeps all its digits. A kind
// without a text form, such as a byte array, ends in 3421.
std::string TextOf(const COleVariant& v, const CString& source) {
    switch (v.vt) {
        case VT_BSTR:
            return win::ToUtf8(v.bstrVal);
        case VT_BOOL:
            return v.boolVal ? "True" : "False";
        case VT_UI1:
            return std::to_string(v.bVal);
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_I8:
            return std::to_string(v.llVal);
        case VT_R4:
            return NumberText(v.fltVal);
        case VT_R8:
            return NumberText(v.dblVal);
        case VT_CY:
            return NumberText(static_cast<double>(v.cyVal.int64) / 10000.0);
        case VT_DATE:
            return DateText(v.date);
        default:
            Conversion(source);
    }
}

// *ok tells a real 0 from a failure, as both return 0. Nulls, blobs and texts that are no number
// fail.
double ValueAsDouble(const sql::Value& value, bool* ok) {
    *ok = true;
    if (auto* i = std::get_if<int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    if (auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    if (auto* s = std::get_if<std::string>(&value)) {
        double d = 0;
        if (ParseNumber(win::FromUtf8(*s), &d)) {
            return d;
        }
    }
    *ok = false;
    return 0;
}

}  // namespace

std::string DateText(double oleDate) {
    double days = std::floor(oleDate);
    double fraction = std::fabs(oleDate - days);
    // OLE dates before 1899-12-30 count the time forward from the day's start.
    if (oleDate < 0 && oleDate != days) {
        // For -1.25 this gives day -1 and fraction 0.25, so 1899-12-29 06:00:00; the floor taken
        // above would have given day -2 and 18:00.
        days = std::ceil(oleDate);
        fraction = std::fabs(oleDate - days);
    }
    int64_t seconds = std::llround(fraction * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds and rounds to
    // 86400. It is held at 23:59:59, since 24:00:00 is a time that ParseDate refuses.
    if (seconds >= 86400) {
        seconds = 86399;
    }
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(static_cast<int64_t>(days) + kOleEpoch, &y, &m, &d);
    char buf[48];
    // Midnight is written as the date alone, so a stored text without a time means 00:00:00;
    // ParseDate reads it back so.
    if (seconds == 0) {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y),
                      m, d, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    }
    return buf;
}

bool ParseDate(std::string_view text, double* oleDate) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::string t(text);
    int n = 0;
    // %n notes how many characters were read and does not count towards the 3. The date form is
    // tried first; a time such as "06:00:00" fails it at the first colon and goes on to the second
    // form.
    if (std::sscanf(t.c_str(), "%d-%d-%d%n", &y, &mo, &d, &n) == 3) {
        std::string rest = t.substr(static_cast<size_t>(n));
        if (!rest.empty()) {
            int n2 = 0;
            // The blank in the format matches any run of white space, or none. n2 must reach the
            // end of the rest, so "2024-01-05 06:00:00x" is refused, as is a rest of blanks alone.
            if (std::sscanf(rest.c_str(), " %d:%d:%d%n", &h, &mi, &s, &n2) != 3 ||
                static_cast<size_t>(n2) != rest.size()) {
                return false;
            }
        }
    } else if (std::sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &s, &n) == 3 &&
               static_cast<size_t>(n) == t.size()) {
        // A time alone belongs to OLE day 0, which leaves just the fraction: "06:00:00" gives
        // 0.25.
        y = 1899;
        mo = 12;
        d = 30;
    } else {
        return false;
    }
    // Must come before the casts below, which would turn a negative month or day into a huge
    // unsigned number. *oleDate is not written when this fails.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59) {
        return false;
    }
    double days = static_cast<double>(
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kOleEpoch);
    // Before day 0 the fraction is subtracted, the reverse of what DateText does: "1899-12-29
    // 06:00:00" gives -1 - 0.25 = -1.25.
    double fraction = (h * 3600 + mi * 60 + s) / 86400.0;
    *oleDate = days >= 0 ? days + fraction : days - fraction;
    return true;
}

COleVariant ToVariant(const sql::Value& value, int16_t type) {
    // Nulls leave here, whatever the type. The text lambda below relies on that: once text,
    // integer and double are ruled out, it takes the value for a blob.
    if (std::holds_alternative<std::monostate>(value)) {
        return COleVariant::Null();
    }
    auto text = [&]() -> std::wstring {
        if (auto* s = std::get_if<std::string>(&value)) {
            return win::FromUtf8(*s);
        }
        if (auto* i = std::get_if<int64_t>(&value)) {
            return std::to_wstring(*i);
        }
        if (auto* d = std::get_if<double>(&value)) {
            return win::FromUtf8(NumberText(*d));
        }
        auto& b = std::get<sql::Blob>(value);
        // Each byte becomes one character; the bytes are not decoded as UTF-8.
        return std::wstring(b.begin(), b.end());
    };
    bool ok = false;
    switch (type) {
        case dbText:
        case dbMemo:
        case dbChar:
        case dbGUID:
            return COleVariant(text());
        case dbBinary:
        case dbVarBinary:
        case dbLongBinary:
            // Blobs and texts give their bytes. A number has none and drops out of the switch to
            // the text form at the end.
            if (auto* b = std::get_if<sql::Blob>(&value)) {
                return COleVariant::Binary(*b);
            }
            if (auto* s = std::get_if<std::string>(&value)) {
                return COleVariant::Binary(std::vector<BYTE>(s->begin(), s->end()));
            }
            break;
        case dbDate:
        case dbTime:
        case dbTimeStamp: {
            double d = 0;
            // Stored dates are texts. A bare number is taken as an OLE date, and a text that does
            // not parse is returned as it stands by the last line.
            if (auto* s = std::get_if<std::string>(&value); s && ParseDate(*s, &d)) {
                return COleVariant::Date(d);
            }
            if (auto* f = std::get_if<double>(&value)) {
                return COleVariant::Date(*f);
            }
            if (auto* i = std::get_if<int64_t>(&value)) {
                return COleVariant::Date(static_cast<double>(*i));
            }
            break;
        }
        default: {
            double d = ValueAsDouble(value, &ok);
            if (!ok) {
                break;
            }
            // Guards the casts below: a value that is out of range or not whole is not cut to fit.
            // 300 in a dbByte column leaves both switches and comes back as the text "300".
            auto integral = [&](double lo, double hi) {
                return d >= lo && d <= hi && d == std::floor(d);
            };
            switch (type) {
                case dbBoolean:
                    // Any number but 0 is true, so a 1 reads the same as the -1 that FromVariant
                    // writes.
                    return COleVariant::Bool(d != 0);
                case dbByte:
                    if (integral(0, 255)) {
                        return COleVariant(static_cast<BYTE>(d));
                    }
                    break;
                case dbInteger:
                    if (integral(-32768, 32767)) {
                        return COleVariant(static_cast<short>(d));
                    }
                    break;
                case dbLong:
                    if (auto* i = std::get_if<int64_t>(&value);
                        i && *i >= std::numeric_limits<int32_t>::min() &&
                        *i <= std::numeric_limits<int32_t>::max()) {
                        return COleVariant(static_cast<LONG>(*i));
                    }
                    if (integral(-2147483648.0, 2147483647.0)) {
                        return COleVariant(static_cast<LONG>(d));
                    }
                    break;
                case dbBigInt:
                    // A stored integer skips the double, which cannot hold every whole number
                    // beyond 2^53: 9007199254740993 would come back as 9007199254740992.
                    if (auto* i = std::get_if<int64_t>(&value)) {
                        return COleVariant::Int64(*i);
                    }
                    return COleVariant::Int64(static_cast<int64_t>(d));
                case dbCurrency:
                    // The variant counts ten-thousandths, so 1.2345 becomes 12345. Rounding is
                    // needed because the product may fall just beside the whole number.
                    return COleVariant::Currency(std::llround(d * 10000.0));
                case dbSingle:
                    return COleVariant(static_cast<float>(d));
                default:
                    return COleVariant(d);
            }
        }
    }
    // A value the column's type cannot hold (a table made by another tool): its text.
    return COleVariant(text());
}

sql::Value FromVariant(const COleVariant& v, const FieldDef& f, const CString& source) {
    // Null and empty variants are stored as null for every field type, before anything of f is
    // looked at.
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
        return std::monostate{};
    }
    switch (f.type) {
        case dbText:
        case dbMemo:
        case dbChar:
        case dbGUID: {
            if (v.vt == (VT_ARRAY | VT_UI1)) {
                Conversion(source);
            }
            std::string t = TextOf(v, source);
            // A variant's own text counts as its UTF-8 read back would (ToUtf8 writes every
            // character that is no scalar value as U+FFFD, one unit, as Utf16Length counts it).
            if ((f.type == dbText || f.type == dbChar) && f.size > 0 &&
                (v.vt == VT_BSTR ? win::Utf16Length(v.bstrVal) : win::Utf16Length(win::FromUtf8(t))) >
                    static_cast<size_t>(f.size)) {
                // Sizes count UTF-16 units, so a character outside the basic plane takes two and
                // does not fit a field of size 1. A size of 0 sets no limit, and dbMemo and dbGUID
                // are not measured.
                ThrowDao(3163, source);
            }
            return t;
        }
        case dbBinary:
        case dbVarBinary:
        case dbLongBinary: {
            sql::Blob b;
            if (v.vt == (VT_ARRAY | VT_UI1)) {
                b = v.parray;
            } else if (v.vt == VT_BSTR) {
                // A text is stored as its UTF-8 bytes, and the size below is counted in those
                // bytes, not in characters.
                std::string t = win::ToUtf8(v.bstrVal);
                b.assign(t.begin(), t.end());
            } else {
                Conversion(source);
            }
            if (f.type != dbLongBinary && f.size > 0 && b.size() > static_cast<size_t>(f.size)) {
                ThrowDao(3163, source);
            }
            return b;
        }
        case dbDate:
        case dbTime:
        case dbTimeStamp: {
            double d = 0;
            // A text must be a date as ParseDate reads it: "45000" gives 3421, while the number
            // 45000 is taken as an OLE date.
            if (v.vt == VT_BSTR) {
                if (!ParseDate(win::ToUtf8(v.bstrVal), &d)) {
                    Conversion(source);
                }
            } else if (!NumberOf(v, &d)) {
                Conversion(source);
            }
            // Written anew and not kept as given, so one moment has one stored form: "2024-1-5"
            // becomes "2024-01-05", and "06:00:00" becomes "1899-12-30 06:00:00".
            return DateText(d);
        }
        default:
            break;
    }
    double d = 0;
    if (v.vt == VT_BSTR) {
        std::wstring t = v.bstrVal;
        // These words count for dbBoolean alone, in upper or lower case. Other text falls through
        // to the number test, so "1" is still true, while "TRUE" for a dbLong field gives 3421.
        if (f.type == dbBoolean) {
            std::wstring u;
            for (wchar_t ch : t) {
                u += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
            }
            if (u == L"TRUE" || u == L"YES" || u == L"ON") {
                return int64_t{-1};
            }
            if (u == L"FALSE" || u == L"NO" || u == L"OFF") {
                return int64_t{0};
            }
        }
        if (!ParseNumber(t, &d)) {
            Conversion(source);
        }
    } else if (v.vt == VT_I8 && (f.type == dbBigInt || f.type == dbLong)) {
        // This branch keeps 64-bit integers out of the double, so they are stored exactly; the
        // cost is that dbLong needs its own range check here.
        if (f.type == dbLong && (v.llVal < INT32_MIN || v.llVal > INT32_MAX)) {
            Overflow(source);
        }
        return static_cast<int64_t>(v.llVal);
    } else if (!NumberOf(v, &d)) {
        Conversion(source);
    }
    auto whole = [&](double lo, double hi) -> sql::Value {
        // Rounds before the range check, with halves going to the even number in the default
        // rounding mode: 2.5 gives 2 and 3.5 gives 4. For dbByte 255.4 is stored as 255, while
        // 255.5 rounds to 256 and gives 3349.
        double r = std::nearbyint(d);
        if (r < lo || r > hi) {
            Overflow(source);
        }
        return static_cast<int64_t>(r);
    };
    switch (f.type) {
        case dbBoolean:
            return int64_t{d != 0 ? -1 : 0};
        case dbByte:
            return whole(0, 255);
        case dbInteger:
            return whole(-32768, 32767);
        case dbLong:
            return whole(-2147483648.0, 2147483647.0);
        case dbBigInt:
            // The bounds lie a little inside the int64 range, whose largest value has no exact
            // double and would round up to 2^63, which the cast in whole cannot take.
            return whole(-9.2e18, 9.2e18);
        case dbSingle:
            // Must precede the cast, since converting a double beyond the range of float is
            // undefined.
            if (std::fabs(d) > std::numeric_limits<float>::max()) {
                Overflow(source);
            }
            // The detour through float stores the value a Single can hold, not the finer double
            // that was given.
            return static_cast<double>(static_cast<float>(d));
        case dbCurrency:
            // Keeps four decimals: 1.23456 becomes 12345.6, rounds to 12346 and is stored as
            // 1.2346.
            return std::nearbyint(d * 10000.0) / 10000.0;
        default:
            return d;
    }
}

}  // namespace dao::detail
