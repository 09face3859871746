#include <gtest/gtest.h>

#include "project/db/db_handle_table.h"

namespace {

TEST(HandleTable, HashRunsOverUtf16UnitsAndWraps) {
    struct Case {
        std::wstring key;
        size_t buckets;
        size_t expected;
    };
    const Case cases[] = {
        {L"", 100, 0},
        {L"A", 100, 65},           // 65
        {L"AB", 100, 71},          // 65 * 37 + 66 = 2471
        {L"1F", 1000, 883},        // 49 * 37 + 70 = 1883
        {L"\U0001F600", 100, 41},  // 0xD83D * 37 + 0xDE00 = 2105041
        // 13 characters overflow 64 bits (37^13 > 2^64); computed with unbounded integers and
        // cut to 64 bits after each step, "zzzzzzzzzzzzz" gives 13772298377944152738.
        {L"zzzzzzzzzzzzz", 1000003, 13772298377944152738ull % 1000003},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QorPrDbHandleTable::Hash(c.key, c.buckets), c.expected)
            << testing::PrintToString(c.key);
    }
}

TEST(HandleTable, AtLeastOneHundredBuckets) {
    EXPECT_EQ(QorPrDbHandleTable(0).BucketCount(), 100u);
    EXPECT_EQ(QorPrDbHandleTable(99).BucketCount(), 100u);
    EXPECT_EQ(QorPrDbHandleTable(1500).BucketCount(), 1500u);
    EXPECT_EQ(QorPrDbHandleTable::Create(size_t(-1) / 2), nullptr);
}

TEST(HandleTable, FirstValueStaysAndFindIgnoresCaseWithinTheBucket) {
    QorPrDbHandleTable table(128);
    table.Set(L"aB", L"K1");
    table.Set(L"aB", L"K2");
    EXPECT_EQ(table.Find(L"aB"), L"K1");
    // "Ab" falls into the bucket of "aB" (128 buckets) and equals it without regard to case.
    ASSERT_EQ(QorPrDbHandleTable::Hash(L"Ab", 128), QorPrDbHandleTable::Hash(L"aB", 128));
    EXPECT_EQ(table.Find(L"Ab"), L"K1");
    // "AB" is another bucket: not found, though equal without regard to case.
    ASSERT_NE(QorPrDbHandleTable::Hash(L"AB", 128), QorPrDbHandleTable::Hash(L"aB", 128));
    EXPECT_EQ(table.Find(L"AB"), L"");
    EXPECT_EQ(table.Find(L"C"), L"");
}

}  // namespace
