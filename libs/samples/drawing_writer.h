// Writes a drawing (ASCII DXF, docs/drawing-format.md) that holds the content of
// a model, and dumps a model as text for comparisons.
//
// The writer follows the format document on its own (it shares no tables with the reader), so
// a round trip model -> drawing -> model checks the reader against the document.
// - Every typed record becomes an INSERT with its texts as attributes and its other values as
//   QOR_EC extended data; pins (kind 5) and pin lists (kind 4) go to the component with their
//   handle; a pin's connection point becomes an attribute with the pin's XTERM handle.
// - Block inserts (kind 16) whose handle is not one of a typed record are written as plain
//   inserts with their attributes.
// - Wire types become layers, 3D definitions blocks, wire-net segments LINEs, links LINEs of
//   kind LINK, and wire data a POINT of kind FROMTO.
// - Attributes of typed records, and objects without a handle of their own in the model
//   (block ends, the carrier of wire data), get fresh handles above every handle of the model.
// Throws std::invalid_argument for content the format cannot hold (a line break in a text, a
// pin without its component, a handle that is no hexadecimal number).
#pragma once

#include <string>

#include "libs/ostlin/model.h"

namespace samples {

struct WriterOptions {
    std::string version = "AC1027";  // before AC1021 texts are written in Windows-1252
    bool crlf = false;               // line ends "\r\n" instead of "\n"
    bool header = true;              // write a HEADER section
};

std::string WriteDrawing(QorEcDatabase& model, const WriterOptions& options = {});

// Every value of the model's content, one per line, in list order; for EXPECT_EQ. Without
// `withInserts` the block inserts (kind 16) are left out.
std::wstring DumpModel(QorEcDatabase& model, bool withInserts = true);

}  // namespace samples
