#include "platform/com/connpoint.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/com/errorinfo.h"

namespace com {

namespace {

// A snapshot enumerator over interface pointers (IEnumConnectionPoints) or connections
// (IEnumConnections). Item holds one reference on its interface.
template <class Enum, class Item, class Out>
class SnapshotEnum final : public Enum {
public:
    explicit SnapshotEnum(std::vector<Item> items) : items_(std::move(items)) {}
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
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        if (out == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            Unknown(items_[position_])->AddRef();
            out[n++] = Hand(items_[position_++]);
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::lock_guard lock(mutex_);
        size_t left = items_.size() - position_;
        position_ += std::min<size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        try {
            std::lock_guard lock(mutex_);
            for (Item& item : items_) Unknown(item)->AddRef();
            auto* copy = new SnapshotEnum(items_);
            copy->position_ = position_;
            *out = copy;
            return S_OK;
        } catch (const std::bad_alloc&) {
            for (Item& item : items_) Unknown(item)->Release();
            return E_OUTOFMEMORY;
        }
    }

private:
    static IUnknown* Unknown(const IConnectionPoint* p) { return const_cast<IConnectionPoint*>(p); }
    static IUnknown* Unknown(const CONNECTDATA& c) { return c.pUnk; }
    static Out Hand(const Item& item) { return item; }

    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::vector<Item> items_;  // constant after construction
    size_t position_ = 0;      // guarded by mutex_
};

using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, CONNECTDATA>;
using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IConnectionPoint*>;

}  // namespace

ConnectionPoint::ConnectionPoint(ConnectionPointContainer* container, REFIID iid)
    : container_(container), iid_(iid) {
    container_->points_.push_back(this);
}

ConnectionPoint::~ConnectionPoint() {
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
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
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || sink == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    try {
        std::lock_guard lock(mutex_);
        if (nextCookie_ == 0) nextCookie_ = 1;  // after 2^32 connections; cookies of live ones are small
        DWORD cookie = nextCookie_++;
        connections_.push_back(Connection{cookie, sink});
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
        std::lock_guard lock(mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.cookie == dwCookie; });
        if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
        sink = it->sink;
        connections_.erase(it);
    }
    sink->Release();
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CONNECTDATA> items;
    try {
        std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    sinks.reserve(connections_.size());
    for (const Connection& c : connections_) sinks.emplace_back(c.sink);
    return sinks;
}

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
        HRESULT hr = dispatch->Invoke(dispid, IID_NULL, lcid, DISPATCH_METHOD, params, nullptr, &excep, nullptr);
        if (FAILED(hr)) {
            result = hr;
            SetErrorInfoFromExcepInfo(&excep);
        } else {
            ClearExcepInfo(&excep);
        }
    }
    return result;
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
            p->AddRef();
            *ppCP = p;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace com
