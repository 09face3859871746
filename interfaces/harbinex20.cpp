// The dispatch tables and type information of the Harbinex20 type library.
#include "interfaces/harbinex20.h"

#define QOR_IDL_FILE "interfaces/harbinex20.def"
#include "platform/com/idl_define.inc"
