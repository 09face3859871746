// Connection: transport, reference tables and outgoing calls (incoming calls: stub.cpp).
#include "platform/com/remote/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <poll.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/com/remote/poller.h"
#include "platform/com/remote/process_state.h"
#include "platform/com/remote/proxy.h"
#include "platform/com/remote/rpc_pool.h"
#include "platform/com/runtime.h"
#include "platform/win/clock.h"

namespace com::remote {

class Connection::Importer final : public wire::Unmarshaler {
public:
    explicit Importer(Connection& c) : c_(c) {}
    HRESULT Unmarshal(const wire::ObjRef& ref, void** ppv) override {
        return c_.UnmarshalObject(ref, ppv);
    }

private:
    Connection& c_;
};

namespace {
thread_local const Connection* t_reading = nullptr;  // the connection whose role this thread holds

class ReadingScope {
public:
    explicit ReadingScope(const Connection* c) : saved_(t_reading) { t_reading = c; }
    ~ReadingScope() { t_reading = saved_; }

private:
    const Connection* saved_;
};
}  // namespace

std::shared_ptr<Connection> Connection::Create(int fd, const PeerInfo& peer, ClosedHook onClosed) {
    return std::shared_ptr<Connection>(new Connection(fd, peer, std::move(onClosed)));
}

namespace {
// The largest frame one send() queues as a single piece: a Unix stream socket queues each
// buffer of up to about half its send buffer (and 32 KiB) whole, so such sends of several
// threads never interleave.
size_t WholeSendLimit(int fd) {
    int sndbuf = 0;
    socklen_t len = sizeof(sndbuf);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) != 0 || sndbuf <= 0) return 0;
    return std::min<size_t>(16384, static_cast<size_t>(sndbuf) / 4);
}
}  // namespace

Connection::Connection(int fd, const PeerInfo& peer, ClosedHook onClosed)
    : peer_(peer), onClosed_(std::move(onClosed)), wholeSendLimit_(WholeSendLimit(fd)), fd_(fd) {}

Connection::~Connection() { CloseFd(fd_); }

bool Connection::OnReaderThread() const { return t_reading == this; }

// fd_ changes only in Shutdown, which the role holder runs after open_ went false; it takes
// callMutex_ and clears polled_ before it closes the socket. So the role holder, Start
// (before the loop knows the socket) and a holder of callMutex_ that found the connection
// open read it without sendMutex_, which the analysis cannot tell.
int Connection::ReaderFd() const QOR_NO_THREAD_SAFETY_ANALYSIS { return fd_; }

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
}  // namespace

void Connection::Wakeup::Signal() {
    if (word_.exchange(1, std::memory_order_release) == 2)
        syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Connection::Wakeup::Wait(const std::chrono::steady_clock::time_point* deadline) {
    // A reply or the reader role mostly comes within microseconds: looking for it a little
    // while spares the sleep and the waker's system call.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    do {
        for (int i = 0; i < 32; ++i) {
            if (word_.load(std::memory_order_acquire) == 1) {
                word_.store(0, std::memory_order_relaxed);  // its caller reads the state next
                return;
            }
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < spinEnd);
    uint32_t idle = 0;
    if (word_.compare_exchange_strong(idle, 2, std::memory_order_acquire)) {
        timespec at{};
        if (deadline != nullptr) {
            auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
            at.tv_sec = static_cast<time_t>(ns / 1000000000);
            at.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        // An absolute time on the monotonic clock, which steady_clock reads.
        syscall(SYS_futex, &word_, FUTEX_WAIT_BITSET_PRIVATE, 2,
                deadline != nullptr ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    word_.exchange(0, std::memory_order_acquire);
}

void Connection::Start() {
    if (started_.exchange(true)) return;
    const DWORD sendMs = detail::CurrentOptions().sendTimeoutMs;
    timeval limit{static_cast<time_t>(sendMs / 1000), static_cast<suseconds_t>((sendMs % 1000) * 1000)};
    setsockopt(ReaderFd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    wire::Writer w;
    w.U32(0);
    wire::PutHello(w);
    SendFrame(w);
    uint64_t key = 0;
    if (!Poller::Instance().Add(shared_from_this(), ReaderFd(), &key)) {
        {
            SpinningLock lock(callMutex_);
            reading_ = true;  // Shutdown is the role holder's
        }
        Shutdown();
        return;
    }
    SpinningLock lock(callMutex_);
    pollKey_ = key;
    polled_ = true;
    RebalanceLocked();
}

void Connection::Close() {
    {
        win::CheckedWriteLock lock(sendMutex_);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }
    SpinningLock lock(callMutex_);
    closing_ = true;  // read on, whatever the flow: the end is next
    RebalanceLocked();
}

bool Connection::SendFrame(wire::Writer& w) {
    std::string& bytes = w.Bytes();
    if (bytes.size() < 5 || bytes.size() - 4 > wire::kMaxFrame) return false;
    uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
    std::memcpy(bytes.data(), &length, 4);
    if (bytes.size() <= wholeSendLimit_) {
        // One piece: other small frames may go at the same time; the shared lock keeps fd_.
        win::CheckedSharedLock lock(sendMutex_);
        if (fd_ < 0 || !open_.load()) return false;
        ssize_t n;
        do {
            n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(bytes.size())) return true;
        shutdown(fd_, SHUT_RDWR);  // nothing or a part went: the connection ends
        return false;
    }
    win::CheckedWriteLock lock(sendMutex_);
    if (fd_ < 0 || !open_.load()) return false;
    if (!SendAll(fd_, bytes.data(), bytes.size())) {
        shutdown(fd_, SHUT_RDWR);  // a half-written frame must end the connection
        return false;
    }
    return true;
}

void Connection::RebalanceLocked() {
    callMutex_.AssertHeld();
    if (reading_ || !open_.load()) return;
    if (waitingCallers_ > 0) {
        // The role goes straight to the caller that waits longest: the next reply is mostly
        // its own, and no caller arriving meanwhile takes the role from it.
        for (auto& [id, p] : pending_)
            if (p->waiting && !p->done) {
                reading_ = true;
                p->lead = true;
                p->wake.Signal();
                return;
            }
    }
    if (held_ && !closing_)
        return;  // the thread running a call reads on after it, or HoldCheck hands on
    if (!FlowAllowsLocked()) return;  // CallEnded comes back here
    if (buffered_) {
        reading_ = true;
        auto self = shared_from_this();
        RpcPool::Instance().Submit([self] {
            {
                SpinningLock lock(self->callMutex_);
                self->reading_ = false;
            }
            self->ReadAsRoleHolder(false);
        });
        return;
    }
    if (polled_ && !armed_) {
        armed_ = true;
        Poller::Instance().Arm(ReaderFd(), pollKey_, true);
    }
}

void Connection::OnReadable(bool peerEnded) {
    if (peerEnded) peerEnded_.store(true);
    ReadAsRoleHolder(detail::IsPollLeader());
}

void Connection::ReadAsRoleHolder(bool leader) {
    std::shared_ptr<wire::Message> call;
    ReadAsRoleHolder(leader ? &call : nullptr);
    if (!call) return;
    // The call runs here, on the thread that read it; the loop goes on on another.
    Poller::Instance().HandOff();
    while (call) {
        Dispatch(*call);
        CallEnded();
        call.reset();
        // The peer's next call often arrives as this reply leaves: it is read and run here,
        // with no thread woken for it. While reading on finds nothing, only every
        // kFollowProbe-th call reads on, so a peer with pauses between calls costs no time.
        const unsigned misses = followMisses_.load(std::memory_order_relaxed);
        ReadAsRoleHolder(&call, misses < 2 || misses % kFollowProbe == 0 ? kFollowUs : 0);
        followMisses_.store(call ? 0 : misses + 1, std::memory_order_relaxed);
    }
}

void Connection::ReadAsRoleHolder(std::shared_ptr<wire::Message>* inlineCall, unsigned lingerUs) {
    {
        SpinningLock lock(callMutex_);
        if (!open_.load()) return;
        if (inlineCall != nullptr) held_ = false;  // a hold of this thread's last call ends here
        if (reading_) {
            readAgain_ = true;  // the holder reads on before it lets go
            return;
        }
        reading_ = true;
        readAgain_ = false;
    }
    for (;;) {
        bool alive;
        {
            ReadingScope scope(this);
            alive = Pump(0, inlineCall, lingerUs);
        }
        if (!alive) return;
        SpinningLock lock(callMutex_);
        if (readAgain_ && !(inlineCall && *inlineCall) && FlowAllowsLocked()) {
            readAgain_ = false;
            continue;
        }
        reading_ = false;
        buffered_ = WholeFrameBuffered();
        if (inlineCall != nullptr && *inlineCall && !closing_) {
            // The call runs on this thread and is mostly short: nobody else is woken for what
            // follows it; this thread reads on after it, or HoldCheck hands on once it runs long.
            held_ = true;
            heldUntil_ = std::chrono::steady_clock::now() + std::chrono::microseconds(kHoldUs);
            readAgain_ = false;
            if (armed_) {
                armed_ = false;
                Poller::Instance().Arm(ReaderFd(), pollKey_, false);
            }
            const bool watch = !watched_;
            watched_ = true;
            RebalanceLocked();  // a caller waiting for its reply still reads on at once
            if (watch) Poller::Instance().Watch(shared_from_this());
            return;
        }
        if (armed_ && !FlowAllowsLocked()) {
            armed_ = false;  // no reports while the flow stops; CallEnded arms again
            Poller::Instance().Arm(ReaderFd(), pollKey_, false);
        } else if (armed_ && readAgain_) {
            Poller::Instance().Arm(ReaderFd(), pollKey_,
                                   true);  // reported again when bytes wait: another leader reads
        }
        readAgain_ = false;
        RebalanceLocked();
        return;
    }
}

bool Connection::WholeFrameBuffered() const {
    if (inbuf_.size() < 4) return false;
    uint32_t length = 0;
    std::memcpy(&length, inbuf_.data(), 4);
    return length == 0 || length > wire::kMaxFrame || inbuf_.size() - 4 >= length;
}

bool Connection::Pump(DWORD waitMs, std::shared_ptr<wire::Message>* inlineCall, unsigned lingerUs) {
    if (!HandleFrames(inlineCall)) {
        Shutdown();
        return false;
    }
    // INFINITE: the first read blocks (Close wakes it); a bound: wait for bytes first.
    bool block = waitMs == INFINITE;
    if (waitMs != 0 && !block) {
        pollfd p{ReaderFd(), POLLIN | POLLRDHUP, 0};
        int ready = poll(&p, 1, static_cast<int>(std::min<DWORD>(waitMs, 0x7FFFFFFF)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) return true;
        if (ready < 0) {
            Shutdown();
            return false;
        }
    }
    const auto lingerEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(lingerUs);
    for (;;) {
        if (inlineCall != nullptr && *inlineCall) return true;  // read on after that call
        {
            SpinningLock lock(callMutex_);
            if (!FlowAllowsLocked()) return true;   // the rest waits in the socket
            if (waitingCallers_ > 0) lingerUs = 0;  // they read for themselves
        }
        char chunk[65536];
        ssize_t n = recv(ReaderFd(), chunk, sizeof(chunk), block ? 0 : MSG_DONTWAIT);
        block = false;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Lingering: the peer's next call mostly comes soon after this reply; reading it
            // here costs less than sleeping in the loop and being woken for it.
            if (lingerUs != 0 && std::chrono::steady_clock::now() < lingerEnd) continue;
            return true;
        }
        if (n <= 0) break;  // the end, or an error
        try {
            inbuf_.append(chunk, static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            break;
        }
        if (!HandleFrames(inlineCall)) break;
        // A short read emptied the socket for now: what comes later is reported anew. Once
        // the loop reported the end, it may have come with these bytes: read on to it.
        if (static_cast<size_t>(n) < sizeof(chunk) && !peerEnded_.load() && lingerUs == 0)
            return true;
    }
    Shutdown();
    return false;
}

bool Connection::HandleFrames(std::shared_ptr<wire::Message>* inlineCall) {
    size_t used = 0;
    bool ok = true;
    Importer importer(*this);
    while (inbuf_.size() - used >= 4) {
        if (inlineCall != nullptr && *inlineCall) break;  // the frames after it wait for it
        uint32_t length = 0;
        std::memcpy(&length, inbuf_.data() + used, 4);
        if (length == 0 || length > wire::kMaxFrame) {  // oversized: the connection ends
            ok = false;
            break;
        }
        if (inbuf_.size() - used - 4 < length) break;  // the rest of it is still to come
        if (inbuf_[used + 4] == static_cast<char>(wire::Type::Call)) {
            SpinningLock lock(callMutex_);
            if (!FlowAllowsLocked()) break;  // it waits here until a call ends
        }
        auto message = std::make_shared<wire::Message>();
        if (FAILED(wire::Decode(std::string_view(inbuf_).substr(used + 4, length), &importer,
                                message.get()))) {
            ok = false;
            break;
        }
        used += 4 + length;
        if (!Handle(std::move(message), inlineCall)) {
            ok = false;
            break;
        }
    }
    inbuf_.erase(0, used);
    if (inbuf_.empty() && inbuf_.capacity() > 262144)
        std::string().swap(inbuf_);  // a large frame's room goes
    return ok;
}

bool Connection::Handle(std::shared_ptr<wire::Message> message,
                        std::shared_ptr<wire::Message>* inlineCall) {
    if (!greeted_) {
        if (message->type == wire::Type::Refused) {
            refusal_ = message->hr;  // the peer serves as many connections as it may
            return false;
        }
        if (message->type != wire::Type::Hello || message->version != wire::kVersion) return false;
        greeted_ = true;
        return true;
    }
    switch (message->type) {
        case wire::Type::Hello:
        case wire::Type::Refused:
            return false;
        case wire::Type::Release:
            ReleaseExport(message->oid, message->count);
            return true;
        case wire::Type::Call: {
            {
                SpinningLock lock(callMutex_);
                ++callsRunning_;
            }
            if (inlineCall != nullptr && !*inlineCall) {
                *inlineCall = std::move(message);
                return true;
            }
            auto self = shared_from_this();
            RpcPool::Instance().Submit([self, message] {
                self->Dispatch(*message);
                self->CallEnded();
            });
            return true;
        }
        case wire::Type::Reply:
            break;
    }
    // A reply: hand it to its caller, woken once the lock is free so that it does not wait on it.
    std::shared_ptr<Pending> p;
    {
        SpinningLock lock(callMutex_);
        auto it = pending_.find(message->callId);
        if (it == pending_.end() || it->second->op != message->op) return false;  // no such call
        p = it->second;
        pending_.erase(it);
        if (p->abandoned) return true;  // its caller gave up: what it carries is released here
        p->reply = std::move(*message);
        p->done = true;
    }
    p->wake.Signal();
    return true;
}

std::optional<std::chrono::steady_clock::time_point> Connection::HoldCheck() {
    SpinningLock lock(callMutex_);
    if (held_ && open_.load()) {
        if (std::chrono::steady_clock::now() < heldUntil_) return heldUntil_;
        held_ = false;  // the call runs long: the frames after it are read elsewhere
        RebalanceLocked();
    }
    watched_ = false;
    return std::nullopt;
}

void Connection::CallEnded() {
    SpinningLock lock(callMutex_);
    --callsRunning_;
    RebalanceLocked();
}

void Connection::Shutdown() {
    if (!open_.exchange(false)) return;
    bool polled;
    uint64_t key;
    {
        SpinningLock lock(callMutex_);
        polled = polled_;
        key = pollKey_;
        polled_ = false;
    }
    {
        win::CheckedWriteLock lock(sendMutex_);
        if (fd_ >= 0) {
            if (polled) Poller::Instance().Remove(fd_, key);
            shutdown(fd_, SHUT_RDWR);
            CloseFd(fd_);
            fd_ = -1;
        }
    }
    {
        SpinningLock lock(callMutex_);
        for (auto& [id, p] : pending_) {
            p->failure = FAILED(refusal_) ? refusal_ : RPC_E_DISCONNECTED;
            p->done = true;
            p->wake.Signal();
        }
        pending_.clear();
    }
    std::vector<IUnknown*> release;
    std::vector<ComPtr<IClassFactory>> locks;
    {
        win::CheckedLock lock(exportMutex_);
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
    // left to read. A destructor may block: the readiness loop goes on on another thread.
    if (detail::IsPollLeader()) Poller::Instance().HandOff();
    for (auto& factory : locks) factory->LockServer(FALSE);
    locks.clear();
    for (IUnknown* p : release) p->Release();
    if (onClosed_) onClosed_(this);
}

HRESULT Connection::Call(uint64_t oid, REFIID iid, wire::Op op, const BodyWriter& body,
                         wire::Message* reply, DWORD timeoutMs) {
    if (!open_.load()) return RPC_E_DISCONNECTED;
    if (timeoutMs == INFINITE) timeoutMs = com::CurrentOutgoingCallLimit();
    auto pending = std::make_shared<Pending>();
    pending->op = op;
    uint32_t callId;
    {
        SpinningLock lock(callMutex_);
        if (!open_.load()) return RPC_E_DISCONNECTED;
        callId = nextCallId_++;
        if (nextCallId_ == 0) nextCallId_ = 1;
        pending_[callId] = pending;
    }
    auto forget = [&] {
        SpinningLock lock(callMutex_);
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
    // The reply: read by this thread itself whenever nobody else reads.
    const bool bounded = timeoutMs != INFINITE;
    const auto deadline = win::clock::DeadlineAfter(bounded ? timeoutMs : 0);
    SpinningLock lock(callMutex_);
    ++waitingCallers_;
    pending->waiting = true;
    bool timedOut = false;
    while (!pending->done) {
        if (!reading_ || pending->lead) {
            if (!open_.load()) break;
            reading_ = true;
            pending->lead = false;
            if (armed_) {
                armed_ = false;  // the loop need not wake for what this thread reads
                Poller::Instance().Arm(ReaderFd(), pollKey_, false);
            }
            lock.unlock();
            DWORD waitMs = INFINITE;
            if (bounded) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                win::clock::RealLeft(deadline))
                                .count();
                waitMs = static_cast<DWORD>(std::max<long long>(left, 1));
            }
            bool alive;
            {
                ReadingScope scope(this);
                alive = Pump(waitMs, nullptr);
            }
            lock.lock();
            if (alive) {
                reading_ = false;
                buffered_ = WholeFrameBuffered();
            }
        } else {
            lock.unlock();
            pending->wake.Wait(bounded ? &deadline : nullptr);
            lock.lock();
        }
        if (!pending->done && bounded && win::clock::RealLeft(deadline).count() == 0) {
            timedOut = true;
            break;
        }
    }
    --waitingCallers_;
    pending->waiting = false;
    if (pending->lead) {  // handed the role as its call ended: it goes on to another
        pending->lead = false;
        reading_ = false;
    }
    if (!reading_) RebalanceLocked();
    if (!pending->done) {
        if (!timedOut && !open_.load()) return RPC_E_DISCONNECTED;
        pending->abandoned = true;  // the reply, when it comes, is dropped
        return RPC_E_TIMEOUT;
    }
    if (FAILED(pending->failure)) return pending->failure;
    if (pending->reply.invalidObject)
        return RPC_E_INVALID_OBJECT;  // it named an object of ours we do not know
    *reply = std::move(pending->reply);
    return S_OK;
}

HRESULT Connection::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, DWORD timeoutMs) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && !FindRemotable(riid)) return E_NOINTERFACE;
    wire::Message reply;
    HRESULT hr = Call(
        0, IID_NULL, wire::Op::GetClassObject,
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

HRESULT Connection::WindowCall(wire::Op op, const wire::WindowReq& request, DWORD waitMs,
                               wire::WindowRep* out) {
    wire::Message reply;
    HRESULT hr = Call(
        0, IID_NULL, op,
        [&](wire::Writer& w, wire::Marshaler*) {
            wire::PutWindowRequest(w, request);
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
        win::CheckedLock lock(exportMutex_);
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
    win::CheckedLock lock(exportMutex_);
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
    win::CheckedLock lock(exportMutex_);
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
        win::CheckedLock lock(exportMutex_);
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
        win::CheckedLock lock(importMutex_);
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
        win::CheckedLock lock(importMutex_);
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
    win::CheckedLock lock(exportMutex_);
    return exports_.size();
}

uint64_t Connection::PeerReferences() const {
    win::CheckedLock lock(exportMutex_);
    uint64_t n = 0;
    for (const auto& [oid, e] : exports_) n += e.remoteRefs;
    return n;
}

size_t Connection::ImportedObjects() const {
    win::CheckedLock lock(importMutex_);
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
