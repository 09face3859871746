/*
 * Writes, removes and reads the registry entries by which COM finds a local server class, its
 * ProgIDs, its AppID and its type library. Registration and removal open Software\Classes under
 * the user or machine root, work on paths relative to that key, and turn the first registry error
 * into an HRESULT. Lookups go through HKEY_CLASSES_ROOT instead and do not choose between the two
 * roots. The two global functions at the end translate between ProgID and CLSID using the keys
 * that RegisterLocalServer writes.
 */
#include "platform/com/remote/registration.h"

#include <cstring>

#include "platform/com/runtime.h"
#include "platform/win/registry.h"

namespace com::remote {

namespace {

// Maps a registry status to an HRESULT: 0 gives S_OK, and 5 (access denied) gives 0x80070005,
// which is E_ACCESSDENIED.
HRESULT FromStatus(LSTATUS status) {
    return status == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The caller closes the returned key. Null means failure, with the reason in *status. Removal
// passes create as false so that it does not create the key just to delete from it.
HKEY ClassesRoot(bool perUser, bool create, LSTATUS* status) {
    HKEY key = nullptr;
    HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    if (create)
        *status = RegCreateKeyExW(root, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    else
        *status = RegOpenKeyExW(root, L"Software\\Classes", 0, KEY_ALL_ACCESS, &key);
    return *status == 0 ? key : nullptr;
}

// Creates base\path and sets its value `name` (null: the default value) to text.
LSTATUS SetText(HKEY base, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != 0) return status;
    // The size is in bytes and includes the terminator: "AB" is stored as (2 + 1) *
    // sizeof(wchar_t) bytes.
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status;
}

// A key that is already gone counts as deleted, so removal can be repeated and also works after a
// partial registration.
LSTATUS DeleteTree(HKEY base, const std::wstring& path) {
    LSTATUS status = RegDeleteTreeW(base, path.c_str());
    if (status == 0) status = RegDeleteKeyW(base, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? 0 : status;
}

// *text is written on success alone. REG_EXPAND_SZ is accepted too, but its variables are not
// expanded.
bool ReadText(HKEY base, const std::wstring& path, const wchar_t* name, std::wstring* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &key) != 0) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == 0 &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        // One character more than the stored size, because registry text need not be terminated.
        // With a 2-byte wchar_t, "AB" and its terminator give size 6: the buffer has 4 characters,
        // is cut to 3, and the loop drops the trailing null to leave 2.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &size) == 0;
        buffer.resize(size / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
        *text = buffer;
    }
    RegCloseKey(key);
    return ok;
}

// Without quotes a command line such as C:\My App\a.exe would split at the space. A program that
// already starts with a quote is left alone, so it is not quoted twice.
std::wstring Quoted(const std::wstring& program) {
    if (program.find(L' ') == std::wstring::npos || (!program.empty() && program.front() == L'"'))
        return program;
    return L"\"" + program + L"\"";
}

}  // namespace

// Null texts become empty strings, which RegisterLocalServer takes as "do not write this key" for
// the ProgIDs. Members not set here, such as arguments and appId, keep the defaults of
// LocalServerClass.
LocalServerClass ClassFromCoclass(const idl::CoclassInfo& coclass, const GUID& libid,
                                  std::wstring program) {
    LocalServerClass c;
    c.clsid = *coclass.clsid;
    c.name = coclass.help ? coclass.help : L"";
    c.progId = coclass.progId ? coclass.progId : L"";
    c.versionIndependentProgId = coclass.versionIndependentProgId ? coclass.versionIndependentProgId
                                                                  : L"";
    c.program = std::move(program);
    c.typeLib = libid;
    return c;
}

HRESULT RegisterLocalServer(const LocalServerClass& c, bool perUser) {
    LSTATUS status;
    HKEY classes = ClassesRoot(perUser, true, &status);
    if (classes == nullptr) return FromStatus(status);
    const std::wstring clsid = GuidToString(c.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    // Keeps the first error. The SetText in the argument has already run by then, so later writes
    // are still attempted after a failure, and nothing written earlier is rolled back.
    auto step = [&](LSTATUS s) {
        if (status == 0) status = s;
    };
    status = SetText(classes, key, nullptr, c.name);
    step(SetText(classes, key + L"\\LocalServer32", nullptr,
                 c.arguments.empty() ? Quoted(c.program) : Quoted(c.program) + L" " + c.arguments));
    if (!c.progId.empty()) step(SetText(classes, key + L"\\ProgID", nullptr, c.progId));
    if (!c.versionIndependentProgId.empty())
        step(SetText(classes, key + L"\\VersionIndependentProgID", nullptr, c.versionIndependentProgId));
    if (c.typeLib != GUID_NULL)
        step(SetText(classes, key + L"\\TypeLib", nullptr, GuidToString(c.typeLib)));
    // The ProgID keys lead back to the CLSID; CLSIDFromProgID reads exactly this CLSID subkey.
    if (!c.progId.empty()) {
        step(SetText(classes, c.progId, nullptr, c.name));
        step(SetText(classes, c.progId + L"\\CLSID", nullptr, clsid));
    }
    if (!c.versionIndependentProgId.empty()) {
        step(SetText(classes, c.versionIndependentProgId, nullptr, c.name));
        step(SetText(classes, c.versionIndependentProgId + L"\\CLSID", nullptr, clsid));
        if (!c.progId.empty())
            step(SetText(classes, c.versionIndependentProgId + L"\\CurVer", nullptr, c.progId));
    }
    if (c.appId != GUID_NULL) {
        const std::wstring appId = GuidToString(c.appId);
        step(SetText(classes, key, L"AppID", appId));
        step(SetText(classes, L"AppID\\" + appId, nullptr, c.appName));
        if (!c.appExeName.empty())
            step(SetText(classes, L"AppID\\" + c.appExeName, L"AppID", appId));
    }
    RegCloseKey(classes);
    return FromStatus(status);
}

HRESULT UnregisterLocalServer(const LocalServerClass& c, bool perUser) {
    LSTATUS status;
    HKEY classes = ClassesRoot(perUser, false, &status);
    // If the classes key itself does not exist there is nothing to remove, which counts as
    // success.
    if (classes == nullptr) return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
    status = DeleteTree(classes, L"CLSID\\" + GuidToString(c.clsid));
    auto step = [&](LSTATUS s) {
        if (status == 0) status = s;
    };
    // Empty names are skipped because an empty path does not name a key below Software\Classes.
    if (!c.progId.empty()) step(DeleteTree(classes, c.progId));
    if (!c.versionIndependentProgId.empty()) step(DeleteTree(classes, c.versionIndependentProgId));
    if (c.appId != GUID_NULL) {
        step(DeleteTree(classes, L"AppID\\" + GuidToString(c.appId)));
        if (!c.appExeName.empty()) step(DeleteTree(classes, L"AppID\\" + c.appExeName));
    }
    RegCloseKey(classes);
    return FromStatus(status);
}

HRESULT RegisterTypeLibrary(const idl::LibraryInfo& library, const std::wstring& program, bool perUser) {
    LSTATUS status;
    HKEY classes = ClassesRoot(perUser, true, &status);
    if (classes == nullptr) return FromStatus(status);
    // The version is part of the path in decimal, so version 1.0 ends in \1.0 and versions of one
    // library can stand side by side.
    std::wstring key = L"TypeLib\\" + GuidToString(*library.libid) + L"\\" +
                       std::to_wstring(library.majorVersion) + L"." +
                       std::to_wstring(library.minorVersion);
    status = SetText(classes, key, nullptr, library.help ? library.help : L"");
    if (status == 0) status = SetText(classes, key + L"\\0\\win64", nullptr, program);
    RegCloseKey(classes);
    return FromStatus(status);
}

HRESULT UnregisterTypeLibrary(const idl::LibraryInfo& library, bool perUser) {
    LSTATUS status;
    HKEY classes = ClassesRoot(perUser, false, &status);
    if (classes == nullptr) return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
    // Deletes the key of the library id, which lies above the version keys, so each version
    // registered under it goes too.
    status = DeleteTree(classes, L"TypeLib\\" + GuidToString(*library.libid));
    RegCloseKey(classes);
    return FromStatus(status);
}

// An empty command is treated like a missing one, since it could not start a server.
HRESULT LocalServerCommand(REFCLSID clsid, std::wstring* command) {
    if (command == nullptr) return E_POINTER;
    if (!ReadText(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(clsid) + L"\\LocalServer32", nullptr,
                  command) ||
        command->empty())
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

}  // namespace com::remote

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    // Text that begins with a brace is parsed as a CLSID directly, without a registry lookup.
    if (progId[0] == L'{') return CLSIDFromString(progId, clsid);
    std::wstring text;
    // ReadText sits in an unnamed namespace inside com::remote, which its qualified name can still
    // reach from within this source file.
    if (!com::remote::ReadText(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", nullptr, &text))
        return CO_E_CLASSSTRING;
    return CLSIDFromString(text.c_str(), clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (progId == nullptr) return E_INVALIDARG;
    *progId = nullptr;
    std::wstring text;
    if (!com::remote::ReadText(HKEY_CLASSES_ROOT,
                               L"CLSID\\" + com::GuidToString(clsid) + L"\\ProgID", nullptr, &text))
        return REGDB_E_CLASSNOTREG;
    // Allocated with CoTaskMemAlloc because the caller frees the string with CoTaskMemFree; the
    // extra character is the terminator that the copy below includes.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *progId = out;
    return S_OK;
}
