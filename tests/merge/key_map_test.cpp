// The destination key map: exact texts, the first record number of a key kept, and lookups
// that stay right while the table grows through many keys.
#include <gtest/gtest.h>

#include <string>

#include "merge/key_map.h"

namespace {

TEST(KeyMap, KeysMatchOnlyAsTheSameTextAndTheFirstNumberStays) {
    CDbMergeKeyMap map;
    int32_t value = -1;
    EXPECT_TRUE(map.empty());
    // The empty text is an ordinary key, so it is not found until it has been inserted, as happens
    // below.
    EXPECT_FALSE(map.find(L"", value));
    EXPECT_TRUE(map.insert(L"ACME|CR-1", 1));
    int32_t kept = 0;
    // The third argument receives the number already stored, here 1, when the insertion is turned
    // down.
    EXPECT_FALSE(map.insert(L"ACME|CR-1", 2, &kept));  // a duplicate: the first row stays
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(map.insert(L"acme|CR-1", 3));
    map.insert(L"ACME|CR-1 ", 4);
    map.insert(L"", 5);
    // The length is given because a plain literal would end at the NUL and insert "A", which the
    // cases below expect to be absent.
    map.insert(std::wstring(L"A\0B", 3), 6);
    const struct {
        std::wstring key;
        bool found;
        int32_t value;
    } cases[] = {
        {L"ACME|CR-1", true, 1},
        {L"acme|CR-1", true, 3},
        {L"ACME|CR-1 ", true, 4},
        {L"", true, 5},
        {std::wstring(L"A\0B", 3), true, 6},
        {L"A", false, 0},
        {L"ACME|CR-", false, 0},
        {L"ACME|cr-1", false, 0},
    };
    for (const auto& c : cases) {
        // Reset so that a miss, which must leave 0 here, cannot pass with the number of the case
        // before.
        value = 0;
        EXPECT_EQ(map.find(c.key, value), c.found) << std::string(c.key.begin(), c.key.end());
        EXPECT_EQ(value, c.value);
    }
    // Six insertions, one of them a duplicate.
    EXPECT_EQ(map.size(), 5u);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.find(L"ACME|CR-1", value));
    map.insert(L"ACME|CR-1", 7);
    EXPECT_TRUE(map.find(L"ACME|CR-1", value));
    EXPECT_EQ(value, 7);
}

TEST(KeyMap, EveryKeyIsFoundAfterTheTableGrew) {
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "grown");
        CDbMergeKeyMap map;
        const int n = 200000;
        if (reserved) {
            // Put in before reserve() so that an existing entry has to survive it. The loop
            // inserts the same key again at i = 0, so the size is still n.
            map.insert(L"M0|C0", 0);
            map.reserve(n);
        }
        for (int i = 0; i < n; ++i)
            map.insert(L"M" + std::to_wstring(i % 50) + L"|C" + std::to_wstring(i), i);
        ASSERT_EQ(map.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            int32_t value = -1;
            ASSERT_TRUE(map.find(L"M" + std::to_wstring(i % 50) + L"|C" + std::to_wstring(i), value))
                << i;
            ASSERT_EQ(value, i);
        }
        int32_t value = -1;
        // Both halves occur in the table, but C0 was stored with M0 only.
        EXPECT_FALSE(map.find(L"M1|C0", value));
        // 200000 % 50 is 0, so M0 would be the right manufacturer; the number is one past the last
        // stored.
        EXPECT_FALSE(map.find(L"M0|C" + std::to_wstring(n), value));
    }
}

}  // namespace
