// Test support: the sample model of libs/samples under the tests' names.
#pragma once

#include "libs/samples/sample_model.h"

namespace ostlin_test {

using samples::FillSampleModel;

}  // namespace ostlin_test
