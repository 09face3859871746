// Proxies: the registry of remotable interfaces, ProxyObject, the built-in interface proxies
// and the call helpers the generated dual-interface proxies use.
#include "platform/com/remote/proxy.h"

#include <cstring>
#include <map>
#include <shared_mutex>

#include "platform/com/connpoint.h"
#include "platform/com/errorinfo.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/remote.h"
#include "platform/com/safearray.h"

namespace com::remote {

namespace {

// Lookup hands out copies of this entry, so a factory can run after the registry lock is released.
struct Remotable {
    ProxyFactory factory;
    bool dispatch;
};

// Lookups take the mutex shared and run side by side; RegisterInterface takes it exclusively while
// it writes an entry.
struct Registry {
    std::shared_mutex mutex;
    std::map<IID, Remotable> entries;  // guarded by mutex
};

// Declared ahead because Reg stores the addresses of these factories before the proxy classes they
// create are defined.
InterfaceProxy* MakeDispatchProxy(ProxyObject* owner, REFIID iid);
InterfaceProxy* MakeClassFactoryProxy(ProxyObject* owner, REFIID iid);
InterfaceProxy* MakeContainerProxy(ProxyObject* owner, REFIID iid);
InterfaceProxy* MakeConnectionPointProxy(ProxyObject* owner, REFIID iid);

// The function-local static is built on first use, and C++ lets one thread do that while others
// wait. The built-in entries are therefore in place before RegisterInterface can add one, even
// when it is called from another file's static initialization.
Registry& Reg() {
    static auto* registry = [] {
        auto* r = new Registry();  // never destroyed
        // IUnknown gets no entry because ProxyObject answers it with itself. Lookup of
        // IID_IUnknown therefore fails, and code that accepts it has to test for it separately, as
        // CreateInstance and InterfaceFor do.
        r->entries[IID_IDispatch] = {&MakeDispatchProxy, true};
        r->entries[IID_IClassFactory] = {&MakeClassFactoryProxy, false};
        r->entries[IID_IConnectionPointContainer] = {&MakeContainerProxy, false};
        r->entries[IID_IConnectionPoint] = {&MakeConnectionPointProxy, false};
        return r;
    }();
    return *registry;
}

// Copies the entry under a shared lock; *out is left alone when iid is unknown. A registration
// that replaces the entry later does not change a copy already taken.
bool Lookup(REFIID iid, Remotable* out) {
    Registry& r = Reg();
    std::shared_lock lock(r.mutex);
    auto it = r.entries.find(iid);
    if (it == r.entries.end()) return false;
    *out = it->second;
    return true;
}

// Frees what a by-reference slot of type vt holds (an InOut value about to be replaced).
void FreeSlot(VARTYPE vt, void* slot) {
    // A VARIANT slot knows its own type, so it is cleared in place and ends up VT_EMPTY.
    if (vt == VT_VARIANT) {
        VariantClear(static_cast<VARIANT*>(slot));
        return;
    }
    // Other slots hold bare bits with no type tag. Wrapping them in a temporary VARIANT of type vt
    // lets VariantClear choose the right release: free a BSTR, release an interface, destroy an
    // array. The bytes in the slot itself are not changed.
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // An array slot holds one SAFEARRAY pointer whatever its element type, so the flag is tested
    // before ValueSize is asked.
    std::memcpy(ValueAddress(v, vt), slot, (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueSize(vt));
    VariantClear(&v);
}

// Moves `value` into a slot of type vt, converting when the peer answered another type.
HRESULT StoreSlot(VARTYPE vt, void* slot, Variant& value) {
    // Detach hands over ownership without a deep copy. What the slot held before is not freed
    // here; for an InOut argument RemoteInvoke calls FreeSlot first.
    if (vt == VT_VARIANT) {
        *static_cast<VARIANT*>(slot) = value.Detach();
        return S_OK;
    }
    // With vt VT_I4 and an answer of VT_I2 holding 7, the value becomes VT_I4 7 and its four bytes
    // are copied. Arrays are not converted: their type has to match exactly.
    if (value.vt != vt) {
        if (vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
        HRESULT hr = VariantChangeType(&value, &value, 0, vt);
        if (FAILED(hr)) return hr;
    }
    // After Detach the bitwise copy in the slot is the one owner of any string, interface or
    // array, since the plain VARIANT v has no destructor to free it.
    VARIANT v = value.Detach();
    std::memcpy(slot, ValueAddress(v, vt), (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueSize(vt));
    return S_OK;
}

// Joins one COM interface to the InterfaceProxy base. The IUnknown methods forward to the owner,
// so the interfaces of one peer object share a reference count and answer QueryInterface alike, as
// COM identity demands.
template <class Itf>
class ProxyBase : public Itf, public InterfaceProxy {
public:
    ProxyBase(ProxyObject* owner, REFIID iid) : InterfaceProxy(owner, iid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return Owner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }
    // The object has two bases at different addresses. The cast picks the Itf part, because
    // callers turn this void* straight into an interface pointer; the address of the
    // InterfaceProxy part would give them the wrong vtable.
    void* Pointer() override { return static_cast<Itf*>(this); }

protected:
    Connection& Conn() { return Owner()->Conn(); }
    // Folds two results into one: a failure of the call itself, else the HRESULT the peer put in
    // the reply. RemoteInvoke does not use it because it needs the reply body even when the peer's
    // HRESULT is a failure.
    HRESULT Call(wire::Op op, const Connection::BodyWriter& body, wire::Message* reply) {
        HRESULT hr = Conn().Call(Owner()->Oid(), Iid(), op, body, reply);
        return FAILED(hr) ? hr : reply->hr;
    }
    // Null when the reply carries another kind of body; callers turn that into
    // RPC_E_INVALID_CALLDATA instead of reading the wrong alternative.
    template <class Body>
    Body* BodyOf(wire::Message& reply) {
        return std::get_if<Body>(&reply.body);
    }
    // An object reference answer as interface iid into *ppv.
    HRESULT TakeObject(wire::Message& reply, REFIID iid, void** ppv) {
        // The IID is compared because the caller will use the untyped pointer as exactly that
        // interface. Detach passes the reference on to the caller, and a null object becomes
        // E_NOINTERFACE.
        auto* body = BodyOf<wire::ObjectBody>(reply);
        if (body == nullptr || body->iid != iid) return RPC_E_INVALID_CALLDATA;
        *ppv = body->object.Detach();
        return *ppv ? S_OK : E_NOINTERFACE;
    }
};

// Also serves interfaces registered with a null factory. Iid() is then the registered interface,
// not IID_IDispatch, and it goes out with each call, so the peer knows which interface is meant.
class DispatchProxy final : public ProxyBase<IDispatch> {
public:
    using ProxyBase::ProxyBase;
    HRESULT GetTypeInfoCount(UINT* count) override { return RemoteGetTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return RemoteGetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        // riid is a reserved parameter of IDispatch, so a wrong value is refused here without a
        // round trip.
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return RemoteGetIDsOfNames(names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return RemoteInvoke(dispid, lcid, flags, params, nullptr, result, excepInfo, argErr);
    }
};

class ClassFactoryProxy final : public ProxyBase<IClassFactory> {
public:
    using ProxyBase::ProxyBase;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;  // no aggregation across processes
        // Tested before the call: an interface that has no proxy here could not be used, so the
        // peer is not made to create an object for it. IUnknown is let through by name because the
        // registry has no entry for it.
        if (riid != IID_IUnknown && !FindRemotable(riid)) return E_NOINTERFACE;
        wire::Message reply;
        HRESULT hr = Call(
            wire::Op::CreateInstance,
            [&](wire::Writer& w, wire::Marshaler*) {
                w.Guid(riid);
                return S_OK;
            },
            &reply);
        if (FAILED(hr)) return hr;
        return TakeObject(reply, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        wire::Message reply;
        return Call(
            wire::Op::LockServer,
            [&](wire::Writer& w, wire::Marshaler*) {
                w.U8(lock ? 1 : 0);
                return S_OK;
            },
            &reply);
    }
};

class ContainerProxy final : public ProxyBase<IConnectionPointContainer> {
public:
    using ProxyBase::ProxyBase;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        return E_NOTIMPL;  // enumerators do not cross processes
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (ppCP == nullptr) return E_POINTER;
        *ppCP = nullptr;
        wire::Message reply;
        HRESULT hr = Call(
            wire::Op::FindConnectionPoint,
            [&](wire::Writer& w, wire::Marshaler*) {
                w.Guid(riid);
                return S_OK;
            },
            &reply);
        if (FAILED(hr)) return hr;
        // The cast is sound because TakeObject has checked that the object came back as
        // IConnectionPoint.
        return TakeObject(reply, IID_IConnectionPoint, reinterpret_cast<void**>(ppCP));
    }
};

class ConnectionPointProxy final : public ProxyBase<IConnectionPoint> {
public:
    using ProxyBase::ProxyBase;
    HRESULT GetConnectionInterface(IID* pIID) override {
        if (pIID == nullptr) return E_POINTER;
        wire::Message reply;
        HRESULT hr = Call(wire::Op::GetConnectionInterface, nullptr, &reply);
        if (FAILED(hr)) return hr;
        auto* body = BodyOf<wire::GuidRep>(reply);
        if (body == nullptr) return RPC_E_INVALID_CALLDATA;
        *pIID = body->guid;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (ppCPC == nullptr) return E_POINTER;
        *ppCPC = nullptr;
        wire::Message reply;
        HRESULT hr = Call(wire::Op::GetConnectionPointContainer, nullptr, &reply);
        if (FAILED(hr)) return hr;
        return TakeObject(reply, IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        // The cookie is zeroed before the sink is checked, so a failed Advise leaves 0 and not a
        // stale value that could be passed to Unadvise.
        if (cookie == nullptr) return E_POINTER;
        *cookie = 0;
        if (sink == nullptr) return E_POINTER;
        wire::Message reply;
        // Here an object travels from this process to the peer, so this writer needs the marshaler
        // that the other writers in these proxies ignore. The sink goes as plain IUnknown, and a
        // failure to marshal it is the writer's result.
        HRESULT hr = Call(
            wire::Op::Advise,
            [&](wire::Writer& w, wire::Marshaler* m) { return w.Object(sink, IID_IUnknown, m); },
            &reply);
        if (FAILED(hr)) return hr;
        auto* body = BodyOf<wire::CookieBody>(reply);
        if (body == nullptr) return RPC_E_INVALID_CALLDATA;
        *cookie = body->value;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        wire::Message reply;
        return Call(
            wire::Op::Unadvise,
            [&](wire::Writer& w, wire::Marshaler*) {
                w.U32(cookie);
                return S_OK;
            },
            &reply);
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        return E_NOTIMPL;
    }
};

InterfaceProxy* MakeDispatchProxy(ProxyObject* owner, REFIID iid) {
    return new DispatchProxy(owner, iid);
}
InterfaceProxy* MakeClassFactoryProxy(ProxyObject* owner, REFIID iid) {
    return new ClassFactoryProxy(owner, iid);
}
InterfaceProxy* MakeContainerProxy(ProxyObject* owner, REFIID iid) {
    return new ContainerProxy(owner, iid);
}
InterfaceProxy* MakeConnectionPointProxy(ProxyObject* owner, REFIID iid) {
    return new ConnectionPointProxy(owner, iid);
}

}  // namespace

// A null factory without dispatch is ignored, since the generic proxy can stand in just for
// interfaces derived from IDispatch.
void RegisterInterface(REFIID iid, ProxyFactory factory, bool dispatch) {
    if (factory == nullptr) {
        if (!dispatch) return;
        factory = &MakeDispatchProxy;
    }
    Registry& r = Reg();
    std::unique_lock lock(r.mutex);
    // Registering an IID again replaces its entry. Interface proxies that a ProxyObject already
    // holds stay as they are; the new factory serves those made later.
    r.entries[iid] = {factory, dispatch};
}

bool FindRemotable(REFIID iid, bool* dispatch) {
    Remotable entry;
    if (!Lookup(iid, &entry)) return false;
    if (dispatch) *dispatch = entry.dispatch;
    return true;
}

// ---- ProxyObject ----

HRESULT ProxyObject::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Both IIDs yield the same IUnknown pointer. That keeps COM identity comparisons valid, and
    // PeerProcessOf relies on it when it casts the marker back to ProxyObject.
    if (riid == IID_IUnknown || riid == IID_IQorRemoteProxy) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        // The lock covers the search and ends before the remote call, so a slow peer does not
        // block threads asking for interfaces already held. Two threads may both ask the peer for
        // a new one; InterfaceFor searches again under the lock, so one proxy is made.
        std::lock_guard lock(mutex_);
        for (auto& itf : itfs_)
            if (itf->Iid() == riid) {
                AddRef();
                *ppv = itf->Pointer();
                return S_OK;
            }
    }
    if (!FindRemotable(riid)) return E_NOINTERFACE;
    wire::Message reply;
    // Just the HRESULT of the reply counts. It says whether the peer object has the interface; the
    // proxy itself is made locally by InterfaceFor.
    HRESULT hr = conn_->Call(
        oid_, IID_IUnknown, wire::Op::QueryInterface,
        [&](wire::Writer& w, wire::Marshaler*) {
            w.Guid(riid);
            return S_OK;
        },
        &reply);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.hr)) return reply.hr;
    return InterfaceFor(riid, ppv);
}

ULONG ProxyObject::AddRef() { return refs_.fetch_add(1) + 1; }

// The count is kept in the local n because the object may be gone once ProxyReleased returns; no
// member is touched after that call.
ULONG ProxyObject::Release() {
    ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 0) conn_->ProxyReleased(this);  // deletes this
    return n;
}

// Takes a reference unless the count is 0, so a proxy on its way to deletion is not revived. If
// refs_ was read as 1 and another thread drops it to 0 before the exchange, the exchange fails,
// loads 0 into n, and the loop ends with false.
bool ProxyObject::TryAddRef() {
    ULONG n = refs_.load();
    while (n != 0)
        if (refs_.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

HRESULT ProxyObject::InterfaceFor(REFIID iid, void** ppv) {
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // The entry is copied before mutex_ is taken, so the registry lock and mutex_ are not held
    // together here.
    Remotable entry;
    if (!Lookup(iid, &entry)) return E_NOINTERFACE;
    // Held from the search to the push_back so that two threads cannot both add a proxy for iid.
    // The factory runs under it and must not call QueryInterface or InterfaceFor on the owner:
    // std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    for (auto& itf : itfs_)
        if (itf->Iid() == iid) {
            AddRef();
            *ppv = itf->Pointer();
            return S_OK;
        }
    // Owns the new proxy until the vector has taken it. If push_back cannot grow, made still holds
    // the proxy and frees it on return.
    std::unique_ptr<InterfaceProxy> made;
    try {
        made.reset(entry.factory(this, iid));
        if (!made) return E_OUTOFMEMORY;
        itfs_.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The reference is taken on the ProxyObject, as interface proxies have no count of their own.
    // Growth of itfs_ moves the unique_ptrs and not the proxies, so pointers handed out earlier
    // stay valid.
    AddRef();
    *ppv = itfs_.back()->Pointer();
    return S_OK;
}

// ---- Call helpers ----

HRESULT InterfaceProxy::RemoteInvoke(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     const wire::ArgMode* modes, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argErr) {
    if (params == nullptr) return E_INVALIDARG;
    wire::Message reply;
    HRESULT hr = owner_->Conn().Call(
        owner_->Oid(), iid_, wire::Op::Invoke,
        [&](wire::Writer& w, wire::Marshaler* m) {
            return wire::PutInvokeRequest(w, dispid, lcid, flags, *params, modes, result != nullptr, m);
        },
        &reply);
    if (FAILED(hr)) return hr;
    // The body is looked at before reply.hr because a failed Invoke can still carry argErr and
    // exception details. A reply without this body passes on its failure code; if it claims
    // success it is malformed.
    auto* rep = std::get_if<wire::InvokeRep>(&reply.body);
    if (rep == nullptr) return FAILED(reply.hr) ? reply.hr : RPC_E_INVALID_CALLDATA;
    if (argErr) *argErr = rep->argErr;
    if (reply.hr == DISP_E_EXCEPTION && rep->hasExcep) {
        if (excepInfo != nullptr) {
            // The caller's struct is overwritten without freeing what it held. The Detach calls
            // make the caller the owner of the three strings.
            std::memset(excepInfo, 0, sizeof(*excepInfo));
            excepInfo->wCode = rep->excep.code;
            excepInfo->bstrSource = rep->excep.source.Detach();
            excepInfo->bstrDescription = rep->excep.description.Detach();
            excepInfo->bstrHelpFile = rep->excep.helpFile.Detach();
            excepInfo->dwHelpContext = rep->excep.helpContext;
            excepInfo->scode = rep->excep.scode;
            return DISP_E_EXCEPTION;
        }
        // As an in-process dispatch without EXCEPINFO: the member's HRESULT, with error info.
        EXCEPINFO e{};
        e.wCode = rep->excep.code;
        e.bstrSource = rep->excep.source.Detach();
        e.bstrDescription = rep->excep.description.Detach();
        e.bstrHelpFile = rep->excep.helpFile.Detach();
        e.dwHelpContext = rep->excep.helpContext;
        e.scode = rep->excep.scode;
        // An scode of 0 would read as S_OK, so a member that filled in just wCode is reported as
        // E_FAIL.
        HRESULT member = e.scode != 0 ? e.scode : E_FAIL;
        SetErrorInfoFromExcepInfo(&e);
        return member;
    }
    if (FAILED(reply.hr)) return reply.hr;
    // Success: the new values of the by-reference arguments, then the result.
    for (auto& [index, value] : rep->outs) {
        // The index comes from the peer and is checked before it is used: with cArgs 3, indexes 0
        // to 2 are accepted and 3 ends the call with RPC_E_INVALID_CALLDATA.
        if (index >= params->cArgs) return RPC_E_INVALID_CALLDATA;
        VARIANT& arg = params->rgvarg[index];
        if ((arg.vt & VT_BYREF) == 0 || arg.byref == nullptr) continue;
        // Dropping the flag gives the type of the slot pointed to: VT_BYREF|VT_I4, 0x4003, becomes
        // VT_I4, 3.
        VARTYPE vt = arg.vt & ~VT_BYREF;
        // An Out slot has nothing to free, since CallMethod emptied it before the call. With null
        // modes each by-reference argument counts as InOut, so its old value is freed.
        bool outOnly = modes != nullptr && modes[index] == wire::ArgMode::Out;
        if (!outOnly) FreeSlot(vt, arg.byref);
        HRESULT stored = StoreSlot(vt, arg.byref, value);
        if (FAILED(stored)) return stored;
    }
    if (result != nullptr && rep->hasResult) *result = rep->result.Detach();
    // Returns the peer's code and not a plain S_OK, so a success code such as S_FALSE reaches the
    // caller.
    return reply.hr;
}

HRESULT InterfaceProxy::RemoteGetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    if (count > wire::kMaxNames) return E_INVALIDARG;
    wire::Message reply;
    HRESULT hr = owner_->Conn().Call(
        owner_->Oid(), iid_, wire::Op::GetIDsOfNames,
        [&](wire::Writer& w, wire::Marshaler*) {
            w.U32(count);
            // A null name is sent as empty text so that exactly count strings follow the count.
            for (UINT i = 0; i < count; ++i) w.Text(names[i] ? names[i] : L"");
            w.U32(lcid);
            return S_OK;
        },
        &reply);
    if (FAILED(hr)) return hr;
    // The ids are copied even when the peer's HRESULT is a failure: with two names of which one is
    // unknown, the reply can hold one good DISPID beside DISPID_UNKNOWN under DISP_E_UNKNOWNNAME.
    // A wrong number of ids is an error in itself just when the peer claims success.
    auto* rep = std::get_if<wire::IdsRep>(&reply.body);
    if (rep != nullptr && rep->ids.size() == count)
        for (UINT i = 0; i < count; ++i) ids[i] = rep->ids[i];
    else if (SUCCEEDED(reply.hr))
        return RPC_E_INVALID_CALLDATA;
    return reply.hr;
}

HRESULT InterfaceProxy::RemoteGetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    wire::Message reply;
    HRESULT hr = owner_->Conn().Call(owner_->Oid(), iid_, wire::Op::GetTypeInfoCount, nullptr, &reply);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.hr)) return reply.hr;
    // The count travels in the same body type that Advise reads its cookie from.
    auto* rep = std::get_if<wire::CookieBody>(&reply.body);
    if (rep == nullptr) return RPC_E_INVALID_CALLDATA;
    *count = rep->value;
    return S_OK;
}

HRESULT InterfaceProxy::RemoteGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    wire::Message reply;
    HRESULT hr = owner_->Conn().Call(
        owner_->Oid(), iid_, wire::Op::GetTypeInfo,
        [&](wire::Writer& w, wire::Marshaler*) {
            w.U32(index);
            w.U32(lcid);
            return S_OK;
        },
        &reply);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.hr)) return reply.hr;
    // The peer sends just the GUID of the described interface. The ITypeInfo comes from this
    // process's own tables, with a reference added for the caller.
    auto* rep = std::get_if<wire::GuidRep>(&reply.body);
    if (rep == nullptr) return RPC_E_INVALID_CALLDATA;
    // Type information does not cross processes: the same library must be known here.
    if (const idl::InterfaceInfo* itf = idl::FindInterface(rep->guid)) {
        *info = idl::TypeInfoOf(*itf);
        if (*info == nullptr) return E_OUTOFMEMORY;
        (*info)->AddRef();
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

// Packs a typed call into DISPPARAMS, sends it through RemoteInvoke, and stores the result through
// the [out, retval] pointer. By-reference arguments point at the caller's own variables, so
// RemoteInvoke writes their new values there directly.
HRESULT InterfaceProxy::CallMethod(DISPID dispid, USHORT invkind, const idl::ParamInfo* params,
                                   size_t count, void* const* args) {
    // rgvarg holds the parameters that are not [out, retval], the last one first.
    UINT cArgs = 0;
    // Counted in a pass of its own because the positions below are worked out from the end of the
    // array.
    for (size_t i = 0; i < count; ++i)
        if ((params[i].flags & idl::kRetval) == 0) ++cArgs;
    if (cArgs > wire::kMaxArgs) return E_INVALIDARG;
    // Plain VARIANTs, not Variant: they borrow the caller's strings and interfaces, so nothing may
    // be freed when the array goes out of scope.
    VARIANT rg[wire::kMaxArgs];
    wire::ArgMode modes[wire::kMaxArgs];
    void* retval = nullptr;
    VARTYPE retvalType = VT_EMPTY;
    UINT position = 0;
    for (size_t i = 0; i < count; ++i) {
        const idl::ParamInfo& p = params[i];
        VARTYPE base = p.vt & ~VT_BYREF;
        if (p.flags & idl::kRetval) {
            // args[i] is the address of the parameter, and the parameter is itself a pointer, so
            // one pointer is copied out to learn where the result goes.
            std::memcpy(&retval, args[i], sizeof(void*));
            if (retval == nullptr) return E_POINTER;
            retvalType = base;
            continue;
        }
        // For (a, b, [retval] r) cArgs is 2, so a goes to rg[1] and b to rg[0]. The retval does
        // not advance position and leaves no gap.
        UINT index = cArgs - 1 - position++;
        VARIANT& v = rg[index];
        VariantInit(&v);
        if ((p.vt & VT_BYREF) == 0) {
            modes[index] = wire::ArgMode::In;
            if (base == VT_VARIANT) {
                std::memcpy(&v, args[i], sizeof(VARIANT));  // borrowed, as in-process
            } else {
                v.vt = base;
                std::memcpy(ValueAddress(v, base), args[i], ValueSize(base));
            }
            continue;
        }
        void* target = nullptr;
        std::memcpy(&target, args[i], sizeof(void*));
        if (target == nullptr) return E_POINTER;
        v.vt = static_cast<VARTYPE>(base | VT_BYREF);
        v.byref = target;
        modes[index] = (p.flags & idl::kOut) ? wire::ArgMode::Out : wire::ArgMode::InOut;
        if (modes[index] == wire::ArgMode::Out) {
            // An [out] slot starts empty, as the member sees it in process.
            if (base == VT_VARIANT)
                VariantInit(static_cast<VARIANT*>(target));
            else
                std::memset(target, 0, ValueSize(base));
        }
    }
    DISPID putId = DISPID_PROPERTYPUT;
    WORD flags = DISPATCH_METHOD;
    DISPPARAMS dp{rg, nullptr, cArgs, 0};
    if (invkind == INVOKE_PROPERTYGET) flags = DISPATCH_PROPERTYGET;
    // A property put must name its new value DISPID_PROPERTYPUT. The single named argument refers
    // to rgvarg[0], which is the last parameter, the value being assigned.
    if (invkind == INVOKE_PROPERTYPUT) {
        flags = DISPATCH_PROPERTYPUT;
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    HRESULT hr = RemoteInvoke(dispid, LOCALE_USER_DEFAULT, flags, &dp, modes,
                              retval ? &result : nullptr, &excep, &argErr);
    if (hr == DISP_E_EXCEPTION) {
        // Read before the struct is handed over, because SetErrorInfoFromExcepInfo gets it by
        // non-const pointer.
        HRESULT member = excep.scode != 0 ? excep.scode : E_FAIL;
        SetErrorInfoFromExcepInfo(&excep);
        return member;
    }
    if (FAILED(hr)) return hr;
    if (retval != nullptr) {
        // A VARIANT retval takes the result as it came, with no conversion; other types go through
        // StoreSlot, which converts to the declared type.
        if (retvalType == VT_VARIANT) {
            *static_cast<VARIANT*>(retval) = result.Detach();
        } else {
            HRESULT stored = StoreSlot(retvalType, retval, result);
            if (FAILED(stored)) return stored;
        }
    }
    return hr;
}

// Works from any interface pointer of a proxy, since interface proxies forward QueryInterface to
// their ProxyObject. An object that does not answer the marker IID is not a proxy and gives
// E_INVALIDARG with *processId at 0.
HRESULT PeerProcessOf(IUnknown* object, DWORD* processId) {
    if (processId == nullptr) return E_POINTER;
    *processId = 0;
    ComPtr<IUnknown> marker;
    if (object == nullptr ||
        FAILED(object->QueryInterface(IID_IQorRemoteProxy, marker.PutVoid())) || !marker)
        return E_INVALIDARG;
    *processId = static_cast<ProxyObject*>(marker.Get())->Conn().Peer().processId;
    return S_OK;
}

}  // namespace com::remote
