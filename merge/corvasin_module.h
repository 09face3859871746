// Module-level state of libcorvasin.so: its resource module CorvasinRes with the language it
// was loaded for, its own folder, and the four selection flags shared with the wizard.
//
// Loading the resource module (loadResourceDllFrom):
//   1. folder = the folder of the loaded module `moduleName`, with a backslash appended;
//   2. the language folder's copy, folder + language + "\" + resourceName (folder +
//      resourceName for an empty language): on success the remembered language becomes the
//      given one;
//   3. otherwise, when a language was given, the copy beside the module (the remembered
//      language stays);
//   4. otherwise resourceName through the system's search order;
//   5. when all fail: a message box without owner, caption "Load Error", with the error icon
//      and the text "Error loading <resourceName>.\n<the system's text of the error>"; false.
//   A language is a folder name: one that holds a path separator, ":" or a NUL, or is "." or
//   "..", names no language folder (so step 2 is left out) and cannot lead the load outside
//   the module's folder.
//
// Concurrency: process-wide and unguarded, as the engine runs on one thread at a time;
// managers on different threads must not run at the same time.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win/types.h"

namespace corvasin {

// The file names of the engine and of its resource module on this platform.
inline constexpr const wchar_t* kModuleName = L"libcorvasin.so";
inline constexpr const wchar_t* kResourceModuleName = L"CorvasinRes.so";

// Which blocks a run merges: set by a direct `merge` or by the wizard's selection page, read
// by the run.
struct SelectionFlags {
    int catalog = 0;
    int plc = 0;
    int footprint = 0;
    int panel = 0;
};
SelectionFlags& Selection();

// The loaded resource module (null when none is loaded) and the language it was loaded for.
HMODULE ResourceModule();
const CString& ResourceLanguage();
// How often a resource module was loaded in this process (for tests).
int ResourceLoadCount();

// A text of the resource module; empty when it or the id is missing.
CString LoadText(UINT id);

}  // namespace corvasin

// Keeps a module loaded for the same language (exact comparison); frees and loads it again
// for another language; loads it when none is loaded.
bool loadResourceDll(const CString& language);
bool loadResourceDllFrom(const CString& language, const wchar_t* moduleName,
                         const wchar_t* resourceName);
// Frees the loaded resource module and forgets the language; always true.
bool freeResourceDll();
// The full path of the loaded module `moduleName` cut before its last backslash (empty when
// the module is not loaded or the path has none).
void getModuleFolder(CString& folder, const wchar_t* moduleName);
void appendBackslash(CString& path);
void showLoadError(const wchar_t* caption, const wchar_t* fileName);
