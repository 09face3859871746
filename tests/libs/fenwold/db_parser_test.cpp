/*
 * Checks how the parser puts token values into the numbered slots of a statement. Paths come out
 * as quoted literals and numbers bare, while table names and id lists are inserted only if they
 * have the expected form. A refused value gives an empty statement and an error text.
 */
#include <gtest/gtest.h>

#include "libs/fenwold/db_parser.h"

namespace {

TEST(DbParser, TokensBecomeSafeSql) {
    QorPrDbParser p;
    // {x} is not a number and {7} gets no token, so both stay as written.
    p.SetBuffer(L"A={0} B={1} C={2} D={3} E={4} F=({5}) G=({6}) H={9} {x} {7}");
    p.AddToken(0, L"C:\\PLANT\\O'NEIL.DWG");
    p.AddToken(1, L"C:/PLANT/O'NEIL.DWG");
    p.AddToken(2, uint32_t(4294967295u));
    p.AddToken(3, int32_t(-5));
    p.AddToken(4, L"[COMP]");
    p.AddToken(5, L"'5', '7'");
    p.AddToken(6, L"5,7");
    // Slot 9 quotes its number as '3', whereas slot 3 writes -5 bare.
    p.AddToken(9, int32_t(3));
    EXPECT_EQ(p.Parse(),
              L"A='C:\\PLANT\\O''NEIL.DWG' B='C:/PLANT/O''NEIL.DWG' C=4294967295 D=-5 E=[COMP] "
              L"F=('5','7') G=(5,7) H='3' {x} {7}");
    EXPECT_TRUE(p.GetError().empty());
    // Empty drops the tokens but keeps the statement.
    p.Empty();
    EXPECT_EQ(p.Parse(), L"A={0} B={1} C={2} D={3} E={4} F=({5}) G=({6}) H={9} {x} {7}");
}

TEST(DbParser, RefusedTokensEmptyTheStatement) {
    struct Case {
        int id;
        const wchar_t* value;
    };
    const Case refused[] = {
        {4, L"[A]B]"},
        {4, L"X[Y"},
        {4, L""},  // table names
        {3, L"1 OR 1=1"},
        {2, L"12a"},
        {3, L""},  // numbers given as text
        {5, L"'1','2' ) OR (1=1"},
        {5, L"1,2"},  // quoted list
        {6, L"1,2) OR (1=1"},
        {6, L"'1'"},
        {6, L"1,,2"},  // plain list
    };
    for (const auto& c : refused) {
        QorPrDbParser p;
        p.SetBuffer(L"DELETE FROM [T] WHERE {" + std::to_wstring(c.id) + L"}");
        p.AddToken(c.id, c.value);
        EXPECT_EQ(p.Parse(), L"") << c.id << " " << std::string(c.value, c.value + wcslen(c.value));
        EXPECT_FALSE(p.GetError().empty());
    }
    // Empty lists are allowed, unlike empty numbers or table names, and surrounding blanks are
    // dropped.
    QorPrDbParser ok;
    ok.SetBuffer(L"IN ({5}) IN ({6}) {3}");
    ok.AddToken(5, L"");
    ok.AddToken(6, L" ");
    ok.AddToken(3, L" 42 ");
    EXPECT_EQ(ok.Parse(), L"IN () IN () 42");
}

}  // namespace
