#include "platform/com/git.h"
#include "platform/win/sync.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Immortal: the table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
        if (pdwCookie == nullptr) return E_POINTER;
        *pdwCookie = 0;
        if (pUnk == nullptr) return E_INVALIDARG;
        IUnknown* held = nullptr;
        HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) return hr;
        if (held == nullptr) return E_NOINTERFACE;
        try {
            win::CheckedLock lock(mutex_);
            while (nextCookie_ == 0 || entries_.count(nextCookie_) != 0) ++nextCookie_;
            DWORD cookie = nextCookie_++;
            entries_.emplace(cookie, Entry{held, riid});
            *pdwCookie = cookie;
            return S_OK;
        } catch (const std::bad_alloc&) {
            held->Release();
            return E_OUTOFMEMORY;
        }
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
        IUnknown* held = nullptr;
        {
            win::CheckedLock lock(mutex_);
            auto it = entries_.find(dwCookie);
            if (it == entries_.end()) return E_INVALIDARG;
            held = it->second.object;
            entries_.erase(it);
        }
        held->Release();  // outside the lock: the object may use the table while it goes
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        IUnknown* held = nullptr;
        IID heldIid;
        {
            win::CheckedLock lock(mutex_);
            auto it = entries_.find(dwCookie);
            if (it == entries_.end()) return E_INVALIDARG;
            held = it->second.object;
            heldIid = it->second.iid;
            held->AddRef();  // under the lock, so a concurrent revoke cannot free it first
        }
        if (riid == heldIid) {
            *ppv = held;
            return S_OK;
        }
        HRESULT hr = held->QueryInterface(riid, ppv);
        held->Release();
        return hr;
    }

private:
    struct Entry {
        IUnknown* object;  // one reference, as the registered interface
        IID iid;
    };
    win::CheckedMutex mutex_{"the interface table's mutex_"};
    std::unordered_map<DWORD, Entry> entries_ QOR_GUARDED_BY(mutex_);
    DWORD nextCookie_ QOR_GUARDED_BY(mutex_) = 1;
};

class TableFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return Table()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    static GlobalInterfaceTable* Table() {
        static auto* table = new GlobalInterfaceTable();  // never destroyed
        return table;
    }
};

}  // namespace

namespace com::detail {

IClassFactory* GlobalInterfaceTableFactory() {
    static auto* factory = new TableFactory();
    return factory;
}

}  // namespace com::detail
