// One connection between this process and a peer process: the transport, the objects this
// process exported to the peer, the proxies it holds for the peer's objects, and the calls in
// flight both ways.
//
// Design notes
// States: open (from Create) -> closed (the socket ended, a frame was truncated, oversized or
// malformed, or Close was called). Closing happens once, on the thread holding the reader role
// when it finds the end (Close only shuts the socket down): every waiting outgoing call is answered
// RPC_E_DISCONNECTED, every reference the peer held on an exported object is released (and
// its LockServer counts undone), and no object is exported again. Proxies of the peer's objects
// stay valid objects; their calls answer RPC_E_DISCONNECTED and their release sends nothing.
//
// Reference counts across the connection:
// - Exports: per object (keyed by its identity) one entry with an object id that is never
//   reused, the interfaces the peer may name (each with one local reference) and remoteRefs,
//   the references the peer holds. Sending a kind-1 reference adds one; a Release message of
//   the peer takes its count off; the entry goes (and its local references are released, on
//   an RPC thread) when remoteRefs reaches 0.
// - Imports: per peer object id at most one live ProxyObject; it counts the kind-1
//   references it received (remoteRefs). When its local count reaches 0 it leaves the table
//   and sends Release with that count. A reference that arrives while the old proxy is dying
//   makes a new proxy (the exporter sums both releases).
// - Invariant: every kind-1 reference sent is released exactly once, by a Release message or
//   by the close of the connection; encodings that fail half way undo their exports.
// Reading: no thread belongs to a connection. One thread at a time holds its reader role
// (reading_): a caller waiting for a reply reads the socket itself, so it mostly takes its own
// reply with no hand-over. A caller that lets the role go hands it straight to the caller that
// waits longest (Pending::lead), whose reply is mostly next; waiting callers look for their
// reply (or the role) for kSpinUs before they sleep, so most hand-overs wake nobody. When
// nobody waits, the process's readiness loop (poller.h) is armed for the socket and its
// leaders read, each running an incoming call on its own thread while another leads. The
// socket stays armed while the loop's threads read it; a report that finds the role held makes
// its holder read again before it lets go (readAgain_). Frames are read through a buffer that
// grows as bytes arrive (an announced length alone takes no memory). Ordering: every message is decoded by the
// role holder in arrival order, so a reference in a reply or call is resolved before a later
// Release of the same object is applied. The role holder never blocks on an object and never
// writes (its Release messages and object releases go to the pool).
// Holds: the leader that read an incoming call runs it and then reads on. Meanwhile the
// connection is held: the loop is not armed and buffered frames are not handed to the pool, so
// the peer's next call (or the rest of one read) mostly runs on that same thread, with no
// thread woken; after the call that thread reads on for up to kFollowUs while nobody of this
// process waits for a reply, since the next call mostly arrives within it (after two misses in
// a row only every kFollowProbe-th call does, until it finds a call again). A call that runs
// past kHoldUs ends the hold (the loop's watchdog), and the frames after it are read and run
// elsewhere as usual. A caller waiting for its reply reads
// on at once, hold or not.
// Flow: at most kMaxCallsInFlight incoming calls of the peer run at once. While that many run
// and no outgoing call waits for its reply, nobody reads, so further frames wait in the
// socket, not in memory, and a greedy peer holds at most that many threads. (While an outgoing
// call waits, reading goes on: its reply, or a call-back it needs, may be next.)
// A send that cannot go on within Options::sendTimeoutMs (a peer that does not read) ends
// the connection.
//
// Locks (never held while calling an object or waiting for the peer):
//   sendMutex_ (frames are written whole)   callMutex_ (pending calls)
//   exportMutex_ (exports)                  importMutex_ (imports)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/spinning_mutex.h"
#include "platform/com/remote/wire.h"
#include "platform/com/unknown.h"
#include "platform/win/sync.h"

namespace com::remote {

class ProxyObject;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr int kMaxCallsInFlight = 16;
    static constexpr int kHoldUs = 1000;
    // How long a thread that ran a call reads on for the peer's next one, and how long a
    // caller looks for its reply (or the reader role) before it sleeps.
    static constexpr unsigned kFollowUs = 100;
    static constexpr unsigned kSpinUs = 50;
    static constexpr unsigned kFollowProbe = 8;

    using ClosedHook = std::function<void(Connection*)>;

    // Takes ownership of fd, a connected stream socket whose peer is `peer`. Start sends the
    // Hello and hands the socket to the readiness loop.
    static std::shared_ptr<Connection> Create(int fd, const PeerInfo& peer, ClosedHook onClosed);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Start();
    // The readiness loop found the socket readable (poller.h); peerEnded: it reported the
    // peer's end too, so the reader reads until it finds the end.
    void OnReadable(bool peerEnded);
    // For the readiness loop's watchdog (Poller::Watch): ends a hold (see the design notes)
    // whose call ran past kHoldUs; answers when to look again while the hold goes on.
    std::optional<std::chrono::steady_clock::time_point> HoldCheck();
    // Shuts the socket down; the reader then closes the connection (see above).
    void Close();
    bool IsOpen() const { return open_.load(); }
    const PeerInfo& Peer() const { return peer_; }

    // An outgoing call: `body` writes the request body (after the head); *reply receives the
    // decoded reply. RPC_E_DISCONNECTED when the connection is closed or closes first;
    // RPC_E_TIMEOUT after timeoutMs (win::clock; INFINITE waits for the reply or the close).
    using BodyWriter = std::function<HRESULT(wire::Writer&, wire::Marshaler*)>;
    HRESULT Call(uint64_t oid, REFIID iid, wire::Op op, const BodyWriter& body,
                 wire::Message* reply, DWORD timeoutMs = INFINITE);

    // The peer's class object for clsid as riid (a proxy); RPC_E_TIMEOUT after timeoutMs.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, DWORD timeoutMs = INFINITE);
    // Window calls for an HWND of the peer; see remote.h.
    HRESULT WindowCall(wire::Op op, const wire::WindowReq& request, DWORD waitMs,
                       wire::WindowRep* reply);

    // Counts, for tests: objects exported to the peer, the references the peer holds on
    // them, and live proxies of the peer's objects.
    size_t ExportedObjects() const;
    uint64_t PeerReferences() const;
    size_t ImportedObjects() const;

private:
    friend class ProxyObject;
    // Records the exports of one encoding so that a failed one can be undone.
    class Scope final : public wire::Marshaler {
    public:
        explicit Scope(Connection& c) : c_(c) {}
        HRESULT Marshal(IUnknown* p, REFIID iid, wire::ObjRef* ref) override {
            HRESULT hr = c_.MarshalObject(p, iid, ref);
            if (SUCCEEDED(hr) && ref->kind == wire::RefKind::Sender) exported_.push_back(ref->oid);
            return hr;
        }
        void Undo() {
            for (uint64_t oid : exported_) c_.ReleaseExport(oid, 1);
            exported_.clear();
        }

    private:
        Connection& c_;
        std::vector<uint64_t> exported_;
    };
    struct Export {
        uint64_t oid = 0;
        IUnknown* identity = nullptr;                 // one reference
        std::vector<std::pair<IID, IUnknown*>> itfs;  // one reference each
        uint64_t remoteRefs = 0;
    };
    // Wakes one sleeping thread: a signal that comes first is kept for its next wait.
    class Wakeup {
    public:
        void Signal();
        // Until a signal or the deadline (none: no bound); it may also return early.
        void Wait(const std::chrono::steady_clock::time_point* deadline);

    private:
        std::atomic<uint32_t> word_{0};  // 0, 1 signalled, 2 a thread sleeps on it
    };
    struct Pending {
        wire::Op op;
        bool done = false;
        bool waiting = false;  // its caller waits on wake: for the reply, or to read on
        bool lead = false;     // the reader role was handed to its waiting caller
        bool abandoned = false;
        Wakeup wake;
        HRESULT failure = S_OK;
        wire::Message reply;
    };
    class Importer;
    Connection(int fd, const PeerInfo& peer, ClosedHook onClosed);

    // Transport. The role holder reads: Pump takes what came (waiting up to waitMs for the
    // first bytes) and handles every whole frame; false once the connection ended. An
    // incoming call goes to *inlineCall when it is given and empty, else to the pool.
    bool Pump(DWORD waitMs, std::shared_ptr<wire::Message>* inlineCall, unsigned lingerUs = 0);
    bool HandleFrames(std::shared_ptr<wire::Message>* inlineCall);  // false: malformed
    bool Handle(std::shared_ptr<wire::Message> message, std::shared_ptr<wire::Message>* inlineCall);
    bool WholeFrameBuffered() const;
    // Takes the role when free, reads without waiting, gives it back; a leader runs the first
    // incoming call it read, and then reads and runs the calls that follow it.
    void ReadAsRoleHolder(bool leader);
    void ReadAsRoleHolder(std::shared_ptr<wire::Message>* inlineCall, unsigned lingerUs = 0);
    // With callMutex_ held and the role free: who reads next (a waiting caller, a pool task
    // for buffered frames, or the readiness loop), as the flow rule allows.
    void RebalanceLocked() QOR_REQUIRES(callMutex_);
    bool FlowAllowsLocked() const QOR_REQUIRES(callMutex_) {
        callMutex_.AssertHeld();
        return callsRunning_ < kMaxCallsInFlight || !pending_.empty() || closing_;
    }
    void CallEnded();
    bool SendFrame(wire::Writer& w);  // w starts with the 4-byte length placeholder
    void Shutdown();                  // the role holder's end: see the design notes
    bool OnReaderThread() const;

    // Marshaling (wire::Marshaler / Unmarshaler through Scope and Importer).
    HRESULT MarshalObject(IUnknown* p, REFIID iid, wire::ObjRef* ref);
    HRESULT UnmarshalObject(const wire::ObjRef& ref, void** ppv);
    void ReleaseExport(uint64_t oid, uint64_t count);
    void ReleaseLater(std::vector<IUnknown*> pointers);  // on the pool, or here when allowed
    // The stored interface of an export, with a reference; null when the peer may not name it.
    IUnknown* ExportedInterface(uint64_t oid, REFIID iid, bool* known);
    HRESULT AddExportedInterface(uint64_t oid, REFIID iid, IUnknown* itf);

    // Proxies.
    void ProxyReleased(ProxyObject* proxy);
    void SendRelease(uint64_t oid, uint64_t count);

    // Incoming calls (stub.cpp), on the pool.
    void Dispatch(wire::Message& call);
    void DispatchObject(wire::Message& call);
    void DispatchProcess(wire::Message& call);
    void Reply(uint32_t callId, wire::Op op, HRESULT hr,
               const std::function<HRESULT(wire::Writer&, wire::Marshaler*)>& body);

    // Constant after construction.
    const PeerInfo peer_;
    const ClosedHook onClosed_;

    // The role holder's: bytes received and not yet handled, and the greeting state.
    std::string inbuf_;
    bool greeted_ = false;
    HRESULT refusal_ = S_OK;  // the peer's Refused, answered to the waiting calls

    std::atomic<bool> open_{true};
    std::atomic<bool> peerEnded_{false};  // the loop reported the peer's end: read to it
    std::atomic<bool> started_{false};
    std::atomic<unsigned> followMisses_{0};  // reading on after a call found nothing so often

    const size_t wholeSendLimit_;  // frames up to this size are sent in one piece, shared
    // Shared: a small frame's send; exclusive: a large one, the close.
    win::CheckedSharedMutex sendMutex_{"the connection's sendMutex_"};
    int fd_ QOR_GUARDED_BY(sendMutex_);  // written and closed exclusively; see ReaderFd
    // fd_ for the role holder's reads and the loop's arming, without sendMutex_.
    int ReaderFd() const;

    // Spins before it sleeps: every caller and the reader take it for short steps.
    SpinningMutex callMutex_{"the connection's callMutex_"};
    std::map<uint32_t, std::shared_ptr<Pending>> pending_ QOR_GUARDED_BY(callMutex_);
    uint32_t nextCallId_ QOR_GUARDED_BY(callMutex_) = 1;
    int callsRunning_ QOR_GUARDED_BY(callMutex_) = 0;    // the peer's
    bool closing_ QOR_GUARDED_BY(callMutex_) = false;    // Close was called
    bool reading_ QOR_GUARDED_BY(callMutex_) = false;    // the role is held
    bool armed_ QOR_GUARDED_BY(callMutex_) = false;      // the loop watches
    bool readAgain_ QOR_GUARDED_BY(callMutex_) = false;  // reported while held
    bool buffered_ QOR_GUARDED_BY(callMutex_) = false;   // whole frames wait
    int waitingCallers_ QOR_GUARDED_BY(callMutex_) = 0;
    bool polled_ QOR_GUARDED_BY(callMutex_) = false;  // in the loop
    uint64_t pollKey_ QOR_GUARDED_BY(callMutex_) = 0;
    bool held_ QOR_GUARDED_BY(callMutex_) = false;     // a hold, see above
    bool watched_ QOR_GUARDED_BY(callMutex_) = false;  // the watchdog knows it
    std::chrono::steady_clock::time_point heldUntil_ QOR_GUARDED_BY(callMutex_);

    mutable win::CheckedMutex exportMutex_{"the connection's exportMutex_"};
    std::unordered_map<uint64_t, Export> exports_ QOR_GUARDED_BY(exportMutex_);
    std::unordered_map<IUnknown*, uint64_t> exportIds_ QOR_GUARDED_BY(exportMutex_);  // identity -> oid
    uint64_t nextOid_ QOR_GUARDED_BY(exportMutex_) = 1;
    bool exportsClosed_ QOR_GUARDED_BY(exportMutex_) = false;
    std::vector<ComPtr<IClassFactory>> serverLocks_ QOR_GUARDED_BY(exportMutex_);

    mutable win::CheckedMutex importMutex_{"the connection's importMutex_"};
    std::unordered_map<uint64_t, ProxyObject*> imports_ QOR_GUARDED_BY(importMutex_);  // not owning
};

namespace detail {

// Two started connections of this process joined by a socket pair, for tests: objects
// exported on one end are imported on the other, as between two processes.
HRESULT ConnectPair(std::shared_ptr<Connection>* a, std::shared_ptr<Connection>* b);

// The connection of the incoming call this thread runs, or null.
Connection* CurrentCallConnection();

}  // namespace detail

}  // namespace com::remote
