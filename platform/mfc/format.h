// printf-style formatting of wide text by the rules of the Windows C runtime, type-safe.
//
// Promised behaviour:
// - Conversions: %s %ls %ws take wide text (CString, std::wstring, const wchar_t*); %S and %hs
//   narrow text (UTF-8 here); %c a wide character, %C and %hc a narrow one; %d %i %u %o %x
//   %X integers; %e %E %f %F %g %G %a %A doubles; %p a pointer as 16 upper-case hex digits;
//   %% a percent sign. Flags "-+ #0", width and precision (also "*"), as the C runtime does.
// - Integer sizes are Windows': no modifier and "l" are 32 bits (so "%ld" prints a LONG),
//   "h" 16, "hh" 8, "ll", "I64", "I", "z", "t", "j" 64 bits. An argument wider than its
//   conversion is cut to the conversion's size, as the C runtime would read it.
// - A missing argument or one of the wrong kind (text for %d, a number for %s) prints
//   nothing for that conversion; "%n" prints nothing. A null wide or narrow pointer for %s
//   prints "(null)". Formatting never reads beyond its arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace mfc {

// One argument of a formatting call. Text is referenced, not copied: a FormatArg lives only
// for the duration of the call it was made for.
struct FormatArg {
    enum class Kind { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer, kNullText };
    Kind kind = Kind::kSigned;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::wstring_view wide;
    std::string_view narrow;
    const void* pointer = nullptr;

    FormatArg(bool v) : kind(Kind::kSigned), i(v ? 1 : 0) {}
    FormatArg(char v) : kind(Kind::kSigned), i(v) {}
    FormatArg(wchar_t v) : kind(Kind::kUnsigned), u(static_cast<uint32_t>(v)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
                                            !std::is_same_v<T, wchar_t> && !std::is_same_v<T, bool>,
                                        int> = 0>
    FormatArg(T v) : kind(Kind::kSigned), i(static_cast<int64_t>(v)) {}
    template <class T,
              std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind(Kind::kUnsigned), u(static_cast<uint64_t>(v)) {}
    template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(double v) : kind(Kind::kDouble), d(v) {}
    FormatArg(float v) : kind(Kind::kDouble), d(v) {}
    FormatArg(const wchar_t* v) : kind(v ? Kind::kWide : Kind::kNullText), wide(v ? v : L"") {}
    FormatArg(wchar_t* v) : FormatArg(static_cast<const wchar_t*>(v)) {}
    FormatArg(const std::wstring& v) : kind(Kind::kWide), wide(v) {}
    FormatArg(std::wstring_view v) : kind(Kind::kWide), wide(v) {}
    FormatArg(const char* v) : kind(v ? Kind::kNarrow : Kind::kNullText), narrow(v ? v : "") {}
    FormatArg(char* v) : FormatArg(static_cast<const char*>(v)) {}
    FormatArg(const std::string& v) : kind(Kind::kNarrow), narrow(v) {}
    FormatArg(std::string_view v) : kind(Kind::kNarrow), narrow(v) {}
    FormatArg(const void* v) : kind(Kind::kPointer), pointer(v) {}
    FormatArg(void* v) : kind(Kind::kPointer), pointer(v) {}
};

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args);

template <class... Args>
std::wstring Format(std::wstring_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(format, list);
    }
}

}  // namespace mfc
