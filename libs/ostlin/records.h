// The record types of the electrical model (QorEcDatabase, model.h).
//
// Every record carries `hdl`, the stable handle of the drawing object it comes from, as
// upper-case hexadecimal without leading zeros ("" when the object has none). The members are
// the values that the project database writer stores; docs/drawing-format.md says which part
// of a drawing fills each of them. Records are plain data: the model owns them, the reader
// fills them, the writer reads them (and upper-cases block names in place).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The list kinds that QorEcDatabase::newTypeIterator takes.
enum QorEcListKind : int {
    kEcComponents = 2,
    kEcSwitchPositions = 3,
    kEcPinLists = 4,
    kEcCompPins = 5,
    kEcConduits = 6,
    kEcTerminals = 7,
    kEcSignals = 8,
    kEcPanelTerminals = 9,
    kEcPanelComponents = 10,
    kEcLadders = 11,
    kEcWireNumbers = 12,
    kEcTableReports = 13,
    kEcUserRecords = 14,
    kEcPlcConnections = 15,
    kEcBlockInserts = 16,
    kEcCircuits = 17,
};
constexpr int kEcFirstListKind = 2;
constexpr int kEcLastListKind = 17;

// A (name, value) pair: 3D attribute and property pairs, values of a terminal level.
using QorEcPair = std::pair<std::wstring, std::wstring>;
using QorEcPairs = std::vector<QorEcPair>;

// Base of every model object.
class QorEcObject {
public:
    virtual ~QorEcObject() = default;
    // The list kind (2 to 17) of records that live in a typed list; 0 for the others.
    virtual int listKind() const { return 0; }

    std::wstring hdl;
};

template <class T>
using QorEcList = std::vector<std::unique_ptr<T>>;
using QorEcObjectList = QorEcList<QorEcObject>;

template <int Kind>
class QorEcKindRecord : public QorEcObject {
public:
    static constexpr int kKind = Kind;
    int listKind() const override { return Kind; }
};

// A block attribute: tag, value and the attribute's own handle.
struct QorEcAttribute {
    std::wstring tag;
    std::wstring value;
    std::wstring hdl;

    bool operator==(const QorEcAttribute&) const = default;
};

// The title block of a drawing: selected attributes by name, and all its attributes.
struct QorEcMblk {
    std::wstring hdl;
    std::wstring sheet;            // SH
    std::wstring sheetDwgName;     // SHDWGNAM
    std::wstring iecProject;       // IEC_P
    std::wstring iecInstallation;  // IEC_I
    std::wstring iecLocation;      // IEC_L
    std::wstring altXrefFormat;    // ALTXREFFMT
    std::vector<QorEcAttribute> attributes;

    bool operator==(const QorEcMblk&) const = default;
};

// The panel block of a panel drawing.
struct QorEcPblk {
    std::wstring hdl;
    std::wstring level;  // XQLEV
    std::wstring x;      // PNL_X
    std::wstring y;      // PNL_Y
    std::wstring z;      // PNL_Z

    bool operator==(const QorEcPblk&) const = default;
};

// List kind 2.
class QorEcComponent : public QorEcKindRecord<kEcComponents> {
public:
    int par1Chld2 = 0;
    int flags = 0;
    bool ownTag = false;
    std::wstring family, tag, ref, mfg, cat, assycode, maxno, maxnc, maxnonc, contact, inst, loc,
        block, category, cnt, um, xqblknam, item, maxtype4, xqtagalt, xqtype, xrefflag, coilpins;
    std::array<std::wstring, 3> desc;
    std::array<std::wstring, 12> rating;
    std::wstring nodHdl;  // node handle of the 3D properties
    QorEcPairs attPairs;
    QorEcPairs propPairs;
};

// List kind 3.
class QorEcSwitchPos : public QorEcKindRecord<kEcSwitchPositions> {
public:
    int par1Chld2 = 0;
    bool ownTag = false;
    std::wstring tag, inst, loc, category;
    std::array<std::wstring, 12> pos;
};

// List kind 4: the pin list of a component; `hdl` is the component's handle.
class QorEcPin : public QorEcKindRecord<kEcPinLists> {
public:
    bool ownTag = false;
    std::wstring tag, pinlist, category;
};

// List kind 5: one pin of a component; `hdl` is the component's handle.
class QorEcCompPin : public QorEcKindRecord<kEcCompPins> {
public:
    bool ownTag = false;
    std::wstring tag, term, termdesc, wireno, termcode, category, xpin;
    std::wstring xtermHdl;  // handle of the pin's connection-point attribute; "" for none
    double xtermX = 0, xtermY = 0, xtermZ = 0;
    std::wstring xtermData;
};

// List kind 6.
class QorEcConduit : public QorEcKindRecord<kEcConduits> {
public:
    bool ownTag = false;
    std::wstring tag, size, mfg, cat, assycode;
    std::array<std::wstring, 3> desc;
};

// A jumper of a terminal or panel terminal: nine texts.
struct QorEcJumper {
    std::wstring id, mfg, cat, assycode, item, cnt, xqblknam, isIntJump, lnumber;

    bool operator==(const QorEcJumper&) const = default;
};

// Shared behaviour of terminals and panel terminals: levels and jumpers.
class QorEcTerminalParts {
public:
    // True when the terminal has level data (one or more levels).
    bool isMultiLevel() const { return !levels.empty(); }
    bool hasJumpers() const { return !jumpers.empty(); }
    // Number of levels; level n (from 1) has the pairs levels[n - 1].
    int totalLevels() const { return static_cast<int>(levels.size()); }

    std::vector<QorEcPairs> levels;
    std::vector<QorEcJumper> jumpers;
};

// List kind 7.
class QorEcTerminal : public QorEcKindRecord<kEcTerminals>, public QorEcTerminalParts {
public:
    int par1Chld2 = 0;
    int termFlag = 0;
    bool ownTag = false;
    std::wstring tag, term, wireno, inst, loc, ref, mfg, cat, assycode, block, cnt, um, xqblknam,
        item, stripseq, linkterm, wireseq2, xqtype, lnumber, ltotal;
    std::array<std::wstring, 3> desc;
    std::array<std::wstring, 12> rating;
    std::wstring hdlPtr;  // handle the terminal points to; "" for none
};

// List kind 8.
class QorEcSig : public QorEcKindRecord<kEcSignals> {
public:
    int typeCode = 0;  // 0 none, 1 "S", 2 "D", 3 "A", 4 "B"
    std::wstring wireno, sigcode, ref, attprompt, desc1;
};

// List kind 9.
class QorEcPanelTerminal : public QorEcKindRecord<kEcPanelTerminals>, public QorEcTerminalParts {
public:
    int par1Chld2 = 0;
    int flags = 0;
    unsigned char termFlag = 0;
    bool ownTag = false;
    std::wstring tag, term, wireno, ref, mfg, cat, assycode, cnt, um, inst, loc, mount, groupwith,
        xqblknam, item, block, category, linkterm, ltotal, stripseq, level;
    std::array<std::wstring, 3> desc;
    std::array<std::wstring, 12> rating;
    std::wstring hdlPtr;
};

// List kind 10.
class QorEcPanel : public QorEcKindRecord<kEcPanelComponents> {
public:
    int par1Chld2 = 0;
    int flags = 0;
    int kindValue = 0;  // 1 marks a nameplate
    bool ownTag = false;
    std::wstring tag, ref, mfg, cat, assycode, cnt, um, inst, loc, mount, groupwith, xqblknam, item,
        block, level;
    std::array<std::wstring, 3> desc;
    std::array<std::wstring, 12> rating;
};

// List kind 11.
class QorEcLadder : public QorEcKindRecord<kEcLadders> {
public:
    std::wstring refBeg;  // first line reference
    int rungs = 0;
};

// List kind 12.
class QorEcWireNo : public QorEcKindRecord<kEcWireNumbers> {
public:
    int flags = 0;
    std::wstring wireno;
    std::array<std::wstring, 10> user;
    std::wstring nodHdl;
    QorEcPairs attPairs;
    QorEcPairs propPairs;
};

// List kind 13.
class QorEcTableReport : public QorEcKindRecord<kEcTableReports> {
public:
    // The title lines that are not empty, joined by one blank each.
    std::wstring getCombinedTitle() const;

    std::wstring type, setFile, section, project, importValue, settings, toggles, colwids;
    std::array<std::wstring, 3> titles;
};

// List kind 14.
class QorEcUser : public QorEcKindRecord<kEcUserRecords> {
public:
    std::wstring suffix, data;
};

// List kind 15.
class QorEcPlcConn : public QorEcKindRecord<kEcPlcConnections> {
public:
    bool ownTag = false;
    std::wstring tag, addr, term, termdesc, ref, wireno, inst, loc, mfg, cat, assycode, line1,
        line2, termcode, category, desc;
    std::array<std::wstring, 5> descs;  // DESCA to DESCE
    std::wstring xtermHdl;
};

// List kind 16: every block insert of the drawing with all its attributes.
class QorEcInsert : public QorEcKindRecord<kEcBlockInserts> {
public:
    std::wstring blockName;
    std::vector<QorEcAttribute> attributes;
};

// List kind 17.
class QorEcCircuit : public QorEcKindRecord<kEcCircuits> {
public:
    std::wstring circselect, circparams, circparams2, circcodes;
};

// One connection field of a wire-data record.
struct QorEcWdataConnField {
    std::wstring wnumHdl;  // "" for none
    std::wstring term, wirelay, wireseq;
    std::wstring cableHdl;  // "" for none
    std::wstring compHdl;   // "" for none
    std::wstring wireseq2;

    bool operator==(const QorEcWdataConnField&) const = default;
};

// A from/to wire-data record; `hdl` is the handle of the object that carries it.
class QorEcWdataRecord : public QorEcObject {
public:
    // A record is valid when it has a connection text.
    bool isValid() const { return !connections.empty(); }
    // The record's connection text.
    void getRecord(std::wstring& text) const { text = connections; }

    std::wstring connections;
    std::vector<QorEcWdataConnField> fields;
    QorEcList<QorEcWdataRecord> children;
};

struct QorEcLinkPoint {
    std::wstring hdl;

    bool operator==(const QorEcLinkPoint&) const = default;
};

// A link between objects (a component link); `hdl` is the link object's own handle.
class QorEcLink : public QorEcObject {
public:
    std::vector<QorEcLinkPoint> points;
};

// A connection of a wire segment: `hdl` is the handle of the object the segment connects to.
class QorEcWireConn : public QorEcObject {
public:
    std::wstring xtermHdl;  // the connection-point attribute, "" for none
    int endNumber = 0;      // 0 the segment's start, 1 its end
};

class QorEcWireSeg : public QorEcObject {
public:
    std::wstring wireno;
    std::wstring wirenoHdl;  // "" for none
    double startX = 0, startY = 0, startZ = 0;
    double endX = 0, endY = 0, endZ = 0;
    std::wstring layName;
    QorEcList<QorEcWireConn> connections;
};

// A wire net: segments that are connected; `hdl` is its first segment's handle.
class QorEcWireNet : public QorEcObject {
public:
    int number = 0;  // 1, 2, ... in the order of the nets' first segments
    QorEcList<QorEcWireSeg> segments;
};

// An open wire end ("unconnected wire"); `hdl` is the segment's handle.
class QorEcWireErr : public QorEcObject {
public:
    std::wstring wireno;
    double x = 0, y = 0, z = 0;
    std::wstring wirelay;
};

// A wire type: texts by index (0 layer name, 1 colour, 2 size, 3 type, 4 flag) and user values
// by user number.
class QorEcWireType : public QorEcObject {
public:
    static constexpr int kTextCount = 5;
    const std::wstring& getText(int index) const;

    std::array<std::wstring, kTextCount> texts;
    std::map<int32_t, std::wstring> users;  // by user number
};

// A 3D definition record.
class QorEcNodInfo : public QorEcObject {
public:
    std::wstring name, keyword, type;
    QorEcPairs attPairs;
    QorEcPairs propPairs;
};
