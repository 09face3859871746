// The type library "Torvane": the host's automation model (ITorvApplication, ITorvDocuments,
// ITorvDocument, ITorvState) and its application class, as C++ abstract interfaces with
// their IIDs and CLSID. The description is torvane.def; typelib::Torvane() is the library.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

#define QOR_IDL_FILE "interfaces/torvane.def"
#include "platform/com/idl_declare.inc"
