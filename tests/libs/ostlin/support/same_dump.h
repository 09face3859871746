// Test support: compares two model dumps (DumpModel) and names the first line that differs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win/strings.h"

namespace ostlin_test {

// Walks both texts line by line in step and stops at the first pair that differs. A line end after
// the last line makes no difference: "x" and "x\n" are the same.
inline testing::AssertionResult SameDump(const std::wstring& actual, const std::wstring& expected) {
    size_t a = 0, e = 0;
    int line = 1;
    std::wstring context;
    while (a < actual.size() || e < expected.size()) {
        size_t an = actual.find(L'\n', a), en = expected.find(L'\n', e);
        std::wstring al = actual.substr(a, an == std::wstring::npos ? std::wstring::npos : an - a);
        std::wstring el = expected.substr(e, en == std::wstring::npos ? std::wstring::npos : en - e);
        if (al != el) {
            return testing::AssertionFailure()
                   << "dumps differ at line " << line << " (after " << win::ToUtf8(context)
                   << "):\n  actual:   " << win::ToUtf8(al) << "\n  expected: " << win::ToUtf8(el);
        }
        // Set after the comparison, so the message names the last bracketed line that both dumps
        // share.
        if (!al.empty() && al[0] == L'[') context = al;
        a = an == std::wstring::npos ? actual.size() : an + 1;
        e = en == std::wstring::npos ? expected.size() : en + 1;
        ++line;
    }
    return testing::AssertionSuccess();
}

}  // namespace ostlin_test
