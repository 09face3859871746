// What a display puts beside an Error event: the meaning of its code and, where its text
// names a file in Windows form, the file's Linux path as it is spelt on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "interfaces/error_meanings.h"
#include "platform/win/crt.h"
#include "platform/win/strings.h"
#include "tests/platform/win/file_test_util.h"

namespace {

TEST(ErrorMeanings, TheCodesWordsAndTheFileTheTextNames) {
    qortest::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir.Linux("Plant Dir"));
    dir.Write("Plant Dir/it's a.dwg", "0\nEOF\n");
    const std::wstring file = win::FromUtf8(dir.Linux("Plant Dir/it's a.dwg"));
    // The drawing's key: the upper-cased Windows form.
    const std::wstring key = win::ToUpper(dir.Win(L"Plant Dir\\it's a.dwg"));
    struct Case {
        long code;
        std::wstring text, explanation;
    };
    const Case cases[] = {
        {132, key, L"the drawing is gone: it left the project and its rows were deleted: " + file},
        {131, key,
         L"the drawing's folder is missing, or a script names a drawing that does not exist: " + file},
        {131, L"\n'" + key + L"'\nThe drawing cannot be read.",
         L"the drawing was refused (the reader's or the project's reason follows its name): " + file},
        {128, L"\n'" + key + L"'\n[COLOR_CODE] is no column of [TERMS]",
         L"a drawing's rows could not be looked up or written, or a terminal level whose name is no column was "
         L"left out (the drawing is written): " +
             file},
        {130, key, L"a drawing that exists cannot be read (another program may hold it): " + file},
        // Texts that are no path stay out.
        {125, L"Plant1' '(" + key + L")",
         L"another project uses this database: give each project a database of its own"},
        {128, L"no refusal",
         L"a drawing's rows could not be looked up or written, or a terminal level whose name is "
         L"no column was left out (the drawing is written)"},
        {123, L"P", L"the project is not known to the server: add it with AddProject first"},
        {132, L"", L"the drawing is gone: it left the project and its rows were deleted"},
        {999, key, L""},
        {-1, L"", L""},
        // A text the server sent in Linux form is not repeated beside it.
        {130, L"/nowhere-qor/plant/motor panel.dwg",
         L"a drawing that exists cannot be read (another program may hold it)"},
        {131, L"/nowhere-qor/gone dir/A.DWG",
         L"the drawing's folder is missing, or a script names a drawing that does not exist"},
        {131, L"\n'/nowhere-qor/it's broken.dwg'\nline 5: the drawing is truncated",
         L"the drawing was refused (the reader's or the project's reason follows its name)"},
        {0, L"near \"FROM\": syntax error",
         L"the database layer's own text, after error 120, 121 or 122"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::ToUtf8(std::to_wstring(c.code) + L" " + c.text));
        EXPECT_EQ(win::ToUtf8(QorPmErrorExplanation(c.code, c.text)), win::ToUtf8(c.explanation));
    }
}

}  // namespace
