// Drawings written by python3-ezdxf, a DXF library this project did not write, read back
// with the values the script put in. Skipped when python3-ezdxf is not installed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>

#include "libs/ostlin/reader.h"
#include "platform/win/strings.h"
#include "tests/libs/ostlin/support/temp_folder.h"

namespace {

// A Python that has ezdxf: Debian's own first (pyenv shims may shadow it on PATH).
std::string FindPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        // The probe tries the import itself, with its output hidden, as a Python without the
        // module would be of no use; exit status 0 means it worked.
        std::string probe = std::string(python) + " -c 'import ezdxf' >/dev/null 2>&1";
        if (system(probe.c_str()) == 0) return python;
    }
    // An empty result makes the test skip, not fail.
    return "";
}

// Runs the script into `dir` and returns its "<version> <name>=<handle>" lines as a map.
std::map<std::string, std::wstring> MakeDrawings(const std::string& python, const std::string& dir) {
    std::map<std::string, std::wstring> handles;
    // The macro is a string literal joined to its neighbours at compile time. The quotes keep a
    // folder name with blanks as one argument for the shell.
    std::string command = python + " " QOR_OSTLIN_TEST_DIR "/ezdxf/make_drawings.py '" + dir + "'";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return handles;
    // A line of up to 254 characters fits with its newline and the final zero; a longer one would
    // arrive in pieces.
    char line[256];
    while (fgets(line, sizeof line, out) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // The split is at the first equals sign: "R12 comp=2A" gives the key "R12 comp" and the
        // value "2A". Lines without one are ignored.
        size_t eq = s.find('=');
        if (eq != std::string::npos) handles[s.substr(0, eq)] = win::FromUtf8(s.substr(eq + 1));
    }
    // pclose waits for the script and returns its status. A failure is recorded, but the handles
    // read so far are still returned.
    EXPECT_EQ(pclose(out), 0) << command;
    return handles;
}

// Expects exactly one record of the kind and returns it as T. The result is nullptr if there is
// none or it has another type, so callers check it first; the model keeps ownership.
template <class T>
T* Only(QorEcDatabase& m, int kind) {
    auto& list = m.records(kind);
    EXPECT_EQ(list.size(), 1u) << "kind " << kind;
    return list.empty() ? nullptr : dynamic_cast<T*>(list[0].get());
}

TEST(Ezdxf, DrawingsOfSeveralVersionsReadBackWithTheirValues) {
    std::string python = FindPython();
    if (python.empty()) {
        GTEST_SKIP() << "python3-ezdxf is not installed (scripts/install-deps installs it)";
    }
    ostlin_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    auto h = MakeDrawings(python, dir.Linux(""));
    // An empty map means that the script did not run or printed no handles, so there is nothing to
    // compare with.
    ASSERT_FALSE(h.empty());

    for (const char* version : {"R12", "R2000", "R2013"}) {
        SCOPED_TRACE(version);
        // Handles are looked up per version, as each drawing has its own. A name the script did
        // not print gives an empty text, not an error.
        auto H = [&](const char* name) { return h[std::string(version) + " " + name]; };
        QorDbReader reader;
        ASSERT_TRUE(reader.open(dir.Win(win::FromUtf8(version) + L".dwg")))
            << testing::PrintToString(reader.errorText());
        // Reader and model are new for each version, so the record counts below are those of one
        // drawing.
        QorEcDatabase m;
        m.setFromTo(true);
        QorZykEvent abort;
        ASSERT_TRUE(reader.extract(m, abort)) << testing::PrintToString(reader.errorText());

        EXPECT_EQ(m.getMBlk().hdl, H("title"));
        EXPECT_EQ(m.getMBlk().sheet, L"07");
        EXPECT_EQ(m.getMBlk().iecInstallation, L"PLANT");
        ASSERT_EQ(m.getMBlk().attributes.size(), 2u);
        EXPECT_EQ(m.getMBlk().attributes[0], (QorEcAttribute{L"SH", L"07", H("title.SH")}));

        auto* c = Only<QorEcComponent>(m, kEcComponents);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->hdl, H("comp"));
        EXPECT_EQ(c->block, L"HCR1");
        EXPECT_EQ(c->tag, L"=PLANT+R1-K1 'main' [a]");
        EXPECT_EQ(c->mfg, L"Acme caf\u00e9 \u0416");
        EXPECT_EQ(c->par1Chld2, 1);
        EXPECT_EQ(c->flags, 100000);
        auto* pin = Only<QorEcCompPin>(m, kEcCompPins);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->hdl, H("comp"));
        // A pin carries the handle of its component; the handle of its own attribute is in
        // xtermHdl.
        EXPECT_EQ(pin->term, L"A1");
        EXPECT_EQ(pin->xtermHdl, H("comp.X1TERM"));
        EXPECT_DOUBLE_EQ(pin->xtermX, 12.5);
        EXPECT_DOUBLE_EQ(pin->xtermY, 20.25);
        auto* pinList = Only<QorEcPin>(m, kEcPinLists);
        ASSERT_NE(pinList, nullptr);
        EXPECT_EQ(pinList->pinlist, L"A1,A2");

        auto* t = Only<QorEcTerminal>(m, kEcTerminals);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->tag, L"-X1");
        EXPECT_EQ(t->term, L"4");
        EXPECT_EQ(t->hdlPtr, H("comp"));
        ASSERT_EQ(t->totalLevels(), 2);
        // Levels are indexed from 0, so this is the second of two. The comma belongs to the value
        // and must not split it.
        EXPECT_EQ(t->levels[1], (QorEcPairs{{L"CAT", L"UT 2,5"}}));
        ASSERT_TRUE(t->hasJumpers());
        EXPECT_EQ(t->jumpers[0].id, L"J1");
        EXPECT_EQ(t->jumpers[0].cat, L"FBS");

        EXPECT_EQ(m.getInsertCount(), 4);  // title, component, terminal, plain
        // The plain insert is found by its handle, not its position. Without this flag, a loop
        // that never met it would pass unnoticed.
        bool plainSeen = false;
        for (auto& r : m.records(kEcBlockInserts)) {
            auto* ins = dynamic_cast<QorEcInsert*>(r.get());
            if (ins->hdl != H("plain")) continue;
            plainSeen = true;
            EXPECT_EQ(ins->blockName, L"ARROW");
            ASSERT_EQ(ins->attributes.size(), 1u);
            EXPECT_EQ(ins->attributes[0].value, L"it's [here] (1)");
        }
        EXPECT_TRUE(plainSeen);

        ASSERT_EQ(m.getWireTypes().size(), 1u);
        EXPECT_EQ(m.getWireTypes()[0]->hdl, H("layer"));
        EXPECT_EQ(m.getWireTypes()[0]->getText(0), L"RED_WIRES");
        EXPECT_EQ(m.getWireTypes()[0]->getText(1), L"RED");
        EXPECT_EQ(m.getWireTypes()[0]->getText(2), L"2.5");
        EXPECT_EQ(m.getWireTypes()[0]->users, (std::map<int32_t, std::wstring>{{2, L"two's [2]"}}));

        ASSERT_EQ(m.getNodInfo().size(), 1u);
        EXPECT_EQ(m.getNodInfo()[0]->hdl, H("definition"));
        EXPECT_EQ(m.getNodInfo()[0]->name, L"MOTOR_3D");
        EXPECT_EQ(m.getNodInfo()[0]->keyword, L"MOT");
        EXPECT_EQ(m.getNodInfo()[0]->attPairs, (QorEcPairs{{L"WIDTH", L"10"}}));
        EXPECT_EQ(m.getNodInfo()[0]->propPairs, (QorEcPairs{{L"COLOR", L"grey"}}));

        // Nets: the two layer wires, and the wire from the component to the terminal.
        ASSERT_EQ(m.getWireNets().size(), 2u);
        // The test relies on the order of nets and segments: w1 and w2 share the first net, w3 is
        // alone in the second.
        ASSERT_EQ(m.getWireNets()[0]->segments.size(), 2u);
        EXPECT_EQ(m.getWireNets()[0]->segments[0]->hdl, H("w1"));
        EXPECT_EQ(m.getWireNets()[0]->segments[1]->hdl, H("w2"));
        auto& w3 = m.getWireNets()[1]->segments.at(0);
        EXPECT_EQ(w3->hdl, H("w3"));
        EXPECT_EQ(w3->wireno, L"101");
        // w3 touches something at both ends: the component comes first, then the terminal with end
        // number 1.
        ASSERT_EQ(w3->connections.size(), 2u);
        EXPECT_EQ(w3->connections[0]->hdl, H("comp"));
        EXPECT_EQ(w3->connections[0]->xtermHdl, H("comp.X1TERM"));
        EXPECT_EQ(w3->connections[1]->hdl, H("term"));
        EXPECT_EQ(w3->connections[1]->endNumber, 1);
        // Open ends: w1 at (0, 0) and w2 at (10, 5).
        ASSERT_EQ(m.getUnconnectedWires().size(), 2u);
        // w1 and w2 meet at one end, so each has one open end left, while w3 has none: two entries
        // in all.
        EXPECT_EQ(m.getUnconnectedWires()[0]->hdl, H("w1"));
        EXPECT_EQ(m.getUnconnectedWires()[1]->hdl, H("w2"));
        EXPECT_DOUBLE_EQ(m.getUnconnectedWires()[1]->y, 5);
        EXPECT_EQ(m.getUnconnectedWires()[1]->wirelay, L"RED_WIRES");

        ASSERT_EQ(m.getLinks().size(), 1u);
        auto* link = dynamic_cast<QorEcLink*>(m.getLinks()[0].get());
        ASSERT_NE(link, nullptr);
        // The order of the points counts: from the component to the terminal.
        EXPECT_EQ(link->points, (std::vector<QorEcLinkPoint>{{H("comp")}, {H("term")}}));

        ASSERT_EQ(m.getWdata().size(), 1u);
        EXPECT_EQ(m.getWdata()[0]->hdl, H("fromto"));
        // Each side is written as tag, colon, terminal, and matches the tags and terms checked
        // above: A1 of the component and 4 of the terminal -X1.
        EXPECT_EQ(m.getWdata()[0]->connections, L"-K1:A1 -> -X1:4");
        ASSERT_EQ(m.getWdata()[0]->fields.size(), 1u);
        EXPECT_EQ(m.getWdata()[0]->fields[0].compHdl, H("comp"));
        EXPECT_EQ(m.getWdata()[0]->fields[0].term, L"A1");
    }
}

}  // namespace
