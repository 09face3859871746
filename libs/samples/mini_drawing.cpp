/*
 * Fills a model supplied by the caller with a small, fixed set of drawing content. The title and
 * panel blocks are set in place, typed records go through a helper that registers them and hands
 * back a reference, and wire data, links, wire types, 3D definitions, open wire ends and nets are
 * built as owned objects and moved into the model's lists. Records refer to each other only by
 * handle strings, so a handle changed in one place has to be changed wherever it is repeated.
 * Content is appended and nothing is cleared first.
 */
#include "libs/samples/mini_drawing.h"

#include <memory>

namespace samples {
namespace {

// Creates a record, gives it its handle and passes ownership to the model. The reference is taken
// before the move because `r` is null afterwards; it stays usable since moving a unique_ptr does
// not move the object it owns, but only while the model keeps that record.
template <class T>
T& add(QorEcDatabase& m, const wchar_t* hdl) {
    auto r = std::make_unique<T>();
    r->hdl = hdl;
    T& ref = *r;
    m.addRecord(std::move(r));
    return ref;
}

}  // namespace

// Handles run upwards in hexadecimal from 10 to 48. With `plainInsert` false, 3D to 3F are simply
// left out and the later handles do not shift, so both variants agree on everything else. New
// texts must stay free of line breaks and new handles hexadecimal, or WriteDrawing throws.
void FillMiniDrawing(QorEcDatabase& m, bool plainInsert) {
    QorEcMblk& mb = m.getMBlk();
    mb.hdl = L"10";
    mb.sheet = L"SHEET-0123456789";
    mb.sheetDwgName = L"O'Neil's plan";
    mb.iecProject = L"P1";
    mb.iecInstallation = L"A1";
    mb.iecLocation = L"L1";
    // Reads `sheet` and `sheetDwgName` back from the block, so both must be assigned before this
    // line. The third value of each entry is the attribute's own handle, 11 to 16.
    mb.attributes = {{L"SH", mb.sheet, L"11"}, {L"SHDWGNAM", mb.sheetDwgName, L"12"},
                     {L"IEC_P", L"P1", L"13"}, {L"IEC_I", L"A1", L"14"},
                     {L"IEC_L", L"L1", L"15"}, {L"DWGDESC", L"it's [main]", L"16"}};
    QorEcPblk& pb = m.getPnlBlk();
    pb.hdl = L"17";
    pb.level = L"LV'1";
    pb.x = L"1.5";
    pb.y = L"-2";

    auto& c1 = add<QorEcComponent>(m, L"20");
    c1.par1Chld2 = 1;
    c1.flags = 7;
    c1.family = L"MTR";
    c1.tag = L"=A1+L1-K1";
    c1.desc = {L"D1", L"", L""};
    c1.ref = L"R1";
    c1.mfg = L"AB";
    c1.cat = L"100-C09";
    c1.maxno = L"3";
    c1.maxnc = L"1";
    c1.inst = L"A1";
    c1.loc = L"L1";
    c1.rating[0] = L"400V";
    c1.block = L"hw0x";
    c1.cnt = L"1";
    c1.um = L"PC";
    c1.item = L"1";
    c1.xqtype = L"COIL";
    c1.coilpins = L"A1,A2";
    c1.nodHdl = L"21";
    c1.attPairs = {{L"HEIGHT", L"12"}, {L"NAME'S", L"[x]"}};
    c1.propPairs = {{L"WEIGHT", L"0.2 kg"}};
    // The pins and the pin list below reuse handle 20 because the writer finds their component by
    // it; a handle without a component would make it throw.
    auto& p1 = add<QorEcCompPin>(m, L"20");
    p1.tag = c1.tag;
    p1.term = L"A1";
    p1.termdesc = L"coil";
    p1.wireno = L"12";
    p1.termcode = L"1";
    p1.category = L"PIN";
    // Handle of the connection point, not of the pin's component. The first wire segment names the
    // same pair, 20 and 22, in its connection.
    p1.xtermHdl = L"22";
    p1.xtermX = 1.5;
    p1.xtermY = 2.25;
    p1.xtermData = L"xd'1";
    auto& p2 = add<QorEcCompPin>(m, L"20");  // duplicates p1: no wire number, no XPIN
    p2.tag = c1.tag;
    p2.term = L"A2";
    p2.termcode = L"1";
    auto& p3 = add<QorEcCompPin>(m, L"20");
    p3.tag = c1.tag;
    p3.term = L"A3";
    p3.termcode = L"2";
    auto& pl = add<QorEcPin>(m, L"20");
    pl.tag = c1.tag;
    pl.pinlist = L"A1,A2";

    auto& c2 = add<QorEcComponent>(m, L"23");
    c2.par1Chld2 = 2;
    c2.ownTag = true;
    c2.tag = L"-K2";
    c2.block = L"PLCIO_A";

    auto& sw = add<QorEcSwitchPos>(m, L"30");
    sw.par1Chld2 = 2;
    sw.ownTag = true;
    sw.tag = L"-S1";
    sw.inst = L"A1";
    sw.loc = L"L2";
    sw.category = L"SS";
    sw.pos[0] = L"OFF";
    sw.pos[1] = L"ON";

    auto& cd = add<QorEcConduit>(m, L"31");
    cd.tag = L"CD'1";
    cd.size = L"1/2\"";
    cd.mfg = L"M";
    cd.cat = L"C";
    cd.desc[0] = L"run";

    auto& t = add<QorEcTerminal>(m, L"32");
    t.par1Chld2 = 1;
    t.termFlag = 3;
    t.tag = L"-X1";
    t.term = L"4";
    t.wireno = L"12";
    t.inst = L"A1";
    t.loc = L"L1";
    t.ref = L"R";
    t.mfg = L"PHX";
    t.cat = L"UT 2,5";
    t.block = L"HT0001";
    t.cnt = L"1";
    t.um = L"PC";
    t.item = L"7";
    t.desc[0] = L"term'd";
    t.stripseq = L"4";
    t.linkterm = L"L'k";
    t.wireseq2 = L"2";
    t.xqtype = L"TRMS";
    t.lnumber = L"1";
    t.ltotal = L"2";
    t.hdlPtr = L"33";
    // Two levels with different keys: the first holds MFG and CAT, the second only ITEM.
    t.levels = {{{L"MFG", L"PHX2"}, {L"CAT", L"UT'4"}}, {{L"ITEM", L"9"}}};
    t.jumpers = {{L"J1", L"PHX", L"FBS 2", L"A'1", L"1", L"2", L"JMP", L"1", L"1"},
                 {L"J2", L"", L"[cat]", L"", L"", L"", L"", L"0", L"2"}};

    auto& sig = add<QorEcSig>(m, L"34");
    sig.typeCode = 3;
    sig.wireno = L"12";
    sig.sigcode = L"S'1";
    sig.ref = L"R";
    sig.desc1 = L"sig";

    // Has the tag -X1 and terminal 4 of the terminal record with handle 32, but a handle of its
    // own, so only the handle tells the two apart.
    auto& pt = add<QorEcPanelTerminal>(m, L"35");
    pt.par1Chld2 = 1;
    pt.flags = 4;
    pt.termFlag = 1;
    pt.tag = L"-X1";
    pt.term = L"4";
    pt.wireno = L"12";
    pt.mfg = L"PHX";
    pt.inst = L"A1";
    pt.loc = L"L1";
    pt.mount = L"DIN";
    pt.block = L"pt_foot";
    pt.ltotal = L"1";
    pt.stripseq = L"1";
    pt.level = L"DIN-1";
    pt.levels = {{{L"MFG", L"X'1"}}};
    pt.jumpers = {{L"J9", L"m", L"c", L"a", L"i", L"n", L"b", L"1", L"L'9"}};

    auto& pn = add<QorEcPanel>(m, L"36");
    pn.par1Chld2 = 2;
    pn.flags = 1;
    pn.kindValue = 1;
    pn.ownTag = true;
    pn.tag = L"=A1-K1";
    pn.mfg = L"AB";
    pn.inst = L"A1";
    pn.block = L"pw0_np";
    pn.level = L"DIN-2";

    auto& ld = add<QorEcLadder>(m, L"37");
    ld.refBeg = L"100";
    ld.rungs = 20;

    // Handle 38 is named again by the first wire data record, the three-point link and the first
    // wire segment.
    auto& wn = add<QorEcWireNo>(m, L"38");
    wn.flags = 2;
    wn.wireno = L"12";
    wn.user[1] = L"u'2";
    wn.attPairs = {{L"LEN", L"2 m"}};

    auto& tr = add<QorEcTableReport>(m, L"39");
    tr.type = L"BOM";
    tr.setFile = L"bom's.set";
    tr.section = L"[MAIN]";
    tr.settings = L"s";
    tr.toggles = L"1,0";
    tr.colwids = L"10,20";
    // The empty second title holds its place, so the last text remains the third.
    tr.titles = {L"Bill", L"", L"of 'materials'"};

    auto& us = add<QorEcUser>(m, L"3A");
    us.suffix = L"_A";
    us.data = L"d'ata";

    auto& plc = add<QorEcPlcConn>(m, L"3B");
    plc.tag = L"-A1";
    plc.addr = L"I0.0";
    plc.term = L"1";
    plc.descs[0] = L"in'A";
    plc.wireno = L"13";
    plc.inst = L"A1";
    plc.loc = L"L1";
    plc.line1 = L"L1";
    plc.termcode = L"IN";
    plc.category = L"PLC";

    auto& ci = add<QorEcCircuit>(m, L"3C");
    ci.circselect = L"sel";
    ci.circparams = L"a=1;b='2'";
    ci.circcodes = L"MTR";

    if (plainInsert) {
        // The handle must differ from those of the typed records, as that is how the writer
        // recognizes a plain insert.
        auto& in = add<QorEcInsert>(m, L"3D");
        in.blockName = L"ARROW";
        in.attributes = {{L"NOTE", L"it's [here]", L"3E"}, {L"EMPTY", L"", L"3F"}};
    }

    // Wire data on one carrier: a valid record with a valid child and an invalid child (whose
    // own valid child is skipped with it), and an invalid top-level record.
    auto wd = std::make_unique<QorEcWdataRecord>();
    // All five wire data records carry handle 40, since they share one carrier. Those called valid
    // above set `connections`; the two called invalid leave it unset, and the top-level one does
    // so although one of its fields holds "9".
    wd->hdl = L"40";
    wd->connections = L"K1:A1 -> X1:4 'x'";
    wd->fields = {{L"38", L"A1", L"RED", L"1", L"", L"20", L"2"}};
    auto child = std::make_unique<QorEcWdataRecord>();
    child->hdl = L"40";
    child->connections = L"child [1]";
    auto invalid = std::make_unique<QorEcWdataRecord>();
    invalid->hdl = L"40";
    auto grandchild = std::make_unique<QorEcWdataRecord>();
    grandchild->hdl = L"40";
    grandchild->connections = L"grandchild";
    // The tree is filled from the inside out: each push_back empties the local pointer, so a
    // record needs its own children and values before it is moved into its parent.
    invalid->children.push_back(std::move(grandchild));
    wd->children.push_back(std::move(child));
    wd->children.push_back(std::move(invalid));
    m.getWdata().push_back(std::move(wd));
    auto top = std::make_unique<QorEcWdataRecord>();
    top->hdl = L"40";
    top->fields = {{L"", L"9", L"", L"", L"", L"", L""}};
    m.getWdata().push_back(std::move(top));

    auto link2 = std::make_unique<QorEcLink>();
    link2->hdl = L"41";
    // Points are handles: component 20 to terminal 32. The next link adds wire number 38 as a
    // third point.
    link2->points = {{L"20"}, {L"32"}};
    m.getLinks().push_back(std::move(link2));
    auto link3 = std::make_unique<QorEcLink>();
    link3->hdl = L"42";
    link3->points = {{L"20"}, {L"32"}, {L"38"}};
    m.getLinks().push_back(std::move(link3));

    auto red = std::make_unique<QorEcWireType>();
    red->hdl = L"43";
    // The name RED is repeated as the layer of the first segment and of its open end, and BLU as
    // that of the second segment.
    red->texts = {L"RED", L"RED", L"2.5", L"H07V-K", L"1"};
    // User texts are keyed by number, and 2 is absent between 1 and 3, so the position in the list
    // is not the number.
    red->users = {{1, L"user 'one'"}, {3, L"[three]"}};
    m.getWireTypes().push_back(std::move(red));
    auto blu = std::make_unique<QorEcWireType>();
    blu->hdl = L"44";
    blu->texts = {L"BLU", L"BLU", L"1", L"", L""};
    m.getWireTypes().push_back(std::move(blu));

    auto def = std::make_unique<QorEcNodInfo>();
    def->hdl = L"45";
    def->name = L"MOTOR_3D";
    def->keyword = L"MOT";
    def->type = L"SOLID";
    def->attPairs = {{L"WIDTH", L"10"}};
    def->propPairs = {{L"COLOR", L"it's grey"}};
    m.getNodInfo().push_back(std::move(def));

    // Two nets: each segment connects to the component, which ends a net.
    auto conn = [](const wchar_t* to, const wchar_t* xterm, int end) {
        auto k = std::make_unique<QorEcWireConn>();
        k->hdl = to;
        k->xtermHdl = xterm;
        k->endNumber = end;
        return k;
    };
    auto s1 = std::make_unique<QorEcWireSeg>();
    s1->hdl = L"46";
    s1->wireno = L"12";
    s1->wirenoHdl = L"38";
    s1->endX = 10;
    s1->endY = 7.5;
    s1->layName = L"RED";
    s1->connections.push_back(conn(L"20", L"22", 0));
    auto s2 = std::make_unique<QorEcWireSeg>();
    s2->hdl = L"47";
    s2->startY = 50;
    s2->endX = 10;
    s2->endY = 50;
    s2->layName = L"BLU";
    // Both ends of this segment are connected: end 0 to component 20 with no connection point
    // handle, end 1 to component 23 at point 48, a handle that no pin record here carries.
    s2->connections.push_back(conn(L"20", L"", 0));
    s2->connections.push_back(conn(L"23", L"48", 1));
    // Describes the free end of the first segment, so handle 46, wire number 12, layer RED and the
    // point (10, 7.5) repeat that segment's values and must change with them.
    auto open = std::make_unique<QorEcWireErr>();
    open->hdl = L"46";
    open->wireno = L"12";
    open->x = 10;
    open->y = 7.5;
    open->wirelay = L"RED";
    m.getUnconnectedWires().push_back(std::move(open));
    auto net1 = std::make_unique<QorEcWireNet>();
    // Each net takes the handle of its single segment, here 46 and below 47, while `number` counts
    // the nets from 1.
    net1->hdl = L"46";
    net1->number = 1;
    net1->segments.push_back(std::move(s1));
    m.getWireNets().push_back(std::move(net1));
    auto net2 = std::make_unique<QorEcWireNet>();
    net2->hdl = L"47";
    net2->number = 2;
    net2->segments.push_back(std::move(s2));
    m.getWireNets().push_back(std::move(net2));
}

}  // namespace samples
