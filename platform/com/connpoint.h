// Connection points: outgoing (event) interfaces and their sinks.
//
// Promised behaviour:
// - Advise asks the sink for the connection point's interface (CONNECT_E_CANNOTCONNECT when
//   it has none), holds that reference and answers a cookie that is never 0 and unique for
//   the connection point's life. Unadvise of an unknown cookie gives CONNECT_E_NOCONNECTION.
// - FindConnectionPoint of an interface without a connection point gives
//   CONNECT_E_NOCONNECTION with a null result.
// - com::ConnectionPoint copies its sink list (with added references) under its lock and
//   calls the sinks outside it, so a sink may Advise or Unadvise from inside an event and a
//   slow sink never blocks Advise.
// - Enumerators hand out added references and are snapshots taken when they were made.
// - Raise delivers an event through each connection's own queue, on an RPC thread
//   (remote/rpc_pool.h) that serves that queue, in the order the events were raised: a sink that is slow or does not answer
//   delays only its own events. Raise waits (RaiseBounds::waitMs at most) for the sinks that
//   keep up; a sink still busy with an older event after waitMs is not waited for. A sink
//   that has not answered one event within deadMs, whose process went away, or that has
//   maxQueued events waiting is unadvised, and the dropped-sink hook says so.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/win/sync.h"

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : public IUnknown {
    // *pcFetched may be null only when cConnections is 1. S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IEnumConnectionPoints : public IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IConnectionPoint : public IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

struct IPropertyNotifySink : public IUnknown {
    virtual HRESULT OnChanged(DISPID dispID) = 0;
    virtual HRESULT OnRequestEdit(DISPID dispID) = 0;
};

inline constexpr IID IID_IConnectionPointContainer =
    com::MakeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnectionPoints = com::MakeGuid("B196B285-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IConnectionPoint = com::MakeGuid("B196B286-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnections = com::MakeGuid("B196B287-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IPropertyNotifySink = com::MakeGuid("9BFBBC02-EFF1-101A-84ED-00AA00341D07");

QOR_COM_IID(IConnectionPointContainer, IID_IConnectionPointContainer)
QOR_COM_IID(IEnumConnectionPoints, IID_IEnumConnectionPoints)
QOR_COM_IID(IConnectionPoint, IID_IConnectionPoint)
QOR_COM_IID(IEnumConnections, IID_IEnumConnections)
QOR_COM_IID(IPropertyNotifySink, IID_IPropertyNotifySink)

namespace com {

class ConnectionPointContainer;

// One connection point, a member of the object that contains it. Its AddRef and Release go
// to the container, so it lives exactly as long as the container object; its
// QueryInterface answers IUnknown and IConnectionPoint with itself.
class ConnectionPoint final : public IConnectionPoint {
public:
    // REQUIRES: container outlives this (it is a member of the same object).
    ConnectionPoint(ConnectionPointContainer* container, REFIID iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& Iid() const { return iid_; }

    // The connected sinks (as the connection interface, each with an added reference),
    // copied under the lock. Throws std::bad_alloc.
    std::vector<ComPtr<IUnknown>> Sinks() const;

    // Raises a dispatch event: calls Invoke(dispid, IID_NULL, lcid, DISPATCH_METHOD, params)
    // on a copy of the sink list, outside the lock. A failing sink does not stop the others;
    // its EXCEPINFO becomes the thread's error info. Answers S_OK when every sink succeeded
    // (also with none), else the HRESULT of the last sink that failed.
    // REQUIRES: the connection interface derives from IDispatch.
    HRESULT InvokeAll(DISPID dispid, DISPPARAMS* params, LCID lcid = LOCALE_USER_DEFAULT);

    struct RaiseBounds {
        DWORD waitMs = 2000;     // the longest Raise waits for the answers (win::clock)
        DWORD deadMs = 30000;    // an event unanswered this long drops its sink
        size_t maxQueued = 512;  // events a sink may have waiting; one more drops it
    };
    // Raises a dispatch event as InvokeAll does, through the connections' queues (see above).
    // The arguments are copied; by-reference arguments are refused (E_INVALIDARG). Answers
    // S_OK when every sink that answered within the wait succeeded (also with none), else the
    // HRESULT of the last of them that failed, whose EXCEPINFO becomes this thread's error
    // info. A sink that went away or did not answer in time is not a failure: it is dropped.
    // REQUIRES: the connection interface derives from IDispatch.
    HRESULT Raise(DISPID dispid, DISPPARAMS* params, LCID lcid, const RaiseBounds& bounds);
    HRESULT Raise(DISPID dispid, DISPPARAMS* params, LCID lcid) {
        return Raise(dispid, params, lcid, RaiseBounds{});
    }

    // Called on a delivery thread after a sink was unadvised by Raise: its cookie, the sink
    // (as the connection interface) and why (RPC_E_TIMEOUT for no answer within deadMs,
    // E_OUTOFMEMORY for a full queue, else the failure that says its process went away).
    using DroppedSinkHook = std::function<void(DWORD cookie, IUnknown* sink, HRESULT why)>;
    void SetDroppedSinkHook(DroppedSinkHook hook);

private:
    struct Delivery;
    struct SinkQueue;
    struct Connection {
        DWORD cookie;
        IUnknown* sink;                    // a reference on the connection interface
        std::shared_ptr<SinkQueue> queue;  // made by the first Raise that reaches it
    };

    void Deliver(DWORD cookie, ComPtr<IUnknown> sink, std::shared_ptr<SinkQueue> queue, DWORD deadMs);
    void Drop(DWORD cookie, IUnknown* sink, HRESULT why);

    ConnectionPointContainer* const container_;
    const IID iid_;

    mutable win::CheckedMutex mutex_{"a connection point's mutex_"};
    std::vector<Connection> connections_ QOR_GUARDED_BY(mutex_);
    DWORD nextCookie_ QOR_GUARDED_BY(mutex_) = 1;
    DroppedSinkHook droppedHook_ QOR_GUARDED_BY(mutex_);
};

// Base of an object that offers connection points. Its connection points register
// themselves on construction (they are members declared after this base is built).
class ConnectionPointContainer : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

protected:
    ConnectionPointContainer() = default;
    ~ConnectionPointContainer() = default;

private:
    friend class ConnectionPoint;
    std::vector<ConnectionPoint*> points_;  // constant after the object's construction
};

}  // namespace com
