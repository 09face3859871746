#include "platform/com/runtime.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/git.h"
#include "platform/win/sync.h"

namespace {

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // one reference
    DWORD clsctx;
    DWORD flags;
    bool suspended;
    bool used;  // a REGCLS_SINGLEUSE registration that served its activation
};

struct Runtime {
    win::CheckedMutex mutex{"the COM runtime's mutex"};
    std::vector<Registration> registrations QOR_GUARDED_BY(mutex);
    DWORD nextCookie QOR_GUARDED_BY(mutex) = 1;
    com::RemoteActivator activator QOR_GUARDED_BY(mutex);
    std::function<void()> observer QOR_GUARDED_BY(mutex);
    std::function<void()> releasedHook QOR_GUARDED_BY(mutex);
    std::atomic<ULONG> serverLocks{0};
    std::atomic<int> initialisedThreads{0};
};

Runtime& R() {
    static auto* runtime = new Runtime();  // never destroyed: used from threads ending at exit
    return *runtime;
}

struct ThreadApartment {
    int count = 0;
    DWORD mode = COINIT_MULTITHREADED;
    ~ThreadApartment() {
        if (count > 0) R().initialisedThreads.fetch_sub(1);
    }
};
thread_local ThreadApartment t_apartment;

void NotifyObserver() {
    std::function<void()> observer;
    {
        win::CheckedLock lock(R().mutex);
        observer = R().observer;
    }
    if (observer) observer();
}

bool ServesInProcess(const Registration& r) {
    return (r.clsctx & CLSCTX_INPROC_SERVER) ||
           ((r.clsctx & CLSCTX_LOCAL_SERVER) && (r.flags & REGCLS_MULTIPLEUSE));
}

bool ServesLocal(const Registration& r) {
    return (r.clsctx & CLSCTX_LOCAL_SERVER) && !r.suspended && !r.used;
}

// The registered class object for clsid that passes the test, with a new reference; marks a
// single-use registration used when `local`.
IUnknown* FindRegistered(REFCLSID clsid, bool local, bool* changed) {
    win::CheckedLock lock(R().mutex);
    for (Registration& r : R().registrations) {
        if (r.clsid != clsid) continue;
        if (local ? !ServesLocal(r) : !ServesInProcess(r)) continue;
        if (local && (r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
            r.used = true;
            *changed = true;
        }
        r.object->AddRef();
        return r.object;
    }
    return nullptr;
}

HRESULT QueryAndRelease(IUnknown* object, REFIID riid, void** ppv) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit) {
    if (reserved != nullptr) return E_INVALIDARG;
    DWORD mode = coinit & COINIT_APARTMENTTHREADED;
    ThreadApartment& t = t_apartment;
    if (t.count > 0) {
        if (t.mode != mode) return RPC_E_CHANGED_MODE;
        ++t.count;
        return S_FALSE;
    }
    t.count = 1;
    t.mode = mode;
    R().initialisedThreads.fetch_add(1);
    return S_OK;
}

void CoUninitialize() {
    ThreadApartment& t = t_apartment;
    if (t.count == 0) return;
    if (--t.count == 0) R().initialisedThreads.fetch_sub(1);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, LPVOID serverInfo, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (serverInfo != nullptr) return E_INVALIDARG;
    if ((clsctx & CLSCTX_ALL) == 0) return E_INVALIDARG;
    if (!com::ApartmentActive()) return CO_E_NOTINITIALIZED;
    bool changed = false;
    if (clsctx & CLSCTX_INPROC_SERVER) {
        if (rclsid == CLSID_StdGlobalInterfaceTable)
            return com::detail::GlobalInterfaceTableFactory()->QueryInterface(riid, ppv);
        if (IUnknown* object = FindRegistered(rclsid, false, &changed))
            return QueryAndRelease(object, riid, ppv);
    }
    if (clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
        if (IUnknown* object = FindRegistered(rclsid, true, &changed)) {
            if (changed) NotifyObserver();
            return QueryAndRelease(object, riid, ppv);
        }
        com::RemoteActivator activator;
        {
            win::CheckedLock lock(R().mutex);
            activator = R().activator;
        }
        if (activator) return activator(rclsid, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsctx, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, clsctx, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* classObject, DWORD clsctx, DWORD flags,
                              LPDWORD cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (classObject == nullptr) return E_INVALIDARG;
    if ((clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return E_INVALIDARG;
    if ((flags & ~(REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE | REGCLS_SUSPENDED)) != 0)
        return E_INVALIDARG;
    if (!com::ApartmentActive()) return CO_E_NOTINITIALIZED;
    {
        win::CheckedLock lock(R().mutex);
        for (const Registration& r : R().registrations)
            if (r.clsid == rclsid && (r.clsctx & clsctx) != 0) return CO_E_OBJISREG;
        try {
            DWORD value = R().nextCookie++;
            if (value == 0) value = R().nextCookie++;
            R().registrations.push_back(Registration{value, rclsid, classObject, clsctx,
                                                     flags & ~REGCLS_SUSPENDED,
                                                     (flags & REGCLS_SUSPENDED) != 0, false});
            *cookie = value;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        classObject->AddRef();
    }
    NotifyObserver();
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* object = nullptr;
    {
        win::CheckedLock lock(R().mutex);
        auto& regs = R().registrations;
        for (auto it = regs.begin(); it != regs.end(); ++it) {
            if (it->cookie != cookie) continue;
            object = it->object;
            regs.erase(it);
            break;
        }
    }
    if (object == nullptr) return CO_E_OBJNOTREG;
    object->Release();  // outside the lock: a class object may own the last object reference
    NotifyObserver();
    return S_OK;
}

static HRESULT SetSuspended(bool suspended) {
    {
        win::CheckedLock lock(R().mutex);
        for (Registration& r : R().registrations) r.suspended = suspended;
    }
    NotifyObserver();
    return S_OK;
}

HRESULT CoResumeClassObjects() { return SetSuspended(false); }
HRESULT CoSuspendClassObjects() { return SetSuspended(true); }

ULONG CoAddRefServerProcess() { return R().serverLocks.fetch_add(1) + 1; }

ULONG CoReleaseServerProcess() {
    ULONG current = R().serverLocks.load();
    do {
        if (current == 0) return 0;
    } while (!R().serverLocks.compare_exchange_weak(current, current - 1));
    if (current - 1 != 0) return current - 1;
    CoSuspendClassObjects();
    std::function<void()> hook;
    {
        win::CheckedLock lock(R().mutex);
        hook = R().releasedHook;
    }
    if (hook) hook();
    return 0;
}

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) { return std::realloc(p, size == 0 ? 1 : size); }
void CoTaskMemFree(LPVOID p) { std::free(p); }

namespace com {

void SetRemoteActivator(RemoteActivator activator) {
    win::CheckedLock lock(R().mutex);
    R().activator = std::move(activator);
}

HRESULT GetClassObjectForRemote(REFCLSID clsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    bool changed = false;
    IUnknown* object = FindRegistered(clsid, true, &changed);
    if (changed) NotifyObserver();
    if (object == nullptr) return REGDB_E_CLASSNOTREG;
    return QueryAndRelease(object, riid, ppv);
}

std::vector<CLSID> LocalServerClasses() {
    std::vector<CLSID> classes;
    win::CheckedLock lock(R().mutex);
    for (const Registration& r : R().registrations)
        if (ServesLocal(r)) classes.push_back(r.clsid);
    return classes;
}

void SetClassTableObserver(std::function<void()> observer) {
    win::CheckedLock lock(R().mutex);
    R().observer = std::move(observer);
}

void SetServerReleasedHook(std::function<void()> hook) {
    win::CheckedLock lock(R().mutex);
    R().releasedHook = std::move(hook);
}

ULONG ServerProcessLockCount() { return R().serverLocks.load(); }

bool ApartmentActive() { return R().initialisedThreads.load() > 0; }

namespace {
thread_local DWORD t_callLimitMs = INFINITE;
}  // namespace

DWORD CurrentOutgoingCallLimit() { return t_callLimitMs; }

OutgoingCallLimit::OutgoingCallLimit(DWORD limitMs) : saved_(t_callLimitMs) {
    t_callLimitMs = limitMs;
}

OutgoingCallLimit::~OutgoingCallLimit() { t_callLimitMs = saved_; }

}  // namespace com
