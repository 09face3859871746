#include <gtest/gtest.h>

#include <map>

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/message_box.h"
#include "platform/mfc/object.h"

namespace {

// Counts and positions out of range are clamped and never fail. The underscores stand at 0 and 8
// and NORD begins at 9, which gives the positions expected below.
TEST(CString, SubstringsClampLikeMfc) {
    const CString s(L"_PINLIST_NORD");
    EXPECT_EQ(s.Left(8), L"_PINLIST");
    EXPECT_EQ(s.Left(99), s);
    EXPECT_EQ(s.Left(-1), L"");
    EXPECT_EQ(s.Mid(9), L"NORD");
    // The negative start becomes 0 and the count stays 2; it is not shortened by the three places
    // cut off.
    EXPECT_EQ(s.Mid(-3, 2), L"_P");
    EXPECT_EQ(s.Mid(40), L"");
    EXPECT_EQ(s.Right(4), L"NORD");
    EXPECT_EQ(s.Right(100), s);
    EXPECT_EQ(s.Find(L'_', 1), 8);
    EXPECT_EQ(s.Find(L"NORD"), 9);
    EXPECT_EQ(s.Find(L'x'), -1);
    EXPECT_EQ(s.Find(L'_', 50), -1);
    EXPECT_EQ(s.ReverseFind(L'_'), 8);
    // The first character that is in the set counts, not the first of the set: N at 3 comes before
    // R at 11.
    EXPECT_EQ(s.FindOneOf(L"RN"), 3);
    EXPECT_EQ(s.SpanIncluding(L"_PIN"), L"_PIN");
    EXPECT_EQ(s.SpanExcluding(L"L"), L"_PIN");
}

// Each edit works on the result of the one before, so the order of the lines matters. Replace and
// Remove return how many changes they made, Insert and Delete the new length.
TEST(CString, EditsAndComparisons) {
    CString s(L"  a-b c  ");
    s.Trim();
    EXPECT_EQ(s, L"a-b c");
    EXPECT_EQ(s.Replace(L'-', L'_'), 1);
    EXPECT_EQ(s.Remove(L' '), 1);
    EXPECT_EQ(s, L"a_bc");
    EXPECT_EQ(s.Replace(L"_", L"--"), 1);
    EXPECT_EQ(s, L"a--bc");
    // An empty search text matches nothing, so the string stays as it is.
    EXPECT_EQ(s.Replace(L"", L"x"), 0);
    // Position 100 is clamped to the end: a--bc becomes a--bc! with 6 characters. Delete(1, 2)
    // then takes out the two dashes and leaves 4.
    EXPECT_EQ(s.Insert(100, L'!'), 6);
    EXPECT_EQ(s.Delete(1, 2), 4);
    EXPECT_EQ(s, L"abc!");
    EXPECT_EQ(s.Delete(3, 99), 3);
    EXPECT_EQ(CString(L"xxAxx").Trim(L'x'), L"A");
    EXPECT_EQ(CString(L"abc").MakeUpper(), L"ABC");
    EXPECT_EQ(CString(L"RecNum").CompareNoCase(L"RECNUM"), 0);
    EXPECT_NE(CString(L"RecNum").Compare(L"RECNUM"), 0);
    EXPECT_LT(CString(L"A"), CString(L"B"));
    EXPECT_TRUE(CString(L"a") == L"a");
    EXPECT_TRUE(L"a" != CString(L"b"));
    CString joined = CString(L"a") + L", " + CString(L"b") + L'!';
    EXPECT_EQ(joined, L"a, b!");
    const wchar_t* raw = joined;
    EXPECT_STREQ(raw, L"a, b!");
    // Narrow text is read as UTF-8: the two bytes become one character.
    EXPECT_EQ(CString("\xc3\xa4"), L"\u00e4");
}

TEST(CString, TokenizeAndBuffers) {
    CString list(L"T1, T2,,T3");
    std::vector<CString> parts;
    int pos = 0;
    // The second argument is a set of delimiters, and a run of them counts as one, so the double
    // comma gives no empty token. The position turns -1 only on the call after the last token, so
    // T3 is still collected.
    for (CString t = list.Tokenize(L", ", pos); pos != -1; t = list.Tokenize(L", ", pos)) {
        parts.push_back(t);
    }
    EXPECT_EQ(parts, (std::vector<CString>{L"T1", L"T2", L"T3"}));
    CString b;
    wchar_t* p = b.GetBuffer(10);
    p[0] = L'h';
    p[1] = L'i';
    p[2] = 0;
    // Without an argument the length is taken from the terminating zero written above, which makes
    // it 2 and not the 10 asked for.
    b.ReleaseBuffer();
    EXPECT_EQ(b, L"hi");
    EXPECT_EQ(b.GetLength(), 2);
}

TEST(Collections, ArraysListsAndMaps) {
    CStringArray a;
    EXPECT_EQ(a.GetUpperBound(), -1);
    EXPECT_EQ(a.Add(L"x"), 0);
    EXPECT_EQ(a.Add(CString(L"z")), 1);
    a.InsertAt(1, L"y");
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[1], L"y");
    a.RemoveAt(0);
    EXPECT_EQ(a.GetAt(0), L"y");

    CStringList l;
    l.AddTail(L"b");
    l.AddHead(L"a");
    POSITION c = l.AddTail(L"c");
    EXPECT_EQ(l.GetCount(), 3);
    std::vector<CString> walked;
    // GetNext returns the element at p and moves p on; after the tail p is null, which ends the
    // loop.
    for (POSITION p = l.GetHeadPosition(); p;) {
        walked.push_back(l.GetNext(p));
    }
    EXPECT_EQ(walked, (std::vector<CString>{L"a", L"b", L"c"}));
    EXPECT_EQ(l.Find(L"c"), c);
    l.RemoveAt(l.Find(L"b"));
    EXPECT_EQ(l.GetHead(), L"a");
    EXPECT_EQ(l.GetTail(), L"c");
    EXPECT_EQ(l.Find(L"b"), nullptr);
    // Copied before the original is emptied, so the count of 2 shows that the copy has its own
    // elements.
    CStringList copy(l);
    l.RemoveAll();
    EXPECT_EQ(copy.GetCount(), 2);

    CMapStringToString m;
    m.SetAt(L"b", L"2");
    // The index operator adds a missing key, and SetAt on a key already there replaces its value.
    // Keys are case-sensitive, unlike DAO names.
    m[L"a"] = L"1";
    m.SetAt(L"b", L"3");
    CString v;
    EXPECT_TRUE(m.Lookup(L"b", v));
    EXPECT_EQ(v, L"3");
    EXPECT_FALSE(m.Lookup(L"B", v));
    // The order of a walk through the map is not fixed, so the pairs are collected and counted.
    std::map<CString, CString> seen;
    for (POSITION p = m.GetStartPosition(); p;) {
        CString k, val;
        m.GetNextAssoc(p, k, val);
        seen[k] = val;
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(m.RemoveKey(L"a"));
    EXPECT_FALSE(m.RemoveKey(L"a"));
    CMapStringToPtr ptrs;
    int x = 0;
    ptrs.SetAt(L"x", &x);
    void* got = nullptr;
    EXPECT_TRUE(ptrs.Lookup(L"x", got));
    EXPECT_EQ(got, &x);
}

class Base : public CObject {
    DECLARE_DYNAMIC(Base)
};
// Names the direct base, which links the runtime classes into the chain that IsKindOf follows
// upwards.
IMPLEMENT_DYNAMIC(Base, CObject)
class Derived : public Base {
    DECLARE_DYNAMIC(Derived)
};
IMPLEMENT_DYNAMIC(Derived, Base)

TEST(Object, RuntimeClassesWalkTheirBases) {
    Derived d;
    const CObject& o = d;
    EXPECT_STREQ(o.GetRuntimeClass()->m_lpszClassName, "Derived");
    EXPECT_TRUE(o.IsKindOf(RUNTIME_CLASS(Base)));
    EXPECT_TRUE(o.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_EQ(Derived::_GetBaseClass(), RUNTIME_CLASS(Base));
    Base b;
    EXPECT_FALSE(b.IsKindOf(RUNTIME_CLASS(Derived)));
}

TEST(MessageBox, RecordsUntilAHookIsInstalled) {
    mfc::ClearRecordedMessageBoxes();
    EXPECT_EQ(AfxMessageBox(L"first", 0x30), 1);
    std::wstring hooked;
    // The hook holds a reference to the local string, so it has to be removed before the test
    // ends. While it is set, its return value becomes the answer of AfxMessageBox, and the box is
    // not recorded: only the first one is found below.
    auto old = mfc::SetMessageBoxHook([&](const std::wstring& text, UINT, UINT) {
        hooked = text;
        return 2;
    });
    EXPECT_FALSE(old);
    EXPECT_EQ(AfxMessageBox(L"second"), 2);
    mfc::SetMessageBoxHook({});
    auto records = mfc::RecordedMessageBoxes();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"first");
    EXPECT_EQ(records[0].type, 0x30u);
    EXPECT_EQ(hooked, L"second");
}

}  // namespace
