/*
 * Finds, loads and frees the resource module that supplies the library's texts, and keeps the
 * process-wide state around it. loadResourceDll decides whether the loaded copy can stay; if not,
 * it frees it and loadResourceDllFrom tries up to three paths, storing the handle LoadText reads
 * from. Loading the library runs attach, which sets the DAO path mapping; unloading it runs
 * detach, which frees the module.
 */
#include "merge/corvasin_module.h"

#include "merge/merge_windows.h"
#include "platform/dao/database.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "platform/ui/constants.h"
#include "platform/win/message_text.h"
#include "platform/win/module.h"
#include "platform/win/resource.h"

namespace corvasin {
namespace {

struct ModuleState {
    HMODULE resources = nullptr;
    CString language;
    int loads = 0;
    SelectionFlags selection;
};

// The object is never deleted, because detach still reaches it through freeResourceDll while the
// library unloads, when a plain static could already be destroyed.
ModuleState& state() {
    static ModuleState* s = new ModuleState;  // lives until the process ends
    return *s;
}

// An embedded NUL is refused because LoadLibraryW reads a terminated string and would cut the path
// there. "de" passes; "..\de" fails at its backslash.
bool isPlainFolderName(const CString& name) {
    if (name.IsEmpty() || name == L"." || name == L"..") return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        wchar_t c = name.GetAt(i);
        if (c == L'\\' || c == L'/' || c == L':' || c == 0) return false;
    }
    return true;
}

HMODULE load(const CString& path) {
    HMODULE module = LoadLibraryW(path);
    if (module != nullptr) ++state().loads;
    return module;
}

// Library load and unload, in place of the extension module's entry point.
// DAO opens a database path as the file functions do (drives, "\", names without regard to
// case), so a backup, a report and the database it belongs to are one file.
__attribute__((constructor)) void attach() {
    dao::SetPathMapper([](const std::wstring& path) {
        std::string mapped;
        return win::MapPathToLinux(path, &mapped) == ERROR_SUCCESS ? mapped : win::ToUtf8(path);
    });
}
__attribute__((destructor)) void detach() { freeResourceDll(); }

}  // namespace

SelectionFlags& Selection() { return state().selection; }
HMODULE ResourceModule() { return state().resources; }
const CString& ResourceLanguage() { return state().language; }
int ResourceLoadCount() { return state().loads; }

CString LoadText(UINT id) {
    return state().resources != nullptr ? CString(win::LoadResourceString(state().resources, id))
                                        : CString();
}

}  // namespace corvasin

using corvasin::state;

bool loadResourceDll(const CString& language) {
    if (state().resources != nullptr) {
        if (state().language == language) return true;
        freeResourceDll();
    }
    return loadResourceDllFrom(language, corvasin::kModuleName, corvasin::kResourceModuleName);
}

// Overwrites the stored handle without freeing it, so a module still held must be freed first, as
// loadResourceDll does.
bool loadResourceDllFrom(const CString& language, const wchar_t* moduleName,
                         const wchar_t* resourceName) {
    CString folder;
    getModuleFolder(folder, moduleName);
    appendBackslash(folder);
    CString neutralPath = folder + resourceName;
    CString languagePath = neutralPath;
    bool languageGiven = !language.IsEmpty();
    bool usable = !languageGiven || corvasin::isPlainFolderName(language);
    // Built for a refused name too: it is not loaded then, but as it differs from neutralPath the
    // later check still tries the neutral copy. For an empty language both are equal, so the same
    // file is not tried twice.
    if (languageGiven) languagePath = folder + language + L"\\" + resourceName;

    if (usable) {
        if (HMODULE module = corvasin::load(languagePath)) {
            state().resources = module;
            state().language = language;
            return true;
        }
    }
    if (languagePath != neutralPath) {
        if (HMODULE module = corvasin::load(neutralPath)) {
            // The language is not set here. After loadResourceDll it is still empty, so a later
            // request for "de" compares unequal and tries the language folder again.
            state().resources = module;
            return true;
        }
    }
    if (HMODULE module = corvasin::load(resourceName)) {
        state().resources = module;
        return true;
    }
    showLoadError(L"Load Error", resourceName);
    return false;
}

bool freeResourceDll() {
    if (state().resources != nullptr) FreeLibrary(state().resources);
    state().resources = nullptr;
    state().language.Empty();
    return true;
}

// The output is cleared first, so every early return leaves it empty. "C:\app\x.so" gives
// "C:\app".
void getModuleFolder(CString& folder, const wchar_t* moduleName) {
    folder.Empty();
    HMODULE module = GetModuleHandleW(moduleName);
    if (module == nullptr) return;
    constexpr DWORD kBufferLength = 4999;
    wchar_t path[kBufferLength + 1] = {};
    if (GetModuleFileNameW(module, path, kBufferLength) == 0) return;
    CString full(path);
    int slash = full.ReverseFind(L'\\');
    if (slash >= 0) folder = full.Left(slash);
}

void appendBackslash(CString& path) {
    if (path.IsEmpty() || path.GetAt(path.GetLength() - 1) != L'\\') path += L'\\';
}

void showLoadError(const wchar_t* caption, const wchar_t* fileName) {
    // Read before anything else, since later system calls may replace the error of the failed
    // load.
    DWORD error = GetLastError();
    wchar_t reason[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reason, 512, nullptr);
    CString text;
    text.Format(L"Error loading %s.\n%s", fileName, reason);
    corvasin::MessageBox(nullptr, text, caption, ui::MB_ICONERROR);
}
