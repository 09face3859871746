// The RPC runtime's UUID calls.
//
// Promised behaviour:
// - UuidCreate fills a new random (version 4) UUID and answers RPC_S_OK.
// - UuidToStringW gives the standard 36-character form in lower case
//   ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") in a string the caller frees with RpcStringFreeW;
//   RPC_S_INVALID_ARG for a null argument.
// Any thread may call them.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

using RPC_STATUS = long;
using RPC_WSTR = wchar_t*;
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;

struct UUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

RPC_STATUS UuidCreate(UUID* uuid);
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);
RPC_STATUS RpcStringFreeW(RPC_WSTR* text);
