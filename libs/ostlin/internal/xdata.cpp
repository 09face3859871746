#include "libs/ostlin/internal/xdata.h"

#include "libs/ostlin/internal/dxf_scanner.h"

namespace ostlin::detail {

bool XItem::NameIs(std::string_view upper) const {
    std::string_view n = Trim(name);
    if (n.size() != upper.size()) return false;
    for (size_t i = 0; i < n.size(); ++i) {
        char c = n[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c != upper[i]) return false;
    }
    return true;
}

bool XCursor::Fail(uint32_t line, const std::string& message) {
    if (error_->empty()) *error_ = "line " + std::to_string(line) + ": " + message;
    pos_ = end_;
    return false;
}

bool XCursor::Next(XItem& item) {
    if (pos_ >= end_) return false;
    const XTok& t = toks_[pos_];
    item = XItem();
    item.line = t.line;
    if (t.code == 1002) {
        std::string_view brace = Trim(t.value);
        if (brace != "{") {
            return Fail(t.line, brace == "}" ? "extended data: '}' without '{'"
                                             : "extended data: group 1002 must be '{' or '}'");
        }
        if (depth_ + 1 > kMaxXdataDepth) return Fail(t.line, "extended data nested too deep");
        if (pos_ + 1 >= end_ || toks_[pos_ + 1].code != 1000) {
            return Fail(t.line, "extended data: '{' without a group name (group 1000)");
        }
        item.group = true;
        item.name = toks_[pos_ + 1].value;
        int level = 0;
        for (size_t i = pos_ + 2; i < end_; ++i) {
            if (toks_[i].code != 1002) continue;
            std::string_view b = Trim(toks_[i].value);
            if (b == "{") {
                if (depth_ + 2 + level > kMaxXdataDepth) {
                    return Fail(toks_[i].line, "extended data nested too deep");
                }
                ++level;
            } else if (b == "}") {
                if (level == 0) {
                    item.begin = pos_ + 2;
                    item.end = i;
                    pos_ = i + 1;
                    return true;
                }
                --level;
            }
        }
        return Fail(t.line, "extended data: '{' not closed by '}'");
    }
    if (t.code != 1000) {
        return Fail(t.line, "extended data: expected a name (group 1000), found group " +
                                std::to_string(t.code));
    }
    if (pos_ + 1 >= end_ || toks_[pos_ + 1].code == 1002) {
        return Fail(t.line, "extended data: '" + Excerpt(t.value) + "' has no value");
    }
    item.name = t.value;
    item.value = &toks_[pos_ + 1];
    pos_ += 2;
    return true;
}

}  // namespace ostlin::detail
