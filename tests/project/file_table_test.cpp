// The drawing table: bucket count, the hash, lookups by the drawing's path, and the passes.
#include <gtest/gtest.h>

#include "project/db/db_handle_table.h"
#include "project/file.h"
#include "project/file_table.h"

namespace {

TEST(StringHash, FollowsTheFormulaOverUtf16CodeUnits) {
    struct Case {
        std::wstring key;
        uint64_t h;
    };
    const Case cases[] = {
        {L"", 0},
        {L"A", 65},
        {L"AB", 65 * 37 + 66},
        {L"\\A.DWG", ((((uint64_t(92) * 37 + 65) * 37 + 46) * 37 + 68) * 37 + 87) * 37 + 71},
        // U+1F600 is the surrogate pair D83D DE00 in UTF-16.
        {L"\U0001F600", uint64_t(0xD83D) * 37 + 0xDE00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QorPrDbHandleTable::Hash(c.key, 100), c.h % 100)
            << std::string(c.key.begin(), c.key.end());
        EXPECT_EQ(QorPrDbHandleTable::Hash(c.key, 1000003), c.h % 1000003);
    }
}

TEST(StringHash, WrapsIn64Bits) {
    std::wstring key(40, L'Z');
    uint64_t h = 0;
    for (wchar_t c : key) h = h * 37 + static_cast<uint64_t>(c);  // wraps
    EXPECT_EQ(QorPrDbHandleTable::Hash(key, 97), h % 97);
}

TEST(FileTable, HasAtLeastAHundredBuckets) {
    EXPECT_EQ(QorPrFileTable(10).BucketCount(), 100u);
    EXPECT_EQ(QorPrFileTable(250).BucketCount(), 250u);
}

TEST(FileTable, FindsByTheUpperCasedKeyItWasInsertedWith) {
    QorPrFileTable table(100);
    QorPrFile* drawing = table.Insert(L"\\P\\A.DWG");
    ASSERT_NE(drawing, nullptr);
    ASSERT_NE(table.Find(L"\\P\\A.DWG"), nullptr);
    EXPECT_EQ(table.Find(L"\\P\\A.DWG")->file, drawing);
    EXPECT_EQ(table.Find(L"\\P\\A.DWG")->pendingState, 19);
    // The hash is taken over the key as given: another letter case lands elsewhere.
    EXPECT_NE(QorPrDbHandleTable::Hash(L"\\P\\A.DWG", 100),
              QorPrDbHandleTable::Hash(L"\\p\\a.dwg", 100));
    EXPECT_EQ(table.Find(L"\\p\\a.dwg"), nullptr);
}

TEST(FileTable, DuplicatesAndUnlinkByDrawing) {
    QorPrFileTable table(100);
    QorPrFile* first = table.Insert(L"\\P\\A.DWG");
    QorPrFile* second = table.Insert(L"\\P\\A.DWG");
    EXPECT_EQ(table.Find(L"\\P\\A.DWG")->file, first);
    QorPrFileEntry* entry = nullptr;
    EXPECT_EQ(table.Unlink(L"\\P\\A.DWG", entry, second), second);
    ASSERT_NE(entry, nullptr);
    delete entry;
    delete second;
    EXPECT_EQ(table.Find(L"\\P\\A.DWG")->file, first);
    EXPECT_EQ(table.Delete(L"\\P\\A.DWG"), first);
    delete first;
    EXPECT_EQ(table.Find(L"\\P\\A.DWG"), nullptr);
}

TEST(FileTable, RenameMovesTheEntryUnchanged) {
    QorPrFileTable table(100);
    QorPrFile* drawing = table.Insert(L"\\P\\A.DWG");
    table.Find(L"\\P\\A.DWG")->fileId = 7;
    EXPECT_EQ(table.Rename(L"\\P\\UNKNOWN.DWG", L"\\P\\B.DWG"), nullptr);
    EXPECT_EQ(table.Rename(L"\\P\\A.DWG", L"\\P\\B.DWG"), drawing);
    // The entry now sits in B's bucket; the drawing's own path changes with its rename step.
    drawing->SetPath(L"\\P\\B.DWG");
    ASSERT_NE(table.Find(L"\\P\\B.DWG"), nullptr);
    EXPECT_EQ(table.Find(L"\\P\\B.DWG")->fileId, 7u);
    EXPECT_EQ(table.BucketOf(L"\\P\\B.DWG"),
              static_cast<long>(QorPrDbHandleTable::Hash(L"\\P\\B.DWG", 100)));
}

TEST(FileTable, CountsIdsAndPassOrder) {
    QorPrFileTable table(100);
    uint32_t total = 9, upToDate = 9;
    EXPECT_TRUE(table.CountUpToDate(total, upToDate));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(upToDate, 0u);

    table.Insert(L"\\P\\A.DWG");
    table.Find(L"\\P\\A.DWG")->fileId = 3;
    EXPECT_FALSE(table.CountUpToDate(total, upToDate));
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(upToDate, 0u);
    table.Find(L"\\P\\A.DWG")->upToDate = true;
    EXPECT_TRUE(table.CountUpToDate(total, upToDate));

    table.Insert(L"\\P\\B.DWG");
    table.Find(L"\\P\\B.DWG")->fileId = 4;
    std::vector<uint32_t> ids;
    table.GetIds(ids);
    ASSERT_EQ(ids.size(), 2u);
    // Buckets in index order.
    bool aFirst = QorPrDbHandleTable::Hash(L"\\P\\A.DWG", 100) <
                  QorPrDbHandleTable::Hash(L"\\P\\B.DWG", 100);
    EXPECT_EQ(ids[0], aFirst ? 3u : 4u);
}

TEST(FileTable, ClearLeavesNoBucketUntilTheNextInsert) {
    QorPrFileTable table(100);
    table.Insert(L"\\P\\A.DWG");
    table.Clear();
    EXPECT_EQ(table.BucketCount(), 0u);
    EXPECT_EQ(table.Find(L"\\P\\A.DWG"), nullptr);
    ASSERT_NE(table.Insert(L"\\P\\A.DWG"), nullptr);
    EXPECT_EQ(table.BucketCount(), 100u);
}

TEST(FileTable, CancelAllCancelsAndKeepsTheEntries) {
    QorPrFileTable table(100);
    QorPrFile* drawing = table.Insert(L"\\P\\A.DWG");
    table.CancelAll();
    EXPECT_TRUE(drawing->IsCancelled());
    EXPECT_NE(table.Find(L"\\P\\A.DWG"), nullptr);
}

}  // namespace
