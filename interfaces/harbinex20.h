// The type library "Harbinex20": IQorPmServer, _IQorPmServerEvents, IQorPrProject and the
// classes QorPmServer and QorPrProject, as C++ abstract interfaces (vtable order) with their
// IIDs and CLSIDs. The description is harbinex20.def; typelib::Harbinex20() is the library,
// coclass::QorPmServer() and coclass::QorPrProject() its classes.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

#define QOR_IDL_FILE "interfaces/harbinex20.def"
#include "platform/com/idl_declare.inc"
