// Where the engine finds its resource module: the language folder, beside the engine, the
// system's search order; and the "Load Error" box when none is found.
#include <filesystem>

#include "merge/merge_manager.h"
#include "platform/win/file.h"
#include "tests/merge/fixture.h"

namespace {

namespace fs = std::filesystem;

class ResourceLookupTest : public ::testing::Test {
protected:
    void SetUp() override { freeResourceDll(); }
    void TearDown() override {
        freeResourceDll();
        for (HMODULE anchor : anchors_) FreeLibrary(anchor);
    }

    // A folder holding an engine stand-in (a unique name, so it is found as itself) and the
    // given copies of the test resource module.
    std::wstring makeFolder(const std::string& name, bool neutral, bool language,
                            const std::string& anchorName) {
        fs::path layout = QOR_TEST_RES_LAYOUT;
        fs::path dir = fs::path(testing::TempDir()) / ("lookup_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(layout / "libcorvasin_anchor.so", dir / anchorName);
        if (neutral) fs::copy_file(layout / "CorvasinRes.so", dir / "CorvasinRes.so");
        if (language) {
            fs::create_directories(dir / "de");
            fs::copy_file(layout / "de" / "CorvasinRes.so", dir / "de" / "CorvasinRes.so");
        }
        HMODULE anchor = LoadLibraryW(win::LinuxPathToWindows((dir / anchorName).string()).c_str());
        EXPECT_NE(anchor, nullptr);
        anchors_.push_back(anchor);
        return win::FromUtf8(anchorName);
    }
    static std::wstring variant() { return win::LoadResourceString(corvasin::ResourceModule(), 1); }

    ui::headless::Session session_;
    std::vector<HMODULE> anchors_;
};

TEST_F(ResourceLookupTest, LanguageFolderThenBesideTheEngineThenTheSystemsSearch) {
    struct Case {
        const char* name;
        bool neutral, language;
        const wchar_t* requested;
        const wchar_t* loaded;        // the variant that was loaded
        const wchar_t* rememberedAs;  // the module-level language afterwards
    } cases[] = {
        {"both_de", true, true, L"de", L"de", L"de"},
        {"both_empty", true, true, L"", L"neutral", L""},
        {"no_language_folder", true, false, L"de", L"neutral", L""},
        {"only_language_folder", false, true, L"", L"system", L""},
        {"nothing_here", false, false, L"de", L"system", L""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freeResourceDll();
        std::wstring anchor =
            makeFolder(c.name, c.neutral, c.language, "anchor_" + std::to_string(++n) + ".so");
        EXPECT_TRUE(loadResourceDllFrom(c.requested, anchor.c_str(), L"CorvasinRes.so"));
        EXPECT_EQ(variant(), c.loaded);
        EXPECT_EQ(corvasin::ResourceLanguage(), c.rememberedAs);
    }
    EXPECT_TRUE(session_.backend().CallsOf("messagebox").empty());
}

TEST_F(ResourceLookupTest, ALanguageIsAFolderNameNotAPath) {
    // A module that a path-like language would reach, beside the folder.
    std::wstring anchor = makeFolder("safe", true, false, "anchor_safe.so");
    fs::path evil = fs::path(testing::TempDir()) / "evil";
    fs::create_directories(evil);
    fs::copy_file(fs::path(QOR_TEST_RES_LAYOUT) / "de" / "CorvasinRes.so", evil / "CorvasinRes.so",
                  fs::copy_options::overwrite_existing);
    for (const wchar_t* language : {L"..\\evil", L"../evil", L"..", L"C:\\evil", L"de\\..\\..\\evil"}) {
        SCOPED_TRACE(std::string(language, language + std::wcslen(language)));
        freeResourceDll();
        EXPECT_TRUE(loadResourceDllFrom(language, anchor.c_str(), L"CorvasinRes.so"));
        EXPECT_EQ(variant(), L"neutral") << "the copy beside the engine, never one outside";
        EXPECT_EQ(corvasin::ResourceLanguage(), L"");
    }
}

TEST_F(ResourceLookupTest, NothingFoundShowsTheLoadError) {
    std::wstring anchor = makeFolder("missing", true, true, "anchor_missing.so");
    EXPECT_FALSE(loadResourceDllFrom(L"de", anchor.c_str(), L"CorvasinResMissing.so"));
    EXPECT_EQ(corvasin::ResourceModule(), nullptr);
    auto boxes = session_.backend().CallsOf("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].hwnd, nullptr);
    EXPECT_EQ(boxes[0].text2, L"Load Error");
    EXPECT_EQ(boxes[0].a, static_cast<long long>(ui::MB_ICONERROR));
    EXPECT_EQ(boxes[0].text, L"Error loading CorvasinResMissing.so.\nThe module cannot be found.\r\n");
}

TEST_F(ResourceLookupTest, ManagersShareTheModuleAndReloadForAnotherLanguage) {
    int loads = corvasin::ResourceLoadCount();
    {
        // An empty language loads the copy in the engine's own folder.
        CDbMergeManager plain;
        EXPECT_EQ(corvasin::ResourceLoadCount(), loads + 1);
        CString folder;
        getModuleFolder(folder, corvasin::kModuleName);
        EXPECT_FALSE(folder.IsEmpty());
        EXPECT_EQ(win::ModuleFileName(corvasin::ResourceModule()), folder.str() + L"\\CorvasinRes.so");
        CDbMergeManager same;
        EXPECT_EQ(corvasin::ResourceLoadCount(), loads + 1) << "same language: kept";
    }
    // The engine's folder has no "de" folder: the neutral copy is loaded and the remembered
    // language stays empty, so the next "de" manager loads it again.
    CDbMergeManager first(L"de");
    EXPECT_EQ(corvasin::ResourceLoadCount(), loads + 2);
    EXPECT_EQ(corvasin::ResourceLanguage(), L"");
    CDbMergeManager second(L"de");
    EXPECT_EQ(corvasin::ResourceLoadCount(), loads + 3);
    EXPECT_NE(corvasin::ResourceModule(), nullptr);
    EXPECT_TRUE(session_.backend().CallsOf("messagebox").empty());
}

TEST(ModuleFolder, CutsBeforeTheLastBackslash) {
    CString folder = L"x";
    getModuleFolder(folder, L"no_such_module.so");
    EXPECT_TRUE(folder.IsEmpty());
    CString path = L"\\a\\b";
    appendBackslash(path);
    EXPECT_EQ(path, L"\\a\\b\\");
    appendBackslash(path);
    EXPECT_EQ(path, L"\\a\\b\\");
}

}  // namespace
