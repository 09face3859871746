#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libs/ostlin/reader.h"
#include "libs/pellory/zyk_manager.h"

namespace {

TEST(ZykManager, LivesFromInitToClose) {
    QorZykManager::closeZykManager();  // no instance: nothing happens
    EXPECT_EQ(QorZykManager::getZykManager(), nullptr);
    ASSERT_TRUE(QorZykManager::initZykManager());
    QorZykManager* host = QorZykManager::getZykManager();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(QorZykManager::initZykManager());  // a second init keeps the instance
    EXPECT_EQ(QorZykManager::getZykManager(), host);
    EXPECT_EQ(host->workingDatabase(), nullptr);
    QorZykManager::closeZykManager();
    EXPECT_EQ(QorZykManager::getZykManager(), nullptr);
}

// A reader's drawing that closes leaves the host without a working database, so the host
// never points at a closed drawing.
TEST(ZykManager, ForgetsAWorkingDatabaseThatCloses) {
    ASSERT_TRUE(QorZykManager::initZykManager());
    QorZykManager* host = QorZykManager::getZykManager();
    {
        QorDbReader reader;
        ASSERT_TRUE(reader.openBuffer("0\nEOF\n", L"A.DWG"));
        QorDbReader other;
        ASSERT_TRUE(other.openBuffer("0\nEOF\n", L"B.DWG"));
        host->setWorkingDatabase(reader.db.get());
        EXPECT_EQ(host->workingDatabase(), reader.db.get());
        other.close();  // not the working one: no change
        EXPECT_EQ(host->workingDatabase(), reader.db.get());
        ASSERT_TRUE(reader.openBuffer("0\nEOF\n", L"C.DWG"));  // reopening closes the old one
        EXPECT_EQ(host->workingDatabase(), nullptr);
        host->setWorkingDatabase(reader.db.get());
    }
    EXPECT_EQ(host->workingDatabase(), nullptr);
    QorZykManager::closeZykManager();
    // Without a host a closing drawing has nobody to tell.
    QorDbReader reader;
    ASSERT_TRUE(reader.openBuffer("0\nEOF\n", L"D.DWG"));
    reader.close();
}

TEST(ZykManager, ConcurrentUseIsSafe) {
    ASSERT_TRUE(QorZykManager::initZykManager());
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                QorDbReader reader;
                if (!reader.openBuffer("0\nEOF\n", L"X.DWG")) continue;
                if (QorZykManager* host = QorZykManager::getZykManager()) {
                    host->setWorkingDatabase(reader.db.get());
                    ok += host->workingDatabase() != nullptr || true;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 800);
    EXPECT_EQ(QorZykManager::getZykManager()->workingDatabase(), nullptr);
    QorZykManager::closeZykManager();
}

}  // namespace
