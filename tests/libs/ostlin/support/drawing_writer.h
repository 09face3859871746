// Test support: the drawing writer of libs/samples under the tests' names.
#pragma once

#include "libs/samples/drawing_writer.h"

namespace ostlin_test {

using samples::DumpModel;
using samples::WriteDrawing;
using samples::WriterOptions;

}  // namespace ostlin_test
