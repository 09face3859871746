// First pass of an extraction: reads the DXF structure of a drawing into raw objects (views
// into the drawing's bytes), checking it on the way. The second pass (model_builder.h) makes
// model records of them.
//
// Design notes
// 1. The text is SECTION ... ENDSEC blocks and an EOF marker; a text that ends before EOF is
//    truncated. Groups after EOF are ignored.
// 2. In BLOCKS and ENTITIES, an INSERT with attributes (66 = 1) is followed by its ATTRIBs and
//    a SEQEND, a POLYLINE by its VERTEXes and a SEQEND. Any other order is malformed.
// 3. Every object of TABLES, BLOCKS, ENTITIES and OBJECTS may give one handle (group 5; 105
//    for DIMSTYLE entries); two objects with the same handle make the drawing malformed.
// 4. Only the extended data of the application "QOR_EC" is kept, as tokens. Once extended
//    data has begun, an object holds no further ordinary groups.
// 5. Kept objects: layers and blocks with QOR_EC data, and the model-space INSERTs (with their
//    attributes), LINEs and entities with QOR_EC data of the ENTITIES section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QorZykEvent;

namespace ostlin::detail {

struct XTok {
    int code = 0;
    std::string_view value;
    uint32_t line = 0;
};

struct RawAttrib {
    std::string_view tag;
    std::string_view value;
    uint64_t handle = 0;  // 0: none
    double pos[3] = {0, 0, 0};
};

enum class RawType { kInsert, kLine, kLayer, kBlock, kOther };

struct RawObject {
    RawType type = RawType::kOther;
    std::string_view name;   // block name (INSERT, BLOCK) or layer name (LAYER)
    std::string_view layer;  // group 8
    uint64_t handle = 0;     // 0: none
    double start[3] = {0, 0, 0};
    double end[3] = {0, 0, 0};
    uint32_t attribBegin = 0, attribEnd = 0;  // range in RawDrawing::attribs
    uint32_t xBegin = 0, xEnd = 0;            // QOR_EC tokens in RawDrawing::xtoks
    uint32_t line = 0;                        // line of the object's "0" group
    bool hasX() const { return xEnd > xBegin; }
};

struct RawDrawing {
    bool utf8 = true;  // false: text is in the Windows-1252 code page (before AC1021)
    std::vector<RawObject> layers;
    std::vector<RawObject> blocks;
    std::vector<RawObject> entities;
    std::vector<RawAttrib> attribs;
    std::vector<XTok> xtoks;

    // Empty again, as made; with `keepBytes`, the room of the lists stays for the next drawing
    // unless it takes more than that many bytes.
    void Clear(size_t keepBytes = 0);
};

// Reads `text` into `out`. False with `error` on a malformed or truncated text, or with
// `cancelled` set when `abort` (may be null) was signalled.
bool ParseDrawing(std::string_view text, const QorZykEvent* abort, RawDrawing& out,
                  std::string& error, bool& cancelled);

}  // namespace ostlin::detail
