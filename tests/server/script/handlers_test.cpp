// The directive handlers as a run drives them: what "#QOR_PDSX_CLOSE" and
// "#QOR_PDSX_OPEN_SDI" save, close and keep open, by tables of host states and answers.
#include "tests/server/script/run_fixture.h"

namespace scripttest {
namespace {

using V = std::vector<std::string>;

TEST_F(ScriptRun, CloseSavesOnlyWhenAskedAndKeepsAModifiedReadOnlyDrawing) {
    struct Case {
        const char* answer;
        bool readOnly;
        bool modified;
        V story;  // after the host opened C.dwg; "marker" shows that the run went on
    } cases[] = {
        {"", false, true, {"SAVE C.dwg", "CLOSE C.dwg", "OPEN A.dwg", "LINE marker"}},
        {"_N ", false, true, {"CLOSE C.dwg discarded", "OPEN A.dwg", "LINE marker"}},
        {"", true, true, {"OPEN A.dwg", "LINE marker"}},
        {"Y ", false, false, {"CLOSE C.dwg", "OPEN A.dwg", "LINE marker"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "' readonly " +
                     std::to_string(c.readOnly) + " modified " + std::to_string(c.modified));
        TearDown();
        SetUp();
        StartHost();
        com::ComPtr<torvane::Document> doc = OpenInHost("C.dwg", c.readOnly);
        if (c.modified) host_->MarkModified(doc.Get());
        ULONG id = Add(std::string("#QOR_PDSX_ACTIVATE $C\n#QOR_PDSX_CLOSE ") + c.answer +
                       "$C\nnever\n#QOR_PDSX_OPEN $A\nmarker\n");
        ASSERT_NE(id, 0u);
        RunToEnd(id);
        V story = Story();
        ASSERT_FALSE(story.empty());
        story.erase(story.begin());  // OPEN C.dwg [readonly]
        EXPECT_EQ(story, c.story) << Dump();
    }
}

// When the host cannot say whether the drawing is read-only, a close that was to save it keeps
// it open (with its changes) and fails the run.
TEST_F(ScriptRun, CloseKeepsADrawingWhoseReadOnlyFlagCannotBeRead) {
    StartHost();
    com::ComPtr<torvane::Document> doc = OpenInHost("C.dwg");
    host_->MarkModified(doc.Get());
    Faults faults;
    faults.readOnlyFails = true;
    ComPtr<IDispatch> app = FaultyHost(faults);
    const ULONG client = kClient + 1;
    ASSERT_EQ(Register(client, nullptr, app.Get()), S_OK);
    ULONG id = Add("#QOR_PDSX_ACTIVATE $C\n#QOR_PDSX_CLOSE $C\nnever\n#QOR_PDSX_OPEN $A\nmarker\n",
                   false, nullptr, nullptr, client);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server->ExecuteScript(client, id), S_OK);
    ASSERT_TRUE(Seen().WaitFor("PostScript(-1)"));
    ASSERT_TRUE(host_->WaitQuiescent(60000));
    EXPECT_EQ(Story(), (V{"OPEN C.dwg"})) << Dump();  // not saved, not closed; the run ended there
    VARIANT_BOOL saved = VARIANT_TRUE;
    ASSERT_EQ(doc->get_Saved(&saved), S_OK);
    EXPECT_EQ(saved, VARIANT_FALSE);
}

// A document the user had open when the script started is never closed (nor saved) by a
// single-document open; one the script opened itself is closed, saved first without answer.
TEST_F(ScriptRun, OpenSdiClosesOnlyTheDocumentsTheScriptOpened) {
    struct Case {
        const char* name;
        const char* script;
        const char* before;  // the user's drawing, active when the script runs
        bool modified;       // the user's drawing has unsaved changes
        bool shift;
        V story;  // after the host opened `before`
    } cases[] = {
        {"answer given: the user's drawing stays open",
         "#QOR_PDSX_OPEN_SDI _Y $A\nmarker\n",
         "B.dwg",
         true,
         false,
         {"OPEN A.dwg", "LINE marker"}},
        {"no answer: the user's drawing is neither saved nor closed",
         "#QOR_PDSX_OPEN_SDI $A\nmarker\n",
         "B.dwg",
         true,
         false,
         {"OPEN A.dwg", "LINE marker"}},
        {"answer given: the script's own drawing is closed, its changes dropped",
         "#QOR_PDSX_OPEN $B\nedit\n#QOR_PDSX_OPEN_SDI _Y $A\nmarker\n",
         "C.dwg",
         true,
         false,
         {"OPEN B.dwg", "LINE edit", "OPEN A.dwg", "CLOSE B.dwg discarded", "LINE marker"}},
        {"no answer: the script's own drawing is saved first",
         "#QOR_PDSX_OPEN $B\nedit\n#QOR_PDSX_OPEN_SDI $A\nmarker\n",
         "C.dwg",
         true,
         false,
         {"OPEN B.dwg", "LINE edit", "SAVE B.dwg", "OPEN A.dwg", "CLOSE B.dwg", "LINE marker"}},
        {"shift held: nothing closed",
         "#QOR_PDSX_OPEN $B\nedit\n#QOR_PDSX_OPEN_SDI _Y $A\nmarker\n",
         "C.dwg",
         true,
         true,
         {"OPEN B.dwg", "LINE edit", "OPEN A.dwg", "LINE marker"}},
        {"already active: nothing happens",
         "#QOR_PDSX_OPEN_SDI _Y $A\nmarker\n",
         "A.dwg",
         false,
         false,
         {"LINE marker"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        StartHost();
        com::ComPtr<torvane::Document> doc = OpenInHost(c.before);
        if (c.modified) host_->MarkModified(doc.Get());
        win::SetKeyStateForTest(VK_SHIFT, c.shift);
        ULONG id = Add(c.script);
        win::SetKeyStateForTest(VK_SHIFT, false);
        ASSERT_NE(id, 0u);
        RunToEnd(id);
        V story = Story();
        ASSERT_FALSE(story.empty());
        story.erase(story.begin());
        EXPECT_EQ(story, c.story) << Dump();
        // The user's drawing is still open, with its changes.
        bool open = false;
        for (const com::ComPtr<torvane::Document>& d : host_->OpenDocuments())
            open = open || d.Get() == doc.Get();
        EXPECT_TRUE(open);
        VARIANT_BOOL saved = VARIANT_TRUE;
        ASSERT_EQ(doc->get_Saved(&saved), S_OK);
        if (c.modified) {
            EXPECT_EQ(saved, VARIANT_FALSE);
        }
    }
}

TEST_F(ScriptRun, OpenOfAnOpenDrawingRestoresItsMinimisedWindow) {
    StartHost();
    com::ComPtr<torvane::Document> doc = OpenInHost("A.dwg");
    HWND window = nullptr;
    {
        std::lock_guard lock(host_->mutex);
        window = doc->window;
    }
    win::ShowWindow(window, win::SW_MINIMIZE);
    ASSERT_TRUE(win::IsIconic(window));
    ULONG id = Add("#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_ACTIVATE $A\nsecond\n");
    ASSERT_NE(id, 0u);
    RunToEnd(id);
    EXPECT_FALSE(win::IsIconic(window));
    EXPECT_EQ(Story(), (V{"OPEN A.dwg", "LINE first", "LINE second"})) << Dump();
}

TEST_F(ScriptRun, ActivateOfADrawingThatIsNotOpenFailsTheRun) {
    StartHost();
    OpenInHost("C.dwg");
    ULONG id = Add("#QOR_PDSX_ACTIVATE $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_NE(id, 0u);
    RunToEnd(id);
    EXPECT_EQ(Story(), (V{"OPEN C.dwg"})) << Dump();
    EXPECT_EQ(Seen().Seen(), RunEvents());
}

}  // namespace
}  // namespace scripttest
