// The UUID calls of rpc.h, on libuuid.
#include <uuid/uuid.h>

#include <cstdio>

#include "platform/win/rpc.h"

RPC_STATUS UuidCreate(UUID* uuid) {
    if (uuid == nullptr) return RPC_S_INVALID_ARG;
    uuid_t raw;
    uuid_generate_random(raw);
    uuid->Data1 = (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) |
                  raw[3];
    uuid->Data2 = uint16_t((raw[4] << 8) | raw[5]);
    uuid->Data3 = uint16_t((raw[6] << 8) | raw[7]);
    for (int i = 0; i < 8; ++i) uuid->Data4[i] = raw[8 + i];
    return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
    if (uuid == nullptr || text == nullptr) return RPC_S_INVALID_ARG;
    char buffer[37];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(uuid->Data1), unsigned(uuid->Data2), unsigned(uuid->Data3),
                  uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3], uuid->Data4[4],
                  uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
    auto* out = new wchar_t[37];
    for (int i = 0; i < 37; ++i) out[i] = static_cast<unsigned char>(buffer[i]);
    *text = out;
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
    if (text == nullptr) return RPC_S_INVALID_ARG;
    delete[] * text;
    *text = nullptr;
    return RPC_S_OK;
}
