// The remoting layer of one process: its endpoint and listener, its connections by peer, and
// the publication of its class objects.
#include "platform/com/remote/remote.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/process_state.h"
#include "platform/com/remote/wire.h"
#include "platform/com/runtime.h"
#include "platform/win/file.h"
#include "platform/win/process.h"

namespace com::remote {

namespace {

struct State {
    std::mutex mutex;
    bool started = false;  // guarded by mutex
    Options options;       // guarded by mutex
    std::string folder;    // guarded by mutex; constant while started
    std::string endpoint;  // guarded by mutex
    int listenFd = -1;     // guarded by mutex
    std::thread listener;  // guarded by mutex
    std::vector<std::shared_ptr<Connection>> connections;  // guarded by mutex: the open ones
    std::set<CLSID> published;                             // guarded by publishMutex
    std::mutex publishMutex;
};

State& S() {
    static auto* state = new State();  // never destroyed: connections end at exit
    return *state;
}

void Forget(Connection* c) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto& list = s.connections;
    list.erase(std::remove_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; }),
               list.end());
}

std::shared_ptr<Connection> Adopt(int fd, const PeerInfo& peer) {
    auto c = Connection::Create(fd, peer, &Forget);
    {
        std::lock_guard lock(S().mutex);
        S().connections.push_back(c);
    }
    c->Start();
    return c;
}

std::shared_ptr<Connection> FindOpen(DWORD pid) {
    std::lock_guard lock(S().mutex);
    for (auto& c : S().connections)
        if (c->IsOpen() && c->Peer().processId == pid) return c;
    return nullptr;
}

bool Listening() {
    std::lock_guard lock(S().mutex);
    return S().started;
}

size_t OpenCount() {
    std::lock_guard lock(S().mutex);
    return S().connections.size();
}

// Tells a peer beyond the connection cap that it is refused (its calls answer
// RPC_E_SERVERCALL_REJECTED), and says so on stderr.
void Refuse(int fd, DWORD pid, size_t most) {
    std::fprintf(stderr,
                 "qor-rpc: process %lu refused: %zu connections are open, the most this process serves\n",
                 static_cast<unsigned long>(pid), most);
    wire::Writer w;
    w.U32(0);
    wire::PutRefused(w, RPC_E_SERVERCALL_REJECTED);
    std::string& bytes = w.Bytes();
    uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
    std::memcpy(bytes.data(), &length, 4);
    SendAll(fd, bytes.data(), bytes.size());
    // What the peer sent goes unread: closing with it queued would reset the connection
    // before the peer has read its refusal.
    char sink[4096];
    while (recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    shutdown(fd, SHUT_WR);
    CloseFd(fd);
}

void ListenLoop(int listenFd) {
    DWORD backoffMs = 0;
    for (;;) {
        int fd = -1;
        if (int err = AcceptOn(listenFd, &fd)) {
            if (!Listening() || err == EINVAL || err == EBADF) return;  // shut down by Stop
            // Out of descriptors or memory: the pending peers wait in the backlog meanwhile.
            backoffMs = std::min<DWORD>(backoffMs == 0 ? 10 : backoffMs * 2, 1000);
            std::fprintf(stderr,
                         "qor-rpc: accepting a connection failed (%s); trying again in %lu ms\n",
                         std::strerror(err), static_cast<unsigned long>(backoffMs));
            usleep(backoffMs * 1000);
            continue;
        }
        backoffMs = 0;
        PeerInfo peer;
        if (PeerOf(fd, &peer) != 0 || peer.userId != CurrentUserId()) {
            CloseFd(fd);  // another user's process: refused before a byte is read
            continue;
        }
        const size_t most = detail::CurrentOptions().maxConnections;
        if (OpenCount() >= most) {
            Refuse(fd, peer.processId, most);
            continue;
        }
        Adopt(fd, peer);
    }
}

void Republish() {
    State& s = S();
    std::string folder, endpoint;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started) return;
        folder = s.folder;
        endpoint = s.endpoint;
    }
    std::vector<CLSID> active = LocalServerClasses();
    std::lock_guard lock(s.publishMutex);
    std::set<CLSID> now(active.begin(), active.end());
    for (const CLSID& clsid : now)
        if (!s.published.count(clsid)) PublishLink(ClassLink(folder, clsid), endpoint);
    for (const CLSID& clsid : s.published)
        if (!now.count(clsid)) RemoveLinkTo(ClassLink(folder, clsid), endpoint);
    s.published = std::move(now);
}

HRESULT FromErrno(int err) {
    if (err == EACCES || err == EPERM) return E_ACCESSDENIED;
    return HRESULT_FROM_WIN32(win::ErrorFromErrno(err));
}

}  // namespace

HRESULT Start(const Options& options) {
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (s.started) {
            s.options = options;
            return S_OK;
        }
        std::string folder;
        if (int err = EnsureRuntimeFolder(&folder)) return FromErrno(err);
        std::string endpoint = ProcessEndpoint(folder, GetCurrentProcessId());
        int fd = -1;
        if (int err = ListenAt(endpoint, &fd)) return FromErrno(err);
        s.folder = folder;
        s.endpoint = endpoint;
        s.listenFd = fd;
        s.options = options;
        s.started = true;
        try {
            s.listener = std::thread(ListenLoop, fd);
        } catch (const std::system_error&) {
            s.started = false;
            CloseFd(fd);
            s.listenFd = -1;
            return E_OUTOFMEMORY;
        }
    }
    SetRemoteActivator(&detail::Activate);
    SetClassTableObserver(&Republish);
    win::SetForeignWindowRouter(detail::MakeWindowRouter());
    Republish();
    return S_OK;
}

void Stop() {
    State& s = S();
    std::thread listener;
    std::vector<std::shared_ptr<Connection>> connections;
    std::string folder, endpoint;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started) return;
        s.started = false;
        shutdown(s.listenFd, SHUT_RDWR);  // wakes the listener's accept
        listener = std::move(s.listener);
        connections = s.connections;
        folder = s.folder;
        endpoint = s.endpoint;
    }
    SetRemoteActivator(nullptr);
    SetClassTableObserver(nullptr);
    win::SetForeignWindowRouter(nullptr);
    if (listener.joinable()) listener.join();
    {
        std::lock_guard lock(s.publishMutex);
        for (const CLSID& clsid : s.published) RemoveLinkTo(ClassLink(folder, clsid), endpoint);
        s.published.clear();
    }
    {
        std::lock_guard lock(s.mutex);
        CloseFd(s.listenFd);
        s.listenFd = -1;
        s.folder.clear();
    }
    RemoveFile(endpoint);
    for (auto& c : connections) c->Close();
}

bool IsStarted() {
    std::lock_guard lock(S().mutex);
    return S().started;
}

std::string CurrentRuntimeFolder() {
    std::lock_guard lock(S().mutex);
    return S().started ? S().folder : RuntimeFolder();
}

size_t OpenConnections() {
    std::lock_guard lock(S().mutex);
    size_t n = 0;
    for (auto& c : S().connections) n += c->IsOpen() ? 1 : 0;
    return n;
}

size_t ExportedObjects() {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(S().mutex);
        connections = S().connections;
    }
    size_t n = 0;
    for (auto& c : connections) n += c->ExportedObjects();
    return n;
}

namespace detail {

std::string StartedFolder() {
    std::lock_guard lock(S().mutex);
    return S().started ? S().folder : std::string();
}

Options CurrentOptions() {
    std::lock_guard lock(S().mutex);
    return S().options;
}

HRESULT ConnectEndpoint(const std::string& path, std::shared_ptr<Connection>* out) {
    out->reset();
    int fd = -1;
    if (int err = ConnectTo(path, &fd)) return FromErrno(err);
    PeerInfo peer;
    if (PeerOf(fd, &peer) != 0 || peer.userId != CurrentUserId()) {
        CloseFd(fd);
        return E_ACCESSDENIED;
    }
    if (auto open = FindOpen(peer.processId)) {
        CloseFd(fd);  // one connection per peer keeps object identities unique
        *out = open;
        return S_OK;
    }
    *out = Adopt(fd, peer);
    return S_OK;
}

std::shared_ptr<Connection> ConnectionToProcess(DWORD pid) {
    if (pid == 0) return nullptr;
    if (auto open = FindOpen(pid)) return open;
    std::string folder = StartedFolder();
    if (folder.empty()) return nullptr;
    std::shared_ptr<Connection> c;
    if (FAILED(ConnectEndpoint(ProcessEndpoint(folder, pid), &c)) || !c || c->Peer().processId != pid)
        return nullptr;
    return c;
}

}  // namespace detail

}  // namespace com::remote
