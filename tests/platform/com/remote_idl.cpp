// Dispatch tables and proxies of the remoting tests' type library.
#include "tests/platform/com/remote_idl.h"

#define QOR_IDL_FILE "tests/platform/com/remote_idl.def"
#include "platform/com/idl_define.inc"

#define QOR_IDL_FILE "tests/platform/com/remote_idl.def"
#include "platform/com/remote/idl_proxy.inc"
