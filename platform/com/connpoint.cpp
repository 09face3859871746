/*
 * Implements COM connection points: sinks are registered under cookies, listed through snapshot
 * enumerators, and called when an event is raised. InvokeAll calls the sinks one after another on
 * the caller's thread. Raise copies the arguments into one shared Delivery, puts it in a queue per
 * sink and waits a bounded time, while pool tasks running Deliver empty the queues in order. A
 * sink that is gone or whose queue is full goes through Drop, which disconnects it and reports it
 * to the hook. Where both locks are needed, a queue's mutex is taken before a delivery's.
 */
#include "platform/com/connpoint.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <new>

#include "platform/com/errorinfo.h"
#include "platform/com/remote/rpc_pool.h"
#include "platform/com/runtime.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"

namespace com {

namespace {

// A snapshot enumerator over interface pointers (IEnumConnectionPoints) or connections
// (IEnumConnections). Item holds one reference on its interface.
template <class Enum, class Item, class Out>
class SnapshotEnum final : public Enum {
public:
    // Takes over one reference per item, which the caller must have added beforehand; the
    // destructor gives them back.
    explicit SnapshotEnum(std::vector<Item> items, size_t position = 0)
        : items_(std::move(items)), position_(position) {}
    ~SnapshotEnum() {
        for (Item& item : items_) Unknown(item)->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IidOf<Enum>()) {
            *ppv = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1, so the creator hands its pointer out without a further AddRef.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        // fetched may be missing only when exactly one item is asked for, since the return code
        // alone then tells whether it came.
        if (out == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        win::CheckedLock lock(mutex_);
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            // Every item handed out carries its own reference, which the receiver has to release.
            // With three items, asking for two gives two and S_OK; asking again gives one and
            // S_FALSE.
            Unknown(items_[position_])->AddRef();
            out[n++] = Hand(items_[position_++]);
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        win::CheckedLock lock(mutex_);
        size_t left = items_.size() - position_;
        // The step is capped by what is left, so the position never passes the end and a huge
        // count cannot overflow it. From position 1 of 3, Skip(5) stops at 3 and answers S_FALSE.
        position_ += std::min<size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        win::CheckedLock lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        try {
            win::CheckedLock lock(mutex_);
            // The references for the clone are added before it exists, because its destructor will
            // release them. The clone starts at the current position.
            for (Item& item : items_) Unknown(item)->AddRef();
            *out = new SnapshotEnum(items_, position_);
            return S_OK;
        } catch (const std::bad_alloc&) {
            // Takes back the references meant for the clone. The lock is already free here, which
            // is fine for items_ because it does not change after construction.
            for (Item& item : items_) Unknown(item)->Release();
            return E_OUTOFMEMORY;
        }
    }

private:
    static IUnknown* Unknown(const IConnectionPoint* p) { return const_cast<IConnectionPoint*>(p); }
    static IUnknown* Unknown(const CONNECTDATA& c) { return c.pUnk; }
    static Out Hand(const Item& item) { return item; }

    std::atomic<ULONG> refs_{1};
    win::CheckedMutex mutex_{"connpoint.cpp's mutex_"};
    std::vector<Item> items_;  // constant after construction
    size_t position_ QOR_GUARDED_BY(mutex_) = 0;
};

using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, CONNECTDATA>;
using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IConnectionPoint*>;

// Failures that say the sink cannot answer: its process or connection went away, or it did
// not answer within the bound.
bool SinkGone(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED ||
           hr == RPC_E_CONNECTION_TERMINATED || hr == RPC_E_CLIENT_DIED || hr == RPC_E_TIMEOUT;
}

}  // namespace

// One raised event: copies of its arguments, and the answers its Raise waits for.
struct ConnectionPoint::Delivery {
    DISPID dispid = 0;
    LCID lcid = 0;
    std::vector<VARIANT> args;  // constant once queued

    win::CheckedMutex mutex{"connpoint.cpp's mutex"};
    std::condition_variable_any answered;
    // Raised by Raise for each sink it waits for, and lowered by that sink's Answer.
    size_t awaited QOR_GUARDED_BY(mutex) = 0;      // answers Raise still waits for
    bool closed QOR_GUARDED_BY(mutex) = false;     // Raise has stopped waiting
    HRESULT failure QOR_GUARDED_BY(mutex) = S_OK;  // of the last sink that failed
    EXCEPINFO excep QOR_GUARDED_BY(mutex){};       // its EXCEPINFO

    ~Delivery() {
        for (VARIANT& v : args) VariantClear(&v);
        ClearExcepInfo(&excep);
    }
    // One sink's answer; hr S_OK when it is no failure of the sink. Takes *e when it is kept.
    void Answer(bool waitedFor, HRESULT hr, EXCEPINFO* e) {
        win::CheckedLock lock(mutex);
        // Once closed is set, Raise is reading or has read failure and excep, so a late answer
        // must not touch them.
        if (!waitedFor || closed) return;
        if (FAILED(hr)) {
            // A later failure replaces an earlier one, so the earlier strings are freed first.
            // Emptying *e moves ownership here and leaves the caller's own ClearExcepInfo nothing
            // to free twice.
            ClearExcepInfo(&excep);
            failure = hr;
            if (e != nullptr) {
                excep = *e;
                *e = EXCEPINFO{};
            }
        }
        if (--awaited == 0) answered.notify_all();
    }
};

// The events waiting for one connection's sink, in the order they were raised. The event at
// the front is with the sink while a delivery thread runs.
struct ConnectionPoint::SinkQueue {
    struct Entry {
        // One Delivery sits in the queues of several sinks; its arguments are cleared when the
        // last holder lets go.
        std::shared_ptr<Delivery> delivery;
        bool waitedFor;
    };
    win::CheckedMutex mutex{"connpoint.cpp's mutex"};
    std::deque<Entry> events QOR_GUARDED_BY(mutex);
    bool running QOR_GUARDED_BY(mutex) = false;  // a delivery thread serves the queue
    // Never set back to false. A sink that is advised again gets a new connection and with it a
    // new queue.
    bool dropped QOR_GUARDED_BY(mutex) = false;
    uint64_t busySinceMs QOR_GUARDED_BY(mutex) = 0;  // when the front event went to the sink
};

ConnectionPoint::ConnectionPoint(ConnectionPointContainer* container, REFIID iid)
    : container_(container), iid_(iid) {
    // The container reads points_ without a lock, so its points have to be constructed before
    // other threads can use it.
    container_->points_.push_back(this);
}

ConnectionPoint::~ConnectionPoint() {
    std::vector<Connection> connections;
    {
        win::CheckedLock lock(mutex_);
        // The list is emptied under the lock but released outside it, because a sink's Release can
        // run foreign code that calls back in.
        connections.swap(connections_);
    }
    for (Connection& c : connections) c.sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A point has no count of its own: a reference to it keeps the whole container alive, and the
// container's end is its end.
ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (pIID == nullptr) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (ppCPC == nullptr) return E_POINTER;
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (pdwCookie == nullptr) return E_POINTER;
    *pdwCookie = 0;
    if (pUnkSink == nullptr) return E_POINTER;
    IUnknown* sink = nullptr;
    // The reference obtained here belongs to the connection until Unadvise or the destructor.
    // Asking for iid_ is also what makes the casts to IDispatch in InvokeAll and Deliver valid.
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || sink == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    try {
        win::CheckedLock lock(mutex_);
        // Cookie 0 is never handed out, as it marks a failed Advise.
        if (nextCookie_ == 0)
            nextCookie_ = 1;  // after 2^32 connections; cookies of live ones are small
        DWORD cookie = nextCookie_++;
        connections_.push_back(Connection{cookie, sink, nullptr});
        *pdwCookie = cookie;
        return S_OK;
    } catch (const std::bad_alloc&) {
        sink->Release();
        return E_OUTOFMEMORY;
    }
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
    IUnknown* sink = nullptr;
    {
        win::CheckedLock lock(mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.cookie == dwCookie; });
        if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
        sink = it->sink;
        connections_.erase(it);
    }
    // Released after the lock is free, since this may destroy the sink. Events already queued can
    // still reach it afterwards: a running delivery holds its own references to sink and queue.
    sink->Release();
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CONNECTDATA> items;
    try {
        win::CheckedLock lock(mutex_);
        // With the space reserved up front, push_back cannot fail between two AddRef calls.
        items.reserve(connections_.size());
        // The references are taken under the lock: an Unadvise on another thread may release
        // the connection's own reference as soon as the lock is free.
        for (const Connection& c : connections_) {
            items.push_back(CONNECTDATA{c.sink, c.cookie});
            c.sink->AddRef();
        }
    } catch (const std::bad_alloc&) {
        for (CONNECTDATA& c : items) c.pUnk->Release();
        return E_OUTOFMEMORY;
    }
    try {
        *ppEnum = new ConnectionEnum(items);
        return S_OK;
    } catch (const std::bad_alloc&) {
        for (CONNECTDATA& c : items) c.pUnk->Release();
        return E_OUTOFMEMORY;
    }
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
    std::vector<ComPtr<IUnknown>> sinks;
    win::CheckedLock lock(mutex_);
    sinks.reserve(connections_.size());
    // The pointers keep the sinks alive after the lock is released, even if one is unadvised
    // during the calls.
    for (const Connection& c : connections_) sinks.emplace_back(c.sink);
    return sinks;
}

// No lock is held during the calls, so a sink may advise or unadvise from within its handler. A
// failure does not stop the round, and the last one is returned: S_OK, E_FAIL, S_OK gives E_FAIL.
HRESULT ConnectionPoint::InvokeAll(DISPID dispid, DISPPARAMS* params, LCID lcid) {
    std::vector<ComPtr<IUnknown>> sinks;
    try {
        sinks = Sinks();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    for (const ComPtr<IUnknown>& sink : sinks) {
        // The sink was obtained as the connection interface, which derives from IDispatch.
        auto* dispatch = static_cast<IDispatch*>(sink.Get());
        EXCEPINFO excep{};
        HRESULT hr = dispatch->Invoke(dispid, IID_NULL, lcid, DISPATCH_METHOD, params, nullptr,
                                      &excep, nullptr);
        if (FAILED(hr)) {
            result = hr;
            SetErrorInfoFromExcepInfo(&excep);
        } else {
            ClearExcepInfo(&excep);
        }
    }
    return result;
}

void ConnectionPoint::SetDroppedSinkHook(DroppedSinkHook hook) {
    win::CheckedLock lock(mutex_);
    droppedHook_ = std::move(hook);
}

HRESULT ConnectionPoint::Raise(DISPID dispid, DISPPARAMS* params, LCID lcid, const RaiseBounds& bounds) {
    // Named arguments are refused because Deliver passes on positional ones only.
    if (params == nullptr || params->cNamedArgs != 0 ||
        (params->cArgs != 0 && params->rgvarg == nullptr))
        return E_INVALIDARG;
    struct Target {
        DWORD cookie;
        ComPtr<IUnknown> sink;
        std::shared_ptr<SinkQueue> queue;
    };
    std::shared_ptr<Delivery> delivery;
    std::vector<Target> targets;
    try {
        delivery = std::make_shared<Delivery>();
        delivery->dispid = dispid;
        delivery->lcid = lcid;
        delivery->args.resize(params->cArgs);
        // All slots are made empty before the first copy, because ~Delivery clears every one of
        // them even when a copy fails midway.
        for (VARIANT& v : delivery->args) VariantInit(&v);
        for (UINT i = 0; i < params->cArgs; ++i) {
            if ((params->rgvarg[i].vt & VT_BYREF) != 0) return E_INVALIDARG;  // nothing comes back
            if (HRESULT hr = VariantCopy(&delivery->args[i], &params->rgvarg[i]); FAILED(hr))
                return hr;
        }
        win::CheckedLock lock(mutex_);
        targets.reserve(connections_.size());
        for (Connection& c : connections_) {
            // The queue is made at the first Raise and then stays with the connection, so events
            // from later calls line up behind earlier ones.
            if (!c.queue) c.queue = std::make_shared<SinkQueue>();
            targets.push_back(Target{c.cookie, ComPtr<IUnknown>(c.sink), c.queue});
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    std::vector<Target> start, full;
    const uint64_t now = win::clock::NowMs();
    for (Target& t : targets) {
        SinkQueue& q = *t.queue;
        win::CheckedLock lock(q.mutex);
        if (q.dropped) continue;
        // The event now with the sink counts too. With maxQueued 3, one event being handled and
        // two waiting fill the queue, and the next Raise drops the sink.
        if (q.events.size() >= bounds.maxQueued) {
            q.dropped = true;  // its delivery thread lets the rest go
            full.push_back(std::move(t));
            continue;
        }
        // A sink still busy with an older event past the wait is not waited for again.
        bool waitFor = q.events.empty() || now - q.busySinceMs <= bounds.waitMs;
        try {
            q.events.push_back(SinkQueue::Entry{delivery, waitFor});
        } catch (const std::bad_alloc&) {
            continue;
        }
        if (waitFor) {
            // Counted while the queue is still locked: the delivery thread cannot fetch the event
            // and answer it before it is counted, which would take awaited below zero.
            win::CheckedLock answers(delivery->mutex);
            ++delivery->awaited;
        }
        // One task at a time serves a queue, which keeps a sink's events in order. If one is
        // already running, it will find the new event by itself.
        if (!q.running) {
            q.running = true;
            start.push_back(std::move(t));
        }
    }
    // Done after the queue locks are released, because Drop calls the hook and the sink's Release.
    for (Target& t : full) Drop(t.cookie, t.sink.Get(), E_OUTOFMEMORY);
    for (Target& t : start) {
        try {
            ComPtr<IConnectionPoint> keep(this);  // the container lives while its events go out
            remote::RpcPool::Instance().Submit([this, keep, t, deadMs = bounds.deadMs] {
                Deliver(t.cookie, t.sink, t.queue, deadMs);
            });
        } catch (const std::bad_alloc&) {
            Deliver(t.cookie, t.sink, t.queue, bounds.deadMs);  // no task: this thread delivers
        }
    }

    win::CheckedUniqueLock lock(delivery->mutex);
    // Ends at once when no sink is waited for. Running out of time is not a failure in itself: the
    // result is then S_OK unless some sink has already answered with an error.
    delivery->answered.wait_until(lock, win::clock::DeadlineAfter(bounds.waitMs), [&] {
        delivery->mutex.AssertHeld();  // called under the lock
        return delivery->awaited == 0;
    });
    // Set under the same lock that Answer takes, so failure and excep stay fixed while they are
    // read below.
    delivery->closed = true;
    HRESULT result = delivery->failure;
    if (FAILED(result)) SetErrorInfoFromExcepInfo(&delivery->excep);
    return result;
}

// Serves one sink's queue until it is empty or dropped, calling the sink with no lock held so that
// Raise can go on adding events meanwhile.
void ConnectionPoint::Deliver(DWORD cookie, ComPtr<IUnknown> sink, std::shared_ptr<SinkQueue> queue,
                              DWORD deadMs) {
    // Sinks are held as the connection interface, which derives from IDispatch.
    auto* dispatch = static_cast<IDispatch*>(sink.Get());
    SinkQueue& q = *queue;
    for (;;) {
        SinkQueue::Entry entry;
        {
            win::CheckedLock lock(q.mutex);
            // The test and the reset of running share one lock with Raise. An event is therefore
            // either seen here or finds running false and starts a new task; none is left behind.
            if (q.events.empty() || q.dropped) {
                std::deque<SinkQueue::Entry> left;
                left.swap(q.events);
                q.running = false;
                // The events let go are answered as S_OK, so the Raise calls waiting on them do
                // not sit out their full time.
                for (SinkQueue::Entry& e : left) e.delivery->Answer(e.waitedFor, S_OK, nullptr);
                return;
            }
            // The event stays at the front during the call, so Raise sees the queue as busy and
            // counts this event towards maxQueued.
            entry = q.events.front();
            q.busySinceMs = win::clock::NowMs();
        }
        Delivery& d = *entry.delivery;
        DISPPARAMS dp{d.args.data(), nullptr, static_cast<UINT>(d.args.size()), 0};
        EXCEPINFO excep{};
        HRESULT hr;
        {
            // The block keeps the limit to this one call; the answer and a possible Drop run
            // outside it.
            OutgoingCallLimit limit(deadMs);
            hr = dispatch->Invoke(d.dispid, IID_NULL, d.lcid, DISPATCH_METHOD, &dp, nullptr, &excep,
                                  nullptr);
        }
        // A sink may leave its error details to be filled in on request. That has to happen before
        // Answer hands them to the raising thread, and clearing the pointer keeps it from being
        // called twice.
        if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn != nullptr) {
            excep.pfnDeferredFillIn(&excep);
            excep.pfnDeferredFillIn = nullptr;
        }
        const bool gone = SinkGone(hr);
        // A vanished sink counts as answered without error: the raiser is not told of a failure,
        // and the hook reports the loss instead.
        d.Answer(entry.waitedFor, gone ? S_OK : hr, &excep);
        ClearExcepInfo(&excep);
        {
            win::CheckedLock lock(q.mutex);
            // Raise only appends, so the front is still the event just delivered.
            q.events.pop_front();
            if (gone) q.dropped = true;
        }
        // The loop then goes round once more, finds dropped set and answers whatever is left in
        // the queue.
        if (gone) Drop(cookie, sink.Get(), hr);
    }
}

void ConnectionPoint::Drop(DWORD cookie, IUnknown* sink, HRESULT why) {
    DroppedSinkHook hook;
    try {
        win::CheckedLock lock(mutex_);
        // The hook is copied so that it can be called without the lock and may itself use this
        // connection point.
        hook = droppedHook_;
    } catch (const std::bad_alloc&) {
        // Unadvised all the same; only the report is lost.
    }
    // Unadvise succeeds once per cookie, so the hook runs at most once even if a full queue and a
    // dead sink are noticed together, and not at all if the client disconnected first.
    if (Unadvise(cookie) == S_OK && hook) hook(cookie, sink, why);
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<IConnectionPoint*> items;
    try {
        items.assign(points_.begin(), points_.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // References are added only after the list has been allocated, so the failure path above has
    // nothing to give back.
    for (IConnectionPoint* p : items) p->AddRef();
    try {
        *ppEnum = new PointEnum(items);
        return S_OK;
    } catch (const std::bad_alloc&) {
        for (IConnectionPoint* p : items) p->Release();
        return E_OUTOFMEMORY;
    }
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    for (ConnectionPoint* p : points_) {
        if (p->Iid() == riid) {
            // The caller receives a reference, which through the point's AddRef holds the
            // container.
            p->AddRef();
            *ppCP = p;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace com
