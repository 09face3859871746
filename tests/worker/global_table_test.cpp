#include "worker/global_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/worker/com_fakes.h"

namespace {

class Counted : public qortest::NotImplementedServer {
public:
    HRESULT TaskEnded(LONG) override {
        ++calls;
        return S_OK;
    }
    std::atomic<int> calls{0};
};

TEST(GlobalTable, ExistsFromCreateToRelease) {
    EXPECT_FALSE(QorWtGit::Exists());
    com::ComPtr<IQorPmServer> none;
    EXPECT_EQ(QorWtGit::Fetch(1, &none), E_FAIL);

    bool created = false;
    ASSERT_EQ(QorWtGit::Create(&created), S_OK);
    EXPECT_TRUE(created);
    ASSERT_EQ(QorWtGit::Create(&created), S_OK);
    EXPECT_FALSE(created);  // one pointer per process
    EXPECT_TRUE(QorWtGit::Exists());

    Counted* object = nullptr;
    auto keep = qortest::Make(&object);
    DWORD cookie = 0;
    ASSERT_EQ(QorWtGit::Get()->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(object),
                                                         IID_IQorPmServer, &cookie),
              S_OK);
    com::ComPtr<IQorPmServer> fetched;
    ASSERT_EQ(QorWtGit::Fetch(cookie, &fetched), S_OK);
    EXPECT_EQ(fetched.Get(), static_cast<IQorPmServer*>(object));
    EXPECT_EQ(QorWtGit::Fetch(0, &fetched), E_INVALIDARG);
    EXPECT_FALSE(fetched);

    // A table a caller got stays usable after the process-wide pointer went.
    com::ComPtr<IGlobalInterfaceTable> held = QorWtGit::Get();
    QorWtGit::Release();
    EXPECT_FALSE(QorWtGit::Exists());
    EXPECT_EQ(QorWtGit::Fetch(cookie, &fetched), E_FAIL);
    EXPECT_EQ(held->RevokeInterfaceFromGlobal(cookie), S_OK);
    QorWtGit::Release();  // nothing left: nothing happens
}

TEST(GlobalTable, UsersOnOtherThreadsNeverSeeAReleasedPointer) {
    Counted* object = nullptr;
    auto keep = qortest::Make(&object);
    std::atomic<bool> stop{false};
    std::atomic<DWORD> cookie{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i) {
        users.emplace_back([&] {
            while (!stop) {
                com::ComPtr<IQorPmServer> server;
                if (SUCCEEDED(QorWtGit::Fetch(cookie.load(), &server)) && server)
                    server->TaskEnded(0);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        bool created = false;
        ASSERT_EQ(QorWtGit::Create(&created), S_OK);
        DWORD c = 0;
        com::ComPtr<IGlobalInterfaceTable> table = QorWtGit::Get();
        ASSERT_EQ(table->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(object),
                                                   IID_IQorPmServer, &c),
                  S_OK);
        cookie = c;
        std::this_thread::yield();
        cookie = 0;
        table->RevokeInterfaceFromGlobal(c);
        table.Reset();
        QorWtGit::Release();
    }
    stop = true;
    for (std::thread& t : users) t.join();
    EXPECT_FALSE(QorWtGit::Exists());
}

}  // namespace
