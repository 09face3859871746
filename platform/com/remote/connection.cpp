// Connection: transport, reference tables and outgoing calls (incoming calls: stub.cpp).
#include "platform/com/remote/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/com/remote/process_state.h"
#include "platform/com/remote/proxy.h"
#include "platform/com/remote/rpc_pool.h"
#include "platform/com/runtime.h"
#include "platform/win/clock.h"

namespace com::remote {

class Connection::Importer final : public wire::Unmarshaler {
public:
    explicit Importer(Connection& c) : c_(c) {}
    HRESULT Unmarshal(const wire::ObjRef& ref, void** ppv) override { return c_.UnmarshalObject(ref, ppv); }

private:
    Connection& c_;
};

std::shared_ptr<Connection> Connection::Create(int fd, const PeerInfo& peer, ClosedHook onClosed) {
    return std::shared_ptr<Connection>(new Connection(fd, peer, std::move(onClosed)));
}

Connection::Connection(int fd, const PeerInfo& peer, ClosedHook onClosed)
    : peer_(peer), onClosed_(std::move(onClosed)), in_(new char[kReadBuffer]), fd_(fd) {}

Connection::~Connection() { CloseFd(fd_); }

void Connection::Start() {
    if (started_.exchange(true)) return;
    const DWORD sendMs = detail::CurrentOptions().sendTimeoutMs;
    timeval limit{static_cast<time_t>(sendMs / 1000), static_cast<suseconds_t>((sendMs % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    wire::Writer w;
    w.U32(0);
    wire::PutHello(w);
    SendFrame(w);
    auto self = shared_from_this();
    try {
        std::thread([self] { self->ReaderLoop(); }).detach();
    } catch (const std::system_error&) {
        Shutdown();
    }
}

void Connection::Close() {
    {
        std::lock_guard lock(sendMutex_);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }
    std::lock_guard lock(callMutex_);
    closing_ = true;  // a reader that waits for room reads on and finds the end
    room_.notify_all();
}

bool Connection::SendFrame(wire::Writer& w) {
    std::string& bytes = w.Bytes();
    if (bytes.size() < 5 || bytes.size() - 4 > wire::kMaxFrame) return false;
    uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
    std::memcpy(bytes.data(), &length, 4);
    std::lock_guard lock(sendMutex_);
    if (fd_ < 0 || !open_.load()) return false;
    if (!SendAll(fd_, bytes.data(), bytes.size())) {
        shutdown(fd_, SHUT_RDWR);  // a half-written frame must end the connection
        return false;
    }
    return true;
}

bool Connection::ReadBytes(void* out, size_t size) {
    char* p = static_cast<char*>(out);
    while (size > 0) {
        if (inStart_ == inEnd_) {
            if (size >= kReadBuffer) return RecvAll(fd_, p, size);  // large: straight in
            ssize_t n;
            do {
                n = recv(fd_, in_.get(), kReadBuffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            inStart_ = 0;
            inEnd_ = static_cast<size_t>(n);
        }
        size_t take = std::min(size, inEnd_ - inStart_);
        std::memcpy(p, in_.get() + inStart_, take);
        inStart_ += take;
        p += take;
        size -= take;
    }
    return true;
}

bool Connection::ReadFrame(std::string* payload) {
    uint32_t length = 0;
    if (!ReadBytes(&length, 4)) return false;
    if (length == 0 || length > wire::kMaxFrame) return false;  // oversized: the connection ends
    // The payload grows as its bytes come: an announced length alone takes no memory.
    constexpr size_t kStep = 65536;
    if (payload->capacity() > 4 * kStep) std::string().swap(*payload);  // a large frame's room goes
    payload->clear();
    try {
        while (payload->size() < length) {
            size_t have = payload->size();
            size_t step = std::min<size_t>(length - have, have < kStep ? kStep : have);
            payload->resize(have + step);
            if (!ReadBytes(payload->data() + have, step)) return false;  // truncated
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Connection::WaitForRoom() {
    std::unique_lock lock(callMutex_);
    room_.wait(lock, [&] { return callsRunning_ < kMaxCallsInFlight || !pending_.empty() || closing_; });
}

void Connection::CallEnded() {
    std::lock_guard lock(callMutex_);
    --callsRunning_;
    room_.notify_all();
}

void Connection::ReaderLoop() {
    readerId_.store(std::this_thread::get_id());
    Importer importer(*this);
    std::string payload;
    bool greeted = false;
    for (;;) {
        WaitForRoom();
        if (!ReadFrame(&payload)) break;
        auto message = std::make_shared<wire::Message>();
        if (FAILED(wire::Decode(payload, &importer, message.get()))) break;
        if (!greeted) {
            if (message->type == wire::Type::Refused) {
                refusal_ = message->hr;  // the peer serves as many connections as it may
                break;
            }
            if (message->type != wire::Type::Hello || message->version != wire::kVersion) break;
            greeted = true;
            continue;
        }
        if (message->type == wire::Type::Hello) break;
        if (message->type == wire::Type::Release) {
            ReleaseExport(message->oid, message->count);
            continue;
        }
        if (message->type == wire::Type::Call) {
            {
                std::lock_guard lock(callMutex_);
                ++callsRunning_;
            }
            auto self = shared_from_this();
            RpcPool::Instance().Submit([self, message] {
                self->Dispatch(*message);
                self->CallEnded();
            });
            continue;
        }
        // A reply: hand it to its caller.
        std::unique_lock lock(callMutex_);
        auto it = pending_.find(message->callId);
        if (it == pending_.end() || it->second->op != message->op) break;  // no such call
        std::shared_ptr<Pending> p = it->second;
        pending_.erase(it);
        if (p->abandoned) continue;  // its caller gave up: what it carries is released here
        p->reply = std::move(*message);
        p->done = true;
        p->cv.notify_all();
    }
    Shutdown();
}

void Connection::Shutdown() {
    if (!open_.exchange(false)) return;
    {
        std::lock_guard lock(sendMutex_);
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
            CloseFd(fd_);
            fd_ = -1;
        }
    }
    {
        std::lock_guard lock(callMutex_);
        for (auto& [id, p] : pending_) {
            p->failure = FAILED(refusal_) ? refusal_ : RPC_E_DISCONNECTED;
            p->done = true;
            p->cv.notify_all();
        }
        pending_.clear();
    }
    std::vector<IUnknown*> release;
    std::vector<ComPtr<IClassFactory>> locks;
    {
        std::lock_guard lock(exportMutex_);
        exportsClosed_ = true;
        for (auto& [oid, e] : exports_) {
            release.push_back(e.identity);
            for (auto& [iid, itf] : e.itfs) release.push_back(itf);
        }
        exports_.clear();
        exportIds_.clear();
        locks.swap(serverLocks_);
    }
    // The peer is gone: everything it held is let go here, on this thread, which has nothing
    // left to read.
    for (auto& factory : locks) factory->LockServer(FALSE);
    locks.clear();
    for (IUnknown* p : release) p->Release();
    if (onClosed_) onClosed_(this);
}

HRESULT Connection::Call(uint64_t oid, REFIID iid, wire::Op op, const BodyWriter& body, wire::Message* reply,
                         DWORD timeoutMs) {
    if (!open_.load()) return RPC_E_DISCONNECTED;
    if (timeoutMs == INFINITE) timeoutMs = com::CurrentOutgoingCallLimit();
    auto pending = std::make_shared<Pending>();
    pending->op = op;
    uint32_t callId;
    {
        std::lock_guard lock(callMutex_);
        if (!open_.load()) return RPC_E_DISCONNECTED;
        callId = nextCallId_++;
        if (nextCallId_ == 0) nextCallId_ = 1;
        pending_[callId] = pending;
        room_.notify_all();  // a reader held back by the flow rule reads on for the reply
    }
    auto forget = [&] {
        std::lock_guard lock(callMutex_);
        pending_.erase(callId);
    };
    Scope scope(*this);
    wire::Writer w;
    w.U32(0);
    wire::PutCall(w, callId, oid, iid, op);
    HRESULT hr = body ? body(w, &scope) : S_OK;
    if (SUCCEEDED(hr) && w.Size() - 4 > wire::kMaxFrame) hr = E_OUTOFMEMORY;  // no frame that large
    if (FAILED(hr)) {
        forget();
        scope.Undo();
        return hr;
    }
    if (!SendFrame(w)) {
        forget();
        return RPC_E_DISCONNECTED;
    }
    std::unique_lock lock(callMutex_);
    if (timeoutMs == INFINITE) {
        pending->cv.wait(lock, [&] { return pending->done; });
    } else if (!pending->cv.wait_until(lock, win::clock::DeadlineAfter(timeoutMs), [&] { return pending->done; })) {
        pending->abandoned = true;  // the reply, when it comes, is dropped
        return RPC_E_TIMEOUT;
    }
    if (FAILED(pending->failure)) return pending->failure;
    if (pending->reply.invalidObject) return RPC_E_INVALID_OBJECT;  // it named an object of ours we do not know
    *reply = std::move(pending->reply);
    return S_OK;
}

HRESULT Connection::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, DWORD timeoutMs) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && !FindRemotable(riid)) return E_NOINTERFACE;
    wire::Message reply;
    HRESULT hr = Call(0, IID_NULL, wire::Op::GetClassObject,
                      [&](wire::Writer& w, wire::Marshaler*) {
                          w.Guid(clsid);
                          w.Guid(riid);
                          return S_OK;
                      },
                      &reply, timeoutMs);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.hr)) return reply.hr;
    auto* body = std::get_if<wire::ObjectBody>(&reply.body);
    if (body == nullptr || !body->object || body->iid != riid) return RPC_E_INVALID_CALLDATA;
    *ppv = body->object.Detach();
    return S_OK;
}

HRESULT Connection::WindowCall(wire::Op op, const wire::WindowReq& request, DWORD waitMs, wire::WindowRep* out) {
    wire::Message reply;
    HRESULT hr = Call(0, IID_NULL, op,
                      [&](wire::Writer& w, wire::Marshaler*) {
                          w.U64(request.hwnd);
                          w.U32(request.message);
                          w.U64(request.wParam);
                          w.I64(request.lParam);
                          w.U32(request.flags);
                          w.U32(request.timeoutMs);
                          return S_OK;
                      },
                      &reply, waitMs);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.hr)) return reply.hr;
    if (auto* rep = std::get_if<wire::WindowRep>(&reply.body)) {
        *out = *rep;
        return S_OK;
    }
    if (auto* rep = std::get_if<wire::CookieBody>(&reply.body)) {
        out->ok = static_cast<BOOL>(rep->value);
        out->result = rep->value;
        out->error = 0;
        return S_OK;
    }
    return RPC_E_INVALID_CALLDATA;
}

// ---- Exports ----

HRESULT Connection::MarshalObject(IUnknown* p, REFIID iid, wire::ObjRef* ref) {
    *ref = wire::ObjRef{};
    if (p == nullptr) return S_OK;
    // A proxy of this very connection goes back as the peer's own object.
    ComPtr<IUnknown> marker;
    if (SUCCEEDED(p->QueryInterface(IID_IQorRemoteProxy, marker.PutVoid())) && marker) {
        auto* proxy = static_cast<ProxyObject*>(marker.Get());
        if (&proxy->Conn() == this) {
            ref->kind = wire::RefKind::Receiver;
            ref->oid = proxy->Oid();
            ref->iid = iid;
            return S_OK;
        }
    }
    ComPtr<IUnknown> identity;
    HRESULT hr = p->QueryInterface(IID_IUnknown, identity.PutVoid());
    if (FAILED(hr) || !identity) return FAILED(hr) ? hr : E_NOINTERFACE;
    bool dispatch = false;
    bool remotable = iid == IID_IUnknown || FindRemotable(iid, &dispatch);
    if (!remotable) return E_NOINTERFACE;
    std::vector<IUnknown*> added;
    {
        std::lock_guard lock(exportMutex_);
        if (exportsClosed_) return RPC_E_DISCONNECTED;
        uint64_t oid;
        auto found = exportIds_.find(identity.Get());
        if (found == exportIds_.end()) {
            oid = nextOid_++;
            Export e;
            e.oid = oid;
            e.identity = identity.Detach();
            exportIds_[e.identity] = oid;
            exports_.emplace(oid, std::move(e));
        } else {
            oid = found->second;
        }
        Export& e = exports_[oid];
        auto store = [&](REFIID which) {
            if (which == IID_IUnknown) return;
            for (auto& [known, itf] : e.itfs)
                if (known == which) return;
            p->AddRef();
            e.itfs.emplace_back(which, p);
        };
        store(iid);
        if (dispatch) store(IID_IDispatch);  // the peer may pass it on as VT_DISPATCH
        ++e.remoteRefs;
        ref->kind = wire::RefKind::Sender;
        ref->oid = oid;
        ref->iid = iid;
    }
    return S_OK;
}

IUnknown* Connection::ExportedInterface(uint64_t oid, REFIID iid, bool* known) {
    std::lock_guard lock(exportMutex_);
    auto it = exports_.find(oid);
    *known = it != exports_.end();
    if (!*known) return nullptr;
    if (iid == IID_IUnknown) {
        it->second.identity->AddRef();
        return it->second.identity;
    }
    for (auto& [which, itf] : it->second.itfs)
        if (which == iid) {
            itf->AddRef();
            return itf;
        }
    return nullptr;
}

HRESULT Connection::AddExportedInterface(uint64_t oid, REFIID iid, IUnknown* itf) {
    bool dispatch = false;
    FindRemotable(iid, &dispatch);
    std::lock_guard lock(exportMutex_);
    auto it = exports_.find(oid);
    if (it == exports_.end()) return RPC_E_INVALID_OBJECT;
    auto store = [&](REFIID which) {
        for (auto& [known, held] : it->second.itfs)
            if (known == which) return;
        itf->AddRef();
        it->second.itfs.emplace_back(which, itf);
    };
    store(iid);
    if (dispatch) store(IID_IDispatch);
    return S_OK;
}

void Connection::ReleaseExport(uint64_t oid, uint64_t count) {
    std::vector<IUnknown*> release;
    {
        std::lock_guard lock(exportMutex_);
        auto it = exports_.find(oid);
        if (it == exports_.end()) return;  // a peer that releases what it does not hold is ignored
        Export& e = it->second;
        e.remoteRefs -= std::min(count, e.remoteRefs);
        if (e.remoteRefs != 0) return;
        release.push_back(e.identity);
        for (auto& [iid, itf] : e.itfs) release.push_back(itf);
        exportIds_.erase(e.identity);
        exports_.erase(it);
    }
    ReleaseLater(std::move(release));
}

void Connection::ReleaseLater(std::vector<IUnknown*> pointers) {
    if (pointers.empty()) return;
    if (!OnReaderThread()) {
        for (IUnknown* p : pointers) p->Release();
        return;
    }
    // An object's last release may run its destructor, which may call out: not here.
    RpcPool::Instance().Submit([pointers = std::move(pointers)] {
        for (IUnknown* p : pointers) p->Release();
    });
}

// ---- Imports ----

HRESULT Connection::UnmarshalObject(const wire::ObjRef& ref, void** ppv) {
    *ppv = nullptr;
    if (ref.kind == wire::RefKind::Receiver) {
        bool known = false;
        IUnknown* itf = ExportedInterface(ref.oid, ref.iid, &known);
        if (itf == nullptr) return RPC_E_INVALID_OBJECT;
        *ppv = itf;
        return S_OK;
    }
    if (ref.iid != IID_IUnknown && !FindRemotable(ref.iid)) return E_NOINTERFACE;
    ProxyObject* proxy = nullptr;
    uint64_t surplus = 0;
    {
        std::lock_guard lock(importMutex_);
        auto it = imports_.find(ref.oid);
        if (it != imports_.end() && it->second->TryAddRef()) {
            proxy = it->second;
            ++proxy->remoteRefs_;
            if (proxy->remoteRefs_ > 64) {  // give most back: one reference keeps the object
                surplus = proxy->remoteRefs_ - 1;
                proxy->remoteRefs_ = 1;
            }
        } else {
            proxy = new ProxyObject(shared_from_this(), ref.oid);
            proxy->remoteRefs_ = 1;
            imports_[ref.oid] = proxy;
        }
    }
    if (surplus != 0) SendRelease(ref.oid, surplus);
    HRESULT hr = proxy->InterfaceFor(ref.iid, ppv);
    proxy->Release();
    return hr;
}

void Connection::ProxyReleased(ProxyObject* proxy) {
    std::shared_ptr<Connection> self = std::move(proxy->conn_);  // `this` may go with the proxy
    uint64_t oid = proxy->oid_;
    uint64_t count;
    {
        std::lock_guard lock(importMutex_);
        auto it = imports_.find(oid);
        if (it != imports_.end() && it->second == proxy) imports_.erase(it);
        count = proxy->remoteRefs_;
    }
    delete proxy;
    if (count != 0) SendRelease(oid, count);
}

void Connection::SendRelease(uint64_t oid, uint64_t count) {
    if (!open_.load()) return;
    auto send = [self = shared_from_this(), oid, count] {
        uint64_t left = count;
        while (left != 0) {
            uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFFu));
            wire::Writer w;
            w.U32(0);
            wire::PutRelease(w, oid, part);
            if (!self->SendFrame(w)) return;
            left -= part;
        }
    };
    if (OnReaderThread())
        RpcPool::Instance().Submit(send);
    else
        send();
}

size_t Connection::ExportedObjects() const {
    std::lock_guard lock(exportMutex_);
    return exports_.size();
}

uint64_t Connection::PeerReferences() const {
    std::lock_guard lock(exportMutex_);
    uint64_t n = 0;
    for (const auto& [oid, e] : exports_) n += e.remoteRefs;
    return n;
}

size_t Connection::ImportedObjects() const {
    std::lock_guard lock(importMutex_);
    return imports_.size();
}

namespace detail {

HRESULT ConnectPair(std::shared_ptr<Connection>* a, std::shared_ptr<Connection>* b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return E_FAIL;
    PeerInfo self;
    PeerOf(fds[0], &self);
    *a = Connection::Create(fds[0], self, nullptr);
    *b = Connection::Create(fds[1], self, nullptr);
    (*a)->Start();
    (*b)->Start();
    return S_OK;
}

}  // namespace detail

}  // namespace com::remote
