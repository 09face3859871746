// The whole-process tests' type library (hub_idl.def); proxies::QorE2eHub() registers its
// proxies.
#pragma once

#include "interfaces/harbinex20.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

#define QOR_IDL_FILE "tests/e2e/hub_idl.def"
#include "platform/com/idl_declare.inc"

namespace proxies {
void QorE2eHub();
}
