// The test type library: ITestCalc (dual), _ITestEvents (events), coclasses TestCalc and
// TestQuiet (no event source).
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

#define QOR_IDL_FILE "tests/platform/com/test_idl.def"
#include "platform/com/idl_declare.inc"
