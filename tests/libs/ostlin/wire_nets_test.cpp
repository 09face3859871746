#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ostlin/reader.h"
#include "tests/libs/ostlin/support/dxf_text.h"

namespace {

using ostlin_test::DxfText;

// The nets of a drawing as "segment handles per net", e.g. {"1 2", "3"}.
std::vector<std::string> Nets(QorEcDatabase& m) {
    std::vector<std::string> out;
    int number = 0;
    for (auto& net : m.getWireNets()) {
        EXPECT_EQ(net->number, ++number);
        EXPECT_EQ(net->hdl, net->segments.front()->hdl);
        std::string s;
        for (auto& seg : net->segments) {
            if (!s.empty()) s += ' ';
            for (wchar_t c : seg->hdl) s += static_cast<char>(c);
        }
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> Open(QorEcDatabase& m) {
    std::vector<std::string> out;
    for (auto& e : m.getUnconnectedWires()) {
        char buf[64];
        snprintf(buf, sizeof buf, "%ls@%g,%g", e->hdl.c_str(), e->x, e->y);
        out.push_back(buf);
    }
    return out;
}

bool Read(const std::string& text, QorEcDatabase& m) {
    QorDbReader reader;
    QorZykEvent abort;
    bool ok = reader.openBuffer(text, L"N.DWG") && reader.extract(m, abort);
    EXPECT_TRUE(ok) << testing::PrintToString(reader.errorText());
    return ok;
}

// A connection group for Qor(): to the object `to` at end `end`.
#define CONN(to, end)                                                                         \
    {1002, "{"}, {1000, "CONN"}, {1000, "CONNHDL"}, {1005, to}, {1000, "END"}, {1070, end}, { \
        1002, "}"                                                                             \
    }

TEST(WireNets, SegmentsJoinAtSharedEndsAndLinkedObjects) {
    DxfText d;
    d.WireLayers({{"W", "F0"}});
    d.Section("ENTITIES");
    d.Line("1", "W", 0, 0, 10, 0);
    d.Line("2", "w", 10, 0, 10, 10);           // shares (10, 0) with 1; layer case does not matter
    d.Line("3", "W", 10, 10.0000001, 20, 10);  // within six decimals of 2's end
    d.Line("4", "W", 50, 0, 60, 0);
    d.Line("5", "W", 50, 5, 60, 5).Qor({{1000, "WIRE"}, CONN("4", "0")});    // to another wire
    d.Line("6", "W", 70, 0, 80, 0).Qor({{1000, "WIRE"}, CONN("AAA", "0")});  // a junction
    d.Line("7", "W", 70, 5, 80, 5).Qor({{1000, "WIRE"}, CONN("AAA", "1")});
    d.Line("8", "W", 90, 0, 91, 0.00002);  // 91,0.00002 is not 91,0
    d.Line("9", "W", 91, 0, 95, 0);
    d.Line("A", "OTHER", 95, 0, 99, 0);  // not a wire: no kind, not a wire layer
    d.Line("B", "OTHER", 99, 0, 99, 9).Qor({{1000, "WIRE"}});  // a wire by its kind
    d.Line("C", "W", 99, 9, 0, 0).Qor({{1000, "LINK"}});       // a link, not a wire
    d.EndSection().Eof();
    QorEcDatabase m;
    ASSERT_TRUE(Read(d.str(), m));
    EXPECT_EQ(Nets(m), (std::vector<std::string>{"1 2 3", "4 5", "6 7", "8", "9", "B"}));
}

TEST(WireNets, DevicesEndNetsAndTerminalsPassThemOnUnlessByDevice) {
    DxfText d;
    d.WireLayers({{"W", "F0"}});
    d.Section("ENTITIES");
    d.Insert("D1", "HCR1", true).Qor({{1000, "COMP"}}).Attrib("D2", "X1TERM", "").EndInsert();
    d.Insert("E1", "HT0001", true)
        .Qor({{1000, "TERM"}})
        .Attrib("E2", "X1TERM", "")
        .Attrib("E3", "X2TERM", "")
        .EndInsert();
    d.Insert("C1", "PLAIN", false);
    d.Line("1", "W", 0, 0, 10, 0).Qor({{1000, "WIRE"}, CONN("D1", "1")});
    d.Line("2", "W", 0, 5, 10, 5).Qor({{1000, "WIRE"}, CONN("D2", "1")});  // its attribute
    d.Line("3", "W", 0, 9, 10, 9).Qor({{1000, "WIRE"}, CONN("E2", "1")});
    d.Line("4", "W", 20, 9, 30, 9).Qor({{1000, "WIRE"}, CONN("E3", "0")});
    d.Line("5", "W", 20, 20, 30, 20).Qor({{1000, "WIRE"}, CONN("C1", "0")});
    d.Line("6", "W", 40, 20, 50, 20).Qor({{1000, "WIRE"}, CONN("C1", "1")});
    d.EndSection().Eof();

    QorEcDatabase normal;
    ASSERT_TRUE(Read(d.str(), normal));
    EXPECT_EQ(Nets(normal), (std::vector<std::string>{"1", "2", "3 4", "5", "6"}));

    QorEcDatabase byDevice;
    byDevice.setWireNetByDeviceMode(true);
    ASSERT_TRUE(Read(d.str(), byDevice));
    EXPECT_EQ(Nets(byDevice), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST(WireNets, OpenEndsAreListedWithTheirPositionAndLayer) {
    DxfText d;
    d.WireLayers({{"RED", "F0"}});
    d.Section("ENTITIES");
    d.Line("1", "RED", 0, 0, 10, 0).Qor({{1000, "WIRE"}, {1000, "WIRENO"}, {1000, "101"}, CONN("99", "0")});
    d.Line("2", "RED", 10, 0, 10, 10);   // its far end is open
    d.Line("3", "RED", 30, 30, 30, 30);  // a point: both ends coincide, but nothing else
    d.Line("4", "RED", 40, 0, 50, 0).Qor({{1000, "WIRE"}, CONN("", "7")});  // no end named
    d.EndSection().Eof();
    QorEcDatabase m;
    ASSERT_TRUE(Read(d.str(), m));
    EXPECT_EQ(Open(m), (std::vector<std::string>{"2@10,10", "3@30,30", "3@30,30", "4@40,0", "4@50,0"}));
    ASSERT_FALSE(m.getUnconnectedWires().empty());
    EXPECT_EQ(m.getUnconnectedWires()[0]->wirelay, L"RED");
    // Segment 1 is connected at its start (listed) and at its end (segment 2 ends there).
    auto& seg1 = m.getWireNets()[0]->segments[0];
    EXPECT_EQ(seg1->wireno, L"101");
    ASSERT_EQ(seg1->connections.size(), 1u);
    EXPECT_EQ(seg1->connections[0]->hdl, L"99");
    EXPECT_EQ(seg1->connections[0]->endNumber, 0);
}

}  // namespace
