// The registry: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and the classes root, kept in files
// that several processes may change at once (docs/registry.md gives the store's format).
//
// Promised behaviour:
// - Key and value names compare without regard to case and keep the case they were created
//   with. A key path is split at backslashes; a path that starts with a backslash or holds an
//   empty component is ERROR_BAD_PATHNAME. A null or empty sub-key opens the key itself again.
// - HKEY_CLASSES_ROOT is a view: a key that exists under HKEY_CURRENT_USER\Software\Classes is
//   taken from there, any other from HKEY_LOCAL_MACHINE\Software\Classes (where new keys are
//   created). The choice is made per key, each time it is used.
// - Values hold a type and bytes. REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ hold wchar_t units
//   (4 bytes each here) exactly as given, the terminating NUL included when the caller counted
//   it; their byte count must be a multiple of sizeof(wchar_t). REG_DWORD takes exactly 4
//   bytes, REG_QWORD exactly 8; REG_BINARY and other types any bytes. A size that does not fit
//   the type is ERROR_INVALID_PARAMETER.
// - RegQueryValueExW: null data with a size pointer reports the size; a buffer that is too
//   small gives ERROR_MORE_DATA and the size needed; a missing value ERROR_FILE_NOT_FOUND.
// - Access: a handle opened without KEY_SET_VALUE cannot set or delete values, one without
//   KEY_CREATE_SUB_KEY cannot create keys below it (ERROR_ACCESS_DENIED). The predefined
//   roots have every right. RegDeleteKeyW refuses a key that has sub-keys (ERROR_ACCESS_DENIED);
//   RegDeleteTreeW removes a whole tree.
// - Every change is one atomic step of the store: it is made under the store's lock file and
//   written through a new file renamed over the old, so concurrent writers in several
//   processes lose nothing and a reader sees the store before or after a change, never half.
//   A key deleted while a handle to it is open makes that handle fail with ERROR_KEY_DELETED.
// - A store file that cannot be read as a store is ERROR_BADDB for every call on that hive
//   and is never overwritten. An unknown or closed key handle is ERROR_INVALID_HANDLE.
// - The store lives in a folder: win::SetRegistryFolder if set, else $QOR_REGISTRY_DIR, else
//   $XDG_CONFIG_HOME/qor/registry, else $HOME/.config/qor/registry. It is made on first write.
//   The hives of this platform are files of the user, so HKEY_LOCAL_MACHINE is shared only by
//   processes that use the same folder.
// - Functions return an error code and leave GetLastError alone, as the Windows ones do.
#pragma once

#include <string>

#include "platform/win/types.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
struct FILETIME;

inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000002u)));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
constexpr LONG ERROR_KEY_DELETED = 1018;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Sub-keys and values are listed in the order of their names without regard to case. The
// sizes are in characters; on entry the room of the buffer (with its NUL), on return the
// length of the name (without it). The last-write time is not kept: when given, it is zeroed.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classSize, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);

namespace win {

// Test and setup hook: the folder of the store; empty returns to the default lookup.
void SetRegistryFolder(const std::string& folder);
// The folder currently in use.
std::string RegistryFolder();

}  // namespace win
