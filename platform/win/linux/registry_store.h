// Internal to the registry: the hive files, their text form and the lock that serialises
// their writers across processes.
//
// Invariants:
//  1. A hive file is only ever replaced whole: written to a new file in the same folder,
//     synced, then renamed over the old one. Readers take no lock.
//  2. Every change reads the current file, changes it and writes it while holding the hive's
//     lock file (flock, exclusive), so no change made by another process is lost.
//  3. A file that does not parse is never replaced; every call on its hive fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace win::detail::reg {

struct Value {
    std::wstring name;  // as created
    DWORD type = 0;
    std::string data;
};

struct Key {
    std::wstring name;                                     // as created
    std::map<std::wstring, std::unique_ptr<Key>> subkeys;  // by folded name
    std::map<std::wstring, Value> values;                  // by folded name

    Key* Find(const std::wstring& name) const;
};

enum class Hive { CurrentUser, LocalMachine };

// The name of keys and values as they are compared.
std::wstring Fold(std::wstring_view name);

// The key at `path` below `root`, or null.
Key* FindPath(Key& root, const std::vector<std::wstring>& path);

// Text form (docs/registry.md). Parse returns ERROR_SUCCESS or ERROR_BADDB.
std::string Serialize(const Key& root);
LONG Parse(std::string_view text, Key& root);

// Reads the hive as it is now; a hive without a file is empty.
LONG Read(Hive hive, Key& root);

// Runs `change` on the current hive under its lock. When it returns ERROR_SUCCESS and has set
// `changed`, the hive is written back. Returns the change's result or the I/O error.
LONG Update(Hive hive, const std::function<LONG(Key& root, bool& changed)>& change);

// The hive's file path (for tests and the documentation).
std::string HivePath(Hive hive);

}  // namespace win::detail::reg
