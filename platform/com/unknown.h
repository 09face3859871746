// IUnknown, IClassFactory, the interface-id trait and the owning interface pointer.
//
// Promised behaviour (the COM rules every object of this system keeps):
// - QueryInterface for IID_IUnknown answers the object's identity: the same pointer on every
//   call and from every interface of the object. An interface not offered gives
//   E_NOINTERFACE with *ppv set to null; a null ppv gives E_POINTER.
// - AddRef and Release are safe from any thread; the object is destroyed by the Release that
//   brings its count to 0. The returned counts are for diagnostics only.
// - No C++ exception leaves a COM method.
#pragma once

#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    // REQUIRES: ppv not null. outer not null asks for an aggregated object, and then riid
    // must be IID_IUnknown (CLASS_E_NOAGGREGATION otherwise, or when the class refuses).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    // Counts in the server process's lock count (CoAddRefServerProcess) while locked.
    virtual HRESULT LockServer(BOOL lock) = 0;
};

inline constexpr IID IID_IUnknown = com::MakeGuid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = com::MakeGuid("00000001-0000-0000-C000-000000000046");

namespace com {

// The IID of an interface type: com::IidOf<IFoo>(). Every interface declares it once with
// QOR_COM_IID(IFoo, IID_IFoo) right after its definition; an interface without it does not
// compile where its IID is asked for.
template <class I>
struct IidTraits;

template <class I>
constexpr const IID& IidOf() {
    return IidTraits<I>::Get();
}

}  // namespace com

#define QOR_COM_IID(Interface, iid)                         \
    namespace com {                                         \
    template <>                                             \
    struct IidTraits<Interface> {                           \
        static constexpr const IID& Get() { return (iid); } \
    };                                                      \
    }

QOR_COM_IID(IUnknown, IID_IUnknown)
QOR_COM_IID(IClassFactory, IID_IClassFactory)

namespace com {

// Owning interface pointer: holds one reference, released on destruction or reset.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Adopts a reference the caller already holds.
    static ComPtr Adopt(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out parameters: releases what is held and returns the slot to fill.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // QueryInterface for U into *out.
    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (out == nullptr) return E_POINTER;
        if (p_ == nullptr) {
            out->Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(IidOf<U>(), out->PutVoid());
    }
    // Hands out a new reference through an out parameter.
    HRESULT CopyTo(T** out) const {
        if (out == nullptr) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

private:
    T* p_ = nullptr;
};

}  // namespace com
