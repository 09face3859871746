// A small drawing with one or two records of every kind: the content the demonstrations write
// and the project-database tests compare row by row (tests/project/db/support/mini_drawing.h
// holds the rows it must give).
#pragma once

#include "libs/ostlin/model.h"

namespace samples {

// Fills the model (from/to content included; the caller sets the from/to flag). With
// `plainInsert` the block insert ARROW (handle 3D) is the one record of list kind 16, as a
// model made by hand has it; a model read from a drawing has an insert for every device.
void FillMiniDrawing(QorEcDatabase& model, bool plainInsert = true);

}  // namespace samples
