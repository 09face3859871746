// Dispatch tables and proxies of the whole-process tests' type library.
#include "tests/e2e/hub_idl.h"

#define QOR_IDL_FILE "tests/e2e/hub_idl.def"
#include "platform/com/idl_define.inc"

#define QOR_IDL_FILE "tests/e2e/hub_idl.def"
#include "platform/com/remote/idl_proxy.inc"
