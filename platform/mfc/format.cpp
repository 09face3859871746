#include "platform/mfc/format.h"

#include <cstdio>
#include <string>

#include "platform/win/strings.h"

namespace mfc {
namespace {

enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPtr };

struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::kDefault;
    bool narrowText = false;  // h or S/C: the argument is narrow
    bool wideText = false;    // l or w
    wchar_t conversion = 0;
};

void Pad(std::wstring& out, std::wstring_view text, const Directive& spec) {
    bool left = spec.flags.find('-') != std::string::npos;
    bool zero = !left && spec.flags.find('0') != std::string::npos;
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t fill = width > text.size() ? width - text.size() : 0;
    if (!left) {
        out.append(fill, zero ? L'0' : L' ');
    }
    out.append(text);
    if (left) {
        out.append(fill, L' ');
    }
}

std::string NarrowDirective(const Directive& spec, const char* length, char conversion) {
    std::string s = "%" + spec.flags;
    if (spec.width >= 0) {
        s += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        s += "." + std::to_string(spec.precision);
    }
    s += length;
    s += conversion;
    return s;
}

std::wstring RunSnprintf(const std::string& spec, auto value) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    if (n < 0) {
        return {};
    }
    if (static_cast<size_t>(n) < sizeof buffer) {
        return std::wstring(buffer, buffer + n);
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return std::wstring(big.begin(), big.end());
}

bool IntegerValue(const FormatArg& arg, uint64_t* bits) {
    switch (arg.kind) {
        case FormatArg::Kind::kSigned:
            *bits = static_cast<uint64_t>(arg.i);
            return true;
        case FormatArg::Kind::kUnsigned:
            *bits = arg.u;
            return true;
        default:
            return false;
    }
}

void FormatInteger(std::wstring& out, const FormatArg& arg, const Directive& spec) {
    uint64_t bits = 0;
    if (!IntegerValue(arg, &bits)) {
        return;
    }
    bool isSigned = spec.conversion == L'd' || spec.conversion == L'i';
    char conv = static_cast<char>(spec.conversion == L'i' ? L'd' : spec.conversion);
    std::string s = NarrowDirective(spec, "ll", conv);
    switch (spec.size) {
        case Size::kChar:
            if (isSigned) {
                out += RunSnprintf(s, static_cast<long long>(static_cast<int8_t>(bits)));
            } else {
                out += RunSnprintf(s, static_cast<unsigned long long>(static_cast<uint8_t>(bits)));
            }
            return;
        case Size::kShort:
            if (isSigned) {
                out += RunSnprintf(s, static_cast<long long>(static_cast<int16_t>(bits)));
            } else {
                out += RunSnprintf(s, static_cast<unsigned long long>(static_cast<uint16_t>(bits)));
            }
            return;
        case Size::kDefault:
        case Size::kLong:
            if (isSigned) {
                out += RunSnprintf(s, static_cast<long long>(static_cast<int32_t>(bits)));
            } else {
                out += RunSnprintf(s, static_cast<unsigned long long>(static_cast<uint32_t>(bits)));
            }
            return;
        case Size::kLongLong:
        case Size::kPtr:
            if (isSigned) {
                out += RunSnprintf(s, static_cast<long long>(bits));
            } else {
                out += RunSnprintf(s, static_cast<unsigned long long>(bits));
            }
            return;
    }
}

void FormatDouble(std::wstring& out, const FormatArg& arg, const Directive& spec) {
    double value = 0;
    if (arg.kind == FormatArg::Kind::kDouble) {
        value = arg.d;
    } else if (arg.kind == FormatArg::Kind::kSigned) {
        value = static_cast<double>(arg.i);  // the C runtime would misread; we do not
    } else if (arg.kind == FormatArg::Kind::kUnsigned) {
        value = static_cast<double>(arg.u);
    } else {
        return;
    }
    out += RunSnprintf(NarrowDirective(spec, "", static_cast<char>(spec.conversion)), value);
}

void FormatText(std::wstring& out, const FormatArg& arg, const Directive& spec) {
    std::wstring converted;
    std::wstring_view text;
    switch (arg.kind) {
        case FormatArg::Kind::kWide:
            text = arg.wide;
            break;
        case FormatArg::Kind::kNarrow:
            converted = win::FromUtf8(arg.narrow);
            text = converted;
            break;
        case FormatArg::Kind::kNullText:
            text = L"(null)";
            break;
        default:
            return;
    }
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
        text = text.substr(0, static_cast<size_t>(spec.precision));
    }
    Pad(out, text, spec);
}

void FormatChar(std::wstring& out, const FormatArg& arg, const Directive& spec) {
    uint64_t bits = 0;
    if (!IntegerValue(arg, &bits)) {
        return;
    }
    wchar_t c = spec.narrowText ? static_cast<wchar_t>(static_cast<unsigned char>(bits))
                                : static_cast<wchar_t>(bits & 0xFFFF);
    Pad(out, std::wstring_view(&c, 1), spec);
}

void FormatPointer(std::wstring& out, const FormatArg& arg, const Directive& spec) {
    uint64_t bits = 0;
    if (arg.kind == FormatArg::Kind::kPointer) {
        bits = reinterpret_cast<uintptr_t>(arg.pointer);
    } else if (!IntegerValue(arg, &bits)) {
        return;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(bits));
    std::wstring text(buffer, buffer + 16);
    Pad(out, text, spec);
}

}  // namespace

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args) {
    std::wstring out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (size_t p = 0; p < format.size(); ++p) {
        wchar_t c = format[p];
        if (c != L'%') {
            out += c;
            continue;
        }
        if (p + 1 < format.size() && format[p + 1] == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        Directive spec;
        size_t q = p + 1;
        while (q < format.size() && std::wstring_view(L"-+ #0").find(format[q]) != std::wstring_view::npos) {
            if (spec.flags.find(static_cast<char>(format[q])) == std::string::npos) {
                spec.flags += static_cast<char>(format[q]);
            }
            ++q;
        }
        if (q < format.size() && format[q] == L'*') {
            const FormatArg* a = take();
            uint64_t bits = 0;
            if (a && IntegerValue(*a, &bits)) {
                int w = static_cast<int32_t>(bits);
                if (w < 0) {
                    spec.flags += '-';
                    w = -w;
                }
                spec.width = w;
            }
            ++q;
        } else {
            while (q < format.size() && format[q] >= L'0' && format[q] <= L'9') {
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[q] - L'0');
                if (spec.width > 100000) {
                    spec.width = 100000;
                }
                ++q;
            }
        }
        if (q < format.size() && format[q] == L'.') {
            ++q;
            spec.precision = 0;
            if (q < format.size() && format[q] == L'*') {
                const FormatArg* a = take();
                uint64_t bits = 0;
                if (a && IntegerValue(*a, &bits)) {
                    int v = static_cast<int32_t>(bits);
                    spec.precision = v < 0 ? -1 : v;
                }
                ++q;
            } else {
                while (q < format.size() && format[q] >= L'0' && format[q] <= L'9') {
                    spec.precision = spec.precision * 10 + (format[q] - L'0');
                    if (spec.precision > 100000) {
                        spec.precision = 100000;
                    }
                    ++q;
                }
            }
        }
        // Length modifiers.
        while (q < format.size()) {
            wchar_t m = format[q];
            if (m == L'h') {
                if (q + 1 < format.size() && format[q + 1] == L'h') {
                    spec.size = Size::kChar;
                    q += 2;
                } else {
                    spec.size = Size::kShort;
                    spec.narrowText = true;
                    ++q;
                }
            } else if (m == L'l') {
                if (q + 1 < format.size() && format[q + 1] == L'l') {
                    spec.size = Size::kLongLong;
                    q += 2;
                } else {
                    spec.size = Size::kLong;
                    spec.wideText = true;
                    ++q;
                }
            } else if (m == L'w') {
                spec.wideText = true;
                ++q;
            } else if (m == L'L') {
                ++q;
            } else if (m == L'z' || m == L't' || m == L'j') {
                spec.size = Size::kLongLong;
                ++q;
            } else if (m == L'I') {
                if (format.substr(q, 3) == L"I64") {
                    spec.size = Size::kLongLong;
                    q += 3;
                } else if (format.substr(q, 3) == L"I32") {
                    spec.size = Size::kLong;
                    q += 3;
                } else {
                    spec.size = Size::kPtr;
                    ++q;
                }
            } else {
                break;
            }
        }
        if (q >= format.size()) {
            out.append(format.substr(p));
            break;
        }
        spec.conversion = format[q];
        p = q;
        switch (spec.conversion) {
            case L'd':
            case L'i':
            case L'u':
            case L'o':
            case L'x':
            case L'X': {
                const FormatArg* a = take();
                if (a) {
                    FormatInteger(out, *a, spec);
                }
                break;
            }
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A': {
                const FormatArg* a = take();
                if (a) {
                    FormatDouble(out, *a, spec);
                }
                break;
            }
            case L'S':
                spec.narrowText = !spec.wideText;
                [[fallthrough]];
            case L's': {
                const FormatArg* a = take();
                if (a) {
                    FormatText(out, *a, spec);
                }
                break;
            }
            case L'C':
                spec.narrowText = !spec.wideText;
                [[fallthrough]];
            case L'c': {
                const FormatArg* a = take();
                if (a) {
                    FormatChar(out, *a, spec);
                }
                break;
            }
            case L'p': {
                const FormatArg* a = take();
                if (a) {
                    FormatPointer(out, *a, spec);
                }
                break;
            }
            case L'n':
                take();
                break;
            default:
                // Not a conversion: the C runtime prints the character itself.
                out += spec.conversion;
                break;
        }
    }
    return out;
}

}  // namespace mfc
