// Test support: the rows that the project-database writer must give for the small drawing of
// libs/samples/mini_drawing.h, written out by hand (in the tables' column order, as
// project_db.h reads them).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libs/ostlin/model.h"
#include "libs/samples/mini_drawing.h"

namespace project_db_test {

using samples::FillMiniDrawing;

// The rows of FillMiniDrawing(model, true) with the from/to flag set and combined tags off,
// by table, [FILETIME] without its [STAMP] and [DWGNAME].
const std::map<std::string, std::vector<std::string>>& MiniDrawingRows();

// The handles of the block inserts of the mini drawing when it is read from a drawing file
// (every device, the title and panel blocks, and ARROW).
const std::vector<std::string>& MiniDrawingInsertHandles();

}  // namespace project_db_test
