// The dispatch tables and type information of the Torvane type library.
#include "interfaces/torvane.h"

#define QOR_IDL_FILE "interfaces/torvane.def"
#include "platform/com/idl_define.inc"
