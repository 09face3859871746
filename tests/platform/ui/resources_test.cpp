// Modules and their resources (platform/win/module.h, resource.h), with the toolkit's test
// resource module.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/file.h"
#include "platform/win/module.h"
#include "platform/win/resource.h"
#include "platform/win/strings.h"

namespace {

std::wstring modulePath() { return win::FromUtf8(QOR_UI_TEST_RESOURCES); }

TEST(Modules, LoadFindAndFree) {
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr);
    // Found again by its file name, in any case, without a reference of its own.
    EXPECT_EQ(GetModuleHandleW(L"uitestres.SO"), module);
    // The module is loaded by its Linux path but reports its name in Windows form.
    EXPECT_EQ(win::ModuleFileName(module), win::LinuxPathToWindows(QOR_UI_TEST_RESOURCES));
    EXPECT_NE(GetProcAddress(module, QOR_RESOURCE_ENTRY_NAME), nullptr);
    EXPECT_EQ(GetProcAddress(module, "NoSuchSymbol"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // A second load counts; the module stays until the last FreeLibrary.
    HMODULE again = LoadLibraryW(win::LinuxPathToWindows(QOR_UI_TEST_RESOURCES).c_str());
    EXPECT_EQ(again, module);
    // The two loads made two references, so this first FreeLibrary leaves the module in place. The
    // second one unloads it, which also shows that GetModuleHandleW added none.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandleW(L"UiTestRes.so"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"UiTestRes.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, FailuresSayWhy) {
    EXPECT_EQ(LoadLibraryW(L"\\no\\such\\folder\\x.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(L"libqor_no_such_module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    std::string junk = testing::TempDir() + "junk.so";
    std::ofstream(junk) << "not a module";
    // The file is there but is no module, which must be told apart from a file that is missing.
    EXPECT_EQ(LoadLibraryW(win::LinuxPathToWindows(junk).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(193));  // ERROR_BAD_EXE_FORMAT
    EXPECT_EQ(LoadLibraryW(L""), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Resources, StringsAndTemplatesByIdWithTheBufferRules) {
    HMODULE module = LoadLibraryW(modulePath().c_str());
    ASSERT_NE(module, nullptr);
    wchar_t buffer[8];
    // Eight places hold 7 characters and the terminator, and the result counts the characters
    // without it.
    EXPECT_EQ(LoadStringW(module, 1, buffer, 8), 7);
    EXPECT_STREQ(buffer, L"Wizard ") << "cut to the buffer, terminated";
    const wchar_t* direct = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, hence the cast. The
    // text belongs to the module, so the pointer is good only until FreeLibrary.
    EXPECT_EQ(LoadStringW(module, 2, reinterpret_cast<LPWSTR>(&direct), 0), 12);
    EXPECT_STREQ(direct, L"Page caption") << "size 0 hands out the text itself";
    EXPECT_EQ(LoadStringW(module, 999, buffer, 8), 0);
    // A missing id empties the buffer, so the "Wizard " from the first call does not remain.
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(win::LoadResourceString(module, 2), L"Page caption");
    const RES_DIALOG* dialog = FindDialogResource(module, 100);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->caption, L"Main");
    EXPECT_EQ(FindDialogResource(module, 999), nullptr);
    EXPECT_EQ(FindIconResource(module, 1), nullptr);
    // The program itself carries no resources.
    EXPECT_EQ(win::ResourceDirectory(nullptr), nullptr);
    // A null module stands for the program itself, so the same id that worked above finds nothing.
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0);
    FreeLibrary(module);
}

}  // namespace
