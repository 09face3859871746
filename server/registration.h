// The server program's registration: its AppID, the two classes with their ProgIDs, the
// interfaces and the type library, as entries under the classes root of the machine
// (HKEY_LOCAL_MACHINE\Software\Classes) or of the current user
// (HKEY_CURRENT_USER\Software\Classes). The classes root of a process sees both.
//
// Entries written (the AppID is the server program's):
//   AppID\{appid}                         "Harbinex5"
//   AppID\Harbinex5.EXE                   AppID = {appid}
//   CLSID\{class}                         the class's name; AppID = {appid}
//     LocalServer32                       the program's path (quoted when it holds a blank);
//                                         ThreadingModel
//     ProgID, VersionIndependentProgID, TypeLib
//   <ProgID>, <version-independent ProgID>  the class's name; CLSID; CurVer
//   TypeLib\{libid}\1.0                   the library's help string; 0\win64, FLAGS, HELPDIR
//   Interface\{iid}                       the interface's name; ProxyStubClsid32, TypeLib
//
// Register writes every entry (replacing values already there); Unregister removes every
// key that Register made and nothing else. Both answer S_OK, or the HRESULT of the first
// registry call that failed (a key that is already missing is not a failure).
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

inline constexpr GUID APPID_Harbinex20 = com::MakeGuid("6C1D9A52-3E7B-4F0A-9B58-2D8E4C1A7F36");

class QorPmRegistration {
public:
    // modulePath: the program in the Windows path form (GetModuleFileNameW).
    static HRESULT Register(bool perUser, const std::wstring& modulePath);
    static HRESULT Unregister(bool perUser);
};
