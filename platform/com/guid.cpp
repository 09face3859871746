#include "platform/com/guid.h"

#include <uuid/uuid.h>

#include <cstring>
#include <cwchar>

#include "platform/com/runtime.h"

namespace com {

std::wstring GuidToString(REFGUID g) {
    wchar_t buffer[40];
    StringFromGUID2(g, buffer, 40);
    return buffer;
}

bool GuidFromString(const wchar_t* text, GUID* guid) {
    if (text == nullptr || guid == nullptr) return false;
    if (std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}') return false;
    char narrow[37];
    for (int i = 0; i < 36; ++i) {
        wchar_t c = text[i + 1];
        if (c > 0x7F) return false;
        narrow[i] = static_cast<char>(c);
    }
    narrow[36] = '\0';
    if (narrow[8] != '-' || narrow[13] != '-' || narrow[18] != '-' || narrow[23] != '-')
        return false;
    auto field = [&](int at, int digits, unsigned long long* out) {
        unsigned long long v = 0;
        for (int i = 0; i < digits; ++i) {
            int d = detail::HexDigit(narrow[at + i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        *out = v;
        return true;
    };
    GUID g{};
    unsigned long long v = 0;
    if (!field(0, 8, &v)) return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!field(9, 4, &v)) return false;
    g.Data2 = static_cast<WORD>(v);
    if (!field(14, 4, &v)) return false;
    g.Data3 = static_cast<WORD>(v);
    if (!field(19, 2, &v)) return false;
    g.Data4[0] = static_cast<BYTE>(v);
    if (!field(21, 2, &v)) return false;
    g.Data4[1] = static_cast<BYTE>(v);
    for (int i = 0; i < 6; ++i) {
        if (!field(24 + 2 * i, 2, &v)) return false;
        g.Data4[2 + i] = static_cast<BYTE>(v);
    }
    *guid = g;
    return true;
}

}  // namespace com

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int cchMax) {
    if (buffer == nullptr || cchMax < 39) return 0;
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    wchar_t* out = buffer;
    auto put = [&](unsigned long long v, int digits) {
        for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(v >> (4 * i)) & 0xF];
    };
    *out++ = L'{';
    put(g.Data1, 8);
    *out++ = L'-';
    put(g.Data2, 4);
    *out++ = L'-';
    put(g.Data3, 4);
    *out++ = L'-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *out++ = L'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    *out++ = L'}';
    *out = L'\0';
    return 39;
}

static HRESULT AllocGuidString(REFGUID g, LPOLESTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (*text == nullptr) return E_OUTOFMEMORY;
    StringFromGUID2(g, *text, 39);
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocGuidString(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocGuidString(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (clsid == nullptr) return E_POINTER;
    return com::GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (iid == nullptr) return E_POINTER;
    return com::GuidFromString(text, iid) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) return E_POINTER;
    uuid_t raw;
    uuid_generate_random(raw);
    GUID g{};
    g.Data1 = (DWORD(raw[0]) << 24) | (DWORD(raw[1]) << 16) | (DWORD(raw[2]) << 8) | raw[3];
    g.Data2 = static_cast<WORD>((raw[4] << 8) | raw[5]);
    g.Data3 = static_cast<WORD>((raw[6] << 8) | raw[7]);
    std::memcpy(g.Data4, raw + 8, 8);
    *guid = g;
    return S_OK;
}
