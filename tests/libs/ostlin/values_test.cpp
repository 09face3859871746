// The reader's value parsers and its handle map, against plain references.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "libs/ostlin/internal/dxf_scanner.h"
#include "libs/ostlin/internal/handle_map.h"

namespace {

using ostlin::detail::HandleMap;
using ostlin::detail::ParseReal;

// What a coordinate is: blanks around an optional sign and a number that from_chars reads
// whole, finite, beginning with a digit or a point.
bool ReferenceReal(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    // from_chars does not accept a leading plus.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // Looks past one minus, so "-.5" is judged by its point, while "--1" and a lone "-" are
    // refused by the minus that is left.
    const char c = s[0] == '-' && s.size() > 1 ? s[1] : s[0];
    // from_chars would also read "inf" and "nan"; this check on the first character keeps them
    // out.
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer must reach the end of the text: "12a" stops at the a and "0x10" at the x.
    // "1e400" fails through ec as out of range.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Both results start from the same odd value, so a refusal that still writes is noticed. Accepted
// values are compared byte by byte, because == would take -0.0 for 0.0.
void ExpectSameAsReference(const std::string& text) {
    double got = 12345.678, want = 12345.678;
    const bool ok = ParseReal(text, got);
    ASSERT_EQ(ok, ReferenceReal(text, want)) << "'" << text << "'";
    if (ok)
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "'" << text << "' " << got << " " << want;
    else
        EXPECT_EQ(got, 12345.678) << "'" << text << "'";  // untouched on refusal
}

TEST(ParseReal, EveryShapeReadsAsTheFullParserReadsIt) {
    // The long numbers sit on both sides of what a double holds exactly. 9007199254740993 is 2^53
    // + 1, which has no double of its own and rounds to 9007199254740992.
    const char* cases[] = {
        "0",
        "-0",
        "-0.0",
        "0.0",
        "1.5",
        " 12.25 ",
        "\t-3.75\r",
        "+3.25",
        "5.",
        ".5",
        "-.5",
        "123456789012345",
        "-999999999999999",
        "0.123456789012345",
        "1.00000000000000",
        "1234567890123456",
        "9007199254740993",
        "0.1234567890123456",
        "0.30000000000000004",
        "000000000000000000001.5",
        "1e5",
        "1.5E-3",
        "-2.5e+10",
        "1e400",
        "1.2.3",
        "12a",
        "",
        " ",
        "-",
        ".",
        "-.",
        "+",
        "+-1",
        "--1",
        "inf",
        "-inf",
        "nan",
        "0x10",
        "1,5",
        "1 5",
    };
    for (const char* c : cases) ExpectSameAsReference(c);
}

TEST(ParseReal, GeneratedDecimalsRoundAsTheFullParser) {
    // Decimals of every length up to 17 digits with the point anywhere, from a fixed sequence.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned overflow wraps, so each run tests the same texts. The values below come from
        // the upper bits, since the low bits of such a sequence repeat after a short period.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const int digits = 1 + int((x >> 33) % 17);
        // Ranges from 0 to digits, and both ends give a number without a point. With digits 3 and
        // point 1 the text has the shape "1.23".
        const int point = int((x >> 40) % uint64_t(digits + 1));
        std::string text = (x >> 63) ? "-" : "";
        // The digits come from a copy, so their number does not affect the main sequence.
        uint64_t y = x;
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            y = y * 2862933555777941757ull + 3037000493ull;
            // The top four bits give 0 to 15, so after the remainder 0 to 5 come up twice as often
            // as 6 to 9.
            text += char('0' + (y >> 60) % 10);
        }
        ExpectSameAsReference(text);
    }
}

TEST(HandleMap, KeepsEveryKeyWhateverItsBits) {
    struct Case {
        const char* name;
        uint64_t (*key)(uint64_t i);
    };
    // Each function gives distinct, non-zero keys for the indexes used here; the lookup of 0 below
    // relies on that. In "spread" the odd multiplier keeps products distinct modulo 2^64.
    const Case cases[] = {
        {"in sequence", [](uint64_t i) -> uint64_t { return i + 1; }},
        {"same low bits", [](uint64_t i) -> uint64_t { return (i + 1) << 4; }},
        {"only high bits", [](uint64_t i) -> uint64_t { return (i + 1) << 40; }},
        {"spread", [](uint64_t i) -> uint64_t { return (i + 1) * 0xD1B54A32D192ED03ull; }},
        {"top bit", [](uint64_t i) -> uint64_t { return ~i; }},
    };
    for (const Case& c : cases) {
        HandleMap<uint32_t> map;
        const uint32_t n = 5000;
        for (uint32_t i = 0; i < n; ++i) {
            auto [value, inserted] = map.emplace(c.key(i), i);
            ASSERT_TRUE(inserted) << c.name << " " << i;
            EXPECT_EQ(*value, i);
        }
        EXPECT_EQ(map.size(), n) << c.name;
        for (uint32_t i = 0; i < n; ++i) {
            // n + i lies outside the values of the first round, so an overwritten entry would show
            // in the find below.
            auto [value, inserted] = map.emplace(c.key(i), n + i);  // the first value stays
            EXPECT_FALSE(inserted) << c.name << " " << i;
            const uint32_t* found = map.find(c.key(i));
            ASSERT_NE(found, nullptr) << c.name << " " << i;
            EXPECT_EQ(*found, i) << c.name;
        }
        EXPECT_EQ(map.find(0), nullptr) << c.name;
        // Index n is the first one not inserted, so this key resembles the stored ones but must be
        // absent.
        EXPECT_EQ(map.find(c.key(n)), nullptr) << c.name;
        EXPECT_EQ(map.size(), n) << c.name;
    }
}

}  // namespace
