// The engine linked on its own, without libcorvasin.so's windows (this program does not link
// the dialog toolkit): runs with nothing registered, and runs that drive a recording stand-in
// for the windows of merge/merge_windows.h.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "merge/corvasin_module.h"
#include "merge/merge_manager.h"
#include "merge/merge_windows.h"
#include "platform/dao/dao.h"
#include "platform/mfc/message_box.h"
#include "platform/win/file.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"
#include "tests/merge/fixtures/fixtures.h"

namespace {

// Builds the text a string id is expected to load as from the test resources: T(5054) is "T5054",
// so the journal entry for that caption reads "caption T5054".
std::wstring T(unsigned id) { return L"T" + std::to_wstring(id); }

// What the stand-in windows were asked, in order.
using Journal = std::vector<std::wstring>;

// Stands in for the status dialog of one run. It writes into the journal of the RecordingWindows
// that made it, so entries from the dialog and from the other windows share one order, and that
// journal must outlive the dialog.
class RecordingStatus : public CDbMergeStatus {
public:
    RecordingStatus(Journal& journal, bool creates, int cancelAtPoll)
        : journal_(journal), creates_(creates), cancelAtPoll_(cancelAtPoll) {}
    // The entry marks when the engine lets go of the dialog. Its place in the journal shows that
    // this happens before the resource handle is put back and before the final box.
    ~RecordingStatus() override { journal_.push_back(L"gone"); }

    bool create(CWnd*) override {
        journal_.push_back(L"create");
        return creates_;
    }
    void SetWindowText(LPCWSTR text) override {
        journal_.push_back(L"caption " + std::wstring(text));
    }
    void setDatabaseLabels(CString, CString) override { journal_.push_back(L"labels"); }
    void setFolderCopyLabels() override { journal_.push_back(L"folder labels"); }
    // Counts the polls from 1, because the counter is raised before the comparison. With
    // cancelAtPoll_ 1 the first call already answers true; with 0 the comparison never holds. The
    // answer is kept in the inherited flag, so a run that was cancelled stays cancelled at later
    // polls.
    bool isCancelled() override {
        if (++polls_ == cancelAtPoll_) cancelled = true;
        return cancelled;
    }
    int resetProgress(int position) override { return position; }
    void setTableRange(int total) override {
        journal_.push_back(L"tables " + std::to_wstring(total));
    }
    // Record-level calls leave no entry, so the expected journals don't depend on how often the
    // engine reports records.
    void setRecordRange(int) override {}
    void setTableProgress(int index, const CString& source, const CString& destination) override {
        journal_.push_back(L"table " + std::to_wstring(index) + L" " + source.str() + L" " +
                           destination.str());
    }
    void setRecordProgress(int, const CString&) override {}

private:
    Journal& journal_;
    const bool creates_;
    const int cancelAtPoll_;
    int polls_ = 0;
};

// An owner window the engine only hands on (never a real window here).
alignas(16) char g_ownerToken[64];
// Only the address is used, to recognise the owner when the engine hands it back. Nothing may call
// through this pointer, since no CWnd was ever built there.
CWnd* const kOwner = reinterpret_cast<CWnd*>(g_ownerToken);

// Stands in for the engine's windows. A test sets statusCreates and cancelAtPoll before the merge,
// because they are read when the status dialog is made, and afterwards compares the journal with
// the expected list.
class RecordingWindows : public CDbMergeWindows {
public:
    std::unique_ptr<CDbMergeStatus> makeStatusDlg(CWnd* parent) override {
        journal.push_back(parent == kOwner ? L"status for the sheet" : L"status");
        return std::make_unique<RecordingStatus>(journal, statusCreates, cancelAtPoll);
    }
    // Plays the sheet from inside the engine's own merge call. The result of the inner run goes to
    // wizardRun and a different number is returned, so the test can tell that merge passes on the
    // wizard's answer and not the run's result.
    int runWizard(CDbMergeManager& manager, UINT captionId, const CString& helpFile) override {
        journal.push_back(L"wizard " + std::to_wstring(captionId) + L" " + helpFile.str());
        // As the sheet's Finish does: the catalog block, while the sheet owns the run.
        manager.sheetWindow = kOwner;
        corvasin::Selection().catalog = 1;
        wizardRun = manager.mergeDatabases(true, false, CString());
        manager.sheetWindow = nullptr;
        return kWizardAnswer;
    }
    int messageBox(CWnd* owner, const CString& text, const CString& caption, UINT) override {
        const std::wstring all = text.str();
        // Keeps the first line of the text only. Without a line break find gives npos, and substr
        // then takes the whole text.
        journal.push_back(std::wstring(owner == kOwner ? L"box on the sheet " : L"box ") +
                          caption.str() + L" | " + all.substr(0, all.find(L'\n')));
        return 1;
    }
    bool dispatchPending(CDbMergeStatus*, std::optional<int>&) override { return true; }
    HINSTANCE setResourceHandle(HINSTANCE module) override {
        // A module other than the engine's own counts as "back", so the journal shows that the
        // engine's resources are in place for the length of the run and are replaced at its end.
        journal.push_back(module == corvasin::ResourceModule() ? L"resources: the engine's"
                                                               : L"resources: back");
        return nullptr;
    }

    // Differs from 1 and -1, the results the merges in these tests give by themselves.
    static constexpr int kWizardAnswer = 4242;
    Journal journal;
    bool statusCreates = true;
    int cancelAtPoll = 0;  // 0: never
    int wizardRun = 0;
};

// Gives each test a fresh folder and a clean start for the process-wide state the engine uses: the
// registered windows, the selection flags, the message box hook and the resource module. What it
// changes is put back in the destructor, so the tests can run in any order.
class WindowlessTest : public ::testing::Test {
protected:
    WindowlessTest() {
        // Loaded before loadResourceDllFrom, which is given this module's name to find
        // CorvasinRes.so.
        anchor_ = LoadLibraryW(
            win::LinuxPathToWindows(std::string(QOR_TEST_RES_LAYOUT) + "/libcorvasin_anchor.so").c_str());
        freeResourceDll();
        loaded_ = loadResourceDllFrom(L"", L"libcorvasin_anchor.so", L"CorvasinRes.so");
        previousHook_ = mfc::SetMessageBoxHook({});
        mfc::ClearRecordedMessageBoxes();
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X's. If it fails, dir_ stays empty and SetUp stops the test.
        char pattern[] = "/tmp/qor_windowless_XXXXXX";
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
        corvasin::Selection() = corvasin::SelectionFlags();
    }
    // Unregisters the windows first, in case a test ended before doing so itself, and frees the
    // resource module before the anchor, the reverse of loading.
    ~WindowlessTest() override {
        corvasin::SetWindows(nullptr);
        mfc::SetMessageBoxHook(previousHook_);
        freeResourceDll();
        if (anchor_ != nullptr) FreeLibrary(anchor_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        corvasin::Selection() = corvasin::SelectionFlags();
    }
    // The constructor can't use ASSERT macros, so its results are checked here. A failure here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(corvasin::Windows(), nullptr) << "nothing registers windows in this program";
        ASSERT_NE(anchor_, nullptr);
        ASSERT_TRUE(loaded_);
        ASSERT_FALSE(dir_.empty());
    }

    std::wstring Path(const std::string& name) const { return win::FromUtf8(dir_ + "/" + name); }

    // A catalog of three components and an empty destination.
    void MakeCatalogs() {
        auto comp = [](const wchar_t* cat, const wchar_t* desc) {
            fixtures::Row r(19);
            r[0] = COleVariant(cat);
            r[1] = COleVariant(L"M1");
            r[2] = COleVariant(desc);
            return r;
        };
        fixtures::MakeDatabase(Path("src.mdb"), {fixtures::ComponentTable(L"PARTS").with(
                                                    {comp(L"C1", L"Relay"), comp(L"C2", L"Timer"),
                                                     comp(L"C3", L"Fuse")})});
        // The destination has no tables, so a PARTS table found there later can only have come
        // from the merge.
        fixtures::MakeDatabase(Path("dst.mdb"), {});
    }
    // The same call serves runs with and without the wizard; the first constructor argument of the
    // manager decides which it is. The help file name is the one the wizard entry of the journal
    // repeats.
    int Merge(CDbMergeManager& m) {
        return m.merge(Path("src.mdb").c_str(), L"", Path("dst.mdb").c_str(), L"", L"", L"",
                       L"help.chm", true, 1, 0, 0, 0, L"");
    }
    // The catalog numbers of the destination's PARTS, or "no PARTS" when it has none.
    std::vector<std::wstring> Parts() {
        // Opened shared and read-only, so looking at the result can't change it.
        CDaoDatabase d;
        d.Open(Path("dst.mdb").c_str(), FALSE, TRUE);
        std::vector<std::wstring> out;
        try {
            CDaoRecordset rs(&d);
            rs.Open(dbOpenSnapshot, L"SELECT CATALOG FROM PARTS ORDER BY CATALOG");
            for (; !rs.IsEOF(); rs.MoveNext()) out.push_back(rs.GetFieldValue(short(0)).bstrVal);
        } catch (const CDaoException&) {
            // Opening the recordset throws when the table is missing. Turning that into a list
            // entry lets a test compare both outcomes in the same way.
            out.push_back(L"no PARTS");
        }
        return out;
    }

    HMODULE anchor_ = nullptr;
    bool loaded_ = false;
    mfc::MessageBoxHook previousHook_;
    std::string dir_;
};

const std::vector<std::wstring> kAllParts = {L"C1", L"C2", L"C3"};

TEST_F(WindowlessTest, WithNothingRegisteredARunMergesWithoutAStatusDialog) {
    MakeCatalogs();
    CDbMergeManager m(false, true, false, true, true, CString(), false);
    EXPECT_EQ(Merge(m), 1);
    EXPECT_EQ(m.statusDlg, nullptr);
    EXPECT_EQ(Parts(), kAllParts);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/dst.log")) << "the report is written as ever";
}

// Both databases are named and the catalog flag is set, yet a manager made for the wizard must not
// fall back to a silent run: the answer is -1 and the destination stays without PARTS.
TEST_F(WindowlessTest, WithNothingRegisteredTheWizardIsNotShownAndNothingRuns) {
    MakeCatalogs();
    CDbMergeManager m(true, true, false, true, true, CString(), false);
    EXPECT_EQ(Merge(m), -1);
    EXPECT_EQ(Parts(), std::vector<std::wstring>{L"no PARTS"});
    EXPECT_EQ(m.sheetWindow, nullptr);
}

// Cancelling at the first poll stops the run before a caption is set, hence nothing stands between
// "create" and "gone". A dialog that can't be made is dropped at once, but the merge still goes
// through and gives 1.
TEST_F(WindowlessTest, ARunDrivesTheRegisteredStatusDialog) {
    struct Case {
        const char* what;
        bool creates;
        int cancelAtPoll;
        int result;
        std::vector<std::wstring> parts;
        Journal journal;
    };
    const Case cases[] = {
        {"made and shown",
         true,
         0,
         1,
         kAllParts,
         // Caption and labels when the block starts and again once both databases are open.
         {L"resources: the engine's", L"status", L"create", L"caption Nightly", L"labels",
          L"caption Nightly", L"labels", L"tables 1", L"table 1 PARTS PARTS", L"gone",
          L"resources: back"}},
        {"cancelled at its first poll",
         true,
         1,
         -1,
         {L"no PARTS"},
         {L"resources: the engine's", L"status", L"create", L"gone", L"resources: back"}},
        {"cannot be made",
         false,
         0,
         1,
         kAllParts,
         {L"resources: the engine's", L"status", L"create", L"gone", L"resources: back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run before left PARTS and its report in the folder, which would hide a run that
        // copied nothing.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        MakeCatalogs();
        RecordingWindows windows;
        windows.statusCreates = c.creates;
        windows.cancelAtPoll = c.cancelAtPoll;
        corvasin::SetWindows(&windows);
        CDbMergeManager m(false, true, false, true, true, CString(), false);
        m.SetStatusDlgTitle(L"Nightly");
        EXPECT_EQ(Merge(m), c.result);
        EXPECT_EQ(m.statusDlg, nullptr) << "the dialog lives for the run only";
        EXPECT_EQ(Parts(), c.parts);
        EXPECT_EQ(windows.journal, c.journal);
        // The engine was given a pointer to a local object, so it must be unregistered before the
        // object goes out of scope.
        corvasin::SetWindows(nullptr);
    }
}

// Follows a run started from the wizard. No title was set, so the caption is the text of 5054. The
// final box comes after "gone", and the resource handle goes back last, once the wizard has
// returned.
TEST_F(WindowlessTest, TheWizardRunsThroughTheRegisteredWindowsAndOwnsTheRunsWindows) {
    MakeCatalogs();
    RecordingWindows windows;
    corvasin::SetWindows(&windows);
    CDbMergeManager m(true, true, false, true, true, CString(), false);
    EXPECT_EQ(Merge(m), RecordingWindows::kWizardAnswer);
    EXPECT_EQ(windows.wizardRun, 1);
    EXPECT_EQ(Parts(), kAllParts);
    EXPECT_EQ(m.sheetWindow, nullptr);
    const Journal expected = {L"resources: the engine's",
                              L"wizard 5052 help.chm",
                              L"status for the sheet",
                              L"create",
                              L"caption " + T(5054),
                              L"labels",
                              L"caption " + T(5054),
                              L"labels",
                              L"tables 1",
                              L"table 1 PARTS PARTS",
                              L"gone",
                              L"box on the sheet " + T(5113) + L" | " + T(5088) + L": ",
                              L"resources: back"};
    EXPECT_EQ(windows.journal, expected);
}

// Constructing the manager is enough to raise the box, since that is when the missing resource
// module is noticed. The windows are therefore registered before the constructor runs.
TEST_F(WindowlessTest, AMessageBoxWithACaptionGoesToTheRegisteredWindowsElseToAfxMessageBox) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "nothing registered");
        RecordingWindows windows;
        if (registered) corvasin::SetWindows(&windows);
        mfc::ClearRecordedMessageBoxes();
        freeResourceDll();
        // No module of the engine's name is loaded here, so its resource module is not found.
        CDbMergeManager m(false, true, false, true, true, CString(), false);
        EXPECT_EQ(corvasin::ResourceModule(), nullptr);
        const auto boxes = mfc::RecordedMessageBoxes();
        if (registered) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(windows.journal, Journal{L"box Load Error | Error loading CorvasinRes.so."});
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // A search from the end limited to position 0 succeeds only at the start of the text,
            // so this compares the beginning and leaves the lines after it open.
            EXPECT_EQ(boxes[0].text.rfind(L"Error loading CorvasinRes.so.\n", 0), 0u)
                << win::ToUtf8(boxes[0].text);
            EXPECT_EQ(boxes[0].type, 0x10u) << "the error icon";
            EXPECT_TRUE(windows.journal.empty());
        }
        corvasin::SetWindows(nullptr);
    }
}

}  // namespace
