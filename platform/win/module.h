// Loadable modules (shared libraries) behind HMODULE, in place of DLLs.
//
// Promised behaviour:
// - LoadLibraryW(path): a path holding a separator ("\" or "/") opens that file; a bare file
//   name is searched the system's way (the calling program's run path, LD_LIBRARY_PATH, the
//   linker cache, the system folders). Every successful load adds a reference, FreeLibrary
//   drops one; the module is unloaded when the last reference goes. Failure: NULL with
//   ERROR_MOD_NOT_FOUND when no file of that name exists, ERROR_BAD_EXE_FORMAT when a file
//   exists but cannot be loaded, ERROR_INVALID_PARAMETER for a null or empty name.
// - GetModuleHandleW(name): a module already loaded in the process whose file name (the last
//   path component) equals `name` without regard to case, or is the versioned name of the
//   shared library `name` ("libx.so.20" or "libx.so.20.1" for "libx.so"); no reference is
//   added. NULL with
//   ERROR_MOD_NOT_FOUND otherwise. A null name is the program itself.
// - GetModuleFileNameW (process.h) takes these handles.
// - GetProcAddress(module, name): the exported symbol, or NULL with ERROR_PROC_NOT_FOUND.
#pragma once

#include <string>

#include "platform/win/types.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
// ERROR_BAD_EXE_FORMAT (193) is in process.h.

using FARPROC = void (*)();

HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);  // process.h
HMODULE GetModuleHandleW(LPCWSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

namespace win {

// The full path of a loaded module as GetModuleFileNameW gives it, without a length limit;
// empty when the module is unknown.
std::wstring ModuleFileName(HMODULE module);

}  // namespace win
