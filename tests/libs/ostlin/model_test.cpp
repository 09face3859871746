#include <gtest/gtest.h>

#include <memory>

#include "libs/ostlin/model.h"

namespace {

TEST(Model, IteratorsWalkEachListKind) {
    QorEcDatabase m;
    for (int kind : {-1, 0, 1, 18, 100}) {
        EXPECT_EQ(m.newTypeIterator(kind), nullptr) << kind;
    }
    auto a = std::make_unique<QorEcComponent>();
    a->hdl = L"A";
    auto b = std::make_unique<QorEcComponent>();
    b->hdl = L"B";
    ASSERT_TRUE(m.addRecord(std::move(a)));
    m.records(kEcComponents).push_back(nullptr);  // a missing record
    ASSERT_TRUE(m.addRecord(std::move(b)));
    EXPECT_FALSE(m.addRecord(nullptr));
    EXPECT_FALSE(m.addRecord(std::make_unique<QorEcLink>()));  // no list kind

    std::unique_ptr<QorEcTypeIterator> it(m.newTypeIterator(kEcComponents));
    ASSERT_NE(it, nullptr);
    std::wstring seen;
    int refused = 0;
    for (it->start(); !it->done(); it->step()) {
        QorEcComponent* c = nullptr;
        if (it->get(c)) {
            seen += c->hdl;
        } else {
            ++refused;
            EXPECT_EQ(c, nullptr);
        }
    }
    EXPECT_EQ(seen, L"AB");
    EXPECT_EQ(refused, 1);
    // Done: get refuses, step stays put; start walks again.
    QorEcObject* any = nullptr;
    EXPECT_FALSE(it->get(any));
    it->step();
    EXPECT_TRUE(it->done());
    it->start();
    ASSERT_TRUE(it->get(any));
    EXPECT_EQ(any->hdl, L"A");
    // A record of another type is refused by the typed get.
    QorEcTerminal* t = nullptr;
    EXPECT_FALSE(it->get(t));

    std::unique_ptr<QorEcTypeIterator> none(m.newTypeIterator(kEcCircuits));
    ASSERT_NE(none, nullptr);
    none->start();
    EXPECT_TRUE(none->done());
}

TEST(Model, EmptyDropsContentAndKeepsOptions) {
    QorEcDatabase m;
    m.setProjectFileName(L"\\p\\plant.wdp");
    m.setFromTo(true);
    m.setIECMode(true);
    m.setDwgIndex(-7);
    m.setWireNetByDeviceMode(true);
    m.addRecord(std::make_unique<QorEcInsert>());
    m.getMBlk().sheet = L"1";
    m.getPnlBlk().level = L"L";
    m.getWdata().push_back(std::make_unique<QorEcWdataRecord>());
    m.getLinks().push_back(std::make_unique<QorEcLink>());
    m.getUnconnectedWires().push_back(std::make_unique<QorEcWireErr>());
    m.getWireTypes().push_back(std::make_unique<QorEcWireType>());
    m.getNodInfo().push_back(std::make_unique<QorEcNodInfo>());
    m.getWireNets().push_back(std::make_unique<QorEcWireNet>());
    EXPECT_EQ(m.getInsertCount(), 1);

    m.empty();
    EXPECT_EQ(m.getInsertCount(), 0);
    for (int k = kEcFirstListKind; k <= kEcLastListKind; ++k) EXPECT_TRUE(m.records(k).empty());
    EXPECT_EQ(m.getMBlk(), QorEcMblk());
    EXPECT_EQ(m.getPnlBlk(), QorEcPblk());
    EXPECT_TRUE(m.getWdata().empty());
    EXPECT_TRUE(m.getLinks().empty());
    EXPECT_TRUE(m.getUnconnectedWires().empty());
    EXPECT_TRUE(m.getWireTypes().empty());
    EXPECT_TRUE(m.getNodInfo().empty());
    EXPECT_TRUE(m.getWireNets().empty());

    EXPECT_EQ(m.getProjectFileName(), L"\\p\\plant.wdp");
    EXPECT_TRUE(m.getFromTo());
    EXPECT_TRUE(m.getIECMode());
    EXPECT_EQ(m.getDwgIndex(), -7);
    EXPECT_TRUE(m.getWireNetByDeviceMode());
}

TEST(Records, BehaviourOfTerminalsReportsAndWireData) {
    QorEcTerminal t;
    EXPECT_FALSE(t.isMultiLevel());
    EXPECT_FALSE(t.hasJumpers());
    EXPECT_EQ(t.totalLevels(), 0);
    t.levels.resize(120);
    t.jumpers.resize(3);
    EXPECT_TRUE(t.isMultiLevel());
    EXPECT_TRUE(t.hasJumpers());
    EXPECT_EQ(t.totalLevels(), 120);
    QorEcPanelTerminal p;
    p.levels.resize(1);
    EXPECT_TRUE(p.isMultiLevel());
    EXPECT_EQ(p.totalLevels(), 1);

    QorEcTableReport r;
    EXPECT_EQ(r.getCombinedTitle(), L"");
    r.titles = {L"", L"Bill of", L"materials"};
    EXPECT_EQ(r.getCombinedTitle(), L"Bill of materials");
    r.titles = {L"A", L"", L"C"};
    EXPECT_EQ(r.getCombinedTitle(), L"A C");

    QorEcWdataRecord w;
    std::wstring text = L"old";
    EXPECT_FALSE(w.isValid());
    w.getRecord(text);
    EXPECT_EQ(text, L"");
    w.connections = L"K1:A1 -> X1:2";
    EXPECT_TRUE(w.isValid());
    w.getRecord(text);
    EXPECT_EQ(text, L"K1:A1 -> X1:2");

    QorEcWireType wt;
    wt.texts = {L"L", L"C", L"S", L"T", L"F"};
    EXPECT_EQ(wt.getText(4), L"F");
    EXPECT_EQ(wt.getText(5), L"");
    EXPECT_EQ(wt.getText(-1), L"");

    // Title and panel blocks are values: a copy stays as it was.
    QorEcMblk m;
    m.sheet = L"1";
    m.attributes.push_back({L"SH", L"1", L"2A"});
    QorEcMblk copy = m;
    m.attributes[0].value = L"2";
    EXPECT_EQ(copy.attributes[0].value, L"1");
}

TEST(Model, IncrementStrAdvancesTheLadderReference) {
    wchar_t buffer[14];
    ASSERT_TRUE(QorEcDatabase::incrementStr(L"100", 19, buffer, 14));
    EXPECT_EQ(std::wstring(buffer), L"119");
    ASSERT_TRUE(QorEcDatabase::incrementStr(L"100", 0, buffer, 14));
    EXPECT_EQ(std::wstring(buffer), L"100");
    EXPECT_FALSE(QorEcDatabase::incrementStr(nullptr, 1, buffer, 14));
}

}  // namespace
