// The wire codec of the remoting layer: frames, messages and the values they carry.
//
// Design notes
// A connection carries frames: a 32-bit little-endian payload length (1 .. kMaxFrame) and
// the payload. Every payload starts with its message type (u8):
//   Hello    magic "QRPC" (u32), version (u16). Each side sends it first, once.
//   Call     call id (u32), object id (u64; 0 addresses the peer process itself), interface id
//            (GUID), op (u16), the op's request body.
//   Reply    call id (u32), op (u16), HRESULT (i32), body flag (u8), the op's reply body when
//            the flag is 1.
//   Release  object id (u64), count (u32, at least 1): the sender drops that many references
//            it held on an object of the receiver.
//   Refused  HRESULT (i32): sent instead of Hello by a process that does not take the
//            connection (it serves as many as it may); the sender closes it next.
// Numbers are little-endian. A GUID is Data1 (u32), Data2 (u16), Data3 (u16), Data4 (8 bytes).
// Text is a u32 byte count and UTF-8 (surrogate code points are kept as three-byte sequences,
// so every wide string in the Unicode range survives; a character outside it is sent as
// U+FFFD). A BSTR is a u32 of byte count + 1 (0 for a null BSTR) and UTF-8.
// A VARIANT is its type (u16) and value: nothing for VT_EMPTY and VT_NULL, the value's bytes
// for numbers (VT_BOOL 2, VT_DATE 8 ...), a BSTR, an object reference for VT_DISPATCH and
// VT_UNKNOWN, and for VT_ARRAY|t a presence byte, the dimension count (u16, 1 .. 8), per
// dimension its element count (u32) and lower bound (i32), then the elements in memory order.
// VT_BYREF never appears inside a value; by-reference arguments of Invoke carry a mode byte.
// An object reference is its kind (u8: 0 null, 1 an object of the sender, 2 an object of the
// receiver that the receiver exported earlier), then for kinds 1 and 2 the object id (u64,
// never 0) and the interface id. Sending kind 1 hands the receiver one reference (see
// connection.h).
//
// Bodies (request; reply):
//   GetClassObject   class id, interface id; reference
//   QueryInterface, CreateInstance, FindConnectionPoint   interface id; - / reference / reference
//   Invoke   DISPID (i32), locale (u32), flags (u16), argument count (u32, at most kMaxArgs),
//            per argument in rgvarg order its mode (u8: 0 in, 1 in and out, 2 out) and for
//            mode 0 a VARIANT, for 1 the referenced type (u16) and a VARIANT, for 2 the
//            referenced type; named-argument count (u32) and DISPIDs; result wanted (u8);
//            reply: result flag (u8) and VARIANT, count of by-reference results (u32) with
//            their rgvarg index (u32) and VARIANT, EXCEPINFO flag (u8) and code (u16), source,
//            description, help file (BSTRs), help context (u32), scode (i32); argument error (u32)
//   GetIDsOfNames   count (u32, 1 .. kMaxNames), names (text), locale; DISPIDs (u32 count, i32s)
//   GetTypeInfoCount   -; count (u32)        GetTypeInfo   index, locale; GUID
//   LockServer   flag (u8); -                GetConnectionInterface   -; GUID
//   GetConnectionPointContainer   -; reference      Advise   reference; cookie (u32)
//   Unadvise   cookie; -
//   IsWindow, GetWindowThreadId, PostMessage, SendMessage   hwnd (u64), message (u32), wParam
//            (u64), lParam (i64), flags (u32), time-out (u32); BOOL or thread id (u32), or for
//            the last two BOOL (i32), result (i64), last error (u32)
//
// Invariants of the decoder (bad input is an error result, never a crash or an assert):
// - every read is bounds-checked; a payload with bytes left over is malformed;
// - counts are checked against the bytes left before anything is allocated, so a short
//   payload cannot make a large allocation; nesting of VARIANT arrays is at most kMaxDepth;
// - unknown message types, ops, VARIANT types, reference kinds and bad UTF-8 are malformed;
// - a kind-2 reference to an object the receiver does not know is not malformed: the value
//   decodes as null and Message::invalidObject is set (the call answers RPC_E_INVALID_OBJECT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace com::remote::wire {

constexpr uint32_t kMagic = 0x43505251;  // "QRPC"
constexpr uint16_t kVersion = 1;
constexpr uint32_t kMaxFrame = 16u * 1024u * 1024u;
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxArgs = 64;   // arguments of one Invoke
constexpr uint32_t kMaxNames = 64;  // names of one GetIDsOfNames
constexpr uint16_t kMaxDims = 8;

enum class Type : uint8_t { Hello = 1, Call = 2, Reply = 3, Release = 4, Refused = 5 };

enum class Op : uint16_t {
    GetClassObject = 1,                // object 0: class id, interface id -> object reference
    QueryInterface = 2,                // interface id -> nothing (the exporter now holds it)
    Invoke = 3,                        // IDispatch::Invoke
    GetIDsOfNames = 4,                 // names, locale -> DISPIDs (the body also on failure)
    GetTypeInfoCount = 5,              // -> count
    GetTypeInfo = 6,                   // index, locale -> GUID of the described type
    CreateInstance = 7,                // IClassFactory: interface id -> object reference
    LockServer = 8,                    // IClassFactory: lock flag
    FindConnectionPoint = 9,           // interface id -> object reference (IConnectionPoint)
    GetConnectionInterface = 10,       // -> GUID
    GetConnectionPointContainer = 11,  // -> object reference
    Advise = 12,                       // sink reference -> cookie
    Unadvise = 13,                     // cookie
    IsWindow = 14,                     // object 0: hwnd -> BOOL
    PostMessage = 15,        // object 0: hwnd, message, wParam, lParam -> BOOL, last error
    SendMessage = 16,        // object 0: ... flags, time-out -> BOOL, result, last error
    GetWindowThreadId = 17,  // object 0: hwnd -> thread id
};
constexpr uint16_t kLastOp = 17;

enum class RefKind : uint8_t { Null = 0, Sender = 1, Receiver = 2 };

struct ObjRef {
    RefKind kind = RefKind::Null;
    uint64_t oid = 0;
    IID iid{};
};

// Invoke argument modes.
enum class ArgMode : uint8_t {
    In = 0,     // by value
    InOut = 1,  // by reference: the value goes in and the new value comes back
    Out = 2,    // by reference, [out] only: only the type goes in, the value comes back
};

// Interface pointers to object references, while encoding. Marshal answers the reference for
// p (a null p gives a null reference) as interface iid; a failure ends the encoding with it.
class Marshaler {
public:
    virtual HRESULT Marshal(IUnknown* p, REFIID iid, ObjRef* ref) = 0;

protected:
    ~Marshaler() = default;
};

// Object references to interface pointers, while decoding. *ppv receives a pointer of
// interface ref.iid with one reference for the caller. RPC_E_INVALID_OBJECT for a kind-2
// reference the receiver does not know (the value becomes null and the message is marked);
// any other failure makes the message malformed.
class Unmarshaler {
public:
    virtual HRESULT Unmarshal(const ObjRef& ref, void** ppv) = 0;

protected:
    ~Unmarshaler() = default;
};

// ---- Decoded messages (they own what they hold) ----

struct InvokeArg {
    ArgMode mode = ArgMode::In;
    VARTYPE refType = VT_EMPTY;  // InOut and Out: the referenced type (VT_VARIANT or value.vt)
    Variant value;               // In and InOut: the value; Out: VT_EMPTY
};

struct ExcepData {
    WORD code = 0;
    Bstr source;
    Bstr description;
    Bstr helpFile;
    DWORD helpContext = 0;
    SCODE scode = 0;
};

struct EmptyBody {};
struct GetClassObjectReq {
    CLSID clsid{};
    IID riid{};
};
struct IidReq {  // QueryInterface, CreateInstance, FindConnectionPoint
    IID riid{};
};
struct InvokeReq {
    DISPID dispid = 0;
    LCID lcid = 0;
    WORD flags = 0;
    std::vector<InvokeArg> args;  // in rgvarg order (the last parameter first)
    std::vector<DISPID> named;
    bool wantResult = false;
};
struct NamesReq {
    std::vector<std::wstring> names;
    LCID lcid = 0;
};
struct TypeInfoReq {
    UINT index = 0;
    LCID lcid = 0;
};
struct FlagReq {  // LockServer
    bool flag = false;
};
struct ObjectBody {           // Advise request; object replies
    ComPtr<IUnknown> object;  // a pointer of interface iid
    IID iid{};
};
struct CookieBody {  // Unadvise request; Advise, GetTypeInfoCount, IsWindow, GetWindowThreadId replies
    uint32_t value = 0;
};
struct WindowReq {
    uint64_t hwnd = 0;
    UINT message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    UINT flags = 0;
    DWORD timeoutMs = 0;
};
struct InvokeRep {
    bool hasResult = false;
    Variant result;
    std::vector<std::pair<uint32_t, Variant>> outs;  // rgvarg index and new value
    bool hasExcep = false;
    ExcepData excep;
    UINT argErr = 0;
};
struct IdsRep {
    std::vector<DISPID> ids;
};
struct GuidRep {
    GUID guid{};
};
struct WindowRep {
    BOOL ok = FALSE;
    int64_t result = 0;
    DWORD error = 0;
};

using Body = std::variant<EmptyBody, GetClassObjectReq, IidReq, InvokeReq, NamesReq, TypeInfoReq, FlagReq,
                          ObjectBody, CookieBody, WindowReq, InvokeRep, IdsRep, GuidRep, WindowRep>;

struct Message {
    Type type = Type::Hello;
    uint16_t version = 0;        // Hello
    uint32_t callId = 0;         // Call, Reply
    uint64_t oid = 0;            // Call, Release
    IID iid{};                   // Call
    Op op = Op::GetClassObject;  // Call, Reply
    HRESULT hr = S_OK;           // Reply, Refused
    bool hasBody = false;        // Reply
    uint32_t count = 0;          // Release
    bool invalidObject = false;  // a kind-2 reference named an object the receiver does not know
    Body body;
};

// Decodes one payload: S_OK, RPC_E_INVALID_HEADER for a bad type, op or head, or
// RPC_E_INVALID_CALLDATA for a malformed body. On failure *out is reset, so every reference
// imported on the way is released again.
HRESULT Decode(std::string_view payload, Unmarshaler* unmarshaler, Message* out);

// ---- Encoding ----

class Writer {
public:
    void U8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void I32(int32_t v) { Raw(&v, 4); }
    void I64(int64_t v) { Raw(&v, 8); }
    void Guid(const GUID& g);
    void Text(std::wstring_view text);
    void String(BSTR b);  // a BSTR (null kept)
    void Ref(const ObjRef& ref);
    // A VARIANT value (VT_BYREF refused with DISP_E_BADVARTYPE, an unknown type too).
    HRESULT Value(const VARIANT& v, Marshaler* marshaler, int depth = 0);
    HRESULT Object(IUnknown* p, REFIID iid, Marshaler* marshaler);

    const std::string& Bytes() const { return buf_; }
    std::string& Bytes() { return buf_; }
    size_t Size() const { return buf_.size(); }

private:
    void Raw(const void* p, size_t n);  // REQUIRES: little-endian host (checked at build time)
    std::string buf_;
};

// Message heads. The payload is ready after the body has been written.
void PutHello(Writer& w);
void PutCall(Writer& w, uint32_t callId, uint64_t oid, REFIID iid, Op op);
void PutReply(Writer& w, uint32_t callId, Op op, HRESULT hr, bool hasBody);
void PutRelease(Writer& w, uint64_t oid, uint32_t count);
void PutRefused(Writer& w, HRESULT why);

// The Invoke request from a caller's DISPPARAMS. modes (cArgs entries, rgvarg order) may be
// null: then a VT_BYREF argument goes InOut and every other In. A VT_BYREF argument is sent
// as the value it points at.
HRESULT PutInvokeRequest(Writer& w, DISPID dispid, LCID lcid, WORD flags, const DISPPARAMS& params,
                         const ArgMode* modes, bool wantResult, Marshaler* marshaler);
// The Invoke reply body. outs: the new values of the by-reference arguments (index in
// rgvarg order, value); excep may be null.
HRESULT PutInvokeReply(Writer& w, const VARIANT* result,
                       const std::vector<std::pair<uint32_t, const VARIANT*>>& outs,
                       const EXCEPINFO* excep, UINT argErr, Marshaler* marshaler);
void PutExcep(Writer& w, const EXCEPINFO& excep);
// The request of a window op (SendMessage, PostMessage, IsWindow, GetWindowThreadId).
void PutWindowRequest(Writer& w, const WindowReq& request);

// Encodes a decoded message again (the reverse of Decode; for tests and the fuzz target).
HRESULT Encode(const Message& m, Marshaler* marshaler, std::string* payload);

// True when the op addresses the peer process (object id 0) rather than an object.
bool IsProcessOp(Op op);

}  // namespace com::remote::wire
