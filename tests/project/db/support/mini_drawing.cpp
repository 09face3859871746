/*
 * Holds two constant lists to compare test results with: the rows expected of the writer, by table
 * name, and the handles of the drawing's block inserts. The row map is written in the exact text
 * form of ProjectDb::AllRows, so a test can compare the two maps directly; the crash test does so
 * after WithoutColumns has taken STAMP and DWGNAME from the FILETIME row. A change to that text
 * form or to the drawing has to be followed here by hand.
 */
#include "tests/project/db/support/mini_drawing.h"

namespace project_db_test {

// A table that gets no row is absent here, not listed with an empty vector, because AllRows leaves
// such tables out too and the maps have to be equal. The order of the rows inside a table is part
// of the expectation, since ProjectDb reads them back in insertion order. The map is a local
// static: built once, on the first call, and the reference stays good until the program ends.
const std::map<std::string, std::vector<std::string>>& MiniDrawingRows() {
    // A row is NAME=value cells joined by '|'. The name ends at the first '=', so TAGNAME==A1-K1
    // holds the value =A1-K1. NULL columns and DWGIX are left out: the ATTR_TAG=EMPTY row has no
    // ATTR_VAL cell because that value must be NULL. Whole numbers read as doubles keep their .0,
    // as in ENDX=10.0. SH has the first 12 characters of SHEET-0123456789, which XQ_M holds in
    // full. The apostrophes and brackets in many values have to come back unchanged, whatever
    // quoting the SQL needs.
    static const std::map<std::string, std::vector<std::string>> kRows = {
        {"FILETIME",
         {"SH=SHEET-012345|SHDWGNAM=O'Neil's plan|IEC_P=P1|IEC_I=A1|IEC_L=L1|XQLEV=LV'1|"
          "PNL_X=1.5|PNL_Y=-2|XQ_M_HDL=h=10"}},
        {"LADDERS", {"REFBEG=100|REFEND=119"}},
        {"WNUM", {"WIRENO=12|HDL=h=38|W02USER=u'2|FLAGS=2"}},
        {"ZRLCOMP",
         {"ISCMP=0|HDL=h=38|NAME=LEN|VALUE=2 m|ISATT=1",
          "ISCMP=1|HDL=h=20|NAME=HEIGHT|VALUE=12|NODHDL=h=21|ISATT=1",
          "ISCMP=1|HDL=h=20|NAME=NAME'S|VALUE=[x]|NODHDL=h=21|ISATT=1",
          "ISCMP=1|HDL=h=20|NAME=WEIGHT|VALUE=0.2 kg|NODHDL=h=21|ISATT=0"}},
        {"TERMS",
         {"TAGSTRIP=-X1|TERM=4|WIRENO=12|INST=A1|LOC=L1|REF=R|MFG=PHX|CAT=UT 2,5|BLOCK=HT0001|"
          "HDL=h=32|PAR1_CHLD2=1|CNT=1|UM=PC|ITEM=7|DESC1=term'd|STRIPSEQ=4|TERMFLAG=3|"
          "LINKTERM=L'k|WIRESEQ2=2|XQTYPE=TRMS|LNUMBER=1|LTOTAL=2|HDLPTR=h=33",
          "TAGSTRIP=-X1|INST=A1|LOC=L1|MFG=PHX2|CAT=UT'4|HDL=h=32|PAR1_CHLD2=401|LINKTERM=L'k|"
          "XQTYPE=TRMS|HDLPTR=h=33",
          "TAGSTRIP=-X1|INST=A1|LOC=L1|HDL=h=32|PAR1_CHLD2=402|ITEM=9|LINKTERM=L'k|XQTYPE=TRMS|"
          "HDLPTR=h=33",
          "TAGSTRIP=-X1|TERM=4|WIRENO=12|INST=A1|LOC=L1|REF=R|MFG=PHX|CAT=FBS 2|ASSYCODE=A'1|"
          "HDL=h=32|PAR1_CHLD2=501|CNT=2|XQBLKNAM=JMP|ITEM=1|XQTYPE=TRMS|JUMPER_ID=J1|"
          "ISINTJUMP=1",
          "TAGSTRIP=-X1|TERM=4|WIRENO=12|INST=A1|LOC=L1|REF=R|CAT=[cat]|HDL=h=32|"
          "PAR1_CHLD2=502|XQTYPE=TRMS|JUMPER_ID=J2|ISINTJUMP=0"}},
        {"SIG", {"WIRENO=12|SIGCODE=S'1|REF=R|TYP=A|HDL=h=34|DESC1=sig"}},
        {"COMP",
         {"PAR1_CHLD2=1|FAMILY=MTR|TAGNAME==A1+L1-K1|DESC1=D1|REF=R1|MFG=AB|CAT=100-C09|"
          "MAXNO=3|MAXNC=1|INST=A1|LOC=L1|RATING1=400V|BLOCK=HW0X|HDL=h=20|CATEGORY=C|CNT=1|"
          "UM=PC|ITEM=1|XQTYPE=COIL|COILPINS=A1,A2|FLAGS=7",
          "PAR1_CHLD2=2|TAGNAME=-K2|BLOCK=PLCIO_A|HDL=h=23|CATEGORY=P|FLAGS=0"}},
        {"PNLCOMP",
         {"PAR1_CHLD2=2|TAGNAME==A1-K1|MFG=AB|INST=A1|BLOCK=PW0_NP|HDL=h=36|CATEGORY=N|"
          "FLAGS=1"}},
        {"PNLTERM",
         {"PAR1_CHLD2=1|TAGSTRIP=-X1|TERM=4|WIRENO=12|MFG=PHX|INST=A1|LOC=L1|MOUNT=DIN|"
          "BLOCK=PT_FOOT|HDL=h=35|CATEGORY=T|LTOTAL=1|STRIPSEQ=1|FLAGS=4",
          "PAR1_CHLD2=401|TAGSTRIP=-X1|MFG=X'1|INST=A1|LOC=L1|HDL=h=35|FLAGS=4",
          "PAR1_CHLD2=501|TAGSTRIP=-X1|TERM=4|WIRENO=12|MFG=m|CAT=c|ASSYCODE=a|CNT=n|INST=A1|"
          "LOC=L1|XQBLKNAM=b|ITEM=i|HDL=h=35|FLAGS=4|JUMPER_ID=J9|ISINTJUMP=1|LNUMBER=L'9"}},
        {"COMPPINS",
         {"TAGNAME==A1+L1-K1|TERM=A1|TERMDESC=coil|WIRENO=12|TERMCODE=1|HDL=h=20|CATEGORY=PIN|"
          "XTERMHDL=h=22|XTERM_X=1.5|XTERM_Y=2.25|XTERM_Z=0.0|XTERMDATA=xd'1",
          "TAGNAME==A1+L1-K1|TERM=A3|TERMCODE=2|HDL=h=20"}},
        {"PINLIST", {"TAGNAME==A1+L1-K1|PINLIST=A1,A2|HDL=h=20"}},
        {"POSLIST", {"PAR1_CHLD2=2|TAGNAME=-S1|INST=A1|LOC=L2|POS1=OFF|POS2=ON|HDL=h=30|CATEGORY=SS"}},
        {"CONDUIT", {"TAGNAME=CD'1|SIZE=1/2\"|MFG=M|CAT=C|DESC1=run|HDL=h=31"}},
        {"USER", {"SUFFIX=_A|DATA=d'ata|HDL=h=3A"}},
        {"PNLXQLEV",
         {"TAGNAME==A1-K1|INST=A1|XQLEV=DIN-2|HDL=h=36",
          "TAGNAME=-X1|INST=A1|LOC=L1|XQLEV=DIN-1|HDL=h=35|CATEGORY=T"}},
        {"TABREPORT",
         {"TYPE=BOM|SET_FILE=bom's.set|SECTION=[MAIN]|SETTINGS=s|TOGGLES=1,0|COLWIDS=10,20|"
          "TITLE=Bill of 'materials'|HDL=h=39"}},
        {"PLCIO",
         {"TAGNAME=-A1|ADDR=I0.0|TERM=1|DESCA=in'A|WIRENO=13|INST=A1|LOC=L1|LINE1=L1|HDL=h=3B|"
          "XTERMHDL=h=|TERMCODE=IN|CATEGORY=PLC"}},
        {"CIRCBLDR", {"HDL=h=3C|CIRCSELECT=sel|CIRCPARAMS=a=1;b='2'|CIRCCODES=MTR"}},
        {"COMPLINK", {"HDL1=h=20|HDL2=h=32"}},
        {"WDATA", {"CONNECTIONS=K1:A1 -> X1:4 'x'", "CONNECTIONS=child [1]"}},
        {"WIREFRM2", {"WNUM_HDL=h=38|TERM=A1|WIRELAY=RED|WIRESEQ=1|COMP_HDL=h=20|WIRESEQ2=2"}},
        {"BLOCK_NAME", {"HDL=h=3D|BLKNAME=ARROW"}},
        {"BLOCK_ATTR", {"HDL=h=3D|ATTR_TAG=NOTE|ATTR_VAL=it's [here]", "HDL=h=3D|ATTR_TAG=EMPTY"}},
        {"XQ_M",
         {"ATTR_NAME=SH|ATTR_VAL=SHEET-0123456789|ATTR_HDL=h=11",
          "ATTR_NAME=SHDWGNAM|ATTR_VAL=O'Neil's plan|ATTR_HDL=h=12",
          "ATTR_NAME=IEC_P|ATTR_VAL=P1|ATTR_HDL=h=13", "ATTR_NAME=IEC_I|ATTR_VAL=A1|ATTR_HDL=h=14",
          "ATTR_NAME=IEC_L|ATTR_VAL=L1|ATTR_HDL=h=15",
          "ATTR_NAME=DWGDESC|ATTR_VAL=it's [main]|ATTR_HDL=h=16"}},
        {"WIRE_ERR", {"WIRENO=12|HDL=h=46|X=10.0|Y=7.5|Z=0.0|WIRELAY=RED"}},
        {"WIRETYPE",
         {"LAYNAME=RED|WIRECOLOR=RED|WIRESIZE=2.5|TYPE=H07V-K|USERCOUNT=2|FLAG=1",
          "LAYNAME=BLU|WIRECOLOR=BLU|WIRESIZE=1|USERCOUNT=0"}},
        {"WIRETYPE_USR", {"LAYNAME=RED|USER=1|VALUE=user 'one'", "LAYNAME=RED|USER=3|VALUE=[three]"}},
        {"ZRLDEF", {"HDL=h=45|NAME=MOTOR_3D|KEYWORD=MOT|TYPE=SOLID"}},
        {"ZRLDEFPROP",
         {"HDL=h=45|NAME=WIDTH|VALUE=10|ISATT=1", "HDL=h=45|NAME=COLOR|VALUE=it's grey|ISATT=0"}},
        {"WIRESEG",
         {"HDL=h=46|NETSEG=1|WIRENO=12|WIRENOHDL=h=38|STARTX=0.0|STARTY=0.0|STARTZ=0.0|"
          "ENDX=10.0|ENDY=7.5|ENDZ=0.0|LAYNAME=RED",
          "HDL=h=47|NETSEG=2|STARTX=0.0|STARTY=50.0|STARTZ=0.0|ENDX=10.0|ENDY=50.0|ENDZ=0.0|"
          "LAYNAME=BLU"}},
        {"WIRENET",
         {"HDL=h=46|CONNHDL=h=20|XTERMHDL=h=22|START=1", "HDL=h=47|CONNHDL=h=20|START=1",
          "HDL=h=47|CONNHDL=h=23|XTERMHDL=h=48|START=0"}},
    };
    return kRows;
}

// The handles stand in rising order. Those of attributes (h=11 to h=16) and of wire segments
// (h=46, h=47) are absent, though the expected rows mention them; h=17 and h=37 are present,
// though no expected row does. The list therefore cannot be derived from MiniDrawingRows.
const std::vector<std::string>& MiniDrawingInsertHandles() {
    static const std::vector<std::string> kHandles = {"h=10", "h=17", "h=20", "h=23", "h=30",
                                                      "h=31", "h=32", "h=34", "h=35", "h=36",
                                                      "h=37", "h=38", "h=39", "h=3A", "h=3B",
                                                      "h=3C", "h=3D"};
    return kHandles;
}

}  // namespace project_db_test
