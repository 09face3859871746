// The wire codec: see wire.h for the format and the decoder's invariants.
#include "platform/com/remote/wire.h"

#include <bit>
#include <cstring>
#include <new>

#include "platform/com/safearray.h"

static_assert(std::endian::native == std::endian::little,
              "the wire format is written as the host stores it");

namespace com::remote::wire {

namespace {

constexpr uint64_t kMaxElements = 4u * 1024u * 1024u;  // array elements of one message

bool IsValueType(VARTYPE vt) { return IsValidVariantType(vt) && (vt & VT_BYREF) == 0; }

// Least bytes one array element of this type takes on the wire.
size_t MinWireSize(VARTYPE element) {
    switch (element) {
        case VT_BSTR:
            return 4;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return 1;
        case VT_VARIANT:
            return 2;
        default:
            return ValueSize(element);
    }
}

void AppendUtf8(std::string& out, wchar_t wc) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string ToWireUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) AppendUtf8(out, c);
    return out;
}

// Strict decoding: no overlong forms, nothing above U+10FFFF, no stray continuation bytes.
bool FromWireUtf8(std::string_view in, std::wstring* out) {
    out->clear();
    out->reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        uint8_t b = static_cast<uint8_t>(in[i]);
        if (b < 0x80) {
            out->push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int extra;
        uint32_t c;
        uint32_t least;
        if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (in.size() - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            uint8_t cont = static_cast<uint8_t>(in[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        if (c < least || c > 0x10FFFF) return false;
        out->push_back(static_cast<wchar_t>(c));
        i += extra + 1;
    }
    return true;
}

class Reader {
public:
    Reader(std::string_view data, Unmarshaler* unmarshaler)
        : p_(data.data()), end_(data.data() + data.size()), u_(unmarshaler) {}

    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    bool invalidObject = false;

    bool Raw(void* out, size_t n) {
        if (Left() < n) return false;
        std::memcpy(out, p_, n);
        p_ += n;
        return true;
    }
    bool U8(uint8_t* v) { return Raw(v, 1); }
    bool U16(uint16_t* v) { return Raw(v, 2); }
    bool U32(uint32_t* v) { return Raw(v, 4); }
    bool U64(uint64_t* v) { return Raw(v, 8); }
    bool I32(int32_t* v) { return Raw(v, 4); }
    bool I64(int64_t* v) { return Raw(v, 8); }
    bool Bool(bool* v) {
        uint8_t b;
        if (!U8(&b) || b > 1) return false;
        *v = b != 0;
        return true;
    }
    bool Guid(GUID* g) {
        return U32(reinterpret_cast<uint32_t*>(&g->Data1)) && U16(&g->Data2) && U16(&g->Data3) &&
               Raw(g->Data4, 8);
    }
    bool Text(std::wstring* text) {
        uint32_t n;
        if (!U32(&n) || Left() < n) return false;
        std::string_view bytes(p_, n);
        p_ += n;
        return FromWireUtf8(bytes, text);
    }
    // *b receives a new BSTR (null for a null BSTR).
    bool String(BSTR* b) {
        *b = nullptr;
        uint32_t n;
        if (!U32(&n)) return false;
        if (n == 0) return true;
        --n;
        if (Left() < n) return false;
        std::wstring text;
        if (!FromWireUtf8(std::string_view(p_, n), &text)) return false;
        p_ += n;
        *b = AllocBstr(text);
        return *b != nullptr;
    }
    bool Ref(ObjRef* ref) {
        uint8_t kind;
        if (!U8(&kind) || kind > 2) return false;
        ref->kind = static_cast<RefKind>(kind);
        if (ref->kind == RefKind::Null) return true;
        return U64(&ref->oid) && ref->oid != 0 && Guid(&ref->iid);
    }
    // *p receives a pointer of interface *iid (null for a null reference) with a reference.
    bool Object(IUnknown** p, IID* iid) {
        *p = nullptr;
        ObjRef ref;
        if (!Ref(&ref)) return false;
        if (iid) *iid = ref.iid;
        if (ref.kind == RefKind::Null) return true;
        if (u_ == nullptr) return false;
        void* pv = nullptr;
        HRESULT hr = u_->Unmarshal(ref, &pv);
        if (hr == RPC_E_INVALID_OBJECT) {
            invalidObject = true;
            return true;
        }
        if (FAILED(hr) || pv == nullptr) return false;
        *p = static_cast<IUnknown*>(pv);
        return true;
    }
    // Into a VT_EMPTY variant; on failure it is left clearable.
    bool Value(VARIANT* v, int depth) {
        uint16_t vt;
        if (!U16(&vt) || !IsValueType(vt)) return false;
        if (vt & VT_ARRAY) return Array(v, static_cast<VARTYPE>(vt & VT_TYPEMASK), depth);
        return Scalar(v, vt);
    }

private:
    bool Scalar(VARIANT* v, VARTYPE vt) {
        switch (vt) {
            case VT_EMPTY:
            case VT_NULL:
                v->vt = vt;
                return true;
            case VT_BSTR: {
                BSTR b;
                if (!String(&b)) return false;
                v->vt = VT_BSTR;
                v->bstrVal = b;
                return true;
            }
            case VT_DISPATCH:
            case VT_UNKNOWN: {
                IUnknown* p;
                IID iid;
                if (!Object(&p, &iid)) return false;
                if (p != nullptr && iid != (vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown)) {
                    p->Release();
                    return false;
                }
                v->vt = vt;
                v->punkVal = p;  // an IDispatch pointer for VT_DISPATCH
                return true;
            }
            default: {
                VARIANT tmp;
                VariantInit(&tmp);
                if (!Raw(ValueAddress(tmp, vt), ValueSize(vt))) return false;
                tmp.vt = vt;
                *v = tmp;
                return true;
            }
        }
    }

    bool Array(VARIANT* v, VARTYPE element, int depth) {
        if (depth >= kMaxDepth) return false;
        bool present;
        if (!Bool(&present)) return false;
        if (!present) {
            v->vt = VT_ARRAY | element;
            v->parray = nullptr;
            return true;
        }
        uint16_t dims;
        if (!U16(&dims) || dims == 0 || dims > kMaxDims) return false;
        SAFEARRAYBOUND bounds[kMaxDims];
        uint64_t count = 1;
        for (uint16_t d = 0; d < dims; ++d) {
            uint32_t n;
            int32_t lb;
            if (!U32(&n) || !I32(&lb)) return false;
            bounds[d].cElements = n;
            bounds[d].lLbound = lb;
            count *= n;
            if (count > kMaxElements) return false;
        }
        elements_ += count;
        if (elements_ > kMaxElements || count > Left() / MinWireSize(element)) return false;
        SAFEARRAY* psa = SafeArrayCreate(element, dims, bounds);
        if (psa == nullptr) return false;
        bool ok = true;
        char* data = static_cast<char*>(psa->pvData);
        for (uint64_t i = 0; ok && i < count; ++i) {
            void* slot = data + i * psa->cbElements;
            switch (element) {
                case VT_BSTR:
                    ok = String(static_cast<BSTR*>(slot));
                    break;
                case VT_DISPATCH:
                case VT_UNKNOWN: {
                    IUnknown* p;
                    IID iid;
                    ok = Object(&p, &iid);
                    if (ok && p != nullptr &&
                        iid != (element == VT_DISPATCH ? IID_IDispatch : IID_IUnknown)) {
                        p->Release();
                        ok = false;
                    } else if (ok) {
                        *static_cast<IUnknown**>(slot) = p;
                    }
                    break;
                }
                case VT_VARIANT:
                    ok = Value(static_cast<VARIANT*>(slot), depth + 1);
                    break;
                default:
                    ok = Raw(slot, ValueSize(element));
                    break;
            }
        }
        if (!ok) {
            SafeArrayDestroy(psa);
            return false;
        }
        v->vt = VT_ARRAY | element;
        v->parray = psa;
        return true;
    }

    const char* p_;
    const char* end_;
    Unmarshaler* u_;
    uint64_t elements_ = 0;
};

bool ReadVariant(Reader& r, Variant* v) { return r.Value(v, 0); }

bool ReadExcep(Reader& r, ExcepData* e) {
    uint16_t code;
    uint32_t context;
    int32_t scode;
    if (!r.U16(&code) || !r.String(e->source.Put()) || !r.String(e->description.Put()) ||
        !r.String(e->helpFile.Put()) || !r.U32(&context) || !r.I32(&scode))
        return false;
    e->code = code;
    e->helpContext = context;
    e->scode = scode;
    return true;
}

bool ReadInvokeRequest(Reader& r, InvokeReq* q) {
    int32_t dispid;
    uint32_t lcid, count;
    uint16_t flags;
    if (!r.I32(&dispid) || !r.U32(&lcid) || !r.U16(&flags) || !r.U32(&count) || count > kMaxArgs)
        return false;
    q->dispid = dispid;
    q->lcid = lcid;
    q->flags = flags;
    q->args.resize(count);
    for (InvokeArg& a : q->args) {
        uint8_t mode;
        if (!r.U8(&mode) || mode > 2) return false;
        a.mode = static_cast<ArgMode>(mode);
        if (a.mode == ArgMode::In) {
            if (!ReadVariant(r, &a.value)) return false;
            continue;
        }
        uint16_t type;
        if (!r.U16(&type)) return false;
        if (type != VT_VARIANT && !(IsValueType(type) && type != VT_EMPTY && type != VT_NULL))
            return false;
        a.refType = type;
        if (a.mode == ArgMode::InOut) {
            if (!ReadVariant(r, &a.value)) return false;
            if (type != VT_VARIANT && a.value.vt != type) return false;
        }
    }
    uint32_t named;
    if (!r.U32(&named) || named > count) return false;
    q->named.resize(named);
    for (DISPID& id : q->named)
        if (!r.I32(&id)) return false;
    return r.Bool(&q->wantResult);
}

bool ReadInvokeReply(Reader& r, InvokeRep* p) {
    if (!r.Bool(&p->hasResult)) return false;
    if (p->hasResult && !ReadVariant(r, &p->result)) return false;
    uint32_t outs;
    if (!r.U32(&outs) || outs > kMaxArgs) return false;
    p->outs.resize(outs);
    for (auto& [index, value] : p->outs)
        if (!r.U32(&index) || index >= kMaxArgs || !ReadVariant(r, &value)) return false;
    if (!r.Bool(&p->hasExcep)) return false;
    if (p->hasExcep && !ReadExcep(r, &p->excep)) return false;
    uint32_t argErr;
    if (!r.U32(&argErr)) return false;
    p->argErr = argErr;
    return true;
}

bool ReadWindowRequest(Reader& r, WindowReq* q) {
    uint32_t message, flags, timeout;
    if (!r.U64(&q->hwnd) || !r.U32(&message) || !r.U64(&q->wParam) || !r.I64(&q->lParam) ||
        !r.U32(&flags) || !r.U32(&timeout))
        return false;
    q->message = message;
    q->flags = flags;
    q->timeoutMs = timeout;
    return true;
}

bool ReadRequest(Reader& r, Op op, Body* body) {
    switch (op) {
        case Op::GetClassObject: {
            GetClassObjectReq q;
            if (!r.Guid(&q.clsid) || !r.Guid(&q.riid)) return false;
            *body = q;
            return true;
        }
        case Op::QueryInterface:
        case Op::CreateInstance:
        case Op::FindConnectionPoint: {
            IidReq q;
            if (!r.Guid(&q.riid)) return false;
            *body = q;
            return true;
        }
        case Op::Invoke:
            return ReadInvokeRequest(r, &body->emplace<InvokeReq>());
        case Op::GetIDsOfNames: {
            NamesReq& q = body->emplace<NamesReq>();
            uint32_t n, lcid;
            if (!r.U32(&n) || n == 0 || n > kMaxNames) return false;
            q.names.resize(n);
            for (std::wstring& name : q.names)
                if (!r.Text(&name)) return false;
            if (!r.U32(&lcid)) return false;
            q.lcid = lcid;
            return true;
        }
        case Op::GetTypeInfoCount:
        case Op::GetConnectionInterface:
        case Op::GetConnectionPointContainer:
            *body = EmptyBody{};
            return true;
        case Op::GetTypeInfo: {
            TypeInfoReq q;
            uint32_t index, lcid;
            if (!r.U32(&index) || !r.U32(&lcid)) return false;
            q.index = index;
            q.lcid = lcid;
            *body = q;
            return true;
        }
        case Op::LockServer: {
            FlagReq q;
            if (!r.Bool(&q.flag)) return false;
            *body = q;
            return true;
        }
        case Op::Advise: {
            ObjectBody& q = body->emplace<ObjectBody>();
            IUnknown* p;
            if (!r.Object(&p, &q.iid)) return false;
            q.object = ComPtr<IUnknown>::Adopt(p);
            return q.iid == IID_IUnknown || !q.object;
        }
        case Op::Unadvise: {
            CookieBody q;
            if (!r.U32(&q.value)) return false;
            *body = q;
            return true;
        }
        case Op::IsWindow:
        case Op::PostMessage:
        case Op::SendMessage:
        case Op::GetWindowThreadId:
            return ReadWindowRequest(r, &body->emplace<WindowReq>());
    }
    return false;
}

bool ReadReplyBody(Reader& r, Op op, Body* body) {
    switch (op) {
        case Op::GetClassObject:
        case Op::CreateInstance:
        case Op::FindConnectionPoint:
        case Op::GetConnectionPointContainer: {
            ObjectBody& p = body->emplace<ObjectBody>();
            IUnknown* object;
            if (!r.Object(&object, &p.iid)) return false;
            p.object = ComPtr<IUnknown>::Adopt(object);
            return true;
        }
        case Op::QueryInterface:
        case Op::LockServer:
        case Op::Unadvise:
            *body = EmptyBody{};
            return true;
        case Op::Invoke:
            return ReadInvokeReply(r, &body->emplace<InvokeRep>());
        case Op::GetIDsOfNames: {
            IdsRep& p = body->emplace<IdsRep>();
            uint32_t n;
            if (!r.U32(&n) || n > kMaxNames) return false;
            p.ids.resize(n);
            for (DISPID& id : p.ids)
                if (!r.I32(&id)) return false;
            return true;
        }
        case Op::GetTypeInfoCount:
        case Op::Advise:
        case Op::IsWindow:
        case Op::GetWindowThreadId: {
            CookieBody p;
            if (!r.U32(&p.value)) return false;
            *body = p;
            return true;
        }
        case Op::GetTypeInfo:
        case Op::GetConnectionInterface: {
            GuidRep p;
            if (!r.Guid(&p.guid)) return false;
            *body = p;
            return true;
        }
        case Op::PostMessage:
        case Op::SendMessage: {
            WindowRep p;
            int32_t ok;
            uint32_t error;
            if (!r.I32(&ok) || !r.I64(&p.result) || !r.U32(&error)) return false;
            p.ok = ok;
            p.error = error;
            *body = p;
            return true;
        }
    }
    return false;
}

bool ValidOp(uint16_t op) { return op >= 1 && op <= kLastOp; }

HRESULT DecodeCore(std::string_view payload, Unmarshaler* unmarshaler, Message* m) {
    Reader r(payload, unmarshaler);
    uint8_t type;
    if (!r.U8(&type)) return RPC_E_INVALID_HEADER;
    switch (static_cast<Type>(type)) {
        case Type::Hello: {
            uint32_t magic;
            if (!r.U32(&magic) || magic != kMagic || !r.U16(&m->version))
                return RPC_E_INVALID_HEADER;
            break;
        }
        case Type::Call: {
            uint16_t op;
            if (!r.U32(&m->callId) || !r.U64(&m->oid) || !r.Guid(&m->iid) || !r.U16(&op) ||
                !ValidOp(op))
                return RPC_E_INVALID_HEADER;
            m->op = static_cast<Op>(op);
            if (!ReadRequest(r, m->op, &m->body)) return RPC_E_INVALID_CALLDATA;
            break;
        }
        case Type::Reply: {
            uint16_t op;
            int32_t hr;
            if (!r.U32(&m->callId) || !r.U16(&op) || !ValidOp(op) || !r.I32(&hr) ||
                !r.Bool(&m->hasBody))
                return RPC_E_INVALID_HEADER;
            m->op = static_cast<Op>(op);
            m->hr = hr;
            if (m->hasBody && !ReadReplyBody(r, m->op, &m->body)) return RPC_E_INVALID_CALLDATA;
            break;
        }
        case Type::Release:
            if (!r.U64(&m->oid) || m->oid == 0 || !r.U32(&m->count) || m->count == 0)
                return RPC_E_INVALID_HEADER;
            break;
        case Type::Refused: {
            int32_t hr;
            if (!r.I32(&hr) || hr >= 0) return RPC_E_INVALID_HEADER;  // a refusal is a failure
            m->hr = hr;
            break;
        }
        default:
            return RPC_E_INVALID_HEADER;
    }
    m->type = static_cast<Type>(type);
    m->invalidObject = r.invalidObject;
    if (r.Left() != 0) return RPC_E_INVALID_CALLDATA;
    return S_OK;
}

// A view of the value a by-reference argument points at, without taking ownership.
bool Pointee(const VARIANT& arg, VARIANT* view) {
    VariantInit(view);
    if (arg.byref == nullptr) return false;
    VARTYPE base = arg.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        *view = *arg.pvarVal;
        return IsValueType(view->vt);
    }
    view->vt = base;
    std::memcpy(ValueAddress(*view, base), arg.byref,
                (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueSize(base));
    return true;
}

}  // namespace

HRESULT Decode(std::string_view payload, Unmarshaler* unmarshaler, Message* out) {
    *out = Message{};
    HRESULT hr;
    try {
        hr = DecodeCore(payload, unmarshaler, out);
    } catch (const std::bad_alloc&) {
        hr = RPC_E_INVALID_CALLDATA;
    }
    if (FAILED(hr)) *out = Message{};
    return hr;
}

void Writer::Raw(const void* p, size_t n) { buf_.append(static_cast<const char*>(p), n); }

void Writer::Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Raw(g.Data4, 8);
}

void Writer::Text(std::wstring_view text) {
    std::string utf8 = ToWireUtf8(text);
    U32(static_cast<uint32_t>(utf8.size()));
    buf_ += utf8;
}

void Writer::String(BSTR b) {
    if (b == nullptr) {
        U32(0);
        return;
    }
    std::string utf8 = ToWireUtf8(View(b));
    U32(static_cast<uint32_t>(utf8.size() + 1));
    buf_ += utf8;
}

void Writer::Ref(const ObjRef& ref) {
    U8(static_cast<uint8_t>(ref.kind));
    if (ref.kind == RefKind::Null) return;
    U64(ref.oid);
    Guid(ref.iid);
}

HRESULT Writer::Object(IUnknown* p, REFIID iid, Marshaler* marshaler) {
    ObjRef ref;
    if (p != nullptr) {
        if (marshaler == nullptr) return E_UNEXPECTED;
        HRESULT hr = marshaler->Marshal(p, iid, &ref);
        if (FAILED(hr)) return hr;
    }
    Ref(ref);
    return S_OK;
}

HRESULT Writer::Value(const VARIANT& v, Marshaler* marshaler, int depth) {
    if (!IsValueType(v.vt)) return DISP_E_BADVARTYPE;
    U16(v.vt);
    if ((v.vt & VT_ARRAY) == 0) {
        switch (v.vt) {
            case VT_EMPTY:
            case VT_NULL:
                return S_OK;
            case VT_BSTR:
                String(v.bstrVal);
                return S_OK;
            case VT_DISPATCH:
                return Object(v.pdispVal, IID_IDispatch, marshaler);
            case VT_UNKNOWN:
                return Object(v.punkVal, IID_IUnknown, marshaler);
            default: {
                VARIANT copy = v;
                Raw(ValueAddress(copy, v.vt), ValueSize(v.vt));
                return S_OK;
            }
        }
    }
    if (depth >= kMaxDepth) return E_INVALIDARG;
    VARTYPE element = v.vt & VT_TYPEMASK;
    SAFEARRAY* psa = v.parray;
    if (psa == nullptr) {
        U8(0);
        return S_OK;
    }
    VARTYPE held = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &held)) || held != element || psa->cDims == 0 ||
        psa->cDims > kMaxDims)
        return E_INVALIDARG;
    U8(1);
    U16(psa->cDims);
    uint64_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        U32(psa->rgsabound[d].cElements);
        I32(psa->rgsabound[d].lLbound);
        count *= psa->rgsabound[d].cElements;
    }
    const char* data = static_cast<const char*>(psa->pvData);
    for (uint64_t i = 0; i < count; ++i) {
        const void* slot = data + i * psa->cbElements;
        HRESULT hr = S_OK;
        switch (element) {
            case VT_BSTR:
                String(*static_cast<const BSTR*>(slot));
                break;
            case VT_DISPATCH:
                hr = Object(*static_cast<IUnknown* const*>(slot), IID_IDispatch, marshaler);
                break;
            case VT_UNKNOWN:
                hr = Object(*static_cast<IUnknown* const*>(slot), IID_IUnknown, marshaler);
                break;
            case VT_VARIANT:
                hr = Value(*static_cast<const VARIANT*>(slot), marshaler, depth + 1);
                break;
            default:
                Raw(slot, ValueSize(element));
                break;
        }
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void PutHello(Writer& w) {
    w.U8(static_cast<uint8_t>(Type::Hello));
    w.U32(kMagic);
    w.U16(kVersion);
}

void PutRefused(Writer& w, HRESULT why) {
    w.U8(static_cast<uint8_t>(Type::Refused));
    w.I32(why);
}

void PutCall(Writer& w, uint32_t callId, uint64_t oid, REFIID iid, Op op) {
    w.U8(static_cast<uint8_t>(Type::Call));
    w.U32(callId);
    w.U64(oid);
    w.Guid(iid);
    w.U16(static_cast<uint16_t>(op));
}

void PutReply(Writer& w, uint32_t callId, Op op, HRESULT hr, bool hasBody) {
    w.U8(static_cast<uint8_t>(Type::Reply));
    w.U32(callId);
    w.U16(static_cast<uint16_t>(op));
    w.I32(hr);
    w.U8(hasBody ? 1 : 0);
}

void PutRelease(Writer& w, uint64_t oid, uint32_t count) {
    w.U8(static_cast<uint8_t>(Type::Release));
    w.U64(oid);
    w.U32(count);
}

HRESULT PutInvokeRequest(Writer& w, DISPID dispid, LCID lcid, WORD flags, const DISPPARAMS& params,
                         const ArgMode* modes, bool wantResult, Marshaler* marshaler) {
    if (params.cArgs > kMaxArgs || params.cNamedArgs > params.cArgs) return E_INVALIDARG;
    if ((params.cArgs != 0 && params.rgvarg == nullptr) ||
        (params.cNamedArgs != 0 && params.rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;
    w.I32(dispid);
    w.U32(lcid);
    w.U16(flags);
    w.U32(params.cArgs);
    for (UINT i = 0; i < params.cArgs; ++i) {
        const VARIANT& arg = params.rgvarg[i];
        bool byRef = (arg.vt & VT_BYREF) != 0;
        ArgMode mode = modes ? modes[i] : (byRef ? ArgMode::InOut : ArgMode::In);
        if (mode != ArgMode::In && !byRef) return E_INVALIDARG;
        w.U8(static_cast<uint8_t>(mode));
        HRESULT hr;
        if (mode == ArgMode::In) {
            VARIANT view;
            if (byRef) {
                if (!IsValidVariantType(arg.vt) || !Pointee(arg, &view)) return DISP_E_BADVARTYPE;
            } else {
                view = arg;
            }
            hr = w.Value(view, marshaler);
        } else {
            if (!IsValidVariantType(arg.vt)) return DISP_E_BADVARTYPE;
            w.U16(arg.vt & ~VT_BYREF);
            hr = S_OK;
            if (mode == ArgMode::InOut) {
                VARIANT view;
                if (!Pointee(arg, &view)) return DISP_E_BADVARTYPE;
                hr = w.Value(view, marshaler);
            }
        }
        if (FAILED(hr)) return hr;
    }
    w.U32(params.cNamedArgs);
    for (UINT i = 0; i < params.cNamedArgs; ++i) w.I32(params.rgdispidNamedArgs[i]);
    w.U8(wantResult ? 1 : 0);
    return S_OK;
}

void PutExcep(Writer& w, const EXCEPINFO& e) {
    w.U16(e.wCode);
    w.String(e.bstrSource);
    w.String(e.bstrDescription);
    w.String(e.bstrHelpFile);
    w.U32(e.dwHelpContext);
    w.I32(e.scode);
}

HRESULT PutInvokeReply(Writer& w, const VARIANT* result,
                       const std::vector<std::pair<uint32_t, const VARIANT*>>& outs,
                       const EXCEPINFO* excep, UINT argErr, Marshaler* marshaler) {
    w.U8(result ? 1 : 0);
    if (result) {
        HRESULT hr = w.Value(*result, marshaler);
        if (FAILED(hr)) return hr;
    }
    if (outs.size() > kMaxArgs) return E_INVALIDARG;
    w.U32(static_cast<uint32_t>(outs.size()));
    for (const auto& [index, value] : outs) {
        w.U32(index);
        HRESULT hr = w.Value(*value, marshaler);
        if (FAILED(hr)) return hr;
    }
    w.U8(excep ? 1 : 0);
    if (excep) PutExcep(w, *excep);
    w.U32(argErr);
    return S_OK;
}

void PutWindowRequest(Writer& w, const WindowReq& q) {
    w.U64(q.hwnd);
    w.U32(q.message);
    w.U64(q.wParam);
    w.I64(q.lParam);
    w.U32(q.flags);
    w.U32(q.timeoutMs);
}

namespace {

HRESULT PutRequestBody(Writer& w, Op op, const Body& body, Marshaler* marshaler) {
    switch (op) {
        case Op::GetClassObject: {
            const auto& q = std::get<GetClassObjectReq>(body);
            w.Guid(q.clsid);
            w.Guid(q.riid);
            return S_OK;
        }
        case Op::QueryInterface:
        case Op::CreateInstance:
        case Op::FindConnectionPoint:
            w.Guid(std::get<IidReq>(body).riid);
            return S_OK;
        case Op::Invoke: {
            const auto& q = std::get<InvokeReq>(body);
            // Rebuild a DISPPARAMS view over the decoded arguments.
            std::vector<VARIANT> args(q.args.size());
            std::vector<ArgMode> modes(q.args.size());
            std::vector<Variant> outSlots(q.args.size());
            for (size_t i = 0; i < q.args.size(); ++i) {
                const InvokeArg& a = q.args[i];
                modes[i] = a.mode;
                if (a.mode == ArgMode::In) {
                    args[i] = a.value;
                    continue;
                }
                VariantInit(&args[i]);
                args[i].vt = static_cast<VARTYPE>(a.refType | VT_BYREF);
                if (a.refType == VT_VARIANT) {
                    args[i].pvarVal = const_cast<Variant*>(&a.value);
                } else if (a.mode == ArgMode::InOut) {
                    args[i].byref = ValueAddress(const_cast<Variant&>(a.value), a.refType);
                } else {
                    outSlots[i].vt = a.refType;
                    args[i].byref = ValueAddress(outSlots[i], a.refType);
                }
            }
            std::vector<DISPID> named = q.named;
            DISPPARAMS dp{args.data(), named.data(), static_cast<UINT>(args.size()),
                          static_cast<UINT>(named.size())};
            HRESULT hr = PutInvokeRequest(w, q.dispid, q.lcid, q.flags, dp, modes.data(),
                                          q.wantResult, marshaler);
            for (Variant& slot : outSlots) VariantInit(&slot);  // typed, never filled
            return hr;
        }
        case Op::GetIDsOfNames: {
            const auto& q = std::get<NamesReq>(body);
            w.U32(static_cast<uint32_t>(q.names.size()));
            for (const std::wstring& name : q.names) w.Text(name);
            w.U32(q.lcid);
            return S_OK;
        }
        case Op::GetTypeInfoCount:
        case Op::GetConnectionInterface:
        case Op::GetConnectionPointContainer:
            return S_OK;
        case Op::GetTypeInfo: {
            const auto& q = std::get<TypeInfoReq>(body);
            w.U32(q.index);
            w.U32(q.lcid);
            return S_OK;
        }
        case Op::LockServer:
            w.U8(std::get<FlagReq>(body).flag ? 1 : 0);
            return S_OK;
        case Op::Advise: {
            const auto& q = std::get<ObjectBody>(body);
            return w.Object(q.object.Get(), q.iid, marshaler);
        }
        case Op::Unadvise:
            w.U32(std::get<CookieBody>(body).value);
            return S_OK;
        case Op::IsWindow:
        case Op::PostMessage:
        case Op::SendMessage:
        case Op::GetWindowThreadId:
            PutWindowRequest(w, std::get<WindowReq>(body));
            return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT PutReplyBody(Writer& w, Op op, const Body& body, Marshaler* marshaler) {
    switch (op) {
        case Op::GetClassObject:
        case Op::CreateInstance:
        case Op::FindConnectionPoint:
        case Op::GetConnectionPointContainer: {
            const auto& p = std::get<ObjectBody>(body);
            return w.Object(p.object.Get(), p.iid, marshaler);
        }
        case Op::QueryInterface:
        case Op::LockServer:
        case Op::Unadvise:
            return S_OK;
        case Op::Invoke: {
            const auto& p = std::get<InvokeRep>(body);
            std::vector<std::pair<uint32_t, const VARIANT*>> outs;
            for (const auto& [index, value] : p.outs) outs.emplace_back(index, &value);
            EXCEPINFO e{};
            e.wCode = p.excep.code;
            e.bstrSource = p.excep.source.Get();
            e.bstrDescription = p.excep.description.Get();
            e.bstrHelpFile = p.excep.helpFile.Get();
            e.dwHelpContext = p.excep.helpContext;
            e.scode = p.excep.scode;
            return PutInvokeReply(w, p.hasResult ? &p.result : nullptr, outs,
                                  p.hasExcep ? &e : nullptr, p.argErr, marshaler);
        }
        case Op::GetIDsOfNames: {
            const auto& p = std::get<IdsRep>(body);
            w.U32(static_cast<uint32_t>(p.ids.size()));
            for (DISPID id : p.ids) w.I32(id);
            return S_OK;
        }
        case Op::GetTypeInfoCount:
        case Op::Advise:
        case Op::IsWindow:
        case Op::GetWindowThreadId:
            w.U32(std::get<CookieBody>(body).value);
            return S_OK;
        case Op::GetTypeInfo:
        case Op::GetConnectionInterface:
            w.Guid(std::get<GuidRep>(body).guid);
            return S_OK;
        case Op::PostMessage:
        case Op::SendMessage: {
            const auto& p = std::get<WindowRep>(body);
            w.I32(p.ok);
            w.I64(p.result);
            w.U32(p.error);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

}  // namespace

HRESULT Encode(const Message& m, Marshaler* marshaler, std::string* payload) {
    Writer w;
    HRESULT hr = S_OK;
    try {
        switch (m.type) {
            case Type::Hello:
                w.U8(static_cast<uint8_t>(Type::Hello));
                w.U32(kMagic);
                w.U16(m.version);
                break;
            case Type::Call:
                PutCall(w, m.callId, m.oid, m.iid, m.op);
                hr = PutRequestBody(w, m.op, m.body, marshaler);
                break;
            case Type::Reply:
                PutReply(w, m.callId, m.op, m.hr, m.hasBody);
                if (m.hasBody) hr = PutReplyBody(w, m.op, m.body, marshaler);
                break;
            case Type::Release:
                PutRelease(w, m.oid, m.count);
                break;
            case Type::Refused:
                PutRefused(w, m.hr);
                break;
        }
    } catch (const std::bad_variant_access&) {
        hr = E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *payload = std::move(w.Bytes());
    return hr;
}

bool IsProcessOp(Op op) {
    switch (op) {
        case Op::GetClassObject:
        case Op::IsWindow:
        case Op::PostMessage:
        case Op::SendMessage:
        case Op::GetWindowThreadId:
            return true;
        default:
            return false;
    }
}

}  // namespace com::remote::wire
