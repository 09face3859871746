// The parts of process.h that are the same on every system; the processes themselves are in
// linux/process.cpp.
#include "platform/win/process.h"

namespace win {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

    // The program name: quotes toggle, nothing is escaped.
    while (i < n && blank(line[i])) ++i;
    if (i >= n) return args;
    {
        std::wstring arg;
        bool quoted = false;
        for (; i < n; ++i) {
            const wchar_t c = line[i];
            if (c == L'"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && blank(c)) break;
            arg += c;
        }
        args.push_back(std::move(arg));
    }

    bool quoted = false;
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        for (;;) {
            bool copy = true;
            size_t slashes = 0;
            while (i < n && line[i] == L'\\') {
                ++i;
                ++slashes;
            }
            if (i < n && line[i] == L'"') {
                if (slashes % 2 == 0) {
                    if (quoted && i + 1 < n && line[i + 1] == L'"') {
                        ++i;  // "" inside quotes: a literal quote
                    } else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                slashes /= 2;
            }
            arg.append(slashes, L'\\');
            if (i >= n || (!quoted && blank(line[i]))) break;
            if (copy) arg += line[i];
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace win
