/*
 * Walks the groups of a DXF text once and fills a RawDrawing with the objects worth keeping,
 * failing on the first structural error. Run steps through the sections and gives each to
 * ParseHeader or ParseObjects; ParseObjects calls ReadObject per object and then decides whether
 * to keep it. Attributes and extended data lie in shared lists, and objects refer to them by index
 * ranges, so the order of appending matters. Names and values are views, so the text must outlive
 * the result.
 */
#include "libs/ostlin/internal/drawing_parser.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "libs/ostlin/internal/dxf_scanner.h"
#include "libs/ostlin/internal/handle_map.h"
#include "libs/ostlin/zyk_event.h"

namespace ostlin::detail {
namespace {

constexpr uint32_t kPollEvery = 256;  // objects between two polls of the abort set

enum class Section { kHeader, kTables, kBlocks, kEntities, kObjects, kOther };

// Folds only ASCII a to z by subtracting 32 ('q' 113 becomes 'Q' 81); other bytes must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// State of one parse, used for a single Run. The handle table belongs to the parser and not to a
// section, so a handle repeated in another section is found too.
class Parser {
public:
    Parser(std::string_view text, const QorZykEvent* abort, RawDrawing& out)
        : text_(text), scanner_(text), abort_(abort), out_(out) {}

    bool Run();

    std::string error;
    bool cancelled = false;

private:
    // The first message wins. It returns false so that callers can report and leave in one
    // statement.
    bool Fail(uint32_t line, const std::string& message) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + message;
        return false;
    }
    // A scanner error, or `what` when the text simply ended.
    bool Ended(const std::string& what) {
        // next() gives false both for a bad group and at the end of the text; failed() tells them
        // apart.
        if (scanner_.failed()) {
            error = scanner_.error();
            return false;
        }
        error = "the drawing is truncated (" + what + ")";
        return false;
    }
    bool Poll() {
        // The event is looked at on the 256th, 512th and so on object, so a drawing with fewer
        // than 256 objects runs to its end even when the event is signalled.
        if (++objects_ % kPollEvery == 0 && abort_ != nullptr && abort_->isSignalled()) {
            cancelled = true;
            error = "the extraction was cancelled";
            return false;
        }
        return true;
    }

    bool ParseHeader();
    bool ParseObjects(Section section, std::string_view name);
    // Reads the groups of the object whose "0" group is `head`, up to the next "0" group.
    bool ReadObject(const DxfGroup& head, std::string_view type, RawObject& obj, int& attribsFollow,
                    int& paperSpace, RawAttrib* attrib);
    bool CheckHandle(uint64_t handle, uint32_t line);

    std::string_view text_;
    DxfScanner scanner_;
    const QorZykEvent* abort_;
    RawDrawing& out_;
    uint32_t objects_ = 0;
    HandleMap<uint32_t> handles_;  // handle -> line of its object
};

bool Parser::Run() {
    if (text_.empty()) return Fail(1, "the drawing is empty");
    if (text_.substr(0, 18) == "AutoCAD Binary DXF") {
        return Fail(1, "binary DXF is not read; drawings are held as ASCII DXF");
    }
    // A binary drawing also opens with its version tag. The size test makes text_[6] readable, and
    // a line break there means the tag is a line of text, which is left to the scanner.
    if (text_.size() > 6 && text_.substr(0, 4) == "AC10" && text_[6] != '\r' && text_[6] != '\n') {
        return Fail(1, "binary drawing file; drawings are held as ASCII DXF");
    }
    // Skips the three bytes of a UTF-8 byte order mark, which would otherwise spoil the first
    // group code. Nothing has been read yet, so the scanner can simply be replaced.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") scanner_ = DxfScanner(text_.substr(3));
    // Room for a drawing of typical density (up to 64 MB), so that the tables seldom grow.
    const size_t room = std::min<size_t>(text_.size(), size_t{64} << 20);
    // An 8 MB text reserves 131072 handles, 16384 entities and 65536 tokens. These are only first
    // guesses; the lists grow past them when needed.
    handles_.reserve(room / 64);
    out_.entities.reserve(room / 512);
    out_.attribs.reserve(room / 64);  // an attribute takes 64 bytes or more of the text
    out_.xtoks.reserve(room / 128);

    DxfGroup g;
    for (;;) {
        if (!scanner_.next(g)) return Ended("no EOF marker");
        if (g.code == 999) continue;
        std::string_view v = Trim(g.value);
        if (g.code != 0 || (v != "SECTION" && v != "EOF")) {
            return Fail(g.line, "expected SECTION or EOF, found group " + std::to_string(g.code) +
                                    " '" + Excerpt(g.value) + "'");
        }
        // The only successful way out. Sections may come in any order, be repeated or be absent.
        if (v == "EOF") return true;
        uint32_t line = g.line;
        if (!scanner_.next(g)) return Ended("section without name");
        if (g.code != 2) return Fail(line, "SECTION without name");
        std::string_view name = Trim(g.value);
        bool ok;
        if (name == "HEADER") {
            ok = ParseHeader();
        } else if (name == "TABLES") {
            ok = ParseObjects(Section::kTables, name);
        } else if (name == "BLOCKS") {
            ok = ParseObjects(Section::kBlocks, name);
        } else if (name == "ENTITIES") {
            ok = ParseObjects(Section::kEntities, name);
        } else if (name == "OBJECTS") {
            ok = ParseObjects(Section::kObjects, name);
        } else {
            ok = ParseObjects(Section::kOther, name);
        }
        if (!ok) return false;
    }
}

bool Parser::ParseHeader() {
    DxfGroup g;
    std::string_view variable;
    for (;;) {
        if (!scanner_.next(g)) return Ended("in section HEADER");
        if (g.code == 0) {
            if (Trim(g.value) == "ENDSEC") return true;
            return Fail(g.line, "unexpected '" + Excerpt(g.value) + "' in section HEADER");
        }
        if (g.code == 9) {
            // The name stays in force until the next group 9, so the group 1 that follows it is
            // matched to the right variable.
            variable = Trim(g.value);
        } else if (g.code == 1 && variable == "$ACADVER") {
            std::string_view version = Trim(g.value);
            // AC1021 and later hold UTF-8; older versions the drawing's code page.
            out_.utf8 = !(version.size() == 6 && version.substr(0, 2) == "AC" && version < "AC1021");
        }
    }
}

bool Parser::CheckHandle(uint64_t handle, uint32_t line) {
    // emplace leaves an existing entry alone, so `first` points at the line of the earlier object,
    // which the message names.
    auto [first, inserted] = handles_.emplace(handle, line);
    if (inserted) return true;
    char hex[24];
    snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(handle));
    return Fail(line, std::string("handle ") + hex + " was already given at line " +
                          std::to_string(*first));
}

// Fills `obj`, and `attrib` when it is not null, but appends the QOR_EC tokens directly to
// out_.xtoks. The caller must cut them off again if it drops the object.
bool Parser::ReadObject(const DxfGroup& head, std::string_view type, RawObject& obj,
                        int& attribsFollow, int& paperSpace, RawAttrib* attrib) {
    const bool dimstyle = type == "DIMSTYLE";
    const bool geometry = type == "LINE" || attrib != nullptr;
    bool haveHandle = false, haveName = false, haveValue = false;
    bool embedded = false;  // after group 101 the rest belongs to an embedded object
    bool inXdata = false, inQor = false, seenQor = false;
    obj.line = head.line;
    DxfGroup g;
    for (;;) {
        if (!scanner_.next(g))
            return Ended("inside " + Excerpt(type) + " at line " + std::to_string(head.line));
        if (g.code == 0) {
            // The group opens the next object or is ENDSEC, so it is put back for ParseObjects to
            // read.
            scanner_.unread(g);
            break;
        }
        // Tested before the check for embedded data, so extended data is still read after a group
        // 101.
        if (g.code >= 1000) {
            if (g.code == 1001) {
                inXdata = true;
                inQor = EqualNoCase(Trim(g.value), "QOR_EC");
                if (inQor) {
                    // An object has one token range, xBegin to xEnd, which could not describe two
                    // separate blocks.
                    if (seenQor) return Fail(g.line, "extended data QOR_EC given twice");
                    seenQor = true;
                    obj.xBegin = obj.xEnd = static_cast<uint32_t>(out_.xtoks.size());
                }
            } else if (!inXdata) {
                return Fail(g.line, "extended data without application name (group 1001)");
            } else if (inQor) {
                out_.xtoks.push_back(XTok{g.code, g.value, g.line});
                // Moved with each token, so a QOR_EC block without tokens leaves the range empty
                // and hasX() false.
                obj.xEnd = static_cast<uint32_t>(out_.xtoks.size());
            }
            continue;
        }
        if (inXdata) {
            return Fail(g.line, "group " + std::to_string(g.code) + " after extended data");
        }
        if (embedded || g.code == 999) continue;
        switch (g.code) {
            case 5:
            case 105:
                // In a DIMSTYLE entry group 5 is not the handle, so there only 105 counts, and
                // elsewhere only 5. The first one is taken; later ones are ignored.
                if (!haveHandle && (g.code == 105) == dimstyle) {
                    uint64_t h = 0;
                    // Zero is refused because RawObject uses it for "no handle".
                    if (!ParseHandle(g.value, h) || h == 0) {
                        return Fail(g.line, "'" + Excerpt(g.value) + "' is not a handle");
                    }
                    haveHandle = true;
                    obj.handle = h;
                    if (attrib != nullptr) attrib->handle = h;
                }
                break;
            case 1:
                if (attrib != nullptr && !haveValue) {
                    attrib->value = g.value;
                    haveValue = true;
                }
                break;
            case 2:
                // Only the first group 2 is the name, or the tag of an attribute; a later one does
                // not replace it.
                if (!haveName) {
                    haveName = true;
                    obj.name = g.value;
                    if (attrib != nullptr) attrib->tag = g.value;
                }
                break;
            case 8:
                obj.layer = g.value;
                break;
            case 10:
            case 20:
            case 30:
            case 11:
            case 21:
            case 31: {
                // Other types use these codes for data that is not kept, so their numbers are not
                // even checked.
                if (!geometry) break;
                double v = 0;
                if (!ParseReal(g.value, v)) {
                    return Fail(g.line, "'" + Excerpt(g.value) + "' is not a number");
                }
                // The tens digit gives the axis and the units digit the point: 10, 20, 30 become
                // start[0], start[1], start[2], and 21 gives 21 / 10 - 1 = 1 with remainder 1, so
                // end[1].
                int axis = g.code / 10 - 1;
                if (g.code % 10 == 0) {
                    obj.start[axis] = v;
                    if (attrib != nullptr) attrib->pos[axis] = v;
                } else {
                    obj.end[axis] = v;
                }
                break;
            }
            case 66:
            case 67: {
                int v = 0;
                if (!ParseInt(g.value, v)) {
                    return Fail(g.line, "'" + Excerpt(g.value) + "' is not an integer");
                }
                (g.code == 66 ? attribsFollow : paperSpace) = v;
                break;
            }
            case 101:
                embedded = true;
                break;
            default:
                break;
        }
    }
    // Done once the object is complete, so both lines in a duplicate message are those of the
    // objects' "0" groups. Objects that are later dropped are checked as well.
    if (haveHandle && !CheckHandle(obj.handle, head.line)) return false;
    return true;
}

// `seq` is the INSERT or POLYLINE still waiting for its SEQEND. It is checked before an object is
// read and changed only after, since whether an INSERT opens a sequence depends on its group 66.
bool Parser::ParseObjects(Section section, std::string_view name) {
    const bool tracked = section != Section::kOther;
    const bool sequences = section == Section::kBlocks || section == Section::kEntities;
    enum class Seq { kNone, kAttribs, kVertices } seq = Seq::kNone;
    uint32_t seqLine = 0;
    bool seqKept = false;  // the open INSERT is kept (model space)
    size_t seqInsert = 0;  // its index in out_.entities
    DxfGroup g;
    for (;;) {
        if (!scanner_.next(g)) return Ended("in section " + Excerpt(name));
        if (g.code != 0) continue;  // groups of the section head
        std::string_view type = Trim(g.value);
        // EOF or a new SECTION here means that ENDSEC is missing.
        if (type == "ENDSEC" || type == "EOF" || type == "SECTION") {
            if (type != "ENDSEC") {
                return Fail(g.line, "section " + Excerpt(name) + " is not closed by ENDSEC");
            }
            if (seq != Seq::kNone) {
                return Fail(seqLine, "sequence not closed by SEQEND");
            }
            return true;
        }
        if (!Poll()) return false;
        if (!tracked) {
            // Objects of other sections are skipped whole.
            continue;
        }
        const bool isAttrib = type == "ATTRIB";
        if (sequences) {
            if (type == "SEQEND") {
                if (seq == Seq::kNone) return Fail(g.line, "SEQEND without INSERT or POLYLINE");
            } else if (isAttrib) {
                if (seq != Seq::kAttribs) return Fail(g.line, "ATTRIB outside an INSERT");
            } else if (type == "VERTEX") {
                if (seq != Seq::kVertices) return Fail(g.line, "VERTEX outside a POLYLINE");
            } else if (seq != Seq::kNone) {
                // Reports the line of the INSERT or POLYLINE left open, not of the object that
                // came instead.
                return Fail(seqLine, (seq == Seq::kAttribs ? std::string("INSERT attributes")
                                                           : std::string("POLYLINE vertices")) +
                                         " not closed by SEQEND");
            }
        }
        RawObject obj;
        RawAttrib attrib;
        int attribsFollow = 0, paperSpace = 0;
        // Length of the token list before this object, to which it is cut back if the object is
        // dropped.
        size_t xMark = out_.xtoks.size();
        if (!ReadObject(g, type, obj, attribsFollow, paperSpace, isAttrib ? &attrib : nullptr)) {
            return false;
        }
        bool kept = false;
        if (sequences && type == "SEQEND") {
            seq = Seq::kNone;
        } else if (isAttrib) {
            // Attributes of a paper-space INSERT, or of one inside a block, have been checked like
            // the others but are not stored.
            if (seqKept) {
                out_.attribs.push_back(attrib);
                // Reached by index, as entities may move in memory when it grows. With 5
                // attributes stored, an INSERT starts at 5 to 5, and after two ATTRIBs its range
                // is 5 to 7, the end not included.
                out_.entities[seqInsert].attribEnd = static_cast<uint32_t>(out_.attribs.size());
            }
        } else if (section == Section::kEntities) {
            if (type == "INSERT") {
                seqKept = paperSpace != 1;
                if (seqKept) {
                    obj.type = RawType::kInsert;
                    obj.attribBegin = obj.attribEnd = static_cast<uint32_t>(out_.attribs.size());
                    seqInsert = out_.entities.size();
                    kept = true;
                }
            } else if (paperSpace != 1 && (type == "LINE" || obj.hasX())) {
                obj.type = type == "LINE" ? RawType::kLine : RawType::kOther;
                kept = true;
            }
        } else if (section == Section::kTables && type == "LAYER" && obj.hasX()) {
            obj.type = RawType::kLayer;
            out_.layers.push_back(obj);
        } else if (section == Section::kBlocks && type == "BLOCK" && obj.hasX()) {
            obj.type = RawType::kBlock;
            out_.blocks.push_back(obj);
        }
        if (kept) out_.entities.push_back(obj);
        bool xKept = kept || (obj.type == RawType::kLayer || obj.type == RawType::kBlock);
        // Only ever shortens the list: with xMark at 40 and three tokens read, it goes from 43
        // back to 40. An ATTRIB's own tokens always go this way, because RawAttrib has no range
        // for them.
        if (!xKept) out_.xtoks.resize(xMark);
        if (sequences) {
            // Only the value 1 opens a sequence; after any other INSERT an ATTRIB is an error.
            if (type == "INSERT" && attribsFollow == 1) {
                seq = Seq::kAttribs;
                seqLine = g.line;
                if (!kept) seqKept = false;
            } else if (type == "POLYLINE") {
                seq = Seq::kVertices;
                seqLine = g.line;
            }
            // In BLOCKS no INSERT is stored, so seqInsert would point at nothing that belongs to
            // the attributes.
            if (section != Section::kEntities) seqKept = false;
        }
    }
}

}  // namespace

void RawDrawing::Clear(size_t keepBytes) {
    // Set here because clearing the lists does not touch it, and a drawing without $ACADVER relies
    // on true.
    utf8 = true;
    // Counts capacity, not size, since that is the memory held. With keepBytes 0 any room at all
    // is given back.
    const size_t room = (layers.capacity() + blocks.capacity() + entities.capacity()) *
                            sizeof(RawObject) +
                        attribs.capacity() * sizeof(RawAttrib) + xtoks.capacity() * sizeof(XTok);
    if (room > keepBytes) {
        *this = RawDrawing();
        return;
    }
    layers.clear();
    blocks.clear();
    entities.clear();
    attribs.clear();
    xtoks.clear();
}

// Appends to `out` without emptying it, so `out` must come in as made or cleared. After a failure
// it still holds the objects read up to that point.
bool ParseDrawing(std::string_view text, const QorZykEvent* abort, RawDrawing& out,
                  std::string& error, bool& cancelled) {
    Parser parser(text, abort, out);
    bool ok = parser.Run();
    error = parser.error;
    cancelled = parser.cancelled;
    return ok;
}

}  // namespace ostlin::detail
