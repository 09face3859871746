// Layout: [uint32 byte length][characters][L'\0'], allocated with CoTaskMemAlloc; the BSTR
// points at the characters. The prefix is 4 bytes, so characters stay 4-byte aligned.
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/com/runtime.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kMaxBytes = 0x7FFFFFFFu;

uint32_t* PrefixOf(BSTR b) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}

// Null text gives a block of zero characters, which callers can fill afterwards.
BSTR Allocate(const OLECHAR* text, size_t length) {
    // Dividing the limit keeps the multiplication below from overflowing. If a character takes 4
    // bytes, the longest string is (0x7FFFFFFF - 8) / 4 = 536870909 characters.
    if (length > (kMaxBytes - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    size_t bytes = length * sizeof(OLECHAR);
    auto* block = static_cast<char*>(CoTaskMemAlloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    uint32_t len32 = static_cast<uint32_t>(bytes);
    std::memcpy(block, &len32, kPrefix);
    BSTR b = reinterpret_cast<BSTR>(block + kPrefix);
    if (text != nullptr)
        std::memcpy(b, text, bytes);
    else
        std::memset(b, 0, bytes);
    // The terminator lies outside the stored byte length, so SysStringLen does not count it.
    b[length] = L'\0';
    return b;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    return Allocate(text, std::wcslen(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) { return Allocate(text, length); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (bstr == nullptr) return FALSE;
    // Null text becomes length 0 and so an empty BSTR, whereas SysAllocString turns it into null.
    return SysReAllocStringLen(bstr, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
    if (bstr == nullptr) return FALSE;
    // The copy is made before the old string is freed, so text may point into *bstr, and a failed
    // allocation leaves *bstr intact.
    BSTR fresh = Allocate(text, length);
    if (fresh == nullptr) return FALSE;
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr) CoTaskMemFree(PrefixOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, PrefixOf(bstr), kPrefix);
    return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace com {

BSTR AllocBstr(std::wstring_view text) {
    if (text.size() > 0xFFFFFFFFu) return nullptr;
    // An empty view gives an allocated empty BSTR, not null, even when its data pointer is null.
    return Allocate(text.data(), text.size());
}

}  // namespace com
