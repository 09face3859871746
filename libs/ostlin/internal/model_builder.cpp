/*
 * Turns the raw objects of a drawing into the records of the database model. The extended data of
 * an object names its kind; for inserts the kind selects the record type, whose texts come from
 * the attributes through field tables and whose other members come from the extended-data items.
 * Layers and blocks are handled before the entities, and the wire nets are formed last from the
 * segments and devices gathered on the way. The item cursors and the builder share one error text,
 * and the first error ends the run. Records go straight into the caller's model, so a failed run
 * leaves behind those added before it.
 */
#include "libs/ostlin/internal/model_builder.h"

#include <array>
#include <bitset>
#include <cassert>
#include <cwctype>
#include <initializer_list>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "libs/ostlin/internal/dxf_scanner.h"
#include "libs/ostlin/internal/text.h"
#include "libs/ostlin/internal/wire_nets.h"
#include "libs/ostlin/internal/xdata.h"
#include "libs/ostlin/model.h"
#include "libs/ostlin/zyk_event.h"

namespace ostlin::detail {
namespace {

constexpr uint32_t kPollEvery = 1024;

// ---------------------------------------------------------------------------------------------
// Attribute tables: which attribute tag fills which text of a record. Tags compare without
// regard to case; when an insert has two attributes of one tag, the first one counts.

std::wstring UpperWide(std::wstring s) {
    // Converts one character to one character, so the length stays the same. The mapping follows
    // the C locale of the process.
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// Ties an attribute tag to a member. `get` is a plain function pointer, which a lambda without
// captures converts to, and it returns a reference so that Apply can assign through it.
template <class R>
struct Field {
    std::string_view tag;
    std::wstring& (*get)(R&);
};

// Table tags must be written in upper-case ASCII, because Find() converts just the attribute's tag
// and compares the table's as it stands.
template <class R>
class FieldTable {
public:
    FieldTable(std::initializer_list<Field<R>> fields) : fields_(fields) {
        // The limit comes from the 64 bits that Apply() uses to mark filled fields; it also lets
        // an index fit in a uint8_t.
        assert(fields_.size() <= 64);
        for (size_t i = 0; i < fields_.size(); ++i) {
            assert(!fields_[i].tag.empty() && fields_[i].tag.size() <= kMaxTag);
            byLength_[fields_[i].tag.size()].push_back(static_cast<uint8_t>(i));
        }
    }

    void Apply(R& record, const std::vector<QorEcAttribute>& attributes) const {
        std::bitset<64> seen;
        for (const QorEcAttribute& a : attributes) {
            const int i = Find(a.tag);
            // The first attribute counts even if its value is empty: a later one with the same tag
            // does not fill the gap.
            if (i < 0 || seen[size_t(i)]) continue;
            seen[size_t(i)] = true;
            fields_[size_t(i)].get(record) = a.value;
        }
    }

private:
    static constexpr size_t kMaxTag = 64;

    // The field of an attribute tag, compared as its upper-case ASCII form (a tag with other
    // characters names no field); -1 when none. The few tags of its length are compared
    // directly: no upper-case copy, no hashing.
    int Find(std::wstring_view tag) const {
        if (tag.empty() || tag.size() > kMaxTag) return -1;
        // For "desc2" the tags of length 5 are tried: DESC1 differs at the last character, DESC2
        // matches to the end and its index is returned.
        for (uint8_t i : byLength_[tag.size()]) {
            const std::string_view want = fields_[i].tag;
            size_t k = 0;
            for (; k < tag.size(); ++k) {
                const wchar_t c = tag[k];
                // wchar_t is signed on some platforms, so the test for c <= 0 covers negative
                // values as well as NUL.
                if (c <= 0 || c >= 0x80) return -1;
                const char upper = static_cast<char>(c >= L'a' && c <= L'z' ? c - 32 : c);
                if (upper != want[k]) break;
            }
            if (k == tag.size()) return i;
        }
        return -1;
    }

    std::vector<Field<R>> fields_;
    std::array<std::vector<uint8_t>, kMaxTag + 1> byLength_;  // field indexes by tag length
};

// Expects an alias R for the record type in the function that uses it.
#define QOR_F(TAG, MEMBER)                                  \
    Field<R> {                                              \
        TAG, [](R& r) -> std::wstring& { return r.MEMBER; } \
    }
// Tags count from 1 and array elements from 0, so DESC1 fills desc[0]; the ratings below follow
// the same pattern.
#define QOR_DESC3 QOR_F("DESC1", desc[0]), QOR_F("DESC2", desc[1]), QOR_F("DESC3", desc[2])
#define QOR_RATING12                                                                           \
    QOR_F("RATING1", rating[0]), QOR_F("RATING2", rating[1]), QOR_F("RATING3", rating[2]),     \
        QOR_F("RATING4", rating[3]), QOR_F("RATING5", rating[4]), QOR_F("RATING6", rating[5]), \
        QOR_F("RATING7", rating[6]), QOR_F("RATING8", rating[7]), QOR_F("RATING9", rating[8]), \
        QOR_F("RATING10", rating[9]), QOR_F("RATING11", rating[10]), QOR_F("RATING12", rating[11])

// The table is a function-local static: built on the first call, then shared by later ones. The
// other table functions work the same way.
const FieldTable<QorEcComponent>& ComponentFields() {
    using R = QorEcComponent;
    static const FieldTable<R> t{
        QOR_F("FAMILY", family),
        QOR_F("TAGNAME", tag),
        QOR_DESC3,
        QOR_F("REF", ref),
        QOR_F("MFG", mfg),
        QOR_F("CAT", cat),
        QOR_F("ASSYCODE", assycode),
        QOR_F("MAXNO", maxno),
        QOR_F("MAXNC", maxnc),
        QOR_F("MAXNONC", maxnonc),
        QOR_F("CONTACT", contact),
        QOR_F("INST", inst),
        QOR_F("LOC", loc),
        QOR_RATING12,
        QOR_F("CATEGORY", category),
        QOR_F("CNT", cnt),
        QOR_F("UM", um),
        QOR_F("XQBLKNAM", xqblknam),
        QOR_F("ITEM", item),
        QOR_F("MAXTYPE4", maxtype4),
        QOR_F("XQTAGALT", xqtagalt),
        QOR_F("XQTYPE", xqtype),
        QOR_F("XREFFLAG", xrefflag),
        QOR_F("COILPINS", coilpins),
    };
    return t;
}

// The twelve positions go into one array, POS1 into pos[0] up to POS12 into pos[11].
const FieldTable<QorEcSwitchPos>& SwitchPosFields() {
    using R = QorEcSwitchPos;
    static const FieldTable<R> t{
        QOR_F("TAGNAME", tag),       QOR_F("INST", inst),    QOR_F("LOC", loc),
        QOR_F("CATEGORY", category), QOR_F("POS1", pos[0]),  QOR_F("POS2", pos[1]),
        QOR_F("POS3", pos[2]),       QOR_F("POS4", pos[3]),  QOR_F("POS5", pos[4]),
        QOR_F("POS6", pos[5]),       QOR_F("POS7", pos[6]),  QOR_F("POS8", pos[7]),
        QOR_F("POS9", pos[8]),       QOR_F("POS10", pos[9]), QOR_F("POS11", pos[10]),
        QOR_F("POS12", pos[11]),
    };
    return t;
}

const FieldTable<QorEcConduit>& ConduitFields() {
    using R = QorEcConduit;
    static const FieldTable<R> t{
        QOR_F("TAGNAME", tag), QOR_F("SIZE", size),         QOR_F("MFG", mfg),
        QOR_F("CAT", cat),     QOR_F("ASSYCODE", assycode), QOR_DESC3,
    };
    return t;
}

// The member `tag` is filled from TAGSTRIP here, not from TAGNAME as for components; panel
// terminals do the same.
const FieldTable<QorEcTerminal>& TerminalFields() {
    using R = QorEcTerminal;
    static const FieldTable<R> t{
        QOR_F("TAGSTRIP", tag),
        QOR_F("TERM", term),
        QOR_F("WIRENO", wireno),
        QOR_F("INST", inst),
        QOR_F("LOC", loc),
        QOR_F("REF", ref),
        QOR_F("MFG", mfg),
        QOR_F("CAT", cat),
        QOR_F("ASSYCODE", assycode),
        QOR_F("CNT", cnt),
        QOR_F("UM", um),
        QOR_F("XQBLKNAM", xqblknam),
        QOR_F("ITEM", item),
        QOR_DESC3,
        QOR_RATING12,
        QOR_F("STRIPSEQ", stripseq),
        QOR_F("LINKTERM", linkterm),
        QOR_F("WIRESEQ2", wireseq2),
        QOR_F("XQTYPE", xqtype),
        QOR_F("LNUMBER", lnumber),
        QOR_F("LTOTAL", ltotal),
    };
    return t;
}

const FieldTable<QorEcSig>& SignalFields() {
    using R = QorEcSig;
    static const FieldTable<R> t{
        QOR_F("WIRENO", wireno),       QOR_F("SIGCODE", sigcode), QOR_F("REF", ref),
        QOR_F("ATTPROMPT", attprompt), QOR_F("DESC1", desc1),
    };
    return t;
}

const FieldTable<QorEcPanelTerminal>& PanelTerminalFields() {
    using R = QorEcPanelTerminal;
    static const FieldTable<R> t{
        QOR_F("TAGSTRIP", tag),
        QOR_F("TERM", term),
        QOR_F("WIRENO", wireno),
        QOR_F("REF", ref),
        QOR_F("MFG", mfg),
        QOR_F("CAT", cat),
        QOR_F("ASSYCODE", assycode),
        QOR_F("CNT", cnt),
        QOR_F("UM", um),
        QOR_F("INST", inst),
        QOR_F("LOC", loc),
        QOR_F("MOUNT", mount),
        QOR_F("GROUPWITH", groupwith),
        QOR_F("XQBLKNAM", xqblknam),
        QOR_F("ITEM", item),
        QOR_F("CATEGORY", category),
        QOR_DESC3,
        QOR_RATING12,
        QOR_F("LINKTERM", linkterm),
        QOR_F("LTOTAL", ltotal),
        QOR_F("STRIPSEQ", stripseq),
        QOR_F("XQLEV", level),
    };
    return t;
}

const FieldTable<QorEcPanel>& PanelFields() {
    using R = QorEcPanel;
    static const FieldTable<R> t{
        QOR_F("TAGNAME", tag),       QOR_DESC3,
        QOR_F("REF", ref),           QOR_F("MFG", mfg),
        QOR_F("CAT", cat),           QOR_F("ASSYCODE", assycode),
        QOR_F("CNT", cnt),           QOR_F("UM", um),
        QOR_F("INST", inst),         QOR_F("LOC", loc),
        QOR_F("MOUNT", mount),       QOR_F("GROUPWITH", groupwith),
        QOR_F("XQBLKNAM", xqblknam), QOR_RATING12,
        QOR_F("ITEM", item),         QOR_F("XQLEV", level),
    };
    return t;
}

const FieldTable<QorEcLadder>& LadderFields() {
    using R = QorEcLadder;
    static const FieldTable<R> t{QOR_F("REFBEG", refBeg)};
    return t;
}

// The user tags carry two-digit numbers, so W01USER fills user[0] and W10USER fills user[9].
const FieldTable<QorEcWireNo>& WireNoFields() {
    using R = QorEcWireNo;
    static const FieldTable<R> t{
        QOR_F("WIRENO", wireno),   QOR_F("W01USER", user[0]), QOR_F("W02USER", user[1]),
        QOR_F("W03USER", user[2]), QOR_F("W04USER", user[3]), QOR_F("W05USER", user[4]),
        QOR_F("W06USER", user[5]), QOR_F("W07USER", user[6]), QOR_F("W08USER", user[7]),
        QOR_F("W09USER", user[8]), QOR_F("W10USER", user[9]),
    };
    return t;
}

const FieldTable<QorEcTableReport>& TableReportFields() {
    using R = QorEcTableReport;
    static const FieldTable<R> t{
        QOR_F("TYPE", type),        QOR_F("SET_FILE", setFile),   QOR_F("SECTION", section),
        QOR_F("PROJECT", project),  QOR_F("IMPORT", importValue), QOR_F("SETTINGS", settings),
        QOR_F("TOGGLES", toggles),  QOR_F("COLWIDS", colwids),    QOR_F("TITLE1", titles[0]),
        QOR_F("TITLE2", titles[1]), QOR_F("TITLE3", titles[2]),
    };
    return t;
}

const FieldTable<QorEcUser>& UserFields() {
    using R = QorEcUser;
    static const FieldTable<R> t{QOR_F("SUFFIX", suffix), QOR_F("DATA", data)};
    return t;
}

// DESC and DESCA to DESCE are separate fields. Find() compares tags of equal length, so DESC
// cannot match as a prefix of DESCA.
const FieldTable<QorEcPlcConn>& PlcFields() {
    using R = QorEcPlcConn;
    static const FieldTable<R> t{
        QOR_F("TAGNAME", tag),       QOR_F("ADDR", addr),         QOR_F("TERM", term),
        QOR_F("TERMDESC", termdesc), QOR_F("DESCA", descs[0]),    QOR_F("DESCB", descs[1]),
        QOR_F("DESCC", descs[2]),    QOR_F("DESCD", descs[3]),    QOR_F("DESCE", descs[4]),
        QOR_F("REF", ref),           QOR_F("WIRENO", wireno),     QOR_F("INST", inst),
        QOR_F("LOC", loc),           QOR_F("MFG", mfg),           QOR_F("CAT", cat),
        QOR_F("ASSYCODE", assycode), QOR_F("LINE1", line1),       QOR_F("LINE2", line2),
        QOR_F("TERMCODE", termcode), QOR_F("CATEGORY", category), QOR_F("DESC", desc),
    };
    return t;
}

const FieldTable<QorEcCircuit>& CircuitFields() {
    using R = QorEcCircuit;
    static const FieldTable<R> t{
        QOR_F("CIRCSELECT", circselect),
        QOR_F("CIRCPARAMS", circparams),
        QOR_F("CIRCPARAMS2", circparams2),
        QOR_F("CIRCCODES", circcodes),
    };
    return t;
}

// Fills the single title block object that the model owns, not a record made per insert;
// PanelBlockFields() serves the model's panel block likewise.
const FieldTable<QorEcMblk>& TitleBlockFields() {
    using R = QorEcMblk;
    static const FieldTable<R> t{
        QOR_F("SH", sheet),          QOR_F("SHDWGNAM", sheetDwgName),
        QOR_F("IEC_P", iecProject),  QOR_F("IEC_I", iecInstallation),
        QOR_F("IEC_L", iecLocation), QOR_F("ALTXREFFMT", altXrefFormat),
    };
    return t;
}

const FieldTable<QorEcPblk>& PanelBlockFields() {
    using R = QorEcPblk;
    static const FieldTable<R> t{
        QOR_F("XQLEV", level),
        QOR_F("PNL_X", x),
        QOR_F("PNL_Y", y),
        QOR_F("PNL_Z", z),
    };
    return t;
}

#undef QOR_RATING12
#undef QOR_DESC3
#undef QOR_F

// ---------------------------------------------------------------------------------------------

enum class Kind {
    // The object has no QOR_EC data. This differs from kUnknown, a kind that KindOf() does not
    // list: Run() takes a LINE of kNone on a wire-type layer as a wire, but not one of kUnknown.
    kNone,
    kComp,
    kSwPos,
    kConduit,
    kTerm,
    kSig,
    kPnlTerm,
    kPnlComp,
    kLadder,
    kWireNo,
    kTabReport,
    kUser,
    kPlcIo,
    kCircuit,
    kMblk,
    kPblk,
    kWire,
    kLink,
    kFromTo,
    kWireType,
    kDef,
    kUnknown,
};

Kind KindOf(std::string_view text) {
    // The keys are views of string literals, which live as long as the program, so the static map
    // holds no dangling views.
    static const std::unordered_map<std::string_view, Kind> kinds{
        {"COMP", Kind::kComp},           {"SWPOS", Kind::kSwPos},   {"CONDUIT", Kind::kConduit},
        {"TERM", Kind::kTerm},           {"SIG", Kind::kSig},       {"PNLTERM", Kind::kPnlTerm},
        {"PNLCOMP", Kind::kPnlComp},     {"LADDER", Kind::kLadder}, {"WIRENO", Kind::kWireNo},
        {"TABREPORT", Kind::kTabReport}, {"USER", Kind::kUser},     {"PLCIO", Kind::kPlcIo},
        {"CIRCUIT", Kind::kCircuit},     {"MBLK", Kind::kMblk},     {"PBLK", Kind::kPblk},
        {"WIRE", Kind::kWire},           {"LINK", Kind::kLink},     {"FROMTO", Kind::kFromTo},
        {"WIRETYPE", Kind::kWireType},   {"DEF", Kind::kDef},
    };
    std::string upper;
    // Blanks around the name and the case of ASCII letters do not matter: " Comp " is looked up as
    // "COMP".
    for (char c : Trim(text)) upper.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
    auto it = kinds.find(upper);
    return it == kinds.end() ? Kind::kUnknown : it->second;
}

// One extended-data item a record reads: its name and the member it sets, which says how the
// value is read (an integer, a flag, a handle, the handle of the insert's attribute whose tag
// the value names, or, for a group, its pairs).
template <class T>
struct ItemRule {
    const char* name = nullptr;  // null: the record reads no items
    // A rule sets one of these member pointers. ReadItems() tests them in the order below and
    // takes `pairs` when the others are null, so a named rule must not leave them all null.
    int T::*integer = nullptr;
    bool T::*flag = nullptr;
    std::wstring T::*handle = nullptr;
    std::wstring T::*attributeHandle = nullptr;
    // Also decides which items a rule matches: with `pairs` set it matches groups, otherwise
    // single values.
    QorEcPairs T::*pairs = nullptr;
};
// The rules of a record that reads no items (or reads them as terminal parts).
template <class T>
inline constexpr ItemRule<T> kNoItems[1] = {};

// Holds references to the raw drawing and the model, which must both outlive it, and serves one
// Run(). Cursors report their errors into `error`, so after a loop over items an empty `error`
// means that the loop ended normally.
class Builder {
public:
    Builder(const RawDrawing& raw, QorEcDatabase& model, const QorZykEvent* abort)
        : raw_(raw), model_(model), abort_(abort) {}

    bool Run();

    std::string error;
    bool cancelled = false;

private:
    // Keeps the first message, which is nearest to the cause. Returning false lets callers write
    // "return Fail(...)".
    bool Fail(uint32_t line, const std::string& message) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + message;
        return false;
    }
    // Counts calls and looks at the event on each 1024th one, which keeps its cost out of most
    // rounds of the entity loop. Without an event the run cannot be cancelled. A cancelled run
    // sets `error` as well, so it also counts as failed.
    bool Poll() {
        if (++polls_ % kPollEvery == 0 && abort_ != nullptr && abort_->isSignalled()) {
            cancelled = true;
            error = "the extraction was cancelled";
            return false;
        }
        return true;
    }

    std::wstring Text(std::string_view bytes) const { return DecodeText(bytes, raw_.utf8); }
    std::wstring Value(const XItem& item) const { return Text(item.value->value); }
    bool IntValue(const XItem& item, int& out);
    bool FlagValue(const XItem& item, bool& out);
    bool HandleValue(const XItem& item, std::wstring& out, uint64_t* raw = nullptr);

    // The kind named by an object's QOR_EC data, and a cursor over its items.
    bool KindAndItems(const RawObject& obj, Kind& kind, size_t& itemsBegin);
    // Makes a new cursor on each call, so the items of one object can be walked more than once.
    // The 0 is the nesting depth; Enter() passes 1 for a group directly inside the object's data.
    XCursor Items(const RawObject& obj, size_t begin) {
        return XCursor(raw_.xtoks, begin, obj.xEnd, 0, &error);
    }
    XCursor Enter(const XItem& group) {
        return XCursor(raw_.xtoks, group.begin, group.end, 1, &error);
    }
    bool Pairs(XCursor cursor, QorEcPairs& out);

    bool BuildInsert(const RawObject& obj, Kind kind, size_t itemsBegin);
    bool BuildTyped(const RawObject& obj, Kind kind, XCursor items, const QorEcInsert& ins);
    // A record of type T from the insert: its handle, its block name (when T keeps one), the
    // attribute fields, then the extended-data items its rules name.
    template <class T, size_t N>
    bool AddRecord(const QorEcInsert& ins, const FieldTable<T>& fields, XCursor items,
                   const ItemRule<T> (&rules)[N]);
    // Reads the items of a record from a table of rules; components, terminals and objects other
    // than inserts have loops of their own.
    template <class T, size_t N>
    bool ReadItems(XCursor items, const QorEcInsert& ins, T& r, const ItemRule<T> (&rules)[N]);
    bool BuildComponent(const RawObject& obj, XCursor items, const QorEcInsert& ins);
    template <class T>
    bool BuildTerminalParts(XCursor items, T& t, bool panel);
    bool BuildWireData(XCursor items, const std::wstring& carrier, int depth,
                       QorEcList<QorEcWdataRecord>& out);
    bool BuildSegment(const RawObject& obj, XCursor* items);
    bool BuildLink(const RawObject& obj, XCursor items);
    bool BuildWireType(const RawObject& obj, XCursor items);
    bool BuildDefinition(const RawObject& obj, XCursor items);
    // The first attribute of the insert with the tag (without regard to case): its index, or
    // -1. The index of one insert's tags is built on first use, so lookups stay linear.
    int FindAttribute(const QorEcInsert& ins, const std::wstring& tag);

    const RawDrawing& raw_;
    QorEcDatabase& model_;
    const QorZykEvent* abort_;
    uint32_t polls_ = 0;
    // Set by the first insert of the kind MBLK or PBLK; later ones leave the model's block as it
    // is.
    bool haveMblk_ = false, havePblk_ = false;
    std::unordered_set<std::wstring> wireLayers_;  // upper-case names of wire-type layers
    // Maps the handle of an insert, and the handles of its attributes, to the device of that
    // insert.
    HandleMap<DeviceInfo> devices_;
    // Segments wait here until the entities are done, because a wire may come before the devices
    // it connects to.
    std::vector<SegmentInput> segments_;
    const QorEcInsert* indexed_ = nullptr;            // insert of tagIndex_
    std::unordered_map<std::wstring, int> tagIndex_;  // upper-case tag -> first index
};

bool Builder::IntValue(const XItem& item, int& out) {
    if (ParseInt(item.value->value, out)) return true;
    return Fail(item.line, Excerpt(Trim(item.name)) + ": '" + Excerpt(item.value->value) +
                               "' is not an integer");
}

bool Builder::FlagValue(const XItem& item, bool& out) {
    int v = 0;
    if (!IntValue(item, v)) return false;
    // Any non-zero integer counts as set, so "2" and "-1" are true as well as "1". Words such as
    // "yes" are errors from IntValue().
    out = v != 0;
    return true;
}

bool Builder::HandleValue(const XItem& item, std::wstring& out, uint64_t* raw) {
    std::string_view v = Trim(item.value->value);
    uint64_t h = 0;
    // An empty value is accepted and stands for handle 0; a text that is neither blank nor
    // hexadecimal is an error.
    if (!v.empty() && !ParseHandle(v, h)) {
        return Fail(item.line, Excerpt(Trim(item.name)) + ": '" + Excerpt(v) + "' is not a handle");
    }
    out = HandleText(h);
    // Callers that need the number as well as the text pass `raw`; BuildSegment() uses it for the
    // targets of connections.
    if (raw != nullptr) *raw = h;
    return true;
}

// An object without QOR_EC data is no error and gets kNone. With data, the first token must be the
// kind and the items begin right after it. An unlisted kind is accepted as kUnknown, so it does
// not stop the run.
bool Builder::KindAndItems(const RawObject& obj, Kind& kind, size_t& itemsBegin) {
    kind = Kind::kNone;
    itemsBegin = obj.xBegin;
    if (!obj.hasX()) return true;
    const XTok& first = raw_.xtoks[obj.xBegin];
    if (first.code != 1000) {
        return Fail(first.line, "extended data QOR_EC must begin with a kind (group 1000)");
    }
    kind = KindOf(first.value);
    itemsBegin = obj.xBegin + 1;
    return true;
}

// Appends the single values of a group to `out` in their order and skips groups nested in it. Two
// groups of the same name therefore add up in one list. The cursor is a copy, so the caller's own
// position does not move.
bool Builder::Pairs(XCursor cursor, QorEcPairs& out) {
    XItem it;
    while (cursor.Next(it)) {
        if (!it.group) out.emplace_back(Text(it.name), Value(it));
    }
    // Next() returns false at the end and on an error alike; the shared error text tells the two
    // apart.
    return error.empty();
}

int Builder::FindAttribute(const QorEcInsert& ins, const std::wstring& tag) {
    constexpr size_t kScanAtMost = 128;  // below this many attributes a scan is cheaper
    if (ins.attributes.size() <= kScanAtMost) {
        // Must give the same answer as the index below: the first attribute whose tag matches when
        // case is ignored.
        for (size_t i = 0; i < ins.attributes.size(); ++i) {
            const std::wstring& t = ins.attributes[i].tag;
            if (t.size() != tag.size()) continue;
            bool same = true;
            for (size_t k = 0; k < t.size() && same; ++k) {
                same = std::towupper(t[k]) == std::towupper(tag[k]);
            }
            if (same) return static_cast<int>(i);
        }
        return -1;
    }
    // The index is recognised by the address of its insert, which is why BuildInsert() clears
    // indexed_ when it is done.
    if (indexed_ != &ins) {
        indexed_ = &ins;
        tagIndex_.clear();
        for (size_t i = 0; i < ins.attributes.size(); ++i) {
            // emplace() leaves an existing key alone, so the first attribute of a repeated tag
            // keeps its place, as in the scan above.
            tagIndex_.emplace(UpperWide(ins.attributes[i].tag), static_cast<int>(i));
        }
    }
    auto it = tagIndex_.find(UpperWide(tag));
    return it == tagIndex_.end() ? -1 : it->second;
}

// Goes through layers, blocks and entities in this order and forms the nets at the end. Returns
// false at the first error or when cancelled.
bool Builder::Run() {
    const bool fromTo = model_.getFromTo();
    // An insert adds at most its own handle and those of its attributes, so this sum bounds the
    // number of keys and the map need not grow during the loop.
    devices_.reserve(raw_.attribs.size() + raw_.entities.size());

    // Must come before the entities: BuildWireType() collects the wire layers by which unmarked
    // lines are recognised as wires.
    for (const RawObject& layer : raw_.layers) {
        Kind kind;
        size_t begin;
        if (!KindAndItems(layer, kind, begin)) return false;
        if (kind == Kind::kWireType && !BuildWireType(layer, Items(layer, begin))) return false;
    }
    for (const RawObject& block : raw_.blocks) {
        Kind kind;
        size_t begin;
        if (!KindAndItems(block, kind, begin)) return false;
        if (kind == Kind::kDef && !BuildDefinition(block, Items(block, begin))) return false;
    }

    for (const RawObject& obj : raw_.entities) {
        if (!Poll()) return false;
        Kind kind;
        size_t begin;
        if (!KindAndItems(obj, kind, begin)) return false;
        // Each insert gets a record of its own whatever its kind; a known insert kind adds typed
        // records to it.
        if (obj.type == RawType::kInsert) {
            // A line is a wire if its data says WIRE, or if it has no QOR_EC data and lies on a
            // wire-type layer. A line with another kind is left out even on such a layer. The
            // layer name is put in upper case just as it was when stored.
            if (!BuildInsert(obj, kind, begin)) return false;
        } else if (obj.type == RawType::kLine &&
                   (kind == Kind::kWire ||
                    (kind == Kind::kNone && wireLayers_.count(UpperWide(Text(obj.layer)))))) {
            // An unmarked line has no items, so BuildSegment() gets a null pointer and fills in
            // the geometry and layer alone.
            XCursor items = Items(obj, begin);
            if (!BuildSegment(obj, obj.hasX() ? &items : nullptr)) return false;
        }
        // Not an else branch: the kind LINK is accepted on any type of entity, and only when the
        // model asks for from/to data.
        if (kind == Kind::kLink && fromTo) {
            if (!BuildLink(obj, Items(obj, begin))) return false;
        }
        if (fromTo && obj.hasX()) {
            // Wire data may ride on any object of the ENTITIES section.
            XCursor items = Items(obj, begin);
            XItem it;
            while (items.Next(it)) {
                if (it.group && it.NameIs("WDATA")) {
                    XCursor inner = Enter(it);
                    // The 1 is the depth of `inner`, from which BuildWireData() counts on for
                    // nested groups.
                    if (!BuildWireData(inner, HandleText(obj.handle), 1, model_.getWdata())) {
                        return false;
                    }
                }
            }
            if (!error.empty()) return false;
        }
    }
    // Needs the complete device map, since a connection may name an insert that comes later in the
    // drawing than the wire.
    FormWireNets(segments_, devices_, model_.getWireNetByDeviceMode(), model_);
    return true;
}

// Makes the record of the insert with its attributes, registers its handles as a device, then has
// the typed records built from it. The typed records are added to the model before the insert
// itself.
bool Builder::BuildInsert(const RawObject& obj, Kind kind, size_t itemsBegin) {
    auto ins = std::make_unique<QorEcInsert>();
    ins->hdl = HandleText(obj.handle);
    ins->blockName = Text(obj.name);
    ins->attributes.reserve(obj.attribEnd - obj.attribBegin);
    // The order of the raw attributes is kept, so ins->attributes[i] belongs to
    // raw_.attribs[obj.attribBegin + i]. BuildComponent() relies on this to find the position of
    // an attribute.
    for (uint32_t i = obj.attribBegin; i < obj.attribEnd; ++i) {
        const RawAttrib& a = raw_.attribs[i];
        ins->attributes.push_back(QorEcAttribute{Text(a.tag), Text(a.value), HandleText(a.handle)});
    }
    DeviceInfo device{obj.handle, kind == Kind::kTerm};
    // Handle 0 marks an empty slot in the map and must not be used as a key.
    if (obj.handle != 0) devices_.set(obj.handle, device);
    for (uint32_t i = obj.attribBegin; i < obj.attribEnd; ++i) {
        // Attributes share the device of their insert, so the handle of either leads to the same
        // one.
        if (raw_.attribs[i].handle != 0) devices_.set(raw_.attribs[i].handle, device);
    }
    bool ok = BuildTyped(obj, kind, Items(obj, itemsBegin), *ins);
    // Done on failure too. A later insert could be allocated at the same address and would
    // otherwise be answered from this one's tags.
    indexed_ = nullptr;  // the index must not outlive the insert
    if (!ok) return false;
    // The insert is moved away last, because BuildTyped() works on a reference to it.
    model_.addRecord(std::move(ins));
    return true;
}

// Serves schematic and panel terminals alike. Unknown items and groups are skipped; a bad number
// or handle ends the run.
template <class T>
bool Builder::BuildTerminalParts(XCursor items, T& t, bool panel) {
    XItem it;
    while (items.Next(it)) {
        if (it.group) {
            if (it.NameIs("LEVEL")) {
                // The new level is filled in place, so an empty LEVEL group still leaves an empty
                // level in the list.
                t.levels.emplace_back();
                if (!Pairs(Enter(it), t.levels.back())) return false;
            } else if (it.NameIs("JUMPER")) {
                QorEcJumper j;
                XCursor inner = Enter(it);
                XItem f;
                while (inner.Next(f)) {
                    // Groups nested in a jumper are passed over, so a value inside one cannot
                    // overwrite a field of the jumper.
                    if (f.group) continue;
                    if (f.NameIs("JUMPER_ID"))
                        j.id = Value(f);
                    else if (f.NameIs("MFG"))
                        j.mfg = Value(f);
                    else if (f.NameIs("CAT"))
                        j.cat = Value(f);
                    else if (f.NameIs("ASSYCODE"))
                        j.assycode = Value(f);
                    else if (f.NameIs("ITEM"))
                        j.item = Value(f);
                    else if (f.NameIs("CNT"))
                        j.cnt = Value(f);
                    else if (f.NameIs("XQBLKNAM"))
                        j.xqblknam = Value(f);
                    else if (f.NameIs("ISINTJUMP"))
                        j.isIntJump = Value(f);
                    else if (f.NameIs("LNUMBER"))
                        j.lnumber = Value(f);
                }
                // The inner loop also ends on an error, so this keeps a half-read jumper out of
                // the list.
                if (!error.empty()) return false;
                t.jumpers.push_back(std::move(j));
            }
            continue;
        }
        bool ok = true;
        if (it.NameIs("PAR1_CHLD2")) {
            ok = IntValue(it, t.par1Chld2);
        } else if (it.NameIs("OWNTAG")) {
            ok = FlagValue(it, t.ownTag);
        } else if (it.NameIs("HDLPTR")) {
            ok = HandleValue(it, t.hdlPtr);
        } else if (it.NameIs("TERMFLAG")) {
            int v = 0;
            ok = IntValue(it, v);
            if (ok) {
                if constexpr (std::is_same_v<T, QorEcPanelTerminal>) {
                    // The panel member takes an unsigned char, so the range is checked before the
                    // cast: 300 would otherwise be stored as 44.
                    if (v < 0 || v > 255) return Fail(it.line, "TERMFLAG: must be 0 to 255");
                    t.termFlag = static_cast<unsigned char>(v);
                } else {
                    t.termFlag = v;
                }
            }
        } else if (panel && it.NameIs("FLAGS")) {
            // The condition on the type is resolved at compile time, so the access to `flags` is
            // not instantiated for schematic terminals.
            if constexpr (std::is_same_v<T, QorEcPanelTerminal>) ok = IntValue(it, t.flags);
        }
        if (!ok) return false;
    }
    return error.empty();
}

// Chooses the record type, field table and item rules for a kind. Kinds without a record of their
// own return true, so the insert itself is still kept.
bool Builder::BuildTyped(const RawObject& obj, Kind kind, XCursor items, const QorEcInsert& ins) {
    using SwP = QorEcSwitchPos;
    using Pnl = QorEcPanel;
    using WNo = QorEcWireNo;
    using Plc = QorEcPlcConn;
    // The position of the member pointer tells how a value is read: second is an integer, third a
    // flag, fourth a handle, fifth an attribute's handle, sixth a list of pairs. Thus PAR1_CHLD2
    // is read as an integer and OWNTAG, after one nullptr, as a flag.
    static constexpr ItemRule<SwP> kSwitchPosItems[] = {{"PAR1_CHLD2", &SwP::par1Chld2},
                                                        {"OWNTAG", nullptr, &SwP::ownTag}};
    static constexpr ItemRule<QorEcConduit> kConduitItems[] = {
        {"OWNTAG", nullptr, &QorEcConduit::ownTag}};
    static constexpr ItemRule<QorEcSig> kSignalItems[] = {{"TYP", &QorEcSig::typeCode}};
    static constexpr ItemRule<Pnl> kPanelItems[] = {{"PAR1_CHLD2", &Pnl::par1Chld2},
                                                    {"FLAGS", &Pnl::flags},
                                                    {"KIND", &Pnl::kindValue},
                                                    {"OWNTAG", nullptr, &Pnl::ownTag}};
    static constexpr ItemRule<QorEcLadder> kLadderItems[] = {{"RUNGS", &QorEcLadder::rungs}};
    static constexpr ItemRule<WNo> kWireNoItems[] = {{"ATTS", nullptr, nullptr, nullptr, nullptr,
                                                      &WNo::attPairs},
                                                     {"PROPS", nullptr, nullptr, nullptr, nullptr,
                                                      &WNo::propPairs},
                                                     {"FLAGS", &WNo::flags},
                                                     {"NODHDL", nullptr, nullptr, &WNo::nodHdl}};
    // The value of XTERM is an attribute tag; the record stores the handle of the attribute with
    // that tag, not the tag itself.
    static constexpr ItemRule<Plc> kPlcItems[] = {{"OWNTAG", nullptr, &Plc::ownTag},
                                                  {"XTERM", nullptr, nullptr, nullptr, &Plc::xtermHdl}};
    switch (kind) {
        case Kind::kComp:
            return BuildComponent(obj, items, ins);
        case Kind::kSwPos:
            return AddRecord(ins, SwitchPosFields(), items, kSwitchPosItems);
        case Kind::kConduit:
            return AddRecord(ins, ConduitFields(), items, kConduitItems);
        case Kind::kTerm:
            // No rules are passed for the terminal kinds, since AddRecord() sends their items to
            // BuildTerminalParts().
            return AddRecord(ins, TerminalFields(), items, kNoItems<QorEcTerminal>);
        case Kind::kSig:
            return AddRecord(ins, SignalFields(), items, kSignalItems);
        case Kind::kPnlTerm:
            return AddRecord(ins, PanelTerminalFields(), items, kNoItems<QorEcPanelTerminal>);
        case Kind::kPnlComp:
            return AddRecord(ins, PanelFields(), items, kPanelItems);
        case Kind::kLadder:
            return AddRecord(ins, LadderFields(), items, kLadderItems);
        case Kind::kWireNo:
            return AddRecord(ins, WireNoFields(), items, kWireNoItems);
        case Kind::kTabReport:
            return AddRecord(ins, TableReportFields(), items, kNoItems<QorEcTableReport>);
        case Kind::kUser:
            return AddRecord(ins, UserFields(), items, kNoItems<QorEcUser>);
        case Kind::kPlcIo:
            return AddRecord(ins, PlcFields(), items, kPlcItems);
        case Kind::kCircuit:
            return AddRecord(ins, CircuitFields(), items, kNoItems<QorEcCircuit>);
        case Kind::kMblk:
            // The first title block counts. Further ones do not change it and are no error; they
            // are still kept as plain inserts.
            if (!haveMblk_) {
                haveMblk_ = true;
                QorEcMblk& m = model_.getMBlk();
                m.hdl = ins.hdl;
                TitleBlockFields().Apply(m, ins.attributes);
                // Keeps the full attribute list too, including tags that name no field of the
                // table.
                m.attributes = ins.attributes;
            }
            return true;
        case Kind::kPblk:
            if (!havePblk_) {
                havePblk_ = true;
                QorEcPblk& p = model_.getPnlBlk();
                p.hdl = ins.hdl;
                PanelBlockFields().Apply(p, ins.attributes);
            }
            return true;
        default:
            return true;  // plain insert, a kind for other carriers, or a kind unknown here
    }
}

// Builds a record in full before it is handed to the model, so an error in its items adds nothing
// for it.
template <class T, size_t N>
bool Builder::AddRecord(const QorEcInsert& ins, const FieldTable<T>& fields, XCursor items,
                        const ItemRule<T> (&rules)[N]) {
    auto r = std::make_unique<T>();
    r->hdl = ins.hdl;
    // Record types without a `block` member skip this assignment at compile time.
    if constexpr (requires { r->block; }) r->block = ins.blockName;
    fields.Apply(*r, ins.attributes);
    // Record types derived from QorEcTerminalParts have nested groups that the rules cannot
    // describe, so they are read by their own loop. For other types a null first name means that
    // the items are not read.
    if constexpr (std::is_base_of_v<QorEcTerminalParts, T>) {
        if (!BuildTerminalParts(items, *r, std::is_same_v<T, QorEcPanelTerminal>)) return false;
    } else if (rules[0].name != nullptr && !ReadItems(items, ins, *r, rules)) {
        return false;
    }
    model_.addRecord(std::move(r));
    return true;
}

template <class T, size_t N>
bool Builder::ReadItems(XCursor items, const QorEcInsert& ins, T& r, const ItemRule<T> (&rules)[N]) {
    XItem it;
    while (items.Next(it)) {
        for (const ItemRule<T>& rule : rules) {
            // The form must fit as well as the name: a single value called ATTS does not match a
            // rule for pairs, and a group called FLAGS does not match one for an integer.
            if (it.group != (rule.pairs != nullptr) || !it.NameIs(rule.name)) continue;
            bool ok = true;
            if (rule.integer != nullptr) {
                // The member access binds tighter than the pointer-to-member operator, so this
                // reads as r.*(rule.integer).
                ok = IntValue(it, r.*rule.integer);
            } else if (rule.flag != nullptr) {
                ok = FlagValue(it, r.*rule.flag);
            } else if (rule.handle != nullptr) {
                ok = HandleValue(it, r.*rule.handle);
            } else if (rule.attributeHandle != nullptr) {
                int a = FindAttribute(ins, Value(it));
                // A tag that the insert does not have gives an empty handle, not an error.
                r.*rule.attributeHandle = a >= 0 ? ins.attributes[a].hdl : std::wstring();
            } else {
                ok = Pairs(Enter(it), r.*rule.pairs);
            }
            if (!ok) return false;
            // One rule per item is enough. If an item is repeated, a later single value replaces
            // the earlier one, while pairs are appended.
            break;
        }
    }
    return error.empty();
}

// Components have a loop of their own because a PIN group makes a separate record, which needs
// data from the component and from the raw attributes. The model receives the pins first, then the
// pin list, then the component.
bool Builder::BuildComponent(const RawObject& obj, XCursor items, const QorEcInsert& ins) {
    auto c = std::make_unique<QorEcComponent>();
    c->hdl = ins.hdl;
    c->block = ins.blockName;
    ComponentFields().Apply(*c, ins.attributes);
    // Pins are held back until the items are read: OWNTAG may come after the PIN groups, and each
    // pin takes a copy of it.
    std::vector<std::unique_ptr<QorEcCompPin>> pins;
    XItem it;
    while (items.Next(it)) {
        bool ok = true;
        if (it.group) {
            if (it.NameIs("ATTS")) {
                ok = Pairs(Enter(it), c->attPairs);
            } else if (it.NameIs("PROPS")) {
                ok = Pairs(Enter(it), c->propPairs);
            } else if (it.NameIs("PIN")) {
                auto pin = std::make_unique<QorEcCompPin>();
                XCursor inner = Enter(it);
                XItem f;
                while (inner.Next(f)) {
                    if (f.group) continue;
                    if (f.NameIs("TERM"))
                        pin->term = Value(f);
                    else if (f.NameIs("TERMDESC"))
                        pin->termdesc = Value(f);
                    else if (f.NameIs("WIRENO"))
                        pin->wireno = Value(f);
                    else if (f.NameIs("TERMCODE"))
                        pin->termcode = Value(f);
                    else if (f.NameIs("CATEGORY"))
                        pin->category = Value(f);
                    else if (f.NameIs("XPIN"))
                        pin->xpin = Value(f);
                    else if (f.NameIs("XTERMDATA"))
                        pin->xtermData = Value(f);
                    else if (f.NameIs("XTERM")) {
                        int a = FindAttribute(ins, Value(f));
                        // If no attribute has the tag, the handle and position of the pin keep
                        // their defaults.
                        if (a >= 0) {
                            // The position exists in the raw attribute alone. Both lists run in
                            // the same order, so with attribBegin 40 and a = 3 it is raw attribute
                            // 43.
                            const RawAttrib& raw = raw_.attribs[obj.attribBegin + a];
                            pin->xtermHdl = ins.attributes[a].hdl;
                            pin->xtermX = raw.pos[0];
                            pin->xtermY = raw.pos[1];
                            pin->xtermZ = raw.pos[2];
                        }
                    }
                }
                ok = error.empty();
                pins.push_back(std::move(pin));
            }
        } else if (it.NameIs("PAR1_CHLD2")) {
            ok = IntValue(it, c->par1Chld2);
        } else if (it.NameIs("FLAGS")) {
            ok = IntValue(it, c->flags);
        } else if (it.NameIs("OWNTAG")) {
            ok = FlagValue(it, c->ownTag);
        } else if (it.NameIs("NODHDL")) {
            ok = HandleValue(it, c->nodHdl);
        }
        if (!ok) return false;
    }
    if (!error.empty()) return false;
    for (auto& pin : pins) {
        // The pins take the handle, tag and flag of the component, now that these are final.
        pin->hdl = c->hdl;
        pin->tag = c->tag;
        pin->ownTag = c->ownTag;
        model_.addRecord(std::move(pin));
    }
    int pinList = FindAttribute(ins, L"PINLIST");
    // The attribute's presence decides, not its value: an empty PINLIST still makes a record.
    if (pinList >= 0) {
        auto p = std::make_unique<QorEcPin>();
        p->hdl = c->hdl;
        p->tag = c->tag;
        p->ownTag = c->ownTag;
        p->category = c->category;
        p->pinlist = ins.attributes[pinList].value;
        model_.addRecord(std::move(p));
    }
    // Comes last, since the pins and the pin list above read their shared values from `c`.
    model_.addRecord(std::move(c));
    return true;
}

// Reads one WDATA group and calls itself for WDATA groups inside it, so the records form a tree.
// Nested records carry the handle of the same object, and `depth` is the level of the cursor
// passed in.
bool Builder::BuildWireData(XCursor items, const std::wstring& carrier, int depth,
                            QorEcList<QorEcWdataRecord>& out) {
    auto rec = std::make_unique<QorEcWdataRecord>();
    rec->hdl = carrier;
    XItem it;
    while (items.Next(it)) {
        bool ok = true;
        if (!it.group) {
            if (it.NameIs("CONNECTIONS")) rec->connections = Value(it);
        } else if (it.NameIs("FIELD")) {
            QorEcWdataConnField f;
            // One level below the current group: Run() starts with 1, so a FIELD there is read at
            // 2, and one in a nested WDATA at 3.
            XCursor inner = XCursor(raw_.xtoks, it.begin, it.end, depth + 1, &error);
            XItem v;
            // `ok` is tested before Next(), so a bad handle stops the loop at once and its message
            // stays the first.
            while (ok && inner.Next(v)) {
                if (v.group) continue;
                if (v.NameIs("WNUM_HDL"))
                    ok = HandleValue(v, f.wnumHdl);
                else if (v.NameIs("TERM"))
                    f.term = Value(v);
                else if (v.NameIs("WIRELAY"))
                    f.wirelay = Value(v);
                else if (v.NameIs("WIRESEQ"))
                    f.wireseq = Value(v);
                else if (v.NameIs("CABLE_HDL"))
                    ok = HandleValue(v, f.cableHdl);
                else if (v.NameIs("COMP_HDL"))
                    ok = HandleValue(v, f.compHdl);
                else if (v.NameIs("WIRESEQ2"))
                    f.wireseq2 = Value(v);
            }
            ok = ok && error.empty();
            rec->fields.push_back(std::move(f));
        } else if (it.NameIs("WDATA")) {
            // The child is appended to this record's own list, not to the list this record will go
            // into.
            ok = BuildWireData(XCursor(raw_.xtoks, it.begin, it.end, depth + 1, &error), carrier,
                               depth + 1, rec->children);
        }
        if (!ok) return false;
    }
    if (!error.empty()) return false;
    // Reached once the whole group has been read, so a record with an error inside, at any level,
    // is not added.
    out.push_back(std::move(rec));
    return true;
}

// Gathers geometry, layer and connections of one wire. The result goes into segments_ and reaches
// the model through FormWireNets().
bool Builder::BuildSegment(const RawObject& obj, XCursor* items) {
    SegmentInput in;
    in.handle = obj.handle;
    in.seg = std::make_unique<QorEcWireSeg>();
    QorEcWireSeg& s = *in.seg;
    s.hdl = HandleText(obj.handle);
    s.layName = Text(obj.layer);
    s.startX = obj.start[0];
    s.startY = obj.start[1];
    s.startZ = obj.start[2];
    s.endX = obj.end[0];
    s.endY = obj.end[1];
    s.endZ = obj.end[2];
    XItem it;
    while (items != nullptr && items->Next(it)) {
        bool ok = true;
        if (!it.group) {
            if (it.NameIs("WIRENO"))
                s.wireno = Value(it);
            else if (it.NameIs("WIRENOHDL"))
                ok = HandleValue(it, s.wirenoHdl);
        } else if (it.NameIs("CONN")) {
            auto c = std::make_unique<QorEcWireConn>();
            // Stays 0 when the group has no CONNHDL or an empty one.
            uint64_t target = 0;
            XCursor inner = Enter(it);
            XItem v;
            while (ok && inner.Next(v)) {
                if (v.group) continue;
                if (v.NameIs("CONNHDL"))
                    ok = HandleValue(v, c->hdl, &target);
                else if (v.NameIs("XTERMHDL"))
                    ok = HandleValue(v, c->xtermHdl);
                else if (v.NameIs("END"))
                    ok = IntValue(v, c->endNumber);
            }
            ok = ok && error.empty();
            s.connections.push_back(std::move(c));
            // Pushed together with the connection, so connHandles[i] is the numeric target of
            // connections[i]; the two lists must keep the same length and order.
            in.connHandles.push_back(target);
        }
        if (!ok) return false;
    }
    if (!error.empty()) return false;
    segments_.push_back(std::move(in));
    return true;
}

// Collects the PT handles in the order of the data and ignores other items. A link without points
// is still added.
bool Builder::BuildLink(const RawObject& obj, XCursor items) {
    auto link = std::make_unique<QorEcLink>();
    link->hdl = HandleText(obj.handle);
    XItem it;
    while (items.Next(it)) {
        if (it.group || !it.NameIs("PT")) continue;
        QorEcLinkPoint p;
        if (!HandleValue(it, p.hdl)) return false;
        link->points.push_back(std::move(p));
    }
    if (!error.empty()) return false;
    model_.getLinks().push_back(std::move(link));
    return true;
}

// Takes the layer's name as the first text and the named items as the next four. The layer counts
// as a wire layer once its data has been read without error.
bool Builder::BuildWireType(const RawObject& obj, XCursor items) {
    auto w = std::make_unique<QorEcWireType>();
    w->hdl = HandleText(obj.handle);
    w->texts[0] = Text(obj.name);
    XItem it;
    while (items.Next(it)) {
        if (!it.group) {
            if (it.NameIs("WIRECOLOR"))
                w->texts[1] = Value(it);
            else if (it.NameIs("WIRESIZE"))
                w->texts[2] = Value(it);
            else if (it.NameIs("TYPE"))
                w->texts[3] = Value(it);
            else if (it.NameIs("FLAG"))
                w->texts[4] = Value(it);
            continue;
        }
        if (!it.NameIs("USER")) continue;
        // NUMBER and VALUE may come in either order, so both are gathered before the entry is
        // made. A missing VALUE gives an empty text.
        int number = 0;
        bool haveNumber = false;
        std::wstring value;
        XCursor inner = Enter(it);
        XItem v;
        while (inner.Next(v)) {
            if (v.group) continue;
            if (v.NameIs("NUMBER")) {
                if (!IntValue(v, number)) return false;
                haveNumber = true;
            } else if (v.NameIs("VALUE")) {
                value = Value(v);
            }
        }
        if (!error.empty()) return false;
        // The number is the key of the entry, and 0 is a valid one, so its absence is tracked with
        // a flag of its own. The message points at the line of the USER item.
        if (!haveNumber) return Fail(it.line, "wire type USER without NUMBER");
        w->users.emplace(number, std::move(value));  // the first value of a number counts
    }
    if (!error.empty()) return false;
    // Stored in upper case, the form in which Run() looks up the layer of a line.
    wireLayers_.insert(UpperWide(w->texts[0]));
    model_.getWireTypes().push_back(std::move(w));
    return true;
}

bool Builder::BuildDefinition(const RawObject& obj, XCursor items) {
    auto d = std::make_unique<QorEcNodInfo>();
    d->hdl = HandleText(obj.handle);
    // The block's name is the default; a NAME item below replaces it.
    d->name = Text(obj.name);
    XItem it;
    while (items.Next(it)) {
        bool ok = true;
        if (it.group) {
            if (it.NameIs("ATTS"))
                ok = Pairs(Enter(it), d->attPairs);
            else if (it.NameIs("PROPS"))
                ok = Pairs(Enter(it), d->propPairs);
        } else if (it.NameIs("NAME")) {
            d->name = Value(it);
        } else if (it.NameIs("KEYWORD")) {
            d->keyword = Value(it);
        } else if (it.NameIs("TYPE")) {
            d->type = Value(it);
        }
        if (!ok) return false;
    }
    if (!error.empty()) return false;
    model_.getNodInfo().push_back(std::move(d));
    return true;
}

}  // namespace

// Runs one builder and copies its results out. `error` and `cancelled` are overwritten on success
// too, so values from an earlier call do not linger. A cancelled run returns false with both set.
bool BuildModel(const RawDrawing& raw, QorEcDatabase& model, const QorZykEvent* abort,
                std::string& error, bool& cancelled) {
    Builder b(raw, model, abort);
    bool ok = b.Run();
    error = b.error;
    cancelled = b.cancelled;
    return ok;
}

}  // namespace ostlin::detail
