// The record text of a component key, as reports and the status dialog show it.
#include <gtest/gtest.h>

#include "merge/table_merger.h"

namespace {

TEST(ComponentText, EmptyKeyPartsLeaveNoSeparators) {
    struct Case {
        const wchar_t* catalog;
        const wchar_t* manufacturer;
        const wchar_t* assembly;
        const wchar_t* list;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"KR-100", L"KESTREL", L"", L"", L"KR-100, KESTREL"},
        {L"KR-100", L"", L"", L"", L"KR-100"},
        {L"KR-100", L"KESTREL", L"BASE-7", L"", L"KR-100, KESTREL, BASE-7"},
        {L"KR-100", L"KESTREL", L"", L"L1", L"KR-100, KESTREL, L1"},
        {L"KR-100", L"KESTREL", L"BASE-7", L"L1", L"KR-100, KESTREL, BASE-7, L1"},
        {L"", L"KESTREL", L"", L"", L"KESTREL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge::keys::componentText(c.catalog, c.manufacturer, c.assembly, c.list).str(), c.text)
            << c.text;
}

}  // namespace

// The key texts the destination key map compares: every part as it stands (empty parts keep
// their place), "|" between them, an empty assembly left out.
TEST(KeyText, PartsStandAsTheyAreBetweenSeparators) {
    using merge::keys::component;
    using merge::keys::threePart;
    using merge::keys::threePartText;
    EXPECT_EQ(threePart(L"ACME", L"CR 1", L"").str(), L"ACME|CR 1");
    EXPECT_EQ(threePart(L"ACME", L"CR 1", L"A'1").str(), L"ACME|CR 1|A'1");
    EXPECT_EQ(threePart(L"", L"", L"").str(), L"|");
    EXPECT_EQ(threePart(L"", L"X", L"Y").str(), L"|X|Y");
    EXPECT_EQ(threePartText(L"ACME", L"CR-1", L"").str(), L"ACME, CR-1");
    EXPECT_EQ(threePartText(L"ACME", L"CR-1", L"B").str(), L"ACME, CR-1, B");
    EXPECT_EQ(component(L"ACME", L"CR-1", L"", L"").str(), L"ACME|CR-1");
    EXPECT_EQ(component(L"ACME", L"CR-1", L"B", L"L").str(), L"ACME|CR-1|B");
    EXPECT_EQ(component(L"ACME", L"CR-1", L"", L"L").str(), L"ACME|CR-1||L");
    EXPECT_EQ(component(L"", L"CR-1", L"", L"").str(), L"|CR-1");
}
