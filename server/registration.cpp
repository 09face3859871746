#include "server/registration.h"

#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/com/remote/registration.h"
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

void AddInterface(std::vector<Entry>& out, const com::idl::InterfaceInfo& info) {
    const std::wstring key = L"Interface\\" + com::GuidToString(*info.iid);
    const std::wstring marshaler = com::GuidToString(kTypeLibMarshaler);
    out.push_back({key, L"", info.name});
    out.push_back({key + L"\\ProxyStubClsid32", L"", marshaler});
    out.push_back({key + L"\\TypeLib", L"", com::GuidToString(LIBID_Harbinex20)});
    out.push_back({key + L"\\TypeLib", L"Version", L"1.0"});
}

com::remote::LocalServerClass ServerClass(const std::wstring& modulePath) {
    com::remote::LocalServerClass c =
        com::remote::ClassFromCoclass(coclass::QorPmServer(), LIBID_Harbinex20, modulePath);
    c.appId = APPID_Harbinex20;
    c.appName = kAppIdName;
    c.appExeName = kExeName;
    return c;
}

com::remote::LocalServerClass ProjectClass(const std::wstring& modulePath) {
    com::remote::LocalServerClass c =
        com::remote::ClassFromCoclass(coclass::QorPrProject(), LIBID_Harbinex20, modulePath);
    c.name = L"QorPrProject Object";
    c.appId = APPID_Harbinex20;
    c.appName = kAppIdName;
    c.appExeName = kExeName;
    return c;
}

// The entries beyond the classes and the library's own: threading models, the library's
// flags and help folder, the interfaces.
std::vector<Entry> Entries(const std::wstring& modulePath) {
    std::vector<Entry> out;
    for (const CLSID* clsid : {&CLSID_QorPmServer, &CLSID_QorPrProject})
        out.push_back({L"CLSID\\" + com::GuidToString(*clsid) + L"\\LocalServer32",
                       L"ThreadingModel", L"Both"});
    const std::wstring libKey = L"TypeLib\\" + com::GuidToString(LIBID_Harbinex20) + L"\\1.0";
    out.push_back({libKey + L"\\FLAGS", L"", L"0"});
    out.push_back({libKey + L"\\HELPDIR", L"", Folder(modulePath)});
    AddInterface(out, IQorPmServer::Describe());
    AddInterface(out, _IQorPmServerEvents::Describe());
    AddInterface(out, IQorPrProject::Describe());
    return out;
}

// The interface keys Unregister removes, each with everything below it.
std::vector<std::wstring> InterfaceKeys() {
    std::vector<std::wstring> keys;
    for (const com::idl::InterfaceInfo* i :
         {&IQorPmServer::Describe(), &_IQorPmServerEvents::Describe(), &IQorPrProject::Describe()})
        keys.push_back(L"Interface\\" + com::GuidToString(*i->iid));
    return keys;
}

HRESULT Write(HKEY hive, const Entry& e) {
    HKEY key = nullptr;
    const std::wstring path = ClassesRoot() + L"\\" + e.key;
    LSTATUS rc = RegCreateKeyExW(hive, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    const DWORD bytes = static_cast<DWORD>((e.value.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key, e.name.empty() ? nullptr : e.name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(e.value.c_str()), bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

}  // namespace

HRESULT QorPmRegistration::Register(bool perUser, const std::wstring& modulePath) {
    if (HRESULT hr = com::remote::RegisterLocalServer(ServerClass(modulePath), perUser); FAILED(hr))
        return hr;
    if (HRESULT hr = com::remote::RegisterLocalServer(ProjectClass(modulePath), perUser); FAILED(hr))
        return hr;
    if (HRESULT hr = com::remote::RegisterTypeLibrary(typelib::Harbinex20(), modulePath, perUser);
        FAILED(hr))
        return hr;
    const HKEY hive = RootHive(perUser);
    for (const Entry& e : Entries(modulePath))
        if (HRESULT hr = Write(hive, e); FAILED(hr)) return hr;
    return S_OK;
}

HRESULT QorPmRegistration::Unregister(bool perUser) {
    HRESULT result = com::remote::UnregisterLocalServer(ServerClass(L""), perUser);
    auto keep = [&](HRESULT hr) {
        if (SUCCEEDED(result)) result = hr;
    };
    keep(com::remote::UnregisterLocalServer(ProjectClass(L""), perUser));
    keep(com::remote::UnregisterTypeLibrary(typelib::Harbinex20(), perUser));
    HKEY classes = nullptr;
    LSTATUS rc = RegOpenKeyExW(RootHive(perUser), ClassesRoot().c_str(), 0, KEY_ALL_ACCESS, &classes);
    if (rc == ERROR_FILE_NOT_FOUND) return result;
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    for (const std::wstring& key : InterfaceKeys()) {
        rc = RegDeleteTreeW(classes, key.c_str());
        if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(classes, key.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            keep(HRESULT_FROM_WIN32(static_cast<DWORD>(rc)));
    }
    RegCloseKey(classes);
    return result;
}
