// Interface descriptions: one text per type library, from which both the C++ interfaces and
// the dispatch tables are made, so the two cannot drift apart.
//
// A description file (.def) lists the library, its interfaces and coclasses with the macros
// below. It is included twice: a header includes it through idl_declare.inc, which makes the
// C++ abstract interfaces (methods in the file's order, which is their vtable order after
// IDispatch's seven) and the IID/CLSID/LIBID constants; one source file includes it through
// idl_define.inc, which makes the tables (com::idl::InterfaceInfo and friends) whose method
// entries call the C++ methods through typed thunks. A parameter list that disagrees with
// the C++ signature does not compile.
//
//   QOR_LIBRARY(Name, "uuid", major, minor, "help string")
//   QOR_INTERFACE_BEGIN(IName, "uuid", "help string")       dual, derived from IDispatch
//   QOR_DISPINTERFACE_BEGIN(IName, "uuid", "help string")   dispatch-only (events); C++ sinks
//                                                           implement it through com::Dispatch
//     QOR_METHOD(dispid, Name, params)
//     QOR_PROPGET(dispid, Name, params)                     C++ member get_Name
//     QOR_PROPPUT(dispid, Name, params)                     C++ member put_Name
//   QOR_INTERFACE_END(IName)
//   QOR_COCLASS_BEGIN(Name, "uuid", "help string", TYPEFLAG_..., "ProgID", "version-independent ProgID")
//     QOR_IMPLEMENTS(IName, IMPLTYPEFLAG_...)
//   QOR_COCLASS_END(Name)
//   QOR_LIBRARY_END(Name)
//
// params is a sequence without commas of QOR_IN(VT, name), QOR_INREF(VT, name) (a pointer
// declared [in]), QOR_OUT(VT, name) and QOR_RETVAL(VT, name), with VT one of I2 I4 UI4 I8
// UI8 BOOL BSTR VARIANT DISPATCH UNKNOWN R8 DATE ERROR.
//
// The C++ names made: IID_IName (DIID_IName for a dispinterface), CLSID_Name, LIBID_Name,
// IName::Describe(), coclass::Name(), typelib::Name(). No member may be named Describe.
#pragma once

#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace com::idl {

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kOut = PARAMFLAG_FOUT;
constexpr USHORT kRetval = PARAMFLAG_FRETVAL;

// One parameter: direction flags, type (with VT_BYREF when passed by pointer), name.
struct ParamInfo {
    USHORT flags;
    VARTYPE vt;
    const wchar_t* name;
};

// args[i] points at the value of parameter i (for a pointer parameter, at the pointer).
using Thunk = HRESULT (*)(void* self, void* const* args);

struct MethodInfo {
    DISPID dispid;
    USHORT invkind;  // INVOKE_FUNC, INVOKE_PROPERTYGET or INVOKE_PROPERTYPUT
    const wchar_t* name;
    const ParamInfo* params;
    USHORT paramCount;
    Thunk thunk;

    // Parameters the caller passes in DISPPARAMS (all but [out, retval]).
    UINT ArgCount() const;
    const ParamInfo* Retval() const;
};

enum class InterfaceKind : USHORT { Dual, DispInterface };

struct InterfaceInfo {
    const IID* iid;
    const wchar_t* name;
    const wchar_t* help;
    InterfaceKind kind;
    const MethodInfo* methods;  // in vtable order: a dual's methods[i] is slot 7 + i
    size_t methodCount;
    IUnknown* (*asUnknown)(void* self);  // self is a pointer to this interface

    // The member with this DISPID whose kind is among the DISPATCH_* flags, or null.
    const MethodInfo* Find(DISPID dispid, WORD flags) const;
    // The first member with this name (ASCII letters compared without case), or null.
    const MethodInfo* FindByName(const wchar_t* name) const;
};

struct ImplInfo {
    const InterfaceInfo& (*describe)();
    INT flags;  // IMPLTYPEFLAG_*
};

struct CoclassInfo {
    const CLSID* clsid;
    const wchar_t* name;
    const wchar_t* help;
    WORD typeFlags;  // TYPEFLAG_*
    const wchar_t* progId;
    const wchar_t* versionIndependentProgId;
    const ImplInfo* impls;
    size_t implCount;

    // The default interface, and the default source (event) interface; null when none.
    const InterfaceInfo* DefaultInterface() const;
    const InterfaceInfo* DefaultSource() const;
};

struct LibraryEntry {
    const InterfaceInfo& (*interface)();
    const CoclassInfo& (*coclass)();
};

struct LibraryInfo {
    const GUID* libid;
    const wchar_t* name;
    const wchar_t* help;
    WORD majorVersion;
    WORD minorVersion;
    const LibraryEntry* entries;
    size_t entryCount;

    const InterfaceInfo* FindInterface(REFIID iid) const;
    const CoclassInfo* FindCoclass(REFCLSID clsid) const;
};

// The dispatch engine (see dispatch.h for what it promises). self is a pointer to the
// described interface.
HRESULT GetIDsOfNames(const InterfaceInfo& itf, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT Invoke(const InterfaceInfo& itf, void* self, DISPID dispid, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// Type information objects; immortal, so the pointer needs no reference.
ITypeInfo* TypeInfoOf(const InterfaceInfo& itf);
ITypeInfo* TypeInfoOf(const CoclassInfo& coclass);

// Libraries register themselves the first time typelib::Name() is called; these find a type
// among the registered libraries (null when none has it).
void RegisterLibrary(const LibraryInfo& library);
const InterfaceInfo* FindInterface(REFIID iid);
const CoclassInfo* FindCoclass(REFCLSID clsid);

// ---- What the description macros expand to ----

template <VARTYPE vt>
struct CType;
template <>
struct CType<VT_I2> {
    using type = SHORT;
};
template <>
struct CType<VT_I4> {
    using type = LONG;
};
template <>
struct CType<VT_UI4> {
    using type = ULONG;
};
template <>
struct CType<VT_I8> {
    using type = LONGLONG;
};
template <>
struct CType<VT_UI8> {
    using type = ULONGLONG;
};
template <>
struct CType<VT_BOOL> {
    using type = VARIANT_BOOL;
};
template <>
struct CType<VT_BSTR> {
    using type = BSTR;
};
template <>
struct CType<VT_VARIANT> {
    using type = VARIANT;
};
template <>
struct CType<VT_DISPATCH> {
    using type = IDispatch*;
};
template <>
struct CType<VT_UNKNOWN> {
    using type = IUnknown*;
};
template <>
struct CType<VT_R8> {
    using type = DOUBLE;
};
template <>
struct CType<VT_DATE> {
    using type = DATE;
};
template <>
struct CType<VT_ERROR> {
    using type = SCODE;
};

template <VARTYPE vt, bool byRef = (vt & VT_BYREF) != 0>
struct ParamType {
    using type = typename CType<vt>::type;
};
template <VARTYPE vt>
struct ParamType<vt, true> {
    using type = typename CType<static_cast<VARTYPE>(vt & ~VT_BYREF)>::type*;
};

template <VARTYPE vt>
struct In {
    using type = typename CType<vt>::type;
};
template <VARTYPE vt>
struct InRef {
    using type = typename CType<vt>::type*;
};
template <VARTYPE vt>
struct Out {
    using type = typename CType<vt>::type*;
};
template <VARTYPE vt>
struct Retval {
    using type = typename CType<vt>::type*;
};

template <class Void, class... P>
struct SignatureOf {
    using type = HRESULT(typename P::type...);
};
// Signature<void, In<VT_UI4>, Out<VT_BOOL>> is HRESULT(ULONG, VARIANT_BOOL*); the leading
// void lets the description macros start every parameter with a comma.
template <class... P>
using Signature = typename SignatureOf<P...>::type;

template <class T>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    static constexpr size_t kArity = sizeof...(A);
};

template <class T>
T LoadArg(void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <auto Pmf, class C, class... A, size_t... I>
HRESULT CallMember(void* self, void* const* args, HRESULT (C::*)(A...), std::index_sequence<I...>) {
    return (static_cast<C*>(self)->*Pmf)(LoadArg<A>(args[I])...);
}

template <auto Pmf>
HRESULT ThunkFor(void* self, void* const* args) {
    constexpr size_t arity = MemberTraits<decltype(Pmf)>::kArity;
    return CallMember<Pmf>(self, args, Pmf, std::make_index_sequence<arity>{});
}

template <const auto& Params, class C, class... A, size_t... I>
constexpr bool ParamsMatch(HRESULT (C::*)(A...), std::index_sequence<I...>) {
    return (std::is_same_v<A, typename ParamType<Params[I].vt>::type> && ...);
}

// Params ends with an empty sentinel entry.
template <auto Pmf, const auto& Params>
MethodInfo MakeMethod(DISPID dispid, USHORT invkind, const wchar_t* name) {
    constexpr size_t count = std::size(Params) - 1;
    static_assert(count == MemberTraits<decltype(Pmf)>::kArity,
                  "description and C++ method differ in parameter count");
    static_assert(ParamsMatch<Params>(Pmf, std::make_index_sequence<count>{}),
                  "description and C++ method differ in parameter types");
    return MethodInfo{dispid, invkind, name, Params, static_cast<USHORT>(count), &ThunkFor<Pmf>};
}

template <class Table>
const InterfaceInfo& MakeInterface() {
    static const InterfaceInfo info = [] {
        size_t count = 0;
        const MethodInfo* methods = Table::Methods(&count);
        return InterfaceInfo{&Table::kIid,
                             Table::kName,
                             Table::kHelp,
                             Table::kKind,
                             methods,
                             count,
                             [](void* self) -> IUnknown* {
                                 return static_cast<typename Table::Itf*>(self);
                             }};
    }();
    return info;
}

template <class Table>
const CoclassInfo& MakeCoclass() {
    static const CoclassInfo info = [] {
        size_t count = 0;
        const ImplInfo* impls = Table::Impls(&count);
        return CoclassInfo{&Table::kClsid, Table::kName,     Table::kHelp, Table::kFlags,
                           Table::kProgId, Table::kViProgId, impls,        count};
    }();
    return info;
}

template <class Table>
const LibraryInfo& MakeLibrary() {
    static const LibraryInfo& info = []() -> const LibraryInfo& {
        size_t count = 0;
        const LibraryEntry* entries = Table::Entries(&count);
        static const LibraryInfo built{&Table::kLibid, Table::kName, Table::kHelp, Table::kMajor,
                                       Table::kMinor,  entries,      count};
        RegisterLibrary(built);
        return built;
    }();
    return info;
}

}  // namespace com::idl
