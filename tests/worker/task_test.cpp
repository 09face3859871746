#include "worker/task.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "tests/platform/win/file_test_util.h"
#include "tests/platform/win/window_fixture.h"
#include "tests/worker/com_fakes.h"
#include "worker/global_table.h"

namespace {

using com::ComPtr;

class RecordingServer : public qortest::NotImplementedServer {
public:
    HRESULT OrphanedClient(ULONG client) override {
        std::lock_guard<std::mutex> g(mu);
        orphaned.push_back(client);
        return S_OK;
    }
    std::vector<ULONG> Orphaned() {
        std::lock_guard<std::mutex> g(mu);
        return orphaned;
    }

    std::mutex mu;
    std::vector<ULONG> orphaned;  // guarded by mu
};

class RecordingProject : public qortest::NotImplementedProject {
public:
    HRESULT ProjectTaskDone(LONG taskId, LONG callbackID) override {
        done.push_back({taskId, callbackID});
        return S_OK;
    }
    HRESULT AddThreadFiles(VARIANT filelist, VARIANT fileidlist) override {
        listTypes = {filelist.vt, fileidlist.vt};
        files = Texts(filelist);
        ids = Texts(fileidlist);
        return S_OK;
    }
    static std::vector<std::wstring> Texts(const VARIANT& list) {
        std::vector<std::wstring> out;
        if (list.vt != (VT_ARRAY | VT_VARIANT)) return out;
        for (LONG i = 0; i < static_cast<LONG>(com::VectorLength(list.parray)); ++i) {
            com::Variant element;
            SafeArrayGetElement(list.parray, &i, &element);
            com::Variant text;
            VariantChangeType(&text, &element, 0, VT_BSTR);
            out.emplace_back(com::View(text.bstrVal));
        }
        return out;
    }

    std::vector<std::pair<LONG, LONG>> done;
    std::pair<VARTYPE, VARTYPE> listTypes{VT_EMPTY, VT_EMPTY};
    std::vector<std::wstring> files;
    std::vector<std::wstring> ids;
};

// A recorded process list: ids with their start times.
class RecordedProcesses : public QorWtProcessSource {
public:
    explicit RecordedProcesses(std::map<DWORD, uint64_t> running, bool snapshotFails = false)
        : running_(std::move(running)), fails_(snapshotFails) {}
    bool Snapshot(std::vector<DWORD>* ids) override {
        ++snapshots;
        if (fails_) return false;
        for (const auto& [id, start] : running_) ids->push_back(id);
        return true;
    }
    bool StartTime(DWORD id, uint64_t* startTime) override {
        auto it = running_.find(id);
        if (it == running_.end() || it->second == 0) return false;  // 0: ended meanwhile
        *startTime = it->second;
        return true;
    }
    int snapshots = 0;

private:
    std::map<DWORD, uint64_t> running_;
    bool fails_;
};

// Registers an object in the process-wide table for one test.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        bool created = false;
        ASSERT_EQ(QorWtGit::Create(&created), S_OK);
        table_ = QorWtGit::Get();
        ASSERT_TRUE(table_);
    }
    void TearDown() override {
        for (DWORD cookie : cookies_) table_->RevokeInterfaceFromGlobal(cookie);
        table_.Reset();
        QorWtGit::Release();
    }
    template <class I>
    DWORD Register(I* object) {
        DWORD cookie = 0;
        EXPECT_EQ(table_->RegisterInterfaceInGlobal(object, com::IidOf<I>(), &cookie), S_OK);
        cookies_.push_back(cookie);
        return cookie;
    }

    ComPtr<IGlobalInterfaceTable> table_;
    std::vector<DWORD> cookies_;
};

using SweeperTest = TableTest;

TEST_F(SweeperTest, OrphansExactlyTheClientsWhoseProcessIsGone) {
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, uint64_t>> clients;  // id, start time at registration
        std::map<DWORD, uint64_t> running;                // the recorded process list
        bool snapshotFails;
        std::vector<ULONG> orphaned;
    };
    const Case cases[] = {
        {"every client runs: no call", {{101, 0}, {102, 7}}, {{101, 5}, {102, 7}, {1, 1}}, false, {}},
        {"gone clients in the order added", {{103, 0}, {101, 0}, {102, 0}}, {{101, 5}}, false, {103, 102}},
        {"an id given to a later process is dead", {{101, 5}}, {{101, 9}}, false, {101}},
        {"the same id and start time runs", {{101, 5}}, {{101, 5}}, false, {}},
        {"an unknown start time compares the id only", {{101, 0}}, {{101, 9}}, false, {}},
        {"a process that ends after the list was taken is dead", {{101, 5}}, {{101, 0}}, false, {101}},
        {"a failed process list makes no call", {{101, 0}}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingServer* server = nullptr;
        auto keep = qortest::Make(&server);
        DWORD cookie = Register<IQorPmServer>(server);
        QorWtSweeperTask task(cookie);
        for (const auto& [id, start] : c.clients) task.AddClient(id, start);
        task.SetProcessSource(std::make_shared<RecordedProcesses>(c.running, c.snapshotFails));
        task.Run();
        EXPECT_EQ(server->Orphaned(), c.orphaned);
    }
}

TEST_F(SweeperTest, DoesNothingWithoutTableCookieOrClients) {
    RecordingServer* server = nullptr;
    auto keep = qortest::Make(&server);
    DWORD cookie = Register<IQorPmServer>(server);
    auto nobodyRuns = std::make_shared<RecordedProcesses>(std::map<DWORD, uint64_t>{});

    QorWtSweeperTask noClients(cookie);
    noClients.SetProcessSource(nobodyRuns);
    noClients.Run();
    QorWtSweeperTask noCookie(0);
    noCookie.AddClient(101);
    noCookie.SetProcessSource(nobodyRuns);
    noCookie.Run();
    EXPECT_EQ(nobodyRuns->snapshots, 0);

    QorWtSweeperTask badCookie(cookie + 1000);  // the server cannot be fetched: no call
    badCookie.AddClient(101);
    badCookie.SetProcessSource(nobodyRuns);
    badCookie.Run();

    QorWtGit::Release();
    QorWtSweeperTask noTable(cookie);
    noTable.AddClient(101);
    noTable.SetProcessSource(nobodyRuns);
    noTable.Run();
    EXPECT_EQ(nobodyRuns->snapshots, 1);  // only the bad cookie got as far as the list
    EXPECT_TRUE(server->Orphaned().empty());
}

TEST_F(SweeperTest, TheSystemListSeesThisProcessAndNotADeadOne) {
    RecordingServer* server = nullptr;
    auto keep = qortest::Make(&server);
    DWORD cookie = Register<IQorPmServer>(server);
    uint64_t myStart = 0;
    ASSERT_TRUE(win::GetProcessStartTime(GetCurrentProcessId(), &myStart));
    QorWtSweeperTask task(cookie);
    task.AddClient(GetCurrentProcessId(), myStart);
    task.AddClient(GetCurrentProcessId(), myStart + 1);  // this id, but another process's start
    task.Run();
    EXPECT_EQ(server->Orphaned(), std::vector<ULONG>{GetCurrentProcessId()});
}

using ProjectTaskTest = TableTest;

TEST_F(ProjectTaskTest, ReportsItsIdAndCallbackToTheProject) {
    RecordingProject* project = nullptr;
    auto keep = qortest::Make(&project);
    DWORD cookie = Register<IQorPrProject>(project);
    QorWtProjectTask task(cookie);
    task.callbackID = 4;
    task.Run();
    ASSERT_EQ(project->done.size(), 1u);
    EXPECT_EQ(project->done[0], std::make_pair(task.GetTaskId(), LONG{4}));

    QorWtProjectTask unknown(cookie + 1000);
    unknown.Run();
    QorWtProjectTask none(0);
    none.Run();
    EXPECT_EQ(project->done.size(), 1u);
}

com::Variant List(VARTYPE element, std::vector<std::wstring> items) {
    com::Variant v;
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        com::Bstr text(items[i]);
        if (element == VT_BSTR) {
            SafeArrayPutElement(array, &i, text.Get());
        } else {
            com::Variant item = com::Variant::Str(items[i]);
            SafeArrayPutElement(array, &i, &item);
        }
    }
    v.vt = VT_ARRAY | element;
    v.parray = array;
    return v;
}

TEST(AddFilesTask, InitTakesOnlyTwoVariantListsOfEqualLength) {
    struct Case {
        const char* what;
        VARTYPE filesType;
        size_t fileCount;
        VARTYPE idsType;
        size_t idCount;
        bool accepted;
    };
    const Case cases[] = {
        {"two lists of two", VT_VARIANT, 2, VT_VARIANT, 2, true},
        {"two empty lists", VT_VARIANT, 0, VT_VARIANT, 0, true},
        {"lists of different length", VT_VARIANT, 2, VT_VARIANT, 3, false},
        {"a list of BSTRs", VT_BSTR, 2, VT_VARIANT, 2, false},
        {"an id list of BSTRs", VT_VARIANT, 1, VT_BSTR, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com::Variant files = List(c.filesType, std::vector<std::wstring>(c.fileCount, L"A.DWG"));
        com::Variant ids = List(c.idsType, std::vector<std::wstring>(c.idCount, L"1"));
        QorWtPrAddFilesTask task(1);
        EXPECT_EQ(task.Init(&files, &ids), c.accepted);
    }
    com::Variant empty;
    QorWtPrAddFilesTask task(1);
    EXPECT_FALSE(task.Init(&empty, &empty));
    EXPECT_FALSE(task.Init(nullptr, nullptr));
}

TEST_F(ProjectTaskTest, AddFilesHandsCopiesOfBothListsToTheProject) {
    RecordingProject* project = nullptr;
    auto keep = qortest::Make(&project);
    DWORD cookie = Register<IQorPrProject>(project);
    auto* task = new QorWtPrAddFilesTask(cookie);
    {
        com::Variant files = List(VT_VARIANT, {L"\\P\\A.DWG", L"\\P\\B.DWG"});
        com::Variant ids = List(VT_VARIANT, {L"7", L"8"});
        ASSERT_TRUE(task->Init(&files, &ids));
    }  // the caller's lists are gone; the task has its own
    task->Run();
    delete task;
    EXPECT_EQ(project->listTypes,
              std::make_pair(VARTYPE(VT_ARRAY | VT_VARIANT), VARTYPE(VT_ARRAY | VT_VARIANT)));
    EXPECT_EQ(project->files, (std::vector<std::wstring>{L"\\P\\A.DWG", L"\\P\\B.DWG"}));
    EXPECT_EQ(project->ids, (std::vector<std::wstring>{L"7", L"8"}));
}

}  // namespace

namespace {

using TorvTaskTest = TableTest;

// A host class that is not registered leaves everything as it was, and the window that was in
// front is in front again, out of the topmost band.
TEST_F(TorvTaskTest, PutsTheForegroundWindowBackWhenTheHostCannotStart) {
    qortest::TempFolder registry;
    win::SetRegistryFolder(registry.Linux());
    RecordingServer* server = nullptr;
    auto keep = qortest::Make(&server);
    DWORD cookie = Register<IQorPmServer>(server);
    wintest::Recorder r;
    HWND front = wintest::MakeWindow(&r);
    win::SetForegroundWindowForTest(front);
    for (DWORD c : {cookie, cookie + 1000}) {
        QorWtTorvTask task(c);
        task.Run();
        EXPECT_EQ(GetForegroundWindow(), front);
        EXPECT_EQ(GetWindowLongPtrW(front, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    }
    // A window that was topmost before stays topmost.
    SetWindowPos(front, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    ASSERT_NE(GetWindowLongPtrW(front, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    QorWtTorvTask(cookie).Run();
    EXPECT_EQ(GetForegroundWindow(), front);
    EXPECT_NE(GetWindowLongPtrW(front, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    DestroyWindow(front);
    win::SetRegistryFolder("");
    EXPECT_TRUE(server->Orphaned().empty());
}

}  // namespace
