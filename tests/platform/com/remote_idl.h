// The remoting tests' type library: IRemoteProbe (dual), _IRemoteProbeEvents (events) and the
// coclass RemoteProbe; proxies::QorRemoteTest() registers its proxies.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

#define QOR_IDL_FILE "tests/platform/com/remote_idl.def"
#include "platform/com/idl_declare.inc"

namespace proxies {
void QorRemoteTest();
void QorComTest();
}  // namespace proxies
