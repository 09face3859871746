// Test support: a model that holds every record type with every value set, in a form that a
// drawing can carry (pins belong to components, wire nets and open wire ends agree with the
// segments' geometry and connections). Used by the round trip, the benchmark and the fuzz seeds.
#pragma once

#include "libs/ostlin/model.h"

namespace ostlin_test {

// Adds `copies` copies of the sample content; texts carry apostrophes, brackets and non-ASCII
// letters. The title block, panel block, wire types and definitions are added once.
void FillSampleModel(QorEcDatabase& model, int copies = 1);

}  // namespace ostlin_test
