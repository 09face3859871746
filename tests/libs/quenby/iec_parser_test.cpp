#include <gtest/gtest.h>

#include "libs/quenby/iec_parser.h"

namespace {

struct SplitCase {
    const wchar_t* tag;
    bool hasInst, hasLoc, hasDev;
    const wchar_t* inst;
    const wchar_t* loc;
    const wchar_t* dev;
};

TEST(IecSplit, PartsOfTheUsualForms) {
    const SplitCase cases[] = {
        {L"=A1+L2-K1", true, true, true, L"A1", L"L2", L"K1"},
        {L"=A1-K1", true, false, true, L"A1", L"", L"K1"},
        {L"+L2-K1", false, true, true, L"", L"L2", L"K1"},
        {L"-K1", false, false, true, L"", L"", L"K1"},
        {L"K1", false, false, true, L"", L"", L"K1"},
        {L"K1-2", false, false, true, L"", L"", L"K1-2"},  // a plain tag is kept whole
        {L"=A1+L2-K1-2+X", true, true, true, L"A1", L"L2", L"K1-2+X"},
        {L"=A1+L2", true, true, false, L"A1", L"L2", L""},
        {L"=+-", true, true, true, L"", L"", L""},
        {L"", false, false, false, L"", L"", L""},
        {L"=A.1+L+2-K'1[a]", true, true, true, L"A.1", L"L+2", L"K'1[a]"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << testing::PrintToString(std::wstring(c.tag)));
        QorEcIECTag t = QorEcIECParser::Split(c.tag);
        EXPECT_EQ(t.hasInstallation, c.hasInst);
        EXPECT_EQ(t.hasLocation, c.hasLoc);
        EXPECT_EQ(t.hasDevice, c.hasDev);
        EXPECT_EQ(t.installation, c.inst);
        EXPECT_EQ(t.location, c.loc);
        EXPECT_EQ(t.device, c.dev);
    }
}

struct ExtractCase {
    const wchar_t* tag;
    const wchar_t* inst;
    const wchar_t* loc;
    const wchar_t* dwgInst;
    const wchar_t* dwgLoc;
    const wchar_t* keep;   // keepForeign true
    const wchar_t* plain;  // keepForeign false
};

TEST(IecExtract, DropsMatchingPartsAndKeepsForeignOnes) {
    const ExtractCase cases[] = {
        // Parts that match the record's own values are dropped.
        {L"=A1+L1-K1", L"A1", L"L1", L"", L"", L"K1", L"K1"},
        // Without own values, the drawing's values count; case does not matter.
        {L"=a1+l1-K1", L"", L"", L"A1", L"L1", L"K1", L"K1"},
        // The record's own values win over the drawing's.
        {L"=A2+L1-K1", L"A2", L"", L"A1", L"L1", L"K1", L"K1"},
        // A part that differs stays in front of the device.
        {L"=A2+L1-K1", L"A1", L"L1", L"", L"", L"=A2-K1", L"K1"},
        {L"=A1+L9-K1", L"A1", L"L1", L"", L"", L"+L9-K1", L"K1"},
        {L"=A2+L9-K1", L"", L"", L"A1", L"L1", L"=A2+L9-K1", L"K1"},
        // Parts the tag does not write are never added.
        {L"-K1", L"A1", L"L1", L"A9", L"L9", L"K1", L"K1"},
        {L"K1", L"", L"", L"A1", L"L1", L"K1", L"K1"},
        // No device part.
        {L"=A1+L1", L"A1", L"L1", L"", L"", L"", L""},
        {L"=A2", L"A1", L"", L"", L"", L"=A2", L""},
        {L"", L"A1", L"L1", L"A1", L"L1", L"", L""},
        // An empty written part differs from a non-empty value.
        {L"=-K1", L"A1", L"", L"", L"", L"=-K1", L"K1"},
        {L"=-K1", L"", L"", L"", L"", L"K1", L"K1"},
    };
    QorEcIECParser parser;
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << testing::PrintToString(std::wstring(c.tag))
                                        << " inst " << testing::PrintToString(std::wstring(c.inst))
                                        << " loc " << testing::PrintToString(std::wstring(c.loc)));
        EXPECT_EQ(parser.ExtractIECDevice(c.tag, c.inst, c.loc, c.dwgInst, c.dwgLoc, true), c.keep);
        EXPECT_EQ(parser.ExtractIECDevice(c.tag, c.inst, c.loc, c.dwgInst, c.dwgLoc, false), c.plain);
    }
}

}  // namespace
