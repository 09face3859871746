#include "server/registration.h"

#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/win/registry.h"

namespace {

constexpr const wchar_t* kAppIdName = L"Harbinex5";
constexpr const wchar_t* kExeName = L"Harbinex5.EXE";
// The type library's own marshaller serves every interface of the library.
constexpr GUID kTypeLibMarshaler = com::MakeGuid("00020424-0000-0000-C000-000000000046");

// One value of the registration: key below the classes root, value name (empty: the default
// value) and text.
struct Entry {
    std::wstring key;
    std::wstring name;
    std::wstring value;
};

HKEY RootHive(bool perUser) { return perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::wstring ClassesRoot() { return L"Software\\Classes"; }

std::wstring Folder(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void AddClass(std::vector<Entry>& out, const com::idl::CoclassInfo& info, const std::wstring& description,
              const std::wstring& modulePath) {
    const std::wstring clsid = com::GuidToString(*info.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring appid = com::GuidToString(APPID_Harbinex20);
    const std::wstring libid = com::GuidToString(LIBID_Harbinex20);
    out.push_back({key, L"", description});
    out.push_back({key, L"AppID", appid});
    out.push_back({key + L"\\LocalServer32", L"", L"\"" + modulePath + L"\""});
    out.push_back({key + L"\\LocalServer32", L"ThreadingModel", L"Both"});
    out.push_back({key + L"\\ProgID", L"", info.progId});
    out.push_back({key + L"\\VersionIndependentProgID", L"", info.versionIndependentProgId});
    out.push_back({key + L"\\TypeLib", L"", libid});
    out.push_back({info.progId, L"", description});
    out.push_back({std::wstring(info.progId) + L"\\CLSID", L"", clsid});
    out.push_back({info.versionIndependentProgId, L"", description});
    out.push_back({std::wstring(info.versionIndependentProgId) + L"\\CLSID", L"", clsid});
    out.push_back({std::wstring(info.versionIndependentProgId) + L"\\CurVer", L"", info.progId});
}

void AddInterface(std::vector<Entry>& out, const com::idl::InterfaceInfo& info) {
    const std::wstring key = L"Interface\\" + com::GuidToString(*info.iid);
    const std::wstring marshaler = com::GuidToString(kTypeLibMarshaler);
    out.push_back({key, L"", info.name});
    out.push_back({key + L"\\ProxyStubClsid32", L"", marshaler});
    out.push_back({key + L"\\TypeLib", L"", com::GuidToString(LIBID_Harbinex20)});
    out.push_back({key + L"\\TypeLib", L"Version", L"1.0"});
}

std::vector<Entry> Entries(const std::wstring& modulePath) {
    std::vector<Entry> out;
    const std::wstring appid = com::GuidToString(APPID_Harbinex20);
    out.push_back({L"AppID\\" + appid, L"", kAppIdName});
    out.push_back({std::wstring(L"AppID\\") + kExeName, L"AppID", appid});
    AddClass(out, coclass::QorPmServer(), coclass::QorPmServer().help, modulePath);
    AddClass(out, coclass::QorPrProject(), L"QorPrProject Object", modulePath);
    const com::idl::LibraryInfo& lib = typelib::Harbinex20();
    const std::wstring libKey = L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20) + L"\\1.0";
    out.push_back({libKey, L"", lib.help});
    out.push_back({libKey + L"\\0\\win64", L"", modulePath});
    out.push_back({libKey + L"\\FLAGS", L"", L"0"});
    out.push_back({libKey + L"\\HELPDIR", L"", Folder(modulePath)});
    AddInterface(out, IQorPmServer::Describe());
    AddInterface(out, _IQorPmServerEvents::Describe());
    AddInterface(out, IQorPrProject::Describe());
    return out;
}

// The keys Unregister removes, each with everything below it.
std::vector<std::wstring> OwnedKeys() {
    const com::idl::CoclassInfo* classes[] = {&coclass::QorPmServer(), &coclass::QorPrProject()};
    std::vector<std::wstring> keys;
    keys.push_back(L"AppID\\" + com::GuidToString(APPID_Harbinex20));
    keys.push_back(std::wstring(L"AppID\\") + kExeName);
    for (const com::idl::CoclassInfo* c : classes) {
        keys.push_back(L"CLSID\\" + com::GuidToString(*c->clsid));
        keys.push_back(c->progId);
        keys.push_back(c->versionIndependentProgId);
    }
    keys.push_back(L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20));
    for (const com::idl::InterfaceInfo* i :
         {&IQorPmServer::Describe(), &_IQorPmServerEvents::Describe(), &IQorPrProject::Describe()})
        keys.push_back(L"Interface\\" + com::GuidToString(*i->iid));
    return keys;
}

HRESULT Write(HKEY hive, const Entry& e) {
    HKEY key = nullptr;
    const std::wstring path = ClassesRoot() + L"\\" + e.key;
    LSTATUS rc = RegCreateKeyExW(hive, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                                 nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    const DWORD bytes = static_cast<DWORD>((e.value.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key, e.name.empty() ? nullptr : e.name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(e.value.c_str()), bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

}  // namespace

HRESULT QorPmRegistration::Register(bool perUser, const std::wstring& modulePath) {
    const HKEY hive = RootHive(perUser);
    for (const Entry& e : Entries(modulePath))
        if (HRESULT hr = Write(hive, e); FAILED(hr)) return hr;
    return S_OK;
}

HRESULT QorPmRegistration::Unregister(bool perUser) {
    const HKEY hive = RootHive(perUser);
    HKEY classes = nullptr;
    LSTATUS rc = RegOpenKeyExW(hive, ClassesRoot().c_str(), 0, KEY_ALL_ACCESS, &classes);
    if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    HRESULT result = S_OK;
    for (const std::wstring& key : OwnedKeys()) {
        rc = RegDeleteTreeW(classes, key.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    RegCloseKey(classes);
    return result;
}
