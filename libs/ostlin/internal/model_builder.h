// Second pass of an extraction: makes the model's records of a drawing's raw objects
// (docs/drawing-format.md gives the mapping), then forms the wire nets and finds the open
// wire ends.
#pragma once

#include <string>

#include "libs/ostlin/internal/drawing_parser.h"

class QorEcDatabase;
class QorZykEvent;

namespace ostlin::detail {

// Fills `model` (which must be empty) from `raw`. False with `error` when the QOR_EC data of
// an object is malformed, or with `cancelled` when `abort` (may be null) was signalled; the
// model may then hold part of the records.
bool BuildModel(const RawDrawing& raw, QorEcDatabase& model, const QorZykEvent* abort,
                std::string& error, bool& cancelled);

}  // namespace ostlin::detail
