#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "libs/fenwold/ut_crc.h"
#include "libs/fenwold/ut_file.h"
#include "libs/ostlin/model.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/win/clock.h"
#include "platform/win/strings.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/file_wnd.h"
#include "project/project_impl.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/platform/win/helper_process.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/project/db/support/mini_drawing.h"
#include "tests/project/db/support/project_db.h"
#include "tests/project/sync/support/waiting.h"

namespace {

using project_db_test::ProjectDb;
using sync_test::Gate;
using sync_test::WaitUntil;
using Tables = std::map<std::string, std::vector<std::string>>;
using States = std::vector<int32_t>;

std::string drawingOf(int copies) {
    QorEcDatabase model;
    model.setFromTo(true);
    if (copies == 0) {
        project_db_test::FillMiniDrawing(model);
    } else {
        ostlin_test::FillSampleModel(model, copies);
        project_db_test::UseColumnNamesInLevels(model);
    }
    return ostlin_test::WriteDrawing(model);
}

// Every post of the project with the clock's time, by drawing.
class Posts {
public:
    void Add(QorPrFile* d, int32_t state) {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_[d].push_back({state, win::clock::NowMs()});
    }
    States Of(QorPrFile* d) {
        std::lock_guard<std::mutex> lock(mutex_);
        States out;
        for (const auto& p : posts_[d]) out.push_back(p.state);
        return out;
    }
    std::vector<uint64_t> TimesOf(QorPrFile* d, int32_t state) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint64_t> out;
        for (const auto& p : posts_[d]) {
            if (p.state == state) out.push_back(p.at);
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.clear();
    }

private:
    struct Post {
        int32_t state;
        uint64_t at;
    };
    std::mutex mutex_;
    std::map<QorPrFile*, std::vector<Post>> posts_;
};

// A project attached to its database, with the process-wide services the server makes: the
// drawing host, the extraction queue and the file-timer window.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << win::ToUtf8(db_.error());
        ASSERT_TRUE(QorZykManager::initZykManager());
        ASSERT_TRUE(QorPrExtractQueue::Acquire());
        ASSERT_TRUE(QorPrFileWnd::Create());
        // The settings the project starts with, so that its settings jobs change nothing.
        ASSERT_EQ(db_.Exec("INSERT INTO [PDS_SETTINGS] VALUES ('FromTo', '1'), "
                           "('WireNetByDeviceMode', '0')"),
                  "");
        db_.folder().Write("o'neil's plan.dwg", drawingOf(0));
        db_.folder().Write("b.dwg", drawingOf(1));
        db_.folder().Write("c.dwg", drawingOf(2));
        Open();
    }
    void TearDown() override {
        Close();
        QorPrFileWnd::Destroy();
        QorPrExtractQueue::Release();
        QorZykManager::closeZykManager();
    }

    void Open() {
        project_ = std::make_unique<QorPrProjectImpl>();
        project_->SetPostHookForTest([this](QorPrFile* d, int32_t s) { posts_.Add(d, s); });
        project_->SetFromTo(VARIANT_TRUE);
        ASSERT_TRUE(project_->GetDatastore().Attach(L"Microsoft.ACE.OLEDB.12.0", L"",
                                                    db_.folder().Win(L"it's project.mdb"), false))
            << win::ToUtf8(project_->GetDatastore().GetLastErrorText());
        project_->StartDatabase();
        // The settings jobs end (and free their drawings, whose addresses a new drawing may
        // take) before the log starts.
        ASSERT_TRUE(WaitUntil([&] { return project_->OrphansForTest() == 0; }));
        posts_.Clear();
    }
    void Close() {
        if (!project_) return;
        project_->Close();
        project_.reset();
    }

    static std::wstring Key(const std::wstring& path) { return QorPrProjectImpl::KeyForm(path); }
    std::wstring Path(const char* name) { return db_.folder().Win(win::FromUtf8(name)); }
    QorPrFile* DrawingOf(const char* name) {
        auto entry = project_->EntryForTest(Key(Path(name)));
        return entry ? entry->file : nullptr;
    }
    // AddFile; true when the drawing is in the project afterwards. (AddFile itself answers
    // false here: without the project's COM object there is no folder callback to start.)
    bool Add(const char* name, int32_t id) {
        project_->AddFile(Path(name), id);
        return DrawingOf(name) != nullptr;
    }
    bool Idle(uint32_t drawings) {
        return WaitUntil([&] {
            uint32_t total = 0, upToDate = 0;
            return project_->IsDbIdle(total, upToDate) && total == drawings;
        });
    }
    uint64_t Extractions() { return QorPrExtractQueue::Get()->ExtractionsForTest(); }
    // The drawing's rows, [FILETIME] without the columns of the file and its path.
    Tables Rows(int dwgIx) {
        Tables rows = db_.AllRows(dwgIx);
        for (auto& row : rows["FILETIME"]) {
            std::string kept;
            size_t start = 0;
            while (start <= row.size()) {
                size_t end = row.find('|', start);
                if (end == std::string::npos) end = row.size();
                std::string cell = row.substr(start, end - start);
                if (cell.rfind("STAMP=", 0) != 0 && cell.rfind("DWGNAME=", 0) != 0)
                    kept += (kept.empty() ? "" : "|") + cell;
                start = end + 1;
            }
            row = kept;
        }
        return rows;
    }
    // (drawings, up to date) as IsDbIdle counts them.
    std::pair<uint32_t, uint32_t> Counts() {
        uint32_t total = 0, upToDate = 0;
        project_->IsDbIdle(total, upToDate);
        return {total, upToDate};
    }
    // Waits until the drawing's last post was `state` and it has taken that step into 14.
    bool EndedAfter(QorPrFile* d, int32_t state) {
        return WaitUntil([&] {
            const States s = posts_.Of(d);
            return !s.empty() && s.back() == state && d->GetState() == QorPrFile::Idle;
        });
    }
    // A process that holds a drawing open through the file layer, as a host does.
    std::unique_ptr<qortest::HelperProcess> Hold(const char* name, const char* access,
                                                 const char* share) {
        auto holder = std::make_unique<qortest::HelperProcess>();
        EXPECT_TRUE(holder->Start(std::string(QOR_TEST_HELPERS) + "/hold_open",
                                  {win::ToUtf8(Path(name)), access, share}));
        EXPECT_EQ(holder->ReadLine(), "open");
        return holder;
    }
    void AddAllThree() {
        ASSERT_TRUE(Add("o'neil's plan.dwg", 1));
        ASSERT_TRUE(Add("b.dwg", 2));
        ASSERT_TRUE(Add("c.dwg", 3));
        ASSERT_TRUE(Idle(3));
    }

    ProjectDb db_;
    std::unique_ptr<QorPrProjectImpl> project_;
    Posts posts_;
};

TEST_F(SyncTest, AddedDrawingsAreRegisteredExtractedAndWritten) {
    const uint64_t before = Extractions();
    AddAllThree();
    EXPECT_EQ(Extractions() - before, 3u);
    for (const char* name : {"o'neil's plan.dwg", "b.dwg", "c.dwg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(posts_.Of(DrawingOf(name)), (States{8, 11, 12, 14}));
    }
    // The drawing's rows are those its content describes (the block tables hold every insert
    // of the drawing file; the writer's tests check them).
    Tables rows = Rows(1), expected = project_db_test::MiniDrawingRows();
    for (const char* table : {"BLOCK_NAME", "BLOCK_ATTR"}) {
        rows.erase(table);
        expected.erase(table);
    }
    EXPECT_EQ(rows, expected);
    EXPECT_GT(db_.Rows("COMP", 3).size(), db_.Rows("COMP", 2).size());
    // Registration: path and checksum of the file.
    uint32_t crc = 0;
    ASSERT_EQ(QorUtCrc::GetFileCrc(Path("o'neil's plan.dwg"), crc), 0);
    EXPECT_EQ(db_.Query("SELECT [DWGPATH] || '|' || [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 1"),
              win::ToUtf8(Key(Path("o'neil's plan.dwg"))) + "|" + std::to_string(crc));
    EXPECT_EQ(db_.Query("SELECT [DWGNAME] FROM [FILETIME] WHERE [DWGIX] = 1"),
              win::ToUtf8(QorUtFile::WinToLisp(Key(Path("o'neil's plan.dwg")), true)));
    // A written drawing keeps no model: its records are given back once the write is done.
    for (const char* name : {"o'neil's plan.dwg", "b.dwg", "c.dwg"}) {
        SCOPED_TRACE(name);
        QorEcDatabase* model = DrawingOf(name)->GetModel();
        for (int kind = kEcFirstListKind; kind <= kEcLastListKind; ++kind)
            EXPECT_TRUE(model->records(kind).empty()) << "kind " << kind;
        EXPECT_TRUE(model->getLinks().empty());
        EXPECT_TRUE(model->getWdata().empty());
        EXPECT_TRUE(model->getWireNets().empty());
    }
}

TEST_F(SyncTest, AnUnchangedDrawingIsNotExtractedAgain) {
    AddAllThree();
    const Tables rows = db_.Everything();
    Close();
    Open();
    const uint64_t before = Extractions();
    AddAllThree();
    EXPECT_EQ(Extractions(), before);
    for (const char* name : {"o'neil's plan.dwg", "b.dwg", "c.dwg"})
        EXPECT_EQ(posts_.Of(DrawingOf(name)), (States{8, 9, 14})) << name;
    EXPECT_EQ(db_.Everything(), rows);
}

TEST_F(SyncTest, AChangedDrawingRewritesOnlyItsOwnRows) {
    AddAllThree();
    const Tables first = db_.AllRows(1), third = db_.AllRows(3);
    const size_t components = db_.Rows("COMP", 2).size();
    QorPrFile* b = DrawingOf("b.dwg");
    const size_t postsBefore = posts_.Of(b).size();

    db_.folder().Write("b.dwg", drawingOf(4));     // four copies of the sample instead of one
    project_->OnFileModified(Key(Path("b.dwg")));  // as the folder watcher reports it
    ASSERT_TRUE(WaitUntil([&] {
        States s = posts_.Of(b);
        return s.size() > postsBefore && s.back() == QorPrFile::Idle;
    }));
    ASSERT_TRUE(Idle(3));
    const States s = posts_.Of(b);
    EXPECT_EQ(States(s.begin() + long(postsBefore), s.end()), (States{9, 10, 11, 12, 14}));
    EXPECT_EQ(db_.Rows("COMP", 2).size(), 4 * components);
    EXPECT_EQ(db_.AllRows(1), first);
    EXPECT_EQ(db_.AllRows(3), third);
}

TEST_F(SyncTest, ARemovedDrawingLosesItsRows) {
    AddAllThree();
    ASSERT_TRUE(project_->RemoveFile(Path("c.dwg")));
    ASSERT_TRUE(WaitUntil([&] {
        return db_.AllRows(3).empty() &&
               db_.Query("SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 3") == "0";
    }));
    ASSERT_TRUE(Idle(2));
    EXPECT_FALSE(db_.AllRows(1).empty());
    EXPECT_FALSE(db_.AllRows(2).empty());
}

// A drawing added without an index (0) that the database knows takes its registered index,
// so its rows and its registration agree.
TEST_F(SyncTest, ADrawingWithoutIndexAdoptsItsRegisteredIndex) {
    ASSERT_EQ(db_.Exec("INSERT INTO [PDS_DRAWINGS] VALUES (7, '" + win::ToUtf8(Key(Path("b.dwg"))) +
                       "', '0')"),
              "");
    ASSERT_TRUE(Add("b.dwg", 0));
    ASSERT_TRUE(Idle(1));
    EXPECT_FALSE(db_.AllRows(7).empty());
    EXPECT_TRUE(db_.AllRows(0).empty());
    EXPECT_EQ(project_->EntryForTest(Key(Path("b.dwg")))->fileId, 7u);
    EXPECT_NE(db_.Query("SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 7"), "0");
}

// The host holds the drawing it edits open with write access, sharing reading only: the
// drawing is read as last saved, on the first pass and on every save while it stays open.
TEST_F(SyncTest, ADrawingTheHostHoldsOpenIsSyncedOnEverySave) {
    auto host = Hold("b.dwg", "rw", "r");
    ASSERT_TRUE(Add("b.dwg", 2));
    ASSERT_TRUE(Idle(1));
    const size_t components = db_.Rows("COMP", 2).size();
    ASSERT_GT(components, 0u);
    QorPrFile* b = DrawingOf("b.dwg");
    for (int copies : {3, 2}) {
        SCOPED_TRACE(copies);
        const size_t seen = posts_.Of(b).size();
        db_.folder().Write("b.dwg", drawingOf(copies));  // the host saves in place
        project_->OnFileModified(Key(Path("b.dwg")));
        ASSERT_TRUE(WaitUntil([&] { return posts_.Of(b).size() > seen; }));
        ASSERT_TRUE(Idle(1));
        EXPECT_EQ(db_.Rows("COMP", 2).size(), size_t(copies) * components);
    }
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::RemoveRows).size(), 0u);
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::Retry).size(), 0u);
    EXPECT_EQ(host->Finish(), 0);
}

// A drawing that exists but cannot be read (an opener denies reading) keeps its rows and its
// registration, counts as not up to date, and is synced once it can be read again.
TEST_F(SyncTest, ADrawingThatCannotBeReadKeepsItsRowsUntilItCanBe) {
    win::clock::ScopedTimeScale fast(20);
    AddAllThree();
    const Tables before = db_.AllRows(2);
    const size_t components = db_.Rows("COMP", 2).size();
    QorPrFile* b = DrawingOf("b.dwg");
    auto holder = Hold("b.dwg", "rw", "0");
    db_.folder().Write("b.dwg", drawingOf(2));
    const size_t seen = posts_.Of(b).size();
    project_->OnFileModified(Key(Path("b.dwg")));
    // Looked at again and again (well past five looks), never dropped.
    ASSERT_TRUE(WaitUntil([&] { return posts_.TimesOf(b, QorPrFile::CheckCrc).size() >= 7; }));
    EXPECT_EQ(DrawingOf("b.dwg"), b);
    EXPECT_EQ(db_.AllRows(2), before);
    EXPECT_EQ(db_.Query("SELECT count(*) FROM [PDS_DRAWINGS] WHERE [DWGIX] = 2"), "1");
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{3, 2}));
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::RemoveRows).size(), 0u);
    EXPECT_GT(posts_.Of(b).size(), seen);
    EXPECT_EQ(holder->Finish(), 0);
    ASSERT_TRUE(Idle(3));
    EXPECT_EQ(db_.Rows("COMP", 2).size(), 2 * components);
}

// A drawing the reader refuses stays in the project with its rows and registration, is never
// up to date, and is synced again when the file is fixed; also one refused at its first pass.
TEST_F(SyncTest, ARefusedDrawingStaysKnownAndIsSyncedWhenFixed) {
    AddAllThree();
    const Tables before = db_.AllRows(2);
    const size_t components = db_.Rows("COMP", 2).size();
    QorPrFile* b = DrawingOf("b.dwg");
    std::string broken = drawingOf(1);
    broken.insert(broken.size() / 2, "\n  0\nSECTION\n  2\nBROKEN\n");
    db_.folder().Write("b.dwg", broken);
    project_->OnFileModified(Key(Path("b.dwg")));
    ASSERT_TRUE(EndedAfter(b, QorPrFile::Retry));
    EXPECT_EQ(DrawingOf("b.dwg"), b);
    EXPECT_EQ(db_.AllRows(2), before);
    EXPECT_EQ(db_.Query("SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 2"), "0");
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{3, 2}));

    db_.folder().Write("d.dwg", "not a drawing");
    ASSERT_TRUE(Add("d.dwg", 4));
    QorPrFile* d = DrawingOf("d.dwg");
    ASSERT_TRUE(EndedAfter(d, QorPrFile::Retry));
    EXPECT_EQ(db_.Query("SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 4"), "0");
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{4, 2}));
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::RemoveRows).size() +
                  posts_.TimesOf(d, QorPrFile::RemoveRows).size(),
              0u);

    // Fixed: both are synced.
    db_.folder().Write("b.dwg", drawingOf(3));
    db_.folder().Write("d.dwg", drawingOf(1));
    project_->OnFileModified(Key(Path("b.dwg")));
    project_->OnFileModified(Key(Path("d.dwg")));
    ASSERT_TRUE(Idle(4));
    EXPECT_EQ(db_.Rows("COMP", 2).size(), 3 * components);
    EXPECT_EQ(db_.Rows("COMP", 4).size(), components);
}

// A drawing whose file an opener holds denying reading just when the reader comes is no
// refused drawing: it is read again once it can be, without a change of the file.
TEST_F(SyncTest, AnExtractionThatCannotOpenTheFileIsNoRefusal) {
    win::clock::ScopedTimeScale fast(20);
    std::unique_ptr<qortest::HelperProcess> holder;
    std::atomic<bool> once{false};
    QorPrExtractQueue::Get()->SetReadHookForTest([&](QorPrFile*) {
        if (!once.exchange(true)) holder = Hold("b.dwg", "rw", "0");
    });
    ASSERT_TRUE(Add("b.dwg", 2));
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_TRUE(WaitUntil([&] { return posts_.TimesOf(b, QorPrFile::CheckCrc).size() >= 2; }));
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{1, 0}));
    QorPrExtractQueue::Get()->SetReadHookForTest(nullptr);
    EXPECT_EQ(holder->Finish(), 0);
    ASSERT_TRUE(Idle(1));
    EXPECT_FALSE(db_.Rows("COMP", 2).empty());
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::RemoveRows).size(), 0u);
}

// A drawing written again while the reader had it (the reader saw half a save) is no
// refused drawing: the next pass reads the saved file, without a further change.
TEST_F(SyncTest, ADrawingWrittenAgainWhileItIsReadIsNoRefusal) {
    win::clock::ScopedTimeScale fast(20);
    const std::string saved = drawingOf(1);
    std::atomic<int> phase{0};
    QorPrExtractQueue::Get()->SetReadHookForTest([&](QorPrFile*) {
        int expected = 0;
        if (phase.compare_exchange_strong(expected, 1))
            db_.folder().Write("b.dwg", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22));
    });
    project_->SetPostHookForTest([&](QorPrFile* d, int32_t s) {
        int expected = 1;
        if (s == QorPrFile::Retry && phase.compare_exchange_strong(expected, 2))
            db_.folder().Write("b.dwg", saved);
        posts_.Add(d, s);
    });
    ASSERT_TRUE(Add("b.dwg", 2));
    ASSERT_TRUE(Idle(1));
    QorPrExtractQueue::Get()->SetReadHookForTest(nullptr);
    EXPECT_EQ(phase.load(), 2) << ::testing::PrintToString(posts_.Of(DrawingOf("b.dwg")));
    EXPECT_FALSE(db_.Rows("COMP", 2).empty());
}

// A post that comes after StartExtract set 15 and before the drawing is in the extraction
// queue waits as pending, like one that comes while it is queued: no failed pass.
TEST_F(SyncTest, APostJustBeforeTheDrawingIsQueuedForExtractionWaitsAsPending) {
    std::atomic<bool> once{false};
    project_->SetQueueExtractionHookForTest([&](QorPrFile* d) {
        if (once.exchange(true)) return;
        project_->PostFileState(d, QorPrFile::CheckCrc);
        EXPECT_EQ(project_->EntryForTest(d->GetPath())->pendingState, QorPrFile::CheckCrc);
    });
    ASSERT_TRUE(Add("b.dwg", 2));
    ASSERT_TRUE(Idle(1));
    project_->SetQueueExtractionHookForTest(nullptr);
    EXPECT_TRUE(once.load());
    EXPECT_EQ(posts_.Of(DrawingOf("b.dwg")), (States{8, 11, 12, 9, 11, 12, 14}));
    EXPECT_FALSE(db_.AllRows(2).empty());
}

// A drawing in the recycle bin (its folder is missing) is one of the project's and not up to
// date.
TEST_F(SyncTest, ADrawingInTheRecycleBinCountsAsNotUpToDate) {
    AddAllThree();
    project_->AddFile(db_.folder().Win(L"gone\\x.dwg"), 9);
    EXPECT_TRUE(project_->DwgInProject(db_.folder().Win(L"gone\\x.dwg")));
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{4, 3}));
    ASSERT_TRUE(project_->RemoveFile(db_.folder().Win(L"gone\\x.dwg")));
    EXPECT_EQ(Counts(), (std::pair<uint32_t, uint32_t>{3, 3}));
}

// A rename carried into the database changes the drawing's path while other threads look the
// drawing up by its path.
TEST_F(SyncTest, ARenameChangesThePathUnderTheStateLock) {
    AddAllThree();
    std::atomic<bool> stop{false};
    std::thread lookups([&] {
        while (!stop.load()) {
            for (const char* name : {"b.dwg", "b2.dwg"}) project_->DwgInProject(Path(name));
            Counts();
        }
    });
    // Back and forth a number of times: the lookups must meet the moment the path changes.
    for (int round = 0; round < 40; ++round) {
        const char* name = round % 2 == 0 ? "b2.dwg" : "b.dwg";
        const std::string from = round % 2 == 0 ? "b.dwg" : "b2.dwg";
        std::filesystem::rename(db_.folder().Linux(from), db_.folder().Linux(name));
        ASSERT_TRUE(project_->RenameFile(Path(from.c_str()), std::nullopt, 2, true));
        ASSERT_TRUE(project_->RenameFile(Path(from.c_str()), Path(name), 2, false));
        ASSERT_TRUE(WaitUntil(
            [&] { return DrawingOf(name) != nullptr && DrawingOf(from.c_str()) == nullptr; }));
        ASSERT_TRUE(Idle(3));
        EXPECT_EQ(db_.Query("SELECT [DWGPATH] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 2"),
                  win::ToUtf8(Key(Path(name))));
    }
    stop.store(true);
    lookups.join();
}

TEST_F(SyncTest, AWorkingCopyIsReadAndDeletedUnlessItIsTheDrawing) {
    AddAllThree();
    QorPrFile* b = DrawingOf("b.dwg");
    const size_t components = db_.Rows("COMP", 2).size();
    {
        SCOPED_TRACE("a working copy of its own");
        db_.folder().Write("b.wc", drawingOf(3));
        const size_t seen = posts_.Of(b).size();
        ASSERT_TRUE(project_->SetWorkingFile(Path("b.dwg"), Path("b.wc"), 1));
        ASSERT_TRUE(WaitUntil([&] {
            States s = posts_.Of(b);
            return s.size() > seen && s.back() == QorPrFile::Idle;
        }));
        EXPECT_EQ(db_.Rows("COMP", 2).size(), 3 * components);
        EXPECT_FALSE(QorUtFile::FileExists(Path("b.wc")));
        EXPECT_TRUE(QorUtFile::FileExists(Path("b.dwg")));
    }
    {
        SCOPED_TRACE("the drawing named as its own working copy");
        db_.folder().Write("b.dwg", drawingOf(2));
        const size_t seen = posts_.Of(b).size();
        ASSERT_TRUE(project_->SetWorkingFile(Path("b.dwg"), Key(Path("b.dwg")), 1));
        ASSERT_TRUE(WaitUntil([&] {
            States s = posts_.Of(b);
            return s.size() > seen && s.back() == QorPrFile::Idle;
        }));
        EXPECT_EQ(db_.Rows("COMP", 2).size(), 2 * components);
        EXPECT_TRUE(QorUtFile::FileExists(Path("b.dwg")));
    }
    {
        SCOPED_TRACE("another drawing of the project named as the working copy");
        const size_t seen = posts_.Of(b).size();
        ASSERT_TRUE(project_->SetWorkingFile(Path("b.dwg"), Path("c.dwg"), 1));
        ASSERT_TRUE(WaitUntil([&] {
            States s = posts_.Of(b);
            return s.size() > seen && s.back() == QorPrFile::Idle;
        }));
        EXPECT_TRUE(QorUtFile::FileExists(Path("c.dwg")));
        EXPECT_EQ(db_.Rows("COMP", 2).size(), db_.Rows("COMP", 3).size());  // read from c.dwg
    }
    {
        SCOPED_TRACE("a working copy outside the temporary folder");
        std::filesystem::create_directories(db_.folder().Linux("tmp"));
        const char* old = std::getenv("TMPDIR");
        const std::string kept = old != nullptr ? old : "";
        setenv("TMPDIR", db_.folder().Linux("tmp").c_str(), 1);
        db_.folder().Write("b.wc", drawingOf(1));
        const size_t seen = posts_.Of(b).size();
        ASSERT_TRUE(project_->SetWorkingFile(Path("b.dwg"), Path("b.wc"), 1));
        ASSERT_TRUE(WaitUntil([&] {
            States s = posts_.Of(b);
            return s.size() > seen && s.back() == QorPrFile::Idle;
        }));
        if (old != nullptr)
            setenv("TMPDIR", kept.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_TRUE(QorUtFile::FileExists(Path("b.wc")));
        EXPECT_EQ(db_.Rows("COMP", 2).size(), components);
    }
}

// Passes that fail wait 1, 2, 4 and 8 s before the next one; the sixth failure drops the
// drawing. (Lower bounds only: a timer never fires early.)
TEST_F(SyncTest, FailedPassesAreSpacedAndTheSixthDropsTheDrawing) {
    win::clock::ScopedTimeScale fast(40);
    ASSERT_EQ(db_.Exec("CREATE TRIGGER [locked] BEFORE INSERT ON [PDS_DRAWINGS] BEGIN "
                       "SELECT RAISE(ABORT, 'database is locked'); END"),
              "");
    ASSERT_TRUE(Add("b.dwg", 2));
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(Idle(0));  // the drawing left the project
    const std::vector<uint64_t> lookups = posts_.TimesOf(b, QorPrFile::LookupInDb);
    ASSERT_EQ(lookups.size(), 5u);
    for (size_t i = 1; i < lookups.size(); ++i)
        EXPECT_GE(lookups[i] - lookups[i - 1], QorPrFile::RetryDelayMs(uint16_t(i))) << i;
    EXPECT_EQ(posts_.TimesOf(b, QorPrFile::RemoveRows).size(), 1u);
}

// A database that refuses writes for a moment (two seconds) does not cost the drawing.
TEST_F(SyncTest, ADrawingOutlastsAShortOutage) {
    win::clock::ScopedTimeScale fast(4);
    ASSERT_EQ(db_.Exec("CREATE TRIGGER [locked] BEFORE INSERT ON [PDS_DRAWINGS] BEGIN "
                       "SELECT RAISE(ABORT, 'database is locked'); END"),
              "");
    std::jthread outage([&] {
        Sleep(2000);
        db_.Exec("DROP TRIGGER [locked]");
    });
    ASSERT_TRUE(Add("b.dwg", 2));
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_TRUE(WaitUntil([&] {
        States s = posts_.Of(b);
        return !s.empty() && s.back() == QorPrFile::Idle;
    }));
    outage.join();
    ASSERT_TRUE(Idle(1));
    EXPECT_FALSE(db_.AllRows(2).empty());
}

// A write that fails half way (here a refused component) leaves the drawing changed, also a
// drawing registered in that pass: the next pass writes it whole instead of finding it up to
// date by its checksum and stored name.
TEST_F(SyncTest, AFailedWriteIsWrittenAgainInTheNextPass) {
    win::clock::ScopedTimeScale fast(10);
    ASSERT_EQ(db_.Exec("CREATE TRIGGER [refuse] BEFORE INSERT ON [COMP] BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END"),
              "");
    project_->SetPostHookForTest([this](QorPrFile* d, int32_t s) {
        if (s == QorPrFile::Retry) db_.Exec("DROP TRIGGER IF EXISTS [refuse]");
        posts_.Add(d, s);
    });
    ASSERT_TRUE(Add("b.dwg", 2));
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_TRUE(WaitUntil([&] {
        States s = posts_.Of(b);
        return !s.empty() && s.back() == QorPrFile::Idle;
    }));
    EXPECT_EQ(posts_.Of(b), (States{8, 11, 12, 7, 8, 9, 10, 11, 12, 14}));
    EXPECT_FALSE(db_.Rows("COMP", 2).empty());
    EXPECT_NE(db_.Query("SELECT [DWGCRC] FROM [PDS_DRAWINGS] WHERE [DWGIX] = 2"), "0");
}

// Holds the reader at the first drawing it takes, until the gate opens.
struct HoldFirst {
    explicit HoldFirst(QorPrExtractQueue& queue) {
        queue.SetReadHookForTest([this](QorPrFile* d) {
            QorPrFile* none = nullptr;
            if (!first.compare_exchange_strong(none, d)) return;
            held.Open();
            EXPECT_TRUE(release.Wait());
        });
    }
    std::atomic<QorPrFile*> first{nullptr};
    Gate held, release;
};

// A change posted while the reader holds the drawing waits as its pending state and replaces
// the write that the extraction would have led to.
TEST_F(SyncTest, AChangeDuringTheExtractionReplacesTheWrite) {
    HoldFirst hold(*QorPrExtractQueue::Get());
    ASSERT_TRUE(Add("b.dwg", 2));
    ASSERT_TRUE(hold.held.Wait());
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_EQ(hold.first.load(), b);
    project_->PostFileState(b, QorPrFile::CheckCrc);
    EXPECT_EQ(project_->EntryForTest(Key(Path("b.dwg")))->pendingState, QorPrFile::CheckCrc);
    EXPECT_EQ(posts_.Of(b), (States{8, 11}));  // the post was held, not queued
    hold.release.Open();
    ASSERT_TRUE(Idle(1));
    // The reader's 12 finds the pending 9, which runs instead of the write.
    EXPECT_EQ(posts_.Of(b), (States{8, 11, 12, 9, 11, 12, 14}));
    EXPECT_FALSE(db_.AllRows(2).empty());
}

// A drawing that waits in the extraction queue (the reader is busy with another) keeps a post
// as pending too: it is not stepped, and no second extraction of it is queued.
TEST_F(SyncTest, APostForADrawingQueuedForExtractionWaitsAsPending) {
    HoldFirst hold(*QorPrExtractQueue::Get());
    ASSERT_TRUE(Add("c.dwg", 3));
    ASSERT_TRUE(hold.held.Wait());
    ASSERT_TRUE(Add("b.dwg", 2));
    QorPrFile* b = DrawingOf("b.dwg");
    ASSERT_TRUE(WaitUntil([&] { return QorPrExtractQueue::Get()->IsBusyWith(b); }));
    ASSERT_EQ(posts_.Of(b), (States{8, 11}));  // b waits in the queue behind c
    project_->PostFileState(b, QorPrFile::CheckCrc);
    EXPECT_EQ(project_->EntryForTest(Key(Path("b.dwg")))->pendingState, QorPrFile::CheckCrc);
    EXPECT_EQ(posts_.Of(b), (States{8, 11}));  // held, not queued
    const uint64_t before = Extractions();
    hold.release.Open();
    ASSERT_TRUE(Idle(2));
    EXPECT_EQ(posts_.Of(b), (States{8, 11, 12, 9, 11, 12, 14}));
    EXPECT_EQ(Extractions() - before, 3u);  // c once, b twice, one after the other
    EXPECT_FALSE(db_.AllRows(2).empty());
}

// A reset makes every drawing extract again; until its recheck has run the project is not
// idle, and on an unusable database it stays so.
TEST_F(SyncTest, AResetExtractsEveryDrawingAgainAndIsPendingUntilItsRecheck) {
    AddAllThree();
    const Tables rows[] = {Rows(1), Rows(2), Rows(3)};
    ASSERT_EQ(db_.Exec("INSERT INTO [FILETIME] ([DWGIX], [STAMP]) VALUES (9, '90')"), "");  // unregistered
    Gate resetMayRun;
    project_->SetStepHookForTest([&](QorPrFile*, int32_t state) {
        if (state == QorPrFile::ResetDb) resetMayRun.Wait();
    });
    const uint64_t before = Extractions();
    posts_.Clear();
    ASSERT_TRUE(project_->ResetProjectDb());
    uint32_t total = 0, upToDate = 9;
    EXPECT_FALSE(project_->IsDbIdle(total, upToDate));
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(upToDate, 0u);
    resetMayRun.Open();
    ASSERT_TRUE(Idle(3));
    project_->SetStepHookForTest(nullptr);
    EXPECT_EQ(Extractions() - before, 3u);
    for (const char* name : {"o'neil's plan.dwg", "b.dwg", "c.dwg"})
        EXPECT_EQ(posts_.Of(DrawingOf(name)), (States{9, 10, 11, 12, 14})) << name;
    EXPECT_EQ(db_.Query("SELECT count(*) FROM [FILETIME] WHERE [DWGIX] = 9"), "0");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Rows(i + 1), rows[i]) << i + 1;

    ASSERT_EQ(db_.Exec("ALTER TABLE [COMP] RENAME TO [COMP_AWAY]"), "");
    ASSERT_TRUE(project_->ResetProjectDb());
    ASSERT_TRUE(WaitUntil([&] { return project_->OrphansForTest() == 0; }));
    EXPECT_FALSE(project_->IsDbIdle(total, upToDate));
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(upToDate, 0u);
    ASSERT_EQ(db_.Exec("ALTER TABLE [COMP_AWAY] RENAME TO [COMP]"), "");
    ASSERT_TRUE(project_->ResetProjectDb());
    ASSERT_TRUE(Idle(3));
}

// The idle counts leave out one drawing while the file-task queue holds an item; the step
// that runs is not an item.
TEST_F(SyncTest, AQueuedItemCountsOneDrawingLessUpToDate) {
    AddAllThree();
    Gate jobMayRun, jobHeld;
    project_->SetStepHookForTest([&](QorPrFile*, int32_t state) {
        if (state != QorPrFile::CheckFromTo) return;
        jobHeld.Open();
        jobMayRun.Wait();
    });
    project_->QueueFromToCheck();
    ASSERT_TRUE(jobHeld.Wait());
    uint32_t total = 0, upToDate = 0;
    EXPECT_TRUE(project_->IsDbIdle(total, upToDate));
    EXPECT_EQ(upToDate, 3u);
    project_->QueueWireNetCheck();
    EXPECT_FALSE(project_->IsDbIdle(total, upToDate));
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(upToDate, 2u);
    jobMayRun.Open();
    ASSERT_TRUE(WaitUntil([&] { return project_->OrphansForTest() == 0; }));
    project_->SetStepHookForTest(nullptr);
    ASSERT_TRUE(Idle(3));  // the settings were as the project has them: no reset
}

// The purge deletes every row of the drawings the project no longer holds and keeps the
// others.
TEST_F(SyncTest, ThePurgeDeletesTheRowsOfDrawingsThatLeftTheProject) {
    AddAllThree();
    const Tables rows[] = {Rows(1), Rows(2), Rows(3)};
    ASSERT_EQ(db_.Exec("INSERT INTO [PDS_DRAWINGS] VALUES (50, '\\GONE.DWG', '5');"
                       "INSERT INTO [FILETIME] ([DWGIX], [STAMP]) VALUES (50, '1');"
                       "INSERT INTO [COMP] ([DWGIX], [TAGNAME]) VALUES (50, 'K1');"
                       "INSERT INTO [WNUM] ([DWGIX], [WIRENO]) VALUES (50, '100')"),
              "");
    ASSERT_EQ(db_.AllRows(50).size(), 3u);
    ASSERT_TRUE(project_->QueuePurgeJob());
    ASSERT_TRUE(WaitUntil([&] { return project_->OrphansForTest() == 0; }));
    EXPECT_TRUE(db_.AllRows(50).empty());
    EXPECT_EQ(db_.Query("SELECT group_concat([DWGIX]) FROM [PDS_DRAWINGS]"), "1,2,3");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Rows(i + 1), rows[i]) << i + 1;
    ASSERT_TRUE(Idle(3));
}

}  // namespace
