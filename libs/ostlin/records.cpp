#include "libs/ostlin/records.h"

std::wstring QorEcTableReport::getCombinedTitle() const {
    std::wstring out;
    for (const std::wstring& line : titles) {
        if (line.empty()) continue;
        if (!out.empty()) out += L' ';
        out += line;
    }
    return out;
}

const std::wstring& QorEcWireType::getText(int index) const {
    static const std::wstring kNone;
    return index >= 0 && index < kTextCount ? texts[index] : kNone;
}
