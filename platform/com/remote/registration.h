// Class registration of local servers in the registry store, and the ProgID lookups.
//
// Promised behaviour:
// - RegisterLocalServer writes what a server's RegServer (perUser: RegServerPerUser) enters
//   under the classes root, in HKEY_LOCAL_MACHINE\Software\Classes (perUser:
//   HKEY_CURRENT_USER\Software\Classes), which HKEY_CLASSES_ROOT shows:
//     CLSID\{clsid}                          (default) name; AppID {appId} when given
//     CLSID\{clsid}\LocalServer32            (default) the program (quoted when it holds a
//                                                     blank), then the arguments when given
//     CLSID\{clsid}\ProgID                   (default) progId
//     CLSID\{clsid}\VersionIndependentProgID (default) versionIndependentProgId
//     CLSID\{clsid}\TypeLib                  (default) {typeLib} when given
//     <progId>                               (default) name; CLSID\(default) {clsid}
//     <versionIndependentProgId>             (default) name; CLSID\(default) {clsid}; CurVer\(default) progId
//     AppID\{appId}                          (default) appName            (when appId is given)
//     AppID\<appExeName>                     AppID {appId}                (when appExeName is given)
//   Empty ProgIDs are left out. UnregisterLocalServer removes those keys again (missing ones
//   are no error). Both answer S_OK or the registry error as HRESULT_FROM_WIN32.
// - RegisterTypeLibrary enters TypeLib\{libid}\<major>.<minor> (default: the help string) with
//   0\win64\(default) the program; UnregisterTypeLibrary removes TypeLib\{libid}.
// - CLSIDFromProgID reads <progId>\CLSID from the classes root; a ProgID that is not
//   registered, or a braced CLSID string given instead, is answered as COM does (the string
//   form is parsed; unknown names give CO_E_CLASSSTRING). ProgIDFromCLSID gives
//   CLSID\{clsid}\ProgID as a CoTaskMemAlloc'ed string, REGDB_E_CLASSNOTREG when missing.
// - LocalServerCommand gives the LocalServer32 value of a class (REGDB_E_CLASSNOTREG).
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/idl.h"

namespace com::remote {

struct LocalServerClass {
    CLSID clsid{};
    std::wstring name;
    std::wstring progId;
    std::wstring versionIndependentProgId;
    std::wstring program;    // Windows form of the executable's path
    std::wstring arguments;  // put after the program in LocalServer32; usually empty
    GUID appId{};            // GUID_NULL: no AppID entries
    std::wstring appName;
    std::wstring appExeName;  // e.g. "Harbinex5.EXE"; empty: none
    GUID typeLib{};           // GUID_NULL: none
};

// The class as a coclass of a type library describes it (name, ProgIDs, type library).
LocalServerClass ClassFromCoclass(const idl::CoclassInfo& coclass, const GUID& libid,
                                  std::wstring program);

HRESULT RegisterLocalServer(const LocalServerClass& c, bool perUser);
HRESULT UnregisterLocalServer(const LocalServerClass& c, bool perUser);
HRESULT RegisterTypeLibrary(const idl::LibraryInfo& library, const std::wstring& program, bool perUser);
HRESULT UnregisterTypeLibrary(const idl::LibraryInfo& library, bool perUser);
HRESULT LocalServerCommand(REFCLSID clsid, std::wstring* command);

}  // namespace com::remote

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
