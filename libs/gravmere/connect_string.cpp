/*
 * Splits, reads, builds and masks OLE DB connection strings. ParsePairs is the one reader of the
 * syntax: ParseConnectString sorts its pairs into a QorOleDbConnectInfo, and MaskConnectString
 * writes them out again with the secrets hidden. quoteValue is the writing side, shared by
 * FormatConnectString and FormatPair. The functions keep no state between calls.
 */
#include "libs/gravmere/connect_string.h"

#include <cwctype>

#include "platform/win/crt.h"

namespace {

// Text of blanks only gives the empty string: b stops at e, so the second loop does not run.
std::wstring trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(wint_t(s[b]))) ++b;
    while (e > b && std::iswspace(wint_t(s[e - 1]))) --e;
    return std::wstring(s.substr(b, e - b));
}

// "password" may stand anywhere in the key, so "Jet OLEDB:Database Password" matches, while "pwd"
// must be the whole key.
bool isSecretKey(const std::wstring& key) {
    std::wstring k = win::ToLower(key);
    return k.find(L"password") != std::wstring::npos || k == L"pwd";
}

// A value as OLE DB writes it: quoted when it holds ";", a quote or surrounding blanks.
std::wstring quoteValue(std::wstring_view v) {
    bool needs = v.find_first_of(L";'\"") != std::wstring_view::npos ||
                 (!v.empty() && (std::iswspace(wint_t(v.front())) || std::iswspace(wint_t(v.back()))));
    if (!needs) return std::wstring(v);
    // Double quotes are used unless the value holds one: a;b becomes "a;b", and a"b'c becomes
    // 'a"b''c', its apostrophe doubled so that it does not end the value.
    wchar_t q = v.find(L'"') == std::wstring_view::npos ? L'"' : L'\'';
    std::wstring out(1, q);
    for (wchar_t c : v) {
        if (c == q) out += q;
        out += c;
    }
    out += q;
    return out;
}

}  // namespace

bool QorOleDbHelper::FormatConnectString(std::wstring& out, const wchar_t* database,
                                         const wchar_t* user, const wchar_t* password,
                                         const wchar_t* provider, const wchar_t* extended,
                                         const wchar_t* other) {
    if (!database || !*database || !provider || !*provider) return false;
    // The string is built aside, so out keeps its old text when the call fails, and the arguments
    // may point into out's own buffer.
    std::wstring s = L"Provider=" + quoteValue(provider) + L";Data Source=" + quoteValue(database);
    if (user && *user) s += L";User ID=" + quoteValue(user);
    if (password && *password) s += L";Password=" + quoteValue(password);
    // These two hold ready-made pairs, not values, and go in unquoted. Leading semicolons are
    // dropped because one is added here, so ";Mode=Read" and "Mode=Read" give the same text. They
    // come last, so a key repeated here wins when ParseConnectString reads the string.
    for (const wchar_t* extra : {extended, other}) {
        if (!extra || !*extra) continue;
        std::wstring e = trim(extra);
        while (!e.empty() && e.front() == L';') e.erase(0, 1);
        if (!e.empty()) s += L";" + e;
    }
    out = std::move(s);
    return true;
}

bool QorOleDbHelper::ParsePairs(std::wstring_view text,
                                std::vector<std::pair<std::wstring, std::wstring>>* pairs,
                                std::wstring* error) {
    pairs->clear();
    size_t i = 0;
    int index = 0;
    // The message is optional. Clearing the list keeps a caller from using the pairs read before
    // the fault.
    auto fail = [&](const std::wstring& what) {
        if (error) *error = what;
        pairs->clear();
        return false;
    };
    while (i < text.size()) {
        // Key up to "=" ("==" is a literal "=").
        std::wstring key;
        while (i < text.size()) {
            if (text[i] == L'=') {
                // "a==b=c" gives the key a=b and the value c: the first two signs are taken
                // together, and the next one stands alone and ends the key.
                if (i + 1 < text.size() && text[i + 1] == L'=') {
                    key += L'=';
                    i += 2;
                    continue;
                }
                break;
            }
            if (text[i] == L';') break;
            if (text[i] == 0) return fail(L"The connection string holds a NUL character.");
            key += text[i++];
        }
        // Empty pairs are counted too, so in ";;x" the fault is reported at pair 3.
        ++index;
        std::wstring k = trim(key);
        if (i >= text.size() || text[i] == L';') {
            if (!k.empty()) {
                return fail(L"The connection string is not valid: pair " + std::to_wstring(index) +
                            L" has no \"=\".");
            }
            // At the end of the text this moves i one past the size, which simply ends the outer
            // loop.
            ++i;  // an empty pair
            continue;
        }
        ++i;  // "="
        if (k.empty()) {
            return fail(L"The connection string is not valid: pair " + std::to_wstring(index) +
                        L" has no key.");
        }
        while (i < text.size() && std::iswspace(wint_t(text[i]))) ++i;
        std::wstring value;
        if (i < text.size() && (text[i] == L'"' || text[i] == L'\'')) {
            const wchar_t q = text[i++];
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == q) {
                    // 'it''s' gives it's. The bound check covers a closing quote that is the last
                    // character. Unlike the unquoted branch, blanks inside the quotes are kept.
                    if (i + 1 < text.size() && text[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (text[i] == 0) return fail(L"The connection string holds a NUL character.");
                value += text[i++];
            }
            if (!closed) {
                return fail(L"The connection string is not valid: the quoted value of the key '" +
                            k + L"' is not closed.");
            }
            while (i < text.size() && std::iswspace(wint_t(text[i]))) ++i;
            if (i < text.size() && text[i] != L';') {
                return fail(
                    L"The connection string is not valid: text follows the quoted value "
                    L"of the key '" +
                    k + L"'.");
            }
        } else {
            // Only ";" ends an unquoted value, so a further "=" belongs to it: "k=a=b" gives a=b.
            while (i < text.size() && text[i] != L';') {
                if (text[i] == 0) return fail(L"The connection string holds a NUL character.");
                value += text[i++];
            }
            value = trim(value);
        }
        if (i < text.size()) ++i;  // ";"
        pairs->emplace_back(std::move(k), std::move(value));
    }
    // Empty text is a success with no pairs.
    return true;
}

std::wstring QorOleDbHelper::FormatPair(std::wstring_view key, std::wstring_view value) {
    std::wstring k;
    for (wchar_t c : key) {
        k += c;
        if (c == L'=') k += L'=';
    }
    return k + L"=" + quoteValue(value);
}

bool QorOleDbHelper::IsSupportedProvider(std::wstring_view provider) {
    std::wstring p = trim(provider);
    return win::EqualNoCase(p, L"Microsoft.ACE.OLEDB.12.0") ||
           win::EqualNoCase(p, L"Microsoft.Jet.OLEDB.4.0") || IsServerProvider(p);
}

bool QorOleDbHelper::IsServerProvider(std::wstring_view provider) {
    return win::EqualNoCase(trim(provider), L"PostgreSQL");
}

const wchar_t* QorOleDbHelper::ProviderList() {
    // The names here must stay in step with IsSupportedProvider.
    return L"\"Microsoft.ACE.OLEDB.12.0\", \"Microsoft.Jet.OLEDB.4.0\" and \"PostgreSQL\"";
}

bool QorOleDbHelper::SameServerDatabase(std::wstring_view a, std::wstring_view b) {
    QorOleDbConnectInfo x, y;
    if (!ParseConnectString(a, &x, nullptr) || !ParseConnectString(b, &y, nullptr)) return false;
    // The trims are needed because a quoted value keeps its outer blanks. Strings that cannot be
    // parsed never match, not even the same text given twice.
    return IsServerProvider(x.provider) && IsServerProvider(y.provider) &&
           win::EqualNoCase(trim(x.dataSource), trim(y.dataSource)) &&
           win::EqualNoCase(trim(x.catalog), trim(y.catalog));
}

bool QorOleDbHelper::ParseConnectString(std::wstring_view text, QorOleDbConnectInfo* info,
                                        std::wstring* error) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!ParsePairs(text, &pairs, error)) return false;
    // Filled aside, so *info is untouched on failure and replaced whole on success: fields whose
    // keys are absent go back to their defaults. Unknown keys are passed over without an error.
    QorOleDbConnectInfo result;
    for (const auto& [key, value] : pairs) {
        if (win::EqualNoCase(key, L"Provider")) {
            result.provider = value;
        } else if (win::EqualNoCase(key, L"Data Source")) {
            result.dataSource = value;
        } else if (win::EqualNoCase(key, L"Initial Catalog") || win::EqualNoCase(key, L"Database")) {
            result.catalog = value;
        } else if (win::EqualNoCase(key, L"User ID") || win::EqualNoCase(key, L"UID")) {
            result.user = value;
        } else if (win::EqualNoCase(key, L"Password") || win::EqualNoCase(key, L"PWD")) {
            result.password = value;
            result.hasPassword = !value.empty();
        } else if (win::EqualNoCase(key, L"Mode")) {
            std::wstring m = win::ToLower(value);
            result.readOnly = m.find(L"read") != std::wstring::npos &&
                              m.find(L"write") == std::wstring::npos;
        } else if (isSecretKey(key)) {
            // Password keys other than the two above set only the flag; their value is not kept.
            result.hasPassword = !value.empty();
        }
    }
    *info = std::move(result);
    return true;
}

std::wstring QorOleDbHelper::MaskConnectString(std::wstring_view text) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!ParsePairs(text, &pairs, nullptr)) return L"*****";
    std::wstring out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += L';';
        // The mark has a fixed length and is written for an empty password as well, so it shows
        // neither the length nor whether one was given.
        out += isSecretKey(key) ? FormatPair(key, L"") + L"*****" : FormatPair(key, value);
    }
    return out;
}
