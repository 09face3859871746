// The packed form of one value, for rows kept or handed over in byte buffers (the record sets'
// RowStore, the row queue of the project writer): a kind byte, then nothing (NULL), the eight
// bytes of a number, or a 32-bit length and the bytes (a text, a blob). Buffers of this form
// live in memory only; values are copied byte for byte, so a read gives back what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "platform/sql/connection.h"

namespace sql::packed {

enum Kind : char { kNull = 0, kInteger = 1, kReal = 2, kText = 3, kBlob = 4 };

// What Write takes of one value: a number's eight bytes, or a text's or blob's bytes.
struct Parts {
    Kind kind = kNull;
    const void* data = nullptr;
    size_t size = 0;
    bool Counted() const { return kind == kText || kind == kBlob; }
};

inline Parts PartsOf(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return {kInteger, i, sizeof *i};
    if (const auto* d = std::get_if<double>(&v)) return {kReal, d, sizeof *d};
    if (const auto* s = std::get_if<std::string>(&v)) return {kText, s->data(), s->size()};
    if (const auto* b = std::get_if<Blob>(&v)) return {kBlob, b->data(), b->size()};
    return {};
}

// The bytes a value takes packed.
inline size_t Size(const Parts& p) { return 1 + (p.Counted() ? sizeof(uint32_t) : 0) + p.size; }

// Writes the value at `out`, which has room for Size(p); returns the end.
inline char* Write(char* out, const Parts& p) {
    *out++ = p.kind;
    if (p.Counted()) {
        const auto n = static_cast<uint32_t>(p.size);
        std::memcpy(out, &n, sizeof n);
        out += sizeof n;
    }
    if (p.size > 0) std::memcpy(out, p.data, p.size);
    return out + p.size;
}

// Appends the value to a buffer.
inline void Append(std::string& out, const Parts& p) {
    const size_t at = out.size();
    out.resize(at + Size(p));
    Write(out.data() + at, p);
}

// The value that starts at `p`: its kind and bytes (a number's eight, unaligned).
struct View {
    Kind kind = kNull;
    const char* data = nullptr;
    uint32_t size = 0;
    const char* end = nullptr;  // where the next value starts

    int64_t Integer() const {
        int64_t i = 0;
        std::memcpy(&i, data, sizeof i);
        return i;
    }
    double Real() const {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        return d;
    }
};

inline View Read(const char* p) {
    View v;
    v.kind = static_cast<Kind>(*p++);
    if (v.kind == kInteger || v.kind == kReal) {
        v.size = 8;
    } else if (v.kind == kText || v.kind == kBlob) {
        std::memcpy(&v.size, p, sizeof v.size);
        p += sizeof v.size;
    }
    v.data = p;
    v.end = p + v.size;
    return v;
}

// The value into `into`, writing a text or blob into the room `into` holds already.
inline void Unpack(const View& v, Value& into) {
    switch (v.kind) {
        case kInteger:
            into = v.Integer();
            return;
        case kReal:
            into = v.Real();
            return;
        case kText:
            if (auto* s = std::get_if<std::string>(&into))
                s->assign(v.data, v.size);
            else
                into.emplace<std::string>(v.data, v.size);
            return;
        case kBlob: {
            const auto* b = reinterpret_cast<const uint8_t*>(v.data);
            if (auto* blob = std::get_if<Blob>(&into))
                blob->assign(b, b + v.size);
            else
                into.emplace<Blob>(b, b + v.size);
            return;
        }
        default:
            into = std::monostate{};
            return;
    }
}

}  // namespace sql::packed
