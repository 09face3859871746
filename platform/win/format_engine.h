// The engine behind win::FormatV and mfc::Format: it walks a wide printf-style format, parses
// each conversion by the Windows C runtime's rules and renders its value. Where the values come
// from is the caller's: a FormatSource reads them from a va_list or from a typed list.
// platform/win/format.h and platform/mfc/format.h state what each form promises; call those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

// The size prefix of a conversion: none, "hh", "h", "l", "I32", "ll"/"I64"/"j", "I"/"z"/"t",
// "L", "w". "l" and "I32" are both 32 bits; only "l" makes %C and %S wide.
enum class FormatSize {
    kNone,
    kChar,
    kShort,
    kLong32,
    kInt32,
    kLong64,
    kPointer,
    kLongDouble,
    kWide
};

struct FormatSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none
    FormatSize size = FormatSize::kNone;
    wchar_t conversion = 0;

    // Whether %c/%C and %s/%S take narrow text: with "h", or upper case without "l" or "w".
    bool NarrowText() const;
};

// What a conversion takes.
enum class FormatClass {
    kPercent,
    kSigned,
    kUnsigned,
    kPointer,
    kFloat,
    kChar,
    kText,
    kCount,
    kUnknown
};
FormatClass ClassOf(wchar_t conversion);

// What a source gives for one conversion; kNone prints nothing.
struct FormatValue {
    enum class Kind { kNone, kInteger, kDouble, kText, kNullText };
    Kind kind = Kind::kNone;
    uint64_t bits = 0;  // kInteger, signed values sign-extended; cut to the conversion's size
    double d = 0;
    std::wstring_view text;  // kText

    static FormatValue Integer(uint64_t bits) { return {Kind::kInteger, bits, 0, {}}; }
    static FormatValue Double(double d) { return {Kind::kDouble, 0, d, {}}; }
    static FormatValue Text(std::wstring_view text) { return {Kind::kText, 0, 0, text}; }
    static FormatValue NullText() { return {Kind::kNullText, 0, 0, {}}; }
};

// The arguments of one formatting call, taken in order.
class FormatSource {
public:
    // The argument of a "*" width or precision.
    virtual int Star() = 0;
    // The argument of a conversion of class kSigned to kCount. A kText view stays valid until
    // the next call.
    virtual FormatValue Next(const FormatSpec& spec) = 0;

protected:
    ~FormatSource() = default;
};

// What an unknown conversion prints: the conversion as written ("%5y"), or its character ("y").
enum class UnknownConversion { kAsWritten, kCharacter };

// Appends `format` to `out` with its conversions filled from `source`. A conversion cut off by
// the end of the format is copied as it stands.
void AppendFormat(std::wstring& out, std::wstring_view format, FormatSource& source,
                  UnknownConversion unknown);

}  // namespace win
