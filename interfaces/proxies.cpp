// Proxies of Harbinex20 and Torvane for the remoting layer (platform/com/remote/idl_proxy.inc).
#include "interfaces/proxies.h"

#include "interfaces/harbinex20.h"
#include "interfaces/torvane.h"

#define QOR_IDL_FILE "interfaces/harbinex20.def"
#include "platform/com/remote/idl_proxy.inc"

#define QOR_IDL_FILE "interfaces/torvane.def"
#include "platform/com/remote/idl_proxy.inc"
