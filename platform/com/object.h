// A small framework for COM objects: reference counting, QueryInterface tables, aggregation,
// class factories and the server process's lock count.
//
// A class derives from com::ObjectRoot and its interfaces and lists them:
//
//   class Widget : public com::ObjectRoot, public com::Dispatch<IWidget>, public ISupportErrorInfo {
//   public:
//       using Interfaces = com::InterfaceList<com::Entry<IWidget>, com::Entry<IDispatch, IWidget>,
//                                             com::Entry<ISupportErrorInfo>>;
//       static constexpr bool kAggregatable = true;   // optional
//       HRESULT FinalConstruct();                     // optional, public
//       void FinalRelease();                          // optional, public
//   };
//
// and is created through com::CreateInstance<Widget>, com::ClassFactory<Widget> or
// com::SingletonFactory<Widget>. IUnknown's methods come from the wrapper that owns it.
//
// Promised behaviour:
// - QueryInterface answers the listed interfaces (IID_IUnknown: the first entry, the
//   object's identity), with a reference added; others E_NOINTERFACE.
// - FinalConstruct runs once after construction, with one guard reference held, and may hand
//   out references (the GIT, for instance). When it fails, creation fails with its HRESULT and
//   the object is deleted without FinalRelease (REQUIRES: it then holds no outside references).
//   FinalRelease runs once before deletion of an object whose FinalConstruct succeeded.
// - Every object made by com::Object or com::AggregatedObject counts one server process lock
//   (CoAddRefServerProcess) for its whole life; com::ObjectNoLock counts none. A singleton's
//   object counts one lock per outside reference, not for the factory's own hold, so the lock
//   count reaches 0 when the last client lets go.
// - Aggregation: the inner object's interfaces delegate IUnknown to the outer object; its
//   non-delegating IUnknown (what creation returns to the outer object) answers IUnknown with
//   itself and the listed interfaces for the outer object to hand out. A class that is not
//   kAggregatable, or a request for an interface other than IUnknown together with an outer
//   object, gives CLASS_E_NOAGGREGATION.
// - Constructors, FinalConstruct and FinalRelease may throw: creation answers E_OUTOFMEMORY
//   for std::bad_alloc and E_UNEXPECTED for anything else; nothing leaves a COM method.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com/runtime.h"
#include "platform/com/unknown.h"
#include "platform/win/sync.h"

namespace com {

class ObjectRoot {
public:
    static constexpr bool kAggregatable = false;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    ObjectRoot() = default;
    ~ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // The outer object when aggregated, else the object's own identity. Valid from
    // FinalConstruct on; no reference is added.
    IUnknown* ControllingUnknown() const { return controlling_; }
    bool IsAggregated() const { return aggregated_; }

private:
    template <class, bool>
    friend class Object;
    template <class>
    friend class AggregatedObject;
    template <class>
    friend class GlobalObject;

    IUnknown* controlling_ = nullptr;  // constant after construction
    bool aggregated_ = false;          // constant after construction
};

// One QueryInterface table entry: interface I, reached through base Via (for an interface
// such as IDispatch that several bases share).
template <class I, class Via = I>
struct Entry {
    template <class T>
    static bool Query(T* self, REFIID riid, void** ppv) {
        if (riid != IidOf<I>()) return false;
        I* p = static_cast<I*>(static_cast<Via*>(self));
        p->AddRef();
        *ppv = p;
        return true;
    }
    template <class T>
    static IUnknown* Identity(T* self) {
        return static_cast<Via*>(self);
    }
};

// An interface answered by an aggregated inner object: Inner is a member `IUnknown* T::*`
// holding the inner object's non-delegating IUnknown, declared before the Interfaces list.
template <class I, auto Inner>
struct AggregateEntry {
    template <class T>
    static bool Query(T* self, REFIID riid, void** ppv) {
        if (riid != IidOf<I>()) return false;
        IUnknown* inner = self->*Inner;
        return inner != nullptr && SUCCEEDED(inner->QueryInterface(riid, ppv));
    }
};

template <class First, class... Rest>
struct InterfaceList {
    template <class T>
    static HRESULT Query(T* self, REFIID riid, void** ppv) {
        if (First::Query(self, riid, ppv) || (Rest::Query(self, riid, ppv) || ...)) return S_OK;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    template <class T>
    static IUnknown* Identity(T* self) {
        return First::Identity(self);
    }
};

namespace detail {

template <class F>
HRESULT Guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <class T>
void RunFinalRelease(T* object) {
    try {
        object->FinalRelease();
    } catch (...) {
        // FinalRelease must not throw; nothing can report it here.
    }
}

}  // namespace detail

// A stand-alone object. Locks = false makes com::ObjectNoLock.
template <class T, bool Locks = true>
class Object final : public T {
public:
    // Creates the object with one reference. *out is null on failure.
    template <class... A>
    static HRESULT Create(Object** out, A&&... args) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        Object* p = nullptr;
        HRESULT hr = detail::Guarded([&] {
            p = new Object(std::forward<A>(args)...);
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        p->refs_ = 1;  // the guard reference
        hr = detail::Guarded([&] { return p->FinalConstruct(); });
        if (FAILED(hr)) {
            delete p;
            if (Locks) CoReleaseServerProcess();
            return hr;
        }
        *out = p;  // the guard reference becomes the caller's
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            IUnknown* identity = T::Interfaces::Identity(static_cast<T*>(this));
            identity->AddRef();
            *ppv = identity;
            return S_OK;
        }
        return T::Interfaces::Query(static_cast<T*>(this), riid, ppv);
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) Destroy(this);
        return n;
    }

private:
    template <class... A>
    explicit Object(A&&... args) : T(std::forward<A>(args)...) {
        ObjectRoot& root = *this;
        root.controlling_ = T::Interfaces::Identity(static_cast<T*>(this));
        if (Locks) CoAddRefServerProcess();
    }
    ~Object() = default;

    static void Destroy(Object* p) {
        p->refs_ = 1;  // a reference taken and dropped inside FinalRelease must not delete again
        detail::RunFinalRelease(static_cast<T*>(p));
        delete p;
        if (Locks) CoReleaseServerProcess();
    }

    std::atomic<ULONG> refs_{0};
};

template <class T>
using ObjectNoLock = Object<T, false>;

// An object created as the inner part of an aggregate. This class is the non-delegating
// IUnknown; the interfaces of T delegate to the outer object.
template <class T>
class AggregatedObject final : public IUnknown {
public:
    // Creates the object with one reference on its non-delegating IUnknown.
    // REQUIRES: outer is not null and outlives the inner object.
    template <class... A>
    static HRESULT Create(IUnknown* outer, AggregatedObject** out, A&&... args) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer == nullptr) return E_INVALIDARG;
        AggregatedObject* p = nullptr;
        HRESULT hr = detail::Guarded([&] {
            p = new AggregatedObject(outer, std::forward<A>(args)...);
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        p->refs_ = 1;
        hr = detail::Guarded([&] { return p->inner_.RunFinalConstruct(); });
        if (FAILED(hr)) {
            delete p;
            CoReleaseServerProcess();
            return hr;
        }
        *out = p;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return T::Interfaces::Query(static_cast<T*>(&inner_), riid, ppv);
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) {
            refs_ = 1;
            inner_.RunFinalRelease();
            delete this;
            CoReleaseServerProcess();
        }
        return n;
    }

    T* Inner() { return &inner_; }

private:
    class Contained final : public T {
    public:
        template <class... A>
        explicit Contained(IUnknown* outer, A&&... args) : T(std::forward<A>(args)...) {
            ObjectRoot& root = *this;
            root.controlling_ = outer;
            root.aggregated_ = true;
        }
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return this->ControllingUnknown()->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return this->ControllingUnknown()->AddRef(); }
        ULONG Release() override { return this->ControllingUnknown()->Release(); }
        HRESULT RunFinalConstruct() { return this->FinalConstruct(); }
        void RunFinalRelease() { detail::RunFinalRelease(static_cast<T*>(this)); }
    };

    template <class... A>
    AggregatedObject(IUnknown* outer, A&&... args) : inner_(outer, std::forward<A>(args)...) {
        CoAddRefServerProcess();
    }
    ~AggregatedObject() = default;

    std::atomic<ULONG> refs_{0};
    Contained inner_;
};

// The object of a singleton factory: outside references count server process locks, the
// factory's own reference does not.
template <class T>
class GlobalObject final : public T {
public:
    template <class... A>
    static HRESULT Create(GlobalObject** out, A&&... args) {
        *out = nullptr;
        GlobalObject* p = nullptr;
        HRESULT hr = detail::Guarded([&] {
            p = new GlobalObject(std::forward<A>(args)...);
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        p->refs_ = 1;  // the holder's reference
        hr = detail::Guarded([&] { return p->FinalConstruct(); });
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *out = p;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            IUnknown* identity = T::Interfaces::Identity(static_cast<T*>(this));
            identity->AddRef();
            *ppv = identity;
            return S_OK;
        }
        return T::Interfaces::Query(static_cast<T*>(this), riid, ppv);
    }
    ULONG AddRef() override {
        CoAddRefServerProcess();
        return refs_.fetch_add(1) + 1;
    }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) Destroy(this);  // the holder already let go
        CoReleaseServerProcess();   // `this` is not touched from here on
        return n;
    }
    // The holder's release: no server process lock.
    void ReleaseHold() {
        if (refs_.fetch_sub(1) - 1 == 0) Destroy(this);
    }

private:
    template <class... A>
    explicit GlobalObject(A&&... args) : T(std::forward<A>(args)...) {
        ObjectRoot& root = *this;
        root.controlling_ = T::Interfaces::Identity(static_cast<T*>(this));
    }
    ~GlobalObject() = default;

    static void Destroy(GlobalObject* p) {
        p->refs_ = 1;
        detail::RunFinalRelease(static_cast<T*>(p));
        delete p;
    }

    std::atomic<ULONG> refs_{0};
};

// Creates a T (aggregated when outer is given) and answers riid. REQUIRES: ppv not null.
template <class T>
HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) {
        if (!T::kAggregatable || riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        AggregatedObject<T>* p = nullptr;
        HRESULT hr = AggregatedObject<T>::Create(outer, &p);
        if (FAILED(hr)) return hr;
        if (p == nullptr) return E_UNEXPECTED;
        *ppv = static_cast<IUnknown*>(p);  // the creation reference
        return S_OK;
    }
    Object<T>* p = nullptr;
    HRESULT hr = Object<T>::Create(&p);
    if (FAILED(hr)) return hr;
    if (p == nullptr) return E_UNEXPECTED;
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

// Base of the class factories: a reference-counted IClassFactory that counts no server
// process lock of its own (LockServer counts the caller's).
class ClassFactoryBase : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            AddRef();
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            CoAddRefServerProcess();
        else
            CoReleaseServerProcess();
        return S_OK;
    }

protected:
    ClassFactoryBase() = default;
    virtual ~ClassFactoryBase() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Makes a new T for every CreateInstance.
template <class T>
class ClassFactory final : public ClassFactoryBase {
public:
    // *out receives a factory with one reference.
    static HRESULT Create(IClassFactory** out) {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) ClassFactory();
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return com::CreateInstance<T>(outer, riid, ppv);
    }
};

// Makes one T on the first CreateInstance and answers that object every time after; refuses
// aggregation. The object lives until the factory is destroyed and the last client let go.
template <class T>
class SingletonFactory final : public ClassFactoryBase {
public:
    static HRESULT Create(IClassFactory** out) {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) SingletonFactory();
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        GlobalObject<T>* object = nullptr;
        {
            win::CheckedLock lock(mutex_);
            if (object_ == nullptr) {
                HRESULT hr = GlobalObject<T>::Create(&object_);
                if (FAILED(hr)) return hr;
            }
            object = object_;
        }
        if (object == nullptr) return E_UNEXPECTED;
        // object_ stays until the factory's destruction, so the pointer is valid here.
        return object->QueryInterface(riid, ppv);
    }

private:
    SingletonFactory() = default;
    ~SingletonFactory() override {
        if (object_ != nullptr) object_->ReleaseHold();
    }

    win::CheckedMutex mutex_{"a global object holder's mutex_"};
    GlobalObject<T>* object_ QOR_GUARDED_BY(mutex_) = nullptr;  // the holder's reference
};

}  // namespace com
