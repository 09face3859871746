// The proxies of the test type library, for the remoting tests (proxies::QorComTest()).
#include "tests/platform/com/test_idl.h"

#define QOR_IDL_FILE "tests/platform/com/test_idl.def"
#include "platform/com/remote/idl_proxy.inc"
