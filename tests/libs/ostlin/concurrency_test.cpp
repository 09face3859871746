#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libs/ostlin/reader.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/win/kernel.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/sample_model.h"

namespace {

// Readers of different drawings on different threads do not disturb each other, and a stop
// event signalled from another thread ends the extractions it watches.
TEST(Concurrency, ReadersOnSeveralThreadsAreIndependent) {
    ASSERT_TRUE(QorZykManager::initZykManager());
    QorEcDatabase sample;
    sample.setFromTo(true);
    ostlin_test::FillSampleModel(sample, 3);
    const std::string drawing = ostlin_test::WriteDrawing(sample);
    const std::wstring expected = ostlin_test::DumpModel(sample, false);

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                QorDbReader reader;
                QorEcDatabase model;
                model.setFromTo(true);
                QorZykEvent abort;
                if (!reader.openBuffer(drawing, L"C.DWG")) continue;
                QorZykManager::getZykManager()->setWorkingDatabase(reader.db.get());
                if (reader.extract(model, abort) && ostlin_test::DumpModel(model, false) == expected) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
    EXPECT_EQ(QorZykManager::getZykManager()->workingDatabase(), nullptr);
    QorZykManager::closeZykManager();

    // A large drawing and a stop event from another thread: the extraction ends with the
    // cancel text or completes, never anything else.
    QorEcDatabase big;
    ostlin_test::FillSampleModel(big, 300);
    const std::string bigDrawing = ostlin_test::WriteDrawing(big);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QorZykEvent abort;
    ASSERT_TRUE(abort.add(stop));
    QorDbReader reader;
    ASSERT_TRUE(reader.openBuffer(bigDrawing, L"BIG.DWG"));
    QorEcDatabase model;
    std::thread stopper([&] { SetEvent(stop); });
    bool ok = reader.extract(model, abort);
    stopper.join();
    EXPECT_TRUE(ok || reader.errorText() == L"the extraction was cancelled")
        << testing::PrintToString(reader.errorText());
    EXPECT_FALSE(reader.extract(model, abort));  // signalled for good now
    EXPECT_EQ(model.getInsertCount(), 0);
    CloseHandle(stop);
}

}  // namespace
