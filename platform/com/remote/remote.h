// Calls between processes: the endpoint of this process, local-server activation, object
// references, the caller's identity and window messages to other processes.
//
// Promised behaviour:
// - Start makes this process take part. It makes the per-user runtime folder (endpoint.h:
//   mode 0700; a folder that is a link, not the user's or open to others gives
//   E_ACCESSDENIED), listens on the endpoint "proc-<pid>" in it, and installs the activator,
//   the router for HWNDs of other processes and the publication of class objects. A peer
//   whose user id is not this process's is refused: its connection is closed at once, on
//   either side (SO_PEERCRED). Start is idempotent; Stop undoes it, closes every connection
//   and removes the endpoint and the class links of this process.
// - Class objects registered with CoRegisterClassObject for CLSCTX_LOCAL_SERVER that are not
//   suspended (and, for REGCLS_SINGLEUSE, not used) are published as "class-{CLSID}" links to
//   this process's endpoint while they are; suspension (the lock count reaching 0) or
//   revocation removes the link.
// - Activation: CoGetClassObject/CoCreateInstance with CLSCTX_LOCAL_SERVER for a class that
//   this process does not serve asks the published server of the class for its class object.
//   When none answers (no link, a stale link or socket of a server that died, a server that
//   no longer serves the class) the activator takes the class's lock file, asks again (a
//   client that was faster started the server meanwhile), removes a stale link, reads the
//   program from HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32, starts it with "-Embedding"
//   (with QOR_REGISTRY_DIR and QOR_RUNTIME_DIR set to this process's folders) and waits for
//   its class object. Two clients that activate at once therefore get one server.
//   Failures: no LocalServer32 entry REGDB_E_CLASSNOTREG; a program that cannot be started
//   HRESULT_FROM_WIN32 of CreateProcessW's error; a server that ends before it registers the
//   class, or that does not register it within Options::activationTimeoutMs (win::clock),
//   CO_E_SERVER_EXEC_FAILURE; the lock not obtained within that time likewise; a runtime
//   folder that cannot be used E_ACCESSDENIED; an interface without proxy E_NOINTERFACE.
// - Interface pointers passed to or from another process (arguments, VARIANTs, results,
//   connection-point sinks) travel as object references; the receiver gets a proxy
//   (proxy.h) and the same object arriving twice gives the same proxy. A proxy passed back
//   to its own process arrives as the original object. Reference counts cross the wire: the
//   exporter keeps its object alive while the peer holds a reference. When a connection
//   drops, every reference the peer held is released, and calls through the proxies to that
//   peer answer RPC_E_DISCONNECTED. A call for an object id the receiver does not know
//   answers RPC_E_INVALID_OBJECT. A truncated, oversized or malformed message closes that
//   connection only.
// - Incoming calls run concurrently on the RPC threads (rpc_pool.h); a thread that waits for
//   the answer of an outgoing call blocks no incoming call, so call-backs work. No peer can
//   take the process from the others: at most Connection::kMaxCallsInFlight calls of one
//   connection run at once (further frames wait in its socket), a send that cannot go on for
//   Options::sendTimeoutMs ends that connection, an announced frame takes memory only as its
//   bytes arrive, an idle connection holds no thread, a failed accept (no descriptors or
//   memory) is reported on stderr and retried after a back-off, and a peer beyond
//   Options::maxConnections is sent Refused (its calls answer RPC_E_SERVERCALL_REJECTED).
// - Activation against a server that is there but does not answer (hung, stopped) ends after
//   Options::activationTimeoutMs with CO_E_SERVER_EXEC_FAILURE and error info that names the
//   server's process id; a refusing server gives RPC_E_SERVERCALL_REJECTED.
// - GetCallerIdentity, during an incoming call on the thread that runs it (and in what that
//   thread calls in process), gives the calling process's id and user id.
// - Window calls for an HWND of another process (IsWindow, PostMessageW, SendMessageW,
//   SendMessageTimeoutW, GetWindowThreadProcessId; see platform/win/window.h) go over the
//   connection to that process (made on first use to its endpoint); without one the HWND is
//   no window (ERROR_INVALID_WINDOW_HANDLE). SendMessageTimeoutW's bound is applied by the
//   owning process; this side waits that long plus kSendMargin for the answer and then
//   fails with ERROR_TIMEOUT. Pointers in wParam or lParam are passed as numbers.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

#ifndef QOR_HAVE_RPC_E_CALL_COMPLETE
constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117u);
#endif

namespace com::remote {

struct Options {
    DWORD activationTimeoutMs = 60000;
    // The most connections this process serves at once; a peer beyond them is refused (its
    // calls answer RPC_E_SERVERCALL_REJECTED) and the refusal is written to stderr.
    size_t maxConnections = 512;
    // A send to a peer that cannot go on this long (real ms; a peer that does not read) ends
    // that connection.
    DWORD sendTimeoutMs = 15000;
};

constexpr DWORD kSendMargin = 5000;

HRESULT Start(const Options& options = {});
void Stop();
bool IsStarted();

// The folder in use (endpoint.h); SetRuntimeFolder there chooses another.
std::string CurrentRuntimeFolder();

struct CallerIdentity {
    DWORD processId = 0;
    DWORD userId = 0;
};
// S_OK during an incoming call from another process; RPC_E_CALL_COMPLETE when the thread is
// not running one (a call from inside this process); E_POINTER for a null pointer.
HRESULT GetCallerIdentity(CallerIdentity* out);

// The process an object of another process lives in: S_OK with its id for a proxy (proxy.h),
// E_INVALIDARG for an object of this process or a null pointer.
HRESULT PeerProcessOf(IUnknown* object, DWORD* processId);

// Counts for tests: open connections, and objects of this process that peers hold.
size_t OpenConnections();
size_t ExportedObjects();

}  // namespace com::remote
