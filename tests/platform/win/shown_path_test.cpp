// Paths shown to people: the Linux form of each Windows-form path in a text, with the real
// spelling of names that exist.
#include <gtest/gtest.h>

#include "platform/win/shown_path.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

using qortest::TempFolder;

TEST(ShownPath, PathsInATextAreShownInLinuxForm) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    // As users name their drawings: blanks, apostrophes, brackets, mixed case.
    dir.Write("motor panel.dwg", "");
    dir.Write("o'brien.dwg", "");
    dir.Write("rock' n roll.dwg", "");
    dir.Write("Panel (old).dwg", "");
    const std::wstring win = win::ToUpper(dir.Win());  // the keys' form
    const std::wstring lin = win::FromUtf8(dir.Linux());
    auto K = [&](const wchar_t* name) { return win + L"\\" + win::ToUpper(name); };
    auto L = [&](const wchar_t* name) { return lin + L"/" + name; };
    struct Case {
        std::wstring text, shown;
    } cases[] = {
        // One path, the whole text.
        {K(L"motor panel.dwg"), L(L"motor panel.dwg")},
        {K(L"o'brien.dwg"), L(L"o'brien.dwg")},
        {L"Z:" + K(L"Panel (old).dwg"), L(L"Panel (old).dwg")},
        {L"Z:/nowhere-qor/Gone File.DWG", L"/nowhere-qor/Gone File.DWG"},
        // A quoted path on a line of its own, then the reason.
        {L"\n'" + K(L"o'brien.dwg") + L"'\nline 12: no closing group",
         L"\n'" + L(L"o'brien.dwg") + L"'\nline 12: no closing group"},
        // Two paths, one in the reason, and a name whose apostrophe comes before a blank:
        // the mark after which the path exists closes it.
        {L"\n'" + K(L"rock' n roll.dwg") + L"'\nThe project holds the drawing '" +
             K(L"motor panel.dwg") + L"', whose name differs.",
         L"\n'" + L(L"rock' n roll.dwg") + L"'\nThe project holds the drawing '" +
             L(L"motor panel.dwg") + L"', whose name differs."},
        // Brackets around a path holding brackets.
        {L"PLANT' '(" + K(L"Panel (old).dwg") + L")", L"PLANT' '(" + L(L"Panel (old).dwg") + L")"},
        {L"in \"" + K(L"motor panel.dwg") + L"\".", L"in \"" + L(L"motor panel.dwg") + L"\"."},
        // A path that does not exist closes at the first mark that can close it.
        {L"'\\nowhere-qor\\A B.DWG' is gone; 'C:x' stays",
         L"'/nowhere-qor/A B.DWG' is gone; 'C:x' stays"},
        // Left as they stand: no path, Linux paths, relative names, network paths, unclosed
        // quotes, a path that cannot be mapped.
        {L"", L""},
        {L"PLANT", L"PLANT"},
        {L"the project 'PLANT' is unknown", L"the project 'PLANT' is unknown"},
        {L"/home/ann/plant/A.DWG", L"/home/ann/plant/A.DWG"},
        {L"'/home/ann/A.DWG' gone", L"'/home/ann/A.DWG' gone"},
        {L"plant\\A.DWG", L"plant\\A.DWG"},
        {L"\\\\server\\share\\A.DWG", L"\\\\server\\share\\A.DWG"},
        {L"'\\nowhere-qor\\A.DWG", L"'\\nowhere-qor\\A.DWG"},
        {L"'\\nowhere-qor\\A.DWG'x", L"'\\nowhere-qor\\A.DWG'x"},
        {L"'\\nowhere-qor\\A.DWG\n'", L"'\\nowhere-qor\\A.DWG\n'"},
        {L"\\nowhere-qor\\A.DWG\nsecond line", L"\\nowhere-qor\\A.DWG\nsecond line"},
        {L"'\\nowhere-qor\\a|b.dwg' bad", L"'\\nowhere-qor\\a|b.dwg' bad"},
        {L"[PLANT] Provider=X;Data Source=\\p\\a.mdb", L"[PLANT] Provider=X;Data Source=\\p\\a.mdb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::ToUtf8(win::ShownPathsIn(c.text)), win::ToUtf8(c.shown)) << win::ToUtf8(c.text);
    }
}

}  // namespace
