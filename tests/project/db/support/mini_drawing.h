// Test support: a small drawing with one or two records of every kind, and the rows that the
// project-database writer must give for it, written out by hand (in the tables' column order,
// as project_db.h reads them).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libs/ostlin/model.h"

namespace project_db_test {

// Fills the model (from/to content included; the caller sets the from/to flag). With
// `plainInsert` the block insert ARROW (handle 3D) is the one record of list kind 16, as a
// model made by hand has it; a model read from a drawing has an insert for every device.
void FillMiniDrawing(QorEcDatabase& model, bool plainInsert = true);

// The rows of FillMiniDrawing(model, true) with the from/to flag set and combined tags off,
// by table, [FILETIME] without its [STAMP] and [DWGNAME].
const std::map<std::string, std::vector<std::string>>& MiniDrawingRows();

// The handles of the block inserts of the mini drawing when it is read from a drawing file
// (every device, the title and panel blocks, and ARROW).
const std::vector<std::string>& MiniDrawingInsertHandles();

}  // namespace project_db_test
