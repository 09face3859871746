// BSTR: a length-prefixed wide string allocated by the runtime.
//
// Promised behaviour:
// - A BSTR points at its first character; the 32-bit byte length sits just before it and a
//   terminating L'\0' just after the last character. It may hold embedded zeros.
// - A null BSTR reads as the empty string everywhere (SysStringLen 0, com::View empty).
// - SysAllocString(null) gives null; SysAllocStringLen(null, n) gives n zero characters.
// - A length that does not fit (more than 0x7FFFFFFF bytes) or an allocation failure gives
//   null; the Sys* functions never throw.
// - SysFreeString accepts null. Freeing anything but a BSTR of this runtime is undefined.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Replaces *bstr by a copy of text (freeing the old one). FALSE, *bstr unchanged, on failure
// or when bstr is null.
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace com {

// The characters of a BSTR, embedded zeros included; empty for null.
inline std::wstring_view View(BSTR bstr) { return {bstr ? bstr : L"", SysStringLen(bstr)}; }

// A new BSTR with the characters of text; null only when the allocation fails.
BSTR AllocBstr(std::wstring_view text);

// Owning BSTR: frees it on destruction.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text) : b_(AllocBstr(text)) {}
    Bstr(const Bstr& other) : b_(other.b_ ? AllocBstr(com::View(other.b_)) : nullptr) {}
    Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr& operator=(Bstr other) noexcept {
        std::swap(b_, other.b_);
        return *this;
    }

    static Bstr Adopt(BSTR b) {
        Bstr result;
        result.b_ = b;
        return result;
    }
    BSTR Get() const { return b_; }
    BSTR Detach() { return std::exchange(b_, nullptr); }
    // For out parameters: frees what is held and returns the slot to fill.
    BSTR* Put() {
        SysFreeString(std::exchange(b_, nullptr));
        return &b_;
    }
    std::wstring_view View() const { return com::View(b_); }
    std::wstring Str() const { return std::wstring(View()); }

private:
    BSTR b_ = nullptr;
};

}  // namespace com
