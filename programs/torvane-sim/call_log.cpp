/*
 * Formats values as text and appends them to a log file. Line drops its text unless Open has
 * opened a file. Both take the mutex, while the static formatters touch no shared state and need
 * none.
 */
#include "programs/torvane-sim/call_log.h"

#include "platform/com/hresult.h"
#include "platform/win/format.h"
#include "platform/win/shown_path.h"

namespace torvane {

bool CallLog::Open(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (path.empty()) return true;
    open_ = file_.Open(path, win::TextFile::Mode::Append);
    return open_;
}

void CallLog::Line(std::wstring_view text) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    file_.Write(text);
    file_.Write(L"\n");
    file_.Flush();
}

// Eight digits with leading zeros: S_OK gives 0x00000000 and E_FAIL 0x80004005.
std::wstring CallLog::Hr(HRESULT hr) { return win::FormatW(L"0x%08X", static_cast<unsigned>(hr)); }

std::wstring CallLog::Quote(std::wstring_view text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"') out += L'\\';
        // A line break becomes a backslash and an n, so quoted text stays on one log line.
        if (c == L'\n') {
            out += L"\\n";
            continue;
        }
        out += c;
    }
    return out + L"\"";
}

std::wstring CallLog::QuotePath(std::wstring_view path) { return Quote(win::ShownPath(path)); }

std::wstring CallLog::Value(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return L"<empty>";
        case VT_NULL:
            return L"<null>";
        case VT_ERROR:
            return v.scode == DISP_E_PARAMNOTFOUND ? L"<missing>" : L"<error " + Hr(v.scode) + L">";
        case VT_BSTR:
            return Quote(com::View(v.bstrVal));
        case VT_BOOL:
            return v.boolVal ? L"TRUE" : L"FALSE";
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return v.punkVal ? L"<object>" : L"<nothing>";
        default:
            break;
    }
    // Arrays and by-reference values show only their type number: VT_BYREF with VT_I4 is 16384 + 3
    // and gives <vt 16387>.
    if (v.vt & (VT_ARRAY | VT_BYREF)) return L"<vt " + std::to_wstring(v.vt) + L">";
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) {
        std::wstring out(com::View(text.bstrVal));
        // out has its own copy of the characters, so the BSTR can be freed.
        VariantClear(&text);
        return out;
    }
    return L"<vt " + std::to_wstring(v.vt) + L">";
}

}  // namespace torvane
