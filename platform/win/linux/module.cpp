// Modules on dlopen. Handles are the dlopen handles themselves.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"

namespace {

bool hasSeparator(std::wstring_view name) {
    return name.find_first_of(L"\\/") != std::wstring_view::npos;
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

std::string programPath() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

struct FindByName {
    std::wstring name;
    std::string path;
};

int findByName(dl_phdr_info* info, size_t, void* data) {
    auto* find = static_cast<FindByName*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;
    std::string path = info->dlpi_name;
    if (equalNoCase(win::FromUtf8(lastComponent(path)), find->name)) {
        find->path = path;
        return 1;
    }
    return 0;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr || fileName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring name(fileName);
    std::string host = win::ToUtf8(name);
    if (hasSeparator(name)) {
        if (DWORD error = win::MapPathToLinux(name, &host); error != ERROR_SUCCESS) {
            SetLastError(error == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        struct stat st {};
        if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        bool missing = !hasSeparator(name) && why != nullptr &&
                       std::strstr(why, "No such file") != nullptr;
        SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return handle;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) return dlopen(nullptr, RTLD_NOW);
    FindByName find{moduleName, {}};
    dl_iterate_phdr(findByName, &find);
    if (!find.path.empty()) {
        // RTLD_NOLOAD finds the loaded module; the reference it adds is dropped at once.
        void* handle = dlopen(find.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);
            return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace win {

std::wstring ModuleFileName(HMODULE module) {
    std::string path;
    if (module == nullptr) {
        path = programPath();
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
        path = (map->l_name == nullptr || map->l_name[0] == 0) ? programPath() : map->l_name;
    }
    if (path.empty()) return {};
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        if (getcwd(cwd.data(), cwd.size()) != nullptr) path = std::string(cwd.data()) + "/" + path;
    }
    return win::LinuxPathToWindows(path);
}

}  // namespace win

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wstring path = win::ModuleFileName(module);
    if (path.empty()) {
        buffer[0] = 0;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    DWORD n = DWORD(path.size());
    if (n >= size) {
        n = size - 1;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else {
        SetLastError(ERROR_SUCCESS);
    }
    path.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
