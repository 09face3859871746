// Everything of the COM runtime in one include.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/bstr.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/git.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/idl.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/com/safearray.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
