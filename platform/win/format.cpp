#include "platform/win/format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/win/format_engine.h"
#include "platform/win/strings.h"

namespace win {
namespace {

// Narrow text in the system is UTF-8.
std::wstring widen(const char* s, int precision) {
    size_t length = std::strlen(s);
    // A precision bounds what is read as well as what is printed.
    if (precision >= 0) length = strnlen(s, size_t(precision) * 4);
    return FromUtf8(std::string_view(s, length));
}

// The arguments of a va_list, read with the types the conversions name.
class ListSource final : public FormatSource {
public:
    explicit ListSource(va_list& args) : args_(args) {}

    int Star() override { return va_arg(args_, int); }

    FormatValue Next(const FormatSpec& spec) override {
        const bool wide64 = spec.size == FormatSize::kLong64;
        const bool pointer = spec.size == FormatSize::kPointer;
        switch (ClassOf(spec.conversion)) {
            case FormatClass::kSigned:
                return FormatValue::Integer(uint64_t(wide64    ? va_arg(args_, long long)
                                                     : pointer ? va_arg(args_, intptr_t)
                                                               : va_arg(args_, int)));
            case FormatClass::kUnsigned:
                return FormatValue::Integer(wide64    ? va_arg(args_, unsigned long long)
                                            : pointer ? va_arg(args_, uintptr_t)
                                                      : va_arg(args_, unsigned));
            case FormatClass::kPointer:
                return FormatValue::Integer(reinterpret_cast<uintptr_t>(va_arg(args_, void*)));
            case FormatClass::kFloat:
                return FormatValue::Double(va_arg(args_, double));
            case FormatClass::kChar:
                return FormatValue::Integer(uint64_t(va_arg(args_, int)));
            case FormatClass::kText:
                return text(spec);
            default:  // "%n"
                (void)va_arg(args_, void*);
                return {};
        }
    }

private:
    FormatValue text(const FormatSpec& spec) {
        if (spec.NarrowText()) {
            const char* s = va_arg(args_, const char*);
            if (s == nullptr) return FormatValue::NullText();
            widened_ = widen(s, spec.precision);
            return FormatValue::Text(widened_);
        }
        const wchar_t* s = va_arg(args_, const wchar_t*);
        if (s == nullptr) return FormatValue::NullText();
        return FormatValue::Text(std::wstring_view(s, spec.precision >= 0
                                                          ? wcsnlen(s, size_t(spec.precision))
                                                          : std::wcslen(s)));
    }

    va_list& args_;
    std::wstring widened_;
};

}  // namespace

void AppendFormatV(std::wstring& out, const wchar_t* format, va_list ap) {
    if (format == nullptr) return;
    va_list args;
    va_copy(args, ap);
    ListSource source(args);
    AppendFormat(out, format, source, UnknownConversion::kAsWritten);
    va_end(args);
}

std::wstring FormatV(const wchar_t* format, va_list args) {
    std::wstring out;
    AppendFormatV(out, format, args);
    return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatV(format, args);
    va_end(args);
    return out;
}

namespace {

std::wstring strftimeOne(const wchar_t* format, const std::tm* time) {
    wchar_t small[256];
    size_t n = std::wcsftime(small, 256, format, time);
    if (n > 0) return std::wstring(small, n);
    // Zero means empty or too long: retry with more room, up to a bound.
    for (size_t room = 1024; room <= 65536; room *= 4) {
        std::wstring big(room, L'\0');
        n = std::wcsftime(big.data(), room, format, time);
        if (n > 0) return big.substr(0, n);
    }
    return std::wstring();
}

void dropLeadingZeros(std::wstring& s) {
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == L'0') ++i;
    s.erase(0, i);
}

}  // namespace

std::wstring FormatTime(const wchar_t* format, const std::tm* time) {
    std::wstring out;
    if (format == nullptr || time == nullptr) return out;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        if (p[1] == 0) {
            out += L'%';
            break;
        }
        bool alt = false;
        if (p[1] == L'#') {
            alt = true;
            ++p;
            if (p[1] == 0) {
                out += L"%#";
                break;
            }
        }
        const wchar_t conv = p[1];
        ++p;
        if (alt && conv == L'x') {
            out += strftimeOne(L"%A, %B ", time);
            std::wstring day = strftimeOne(L"%d", time);
            dropLeadingZeros(day);
            out += day + strftimeOne(L", %Y", time);
            continue;
        }
        if (alt && conv == L'c') {
            out += FormatTime(L"%#x %H:%M:%S", time);
            continue;
        }
        const wchar_t one[3] = {L'%', conv, 0};
        std::wstring piece = strftimeOne(one, time);
        if (alt && std::wcschr(L"dHIjmMSUwWyY", conv) != nullptr) dropLeadingZeros(piece);
        out += piece;
    }
    return out;
}

}  // namespace win
