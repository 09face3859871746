/*
 * Fills a model with fixed sample values and gives helpers for writing such a model to tables. A
 * Filler first adds the content that exists once, then one block of linked records for each copy,
 * and takes new handles from one running counter. The same calls therefore give the same handles,
 * and the order of the steps decides them. Within a copy, the handles of the component, the
 * terminal and the wire number are kept in local strings, and the pins, wire data, links and nets
 * built later refer back through them.
 */
#include "libs/samples/sample_model.h"

#include <cwchar>
#include <string>

namespace samples {
namespace {

// Works on the caller's model by reference, so a Filler must not outlive it. Copy sets suffix_
// before its first use of T; Once does not use T.
class Filler {
public:
    explicit Filler(QorEcDatabase& m) : m_(m) {}

    // Gives the counter as upper-case hex without prefix or padding, then advances it: the first
    // call returns "2A", the next "2B". A 64-bit value needs at most 16 digits and a terminator,
    // which fit in the 24 characters.
    std::wstring H() {
        wchar_t buf[24];
        swprintf(buf, 24, L"%llX", static_cast<unsigned long long>(next_++));
        return buf;
    }
    // A text naming the field and the copy, with the characters that tend to break things.
    std::wstring T(const wchar_t* field) { return std::wstring(field) + L"'" + suffix_; }
    // Numbers the elements from 1 so that no two are equal: in copy 0, desc becomes "desc1'0[é]",
    // "desc2'0[é]" and so on. A swapped or shifted element then shows up in a comparison.
    template <size_t N>
    void Arr(std::array<std::wstring, N>& a, const wchar_t* name) {
        for (size_t i = 0; i < N; ++i)
            a[i] = T((std::wstring(name) + std::to_wstring(i + 1)).c_str());
    }

    void Once();
    void Copy(int c);

private:
    QorEcDatabase& m_;
    // A call of H added or removed anywhere shifts every handle drawn after it. Once uses 2A to
    // 35, so the first Copy starts at 36.
    unsigned long long next_ = 0x2A;
    std::wstring suffix_;
};

// Adds the title block, the panel block, two wire types and one definition. It appends to the
// attribute, wire type and definition lists without clearing them, so a second run would add them
// again.
void Filler::Once() {
    QorEcMblk& mb = m_.getMBlk();
    mb.hdl = H();
    const std::pair<const wchar_t*, std::wstring*> fields[] = {
        {L"SH", &mb.sheet},          {L"SHDWGNAM", &mb.sheetDwgName},
        {L"IEC_P", &mb.iecProject},  {L"IEC_I", &mb.iecInstallation},
        {L"IEC_L", &mb.iecLocation}, {L"ALTXREFFMT", &mb.altXrefFormat},
    };
    // Each value is stored twice, in the member and in an attribute of the same name, and the two
    // must stay equal. The attribute also takes a handle of its own, in table order from 2B to 30.
    for (const auto& [tag, member] : fields) {
        *member = std::wstring(tag) + L" [\u00c4'1]";
        mb.attributes.push_back(QorEcAttribute{tag, *member, H()});
    }
    // This attribute has no matching member in the table above; its text mixes an apostrophe,
    // brackets, a Latin and a Cyrillic letter.
    mb.attributes.push_back(QorEcAttribute{L"DWGDESC", L"Motor ' [control] \u00fc \u0416", H()});

    QorEcPblk& pb = m_.getPnlBlk();
    pb.hdl = H();
    pb.level = L"LEVEL 'A'";
    pb.x = L"1.5";
    pb.y = L"-2";
    pb.z = L"[0]";

    auto w1 = std::make_unique<QorEcWireType>();
    w1->hdl = H();
    w1->texts = {L"RED_2.5MM", L"RED", L"2.5", L"H07V-K", L"1"};
    // The numbers 1 and 3 leave a gap on purpose of the data: the position in the list does not
    // give the number.
    w1->users = {{1, L"user 'one'"}, {3, L"[three]"}};
    m_.getWireTypes().push_back(std::move(w1));
    auto w2 = std::make_unique<QorEcWireType>();
    w2->hdl = H();
    // The second wire type covers the other case, with empty texts at the end and no user entries.
    w2->texts = {L"BLU_1MM", L"BLU", L"1", L"", L""};
    m_.getWireTypes().push_back(std::move(w2));

    auto d = std::make_unique<QorEcNodInfo>();
    d->hdl = H();
    d->name = L"MOTOR_3D";
    d->keyword = L"MOT";
    d->type = L"SOLID";
    d->attPairs = {{L"WIDTH", L"10"}, {L"DEPTH", L"[5]"}};
    d->propPairs = {{L"COLOR", L"it's grey"}};
    m_.getNodInfo().push_back(std::move(d));
}

// Adds one record of each kind in a fixed order, then the wire data, links and nets that refer to
// them. Records are moved into the model as they are finished, so whatever later steps need from
// them is copied out first.
void Filler::Copy(int c) {
    // Makes the texts of each copy differ: T(L"ref") gives "ref'0[é]" in copy 0 and "ref'1[é]" in
    // copy 1.
    suffix_ = std::to_wstring(c) + L"[\u00e9]";
    // Copies lie 100 units apart and a copy's wires span about 50, so wires of different copies
    // never meet: copy 0 uses 0 to 50, copy 1 uses 100 to 150.
    const double y = 100.0 * c;

    auto comp = std::make_unique<QorEcComponent>();
    comp->hdl = H();
    comp->par1Chld2 = 1;
    // The value is above 65535, so it survives only where flags is carried in more than 16 bits.
    comp->flags = 70000 + c;
    // False in copy 0 and true in copy 1, so two copies are needed to cover both values.
    comp->ownTag = c % 2 == 1;
    comp->family = T(L"family");
    comp->tag = L"=A1+L1-K" + std::to_wstring(c);
    Arr(comp->desc, L"desc");
    comp->ref = T(L"ref");
    comp->mfg = T(L"mfg");
    comp->cat = T(L"cat");
    comp->assycode = T(L"assy");
    comp->maxno = L"4";
    comp->maxnc = L"2";
    comp->maxnonc = L"0";
    comp->contact = T(L"contact");
    comp->inst = L"A1";
    comp->loc = L"L1";
    Arr(comp->rating, L"rating");
    comp->block = L"HCR1";
    comp->category = T(L"cat'g");
    comp->cnt = L"1";
    comp->um = L"PC";
    comp->xqblknam = T(L"xqblknam");
    comp->item = T(L"item");
    comp->maxtype4 = L"1";
    comp->xqtagalt = T(L"alt");
    comp->xqtype = L"COIL";
    comp->xrefflag = L"1";
    comp->coilpins = L"A1,A2";
    comp->nodHdl = H();
    comp->attPairs = {{L"HEIGHT", L"12"}, {L"NAME'S", L"[x]"}};
    comp->propPairs = {{L"WEIGHT", L"0.2 kg"}};
    // Kept as a copy because comp is moved into the model below and is null from then on, while
    // the wire data, links and connections still need its handle.
    const std::wstring compHdl = comp->hdl;

    auto pin1 = std::make_unique<QorEcCompPin>();
    // Pins have no handle of their own: both pins and the pin list carry the component's handle,
    // tag and ownTag, which ties them to it.
    pin1->hdl = compHdl;
    pin1->tag = comp->tag;
    pin1->ownTag = comp->ownTag;
    pin1->term = L"A1";
    pin1->termdesc = T(L"coil");
    pin1->wireno = L"101";
    pin1->termcode = L"1";
    pin1->category = L"PIN";
    pin1->xpin = L"X";
    pin1->xtermHdl = H();
    pin1->xtermX = 1.5;
    pin1->xtermY = 2.25 + y;
    pin1->xtermZ = -0.125;
    pin1->xtermData = T(L"xdata");
    // The second pin sets only a few fields and leaves the rest, including the xterm values, at
    // their defaults.
    auto pin2 = std::make_unique<QorEcCompPin>();
    pin2->hdl = compHdl;
    pin2->tag = comp->tag;
    pin2->ownTag = comp->ownTag;
    pin2->term = L"A2";
    pin2->termcode = L"2";
    auto pinList = std::make_unique<QorEcPin>();
    pinList->hdl = compHdl;
    pinList->tag = comp->tag;
    pinList->ownTag = comp->ownTag;
    pinList->category = comp->category;
    // The first group names the same terminals as the two pins above, A1 and A2.
    pinList->pinlist = L"A1,A2;13,14";
    // The component goes in before its pins, and only now, since the lines above still read its
    // tag, category and ownTag.
    m_.addRecord(std::move(comp));
    m_.addRecord(std::move(pin1));
    m_.addRecord(std::move(pin2));
    m_.addRecord(std::move(pinList));

    auto sw = std::make_unique<QorEcSwitchPos>();
    sw->hdl = H();
    sw->par1Chld2 = 2;
    sw->ownTag = true;
    sw->tag = L"-S" + std::to_wstring(c);
    sw->inst = L"A1";
    sw->loc = L"L2";
    sw->category = L"SS";
    Arr(sw->pos, L"pos");
    m_.addRecord(std::move(sw));

    auto cd = std::make_unique<QorEcConduit>();
    cd->hdl = H();
    cd->tag = T(L"conduit");
    cd->size = L"1/2\"";
    cd->mfg = T(L"mfg");
    cd->cat = T(L"cat");
    cd->assycode = T(L"assy");
    Arr(cd->desc, L"desc");
    m_.addRecord(std::move(cd));

    auto tm = std::make_unique<QorEcTerminal>();
    tm->hdl = H();
    const std::wstring termHdl = tm->hdl;
    tm->par1Chld2 = 1;
    tm->termFlag = 3;
    tm->tag = L"-X" + std::to_wstring(c);
    tm->term = L"4";
    tm->wireno = L"101";
    tm->inst = L"A1";
    tm->loc = L"L1";
    tm->ref = T(L"ref");
    tm->mfg = T(L"mfg");
    tm->cat = T(L"cat");
    tm->assycode = T(L"assy");
    tm->block = L"HT0001";
    tm->cnt = L"1";
    tm->um = L"PC";
    tm->xqblknam = T(L"xq");
    tm->item = L"7";
    Arr(tm->desc, L"desc");
    Arr(tm->rating, L"rating");
    tm->stripseq = L"4";
    tm->linkterm = T(L"link");
    tm->wireseq2 = L"2";
    tm->xqtype = L"TRMS";
    tm->lnumber = L"1";
    tm->ltotal = L"2";
    tm->hdlPtr = H();
    // Two levels, in agreement with ltotal "2". They differ in length, the first with two pairs
    // and the second with one.
    tm->levels = {{{L"MFG", L"PHX"}, {L"CAT", L"UT 2,5"}}, {{L"TERM", L"4'b"}}};
    tm->jumpers = {{L"J1", L"PHX", L"FBS 2", L"A'1", L"1", L"2", L"JMP", L"1", L"1"},
                   {L"J2", L"", L"[cat]", L"", L"", L"", L"", L"0", L"2"}};
    m_.addRecord(std::move(tm));

    auto sig = std::make_unique<QorEcSig>();
    sig->hdl = H();
    sig->typeCode = 3;
    sig->wireno = L"101";
    sig->sigcode = T(L"sig");
    sig->ref = T(L"ref");
    sig->attprompt = T(L"prompt");
    sig->desc1 = T(L"desc");
    m_.addRecord(std::move(sig));

    auto pt = std::make_unique<QorEcPanelTerminal>();
    pt->hdl = H();
    pt->par1Chld2 = 1;
    pt->flags = 4;
    pt->termFlag = 1;
    pt->tag = L"-X" + std::to_wstring(c);
    pt->term = L"4";
    pt->wireno = L"101";
    pt->ref = T(L"ref");
    pt->mfg = T(L"mfg");
    pt->cat = T(L"cat");
    pt->assycode = T(L"assy");
    pt->cnt = L"1";
    pt->um = L"PC";
    pt->inst = L"A1";
    pt->loc = L"L1";
    pt->mount = T(L"mount");
    pt->groupwith = T(L"group");
    pt->xqblknam = T(L"xq");
    pt->item = L"3";
    pt->block = L"pt_foot";
    pt->category = L"T";
    Arr(pt->desc, L"desc");
    Arr(pt->rating, L"rating");
    pt->linkterm = T(L"link");
    pt->ltotal = L"3";
    pt->stripseq = L"2";
    pt->level = L"DIN-1";
    pt->hdlPtr = H();
    // Three levels for ltotal "3". Their names A, B and C are no column names;
    // UseColumnNamesInLevels turns each into MFG.
    pt->levels = {{{L"A", L"1"}}, {{L"B", L"2"}}, {{L"C", L"[3]"}}};
    pt->jumpers = {{L"J9", L"m", L"c", L"a", L"i", L"n", L"b", L"1", L"L'9"}};
    m_.addRecord(std::move(pt));

    auto pn = std::make_unique<QorEcPanel>();
    pn->hdl = H();
    pn->par1Chld2 = 2;
    pn->flags = 1;
    pn->kindValue = 1;
    pn->ownTag = true;
    pn->tag = L"=A1-K" + std::to_wstring(c);
    pn->ref = T(L"ref");
    pn->mfg = T(L"mfg");
    pn->cat = T(L"cat");
    pn->assycode = T(L"assy");
    pn->cnt = L"2";
    pn->um = L"M";
    pn->inst = L"A1";
    pn->loc = L"";
    pn->mount = T(L"mount");
    pn->groupwith = T(L"group");
    pn->xqblknam = T(L"xq");
    pn->item = L"9";
    pn->block = L"pw0_nameplate";
    pn->level = L"DIN-2";
    Arr(pn->desc, L"desc");
    Arr(pn->rating, L"rating");
    m_.addRecord(std::move(pn));

    auto ld = std::make_unique<QorEcLadder>();
    ld->hdl = H();
    // Copy 0 begins at "100" and copy 1 at "200", so with 20 rungs the ladders do not overlap when
    // counted by ones.
    ld->refBeg = std::to_wstring(100 * (c + 1));
    ld->rungs = 20;
    m_.addRecord(std::move(ld));

    auto wn = std::make_unique<QorEcWireNo>();
    wn->hdl = H();
    const std::wstring wnHdl = wn->hdl;
    wn->flags = 2;
    wn->wireno = L"101";
    // Entries 0, 3, 6 and 9 stay empty and the other six hold the same text, so there are gaps
    // between filled entries.
    for (int i = 0; i < 10; ++i) wn->user[i] = i % 3 == 0 ? L"" : T(L"user");
    wn->nodHdl = H();
    wn->attPairs = {{L"LEN", L"2 m"}};
    wn->propPairs = {{L"GAUGE", L"[14]"}, {L"NOTE", L"isn't"}};
    m_.addRecord(std::move(wn));

    auto tr = std::make_unique<QorEcTableReport>();
    tr->hdl = H();
    tr->type = L"BOM";
    tr->setFile = L"\\\\server\\share\\bom's.set";  // "\\server\share\bom's.set"
    tr->section = L"[MAIN]";
    tr->project = T(L"project");
    tr->importValue = L"\\U+0041 stays";  // the writer escapes the backslash
    tr->settings = T(L"settings");
    tr->toggles = L"1,0,1";
    tr->colwids = L"10,20";
    tr->titles = {L"Bill", L"", L"of 'materials'"};
    m_.addRecord(std::move(tr));

    auto us = std::make_unique<QorEcUser>();
    us->hdl = H();
    us->suffix = L"_A";
    us->data = T(L"data");
    m_.addRecord(std::move(us));

    auto plc = std::make_unique<QorEcPlcConn>();
    plc->hdl = H();
    plc->ownTag = false;
    plc->tag = L"-A" + std::to_wstring(c);
    plc->addr = L"I0.0";
    plc->term = L"1";
    plc->termdesc = T(L"td");
    // Gives "descA" to "descE", each followed by the apostrophe and the copy's suffix.
    for (int i = 0; i < 5; ++i) plc->descs[i] = T((L"desc" + std::wstring(1, L'A' + i)).c_str());
    plc->ref = T(L"ref");
    plc->wireno = L"102";
    plc->inst = L"A1";
    plc->loc = L"L1";
    plc->mfg = T(L"mfg");
    plc->cat = T(L"cat");
    plc->assycode = T(L"assy");
    plc->line1 = L"L1";
    plc->line2 = L"L2";
    plc->termcode = L"IN";
    plc->category = L"PLC";
    plc->desc = T(L"desc");
    plc->xtermHdl = H();
    m_.addRecord(std::move(plc));

    auto ci = std::make_unique<QorEcCircuit>();
    ci->hdl = H();
    ci->circselect = T(L"select");
    ci->circparams = L"a=1;b='2'";
    ci->circparams2 = L"[x]";
    ci->circcodes = L"MTR";
    m_.addRecord(std::move(ci));

    auto ins = std::make_unique<QorEcInsert>();
    ins->hdl = H();
    ins->blockName = L"ARROW";
    // Covers an empty value and two tags that differ only in case, NOTE and note. Braced lists are
    // evaluated from left to right, so the three handles follow the order of the attributes.
    ins->attributes = {{L"NOTE", L"it's [here]", H()}, {L"EMPTY", L"", H()}, {L"note", L"dup", H()}};
    m_.addRecord(std::move(ins));

    // Wire data: one carrier, nested records.
    const std::wstring carrier = m_.getWdata().empty() ? H() : m_.getWdata().front()->hdl;
    auto wd = std::make_unique<QorEcWdataRecord>();
    // All wire data shares one carrier handle. H is called only when the model has no wire data
    // yet; later copies reuse the handle of the first record and draw none.
    wd->hdl = carrier;
    wd->connections = L"K" + std::to_wstring(c) + L":A1 -> X" + std::to_wstring(c) + L":4 'x'";
    // The first entry points to the wire number and the component, the second to the terminal and
    // a fresh handle, with empty texts in different places.
    wd->fields = {{wnHdl, L"A1", L"RED_2.5MM", L"1", L"", compHdl, L"2"},
                  {L"", L"4", L"", L"2", H(), termHdl, L""}};
    auto child = std::make_unique<QorEcWdataRecord>();
    child->hdl = carrier;
    child->connections = L"child [1]";
    // A record with no connections text and a single filled field, yet with a child, so the
    // nesting has to be followed through it.
    auto invalid = std::make_unique<QorEcWdataRecord>();
    invalid->hdl = carrier;
    invalid->fields = {{L"", L"9", L"", L"", L"", L"", L""}};
    auto grandchild = std::make_unique<QorEcWdataRecord>();
    grandchild->hdl = carrier;
    grandchild->connections = L"grandchild";
    invalid->children.push_back(std::move(grandchild));
    wd->children.push_back(std::move(child));
    wd->children.push_back(std::move(invalid));
    m_.getWdata().push_back(std::move(wd));

    auto link2 = std::make_unique<QorEcLink>();
    link2->hdl = H();
    // One link with two points and one with three, all to handles of this copy.
    link2->points = {{compHdl}, {termHdl}};
    m_.getLinks().push_back(std::move(link2));
    auto link3 = std::make_unique<QorEcLink>();
    link3->hdl = H();
    link3->points = {{compHdl}, {termHdl}, {wnHdl}};
    m_.getLinks().push_back(std::move(link3));

    // Net 1: two segments meeting at (10, y); its start is connected to the component, its
    // far end (10, y + 10) is open. Net 2: one segment connected at both ends.
    auto seg = [&](double x1, double y1, double x2, double y2, const wchar_t* layer) {
        auto s = std::make_unique<QorEcWireSeg>();
        s->hdl = H();
        s->wireno = L"101";
        s->wirenoHdl = wnHdl;
        s->startX = x1;
        s->startY = y1;
        s->endX = x2;
        s->endY = y2;
        s->layName = layer;
        return s;
    };
    // The end is 0 for the segment's start point and 1 for its end point.
    auto conn = [&](const std::wstring& to, const std::wstring& xterm, int end) {
        auto k = std::make_unique<QorEcWireConn>();
        k->hdl = to;
        k->xtermHdl = xterm;
        k->endNumber = end;
        return k;
    };
    auto net1 = std::make_unique<QorEcWireNet>();
    auto s1 = seg(0, y, 10, y, L"RED_2.5MM");
    s1->connections.push_back(conn(compHdl, L"", 0));
    auto s2 = seg(10, y, 10, y + 10.125, L"RED_2.5MM");
    // The segment keeps wireno "101" but loses the handle, so text and handle do not always come
    // together.
    s2->wirenoHdl = L"";
    auto err = std::make_unique<QorEcWireErr>();
    // The open end repeats the segment's handle, number, layer and end point, (10, 10.125) in copy
    // 0. It is filled before s2 is moved into the net.
    err->hdl = s2->hdl;
    err->wireno = s2->wireno;
    err->x = 10;
    err->y = y + 10.125;
    err->wirelay = s2->layName;
    m_.getUnconnectedWires().push_back(std::move(err));
    // A net takes the handle of its first segment and the next free number: on an empty model copy
    // 0 makes nets 1 and 2, copy 1 makes 3 and 4.
    net1->hdl = s1->hdl;
    net1->number = static_cast<int>(m_.getWireNets().size()) + 1;
    net1->segments.push_back(std::move(s1));
    net1->segments.push_back(std::move(s2));
    m_.getWireNets().push_back(std::move(net1));
    auto net2 = std::make_unique<QorEcWireNet>();
    auto s3 = seg(0, y + 50, 10, y + 50, L"BLU_1MM");
    s3->wireno = L"";
    s3->wirenoHdl = L"";
    s3->connections.push_back(conn(compHdl, L"", 0));
    // Both ends lead to the same component; only this one has an xterm handle.
    s3->connections.push_back(conn(compHdl, H(), 1));
    net2->hdl = s3->hdl;
    net2->number = static_cast<int>(m_.getWireNets().size()) + 1;
    net2->segments.push_back(std::move(s3));
    m_.getWireNets().push_back(std::move(net2));
}

}  // namespace

// With copies at 0 or below only the content of Once is added. Each call starts its handles at 2A
// again, so a second call on the same model repeats them.
void FillSampleModel(QorEcDatabase& model, int copies) {
    Filler f(model);
    f.Once();
    for (int c = 0; c < copies; ++c) f.Copy(c);
}

// Goes by the pair's position in its level, whatever name it had, and leaves the value alone: the
// level {TERM: "4'b"} becomes {MFG: "4'b"}.
void UseColumnNamesInLevels(QorEcDatabase& model) {
    static const wchar_t* const kNames[] = {L"MFG", L"CAT", L"ITEM", L"ASSYCODE"};
    for (int kind : {int(kEcTerminals), int(kEcPanelTerminals)}) {
        for (auto& record : model.records(kind)) {
            auto* parts = dynamic_cast<QorEcTerminalParts*>(record.get());
            // Records of these kinds without terminal parts have no levels and are passed over.
            if (!parts) continue;
            for (auto& level : parts->levels) {
                // The names repeat after four pairs; the sample levels have two at most, so no
                // name occurs twice in one of them.
                for (size_t i = 0; i < level.size(); ++i) level[i].first = kNames[i % 4];
            }
        }
    }
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& DrawingTables() {
    static const std::vector<std::string> kTables = {
        "FILETIME",   "LADDERS",    "WNUM",     "ZRLCOMP",  "TERMS",    "SIG",          "COMP",
        "PNLCOMP",    "PNLTERM",    "COMPPINS", "PINLIST",  "POSLIST",  "CONDUIT",      "USER",
        "PNLXQLEV",   "TABREPORT",  "PLCIO",    "CIRCBLDR", "COMPLINK", "WDATA",        "WIREFRM2",
        "BLOCK_NAME", "BLOCK_ATTR", "XQ_M",     "WIRE_ERR", "WIRETYPE", "WIRETYPE_USR", "ZRLDEF",
        "ZRLDEFPROP", "WIRESEG",    "WIRENET"};
    return kTables;
}

}  // namespace samples
