// Basic OLE Automation data types shared by every COM header.
// OLECHAR is this platform's wchar_t (32 bits); BSTR, VARIANT and SAFEARRAY have their own
// headers. VARIANT_BOOL is 16 bits: VARIANT_TRUE is -1 and VARIANT_FALSE is 0.
#pragma once

#include "platform/win/types.h"

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

using VARIANT_BOOL = SHORT;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using FLOAT = float;
using DOUBLE = double;
using DATE = double;  // days since 1899-12-30; the fraction is the time of day
using SCODE = LONG;
using VARTYPE = USHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;
using HREFTYPE = DWORD;
using PVOID = void*;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_NEUTRAL = 0x0000;
