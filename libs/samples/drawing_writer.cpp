/*
 * Turns a QorEcDatabase into the text of a DXF drawing and, on a separate path, into a plain
 * listing of its values. For the drawing, a Writer first raises its handle counter past the
 * handles it collects from the model, then emits layers, blocks and entities in file order. Typed
 * records become block inserts whose texts are attributes; what does not fit there is gathered in
 * an X as QOR_EC extended data and flushed through Out, which holds the text buffer and does the
 * encoding. A malformed handle, a line break in a text or an unknown record type ends in
 * std::invalid_argument, and no text is returned. The listing goes through Dump and shares none of
 * this.
 */
#include "libs/samples/drawing_writer.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/win/strings.h"

namespace samples {
namespace {

// Reads a handle as hexadecimal in either case, with at most 16 digits so that the value fits 64
// bits: "1F" gives 1 * 16 + 15 = 31. An empty text throws, so callers test for it first where a
// handle may be absent.
uint64_t HandleValue(const std::wstring& h) {
    if (h.empty() || h.size() > 16) throw std::invalid_argument("bad handle");
    uint64_t v = 0;
    for (wchar_t c : h) {
        int d = c >= L'0' && c <= L'9'   ? c - L'0'
                : c >= L'A' && c <= L'F' ? c - L'A' + 10
                : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                         : -1;
        if (d < 0) throw std::invalid_argument("handle is not hexadecimal");
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

// Writes upper case without leading zeros, so a handle that went through HandleValue has one
// spelling: "00ab" comes out as "AB". The longest value takes 16 digits and a null.
std::string Hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Windows-1252 for 0x80..0x9F.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Collects the drawing in memory as pairs of group code and value. The options are read in the
// constructor only; eol_ points at a string literal, so it does not depend on their lifetime.
class Out {
public:
    // Versions are compared as text, which orders names of the form "AC" and four digits: "AC1015"
    // selects code page text and "AC1032" selects UTF-8, which DXF files use from AC1021 on.
    explicit Out(const WriterOptions& o)
        : utf8_(o.version >= "AC1021"), eol_(o.crlf ? "\r\n" : "\n") {}

    // Writes the code right-aligned to three characters on one line and the value on the next. The
    // value goes in as it stands, with neither encoding nor a test for line breaks, so text from
    // the model belongs in T.
    void G(int code, std::string_view value) {
        char buf[16];
        snprintf(buf, sizeof buf, "%3d", code);
        text_ += buf;
        text_ += eol_;
        text_ += value;
        text_ += eol_;
    }
    void T(int code, const std::wstring& value) { G(code, Encode(value)); }
    void R(int code, double v) {
        char buf[40];
        // 17 significant digits are enough for a double to read back as the same value; 2.5 is
        // still written as "2.5".
        snprintf(buf, sizeof buf, "%.17g", v);
        G(code, buf);
    }
    void H(const std::wstring& hdl) {
        // An empty handle leaves the group out; anything else has to parse, or HandleValue throws.
        if (!hdl.empty()) G(5, Hex(HandleValue(hdl)));
    }

    // Works in two passes: the first rejects line breaks and escapes backslashes, the second turns
    // the wide text into bytes. The order matters, because the second pass writes escapes of its
    // own, and these must not be escaped again.
    std::string Encode(const std::wstring& s) const {
        std::wstring w;
        for (size_t i = 0; i < s.size(); ++i) {
            wchar_t c = s[i];
            // A value takes exactly one line of the drawing. After a break inside it, a reader
            // would take the rest for the next group code.
            if (c == L'\n' || c == L'\r') throw std::invalid_argument("line break in a text");
            // A backslash that would read as an escape is written as an escape itself.
            if (c == L'\\' && i + 2 < s.size() && (s[i + 1] == L'U' || s[i + 1] == L'u') &&
                s[i + 2] == L'+') {
                // Only the backslash is replaced; the "U+" behind it is copied in the next rounds.
                // The text \U+0041 becomes \U+005CU+0041 and so reads back as those characters and
                // not as "A".
                w += L"\\U+005C";
                continue;
            }
            w += c;
        }
        if (utf8_) return win::ToUtf8(w);
        std::string out;
        for (wchar_t c : w) {
            // ASCII and 0xA0 to 0xFF have the same numbers in Windows-1252 and in Unicode, so they
            // go out as one byte. 0x80 to 0x9F must go through the table, since the code page
            // holds other characters there.
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                out.push_back(static_cast<char>(c));
                continue;
            }
            int byte = -1;
            for (int k = 0; k < 32; ++k) {
                // The index gives the byte: the euro sign, U+20AC, is entry 0 and becomes 0x80. A
                // zero entry marks a byte without a character.
                if (kCp1252High[k] != 0 && kCp1252High[k] == c) byte = 0x80 + k;
            }
            if (byte >= 0) {
                out.push_back(static_cast<char>(byte));
            } else {
                char buf[16];
                // A character outside the code page becomes an escape with four hexadecimal
                // digits, such as \U+03B1 for a Greek alpha. Where wchar_t is UTF-16, a character
                // above U+FFFF gives two escapes, one for each surrogate.
                snprintf(buf, sizeof buf, "\\U+%04X", static_cast<unsigned>(c) & 0xFFFF);
                out += buf;
            }
        }
        return out;
    }

    // Hands out the buffer itself and not a copy, which lets Run move it away at the end.
    std::string& text() { return text_; }

private:
    bool utf8_;
    const char* eol_;
    std::string text_;
};

// QOR_EC extended data being put together.
class X {
public:
    // The first token names the kind of record, so a reader knows it before the fields arrive.
    // Handles are checked as they are added, but texts only in WriteTo, where Encode may still
    // throw.
    explicit X(const char* kind) { Tok(1000, kind); }
    // Leaves out name and value together when the value is empty, so a missing name stands for an
    // empty text and a name is not left without its value.
    void Text(const char* name, const std::wstring& v) {
        if (v.empty()) return;
        Tok(1000, name);
        toks_.emplace_back(1000, v);
    }
    // Keeps the pair even when the value is empty, for places where the name itself carries
    // information, such as an attribute that exists without a value.
    void TextAlways(const std::wstring& name, const std::wstring& v) {
        toks_.emplace_back(1000, name);
        toks_.emplace_back(1000, v);
    }
    // Zero is left out and therefore reads the same as absent. IntAlways serves numbers for which
    // zero has to be visible.
    void Int(const char* name, long v) {
        if (v == 0) return;
        Tok(1000, name);
        // Group 1070 holds a signed 16-bit integer and 1071 a 32-bit one: 32767 goes out under
        // 1070, 32768 under 1071.
        Tok(v >= -32768 && v <= 32767 ? 1070 : 1071, std::to_string(v).c_str());
    }
    void IntAlways(const char* name, long v) {
        Tok(1000, name);
        Tok(v >= -32768 && v <= 32767 ? 1070 : 1071, std::to_string(v).c_str());
    }
    void Handle(const char* name, const std::wstring& h) {
        if (h.empty()) return;
        Tok(1000, name);
        // Group 1005 is the extended data code for a handle. The value is normalised in the same
        // way as in Out::H, so a reference and the entity it points to are spelled alike.
        Tok(1005, Hex(HandleValue(h)).c_str());
    }
    // A group is an opening brace followed by its name. Groups may nest, and DXF expects the
    // braces to balance; nothing here counts them, so each Open needs its Close in the caller.
    void Open(const char* name) {
        Tok(1002, "{");
        Tok(1000, name);
    }
    void Close() { Tok(1002, "}"); }
    // An empty list gives no group at all. In a group the pairs keep their order, and duplicate
    // names and empty values stay.
    void Pairs(const char* group, const QorEcPairs& pairs) {
        if (pairs.empty()) return;
        Open(group);
        for (const auto& [n, v] : pairs) TextAlways(n, v);
        Close();
    }
    void WriteTo(Out& out) const {
        // The application name has to come first, since the tokens behind it are attributed to
        // that application. Call WriteTo after the last ordinary group of an entity.
        out.G(1001, "QOR_EC");
        for (const auto& [code, v] : toks_) out.T(code, v);
    }

private:
    void Tok(int code, const char* v) { toks_.emplace_back(code, win::FromUtf8(v)); }
    std::vector<std::pair<int, std::wstring>> toks_;
};

// One attribute waiting to be written by Insert. The position stays at the origin unless the
// caller gives one, as WriteComponent does for connection points.
struct Attr {
    std::wstring tag, value, hdl;
    double x = 0, y = 0, z = 0;
};

// Refers to the model and the options without copying them, so both must outlive it. It is good
// for one Run, because the handle counter, typedHandles_ and the buffer all carry state from step
// to step.
class Writer {
public:
    Writer(QorEcDatabase& m, const WriterOptions& o) : m_(m), o_(o), out_(o) {}
    std::string Run();

private:
    // Handles are given out in the order of the calls, so moving a call changes the handles in the
    // drawing. Run calls NoteAll before the first one; otherwise a new handle could equal one that
    // turns up later in the model.
    std::wstring NewHandle() {
        wchar_t buf[24];
        swprintf(buf, 24, L"%llX", static_cast<unsigned long long>(next_++));
        return buf;
    }
    void Note(const std::wstring& h) {
        // With next_ at 0x100, the handle "2F0" moves it to 0x2F1, while "1A" leaves it alone. The
        // counter only grows.
        if (!h.empty()) next_ = std::max(next_, HandleValue(h) + 1);
    }
    void NoteAll();
    // An empty value adds no attribute and uses up no handle. Callers that need an attribute with
    // an empty value, or with a handle from the model, push an Attr themselves.
    void A(std::vector<Attr>& list, const char* tag, const std::wstring& v) {
        if (!v.empty()) list.push_back(Attr{win::FromUtf8(tag), v, NewHandle()});
    }
    // Tags count from 1, and empty elements are skipped without renumbering: with only the first
    // and third text filled, the tags are DESC1 and DESC3, so the position survives.
    template <size_t N>
    void Arr(std::vector<Attr>& list, const char* prefix, const std::array<std::wstring, N>& a) {
        for (size_t i = 0; i < N; ++i) {
            A(list, (std::string(prefix) + std::to_string(i + 1)).c_str(), a[i]);
        }
    }
    void Insert(const std::wstring& block, const std::wstring& hdl, const std::vector<Attr>& attrs,
                const X* x);
    void WriteTyped();
    void WriteComponent(QorEcComponent& c);
    template <class T>
    void TerminalParts(X& x, const T& t);
    void WriteWdata(X& x, const QorEcWdataRecord& r);

    QorEcDatabase& m_;
    const WriterOptions& o_;
    Out out_;
    uint64_t next_ = 0x100;
    // Filled by the typed loop of WriteTyped and read by its loop over plain inserts.
    std::set<std::wstring> typedHandles_;
};

// Visits the list records, the title and panel blocks, wire types, definitions, wire segments and
// links. It parses handles and writes nothing, so a malformed one among them throws before any
// output is built.
void Writer::NoteAll() {
    for (int k = kEcFirstListKind; k <= kEcLastListKind; ++k) {
        for (auto& r : m_.records(k)) {
            if (!r) continue;
            Note(r->hdl);
            // These casts reach handles that sit inside a record: the attributes of a plain insert
            // and the connection points of pins and PLC records. They are written later as handles
            // of ATTRIB entities.
            if (auto* ins = dynamic_cast<QorEcInsert*>(r.get())) {
                for (auto& a : ins->attributes) Note(a.hdl);
            }
            if (auto* p = dynamic_cast<QorEcCompPin*>(r.get())) Note(p->xtermHdl);
            if (auto* p = dynamic_cast<QorEcPlcConn*>(r.get())) Note(p->xtermHdl);
        }
    }
    Note(m_.getMBlk().hdl);
    for (auto& a : m_.getMBlk().attributes) Note(a.hdl);
    Note(m_.getPnlBlk().hdl);
    for (auto& w : m_.getWireTypes()) Note(w->hdl);
    for (auto& d : m_.getNodInfo()) Note(d->hdl);
    for (auto& n : m_.getWireNets()) {
        for (auto& s : n->segments) Note(s->hdl);
    }
    for (auto& l : m_.getLinks()) Note(l->hdl);
}

// Writes an insert at the origin in the order DXF requires: its own groups, its extended data, the
// attributes, then SEQEND. x may be null, for an insert without QOR_EC data.
void Writer::Insert(const std::wstring& block, const std::wstring& hdl,
                    const std::vector<Attr>& attrs, const X* x) {
    out_.G(0, "INSERT");
    out_.H(hdl);
    out_.G(8, "0");
    // Group 66 announces that attributes follow and that a SEQEND ends them. Both places use the
    // same test, so the announcement and the end marker appear together or not at all.
    if (!attrs.empty()) out_.G(66, "1");
    // An insert has to name a block, so a record without one goes out under the name BLOCK.
    out_.T(2, block.empty() ? L"BLOCK" : block);
    out_.R(10, 0);
    out_.R(20, 0);
    out_.R(30, 0);
    // Extended data belongs to the entity being written. Behind the first ATTRIB it would attach
    // to that attribute and no longer to the insert.
    if (x) x->WriteTo(out_);
    for (const Attr& a : attrs) {
        out_.G(0, "ATTRIB");
        out_.H(a.hdl);
        out_.G(8, "0");
        out_.R(10, a.x);
        out_.R(20, a.y);
        out_.R(30, a.z);
        out_.R(40, 2.5);
        out_.T(1, a.value);
        out_.T(2, a.tag);
        out_.G(70, "0");
    }
    if (!attrs.empty()) {
        out_.G(0, "SEQEND");
        // SEQEND has a handle of its own. It is drawn here, after those of the attributes, because
        // the callers have built their lists by now.
        out_.H(NewHandle());
        out_.G(8, "0");
    }
}

// Builds one insert from a component and the pin records that share its handle. Texts of the
// component become attributes; numbers, flags, pairs and pin data become extended data. Handles
// are matched as text, so "1f" and "1F" count as different.
void Writer::WriteComponent(QorEcComponent& c) {
    std::vector<Attr> at;
    A(at, "FAMILY", c.family);
    A(at, "TAGNAME", c.tag);
    Arr(at, "DESC", c.desc);
    A(at, "REF", c.ref);
    A(at, "MFG", c.mfg);
    A(at, "CAT", c.cat);
    A(at, "ASSYCODE", c.assycode);
    A(at, "MAXNO", c.maxno);
    A(at, "MAXNC", c.maxnc);
    A(at, "MAXNONC", c.maxnonc);
    A(at, "CONTACT", c.contact);
    A(at, "INST", c.inst);
    A(at, "LOC", c.loc);
    Arr(at, "RATING", c.rating);
    A(at, "CATEGORY", c.category);
    A(at, "CNT", c.cnt);
    A(at, "UM", c.um);
    A(at, "XQBLKNAM", c.xqblknam);
    A(at, "ITEM", c.item);
    A(at, "MAXTYPE4", c.maxtype4);
    A(at, "XQTAGALT", c.xqtagalt);
    A(at, "XQTYPE", c.xqtype);
    A(at, "XREFFLAG", c.xrefflag);
    A(at, "COILPINS", c.coilpins);
    // The first pin list with the component's handle is taken and the search ends, so an insert
    // has at most one PINLIST. It is pushed directly and not through A, which keeps an empty list
    // as an empty attribute.
    for (auto& r : m_.records(kEcPinLists)) {
        auto* p = dynamic_cast<QorEcPin*>(r.get());
        if (p && p->hdl == c.hdl) {
            at.push_back(Attr{L"PINLIST", p->pinlist, NewHandle()});
            break;
        }
    }
    X x("COMP");
    x.Int("PAR1_CHLD2", c.par1Chld2);
    x.Int("FLAGS", c.flags);
    x.Int("OWNTAG", c.ownTag);
    x.Handle("NODHDL", c.nodHdl);
    x.Pairs("ATTS", c.attPairs);
    x.Pairs("PROPS", c.propPairs);
    // Counts the pins that have a connection point, not all pins: when the first and third pin
    // have one, their tags are X1TERM and X2TERM.
    int n = 0;
    for (auto& r : m_.records(kEcCompPins)) {
        auto* p = dynamic_cast<QorEcCompPin*>(r.get());
        // The pins of all components share one list, and the handle picks out those of this one.
        // Each component scans the whole list, so the work grows with components times pins.
        if (!p || p->hdl != c.hdl) continue;
        x.Open("PIN");
        x.Text("TERM", p->term);
        x.Text("TERMDESC", p->termdesc);
        x.Text("WIRENO", p->wireno);
        x.Text("TERMCODE", p->termcode);
        x.Text("CATEGORY", p->category);
        x.Text("XPIN", p->xpin);
        x.Text("XTERMDATA", p->xtermData);
        if (!p->xtermHdl.empty()) {
            std::wstring tag = L"X" + std::to_wstring(++n) + L"TERM";
            // The connection point becomes an attribute with the handle and position from the
            // model and an empty value. A would drop it for the empty value and would not take the
            // handle.
            at.push_back(Attr{tag, L"", p->xtermHdl, p->xtermX, p->xtermY, p->xtermZ});
            // Ties the PIN group to that attribute by its tag, since the group itself holds
            // neither the handle nor the position.
            x.Text("XTERM", tag);
        }
        x.Close();
    }
    // Comes last because the pins above still add attributes, and Insert writes the list as it
    // finds it.
    Insert(c.block, c.hdl, at, &x);
}

// Shared by schematic and panel terminals; any T with these members will do. The tokens are
// appended to the caller's x, which may add more afterwards.
template <class T>
void Writer::TerminalParts(X& x, const T& t) {
    x.Int("PAR1_CHLD2", t.par1Chld2);
    x.Int("TERMFLAG", t.termFlag);
    x.Int("OWNTAG", t.ownTag);
    x.Handle("HDLPTR", t.hdlPtr);
    // Each level opens a group even when it has no pairs, so the number and order of the levels
    // can be read back. Pairs would leave an empty level out and shift those behind it.
    for (const QorEcPairs& level : t.levels) {
        x.Open("LEVEL");
        for (const auto& [n, v] : level) x.TextAlways(n, v);
        x.Close();
    }
    // One group for each jumper, also when its texts are empty; inside the group the empty texts
    // are left out.
    for (const QorEcJumper& j : t.jumpers) {
        x.Open("JUMPER");
        x.Text("JUMPER_ID", j.id);
        x.Text("MFG", j.mfg);
        x.Text("CAT", j.cat);
        x.Text("ASSYCODE", j.assycode);
        x.Text("ITEM", j.item);
        x.Text("CNT", j.cnt);
        x.Text("XQBLKNAM", j.xqblknam);
        x.Text("ISINTJUMP", j.isIntJump);
        x.Text("LNUMBER", j.lnumber);
        x.Close();
    }
}

// Works in two halves: the typed records in the order of their kinds, then the plain inserts. The
// second half relies on typedHandles_, which is complete only when the first has ended.
void Writer::WriteTyped() {
    // Pins and pin lists must belong to a component of the model.
    std::set<std::wstring> components;
    for (auto& r : m_.records(kEcComponents)) {
        if (r) components.insert(r->hdl);
    }
    // Pins and pin lists are written from within WriteComponent only. One without a component
    // would be missing from the drawing with no sign of it, so it is turned into an exception.
    for (int k : {kEcPinLists, kEcCompPins}) {
        for (auto& r : m_.records(k)) {
            if (r && !components.count(r->hdl)) {
                throw std::invalid_argument("a pin or pin list without its component");
            }
        }
    }
    for (int kind = kEcFirstListKind; kind <= kEcLastListKind; ++kind) {
        // The first two kinds go out inside their component, and the plain inserts wait for the
        // loop below.
        if (kind == kEcPinLists || kind == kEcCompPins || kind == kEcBlockInserts) continue;
        for (auto& rec : m_.records(kind)) {
            if (!rec) continue;
            typedHandles_.insert(rec->hdl);
            std::vector<Attr> at;
            // The run-time type selects the branch, not the list the record sits in, and the first
            // cast that succeeds decides. The branches below share one pattern: fill the
            // attributes, name the kind in an X, add its numbers and handles, then call Insert.
            if (auto* c = dynamic_cast<QorEcComponent*>(rec.get())) {
                WriteComponent(*c);
            } else if (auto* r = dynamic_cast<QorEcSwitchPos*>(rec.get())) {
                A(at, "TAGNAME", r->tag);
                A(at, "INST", r->inst);
                A(at, "LOC", r->loc);
                A(at, "CATEGORY", r->category);
                Arr(at, "POS", r->pos);
                X x("SWPOS");
                x.Int("PAR1_CHLD2", r->par1Chld2);
                x.Int("OWNTAG", r->ownTag);
                // The block name is fixed here, as for several kinds below, while components,
                // terminals and panel records bring their own.
                Insert(L"HSS1", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcConduit*>(rec.get())) {
                A(at, "TAGNAME", r->tag);
                A(at, "SIZE", r->size);
                A(at, "MFG", r->mfg);
                A(at, "CAT", r->cat);
                A(at, "ASSYCODE", r->assycode);
                Arr(at, "DESC", r->desc);
                X x("CONDUIT");
                x.Int("OWNTAG", r->ownTag);
                Insert(L"CONDUIT", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcTerminal*>(rec.get())) {
                A(at, "TAGSTRIP", r->tag);
                A(at, "TERM", r->term);
                A(at, "WIRENO", r->wireno);
                A(at, "INST", r->inst);
                A(at, "LOC", r->loc);
                A(at, "REF", r->ref);
                A(at, "MFG", r->mfg);
                A(at, "CAT", r->cat);
                A(at, "ASSYCODE", r->assycode);
                A(at, "CNT", r->cnt);
                A(at, "UM", r->um);
                A(at, "XQBLKNAM", r->xqblknam);
                A(at, "ITEM", r->item);
                Arr(at, "DESC", r->desc);
                Arr(at, "RATING", r->rating);
                A(at, "STRIPSEQ", r->stripseq);
                A(at, "LINKTERM", r->linkterm);
                A(at, "WIRESEQ2", r->wireseq2);
                A(at, "XQTYPE", r->xqtype);
                A(at, "LNUMBER", r->lnumber);
                A(at, "LTOTAL", r->ltotal);
                X x("TERM");
                // Goes into x before Insert, which flushes x ahead of the attributes.
                TerminalParts(x, *r);
                Insert(r->block, r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcSig*>(rec.get())) {
                A(at, "WIRENO", r->wireno);
                A(at, "SIGCODE", r->sigcode);
                A(at, "REF", r->ref);
                A(at, "ATTPROMPT", r->attprompt);
                A(at, "DESC1", r->desc1);
                X x("SIG");
                // Int omits zero, so a signal with type code 0 carries nothing but the word SIG.
                x.Int("TYP", r->typeCode);
                Insert(L"HA1S1", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcPanelTerminal*>(rec.get())) {
                A(at, "TAGSTRIP", r->tag);
                A(at, "TERM", r->term);
                A(at, "WIRENO", r->wireno);
                A(at, "REF", r->ref);
                A(at, "MFG", r->mfg);
                A(at, "CAT", r->cat);
                A(at, "ASSYCODE", r->assycode);
                A(at, "CNT", r->cnt);
                A(at, "UM", r->um);
                A(at, "INST", r->inst);
                A(at, "LOC", r->loc);
                A(at, "MOUNT", r->mount);
                A(at, "GROUPWITH", r->groupwith);
                A(at, "XQBLKNAM", r->xqblknam);
                A(at, "ITEM", r->item);
                A(at, "CATEGORY", r->category);
                Arr(at, "DESC", r->desc);
                Arr(at, "RATING", r->rating);
                A(at, "LINKTERM", r->linkterm);
                A(at, "LTOTAL", r->ltotal);
                A(at, "STRIPSEQ", r->stripseq);
                A(at, "XQLEV", r->level);
                X x("PNLTERM");
                TerminalParts(x, *r);
                // The level and jumper groups are closed by now, so FLAGS stands beside them and
                // not inside one.
                x.Int("FLAGS", r->flags);
                Insert(r->block, r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcPanel*>(rec.get())) {
                A(at, "TAGNAME", r->tag);
                Arr(at, "DESC", r->desc);
                A(at, "REF", r->ref);
                A(at, "MFG", r->mfg);
                A(at, "CAT", r->cat);
                A(at, "ASSYCODE", r->assycode);
                A(at, "CNT", r->cnt);
                A(at, "UM", r->um);
                A(at, "INST", r->inst);
                A(at, "LOC", r->loc);
                A(at, "MOUNT", r->mount);
                A(at, "GROUPWITH", r->groupwith);
                A(at, "XQBLKNAM", r->xqblknam);
                Arr(at, "RATING", r->rating);
                A(at, "ITEM", r->item);
                A(at, "XQLEV", r->level);
                X x("PNLCOMP");
                x.Int("PAR1_CHLD2", r->par1Chld2);
                x.Int("FLAGS", r->flags);
                x.Int("KIND", r->kindValue);
                x.Int("OWNTAG", r->ownTag);
                Insert(r->block, r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcLadder*>(rec.get())) {
                A(at, "REFBEG", r->refBeg);
                X x("LADDER");
                x.Int("RUNGS", r->rungs);
                Insert(L"LADDER", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcWireNo*>(rec.get())) {
                A(at, "WIRENO", r->wireno);
                for (int i = 0; i < 10; ++i) {
                    char tag[24];
                    // Two digits with a leading zero: index 0 gives W01USER and index 9 gives
                    // W10USER. A skips empty entries, and the number in the tag still tells the
                    // position.
                    snprintf(tag, sizeof tag, "W%02dUSER", i + 1);
                    A(at, tag, r->user[i]);
                }
                X x("WIRENO");
                x.Int("FLAGS", r->flags);
                x.Handle("NODHDL", r->nodHdl);
                x.Pairs("ATTS", r->attPairs);
                x.Pairs("PROPS", r->propPairs);
                Insert(L"WIRENO", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcTableReport*>(rec.get())) {
                A(at, "TYPE", r->type);
                A(at, "SET_FILE", r->setFile);
                A(at, "SECTION", r->section);
                A(at, "PROJECT", r->project);
                A(at, "IMPORT", r->importValue);
                A(at, "SETTINGS", r->settings);
                A(at, "TOGGLES", r->toggles);
                A(at, "COLWIDS", r->colwids);
                Arr(at, "TITLE", r->titles);
                // Holds the kind and nothing else, since the values of a report are all
                // attributes. Without it the insert would look like a plain one.
                X x("TABREPORT");
                Insert(L"TABREPORT", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcUser*>(rec.get())) {
                A(at, "SUFFIX", r->suffix);
                A(at, "DATA", r->data);
                X x("USER");
                Insert(L"USER", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcPlcConn*>(rec.get())) {
                A(at, "TAGNAME", r->tag);
                A(at, "ADDR", r->addr);
                A(at, "TERM", r->term);
                A(at, "TERMDESC", r->termdesc);
                // These tags count by letter, so Arr cannot build them. The array and the loop
                // bound have to change together.
                const char* letters[] = {"DESCA", "DESCB", "DESCC", "DESCD", "DESCE"};
                for (int i = 0; i < 5; ++i) A(at, letters[i], r->descs[i]);
                A(at, "REF", r->ref);
                A(at, "WIRENO", r->wireno);
                A(at, "INST", r->inst);
                A(at, "LOC", r->loc);
                A(at, "MFG", r->mfg);
                A(at, "CAT", r->cat);
                A(at, "ASSYCODE", r->assycode);
                A(at, "LINE1", r->line1);
                A(at, "LINE2", r->line2);
                A(at, "TERMCODE", r->termcode);
                A(at, "CATEGORY", r->category);
                A(at, "DESC", r->desc);
                X x("PLCIO");
                x.Int("OWNTAG", r->ownTag);
                if (!r->xtermHdl.empty()) {
                    // Follows the scheme for component pins, but a PLC record has a single
                    // connection point, so the number is fixed at 1. No position is passed, which
                    // leaves it at the origin.
                    at.push_back(Attr{L"X1TERM", L"", r->xtermHdl});
                    x.Text("XTERM", L"X1TERM");
                }
                Insert(L"PLCIO_A", r->hdl, at, &x);
            } else if (auto* r = dynamic_cast<QorEcCircuit*>(rec.get())) {
                A(at, "CIRCSELECT", r->circselect);
                A(at, "CIRCPARAMS", r->circparams);
                A(at, "CIRCPARAMS2", r->circparams2);
                A(at, "CIRCCODES", r->circcodes);
                X x("CIRCUIT");
                Insert(L"CIRCUIT", r->hdl, at, &x);
            } else {
                // A new record type needs a branch of its own above. Until it has one, writing
                // fails as a whole and does not drop the record.
                throw std::invalid_argument("a record the writer does not know");
            }
        }
    }
    // Plain block inserts.
    for (auto& rec : m_.records(kEcBlockInserts)) {
        auto* ins = dynamic_cast<QorEcInsert*>(rec.get());
        // Skips null entries, other types and inserts whose handle a typed record has already
        // used. Writing such an insert again would put the same handle into the drawing twice.
        if (!ins || typedHandles_.count(ins->hdl)) continue;
        // The title and panel blocks are handled by Run before this method is called, so their
        // inserts are left out here.
        if (ins->hdl == m_.getMBlk().hdl || ins->hdl == m_.getPnlBlk().hdl) continue;
        std::vector<Attr> at;
        // Copies the attributes directly, which keeps empty values and the handles of the model.
        for (const auto& a : ins->attributes) at.push_back(Attr{a.tag, a.value, a.hdl});
        Insert(ins->blockName, ins->hdl, at, nullptr);
    }
}

// Writes a record and then, by recursion, its children as groups nested in its own WDATA group.
// The braces alone express the tree; no depth or parent is written.
void Writer::WriteWdata(X& x, const QorEcWdataRecord& r) {
    x.Open("WDATA");
    x.Text("CONNECTIONS", r.connections);
    for (const auto& f : r.fields) {
        // A field opens its group even when all its parts are empty, so the number and order of
        // the fields stay readable.
        x.Open("FIELD");
        x.Handle("WNUM_HDL", f.wnumHdl);
        x.Text("TERM", f.term);
        x.Text("WIRELAY", f.wirelay);
        x.Text("WIRESEQ", f.wireseq);
        x.Handle("CABLE_HDL", f.cableHdl);
        x.Handle("COMP_HDL", f.compHdl);
        x.Text("WIRESEQ2", f.wireseq2);
        x.Close();
    }
    // Children must come before the closing brace. Behind it they would read as siblings of this
    // record.
    for (const auto& c : r.children) {
        if (c) WriteWdata(x, *c);
    }
    x.Close();
}

// Writes the sections in the order DXF sets: the optional HEADER, then TABLES, BLOCKS and
// ENTITIES, and EOF at the end.
std::string Writer::Run() {
    NoteAll();
    if (o_.header) {
        out_.G(0, "SECTION");
        out_.G(2, "HEADER");
        out_.G(9, "$ACADVER");
        // $ACADVER tells a reader which encoding to expect. Out chose the encoding from the same
        // option, so the two agree.
        out_.G(1, o_.version);
        out_.G(0, "ENDSEC");
    }
    // Wire types as layers.
    out_.G(0, "SECTION");
    out_.G(2, "TABLES");
    out_.G(0, "TABLE");
    out_.G(2, "LAYER");
    out_.G(70, std::to_string(m_.getWireTypes().size()));
    for (auto& w : m_.getWireTypes()) {
        out_.G(0, "LAYER");
        out_.H(w->hdl);
        // The first text becomes the name of the layer; the remaining four travel in its extended
        // data.
        out_.T(2, w->texts[0]);
        out_.G(70, "0");
        out_.G(62, "7");
        out_.G(6, "CONTINUOUS");
        X x("WIRETYPE");
        x.Text("WIRECOLOR", w->texts[1]);
        x.Text("WIRESIZE", w->texts[2]);
        x.Text("TYPE", w->texts[3]);
        x.Text("FLAG", w->texts[4]);
        for (const auto& [number, value] : w->users) {
            x.Open("USER");
            // Int would drop a number of 0 and leave the VALUE behind it without a number.
            x.IntAlways("NUMBER", number);
            x.Text("VALUE", value);
            x.Close();
        }
        x.WriteTo(out_);
    }
    out_.G(0, "ENDTAB");
    out_.G(0, "ENDSEC");

    // 3D definitions as blocks.
    out_.G(0, "SECTION");
    out_.G(2, "BLOCKS");
    for (auto& d : m_.getNodInfo()) {
        out_.G(0, "BLOCK");
        out_.H(d->hdl);
        out_.G(8, "0");
        // A block has to have a name, so an unnamed definition is called DEF. The NAME entry below
        // holds the actual text even when it is empty, which tells an unnamed definition from one
        // really called DEF.
        out_.T(2, d->name.empty() ? L"DEF" : d->name);
        out_.G(70, "0");
        out_.R(10, 0);
        out_.R(20, 0);
        out_.R(30, 0);
        X x("DEF");
        x.TextAlways(L"NAME", d->name);
        x.Text("KEYWORD", d->keyword);
        x.Text("TYPE", d->type);
        x.Pairs("ATTS", d->attPairs);
        x.Pairs("PROPS", d->propPairs);
        x.WriteTo(out_);
        out_.G(0, "ENDBLK");
        out_.H(NewHandle());
        out_.G(8, "0");
    }
    out_.G(0, "ENDSEC");

    out_.G(0, "SECTION");
    out_.G(2, "ENTITIES");
    const QorEcMblk& mb = m_.getMBlk();
    // A title block equal to a default-constructed one counts as absent and gives no insert.
    if (!(mb == QorEcMblk())) {
        std::vector<Attr> at;
        for (const auto& a : mb.attributes) at.push_back(Attr{a.tag, a.value, a.hdl});
        // Adds an attribute for a field of the title block only when the field has a value and the
        // model's attribute list lacks the tag. An attribute already there wins even if its value
        // differs: with SH in the list, mb.sheet is not written.
        auto missing = [&](const wchar_t* tag, const std::wstring& v) {
            if (v.empty()) return;
            for (const auto& a : mb.attributes) {
                if (a.tag == tag) return;
            }
            at.push_back(Attr{tag, v, NewHandle()});
        };
        missing(L"SH", mb.sheet);
        missing(L"SHDWGNAM", mb.sheetDwgName);
        missing(L"IEC_P", mb.iecProject);
        missing(L"IEC_I", mb.iecInstallation);
        missing(L"IEC_L", mb.iecLocation);
        missing(L"ALTXREFFMT", mb.altXrefFormat);
        X x("MBLK");
        Insert(L"TITLE", mb.hdl, at, &x);
    }
    const QorEcPblk& pb = m_.getPnlBlk();
    if (!(pb == QorEcPblk())) {
        std::vector<Attr> at;
        // A skips empty values, so a panel block with nothing but a level gives a single XQLEV
        // attribute.
        A(at, "XQLEV", pb.level);
        A(at, "PNL_X", pb.x);
        A(at, "PNL_Y", pb.y);
        A(at, "PNL_Z", pb.z);
        X x("PBLK");
        Insert(L"PANEL", pb.hdl, at, &x);
    }
    WriteTyped();

    // A net is written as its segments, one LINE each; its own handle and number do not appear in
    // the drawing.
    for (auto& net : m_.getWireNets()) {
        for (auto& s : net->segments) {
            out_.G(0, "LINE");
            out_.H(s->hdl);
            // A segment without a layer goes to layer 0, which a DXF drawing has by default.
            out_.T(8, s->layName.empty() ? L"0" : s->layName);
            out_.R(10, s->startX);
            out_.R(20, s->startY);
            out_.R(30, s->startZ);
            out_.R(11, s->endX);
            out_.R(21, s->endY);
            out_.R(31, s->endZ);
            X x("WIRE");
            x.Text("WIRENO", s->wireno);
            x.Handle("WIRENOHDL", s->wirenoHdl);
            for (auto& c : s->connections) {
                // One group for each connection, in order. Empty handles and an end number of 0
                // are left out of it, so an absent END means 0.
                x.Open("CONN");
                x.Handle("CONNHDL", c->hdl);
                x.Handle("XTERMHDL", c->xtermHdl);
                x.Int("END", c->endNumber);
                x.Close();
            }
            x.WriteTo(out_);
        }
    }
    for (auto& obj : m_.getLinks()) {
        auto* link = dynamic_cast<QorEcLink*>(obj.get());
        // Objects in this list that are not links are passed over.
        if (!link) continue;
        out_.G(0, "LINE");
        out_.H(link->hdl);
        out_.G(8, "LINKS");
        // The line has no extent. It is there to carry the list of points in its extended data.
        for (int c : {10, 20, 30, 11, 21, 31}) out_.R(c, 0);
        X x("LINK");
        for (const auto& p : link->points) {
            // Handle writes nothing for an empty handle, and the next line then puts a PT with an
            // empty text in its place. Exactly one PT comes out for each point, so the position in
            // the list is kept.
            x.Handle("PT", p.hdl);
            if (p.hdl.empty()) x.TextAlways(L"PT", L"");
        }
        x.WriteTo(out_);
    }
    if (!m_.getWdata().empty()) {
        // A single POINT carries the wire data of all records. It takes the handle of the first
        // record, or a new one when that record is null or has no handle.
        std::wstring carrier = m_.getWdata().front() ? m_.getWdata().front()->hdl : L"";
        out_.G(0, "POINT");
        out_.H(carrier.empty() ? NewHandle() : carrier);
        out_.G(8, "0");
        for (int c : {10, 20, 30}) out_.R(c, 0);
        X x("FROMTO");
        for (auto& r : m_.getWdata()) {
            if (r) WriteWdata(x, *r);
        }
        x.WriteTo(out_);
    }
    out_.G(0, "ENDSEC");
    out_.G(0, "EOF");
    // text() returns a reference, so without the move the whole drawing would be copied. The
    // buffer is spent afterwards.
    return std::move(out_.text());
}

// ---------------------------------------------------------------------------------------------

class Dump {
public:
    // Prints one line for each value, also for an empty one, as in "tag=". Records of the same
    // type therefore show the same plain fields, which makes two dumps easy to compare line by
    // line. Nothing is escaped.
    void V(const char* name, const std::wstring& v) {
        out += win::FromUtf8(name);
        out += L"=";
        out += v;
        out += L"\n";
    }
    // Prints six decimals: 1.5 becomes 1.500000, and a difference smaller than that does not show,
    // although the drawing itself holds 17 digits.
    void N(const char* name, double v) {
        wchar_t buf[64];
        swprintf(buf, 64, L"%.6f", v);
        V(name, buf);
    }
    void I(const char* name, long v) { V(name, std::to_wstring(v)); }
    // Numbers the elements from 1 as Writer::Arr does, but prints the empty ones too.
    template <size_t K>
    void Arr(const char* name, const std::array<std::wstring, K>& a) {
        for (size_t i = 0; i < K; ++i) V((std::string(name) + std::to_string(i + 1)).c_str(), a[i]);
    }
    void P(const char* name, const QorEcPairs& pairs) {
        // All pairs of a list share one name, so their order is kept by the order of the lines:
        // "att=SIZE -> 4". An empty list prints nothing.
        for (const auto& [n, v] : pairs) V(name, n + L" -> " + v);
    }
    // Opens a record with a line such as "[component 1F]". The handle appears as the model spells
    // it, not normalised as in the drawing.
    void Head(const wchar_t* what, const std::wstring& hdl) {
        out += L"[";
        out += what;
        out += L" ";
        out += hdl;
        out += L"]\n";
    }
    // totalLevels() bounds the index into levels, so it must not exceed the number of elements
    // there. As the count is printed first, a level without pairs still shows.
    template <class T>
    void Levels(const T& t) {
        I("levels", t.totalLevels());
        for (int l = 0; l < t.totalLevels(); ++l)
            P(("level" + std::to_string(l + 1)).c_str(), t.levels[l]);
        for (const auto& j : t.jumpers) {
            // The nine texts keep fixed places between the bars; an empty one leaves two bars side
            // by side.
            V("jumper", j.id + L"|" + j.mfg + L"|" + j.cat + L"|" + j.assycode + L"|" + j.item +
                            L"|" + j.cnt + L"|" + j.xqblknam + L"|" + j.isIntJump + L"|" + j.lnumber);
        }
    }
    // The number in the heading is the only sign of nesting, as lines are not indented: wdata1 is
    // a top record and wdata2 its child. A record is printed in full before its children.
    void Wdata(const QorEcWdataRecord& r, int depth) {
        Head((L"wdata" + std::to_wstring(depth)).c_str(), r.hdl);
        V("connections", r.connections);
        for (const auto& f : r.fields) {
            V("field", f.wnumHdl + L"|" + f.term + L"|" + f.wirelay + L"|" + f.wireseq + L"|" +
                           f.cableHdl + L"|" + f.compHdl + L"|" + f.wireseq2);
        }
        for (const auto& c : r.children) {
            if (c) Wdata(*c, depth + 1);
        }
    }
    std::wstring out;
};

}  // namespace

std::string WriteDrawing(QorEcDatabase& model, const WriterOptions& options) {
    // A new Writer for each call, so handle numbers do not carry on from an earlier drawing.
    // Exceptions from Run pass through to the caller.
    Writer w(model, options);
    return w.Run();
}

// Prints the model in a fixed order, starting with the title and panel blocks and ending with the
// wire nets. With withInserts false, the list of plain block inserts is left out as a whole; the
// other lists are not affected.
std::wstring DumpModel(QorEcDatabase& m, bool withInserts) {
    Dump d;
    const QorEcMblk& mb = m.getMBlk();
    // Both blocks are printed even when they hold only default values, in which case the drawing
    // has no insert for them.
    d.Head(L"mblk", mb.hdl);
    d.V("sheet", mb.sheet);
    d.V("sheetDwgName", mb.sheetDwgName);
    d.V("iecProject", mb.iecProject);
    d.V("iecInstallation", mb.iecInstallation);
    d.V("iecLocation", mb.iecLocation);
    d.V("altXrefFormat", mb.altXrefFormat);
    for (const auto& a : mb.attributes) d.V("attribute", a.tag + L" = " + a.value + L" @" + a.hdl);
    const QorEcPblk& pb = m.getPnlBlk();
    d.Head(L"pblk", pb.hdl);
    d.V("level", pb.level);
    d.V("x", pb.x);
    d.V("y", pb.y);
    d.V("z", pb.z);

    for (int kind = kEcFirstListKind; kind <= kEcLastListKind; ++kind) {
        if (kind == kEcBlockInserts && !withInserts) continue;
        for (auto& rec : m.records(kind)) {
            if (!rec) {
                // A null entry leaves a heading behind, so a dump shows that the list has a gap;
                // the Writer passes over it.
                d.Head(L"missing", L"");
                continue;
            }
            // Chooses by run-time type as WriteTyped does, with two differences: pins and pin
            // lists print as records of their own, and a type without a branch prints nothing
            // where the Writer throws.
            if (auto* c = dynamic_cast<QorEcComponent*>(rec.get())) {
                d.Head(L"component", c->hdl);
                d.I("par1Chld2", c->par1Chld2);
                d.I("flags", c->flags);
                d.I("ownTag", c->ownTag);
                d.V("family", c->family);
                d.V("tag", c->tag);
                d.Arr("desc", c->desc);
                d.V("ref", c->ref);
                d.V("mfg", c->mfg);
                d.V("cat", c->cat);
                d.V("assycode", c->assycode);
                d.V("maxno", c->maxno);
                d.V("maxnc", c->maxnc);
                d.V("maxnonc", c->maxnonc);
                d.V("contact", c->contact);
                d.V("inst", c->inst);
                d.V("loc", c->loc);
                d.Arr("rating", c->rating);
                d.V("block", c->block);
                d.V("category", c->category);
                d.V("cnt", c->cnt);
                d.V("um", c->um);
                d.V("xqblknam", c->xqblknam);
                d.V("item", c->item);
                d.V("maxtype4", c->maxtype4);
                d.V("xqtagalt", c->xqtagalt);
                d.V("xqtype", c->xqtype);
                d.V("xrefflag", c->xrefflag);
                d.V("coilpins", c->coilpins);
                d.V("nodHdl", c->nodHdl);
                d.P("att", c->attPairs);
                d.P("prop", c->propPairs);
            } else if (auto* r = dynamic_cast<QorEcSwitchPos*>(rec.get())) {
                d.Head(L"switchpos", r->hdl);
                d.I("par1Chld2", r->par1Chld2);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("inst", r->inst);
                d.V("loc", r->loc);
                d.V("category", r->category);
                d.Arr("pos", r->pos);
            } else if (auto* r = dynamic_cast<QorEcPin*>(rec.get())) {
                // The handle is that of the owning component, by which WriteComponent finds the
                // list; the same holds for the pins below.
                d.Head(L"pinlist", r->hdl);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("pinlist", r->pinlist);
                d.V("category", r->category);
            } else if (auto* r = dynamic_cast<QorEcCompPin*>(rec.get())) {
                d.Head(L"pin", r->hdl);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("term", r->term);
                d.V("termdesc", r->termdesc);
                d.V("wireno", r->wireno);
                d.V("termcode", r->termcode);
                d.V("category", r->category);
                d.V("xpin", r->xpin);
                d.V("xtermHdl", r->xtermHdl);
                // The position prints even without a connection handle, whereas the drawing holds
                // it only together with one.
                d.N("xtermX", r->xtermX);
                d.N("xtermY", r->xtermY);
                d.N("xtermZ", r->xtermZ);
                d.V("xtermData", r->xtermData);
            } else if (auto* r = dynamic_cast<QorEcConduit*>(rec.get())) {
                d.Head(L"conduit", r->hdl);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("size", r->size);
                d.V("mfg", r->mfg);
                d.V("cat", r->cat);
                d.V("assycode", r->assycode);
                d.Arr("desc", r->desc);
            } else if (auto* r = dynamic_cast<QorEcTerminal*>(rec.get())) {
                d.Head(L"terminal", r->hdl);
                d.I("par1Chld2", r->par1Chld2);
                d.I("termFlag", r->termFlag);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("term", r->term);
                d.V("wireno", r->wireno);
                d.V("inst", r->inst);
                d.V("loc", r->loc);
                d.V("ref", r->ref);
                d.V("mfg", r->mfg);
                d.V("cat", r->cat);
                d.V("assycode", r->assycode);
                d.V("block", r->block);
                d.V("cnt", r->cnt);
                d.V("um", r->um);
                d.V("xqblknam", r->xqblknam);
                d.V("item", r->item);
                d.Arr("desc", r->desc);
                d.Arr("rating", r->rating);
                d.V("stripseq", r->stripseq);
                d.V("linkterm", r->linkterm);
                d.V("wireseq2", r->wireseq2);
                d.V("xqtype", r->xqtype);
                d.V("lnumber", r->lnumber);
                d.V("ltotal", r->ltotal);
                d.V("hdlPtr", r->hdlPtr);
                d.Levels(*r);
            } else if (auto* r = dynamic_cast<QorEcSig*>(rec.get())) {
                d.Head(L"signal", r->hdl);
                d.I("typeCode", r->typeCode);
                d.V("wireno", r->wireno);
                d.V("sigcode", r->sigcode);
                d.V("ref", r->ref);
                d.V("attprompt", r->attprompt);
                d.V("desc1", r->desc1);
            } else if (auto* r = dynamic_cast<QorEcPanelTerminal*>(rec.get())) {
                d.Head(L"panelterminal", r->hdl);
                d.I("par1Chld2", r->par1Chld2);
                d.I("flags", r->flags);
                d.I("termFlag", r->termFlag);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("term", r->term);
                d.V("wireno", r->wireno);
                d.V("ref", r->ref);
                d.V("mfg", r->mfg);
                d.V("cat", r->cat);
                d.V("assycode", r->assycode);
                d.V("cnt", r->cnt);
                d.V("um", r->um);
                d.V("inst", r->inst);
                d.V("loc", r->loc);
                d.V("mount", r->mount);
                d.V("groupwith", r->groupwith);
                d.V("xqblknam", r->xqblknam);
                d.V("item", r->item);
                d.V("block", r->block);
                d.V("category", r->category);
                d.Arr("desc", r->desc);
                d.Arr("rating", r->rating);
                d.V("linkterm", r->linkterm);
                d.V("ltotal", r->ltotal);
                d.V("stripseq", r->stripseq);
                d.V("level", r->level);
                d.V("hdlPtr", r->hdlPtr);
                d.Levels(*r);
            } else if (auto* r = dynamic_cast<QorEcPanel*>(rec.get())) {
                d.Head(L"panel", r->hdl);
                d.I("par1Chld2", r->par1Chld2);
                d.I("flags", r->flags);
                d.I("kindValue", r->kindValue);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("ref", r->ref);
                d.V("mfg", r->mfg);
                d.V("cat", r->cat);
                d.V("assycode", r->assycode);
                d.V("cnt", r->cnt);
                d.V("um", r->um);
                d.V("inst", r->inst);
                d.V("loc", r->loc);
                d.V("mount", r->mount);
                d.V("groupwith", r->groupwith);
                d.V("xqblknam", r->xqblknam);
                d.V("item", r->item);
                d.V("block", r->block);
                d.V("level", r->level);
                d.Arr("desc", r->desc);
                d.Arr("rating", r->rating);
            } else if (auto* r = dynamic_cast<QorEcLadder*>(rec.get())) {
                d.Head(L"ladder", r->hdl);
                d.V("refBeg", r->refBeg);
                d.I("rungs", r->rungs);
            } else if (auto* r = dynamic_cast<QorEcWireNo*>(rec.get())) {
                d.Head(L"wireno", r->hdl);
                d.I("flags", r->flags);
                d.V("wireno", r->wireno);
                d.Arr("user", r->user);
                d.V("nodHdl", r->nodHdl);
                d.P("att", r->attPairs);
                d.P("prop", r->propPairs);
            } else if (auto* r = dynamic_cast<QorEcTableReport*>(rec.get())) {
                d.Head(L"tablereport", r->hdl);
                d.V("type", r->type);
                d.V("setFile", r->setFile);
                d.V("section", r->section);
                d.V("project", r->project);
                d.V("import", r->importValue);
                d.V("settings", r->settings);
                d.V("toggles", r->toggles);
                d.V("colwids", r->colwids);
                d.Arr("title", r->titles);
            } else if (auto* r = dynamic_cast<QorEcUser*>(rec.get())) {
                d.Head(L"user", r->hdl);
                d.V("suffix", r->suffix);
                d.V("data", r->data);
            } else if (auto* r = dynamic_cast<QorEcPlcConn*>(rec.get())) {
                d.Head(L"plc", r->hdl);
                d.I("ownTag", r->ownTag);
                d.V("tag", r->tag);
                d.V("addr", r->addr);
                d.V("term", r->term);
                d.V("termdesc", r->termdesc);
                // The descriptions are numbered from desc1 here, while their tags in the drawing
                // end in letters. The separate desc field further down prints without a number.
                d.Arr("desc", r->descs);
                d.V("ref", r->ref);
                d.V("wireno", r->wireno);
                d.V("inst", r->inst);
                d.V("loc", r->loc);
                d.V("mfg", r->mfg);
                d.V("cat", r->cat);
                d.V("assycode", r->assycode);
                d.V("line1", r->line1);
                d.V("line2", r->line2);
                d.V("xtermHdl", r->xtermHdl);
                d.V("termcode", r->termcode);
                d.V("category", r->category);
                d.V("desc", r->desc);
            } else if (auto* r = dynamic_cast<QorEcInsert*>(rec.get())) {
                // This list is not filtered as in WriteTyped, so a handle printed above under a
                // typed heading can appear here again as an insert.
                d.Head(L"insert", r->hdl);
                d.V("blockName", r->blockName);
                for (const auto& a : r->attributes) {
                    d.V("attribute", a.tag + L" = " + a.value + L" @" + a.hdl);
                }
            } else if (auto* r = dynamic_cast<QorEcCircuit*>(rec.get())) {
                d.Head(L"circuit", r->hdl);
                d.V("circselect", r->circselect);
                d.V("circparams", r->circparams);
                d.V("circparams2", r->circparams2);
                d.V("circcodes", r->circcodes);
            }
        }
    }
    for (auto& r : m.getWdata()) {
        // Top records start at depth 1. A null record leaves no line here, unlike a null entry in
        // the lists above.
        if (r) d.Wdata(*r, 1);
    }
    for (auto& obj : m.getLinks()) {
        auto* link = dynamic_cast<QorEcLink*>(obj.get());
        if (!link) continue;
        d.Head(L"link", link->hdl);
        // A point without a handle prints as "point=", so the number and order of the points
        // remain visible.
        for (const auto& p : link->points) d.V("point", p.hdl);
    }
    for (auto& e : m.getUnconnectedWires()) {
        // Printed from the model only: the Writer puts out no entity for an unconnected wire.
        d.Head(L"unconnected", e->hdl);
        d.V("wireno", e->wireno);
        d.N("x", e->x);
        d.N("y", e->y);
        d.N("z", e->z);
        d.V("wirelay", e->wirelay);
    }
    for (auto& w : m.getWireTypes()) {
        d.Head(L"wiretype", w->hdl);
        // The texts all print under one name, so their order tells them apart; the Writer uses the
        // first of the stored texts as the layer name.
        for (int i = 0; i < QorEcWireType::kTextCount; ++i) d.V("text", w->getText(i));
        for (const auto& [n, v] : w->users) d.V("user", std::to_wstring(n) + L" -> " + v);
    }
    for (auto& n : m.getNodInfo()) {
        d.Head(L"definition", n->hdl);
        d.V("name", n->name);
        d.V("keyword", n->keyword);
        d.V("type", n->type);
        d.P("att", n->attPairs);
        d.P("prop", n->propPairs);
    }
    for (auto& net : m.getWireNets()) {
        // Net and number show how the model groups its segments, which cannot be read from the
        // drawing.
        d.Head(L"net", net->hdl);
        d.I("number", net->number);
        for (auto& s : net->segments) {
            d.Head(L"segment", s->hdl);
            d.V("wireno", s->wireno);
            d.V("wirenoHdl", s->wirenoHdl);
            d.N("startX", s->startX);
            d.N("startY", s->startY);
            d.N("startZ", s->startZ);
            d.N("endX", s->endX);
            d.N("endY", s->endY);
            d.N("endZ", s->endZ);
            d.V("layName", s->layName);
            for (auto& c : s->connections) {
                // Puts a connection on one line and prints an end number of 0 as well, which the
                // drawing leaves out.
                d.V("connection",
                    c->hdl + L" xterm " + c->xtermHdl + L" end " + std::to_wstring(c->endNumber));
            }
        }
    }
    return d.out;
}

}  // namespace samples
