// Preparation: script texts in, segments, temporary files, drawing lists and errors out.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "libs/fenwold/ut_file.h"
#include "libs/fenwold/ut_file_locker.h"
#include "platform/com/bstr.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/keyboard.h"
#include "platform/win/strings.h"
#include "interfaces/messages.h"
#include "server/script/script.h"
#include "tests/worker/com_fakes.h"
#include "worker/global_table.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kClient = 4242;

struct Reported {
    ULONG client;
    LONG code;
    std::wstring text;
    bool operator==(const Reported&) const = default;
};

class ErrorSink : public qortest::NotImplementedServer {
public:
    HRESULT RegisterError(ULONG client, LONG code, BSTR info) override {
        std::lock_guard<std::mutex> hold(mu);
        errors.push_back({client, code, std::wstring(com::View(info))});
        return S_OK;
    }
    std::mutex mu;
    std::vector<Reported> errors;
};

// A private folder with a work folder for scripts and drawings and a TMPDIR of its own, and
// an error sink registered in the Global Interface Table.
class ScriptPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qorscr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "work" / "sub");
        if (const char* t = getenv("TMPDIR")) oldTmp_ = t;
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);

        for (const char* d : {"A.dwg", "B.dwg", "with space.dwg", "sub/C.dwg"}) Write(d, "drawing");
        Write("other.scr", "T3\n");
        Write("sub/deep.scr", "T4\n");

        bool created = false;
        ASSERT_EQ(QorWtGit::Create(&created), S_OK);
        sink_ = qortest::Make(&sinkRaw_);
        ASSERT_EQ(QorWtGit::Get()->RegisterInterfaceInGlobal(static_cast<IQorPmServer*>(sinkRaw_),
                                                             IID_IQorPmServer, &cookie_),
                  S_OK);
    }
    void TearDown() override {
        if (auto table = QorWtGit::Get()) table->RevokeInterfaceFromGlobal(cookie_);
        QorWtGit::Release();
        if (oldTmp_) {
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(root_ / "work" / name, std::ios::binary) << bytes;
    }
    std::wstring Win(const std::string& name) const {
        return win::LinuxPathToWindows((root_ / "work" / name).string());
    }
    std::wstring Lisp(const std::string& name) const {
        return QorUtFile::WinToLisp(Win(name), true);
    }
    // "$D" stands for the LISP form of the work folder.
    std::string Expand(std::string text) const {
        std::string folder = win::ToUtf8(Lisp(""));
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        for (size_t at = text.find("$D"); at != std::string::npos;
             at = text.find("$D", at + folder.size()))
            text.replace(at, 2, folder);
        return text;
    }
    static std::optional<std::string> Read(const std::wstring& winPath) {
        std::string linux;
        if (win::MapPathToLinux(winPath, &linux) != ERROR_SUCCESS) return std::nullopt;
        std::ifstream in(linux, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The files left in the private temporary folder.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> out;
        fs::path folder = root_ / "tmp" / ("qor-" + std::to_string(geteuid()));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            out.push_back(e.path().filename().string());
        return out;
    }
    std::vector<Reported> Errors() {
        std::lock_guard<std::mutex> hold(sinkRaw_->mu);
        return sinkRaw_->errors;
    }
    std::unique_ptr<QorPmScript> NewScript(const QorPmScriptExpressionMap& map = {}) {
        return std::make_unique<QorPmScript>(kClient, cookie_, map);
    }

    fs::path root_;
    std::optional<std::string> oldTmp_;
    ErrorSink* sinkRaw_ = nullptr;
    com::ComPtr<com::Object<ErrorSink>> sink_;
    DWORD cookie_ = 0;
};

struct Seg {
    const char* keyword;  // "" for a plain segment
    const char* drawing;  // name in the work folder, "" for none
    const char* answer;
    const char* text;  // the segment file's content; null: no segment file
};

struct Case {
    const char* name;
    const char* script;  // main.scr, "$D" expanded
    std::vector<Seg> segments;
    const char* whole;  // the whole-script file, "$D" expanded; null: not looked at
    std::vector<std::tuple<const wchar_t*, const wchar_t*, const wchar_t*>> map = {};
};

TEST_F(ScriptPrepare, ScriptTextsGiveTheirSegmentsAndFiles) {
    const Case cases[] = {
        {"no directive: one plain segment, blank lines kept",
         "LINE 1\n\nLINE 2\n",
         {{"", "", "", "LINE 1\n\nLINE 2\n"}},
         "LINE 1\n\nLINE 2\n"},
        {"comments, also indented, go nowhere; lower-case keyword; extension added",
         "; head\nTEXT\n  \t; indented\n#qor_pdsx_open $D/A\nMORE\n;tail\n",
         {{"", "", "", "TEXT\n"}, {"#QOR_PDSX_OPEN", "A.dwg", "", "MORE\n"}},
         "TEXT\n#qor_pdsx_open $D/A\nMORE\n"},
        {"keyword alone, drawing on the next line",
         "#QOR_PDSX_CLOSE\n$D/B\nX\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_CLOSE", "B.dwg", "", "X\n"}},
         "#QOR_PDSX_CLOSE\n$D/B\nX\n"},
        {"keyword alone, answer and drawing on the next line",
         "#QOR_PDSX_OPEN_SDI\n_Y $D/B\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_OPEN_SDI", "B.dwg", "_Y", nullptr}},
         nullptr},
        {"four tokens are text",
         "#QOR_PDSX_OPEN _Y $D/A extra\n",
         {{"", "", "", "#QOR_PDSX_OPEN _Y $D/A extra\n"}},
         nullptr},
        {"an unknown # word is text",
         "#QOR_PDSX_OPENED $D/A\n",
         {{"", "", "", "#QOR_PDSX_OPENED $D/A\n"}},
         nullptr},
        {"two directives in a row: the first has no script file",
         "#QOR_PDSX_OPEN $D/A\n#QOR_PDSX_OPEN_SDI _Y $D/B\nT\n",
         {{"", "", "", nullptr},
          {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr},
          {"#QOR_PDSX_OPEN_SDI", "B.dwg", "_Y", "T\n"}},
         "#QOR_PDSX_OPEN $D/A\n#QOR_PDSX_OPEN_SDI _Y $D/B\nT\n"},
        {"quoted drawing with a blank, answer moved, the browse keyword written literally",
         "#QOR_PDSX_OPEN_BROWSE \"$D/with space\"\n  #QOR_PDSX_ACTIVATE   $D/sub/C.DWG  \nZ\n",
         {{"", "", "", nullptr},
          {"#QOR_PDSX_OPEN_BROWSE", "with space.dwg", "", nullptr},
          {"#QOR_PDSX_ACTIVATE", "sub/C.DWG", "", "Z\n"}},
         nullptr},
        {"a mapped expression with an empty directive leaves the segments, stays in the whole script",
         "(foo)\n#QOR_PDSX_OPEN $D/A\nT\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_OPEN", "A.dwg", "", "T\n"}},
         "(foo)\n#QOR_PDSX_OPEN $D/A\nT\n",
         {{L"(foo)", L"", L""}}},
        {"a host command mapped to open-sdi with _Y reads its drawing from the next line",
         "(opendwg)\n$D/B\nT\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_OPEN_SDI", "B.dwg", "_Y", "T\n"}},
         "(opendwg)\n$D/B\nT\n",
         {{L"(opendwg)", L"#QOR_PDSX_OPEN_SDI", L"_Y"}}},
        {"mapped tokens: arguments go before the rest, lookup ignores case",
         "(OP) $D/A\n(cl) $D/A\nT\n",
         {{"", "", "", nullptr},
          {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr},
          {"#QOR_PDSX_CLOSE", "A.dwg", "_N", "T\n"}},
         nullptr,
         {{L"(op)", L"#QOR_PDSX_OPEN", L""}, {L"(cl)", L"#QOR_PDSX_CLOSE", L"_N"}}},
        {"an indented line is not mapped; a mapped line that is not a directive stays text",
         " (foo)\n(bar) x y z\n",
         {{"", "", "", " (foo)\n(bar) x y z\n"}},
         nullptr,
         {{L"(foo)", L"", L""}, {L"(bar)", L"#QOR_PDSX_OPEN", L""}}},
        {"a directive without text after it still makes a script",
         "#QOR_PDSX_OPEN $D/A\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr}},
         "#QOR_PDSX_OPEN $D/A\n"},
        {"a fire-off line continues with the neighbouring script after the end",
         "T1\nxq_fireoff_scr_oem other\n#QOR_PDSX_OPEN $D/A\nT2\n",
         {{"", "", "", "T1\n"}, {"#QOR_PDSX_OPEN", "A.dwg", "", "T2\n"}, {"", "", "", "T3\n"}},
         "T1\n#QOR_PDSX_OPEN $D/A\nT2\nT3\n"},
        {"a fire-off line by full path; the last one found wins",
         "xq_fireoff_scr_oem \"other\"\nxq_fireoff_scr_oem _x $D/sub/deep.scr\n#QOR_PDSX_OPEN $D/A\n",
         {{"", "", "", nullptr}, {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr}, {"", "", "", "T4\n"}},
         "#QOR_PDSX_OPEN $D/A\nT4\n"},
        {"a fire-off line naming no script, or not at the first column, is text",
         "xq_fireoff_scr_oem nothere\n xq_fireoff_scr_oem other\n#QOR_PDSX_OPEN $D/A\n",
         {{"", "", "", "xq_fireoff_scr_oem nothere\n xq_fireoff_scr_oem other\n"},
          {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr}},
         "xq_fireoff_scr_oem nothere\n xq_fireoff_scr_oem other\n#QOR_PDSX_OPEN $D/A\n"},
        {"a fire-off chain back to the script itself ends",
         "T1\nxq_fireoff_scr_oem main\n#QOR_PDSX_OPEN $D/A\n",
         {{"", "", "", "T1\n"}, {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr}},
         "T1\n#QOR_PDSX_OPEN $D/A\n"},
        {"a keyword alone followed by a blank line: the blank line is text",
         "#QOR_PDSX_OPEN\n\n#QOR_PDSX_OPEN $D/A\n",
         {{"", "", "", "\n"}, {"#QOR_PDSX_OPEN", "A.dwg", "", nullptr}},
         nullptr},
        {"byte-order mark and CR LF line ends are read, not written",
         "\xEF\xBB\xBFT1\r\n#QOR_PDSX_OPEN $D/A\r\nT\xC3\xA9\r\n",
         {{"", "", "", "T1\n"}, {"#QOR_PDSX_OPEN", "A.dwg", "", "T\xC3\xA9\n"}},
         "T1\n#QOR_PDSX_OPEN $D/A\nT\xC3\xA9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("main.scr", Expand(c.script));
        QorPmScriptExpressionMap map;
        for (auto [key, directive, args] : c.map) ASSERT_TRUE(map.Add(key, directive, args));
        {
            auto script = NewScript(map);
            ASSERT_TRUE(script->Prepare(Lisp("main.scr")));
            EXPECT_EQ(script->State(), QOR_PM_SCRIPT_PREPARED);
            const auto& segs = script->Segments();
            ASSERT_EQ(segs.size(), c.segments.size());
            std::vector<std::wstring> expectedFiles;
            for (size_t i = 0; i < segs.size(); ++i) {
                SCOPED_TRACE(i);
                const Seg& e = c.segments[i];
                EXPECT_EQ(segs[i].handler,
                          *e.keyword ? QorPmScriptHandlerOf(win::FromUtf8(e.keyword)) : nullptr);
                EXPECT_EQ(segs[i].drawing,
                          *e.drawing ? QorUtFile::LispToWin(Win(e.drawing), true) : L"");
                if (*e.drawing) expectedFiles.push_back(segs[i].drawing);
                EXPECT_EQ(segs[i].answer, win::FromUtf8(e.answer));
                if (e.text == nullptr) {
                    EXPECT_EQ(segs[i].scriptFile, L"");
                } else {
                    EXPECT_EQ(Read(segs[i].scriptFile), Expand(e.text));
                }
            }
            std::vector<std::wstring> files;
            script->CollectFiles(&files);
            EXPECT_EQ(files, expectedFiles);
            if (c.whole) {
                EXPECT_EQ(Read(script->WholeScriptFile()), Expand(c.whole));
            }
            // Every file the script names is its own temporary file and exists now.
            const auto& temps = script->TemporaryFiles();
            auto registered = [&](const std::wstring& f) {
                return std::find(temps.begin(), temps.end(), f) != temps.end() && Read(f).has_value();
            };
            EXPECT_TRUE(registered(script->WholeScriptFile()));
            for (const auto& s : segs) {
                if (!s.scriptFile.empty()) {
                    EXPECT_TRUE(registered(s.scriptFile));
                }
            }
        }
        EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    }
    EXPECT_EQ(Errors(), std::vector<Reported>{});
}

TEST_F(ScriptPrepare, FailuresReportTheirErrorsAndLeaveNoFiles) {
    struct Failure {
        const char* name;
        const char* script;  // null: the script file does not exist
        std::optional<Reported> error;
        QorPmScriptState state;
    };
    std::string manyDirectives;  // one temporary file per segment: the count is bounded
    for (int i = 0; i < 10000; ++i) manyDirectives += "#QOR_PDSX_OPEN $D/A\n";
    const Failure cases[] = {
        {"10001 segments", manyDirectives.c_str(),
         Reported{kClient, QOR_PM_ERR_TEXT, L"The script has more than 10000 segments."},
         QOR_PM_SCRIPT_CREATED},
        {"missing script", nullptr, Reported{kClient, QOR_PM_ERR_SCRIPT_MISSING, L"<main>"},
         QOR_PM_SCRIPT_CREATED},
        {"empty script", "", Reported{kClient, QOR_PM_ERR_SCRIPT_EMPTY, L"<given>"},
         QOR_PM_SCRIPT_FINISHED},
        {"only comments", ";a\n  ;b\n", Reported{kClient, QOR_PM_ERR_SCRIPT_EMPTY, L"<given>"},
         QOR_PM_SCRIPT_FINISHED},
        {"a missing drawing as the only line: no report", "#QOR_PDSX_OPEN $D/NONE\n", std::nullopt,
         QOR_PM_SCRIPT_CREATED},
        {"a missing drawing followed by a blank line: no report", "#QOR_PDSX_OPEN $D/NONE\n\nT\n",
         std::nullopt, QOR_PM_SCRIPT_CREATED},
        {"a missing drawing followed by more lines", "#QOR_PDSX_OPEN $D/NONE\nT\n",
         Reported{kClient, QOR_PM_ERR_DRAWING_MISSING, L"<NONE>"}, QOR_PM_SCRIPT_CREATED},
        {"a missing drawing after another directive", "#QOR_PDSX_OPEN $D/A\n#QOR_PDSX_CLOSE $D/NONE\n",
         Reported{kClient, QOR_PM_ERR_DRAWING_MISSING, L"<NONE>"}, QOR_PM_SCRIPT_CREATED},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "work" / "main.scr");
        if (c.script) Write("main.scr", Expand(c.script));
        sinkRaw_->errors.clear();
        {
            auto script = NewScript();
            EXPECT_FALSE(script->Prepare(Lisp("main.scr")));
            EXPECT_EQ(script->State(), c.state);
            if (c.state == QOR_PM_SCRIPT_CREATED && c.error && c.error->code != QOR_PM_ERR_TEXT) {
                EXPECT_TRUE(script->Segments().empty());
            }
        }
        EXPECT_EQ(TempFiles(), std::vector<std::string>{});
        std::vector<Reported> expected;
        if (c.error) {
            Reported e = *c.error;
            if (e.text == L"<main>") e.text = Win("main.scr");
            if (e.text == L"<given>") e.text = Lisp("main.scr");
            if (e.text == L"<NONE>") e.text = Win("NONE.dwg");
            expected.push_back(e);
        }
        EXPECT_EQ(Errors(), expected);
    }
}

TEST_F(ScriptPrepare, LongLinesArriveInPiecesOf2047Characters) {
    // The second piece starts with ";" and is a comment of its own; the third is a directive.
    std::string first(2047, 'A');
    std::string second = ";" + std::string(2046, 'B');
    std::string third = Expand("#QOR_PDSX_OPEN $D/A");
    third += std::string(2047 - third.size(), ' ');
    Write("main.scr", first + second + third + "tail\n");
    auto script = NewScript();
    ASSERT_TRUE(script->Prepare(Lisp("main.scr")));
    const auto& segs = script->Segments();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(Read(segs[0].scriptFile), first);
    EXPECT_EQ(segs[1].drawing, Win("A.dwg"));
    EXPECT_EQ(Read(segs[1].scriptFile), "tail\n");
    EXPECT_EQ(Read(script->WholeScriptFile()), first + third + "tail\n");
}

// A comment line goes nowhere whatever its length: no piece of a long one reaches the host.
TEST_F(ScriptPrepare, ACommentOfAnyLengthGoesNowhere) {
    for (size_t length : {2046u, 2047u, 2048u, 2100u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string comment = "  ;" + std::string(length - 3, '!') + "\n";
        Write("main.scr", Expand("first\n" + comment + "#QOR_PDSX_OPEN $D/A\n" + comment + "tail\n"));
        auto script = NewScript();
        ASSERT_TRUE(script->Prepare(Lisp("main.scr")));
        const auto& segs = script->Segments();
        ASSERT_EQ(segs.size(), 2u);
        EXPECT_EQ(Read(segs[0].scriptFile), "first\n");
        EXPECT_EQ(Read(segs[1].scriptFile), "tail\n");
        EXPECT_EQ(Read(script->WholeScriptFile()).value_or("!").find('!'), std::string::npos);
    }
}

TEST_F(ScriptPrepare, ClientLocksPutUnlockAndLockTextsAroundDirectives) {
    ASSERT_TRUE(QorUtFileLocker::InitFileLocker());
    auto locker = QorUtFileLocker::GetFileLocker();
    ASSERT_TRUE(locker->Lock(kClient, Win("sub/C.dwg"), true));
    Write("main.scr", Expand("T\n#QOR_PDSX_OPEN_SDI _Y $D/A\nT2\n#QOR_PDSX_CLOSE\n$D/A\n"));
    {
        auto script = NewScript();
        script->SetDrawing(Lisp("sub/C"));
        EXPECT_EQ(script->ScriptDrawing(), Win("sub/C.dwg"));
        ASSERT_TRUE(script->Prepare(Lisp("main.scr")));
        EXPECT_TRUE(script->ClientHoldsLocks());
        std::string a = win::ToUtf8(Lisp("A.dwg")), c = win::ToUtf8(Lisp("sub/C.dwg"));
        EXPECT_EQ(Read(script->WholeScriptFile()),
                  "T\n(XQ_PDS_UNLOCK_FILES \"" + a + "\")\n" + Expand("#QOR_PDSX_OPEN_SDI _Y $D/A\n") +
                      "(XQ_PDS_LOCK_FILES \"" + c + "\")\nT2\n(XQ_PDS_UNLOCK_FILES \"" + a + "\")\n" +
                      Expand("#QOR_PDSX_CLOSE\n$D/A\n") + "(XQ_PDS_LOCK_FILES \"" + a + "\")\n");
        // The segment files carry no lock texts.
        ASSERT_EQ(script->Segments().size(), 3u);
        EXPECT_EQ(Read(script->Segments()[1].scriptFile), "T2\n");
    }
    locker->Unlock(kClient);
    QorUtFileLocker::CloseFileLocker();
}

TEST_F(ScriptPrepare, OpenDwgFirstPutsAnOpenSdiSegmentFirst) {
    QorPmScriptHandler sdi = QorPmScriptHandlerOf(L"#QOR_PDSX_OPEN_SDI");
    Write("plain.scr", "T\n");
    Write("directive.scr", Expand("#QOR_PDSX_OPEN $D/A\nT\n"));
    {
        auto script = NewScript();
        ASSERT_TRUE(script->Prepare(Lisp("plain.scr")));
        EXPECT_TRUE(script->IsSinglePlainSegment());
        ASSERT_TRUE(script->OpenDwgFirst(Lisp("B")));  // the LISP form without extension
        ASSERT_EQ(script->Segments().size(), 1u);
        const QorPmScriptSegment& first = script->Segments()[0];
        EXPECT_EQ(first.handler, sdi);
        EXPECT_EQ(first.drawing, Win("B.dwg"));
        EXPECT_EQ(first.answer, L"_Y");
        EXPECT_EQ(Read(first.scriptFile), "T\n");  // its text stays
        EXPECT_FALSE(script->IsSinglePlainSegment());
        EXPECT_FALSE(script->OpenDwgFirst(win::ToUpper(Win("B.dwg"))));  // already first
    }
    {
        auto script = NewScript();
        ASSERT_TRUE(script->Prepare(Lisp("directive.scr")));
        EXPECT_FALSE(script->HasSeveralDirectives());
        ASSERT_TRUE(script->OpenDwgFirst(Win("B.dwg")));  // the plain first segment takes it
        ASSERT_EQ(script->Segments().size(), 2u);
        EXPECT_EQ(script->Segments()[0], (QorPmScriptSegment{L"", Win("B.dwg"), L"_Y", sdi}));
        EXPECT_TRUE(script->HasSeveralDirectives());
        ASSERT_TRUE(script->OpenDwgFirst(Lisp("with space")));  // now a new segment goes first
        ASSERT_EQ(script->Segments().size(), 3u);
        EXPECT_EQ(script->Segments()[0], (QorPmScriptSegment{L"", Win("with space.dwg"), L"_Y", sdi}));
        EXPECT_EQ(script->Segments()[1].drawing, Win("B.dwg"));
        std::vector<std::wstring> files;
        script->CollectFiles(&files);
        EXPECT_EQ(files,
                  (std::vector<std::wstring>{Win("with space.dwg"), Win("B.dwg"), Win("A.dwg")}));
    }
}

TEST_F(ScriptPrepare, ConstructionStateIdsKeysDrawingAndMapCopy) {
    QorPmScriptExpressionMap map;
    ASSERT_TRUE(map.Add(L"(a)", L"", L""));
    auto one = NewScript(map);
    auto two = NewScript(map);
    map.Add(L"(b)", L"", L"");
    EXPECT_EQ(one->ExpressionMap().Size(), 1u);  // later changes do not reach it
    EXPECT_NE(one->ScriptId(), two->ScriptId());
    for (DWORD reserved : {0u, 1u, 0xFFFFFFFFu}) EXPECT_NE(one->ScriptId(), reserved);
    EXPECT_EQ(one->State(), QOR_PM_SCRIPT_CREATED);
    EXPECT_TRUE(one->Visible());
    EXPECT_EQ(WaitForSingleObject(one->CancelEvent(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(one->AbortEvent(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(one->ExecuteEvent(), 0), DWORD(WAIT_TIMEOUT));

    one->RecordKeyState();
    EXPECT_FALSE(one->ShiftHeld());
    win::SetKeyStateForTest(VK_SHIFT, true);
    two->RecordKeyState();
    win::SetKeyStateForTest(VK_SHIFT, false);
    EXPECT_TRUE(two->ShiftHeld());

    one->SetDrawing(Lisp("A"));
    EXPECT_EQ(one->ScriptDrawing(), Win("A.dwg"));
    one->SetDrawing(Lisp("NONE"));
    EXPECT_EQ(one->ScriptDrawing(), L"");
}

TEST(ScriptIds, ScriptsMadeAtOnceOnSeveralThreadsGetDistinctIds) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<DWORD>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(QorPmScript(1, 1, {}).ScriptId());
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<DWORD> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_EQ(all.count(0) + all.count(1) + all.count(0xFFFFFFFFu), 0u);
}

TEST(ScriptDirectiveLine, SplitsIntoKeywordAnswerAndDrawing) {
    struct Case {
        const wchar_t* line;
        bool continuation;  // in: the previous line held only the keyword "#K"
        bool result;
        bool continues;  // out
        const wchar_t* keyword;
        const wchar_t* answer;
        const wchar_t* drawing;
    } cases[] = {
        {L"", false, false, false, L"", L"", L""},
        {L"#K d\n", false, true, false, L"#K", L"", L"d"},
        {L"  #K  _Y   d  \n", false, true, false, L"#K", L"_Y", L"d"},
        {L"#K\n", false, true, true, L"#K", L"", L""},
        {L"#K _Y d x\n", false, false, false, L"#K", L"_Y", L"d"},
        {L"#K \"a b\" \"c\"d\n", false, true, false, L"#K", L"a b", L"cd"},
        {L"#K\t\"x\x01y\"\r\n", false, true, false, L"#K", L"", L"xy"},
        {L"   \n", false, false, false, L"", L"", L""},
        {L"d\n", true, true, false, L"#K", L"", L"d"},
        {L"_Y d\n", true, true, false, L"#K", L"_Y", L"d"},
        {L"_Y d e\n", true, false, false, L"#K", L"_Y", L"d"},
        {L"\n", true, false, false, L"#K", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << win::ToUtf8(c.line));
        bool cont = c.continuation;
        std::wstring keyword = c.continuation ? L"#K" : L"stale", answer = L"stale", drawing = L"stale";
        EXPECT_EQ(QorPmScript::ParseDirectiveLine(c.line, &cont, &keyword, &answer, &drawing),
                  c.result);
        if (!c.result) continue;
        EXPECT_EQ(cont, c.continues);
        EXPECT_EQ(keyword, c.keyword);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(drawing, c.drawing);
    }
}

}  // namespace
