// Message boxes, the file and folder choosers, help, and path compaction.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/file_dialog.h"
#include "platform/win/file.h"
#include "tests/platform/ui/fixture.h"

namespace {

using namespace ui;

// Notes the owner's enabled state while a box or chooser shows.
class WatchingBackend : public headless::Backend {
public:
    // Not owned. It must be set before the first box or chooser shows, because both overrides look
    // up its state on each call.
    HWND watch = nullptr;
    std::vector<bool> ownerEnabled;
    int MessageBox(const MessageBoxRequest& r) override {
        // The state is noted before the base class answers, at the moment the box opens, so the
        // list gets one entry per box in the order shown.
        ownerEnabled.push_back(ui::IsWindowEnabled(watch) != FALSE);
        return headless::Backend::MessageBox(r);
    }
    bool ChooseFile(FileChooserRequest& r) override {
        ownerEnabled.push_back(ui::IsWindowEnabled(watch) != FALSE);
        return headless::Backend::ChooseFile(r);
    }
};

class CommonDialogsTest : public UiTest {};

TEST_F(CommonDialogsTest, MessageBoxAnswersFromTheScriptAndDisablesItsOwner) {
    // SetBackend takes over the unique_ptr, so a plain pointer is kept for scripting. It is good
    // only until the earlier backend is put back at the end.
    auto watching = std::make_unique<WatchingBackend>();
    WatchingBackend* b = watching.get();
    auto previous = SetBackend(std::move(watching));
    {
        // The inner scope makes the owner's life end while the backend that served it is still
        // installed.
        CDialog owner(100);
        ASSERT_TRUE(owner.Create(100));
        b->watch = owner.m_hWnd;
        b->AnswerMessageBox(IDNO);
        // IDNO is not the first button of MB_YESNO, so this answer can only come from the script
        // and not from the default.
        EXPECT_EQ(owner.MessageBox(L"Go on?", L"Q", MB_YESNO | MB_ICONQUESTION), IDNO);
        // Unscripted: the first button.
        EXPECT_EQ(ui::MessageBoxW(owner, L"t", nullptr, MB_YESNOCANCEL), IDYES);
        EXPECT_EQ(ui::MessageBoxW(owner, L"t", nullptr, MB_RETRYCANCEL), IDRETRY);
        EXPECT_EQ(b->ownerEnabled, (std::vector<bool>{false, false, false}));
        // The owner was disabled during all three boxes and must be usable again once the last has
        // closed.
        EXPECT_TRUE(owner.IsWindowEnabled());
        auto boxes = b->CallsOf("messagebox");
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].text, L"Go on?");
        EXPECT_EQ(boxes[0].text2, L"Q");
        EXPECT_EQ(boxes[0].a, static_cast<long long>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(boxes[1].text2, L"Error") << "a null caption";
        owner.DestroyWindow();
    }
    SetBackend(std::move(previous));
}

// A file dialog whose hook refuses one name, as a wizard page refuses the other side's file.
class PickyFileDialog : public CFileDialog {
public:
    // The refused name is kept for OnFileNameOK to compare with. The filter lists pairs of
    // description and pattern parted by bars, with a double bar at the end.
    PickyFileDialog(CWnd* parent, std::wstring refuse)
        : CFileDialog(TRUE, L"mdb", nullptr, OFN_FILEMUSTEXIST | OFN_EXPLORER,
                      L"Databases (*.mdb)|*.mdb|All files (*.*)|*.*||", parent),
          refuse_(std::move(refuse)) {}
    // Each name the hook was asked about, refused ones included, in order.
    std::vector<std::wstring> asked;
    // Copied inside the hook, since m_hWnd is null again by the time DoModal returns.
    HWND windowDuringHook = nullptr;

protected:
    BOOL OnInitDialog() override {
        SetWindowText(L"Pick a database");
        return TRUE;
    }
    BOOL OnFileNameOK() override {
        asked.push_back(GetPathName());
        windowDuringHook = m_hWnd;
        // A nonzero answer keeps the chooser open for another name, while 0 accepts the name and
        // lets DoModal return IDOK. The box is shown from the dialog itself, which makes the
        // chooser its owner.
        if (GetPathName() == refuse_) {
            MessageBox(L"same file", L"No", MB_ICONEXCLAMATION);
            return 1;
        }
        return 0;
    }

private:
    std::wstring refuse_;
};

// The stream is a temporary that closes at the end of its statement, so the file is on disk before
// its name is handed out. The name is returned in Windows form, which is what the chooser's
// answers and GetPathName are compared in.
std::wstring makeFile(const std::string& name) {
    std::string path = testing::TempDir() + name;
    std::ofstream(path) << "x";
    return win::LinuxPathToWindows(path);
}

TEST_F(CommonDialogsTest, FileChooserVetoKeepsItOpenUntilANameIsAccepted) {
    std::wstring a = makeFile("ui_pick_a.mdb"), b = makeFile("ui_pick_b.mdb");
    CDialog owner(100);
    ASSERT_TRUE(owner.Create(100));
    // One DoModal uses up all three answers: each refusal shows the chooser again and takes the
    // next one, which gives the three "choosefile" calls counted below.
    backend().AnswerFile(a);                        // refused by the hook
    backend().AnswerFile(L"\\no\\such\\file.mdb");  // refused for not existing
    backend().AnswerFile(b);                        // accepted
    PickyFileDialog dlg(&owner, a);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), b);
    EXPECT_EQ(dlg.asked, (std::vector<std::wstring>{a, b})) << "a missing file never reaches the hook";
    EXPECT_NE(dlg.windowDuringHook, nullptr);
    EXPECT_EQ(dlg.m_hWnd, nullptr) << "the chooser's window goes when it closes";
    auto shows = backend().CallsOf("choosefile");
    ASSERT_EQ(shows.size(), 3u);
    EXPECT_EQ(shows[0].text2, L"Pick a database");
    auto boxes = backend().CallsOf("messagebox");
    // One box comes from the hook's refusal of the first name, the other from the check that the
    // file exists, and that one quotes the missing path.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"same file");
    EXPECT_EQ(boxes[0].hwnd, dlg.windowDuringHook) << "the hook's box is owned by the chooser";
    EXPECT_NE(boxes[1].text.find(L"no\\such"), std::wstring::npos);
    EXPECT_TRUE(owner.IsWindowEnabled());

    // An empty answer cancels.
    PickyFileDialog cancelled(&owner, a);
    // The three scripted answers are used up by now, so this show gets none.
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.GetPathName(), L"");
    owner.DestroyWindow();
}

TEST_F(CommonDialogsTest, FileFilterIsParsedFromMfcForm) {
    // Four fields make two pairs, and the closing double bar must not add an empty third.
    auto filters = ParseFileFilter(L"Databases (*.mdb)|*.mdb|All files (*.*)|*.*||");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].description, L"Databases (*.mdb)");
    EXPECT_EQ(filters[0].patterns, L"*.mdb");
    EXPECT_EQ(filters[1].patterns, L"*.*");
    EXPECT_TRUE(ParseFileFilter(L"").empty());
}

// The message can only be sent once the chooser has a window, which BFFM_INITIALIZED tells. The
// last argument is the lParam of BROWSEINFOW, here the start path, and TRUE says that it is a
// string and not an item list.
int CALLBACK selectStart(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    if (msg == BFFM_INITIALIZED && data != 0)
        ui::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

TEST_F(CommonDialogsTest, FolderChooserStartsWhereTheCallbackSaysAndCopiesOnlyShortPaths) {
    CDialog owner(100);
    ASSERT_TRUE(owner.Create(100));
    std::wstring start = L"\\srv\\panels";
    backend().AnswerFolder(L"\\srv\\panels\\north");
    // The display name gets only the last part of the chosen path, "north" here, but the caller
    // must still offer MAX_PATH characters.
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW info;
    info.hwndOwner = owner;
    info.lpszTitle = L"Source folder";
    info.pszDisplayName = name;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_NEWDIALOGSTYLE;
    info.lpfn = selectStart;
    // Only the pointer is passed, so the string has to outlive each SHBrowseForFolderW call that
    // uses this structure.
    info.lParam = LPARAM(start.c_str());
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    wchar_t path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_STREQ(path, L"\\srv\\panels\\north");
    EXPECT_STREQ(name, L"north");
    ILFree(list);
    auto starts = backend().CallsOf("choosefolder-start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, start);
    EXPECT_EQ(backend().CallsOf("choosefolder")[0].text2, L"Source folder");

    // A path of MAX_PATH characters or more does not fit the caller's buffer: refused.
    backend().AnswerFolder(L"\\" + std::wstring(MAX_PATH, L'd'));
    // The path is 1 + 260 = 261 characters. Choosing it still succeeds and gives a list to free;
    // only the copy into the buffer is refused.
    list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(SHGetPathFromIDListW(list, path));
    // The buffer held the first folder until now; a refused copy empties it, so a caller who
    // ignores the result does not go on with an old path.
    EXPECT_STREQ(path, L"");
    ILFree(list);

    // Cancelled.
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    EXPECT_TRUE(owner.IsWindowEnabled());
    owner.DestroyWindow();
}

TEST_F(CommonDialogsTest, HelpSplitsFileAndTopic) {
    // The scripted false makes the next help call fail to open a viewer, which the caller sees as
    // a null window. The call is recorded all the same.
    backend().AnswerHelp(false);
    EXPECT_EQ(HtmlHelpW(nullptr, L"\\h\\util.chm::/cat_topic.htm", HH_DISPLAY_TOPIC, 0), nullptr);
    backend().AnswerHelp(true);
    // The text is split at the double colon. With nothing before it the file part is empty, and
    // the topic keeps its leading slash.
    HWND viewer = HtmlHelpW(nullptr, L"::/cat_topic.htm", HH_DISPLAY_TOPIC, 0);
    EXPECT_NE(viewer, nullptr);
    auto calls = backend().CallsOf("help");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, L"\\h\\util.chm");
    EXPECT_EQ(calls[0].text2, L"/cat_topic.htm");
    EXPECT_EQ(calls[1].text, L"");
    // The viewer counts as a toolkit window, and the fixture's teardown fails if one is left.
    ui::DestroyWindow(viewer);
}

// Width of text in the headless font: 6 pixels a character.
int width(std::wstring_view s) { return int(s.size()) * 6; }

TEST_F(CommonDialogsTest, PathCompactionKeepsStartAndNameAndNeverGrows) {
    // In the second case the budget is 25 characters: "Source:", the tab and "\data\" take 14, the
    // dots 3 and "\cat.mdb" 8, which fills it exactly. In the third even the name is too long, so
    // 9 of its characters and 3 dots make the 12.
    struct Case {
        std::wstring path;
        int chars;  // the width, in characters
        std::wstring expected;
    } cases[] = {
        {L"C:\\a\\b.mdb", 20, L"C:\\a\\b.mdb"},  // fits
        {L"Source:\t\\data\\plant\\catalogs\\cat.mdb", 25, L"Source:\t\\data\\...\\cat.mdb"},
        {L"\\data\\very_long_catalog_name.mdb", 12, L"very_long..."},  // the name is cut
        {L"nodelimiter_is_long", 10, L"nodelim..."},
        {L"abc", 2, L"ab"},  // no room for dots
        {L"abcd", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        std::wstring got = CompactPath(c.path, c.chars * 6, width);
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(width(got), c.chars * 6);
        // PathCompactPathW writes its result back into the caller's buffer, which may be just
        // large enough for the original path.
        EXPECT_LE(got.size(), c.path.size());
    }
}

TEST_F(CommonDialogsTest, PathOfAnyLengthIsCompactedInPlaceWithoutOverflow) {
    // Longer than MAX_PATH many times over; the buffer holds exactly the path.
    std::wstring path = L"Source:\t";
    for (int i = 0; i < 400; ++i) path += L"\\folder" + std::to_wstring(i);
    path += L"\\catalog.mdb";
    ASSERT_GT(path.size(), 10 * size_t(MAX_PATH));
    std::vector<wchar_t> buffer(path.begin(), path.end());
    // With the terminator the buffer is exactly full, so a result even one character longer would
    // be written past its end.
    buffer.push_back(0);
    CDialog dlg(100);
    ASSERT_TRUE(dlg.Create(100));
    HDC dc = ui::GetDC(dlg);
    // 300 pixels are 50 characters of the headless font, against a path of 3910.
    ASSERT_TRUE(PathCompactPathW(dc, buffer.data(), 300));
    ui::ReleaseDC(dlg, dc);
    std::wstring got(buffer.data());
    EXPECT_LE(width(got), 300);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(got.rfind(L"Source:\t", 0), 0u) << "the caption stays";
    // The last 15 characters are the 3 dots and the 12 of "\catalog.mdb".
    EXPECT_EQ(got.substr(got.size() - 15), L"...\\catalog.mdb") << "so does the file name";
    EXPECT_FALSE(PathCompactPathW(nullptr, buffer.data(), 300));
    dlg.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(CommonDialogsTest, AfxMessageBoxGoesToTheToolkitOnceInstalled) {
    // The hook installed before is returned and must be put back at the end, or later message
    // boxes would still go to the toolkit.
    auto previous = AfxInstallToolkitMessageBox();
    // Cancel is the second button of MB_OKCANCEL, so getting it back shows that the script was
    // asked.
    backend().AnswerMessageBox(ui::IDCANCEL);
    EXPECT_EQ(AfxMessageBox(L"Database error", ui::MB_OKCANCEL | ui::MB_ICONERROR), ui::IDCANCEL);
    auto boxes = backend().CallsOf("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Database error");
    mfc::SetMessageBoxHook(previous);
}

}  // namespace
