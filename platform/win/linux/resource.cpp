#include "platform/win/resource.h"

#include <dlfcn.h>

#include <cwchar>

#include "platform/win/module.h"

namespace win {

const RES_DIRECTORY* ResourceDirectory(HINSTANCE module) {
    static void* const program = dlopen(nullptr, RTLD_NOW);
    void* handle = module != nullptr ? module : program;
    if (handle == nullptr) return nullptr;
    void* symbol = dlsym(handle, QOR_RESOURCE_ENTRY_NAME);
    if (symbol == nullptr) return nullptr;
    const RES_DIRECTORY* dir = reinterpret_cast<QOR_RESOURCE_ENTRY>(symbol)();
    if (dir == nullptr || dir->magic != RES_DIRECTORY_MAGIC || dir->version != RES_DIRECTORY_VERSION) {
        return nullptr;
    }
    return dir;
}

namespace {

const RES_STRING* findString(HINSTANCE module, UINT id) {
    const RES_DIRECTORY* dir = ResourceDirectory(module);
    if (dir != nullptr) {
        for (UINT i = 0; i < dir->stringCount; ++i) {
            if (dir->strings[i].id == id && dir->strings[i].text != nullptr) {
                return &dir->strings[i];
            }
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

}  // namespace

std::wstring LoadResourceString(HINSTANCE module, UINT id) {
    const RES_STRING* s = findString(module, id);
    return s != nullptr ? std::wstring(s->text) : std::wstring();
}

}  // namespace win

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    if (buffer == nullptr || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const RES_STRING* s = win::findString(module, id);
    if (size == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = s != nullptr ? s->text : nullptr;
        return s != nullptr ? int(std::wcslen(s->text)) : 0;
    }
    if (s == nullptr) {
        buffer[0] = 0;
        return 0;
    }
    size_t n = std::wcslen(s->text);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::wmemcpy(buffer, s->text, n);
    buffer[n] = 0;
    return int(n);
}

const RES_DIALOG* FindDialogResource(HINSTANCE module, UINT id) {
    if (const RES_DIRECTORY* dir = win::ResourceDirectory(module)) {
        for (UINT i = 0; i < dir->dialogCount; ++i) {
            if (dir->dialogs[i].id == id) return &dir->dialogs[i];
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

const RES_ICON_IMAGE* FindIconResource(HINSTANCE module, UINT id) {
    if (const RES_DIRECTORY* dir = win::ResourceDirectory(module)) {
        for (UINT i = 0; i < dir->iconCount; ++i) {
            if (dir->icons[i].id == id) return &dir->icons[i];
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}
