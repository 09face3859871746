#include "libs/fenwold/db_parser.h"

#include <cwctype>

#include "platform/sql/access_sql.h"

namespace {

std::wstring trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(wint_t(s[b]))) ++b;
    while (e > b && std::iswspace(wint_t(s[e - 1]))) --e;
    return std::wstring(s.substr(b, e - b));
}

// A whole number of at most 18 digits with an optional minus.
bool isWholeNumber(std::wstring_view s) {
    size_t i = (!s.empty() && s[0] == L'-') ? 1 : 0;
    if (i >= s.size() || s.size() - i > 18) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < L'0' || s[i] > L'9') return false;
    }
    return true;
}

// "a,b,c" with each item trimmed and checked; quoted items lose their apostrophes.
bool idList(std::wstring_view text, bool quoted, std::wstring* out) {
    out->clear();
    std::wstring all = trim(text);
    if (all.empty()) return true;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(L',', pos);
        std::wstring item =
            trim(std::wstring_view(all).substr(pos, comma == std::wstring::npos ? std::wstring::npos
                                                                                : comma - pos));
        if (quoted) {
            if (item.size() < 2 || item.front() != L'\'' || item.back() != L'\'') return false;
            item = item.substr(1, item.size() - 2);
        }
        if (!isWholeNumber(item)) return false;
        if (!out->empty()) *out += L',';
        *out += quoted ? L"'" + item + L"'" : item;
        if (comma == std::wstring::npos) break;
        pos = comma + 1;
    }
    return true;
}

}  // namespace

bool QorPrDbParser::Render(int id, const std::variant<std::wstring, int64_t>& value, std::wstring* out) {
    const std::wstring* text = std::get_if<std::wstring>(&value);
    const int64_t* number = std::get_if<int64_t>(&value);
    switch (id) {
        case kChecksum:
        case kDwgIx:
            if (number) {
                *out = std::to_wstring(*number);
                return true;
            }
            if (isWholeNumber(trim(*text))) {
                *out = trim(*text);
                return true;
            }
            error_ = L"Token " + std::to_wstring(id) + L" is not a whole number.";
            return false;
        case kTable: {
            std::wstring name = number ? std::to_wstring(*number) : trim(*text);
            if (name.size() >= 2 && name.front() == L'[' && name.back() == L']') {
                name = name.substr(1, name.size() - 2);
            }
            *out = sql::BracketName(std::wstring_view(name));
            if (out->empty()) {
                error_ = L"The table name '" + name + L"' is not valid.";
                return false;
            }
            return true;
        }
        case kQuotedIdList:
        case kIdList:
            if (number) {
                *out = id == kQuotedIdList ? L"'" + std::to_wstring(*number) + L"'"
                                           : std::to_wstring(*number);
                return true;
            }
            if (!idList(*text, id == kQuotedIdList, out)) {
                error_ = L"Token " + std::to_wstring(id) + L" is not a list of ids.";
                return false;
            }
            return true;
        default:
            *out = sql::QuoteText(std::wstring_view(number ? std::to_wstring(*number) : *text));
            return true;
    }
}

std::wstring QorPrDbParser::Parse() {
    error_.clear();
    std::wstring out;
    out.reserve(template_.size() + 64);
    size_t i = 0;
    while (i < template_.size()) {
        wchar_t c = template_[i];
        if (c == L'{') {
            size_t close = template_.find(L'}', i + 1);
            if (close != std::wstring::npos && close > i + 1 && close - i <= 4) {
                std::wstring digits = template_.substr(i + 1, close - i - 1);
                bool allDigits = true;
                for (wchar_t d : digits) allDigits = allDigits && d >= L'0' && d <= L'9';
                if (allDigits) {
                    int id = std::stoi(digits);
                    auto it = tokens_.find(id);
                    if (it != tokens_.end()) {
                        std::wstring rendered;
                        if (!Render(id, it->second, &rendered)) return {};
                        out += rendered;
                        i = close + 1;
                        continue;
                    }
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}
