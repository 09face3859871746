#include "platform/mfc/format.h"

#include <string>

#include "platform/win/format_engine.h"
#include "platform/win/strings.h"

namespace mfc {
namespace {

using win::FormatClass;
using win::FormatValue;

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

// The typed arguments of a call, taken in order. A conversion past the last argument, or one
// whose argument is of another kind, gets no value and prints nothing.
class ArgSource final : public win::FormatSource {
public:
    explicit ArgSource(std::span<const FormatArg> args) : args_(args) {}

    // A missing "*" argument, or one that is not an integer, counts as 0.
    int Star() override {
        const FormatArg* a = take();
        uint64_t bits = 0;
        return a && IntegerValue(*a, &bits) ? static_cast<int32_t>(bits) : 0;
    }

    FormatValue Next(const win::FormatSpec& spec) override {
        const FormatArg* a = take();
        if (a == nullptr) {
            return {};
        }
        uint64_t bits = 0;
        const bool integer = IntegerValue(*a, &bits);
        switch (win::ClassOf(spec.conversion)) {
            case FormatClass::kSigned:
            case FormatClass::kUnsigned:
                return integer ? FormatValue::Integer(bits) : FormatValue{};
            case FormatClass::kPointer:
                if (a->kind == FormatArg::Kind::kPointer) {
                    return FormatValue::Integer(reinterpret_cast<uintptr_t>(a->pointer));
                }
                return integer ? FormatValue::Integer(bits) : FormatValue{};
            case FormatClass::kFloat:
                // An integer is taken by its value, where the C runtime would misread its bits.
                if (a->kind == FormatArg::Kind::kDouble) {
                    return FormatValue::Double(a->d);
                }
                if (a->kind == FormatArg::Kind::kSigned) {
                    return FormatValue::Double(static_cast<double>(a->i));
                }
                if (a->kind == FormatArg::Kind::kUnsigned) {
                    return FormatValue::Double(static_cast<double>(a->u));
                }
                return {};
            case FormatClass::kChar:
                // A wide character is a 16-bit wchar_t there.
                if (!integer) {
                    return {};
                }
                return FormatValue::Integer(spec.NarrowText() ? bits : bits & 0xFFFF);
            case FormatClass::kText:
                return Text(*a);
            default:  // "%n"
                return {};
        }
    }

private:
    const FormatArg* take() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

    // The argument's own kind says whether it is wide or narrow text.
    FormatValue Text(const FormatArg& arg) {
        switch (arg.kind) {
            case FormatArg::Kind::kWide:
                return FormatValue::Text(arg.wide);
            case FormatArg::Kind::kNarrow:
                converted_ = win::FromUtf8(arg.narrow);
                return FormatValue::Text(converted_);
            case FormatArg::Kind::kNullText:
                return FormatValue::NullText();
            default:
                return {};
        }
    }

    std::span<const FormatArg> args_;
    size_t next_ = 0;
    std::wstring converted_;
};

}  // namespace

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args) {
    std::wstring out;
    out.reserve(format.size() + 16);
    ArgSource source(args);
    // Not a conversion: the C runtime prints the character itself.
    win::AppendFormat(out, format, source, win::UnknownConversion::kCharacter);
    return out;
}

}  // namespace mfc
