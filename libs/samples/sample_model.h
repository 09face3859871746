// A model that holds every record type with every value set, in a form that a
// drawing can carry (pins belong to components, wire nets and open wire ends agree with the
// segments' geometry and connections). Used by the round trip, the benchmark and the fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "libs/ostlin/model.h"

namespace samples {

// Adds `copies` copies of the sample content; texts carry apostrophes, brackets and non-ASCII
// letters. The title block, panel block, wire types and definitions are added once.
void FillSampleModel(QorEcDatabase& model, int copies = 1);

// Renames the (name, value) pairs of terminal levels that name no column of [TERMS] or
// [PNLTERM] to columns that exist, so that any sample model can be written to a project
// database.
void UseColumnNamesInLevels(QorEcDatabase& model);

// The drawing tables of the project database, in the order of writing (each table once).
const std::vector<std::string>& DrawingTables();

}  // namespace samples
