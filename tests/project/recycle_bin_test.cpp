// The recycle bin: looks on arrival and every 5000 ms, files that come back, the report at the
// third look, the end of its thread and the stop. Time runs on the test clock.
#include <gtest/gtest.h>

#include "platform/com/safearray.h"
#include "project/recycle_bin.h"
#include "support.h"

namespace {

using project_test::TempFolder;
using project_test::WaitFor;

constexpr double kScale = 10.0;  // 5000 ms looks pass in 500 ms

class RecordingOwner : public QorPrFileRecycleBin::Owner {
public:
    struct Back {
        std::wstring name;
        LONG id;
        uint64_t atMs;
    };
    struct Reported {
        int32_t code;
        std::wstring name;
        uint64_t atMs;
    };

    std::function<void(const std::wstring&)> onBack;  // called for every file that came back

    void BinReportError(int32_t code, const std::wstring& name) override {
        std::lock_guard<std::mutex> g(mu);
        reports.push_back({code, name, win::clock::NowMs()});
    }
    void BinAddFiles(const VARIANT& names, const VARIANT& ids) override {
        EXPECT_EQ(names.vt, VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(ids.vt, VT_ARRAY | VT_VARIANT);
        ULONG n = com::VectorLength(names.parray);
        EXPECT_EQ(n, com::VectorLength(ids.parray));
        std::vector<std::wstring> came;
        for (LONG i = 0; i < static_cast<LONG>(n); ++i) {
            com::Variant name, id;
            SafeArrayGetElement(names.parray, &i, &name);
            SafeArrayGetElement(ids.parray, &i, &id);
            EXPECT_EQ(name.vt, VT_BSTR);
            EXPECT_EQ(id.vt, VT_I4);
            std::lock_guard<std::mutex> g(mu);
            back.push_back({std::wstring(com::View(name.bstrVal)), id.lVal, win::clock::NowMs()});
            came.emplace_back(com::View(name.bstrVal));
        }
        if (onBack) {
            for (const std::wstring& name : came) onBack(name);
        }
    }
    std::vector<Back> Backs() {
        std::lock_guard<std::mutex> g(mu);
        return back;
    }
    std::vector<Reported> Reports() {
        std::lock_guard<std::mutex> g(mu);
        return reports;
    }

    std::mutex mu;
    std::vector<Back> back;
    std::vector<Reported> reports;
};

class RecycleBinTest : public ::testing::Test {
protected:
    win::clock::ScopedTimeScale fast_{kScale};
    TempFolder dir_;
    RecordingOwner owner_;
    QorPrFileRecycleBin bin_{&owner_};

    void TearDown() override { bin_.StopThread(); }
};

TEST_F(RecycleBinTest, AFileThatComesBackIsAddedBackAtOnceAndNeverReported) {
    dir_.Write("a.dwg");
    uint64_t start = win::clock::NowMs();
    ASSERT_TRUE(bin_.Add(dir_.Win(L"a.dwg"), 12, 131));
    ASSERT_TRUE(WaitFor([&] { return !owner_.Backs().empty(); }, 20000));
    auto backs = owner_.Backs();
    ASSERT_EQ(backs.size(), 1u);
    EXPECT_EQ(backs[0].name, dir_.Win(L"a.dwg"));
    EXPECT_EQ(backs[0].id, 12);
    EXPECT_LT(backs[0].atMs - start, 5000u);  // the first look, not a timed one
    EXPECT_TRUE(WaitFor([&] { return !bin_.ThreadRunning(); }, 20000));  // the bin is empty
    EXPECT_TRUE(owner_.Reports().empty());
    EXPECT_FALSE(bin_.Contains(dir_.Win(L"a.dwg")));
}

TEST_F(RecycleBinTest, AMissingFileIsReportedOnceAtItsThirdLook) {
    uint64_t start = win::clock::NowMs();
    ASSERT_TRUE(bin_.Add(dir_.Win(L"gone.dwg"), 5, 132));
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 30000));
    auto reports = owner_.Reports();
    EXPECT_EQ(reports[0].code, 132);
    EXPECT_EQ(reports[0].name, dir_.Win(L"gone.dwg"));
    // Looks at arrival, +5000, +10000: the third is the report.
    EXPECT_GE(reports[0].atMs - start, 10000u);
    // Later looks report nothing more, and the file stays held.
    Sleep(16000);
    EXPECT_EQ(owner_.Reports().size(), 1u);
    EXPECT_TRUE(bin_.Contains(dir_.Win(L"GONE.DWG")));
    EXPECT_TRUE(bin_.ThreadRunning());
}

TEST_F(RecycleBinTest, TheFirstCodeOfANameStays) {
    ASSERT_TRUE(bin_.Add(dir_.Win(L"gone.dwg"), 5, 131));
    ASSERT_TRUE(bin_.Add(dir_.Win(L"GONE.DWG"), 6, 132));
    EXPECT_EQ(bin_.Count(), 1u);
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 30000));
    EXPECT_EQ(owner_.Reports()[0].code, 131);
}

TEST_F(RecycleBinTest, AFileBeforeOneThatCameBackIsLookedAtAgainInTheSameLook) {
    // A (missing) then B (present): B comes back and the look starts again, so A is counted
    // twice in the first look and reported at the second look, 5000 ms after arrival.
    dir_.Write("b.dwg");
    uint64_t start = win::clock::NowMs();
    std::vector<std::pair<std::wstring, uint32_t>> files = {{dir_.Win(L"a.dwg"), 1},
                                                            {dir_.Win(L"b.dwg"), 2}};
    ASSERT_TRUE(bin_.AddMany(files, 131));
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 30000));
    uint64_t at = owner_.Reports()[0].atMs - start;
    EXPECT_GE(at, 5000u);
    EXPECT_LT(at, 10000u);
    ASSERT_EQ(owner_.Backs().size(), 1u);
    EXPECT_EQ(owner_.Backs()[0].id, 2);
}

TEST_F(RecycleBinTest, FaultBusyDrawingIsRetriedAfterAPauseNotAtOnce) {
    // A drawing that left because it was busy (130) exists; taking it back at the first look
    // would send it round again at once.
    dir_.Write("busy.dwg");
    uint64_t start = win::clock::NowMs();
    ASSERT_TRUE(bin_.Add(dir_.Win(L"busy.dwg"), 3, 130));
    ASSERT_TRUE(WaitFor([&] { return !owner_.Backs().empty(); }, 30000));
    EXPECT_GE(owner_.Backs()[0].atMs - start, 5000u);
    EXPECT_TRUE(owner_.Reports().empty());
}

TEST_F(RecycleBinTest, FaultAFileAddedWhileTheThreadDecidesToEndIsNotStranded) {
    // The look empties the bin; the owner, handed the file that came back, sends another file
    // to the bin (as the project does for a drawing whose folder is missing). The thread must
    // not end with that file unlooked at.
    dir_.Write("back.dwg");
    owner_.onBack = [&](const std::wstring&) { bin_.Add(dir_.Win(L"missing.dwg"), 8, 131); };
    ASSERT_TRUE(bin_.Add(dir_.Win(L"back.dwg"), 1, 131));
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 30000));
    EXPECT_EQ(owner_.Reports()[0].name, dir_.Win(L"missing.dwg"));
}

TEST_F(RecycleBinTest, RemoveDropsAHeldFile) {
    ASSERT_TRUE(bin_.Add(dir_.Win(L"gone.dwg"), 5, 132));
    bin_.Remove(dir_.Win(L"GONE.dwg"));
    EXPECT_FALSE(bin_.Contains(dir_.Win(L"gone.dwg")));
    EXPECT_TRUE(WaitFor([&] { return !bin_.ThreadRunning(); }, 20000));
    EXPECT_TRUE(owner_.Reports().empty());
}

TEST_F(RecycleBinTest, AfterTheStopItTakesNothingAndContainsEverything) {
    ASSERT_TRUE(bin_.Add(dir_.Win(L"gone.dwg"), 5, 132));
    EXPECT_TRUE(bin_.StopThread());
    EXPECT_FALSE(bin_.ThreadRunning());
    EXPECT_TRUE(bin_.Add(dir_.Win(L"other.dwg"), 6, 132));
    EXPECT_EQ(bin_.Count(), 1u);
    EXPECT_TRUE(bin_.Contains(dir_.Win(L"never-added.dwg")));
    Sleep(16000);
    EXPECT_TRUE(owner_.Reports().empty());
}

}  // namespace
