// The expression map and the directive tables.
#include <gtest/gtest.h>

#include "platform/win/crt.h"
#include "server/script/script.h"

namespace {

TEST(ScriptExpressionMap, AcceptsOnlyTheFourDirectivesOrNone) {
    struct Case {
        const wchar_t* directive;
        bool accepted;
    } cases[] = {
        {L"", true},
        {L"#QOR_PDSX_OPEN", true},
        {L"#qor_pdsx_open_sdi", true},
        {L"#QOR_PDSX_ACTIVATE", true},
        {L"#Qor_Pdsx_Close", true},
        {L"#QOR_PDSX_OPEN_BROWSE", false},  // reached only when written in a script
        {L"#QOR_PDSX_OPENX", false},
        {L"QOR_PDSX_OPEN", false},
    };
    for (const Case& c : cases) {
        QorPmScriptExpressionMap map;
        EXPECT_EQ(map.Add(L"(x)", c.directive, L"a"), c.accepted) << c.directive;
        EXPECT_EQ(map.Size(), c.accepted ? 1u : 0u) << c.directive;
    }
}

TEST(ScriptExpressionMap, FirstEntryForAKeyStaysAndKeysAreCaseSensitive) {
    QorPmScriptExpressionMap map;
    ASSERT_TRUE(map.Add(L"(open)", L"#QOR_PDSX_OPEN", L"first"));
    ASSERT_TRUE(map.Add(L"(open)", L"#QOR_PDSX_CLOSE", L"second"));
    ASSERT_TRUE(map.Add(L"(OPEN)", L"#QOR_PDSX_ACTIVATE", L"upper"));
    EXPECT_EQ(map.Size(), 2u);

    // Lookup ignores case and takes the first key in code-unit order: "(OPEN)" < "(open)".
    std::wstring directive, arguments;
    ASSERT_TRUE(map.Find(L"(Open)", &directive, &arguments));
    EXPECT_EQ(directive, L"#QOR_PDSX_ACTIVATE");
    EXPECT_EQ(arguments, L"upper");
    ASSERT_TRUE(map.Find(L"(open)", &directive, &arguments));
    EXPECT_EQ(directive, L"#QOR_PDSX_ACTIVATE");
    EXPECT_FALSE(map.Find(L"(open", &directive, &arguments));
    EXPECT_FALSE(map.Find(L"", &directive, &arguments));
}

TEST(ScriptCommands, TableOrderLookupAndHandlers) {
    const wchar_t* expected[] = {L"#QOR_PDSX_OPEN", L"#QOR_PDSX_OPEN_SDI", L"#QOR_PDSX_OPEN_BROWSE",
                                 L"#QOR_PDSX_ACTIVATE", L"#QOR_PDSX_CLOSE"};
    QorPmScriptHandler handlers[] = {&QorPmScript::OnOpen, &QorPmScript::OnOpenSdi,
                                     &QorPmScript::OnOpenBrowse, &QorPmScript::OnActivate,
                                     &QorPmScript::OnClose};
    const QorPmScriptCommand* row = QorPmScriptCommands();
    for (size_t i = 0; i < std::size(expected); ++i, ++row) {
        ASSERT_NE(row->keyword, nullptr);
        EXPECT_STREQ(row->keyword, expected[i]);
        EXPECT_EQ(row->handler, handlers[i]);
        EXPECT_EQ(QorPmScriptFindCommand(win::ToLower(row->keyword)), row);
    }
    EXPECT_EQ(row->keyword, nullptr);
    EXPECT_EQ(row->handler, nullptr);
    EXPECT_EQ(QorPmScriptFindCommand(L"#QOR_PDSX"), nullptr);
    EXPECT_EQ(QorPmScriptFindCommand(L""), nullptr);

    const wchar_t* const* accepted = QorPmScriptAcceptedDirectives();
    const wchar_t* acceptedExpected[] = {L"#QOR_PDSX_OPEN", L"#QOR_PDSX_OPEN_SDI",
                                         L"#QOR_PDSX_ACTIVATE", L"#QOR_PDSX_CLOSE"};
    for (const wchar_t* e : acceptedExpected) EXPECT_STREQ(*accepted++, e);
    EXPECT_EQ(*accepted, nullptr);
}

}  // namespace
