// The dispatch engine and the type information made from interface descriptions.
#include "platform/com/idl.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/safearray.h"
#include "platform/win/sync.h"

namespace com::idl {

namespace {

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameName(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return false;
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

}  // namespace

UINT MethodInfo::ArgCount() const {
    UINT n = 0;
    for (USHORT i = 0; i < paramCount; ++i)
        if ((params[i].flags & kRetval) == 0) ++n;
    return n;
}

const ParamInfo* MethodInfo::Retval() const {
    for (USHORT i = 0; i < paramCount; ++i)
        if (params[i].flags & kRetval) return &params[i];
    return nullptr;
}

const MethodInfo* InterfaceInfo::Find(DISPID dispid, WORD flags) const {
    for (size_t i = 0; i < methodCount; ++i) {
        const MethodInfo& m = methods[i];
        if (m.dispid != dispid) continue;
        WORD wanted = flags;
        if (wanted & DISPATCH_PROPERTYPUTREF) wanted |= DISPATCH_PROPERTYPUT;
        if (m.invkind & wanted) return &m;
    }
    return nullptr;
}

const MethodInfo* InterfaceInfo::FindByName(const wchar_t* name) const {
    for (size_t i = 0; i < methodCount; ++i)
        if (SameName(methods[i].name, name)) return &methods[i];
    return nullptr;
}

const InterfaceInfo* CoclassInfo::DefaultInterface() const {
    for (size_t i = 0; i < implCount; ++i)
        if ((impls[i].flags & IMPLTYPEFLAG_FDEFAULT) && !(impls[i].flags & IMPLTYPEFLAG_FSOURCE))
            return &impls[i].describe();
    return nullptr;
}

const InterfaceInfo* CoclassInfo::DefaultSource() const {
    for (size_t i = 0; i < implCount; ++i)
        if ((impls[i].flags & IMPLTYPEFLAG_FDEFAULT) && (impls[i].flags & IMPLTYPEFLAG_FSOURCE))
            return &impls[i].describe();
    return nullptr;
}

const InterfaceInfo* LibraryInfo::FindInterface(REFIID iid) const {
    for (size_t i = 0; i < entryCount; ++i)
        if (entries[i].interface && *entries[i].interface().iid == iid)
            return &entries[i].interface();
    return nullptr;
}

const CoclassInfo* LibraryInfo::FindCoclass(REFCLSID clsid) const {
    for (size_t i = 0; i < entryCount; ++i)
        if (entries[i].coclass && *entries[i].coclass().clsid == clsid)
            return &entries[i].coclass();
    return nullptr;
}

// ---- GetIDsOfNames ----

HRESULT GetIDsOfNames(const InterfaceInfo& itf, LPOLESTR* names, UINT count, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    const MethodInfo* member = itf.FindByName(names[0]);
    if (member == nullptr) {
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = member->dispid;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < count; ++n) {
        ids[n] = DISPID_UNKNOWN;
        // The parameter's position, among every member that shares the DISPID.
        for (size_t m = 0; m < itf.methodCount && ids[n] == DISPID_UNKNOWN; ++m) {
            const MethodInfo& candidate = itf.methods[m];
            if (candidate.dispid != member->dispid) continue;
            for (USHORT p = 0; p < candidate.paramCount; ++p)
                if (SameName(candidate.params[p].name, names[n])) {
                    ids[n] = p;
                    break;
                }
        }
        if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// ---- Invoke ----

namespace {

struct Slot {
    VARIANT value;    // the converted [in] value, or the [out] value the member fills
    void* pointer;    // the pointer handed to a pointer parameter
    VARIANT* holder;  // VT_BYREF|VT_VARIANT argument that receives an [out] value
    bool owned;       // value belongs to this call and is cleared at its end
};

// Makes `out` show the value a by-value VARIANT argument stands for, without copying what it
// owns: a VT_BYREF argument is read through its pointer. False for an argument no VARIANT can be.
bool ViewVariant(const VARIANT& arg, VARIANT* out) {
    if (!IsValidVariantType(arg.vt)) return false;
    if ((arg.vt & VT_BYREF) == 0) {
        *out = arg;
        return true;
    }
    if (arg.byref == nullptr) return false;
    if (arg.vt == (VT_BYREF | VT_VARIANT)) {
        if (!IsValidVariantType(arg.pvarVal->vt)) return false;
        *out = *arg.pvarVal;
        return true;
    }
    VARTYPE base = arg.vt & ~VT_BYREF;
    VariantInit(out);
    out->vt = base;
    std::memcpy(ValueAddress(*out, base), arg.byref,
                (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueSize(base));
    return true;
}

void Release(std::vector<Slot>& slots) {
    for (Slot& s : slots)
        if (s.owned) VariantClear(&s.value);
}

HRESULT InvokeCore(const InterfaceInfo& itf, void* self, DISPID dispid, WORD flags, DISPPARAMS* dp,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    constexpr WORD kAllFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT |
                               DISPATCH_PROPERTYPUTREF;
    if (self == nullptr || flags == 0 || (flags & ~kAllFlags) != 0 || dp == nullptr)
        return E_INVALIDARG;
    if ((dp->cArgs != 0 && dp->rgvarg == nullptr) || dp->cNamedArgs > dp->cArgs ||
        (dp->cNamedArgs != 0 && dp->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;

    const MethodInfo* m = itf.Find(dispid, flags);
    if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (dp->cNamedArgs != 0) {
        bool putValue = (m->invkind & INVOKE_PROPERTYPUT) && dp->cNamedArgs == 1 &&
                        dp->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (!putValue) return DISP_E_NONAMEDARGS;
    }
    if (dp->cArgs != m->ArgCount()) return DISP_E_BADPARAMCOUNT;

    std::vector<Slot> slots(m->paramCount);
    std::vector<void*> args(m->paramCount);
    for (Slot& s : slots) {
        VariantInit(&s.value);
        s.pointer = nullptr;
        s.holder = nullptr;
        s.owned = false;
    }
    auto mismatch = [&](UINT where) {
        Release(slots);
        if (argErr) *argErr = where;
        return DISP_E_TYPEMISMATCH;
    };

    UINT position = 0;
    for (USHORT i = 0; i < m->paramCount; ++i) {
        const ParamInfo& p = m->params[i];
        Slot& s = slots[i];
        VARTYPE base = p.vt & ~VT_BYREF;
        if (p.flags & kRetval) {
            if (base != VT_VARIANT) s.value.vt = base;
            s.owned = true;
            s.pointer = ValueAddress(s.value, base);
            args[i] = &s.pointer;
            continue;
        }
        UINT where = dp->cArgs - 1 - position++;
        VARIANT& arg = dp->rgvarg[where];
        if ((p.vt & VT_BYREF) == 0) {
            if (base == VT_VARIANT) {
                if (!ViewVariant(arg, &s.value)) return mismatch(where);  // borrowed, not owned
                args[i] = &s.value;
            } else {
                if (FAILED(VariantChangeType(&s.value, &arg, 0, base))) return mismatch(where);
                s.owned = true;
                args[i] = ValueAddress(s.value, base);
            }
            continue;
        }
        // A pointer parameter: the caller's own reference of the declared type, or a VARIANT
        // that receives the value afterwards.
        if (arg.vt == p.vt) {
            s.pointer = arg.byref;
        } else if (arg.vt == (VT_BYREF | VT_VARIANT) && base != VT_VARIANT) {
            if (arg.pvarVal != nullptr) {
                s.value.vt = base;
                s.owned = true;
                s.holder = arg.pvarVal;
                s.pointer = ValueAddress(s.value, base);
            }
        } else {
            return mismatch(where);
        }
        args[i] = &s.pointer;
    }

    HRESULT hr;
    try {
        hr = m->thunk(self, args.data());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;  // a member that throws fails like one that answers an HRESULT
    } catch (...) {
        hr = E_UNEXPECTED;
    }

    if (SUCCEEDED(hr)) {
        for (USHORT i = 0; i < m->paramCount; ++i) {
            Slot& s = slots[i];
            if (s.holder != nullptr) {
                VariantClear(s.holder);  // an invalid old value is simply overwritten
                *s.holder = s.value;
                s.owned = false;
            } else if ((m->params[i].flags & kRetval) && result != nullptr) {
                *result = s.value;
                s.owned = false;
            }
        }
    }
    Release(slots);
    if (FAILED(hr) && excepInfo != nullptr) {
        ComPtr<IErrorInfo> info;
        ComPtr<ISupportErrorInfo> support;
        IUnknown* unknown = itf.asUnknown(self);
        if (SUCCEEDED(unknown->QueryInterface(IID_ISupportErrorInfo, support.PutVoid())) &&
            support->InterfaceSupportsErrorInfo(*itf.iid) == S_OK) {
            if (GetErrorInfo(0, info.Put()) != S_OK) info.Reset();
        }
        FillExcepInfo(excepInfo, hr, info.Get());
        return DISP_E_EXCEPTION;
    }
    return hr;
}

}  // namespace

HRESULT Invoke(const InterfaceInfo& itf, void* self, DISPID dispid, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    try {
        return InvokeCore(itf, self, dispid, flags, params, result, excepInfo, argErr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// ---- Type information ----

namespace {

HRESULT CopyText(const wchar_t* text, BSTR* out) {
    if (out == nullptr) return S_OK;
    *out = nullptr;
    if (text == nullptr) return S_OK;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

class TypeInfoBase : public ITypeInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }  // immortal
    ULONG Release() override { return 1; }
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

protected:
    virtual ~TypeInfoBase() = default;
    static HRESULT NewAttr(TYPEATTR** out, const TYPEATTR& value) {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) TYPEATTR(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

class InterfaceTypeInfo final : public TypeInfoBase {
public:
    explicit InterfaceTypeInfo(const InterfaceInfo& itf) : itf_(itf) {}

    HRESULT GetTypeAttr(TYPEATTR** out) override {
        TYPEATTR attr{};
        attr.guid = *itf_.iid;
        attr.typekind = TKIND_DISPATCH;
        attr.cFuncs = static_cast<WORD>(itf_.methodCount);
        attr.wTypeFlags = itf_.kind == InterfaceKind::Dual
                              ? TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE
                              : TYPEFLAG_FDISPATCHABLE;
        return NewAttr(out, attr);
    }
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
        if (names == nullptr || count == nullptr) return E_POINTER;
        *count = 0;
        const MethodInfo* m = FindMember(memid);
        if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
        UINT n = 0;
        auto add = [&](const wchar_t* text) {
            if (n >= max) return true;
            names[n] = SysAllocString(text);
            if (names[n] == nullptr) return false;
            ++n;
            return true;
        };
        bool ok = add(m->name);
        for (USHORT i = 0; ok && i < m->paramCount; ++i) ok = add(m->params[i].name);
        if (!ok) {
            for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);
            return E_OUTOFMEMORY;
        }
        *count = n;
        return S_OK;
    }
    HRESULT GetRefTypeOfImplType(UINT, HREFTYPE* out) override {
        if (out == nullptr) return E_POINTER;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetImplTypeFlags(UINT, INT* out) override {
        if (out == nullptr) return E_POINTER;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        return idl::GetIDsOfNames(itf_, names, count, ids);
    }
    HRESULT Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return idl::Invoke(itf_, instance, memid, flags, params, result, excepInfo, argErr);
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                             BSTR* helpFile) override {
        const wchar_t* n = itf_.name;
        const wchar_t* d = itf_.help;
        if (memid != MEMBERID_NIL) {
            const MethodInfo* m = FindMember(memid);
            if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
            n = m->name;
            d = nullptr;
        }
        if (context) *context = 0;
        if (helpFile) *helpFile = nullptr;
        HRESULT hr = CopyText(n, name);
        if (SUCCEEDED(hr)) hr = CopyText(d, doc);
        if (FAILED(hr) && name) {
            SysFreeString(*name);
            *name = nullptr;
        }
        return hr;
    }
    HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    const MethodInfo* FindMember(MEMBERID memid) const {
        for (size_t i = 0; i < itf_.methodCount; ++i)
            if (itf_.methods[i].dispid == memid) return &itf_.methods[i];
        return nullptr;
    }
    const InterfaceInfo& itf_;
};

class CoclassTypeInfo final : public TypeInfoBase {
public:
    explicit CoclassTypeInfo(const CoclassInfo& coclass) : coclass_(coclass) {}

    HRESULT GetTypeAttr(TYPEATTR** out) override {
        TYPEATTR attr{};
        attr.guid = *coclass_.clsid;
        attr.typekind = TKIND_COCLASS;
        attr.cImplTypes = static_cast<WORD>(coclass_.implCount);
        attr.wTypeFlags = coclass_.typeFlags;
        return NewAttr(out, attr);
    }
    HRESULT GetNames(MEMBERID, BSTR* names, UINT, UINT* count) override {
        if (names == nullptr || count == nullptr) return E_POINTER;
        *count = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
        if (out == nullptr) return E_POINTER;
        if (index >= coclass_.implCount) return TYPE_E_ELEMENTNOTFOUND;
        *out = index + 1;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, INT* out) override {
        if (out == nullptr) return E_POINTER;
        if (index >= coclass_.implCount) return TYPE_E_ELEMENTNOTFOUND;
        *out = coclass_.impls[index].flags;
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                             BSTR* helpFile) override {
        if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
        if (context) *context = 0;
        if (helpFile) *helpFile = nullptr;
        HRESULT hr = CopyText(coclass_.name, name);
        if (SUCCEEDED(hr)) hr = CopyText(coclass_.help, doc);
        if (FAILED(hr) && name) {
            SysFreeString(*name);
            *name = nullptr;
        }
        return hr;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (ref < 1 || ref > coclass_.implCount) return TYPE_E_ELEMENTNOTFOUND;
        *out = TypeInfoOf(coclass_.impls[ref - 1].describe());
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    const CoclassInfo& coclass_;
};

struct Registry {
    win::CheckedMutex mutex{"the type registry's mutex"};
    std::map<const void*, TypeInfoBase*> typeInfos QOR_GUARDED_BY(mutex);  // values never freed
    std::vector<const LibraryInfo*> libraries QOR_GUARDED_BY(mutex);
};

Registry& Reg() {
    static auto* registry = new Registry();  // never destroyed
    return *registry;
}

template <class Impl, class Info>
ITypeInfo* TypeInfoFor(const Info& info) {
    try {
        win::CheckedLock lock(Reg().mutex);
        TypeInfoBase*& slot = Reg().typeInfos[&info];
        if (slot == nullptr) slot = new Impl(info);
        return slot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

ITypeInfo* TypeInfoOf(const InterfaceInfo& itf) { return TypeInfoFor<InterfaceTypeInfo>(itf); }
ITypeInfo* TypeInfoOf(const CoclassInfo& coclass) { return TypeInfoFor<CoclassTypeInfo>(coclass); }

void RegisterLibrary(const LibraryInfo& library) {
    win::CheckedLock lock(Reg().mutex);
    for (const LibraryInfo* known : Reg().libraries)
        if (known == &library) return;
    Reg().libraries.push_back(&library);
}

const InterfaceInfo* FindInterface(REFIID iid) {
    win::CheckedLock lock(Reg().mutex);
    for (const LibraryInfo* library : Reg().libraries)
        if (const InterfaceInfo* itf = library->FindInterface(iid)) return itf;
    return nullptr;
}

const CoclassInfo* FindCoclass(REFCLSID clsid) {
    win::CheckedLock lock(Reg().mutex);
    for (const LibraryInfo* library : Reg().libraries)
        if (const CoclassInfo* coclass = library->FindCoclass(clsid)) return coclass;
    return nullptr;
}

}  // namespace com::idl
