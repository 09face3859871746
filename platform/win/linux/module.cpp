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

constexpr DWORD kBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT of process.h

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

// Carries the search through the void pointer of dl_iterate_phdr: `name` goes in, `path` comes
// out. A path that is still empty means nothing matched.
struct FindByName {
    std::wstring name;
    std::string path;
};

// The file name answers to `name`: equal without regard to case, or a shared library's
// versioned name ("libx.so.20", "libx.so.20.1") for its plain one ("libx.so").
bool namesModule(std::wstring file, const std::wstring& name) {
    // Drops one numeric suffix per round. For "libx.so.20.1" and "libx.so", the rounds compare
    // "libx.so.20.1", "libx.so.20" and "libx.so", and the third is equal. A last part that is
    // empty or not all digits ends the search.
    for (;;) {
        if (equalNoCase(file, name)) return true;
        size_t dot = file.find_last_of(L'.');
        if (dot == std::wstring::npos || dot + 1 == file.size() ||
            file.find_first_not_of(L"0123456789", dot + 1) != std::wstring::npos)
            return false;
        file.resize(dot);
        // Only names that still contain ".so" may lose a number, so "tool.7" does not answer to
        // "tool".
        if (file.find(L".so") == std::wstring::npos) return false;
    }
}

// A nonzero return stops dl_iterate_phdr, so the first match in its order wins. Entries without a
// name are passed over.
int findByName(dl_phdr_info* info, size_t, void* data) {
    auto* find = static_cast<FindByName*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;
    std::string path = info->dlpi_name;
    if (namesModule(win::FromUtf8(lastComponent(path)), find->name)) {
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
    // A bare name goes to dlopen as given, which then searches the library path; its case
    // therefore matters. Only names with a separator go through the path mapping.
    std::string host = win::ToUtf8(name);
    if (hasSeparator(name)) {
        if (DWORD error = win::MapPathToLinux(name, &host); error != ERROR_SUCCESS) {
            SetLastError(error == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Checking for a regular file first tells a missing module from one that exists but does
        // not load. dlopen itself reports both as a null handle.
        struct stat st {};
        if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call. RTLD_LOCAL keeps
    // the module's symbols from serving libraries loaded later.
    void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        // Only the message text tells the cause for a bare name. With a path the file was already
        // found above, so a failure counts as a bad module.
        bool missing = !hasSeparator(name) && why != nullptr &&
                       std::strstr(why, "No such file") != nullptr;
        SetLastError(missing ? ERROR_MOD_NOT_FOUND : kBadExeFormat);
        return nullptr;
    }
    return handle;
}

// dlclose counts references, so each successful LoadLibraryW needs its own call here.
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
            // The caller gets a handle without a reference of its own. It stays valid only while
            // something else keeps the module loaded, and it must not be passed to FreeLibrary.
            dlclose(handle);
            return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace win {

std::wstring ModuleFileName(HMODULE module) {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        DWORD n = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        // A count equal to the buffer size is taken as a cut name, so the buffer doubles (1024,
        // 2048, 4096) until the result is shorter than it.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace win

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
