// CorvasinRes carries every text, template and icon the engine and the wizard ask for, with
// formats that take the arguments their callers pass.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/win/module.h"
#include "platform/win/resource.h"
#include "platform/win/strings.h"
#include "tests/libs/corvasinres/test_texts.h"

namespace {

// Loads the built resource module afresh for each fixture test and checks its strings, dialog
// templates and icon by numeric id, as the callers would look them up. The expected values are
// tables in this file, and the placeholders in a text are extracted by Conversions from
// test_texts.h. The last test does without the fixture: it loads the real module and the test
// module side by side and checks that the latter's texts are built from the former's ids and
// placeholders.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(win::FromUtf8(QOR_CORVASINRES).c_str());
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which is why TearDown checks for null.
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    std::wstring text(UINT id) { return win::LoadResourceString(module_, id); }
    HMODULE module_ = nullptr;
};

// Every string id the engine and the wizard load, with the conversions its callers fill.
struct Expected {
    UINT id;
    // Written as Conversions returns it, each placeholder in brackets and in order of appearance:
    // a text like "%ld of %ld in %s" gives "[%ld][%ld][%s]". Empty means the text takes no
    // argument.
    const wchar_t* conversions;
};
// Order and type matter, because printf-style callers pass their arguments by position and a
// changed placeholder would read the wrong one. 5049 uses FormatMessage inserts instead, which
// carry their argument number.
const Expected kStrings[] = {
    {5003, L""},
    {5004, L""},
    {5005, L""},
    {5006, L"[%s]"},
    {5007, L"[%s][%s]"},
    {5008, L"[%s][%s]"},
    {5009, L"[%s][%s]"},
    {5010, L""},
    {5011, L""},
    {5014, L""},
    {5015, L""},
    {5016, L""},
    {5017, L""},
    {5018, L""},
    {5020, L""},
    {5021, L""},
    {5023, L""},
    {5024, L""},
    {5025, L"[%s][%s]"},
    {5026, L"[%s][%s]"},
    {5027, L""},
    {5028, L""},
    {5029, L""},
    {5030, L""},
    {5031, L""},
    {5032, L""},
    {5034, L""},
    {5035, L""},
    {5036, L""},
    {5037, L""},
    {5038, L""},
    {5039, L""},
    {5040, L"[%ld][%ld][%s]"},
    {5041, L""},
    {5043, L""},
    {5044, L""},
    {5045, L"[%s]"},
    {5047, L""},
    {5048, L""},
    {5049, L"[%1!ld!][%2!ld!][%3][%4]"},
    {5050, L""},
    {5051, L""},
    {5052, L""},
    {5053, L""},
    {5054, L""},
    {5055, L""},
    {5056, L""},
    {5057, L""},
    {5058, L""},
    {5059, L"[%s]"},
    {5060, L""},
    {5061, L""},
    {5062, L"[%s][%s]"},
    {5063, L"[%s][%s]"},
    {5064, L""},
    {5065, L""},
    {5066, L""},
    {5067, L""},
    {5069, L""},
    {5070, L""},
    {5071, L""},
    {5072, L""},
    {5073, L""},
    {5074, L""},
    {5075, L""},
    {5076, L""},
    {5077, L""},
    {5078, L""},
    {5079, L""},
    {5080, L""},
    {5081, L""},
    {5082, L""},
    {5083, L"[%s]"},
    {5084, L""},
    {5085, L"[%s]"},
    {5086, L"[%s]"},
    {5088, L""},
    {5089, L""},
    {5090, L""},
    {5091, L""},
    {5092, L"[%s][%s]"},
    {5093, L""},
    {5094, L"[%s][%s]"},
    {5095, L"[%s][%s]"},
    {5096, L""},
    {5097, L""},
    {5098, L""},
    {5099, L""},
    {5100, L""},
    {5101, L""},
    {5102, L""},
    {5103, L""},
    {5104, L""},
    {5105, L""},
    {5106, L""},
    {5107, L""},
    {5108, L""},
    {5109, L""},
    {5110, L""},
    {5111, L""},
    {5112, L""},
    {5113, L""},
    {5114, L""},
    {5115, L""},
    {5116, L""},
    {5117, L""},
    {5118, L""},
    {5119, L""},
    {5120, L""},
    {5121, L""},
    {5122, L""},
    {5123, L""},
    {5124, L""},
    {5125, L""},
    {5126, L""},
    {5127, L""},
    {5128, L""},
    {5129, L""},
    {5130, L"[%s]"},
    {5131, L""},
    {5132, L""},
    {5134, L"[%s]"},
    {5135, L"[%s]"},
    {5136, L""},
    {58112, L""},
    {58113, L""},
};

TEST_F(Resources, EveryStringIsThereWithTheConversionsItsCallersFill) {
    for (const Expected& e : kStrings) {
        SCOPED_TRACE(e.id);
        std::wstring t = text(e.id);
        // Needed beside the next check: a missing id loads as an empty text, which has no
        // conversions and would match the rows that expect none.
        EXPECT_FALSE(t.empty());
        // Width and flags count as part of a placeholder, so "%-50s" in a text gives "[%-50s]" and
        // does not match "[%s]".
        EXPECT_EQ(corvasinres::test::Conversions(t.c_str()), e.conversions);
    }
}

TEST_F(Resources, ReportLabelsFitTheirFiftyColumns) {
    // Labels written with "%-50s" line up only when shorter than the column.
    const UINT labels[] = {5003, 5004, 5014, 5015, 5018, 5032, 5041, 5065, 5066, 5067,
                           5069, 5070, 5071, 5072, 5073, 5074, 5075, 5076, 5077, 5078,
                           5079, 5080, 5081, 5103, 5104, 5106, 5115, 5116, 5117, 5118,
                           5119, 5120, 5121, 5122, 5123, 5124, 5125, 5126};
    for (UINT id : labels) {
        SCOPED_TRACE(id);
        // The limit is 49 characters, which "%-50s" pads with one blank. A label of 50 would get
        // none and run into the value after it, and a longer one would also shift the column.
        EXPECT_LT(text(id).size(), 50u);
    }
}

TEST_F(Resources, TemplatesHoldTheControlsTheDialogsBind) {
    struct Dialog {
        UINT id;
        // True for a template that must have the child style, as it is embedded in another window;
        // false for the one that must not.
        bool page;
        // The controls that must be present. The template may hold others, as only missing ids are
        // reported.
        std::set<int> controls;
    } dialogs[] = {
        {5004, false, {5023, 5024, 5025, 5026, 5027, 5028, 5029, 5030, 5031, 5032, 2}},
        {5010, true, {5103, 5104, 5105, 5106}},
        {5007, true, {5001, 5002, 5008, 5009, 5014, 5015, 5016, 5017, 5018}},
        {106, true, {5065, 5066, 5069, 5070, 5072, 5073}},
        {5008, true, {5078, 5079, 5082, 5083, 5085, 5086}},
        {5009, true, {5091, 5114, 5095, 5113, 5098, 5111}},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.id);
        const RES_DIALOG* t = FindDialogResource(module_, d.id);
        // Ends the whole test, so the dialogs further down the table are not checked once a
        // template is missing.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ((t->style & RES_CHILD) != 0, d.page);
        std::set<int> ids;
        for (UINT i = 0; i < t->itemCount; ++i) {
            const RES_DIALOG_ITEM& item = t->items[i];
            // Several items may share -1, the id of controls nobody addresses. Any other id has to
            // be unique, because a look-up by id could reach only one of its holders.
            if (item.id != -1) {
                EXPECT_TRUE(ids.insert(item.id).second) << "id twice: " << item.id;
            }
            // Inside the dialog.
            EXPECT_GE(item.x, 0);
            // An item may touch the right or bottom edge exactly: x 10 with cx 90 fits a dialog of
            // width 100.
            EXPECT_LE(item.x + item.cx, t->cx) << item.id;
            EXPECT_LE(item.y + item.cy, t->cy) << item.id;
        }
        for (int id : d.controls) EXPECT_TRUE(ids.count(id)) << "missing control " << id;
    }
    // The status dialog's Cancel button takes no focus, so Enter never presses it.
    const RES_DIALOG* status = FindDialogResource(module_, 5004);
    // No null check is needed, as the loop above has already asserted that 5004 exists. It also
    // required control 2, so this search cannot pass merely by finding no button.
    for (UINT i = 0; i < status->itemCount; ++i) {
        if (status->items[i].id == 2) {
            EXPECT_EQ(status->items[i].style & RES_TABSTOP, 0u);
        }
    }
}

TEST_F(Resources, IconIsComplete) {
    const RES_ICON_IMAGE* icon = FindIconResource(module_, 202);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    std::string palette = icon->palette;
    for (UINT y = 0; y < icon->height; ++y) {
        // Has to be fatal, since the image is read as exactly width cells per row; the loop below
        // then runs to the terminating zero.
        ASSERT_EQ(std::strlen(icon->rows[y]), size_t(icon->width));
        for (const char* p = icon->rows[y]; *p != 0; ++p) {
            if (*p != ' ') {
                // A cell's character must have a palette entry, recognised by the character
                // followed directly by '#': a cell 'a' needs "a#" somewhere in the palette. Blank
                // cells need none.
                EXPECT_NE(palette.find(std::string(1, *p) + "#"), std::string::npos);
            }
        }
    }
}

TEST(TestResources, TextsFollowTheScheme) {
    HMODULE real = LoadLibraryW(win::FromUtf8(QOR_CORVASINRES).c_str());
    HMODULE test = LoadLibraryW(win::FromUtf8(QOR_CORVASINRES_TEST).c_str());
    ASSERT_NE(real, nullptr);
    ASSERT_NE(test, nullptr);
    // Id 1 is added by the test module itself and holds its variant name, so a test can tell which
    // module a text came from.
    EXPECT_EQ(win::LoadResourceString(test, 1), L"neutral");
    // "T", the id, then the real text's placeholders in brackets. The real 5092 takes two strings,
    // while 5003 takes nothing and is left with "T5003".
    EXPECT_EQ(win::LoadResourceString(test, 5092), L"T5092[%s][%s]");
    EXPECT_EQ(win::LoadResourceString(test, 5003), L"T5003");
    // The test module copies its ids from the real directory, so an id absent there is absent here
    // too.
    EXPECT_EQ(win::LoadResourceString(test, 5133), L"") << "ids no caller uses are not there";
    EXPECT_NE(FindDialogResource(test, 5004), nullptr) << "the real templates";
    FreeLibrary(test);
    FreeLibrary(real);
}

}  // namespace
