// What an Error event's code means beside its text: the docs' words, the refusal form of 131,
// and a path in Windows form shown as a shell names it (a Linux path is not repeated).
#include <gtest/gtest.h>

#include "interfaces/error_meanings.h"
#include "platform/win/strings.h"

namespace {

TEST(ErrorMeanings, EachCodeIsExplainedWithItsText) {
    const std::wstring busy = L"the drawing is busy: another program holds it";
    const std::wstring folder = L"the drawing's folder is missing, or a script names a drawing that does not exist";
    const std::wstring refused = L"the drawing, or its name, was refused for the reason given after it";
    struct Case {
        LONG code;
        std::wstring text, explained;
    } cases[] = {
        {123, L"PLANT", L"the project is not known to the server: add it with AddProject first"},
        {130, L"/nowhere-qor/plant/motor panel.dwg", busy},
        {130, L"\\NOWHERE-QOR\\PLANT\\MOTOR PANEL.DWG", busy + L": /NOWHERE-QOR/PLANT/MOTOR PANEL.DWG"},
        {131, L"/nowhere-qor/gone dir/A.DWG", folder},
        {131, L"\n'/nowhere-qor/it's broken.dwg'\nline 5: the drawing is truncated", refused},
        {131, L"\n'\\NOWHERE-QOR\\B.DWG'\nline 5", refused + L": \n'/NOWHERE-QOR/B.DWG'\nline 5"},
        {128, L"\n'\\NOWHERE-QOR\\B.DWG'\nTable [TERMS] has no column [COLOR]",
         L"the drawing's rows could not be registered in the database"},
        {0, L"near \"FROM\": syntax error", L"the database layer's own text, after error 120, 121 or 122"},
        {132, L"", L"the drawing is gone"},
        {999, L"\\P\\A.DWG", L""},
        {-1, L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::ToUtf8(QorPmErrorExplanation(c.code, c.text)), win::ToUtf8(c.explained))
            << c.code << " " << win::ToUtf8(c.text);
    }
}

}  // namespace
