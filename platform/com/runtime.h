// The COM runtime of the process: apartment, activation, class objects, the server process's
// lock count and task memory.
//
// Promised behaviour:
// - Apartment: every thread of the process shares one multithreaded apartment; calls between
//   objects of the process are direct. CoInitializeEx counts per thread: the first call on a
//   thread answers S_OK, later ones S_FALSE, a different COINIT mode RPC_E_CHANGED_MODE
//   (uncounted). COINIT_APARTMENTTHREADED is accepted and recorded, but objects are still
//   called directly on the caller's thread. CoUninitialize undoes one counted call.
// - Activation needs an initialised apartment somewhere in the process (a thread that never
//   called CoInitializeEx runs in it implicitly, as long as another thread did); otherwise
//   CO_E_NOTINITIALIZED.
// - CoGetClassObject and CoCreateInstance look for the class in this order:
//   1. CLSCTX_INPROC_SERVER: the runtime's own classes (CLSID_StdGlobalInterfaceTable) and
//      class objects registered for CLSCTX_INPROC_SERVER, or for CLSCTX_LOCAL_SERVER with
//      REGCLS_MULTIPLEUSE (which serves this process too). Suspension does not apply here.
//   2. CLSCTX_LOCAL_SERVER: class objects registered for CLSCTX_LOCAL_SERVER and not
//      suspended (a REGCLS_SINGLEUSE one serves one activation, then is hidden).
//   3. CLSCTX_LOCAL_SERVER: the remote activator, when the remoting layer installed one
//      (com::SetRemoteActivator); it starts or reaches the server process.
//   Nothing found: REGDB_E_CLASSNOTREG. No context bit: E_INVALIDARG. Null ppv: E_POINTER.
// - CoRegisterClassObject holds a reference on the class object until CoRevokeClassObject;
//   cookies are never 0. A class registered twice gives CO_E_OBJISREG; an unknown cookie
//   CO_E_OBJNOTREG. REGCLS_SUSPENDED registers it hidden from step 2 until
//   CoResumeClassObjects. CoSuspendClassObjects hides every registration again.
// - Server process lock: CoAddRefServerProcess and CoReleaseServerProcess count; the release
//   that brings the count to 0 suspends every class object (CoSuspendClassObjects) and then
//   calls the hook set with com::SetServerReleasedHook, on the releasing thread, outside every
//   lock of the runtime. The count never goes below 0.
// - Task memory: CoTaskMemAlloc/Realloc/Free are malloc/realloc/free; Free accepts null.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                             CLSCTX_REMOTE_SERVER;

constexpr DWORD REGCLS_SINGLEUSE = 0x0;
constexpr DWORD REGCLS_MULTIPLEUSE = 0x1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 0x2;
constexpr DWORD REGCLS_SUSPENDED = 0x4;

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();

// serverInfo must be null (no remote machines).
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, LPVOID serverInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsctx, REFIID riid, LPVOID* ppv);

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* classObject, DWORD clsctx, DWORD flags,
                              LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();

ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size);
void CoTaskMemFree(LPVOID p);

namespace com {

// Activation of a class served by another process (CLSCTX_LOCAL_SERVER, step 3 above):
// answers the class object for riid, or an HRESULT. Installed by the remoting layer; called
// outside every lock of the runtime. An empty function removes it.
using RemoteActivator = std::function<HRESULT(REFCLSID clsid, REFIID riid, void** ppv)>;
void SetRemoteActivator(RemoteActivator activator);

// For the remoting layer: the class object a request from another process reaches (step 2
// above), with a new reference, or REGDB_E_CLASSNOTREG.
HRESULT GetClassObjectForRemote(REFCLSID clsid, REFIID riid, void** ppv);

// Called after every change of the registered class objects (register, revoke, suspend,
// resume), outside the runtime's locks; the remoting layer uses it to answer waiting clients.
void SetClassTableObserver(std::function<void()> observer);

// For the remoting layer: the classes a request from another process can reach now
// (registered for CLSCTX_LOCAL_SERVER, not suspended, not used up), in registration order.
std::vector<CLSID> LocalServerClasses();

// See "Server process lock" above. An empty function removes the hook.
void SetServerReleasedHook(std::function<void()> hook);
ULONG ServerProcessLockCount();

// True while some thread of the process has called CoInitializeEx and not yet undone it.
bool ApartmentActive();

// The longest this thread waits for the answer of a call to another process that would
// otherwise wait without bound (INFINITE, the default: no bound); past it the call answers
// RPC_E_TIMEOUT. OutgoingCallLimit sets it for a scope; scopes nest.
DWORD CurrentOutgoingCallLimit();
class OutgoingCallLimit {
public:
    explicit OutgoingCallLimit(DWORD limitMs);
    ~OutgoingCallLimit();
    OutgoingCallLimit(const OutgoingCallLimit&) = delete;
    OutgoingCallLimit& operator=(const OutgoingCallLimit&) = delete;

private:
    DWORD saved_;
};

}  // namespace com
