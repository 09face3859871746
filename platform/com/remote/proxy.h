// Proxies: the objects by which this process holds an object of a peer process.
//
// A ProxyObject stands for one object of the peer (its identity: QueryInterface for
// IID_IUnknown answers it) and owns one InterfaceProxy per interface asked for. Interface
// proxies share the ProxyObject's reference count. QueryInterface for an interface the
// proxy does not hold yet asks the exporter once; an interface with no registered proxy
// answers E_NOINTERFACE without asking.
//
// Remotable interfaces: IUnknown, IDispatch, IClassFactory, IConnectionPointContainer and
// IConnectionPoint are built in; a type library's dual interfaces and dispinterfaces join
// through RegisterInterface (platform/com/remote/idl_proxy.inc generates it for a library).
// The exporting process needs the same registration: it tells its stubs which interfaces
// derive from IDispatch.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/idl.h"
#include "platform/com/remote/wire.h"
#include "platform/com/unknown.h"

namespace com::remote {

class Connection;
class ProxyObject;

// Base of every interface proxy: a part of one ProxyObject.
class InterfaceProxy {
public:
    virtual ~InterfaceProxy() = default;
    // The interface pointer this proxy implements (static_cast<IFoo*>(this)).
    virtual void* Pointer() = 0;

    ProxyObject* Owner() const { return owner_; }
    const IID& Iid() const { return iid_; }

protected:
    InterfaceProxy(ProxyObject* owner, REFIID iid) : owner_(owner), iid_(iid) {}

    // IDispatch::Invoke through the connection. modes may be null (VT_BYREF arguments then go
    // in and out). The new values of by-reference arguments are stored where they point (an
    // InOut value's old contents are freed first); *result is overwritten.
    HRESULT RemoteInvoke(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                         const wire::ArgMode* modes, VARIANT* result, EXCEPINFO* excepInfo,
                         UINT* argErr);
    HRESULT RemoteGetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
    HRESULT RemoteGetTypeInfoCount(UINT* count);
    HRESULT RemoteGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);

public:
    // A call of a dual interface's own method (the generated proxies): params are the
    // method's description, args[i] the address of parameter i. A failure that the object
    // reported through EXCEPINFO becomes the thread's error info and the method's HRESULT.
    HRESULT CallMethod(DISPID dispid, USHORT invkind, const idl::ParamInfo* params, size_t count,
                       void* const* args);

private:
    ProxyObject* const owner_;
    const IID iid_;
};

using ProxyFactory = InterfaceProxy* (*)(ProxyObject* owner, REFIID iid);

// Makes iid remotable. dispatch: the interface derives from IDispatch (a dual interface or a
// dispinterface); then factory may be null and a generic IDispatch proxy serves it.
void RegisterInterface(REFIID iid, ProxyFactory factory, bool dispatch);
// True when iid is remotable; *dispatch tells whether it derives from IDispatch.
bool FindRemotable(REFIID iid, bool* dispatch = nullptr);

// The identity of a peer object.
class ProxyObject final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    Connection& Conn() const { return *conn_; }
    uint64_t Oid() const { return oid_; }
    // The proxy for iid (made without asking the exporter, who holds it), with a reference.
    HRESULT InterfaceFor(REFIID iid, void** ppv);

private:
    friend class Connection;
    ProxyObject(std::shared_ptr<Connection> conn, uint64_t oid)
        : conn_(std::move(conn)), oid_(oid) {}
    ~ProxyObject() = default;
    bool TryAddRef();  // false when the count already reached 0

    std::shared_ptr<Connection> conn_;  // constant after construction
    const uint64_t oid_;
    std::atomic<ULONG> refs_{1};
    uint64_t remoteRefs_ = 0;  // guarded by the connection's importMutex_

    std::mutex mutex_;
    std::vector<std::unique_ptr<InterfaceProxy>> itfs_;  // guarded by mutex_
};

// The IID a ProxyObject answers with itself (AddRef'ed), so the marshaler can tell proxies.
inline constexpr IID IID_IQorRemoteProxy = com::MakeGuid("6D0F3E5C-1B2A-4C7E-9A53-5F1E0C2B7D41");

}  // namespace com::remote
