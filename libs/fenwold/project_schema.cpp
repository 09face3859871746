#include "libs/fenwold/project_schema.h"

#include <cstdio>
#include <cstdlib>

#include "platform/sql/field_types.h"

namespace fenwold {
namespace {

constexpr const char* kText = "TEXT(255)";
constexpr const char* kMemo = "MEMO";
constexpr const char* kLong = "LONG";
constexpr const char* kShort = "SHORT";
constexpr const char* kDouble = "DOUBLE";

struct Builder {
    TableSpec t;
    explicit Builder(const char* name, bool drawing = true) {
        t.name = name;
        t.drawingTable = drawing;
        if (drawing) add("DWGIX", kLong);
    }
    Builder& add(const std::string& name, const char* type = kText) {
        for (const auto& c : t.columns) {
            if (c.name == name) return *this;  // listed once
        }
        t.columns.push_back({name, type});
        return *this;
    }
    Builder& texts(std::initializer_list<const char*> names) {
        for (auto n : names) add(n);
        return *this;
    }
    Builder& numbered(const char* stem, int from, int to, const char* type = kText) {
        for (int i = from; i <= to; ++i) add(stem + std::to_string(i), type);
        return *this;
    }
    Builder& desc() { return numbered("DESC", 1, 3); }
    Builder& ratings() { return numbered("RATING", 1, 12); }
    Builder& key(const char* column) {
        t.primaryKey = column;
        return *this;
    }
};

std::vector<TableSpec> build() {
    std::vector<TableSpec> all;
    auto put = [&](Builder& b) { all.push_back(b.t); };

    Builder filetime("FILETIME");
    filetime.key("DWGIX")
        .add("STAMP", "TEXT(16)")
        .add("DWGNAME", kMemo)
        .add("SH", "TEXT(12)")
        .add("SHDWGNAM", "TEXT(40)")
        .add("IEC_P", "TEXT(16)")
        .add("IEC_I")
        .add("IEC_L")
        .add("ALTXREFFMT", "TEXT(16)")
        .add("XQLEV", "TEXT(128)")
        .add("PNL_X", "TEXT(18)")
        .add("PNL_Y", "TEXT(18)")
        .add("PNL_Z", "TEXT(18)")
        .add("XQ_M_HDL")
        .add("WSTAMP", "TEXT(16)");
    put(filetime);

    Builder ladders("LADDERS");
    ladders.texts({"REFBEG", "REFEND"});
    put(ladders);

    Builder wnum("WNUM");
    wnum.texts({"WIRENO", "HDL"});
    for (int i = 1; i <= 10; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "W%02dUSER", i);
        wnum.add(name);
    }
    wnum.add("FLAGS", kLong);
    put(wnum);

    Builder zrlcomp("ZRLCOMP");
    zrlcomp.add("ISCMP", kShort).texts({"HDL", "NAME"}).add("VALUE", kMemo).add("NODHDL").add("ISATT", kShort);
    put(zrlcomp);

    Builder terms("TERMS");
    terms
        .texts({"TAGSTRIP", "TERM", "WIRENO", "INST", "LOC", "REF", "MFG", "CAT", "ASSYCODE",
                "BLOCK", "HDL"})
        .add("PAR1_CHLD2", kShort)
        .texts({"CNT", "UM", "XQBLKNAM", "ITEM"})
        .desc()
        .ratings()
        .add("STRIPSEQ")
        .add("TERMFLAG", kLong)
        .texts({"LINKTERM", "WIRESEQ2", "XQTYPE", "LNUMBER", "LTOTAL", "HDLPTR", "JUMPER_ID",
                "ISINTJUMP"});
    put(terms);

    Builder sig("SIG");
    sig.texts({"WIRENO", "SIGCODE", "REF"}).add("TYP", "TEXT(1)").texts({"HDL", "ATTPROMPT", "DESC1"});
    put(sig);

    Builder comp("COMP");
    comp.add("PAR1_CHLD2", kShort)
        .texts({"FAMILY", "TAGNAME"})
        .desc()
        .texts({"REF", "MFG", "CAT", "ASSYCODE", "MAXNO", "MAXNC", "MAXNONC", "CONTACT", "INST", "LOC"})
        .ratings()
        .texts({"BLOCK", "HDL", "CATEGORY", "CNT", "UM", "XQBLKNAM", "ITEM", "MAXTYPE4", "XQTAGALT",
                "XQTYPE", "XREFFLAG", "COILPINS"})
        .add("FLAGS", kLong);
    put(comp);

    Builder pnlcomp("PNLCOMP");
    pnlcomp.add("PAR1_CHLD2", kShort)
        .add("TAGNAME")
        .desc()
        .texts({"REF", "MFG", "CAT", "ASSYCODE", "CNT", "UM", "INST", "LOC", "MOUNT", "GROUPWITH",
                "XQBLKNAM"})
        .ratings()
        .texts({"ITEM", "BLOCK", "HDL", "CATEGORY"})
        .add("FLAGS", kLong);
    put(pnlcomp);

    Builder pnlterm("PNLTERM");
    pnlterm.add("PAR1_CHLD2", kShort)
        .texts({"TAGSTRIP", "TERM", "WIRENO", "REF", "MFG", "CAT", "ASSYCODE", "CNT", "UM", "INST",
                "LOC", "MOUNT", "GROUPWITH", "XQBLKNAM", "ITEM", "BLOCK", "HDL", "CATEGORY"})
        .desc()
        .ratings()
        .texts({"LINKTERM", "LTOTAL", "HDLPTR", "STRIPSEQ"})
        .add("FLAGS", kLong)
        .texts({"JUMPER_ID", "ISINTJUMP", "LNUMBER"});
    put(pnlterm);

    Builder comppins("COMPPINS");
    comppins
        .texts({"TAGNAME", "TERM", "TERMDESC", "WIRENO", "TERMCODE", "HDL", "CATEGORY", "XPIN",
                "XTERMHDL"})
        .add("XTERM_X", kDouble)
        .add("XTERM_Y", kDouble)
        .add("XTERM_Z", kDouble)
        .add("XTERMDATA", kMemo);
    put(comppins);

    Builder pinlist("PINLIST");
    pinlist.add("TAGNAME").add("PINLIST", kMemo).texts({"HDL", "CATEGORY"});
    put(pinlist);

    Builder poslist("POSLIST");
    poslist.add("PAR1_CHLD2", kShort)
        .texts({"TAGNAME", "INST", "LOC"})
        .numbered("POS", 1, 12)
        .texts({"HDL", "CATEGORY"});
    put(poslist);

    Builder conduit("CONDUIT");
    conduit.texts({"TAGNAME", "SIZE", "MFG", "CAT", "ASSYCODE"}).desc().add("HDL");
    put(conduit);

    Builder user("USER");
    user.add("SUFFIX").add("DATA", kMemo).add("HDL");
    put(user);

    Builder pnlxqlev("PNLXQLEV");
    pnlxqlev.texts({"TAGNAME", "INST", "LOC"}).add("XQLEV", "TEXT(128)").texts({"HDL", "CATEGORY"});
    put(pnlxqlev);

    Builder tabreport("TABREPORT");
    tabreport.texts({"TYPE", "SET_FILE", "SECTION", "PROJECT", "IMPORT"})
        .add("SETTINGS", kMemo)
        .add("TOGGLES", kMemo)
        .add("COLWIDS", kMemo)
        .add("TITLE", kMemo)
        .add("HDL");
    put(tabreport);

    Builder plcio("PLCIO");
    plcio.texts({"TAGNAME", "ADDR",     "TERM",     "TERMDESC", "DESCA",  "DESCB",
                 "DESCC",   "DESCD",    "DESCE",    "REF",      "WIRENO", "INST",
                 "LOC",     "MFG",      "CAT",      "ASSYCODE", "LINE1",  "LINE2",
                 "HDL",     "XTERMHDL", "TERMCODE", "CATEGORY", "DESC"});
    put(plcio);

    Builder circbldr("CIRCBLDR");
    circbldr.add("HDL")
        .add("CIRCSELECT", kMemo)
        .add("CIRCPARAMS", kMemo)
        .add("CIRCPARAMS2", kMemo)
        .add("CIRCCODES", kMemo);
    put(circbldr);

    Builder complink("COMPLINK");
    complink.texts({"HDL1", "HDL2"});
    put(complink);

    Builder wdata("WDATA");
    wdata.add("CONNECTIONS", kMemo);
    put(wdata);

    Builder wirefrm2("WIREFRM2");
    wirefrm2.texts({"WNUM_HDL", "TERM", "WIRELAY", "WIRESEQ", "CABLE_HDL", "COMP_HDL", "WIRESEQ2"});
    put(wirefrm2);

    Builder blockName("BLOCK_NAME");
    blockName.texts({"HDL", "BLKNAME"});
    put(blockName);

    Builder blockAttr("BLOCK_ATTR");
    blockAttr.texts({"HDL", "ATTR_TAG"}).add("ATTR_VAL", kMemo);
    put(blockAttr);

    Builder xqm("XQ_M");
    xqm.add("ATTR_NAME").add("ATTR_VAL", kMemo).add("ATTR_HDL");
    put(xqm);

    Builder wireErr("WIRE_ERR");
    wireErr.texts({"WIRENO", "HDL"}).add("X", kDouble).add("Y", kDouble).add("Z", kDouble).add("WIRELAY");
    put(wireErr);

    Builder wiretype("WIRETYPE");
    wiretype.texts({"LAYNAME", "WIRECOLOR", "WIRESIZE", "TYPE"}).add("USERCOUNT", kLong).add("FLAG");
    put(wiretype);

    Builder wiretypeUsr("WIRETYPE_USR");
    wiretypeUsr.add("LAYNAME").add("USER", kLong).add("VALUE", kMemo);
    put(wiretypeUsr);

    Builder zrldef("ZRLDEF");
    zrldef.texts({"HDL", "NAME", "KEYWORD", "TYPE"});
    put(zrldef);

    Builder zrldefprop("ZRLDEFPROP");
    zrldefprop.texts({"HDL", "NAME"}).add("VALUE", kMemo).add("ISATT", kShort);
    put(zrldefprop);

    Builder wireseg("WIRESEG");
    wireseg.add("HDL")
        .add("NETSEG", kLong)
        .texts({"WIRENO", "WIRENOHDL"})
        .add("STARTX", kDouble)
        .add("STARTY", kDouble)
        .add("STARTZ", kDouble)
        .add("ENDX", kDouble)
        .add("ENDY", kDouble)
        .add("ENDZ", kDouble)
        .add("LAYNAME");
    put(wireseg);

    Builder wirenet("WIRENET");
    wirenet.texts({"HDL", "CONNHDL", "XTERMHDL"}).add("START", kShort);
    put(wirenet);

    Builder drawings("PDS_DRAWINGS", false);
    drawings.add("DWGIX", kLong).key("DWGIX").add("DWGPATH", kMemo).add("DWGCRC", "TEXT(10)");
    put(drawings);

    Builder settings("PDS_SETTINGS", false);
    settings.add("SETTING", "TEXT(64)").key("SETTING").add("VALUE");
    put(settings);
    return all;
}

}  // namespace

const std::vector<TableSpec>& ProjectTables() {
    static const std::vector<TableSpec> tables = build();
    return tables;
}

std::wstring DrawingIndexTables() {
    std::wstring list;
    for (const auto& t : ProjectTables()) {
        if (!t.drawingTable) continue;
        if (!list.empty()) list += L' ';
        list += std::wstring(t.name.begin(), t.name.end());
    }
    return list;
}

std::string DeclaredTypeOf(const ColumnSpec& column) {
    std::string name = column.type;
    int args[2] = {0, 0};
    int count = 0;
    size_t open = name.find('(');
    if (open != std::string::npos) {
        args[0] = std::atoi(name.c_str() + open + 1);
        count = 1;
        name = name.substr(0, open);
    }
    sql::FieldType f;
    if (!sql::FieldTypeFromAccessName(name, args, count, &f)) return {};
    return sql::DeclaredType(f);
}

}  // namespace fenwold
