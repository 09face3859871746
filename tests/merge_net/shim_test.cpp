// libcorvasin_net.so as a C caller sees it: its statuses, the UTF-16 texts, the results it
// passes through unchanged, and engine exceptions that never leave it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/tollivar/migrate.h"
#include "merge/corvasin_module.h"
#include "merge_net/corvasin_net.h"
#include "platform/ui/headless.h"
#include "platform/ui/user_input.h"
#include "platform/win/strings.h"
#include "tests/merge_net/wrapper_fixtures.h"

namespace {

// The headless backend with hooks on every pump and every message box.
class HookedBackend : public ui::headless::Backend {
public:
    // Only the hook runs here; the base class's PollNative is not called. An unset hook is tested
    // first, because calling an empty std::function throws.
    void PollNative() override {
        if (onPoll) onPoll();
    }
    // The hook runs before the base class answers the box. A hook that throws therefore leaves
    // through the engine code that asked for the box, and the base is not reached.
    int MessageBox(const ui::MessageBoxRequest& request) override {
        if (onMessageBox) onMessageBox();
        return ui::headless::Backend::MessageBox(request);
    }
    std::function<void()> onPoll;
    std::function<void()> onMessageBox;
};

// A UTF-16 text as .NET hands it over.
class U16 {
public:
    // Goes from UTF-8 through the wide string to UTF-16, so the tests can write their texts as
    // plain literals.
    U16(const std::string& utf8) : text_(win::ToUtf16(win::FromUtf8(utf8))) {}
    // The pointer belongs to this object. A U16 written as a call argument lives until the full
    // expression ends, so the text stays valid for that call but must not be kept after it.
    operator const uint16_t*() const { return reinterpret_cast<const uint16_t*>(text_.c_str()); }

private:
    std::u16string text_;
};

// The last error as UTF-8, copied into a string of its own, so a test can compare it with plain
// literals.
std::string LastError() {
    const auto* p = reinterpret_cast<const char16_t*>(corvasin_net_last_error());
    return win::ToUtf8(win::FromUtf16(p));
}

// A file that cannot be opened reads as an empty text, so a search for a message in a missing
// report fails the expectation instead of stopping the test.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a manager, a recording backend and a temporary folder with freshly made
// databases, so a merge in one test cannot change what the next one starts from.
class ShimTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto b = std::make_unique<HookedBackend>();
        // Ownership moves to the ui layer in the next line; this plain pointer stays behind for
        // setting hooks and reading the recorded calls.
        backend_ = b.get();
        previous_ = ui::SetBackend(std::move(b));
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qor_net_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        wrapper_fixtures::Make(dir_);
        // Created after the backend is in place, so whatever the manager does on the screen is
        // recorded from its first call on.
        ASSERT_EQ(corvasin_net_create(&m_), kCorvasinNetDone);
        ASSERT_NE(m_, nullptr);
    }
    void TearDown() override {
        // The manager goes first, while the hooked backend is still installed. Restoring the
        // previous backend drops the returned hooked one, and backend_ must not be used after
        // that.
        EXPECT_EQ(corvasin_net_destroy(m_), kCorvasinNetDone);
        ui::SetBackend(std::move(previous_));
        std::filesystem::remove_all(dir_);
    }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a catalog-only merge: the destination goes in the third text position and only the
    // second of the five flags is 1. The return value is the engine's result, while the shim's own
    // status is expected to be "done" even for a failed or cancelled run.
    int MergeCatalog(const std::string& src, const std::string& dst) {
        // No test expects 99, so a result the call never wrote shows up in the caller's
        // comparison.
        int32_t result = 99;
        EXPECT_EQ(corvasin_net_merge(m_, U16(P(src)), nullptr, U16(P(dst)), nullptr, nullptr,
                                     nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, &result),
                  kCorvasinNetDone);
        return result;
    }
    // The captions the status dialogs of the calls so far got.
    // The caption each status dialog first shows (a run may change it for a while later, as
    // the pin-list expansion does).
    std::vector<std::wstring> Captions() const {
        std::vector<std::wstring> out;
        std::vector<HWND> dialogs;
        bool captioned = false;
        for (const auto& c : backend_->Calls()) {
            // A create call with a equal to 0 marks a new status dialog and opens the search for
            // its caption.
            if (c.op == "create" && c.a == 0) {
                dialogs.push_back(c.hwnd);
                captioned = false;
            }
            // Takes the first non-empty text sent to the newest dialog itself. For the calls
            // create A, text A "", text A "X", text A "Y", the result holds just "X"; texts for
            // other windows are passed over.
            if (c.op == "text" && !captioned && !dialogs.empty() && c.hwnd == dialogs.back() &&
                !c.text.empty()) {
                out.push_back(c.text);
                captioned = true;
            }
        }
        return out;
    }

    HookedBackend* backend_ = nullptr;
    std::unique_ptr<ui::Backend> previous_;
    std::string dir_;
    CorvasinNetManager* m_ = nullptr;
};

TEST_F(ShimTest, NothingRunsWithoutAManagerOrAResult) {
    int32_t r = 0;
    const uint16_t* none = nullptr;
    // One entry for each call that takes both a manager and a result, with null texts throughout,
    // so the same two checks can run over them all.
    const std::vector<std::pair<const char*, std::function<int32_t(CorvasinNetManager*, int32_t*)>>> calls = {
        {"is_valid_database",
         [&](auto m, auto res) { return corvasin_net_is_valid_database(m, none, none, 1, res); }},
        {"set_options",
         [&](auto m, auto res) { return corvasin_net_set_options(m, 1, 0, 0, 0, res); }},
        {"set_category_options",
         [&](auto m, auto res) {
             return corvasin_net_set_category_options(m, none, none, none, 0, res);
         }},
        {"set_status_dlg_title",
         [&](auto m, auto res) { return corvasin_net_set_status_dlg_title(m, none, res); }},
        {"merge",
         [&](auto m, auto res) {
             return corvasin_net_merge(m, none, none, none, none, none, none, none, 0, 1, 0, 0, 0,
                                       none, res);
         }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(nullptr, &r), kCorvasinNetBadArgument) << name;
        EXPECT_EQ(call(m_, nullptr), kCorvasinNetBadArgument) << name;
    }
    EXPECT_EQ(corvasin_net_create(nullptr), kCorvasinNetBadArgument);
    // Destroying a null manager is accepted as nothing to do, unlike the calls above, which refuse
    // one.
    EXPECT_EQ(corvasin_net_destroy(nullptr), kCorvasinNetDone);
    // The record starts in SetUp, so this also covers the creation of the manager.
    EXPECT_TRUE(backend_->Calls().empty()) << "no engine call ran";
}

TEST_F(ShimTest, ValidatesThroughUtf16Texts) {
    // A name outside the basic plane crosses as a surrogate pair and reaches the file system
    // as one character.
    const std::string name = "cät\xF0\x9F\x93\x81";
    std::filesystem::copy_file(P("cat_dst.mdb"), P(name + ".mdb"));
    struct Case {
        std::string db;
        const char* type;
        bool valid;
        // Whether a .log file named after the database is expected once the call returns.
        bool report;
    } cases[] = {
        {name + ".mdb", "-C", true, true},
        {"cat_src.mdb", "-c", true, true},
        {"cat_src.mdb", "-F", false, true},  // a catalog is no footprint database
        {"junk.mdb", "-C", false, true},
        {"plc_dst.mdb", "-P", true, true},
        {"missing.mdb", "-C", false, false},
        {"cat_src.mdb", "-X", true, true},  // no such kind: a database that opens is valid
    };
    for (const auto& c : cases) {
        // Swaps the four characters ".mdb" for the report's ending: "junk.mdb" gives "junk.log".
        const std::string log = P(c.db.substr(0, c.db.size() - 4) + ".log");
        // cat_src.mdb appears in three rows and shares one report name; without the removal, a
        // report from an earlier row would satisfy a later one.
        std::filesystem::remove(log);
        // Neither 0 nor 1, so a result left unwritten cannot pass for an answer.
        int32_t valid = -5;
        EXPECT_EQ(corvasin_net_is_valid_database(m_, U16(P(c.db)), U16(c.type), 1, &valid),
                  kCorvasinNetDone);
        EXPECT_EQ(valid, c.valid ? 1 : 0) << c.db << " " << c.type;
        EXPECT_EQ(std::filesystem::exists(log), c.report) << c.db << " " << c.type;
    }
    int32_t valid = -5;
    EXPECT_EQ(corvasin_net_is_valid_database(m_, nullptr, U16("-C"), 0, &valid), kCorvasinNetDone);
    EXPECT_EQ(valid, 0) << "a null name is an empty one";
}

TEST_F(ShimTest, CatalogMergeFollowsTheOptions) {
    int32_t r = 0;
    // With the first option 0, the merge adds the missing part C2 but leaves the existing C1 with
    // its old description.
    ASSERT_EQ(corvasin_net_set_options(m_, 0, 0, 0, 0, &r), kCorvasinNetDone);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), 1);
    const std::string sql = "SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY CATALOG";
    EXPECT_EQ(wrapper_fixtures::Query(P("cat_dst.mdb"), sql),
              (std::vector<std::string>{"C1|old one", "C2|new two"}));
    // The second merge starts from the first one's outcome. Both parts now exist, so the changed
    // description of C1 comes from the first option being 1.
    ASSERT_EQ(corvasin_net_set_options(m_, 1, 0, 0, 0, &r), kCorvasinNetDone);
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), 1);
    EXPECT_EQ(wrapper_fixtures::Query(P("cat_dst.mdb"), sql),
              (std::vector<std::string>{"C1|new one", "C2|new two"}));
    EXPECT_TRUE(std::filesystem::exists(P("cat_dst.bak")));
    // A destination that cannot be opened: 0, and the report says why.
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "missing.mdb"), 0);
    EXPECT_NE(FileText(P("missing.log")).find(win::ToUtf8(corvasin::LoadText(5044).str())),
              std::string::npos);
}

// A direct run (with its destination backup) into a destination that may not be written
// changes nothing, makes no backup and answers 0; the report, where it can be written, says why.
TEST_F(ShimTest, AReadOnlyDestinationIsRefusedBeforeAnythingChanges) {
    namespace fs = std::filesystem;
    fs::create_directory(P("ro"));
    fs::copy_file(P("cat_dst.mdb"), P("ro/cat_dst.mdb"));
    // Read once for both cases: the copy in "ro" was made from this same file, and neither has
    // been merged into yet.
    const std::string before = FileText(P("cat_dst.mdb"));
    struct Case {
        const char* what;
        std::string destination;
        std::function<void()> protect;
    } cases[] = {
        {"file mode 0444", "cat_dst.mdb", [&] { fs::permissions(P("cat_dst.mdb"), fs::perms(0444)); }},
        {"folder mode 0555", "ro/cat_dst.mdb", [&] { fs::permissions(P("ro"), fs::perms(0555)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Protection is applied inside the loop, after the copy was made, so the copy does not
        // take over the read-only mode.
        c.protect();
        EXPECT_EQ(MergeCatalog("cat_src.mdb", c.destination), 0);
        EXPECT_EQ(FileText(P(c.destination)), before);
        const std::string stem = c.destination.substr(0, c.destination.size() - 4);
        EXPECT_FALSE(fs::exists(P(stem + ".bak"))) << "no backup made";
        // Just the first 30 bytes of the message are looked for, so the report may differ from the
        // resource text after that.
        const std::string why = win::ToUtf8(corvasin::LoadText(5160).str()).substr(0, 30);
        // Tests run as root, who may write into the folder all the same: the report is there.
        EXPECT_NE(FileText(P(stem + ".log")).find(why), std::string::npos);
    }
    // Gives the owner write access again, which a user other than root needs for TearDown to empty
    // the folder.
    fs::permissions(P("ro"), fs::perms::owner_all, fs::perm_options::add);
}

// A run that completed with a failed table answers 1, and its failures tell it merged in part.
TEST_F(ShimTest, RunFailuresCountTheTablesThatFailed) {
    // A value no case expects, so a count that was never written is noticed.
    int32_t failures = -1;
    EXPECT_EQ(corvasin_net_run_failures(nullptr, &failures), kCorvasinNetBadArgument);
    EXPECT_EQ(corvasin_net_run_failures(m_, nullptr), kCorvasinNetBadArgument);
    const struct {
        const char* source;
        int32_t failures;
    } cases[] = {{"cat_part_src.mdb", 1}, {"cat_src.mdb", 0}};
    // The failing source comes first. The 0 after the 1 shows that the count belongs to the latest
    // run and does not add up over the manager's life.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(MergeCatalog(c.source, "cat_dst.mdb"), 1);
        ASSERT_EQ(corvasin_net_run_failures(m_, &failures), kCorvasinNetDone);
        EXPECT_EQ(failures, c.failures);
    }
}

TEST_F(ShimTest, ACancelledRunAnswersMinusOne) {
    // Each pump during the merge closes the status dialogs created so far, so the cancel arrives
    // while the run is under way. MergeCatalog still expects the status "done"; the cancel shows
    // only in the result.
    backend_->onPoll = [&] {
        for (const auto& c : backend_->CallsOf("create")) {
            if (c.a == 0) ui::input::Close(c.hwnd);  // the status dialog's close box: Cancel
        }
    };
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), -1);
}

TEST_F(ShimTest, TheStatusTitleServesOneRun) {
    int32_t r = 0;
    ASSERT_EQ(corvasin_net_set_status_dlg_title(m_, U16("Katalog übernehmen"), &r), kCorvasinNetDone);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), 1);
    // A null title is accepted and leads back to the standard caption. The third run has no title
    // call before it and gets the same caption.
    ASSERT_EQ(corvasin_net_set_status_dlg_title(m_, nullptr, &r), kCorvasinNetDone);
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), 1);
    EXPECT_EQ(MergeCatalog("cat_src.mdb", "cat_dst.mdb"), 1);
    const std::wstring fallback = corvasin::LoadText(5054).str();
    // Captions skips empty texts, so an empty standard caption could never match the list below.
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"Katalog übernehmen", fallback, fallback}));
}

TEST_F(ShimTest, PlcAndFootprintMergesPassTheirOptionsOn) {
    // The observer collects each migration the engine asks for, which lets the test check the
    // options at the point where they arrive.
    std::vector<tollivar::MigrateCall> migrations;
    auto previous = tollivar::SetMigrateObserver(
        [&](const tollivar::MigrateCall& c) { migrations.push_back(c); });
    int32_t r = 0;
    ASSERT_EQ(corvasin_net_set_category_options(m_, U16("Eingang"), U16("Ausgang"), nullptr, 1, &r),
              kCorvasinNetDone);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(corvasin_net_merge(m_, U16(P("plc_src.mdb")), U16(P("plc_dst.mdb")), nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0, 0, 1, 0, 0, nullptr, &r),
              kCorvasinNetDone);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(migrations.size(), 1u);
    // The migration works on the destination database, not on the source.
    EXPECT_EQ(migrations[0].database, CString(win::FromUtf8(P("plc_dst.mdb"))));
    EXPECT_EQ(migrations[0].input, CString(L"Eingang"));
    EXPECT_EQ(migrations[0].output, CString(L"Ausgang"));
    // The third category text was passed as null and arrives as an empty string.
    EXPECT_TRUE(migrations[0].combo.IsEmpty());
    EXPECT_TRUE(migrations[0].overwrite);
    EXPECT_TRUE(std::filesystem::exists(P("plc_dst.log")));

    // The same manager runs again, now with the fourth flag and the fourth text position, which
    // select the footprint merge.
    ASSERT_EQ(corvasin_net_merge(m_, U16(P("foo_src.mdb")), nullptr, nullptr, U16(P("foo_dst.mdb")),
                                 nullptr, nullptr, nullptr, 0, 0, 0, 1, 0, nullptr, &r),
              kCorvasinNetDone);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(std::filesystem::exists(P("foo_dst.log")));
    // Still the one migration from the PLC merge above.
    EXPECT_EQ(migrations.size(), 1u) << "no migration after a footprint merge";
    tollivar::SetMigrateObserver(previous);
}

// Whatever the engine throws stays inside: the status tells, the text explains, and the
// manager goes on working.
TEST_F(ShimTest, EngineExceptionsStayInside) {
    // Three kinds of throw: a standard exception passes on its own message, bad_alloc gets a fixed
    // text although it is a standard exception too, and a thrown int, which carries no message,
    // gets a general one.
    const std::vector<std::pair<std::function<void()>, std::string>> throws = {
        {[] { throw std::runtime_error("the box broke"); }, "the box broke"},
        {[] { throw std::bad_alloc(); }, "out of memory"},
        {[] { throw 7; }, "an unknown exception of the merge engine"},
    };
    for (const auto& [raise, text] : throws) {
        backend_->onMessageBox = raise;
        int32_t valid = -5;
        // The missing database's error is shown in a message box, which throws.
        EXPECT_EQ(corvasin_net_is_valid_database(m_, U16(P("missing.mdb")), U16("-C"), 1, &valid),
                  kCorvasinNetNativeException);
        // The result variable keeps its starting value when the call ends in an exception, so
        // callers must look at the status first.
        EXPECT_EQ(valid, -5) << "no result";
        EXPECT_EQ(LastError(), text);
    }
    // With the hook removed, the same manager has to answer normally after three exceptions passed
    // through it.
    backend_->onMessageBox = nullptr;
    int32_t valid = -5;
    EXPECT_EQ(corvasin_net_is_valid_database(m_, U16(P("cat_src.mdb")), U16("-C"), 1, &valid),
              kCorvasinNetDone);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(LastError(), "") << "each call starts without an error";
}

}  // namespace
