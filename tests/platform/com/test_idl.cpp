/*
 * Defines the test type library by running its .def through idl_define.inc.
 */
#include "tests/platform/com/test_idl.h"

#define QOR_IDL_FILE "tests/platform/com/test_idl.def"
#include "platform/com/idl_define.inc"
