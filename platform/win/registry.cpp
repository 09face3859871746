#include "platform/win/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/linux/registry_store.h"
#include "platform/win/sync.h"

using win::detail::reg::FindPath;
using win::detail::reg::Fold;
using win::detail::reg::Hive;
using win::detail::reg::Key;
using win::detail::reg::Value;
using Path = std::vector<std::wstring>;

namespace {

enum class Root { ClassesRoot, CurrentUser, LocalMachine };

struct KeyHandle {
    Root root = Root::CurrentUser;
    Path path;  // below the root, in the case the caller gave
    REGSAM access = 0;
};

// Open key handles. Values are never reused, so a closed handle stays invalid.
struct HandleTable {
    win::CheckedMutex mu{"the key handle table's mu"};
    std::unordered_map<uintptr_t, KeyHandle> keys QOR_GUARDED_BY(mu);
    uintptr_t next QOR_GUARDED_BY(mu) = 0x40000;
};

HandleTable& handles() {
    static HandleTable* t = new HandleTable;
    return *t;
}

bool predefined(HKEY key, KeyHandle& out) {
    out.path.clear();
    out.access = KEY_ALL_ACCESS;
    if (key == HKEY_CURRENT_USER) {
        out.root = Root::CurrentUser;
    } else if (key == HKEY_LOCAL_MACHINE) {
        out.root = Root::LocalMachine;
    } else if (key == HKEY_CLASSES_ROOT) {
        out.root = Root::ClassesRoot;
    } else {
        return false;
    }
    return true;
}

LONG lookup(HKEY key, KeyHandle& out) {
    if (predefined(key, out)) return ERROR_SUCCESS;
    HandleTable& t = handles();
    win::CheckedLock g(t.mu);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == t.keys.end()) return LONG(ERROR_INVALID_HANDLE);
    out = it->second;
    return ERROR_SUCCESS;
}

HKEY insert(KeyHandle handle) {
    HandleTable& t = handles();
    win::CheckedLock g(t.mu);
    const uintptr_t value = t.next;
    t.next += 8;
    t.keys.emplace(value, std::move(handle));
    return reinterpret_cast<HKEY>(value);
}

// Splits a sub-key path; null and empty give no component.
LONG split(LPCWSTR subKey, Path& out) {
    out.clear();
    if (subKey == nullptr || *subKey == 0) return ERROR_SUCCESS;
    std::wstring_view rest(subKey);
    if (rest.front() == L'\\') return LONG(ERROR_BAD_PATHNAME);
    if (rest.back() == L'\\') rest.remove_suffix(1);
    for (;;) {
        const size_t slash = rest.find(L'\\');
        const std::wstring_view name = rest.substr(0, slash);
        if (name.empty()) return LONG(ERROR_BAD_PATHNAME);
        out.emplace_back(name);
        if (slash == std::wstring_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(slash + 1);
    }
}

Path join(const Path& a, const Path& b) {
    Path out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const Path& classesPrefix() {
    static const Path prefix = {L"Software", L"Classes"};
    return prefix;
}

// A key of the store: which hive and where in it.
struct Location {
    Hive hive;
    Path path;
};

// Where a key below a root lives. The classes root takes the user's key when it exists there
// and the machine's otherwise; a key about to be made below the handle's own key (the first
// `anchor` components) goes where that key is.
LONG locate(Root root, const Path& path, Location& out, size_t anchor = size_t(-1)) {
    if (root == Root::CurrentUser) {
        out = {Hive::CurrentUser, path};
        return ERROR_SUCCESS;
    }
    if (root == Root::LocalMachine) {
        out = {Hive::LocalMachine, path};
        return ERROR_SUCCESS;
    }
    Path full = join(classesPrefix(), path);
    Key user;
    if (LONG rc = win::detail::reg::Read(Hive::CurrentUser, user); rc != ERROR_SUCCESS) return rc;
    bool inUser = FindPath(user, full) != nullptr;
    if (!inUser && anchor > 0 && anchor < path.size()) {
        const Path own(full.begin(), full.begin() + long(classesPrefix().size() + anchor));
        inUser = FindPath(user, own) != nullptr;
    }
    out = {inUser ? Hive::CurrentUser : Hive::LocalMachine, std::move(full)};
    return ERROR_SUCCESS;
}

// Reads the hive of a key and finds the key. A key that is missing gives `missing`.
LONG readKey(Root root, const Path& path, Key& hiveRoot, Key*& key, LONG missing) {
    Location where;
    if (LONG rc = locate(root, path, where); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = win::detail::reg::Read(where.hive, hiveRoot); rc != ERROR_SUCCESS) return rc;
    key = FindPath(hiveRoot, where.path);
    if (key == nullptr && path.empty()) {
        // A root always exists, even when the classes keys have not been made yet.
        hiveRoot = Key();
        key = &hiveRoot;
    }
    return key ? ERROR_SUCCESS : missing;
}

// The handle's own key has gone when a path below it is missing.
LONG missingBelow(const KeyHandle& h) {
    if (h.path.empty()) return LONG(ERROR_FILE_NOT_FOUND);
    Key hiveRoot;
    Key* key = nullptr;
    const LONG rc = readKey(h.root, h.path, hiveRoot, key, ERROR_KEY_DELETED);
    return rc == ERROR_SUCCESS ? LONG(ERROR_FILE_NOT_FOUND) : rc;
}

LONG checkValueSize(DWORD type, DWORD size) {
    switch (type) {
        case REG_DWORD:
            return size == 4 ? ERROR_SUCCESS : LONG(ERROR_INVALID_PARAMETER);
        case REG_QWORD:
            return size == 8 ? ERROR_SUCCESS : LONG(ERROR_INVALID_PARAMETER);
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ:
            return size % sizeof(wchar_t) == 0 ? ERROR_SUCCESS : LONG(ERROR_INVALID_PARAMETER);
        default:
            return ERROR_SUCCESS;
    }
}

// Copies a name into a caller's buffer of `*size` characters (NUL included).
LONG copyName(const std::wstring& name, LPWSTR buffer, LPDWORD size) {
    if (buffer == nullptr || size == nullptr) return LONG(ERROR_INVALID_PARAMETER);
    if (name.size() + 1 > *size) {
        *size = DWORD(name.size());
        return LONG(ERROR_MORE_DATA);
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = DWORD(name.size());
    return ERROR_SUCCESS;
}

LONG copyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (type) *type = v.type;
    if (dataSize == nullptr) return data ? LONG(ERROR_INVALID_PARAMETER) : ERROR_SUCCESS;
    const DWORD room = *dataSize;
    *dataSize = DWORD(v.data.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (v.data.size() > room) return LONG(ERROR_MORE_DATA);
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (result == nullptr) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    Path sub;
    if (LONG rc = split(subKey, sub); rc != ERROR_SUCCESS) return rc;
    KeyHandle opened{h.root, join(h.path, sub), access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)};
    Key hiveRoot;
    Key* found = nullptr;
    if (LONG rc = readKey(opened.root, opened.path, hiveRoot, found, ERROR_FILE_NOT_FOUND);
        rc != ERROR_SUCCESS)
        return rc == LONG(ERROR_FILE_NOT_FOUND) ? missingBelow(h) : rc;
    *result = insert(std::move(opened));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                        SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (result == nullptr) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    Path sub;
    if (LONG rc = split(subKey, sub); rc != ERROR_SUCCESS) return rc;
    if (sub.empty()) return RegOpenKeyExW(key, nullptr, 0, access, result);
    KeyHandle created{h.root, join(h.path, sub), access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)};
    Location where;
    if (LONG rc = locate(created.root, created.path, where, h.path.size()); rc != ERROR_SUCCESS)
        return rc;
    // The part of the path that names the handle's own key must exist already.
    const size_t ownLength = where.path.size() - sub.size();
    bool isNew = false;
    LONG rc = win::detail::reg::Update(where.hive, [&](Key& root, bool& changed) -> LONG {
        Key* k = &root;
        for (size_t i = 0; i < where.path.size(); ++i) {
            Key* next = k->Find(where.path[i]);
            if (next == nullptr) {
                if (i < ownLength && i >= (h.root == Root::ClassesRoot ? classesPrefix().size() : 0))
                    return ERROR_KEY_DELETED;
                if (i >= ownLength && !(h.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                auto made = std::make_unique<Key>();
                made->name = where.path[i];
                next = made.get();
                k->subkeys[Fold(where.path[i])] = std::move(made);
                changed = true;
            }
            k = next;
        }
        isNew = changed;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = insert(std::move(created));
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    KeyHandle h;
    if (predefined(key, h)) return ERROR_SUCCESS;
    HandleTable& t = handles();
    win::CheckedLock g(t.mu);
    return t.keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : LONG(ERROR_INVALID_HANDLE);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    if (!(h.access & KEY_QUERY_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    Key hiveRoot;
    Key* k = nullptr;
    if (LONG rc = readKey(h.root, h.path, hiveRoot, k, ERROR_KEY_DELETED); rc != ERROR_SUCCESS)
        return rc;
    auto it = k->values.find(Fold(valueName ? valueName : L""));
    if (it == k->values.end()) return LONG(ERROR_FILE_NOT_FOUND);
    return copyData(it->second, type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    if (!(h.access & KEY_SET_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    if (data == nullptr && dataSize != 0) return LONG(ERROR_INVALID_PARAMETER);
    if (LONG rc = checkValueSize(type, dataSize); rc != ERROR_SUCCESS) return rc;
    Location where;
    if (LONG rc = locate(h.root, h.path, where); rc != ERROR_SUCCESS) return rc;
    const std::wstring name = valueName ? valueName : L"";
    return win::detail::reg::Update(where.hive, [&](Key& root, bool& changed) -> LONG {
        Key* k = where.path.empty() ? &root : FindPath(root, where.path);
        if (k == nullptr) return ERROR_KEY_DELETED;
        Value& v = k->values[Fold(name)];
        if (v.name.empty()) v.name = name;
        v.type = type;
        v.data.assign(reinterpret_cast<const char*>(data), dataSize);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    if (!(h.access & KEY_SET_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    Location where;
    if (LONG rc = locate(h.root, h.path, where); rc != ERROR_SUCCESS) return rc;
    const std::wstring folded = Fold(valueName ? valueName : L"");
    return win::detail::reg::Update(where.hive, [&](Key& root, bool& changed) -> LONG {
        Key* k = where.path.empty() ? &root : FindPath(root, where.path);
        if (k == nullptr) return ERROR_KEY_DELETED;
        if (k->values.erase(folded) == 0) return LONG(ERROR_FILE_NOT_FOUND);
        changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Deletes the key at `sub` below the handle's key; `wholeTree` allows sub-keys, and with an
// empty `sub` clears the handle's own key instead.
LONG deleteKey(HKEY key, LPCWSTR subKey, bool wholeTree) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    Path sub;
    if (LONG rc = split(subKey, sub); rc != ERROR_SUCCESS) return rc;
    const Path full = join(h.path, sub);
    if (full.empty() && !wholeTree) return LONG(ERROR_ACCESS_DENIED);  // a root stays
    Location where;
    if (LONG rc = locate(h.root, full, where); rc != ERROR_SUCCESS) return rc;
    const bool clearOnly = wholeTree && sub.empty();
    return win::detail::reg::Update(where.hive, [&](Key& root, bool& changed) -> LONG {
        if (clearOnly) {
            Key* k = where.path.empty() ? &root : FindPath(root, where.path);
            if (k == nullptr) return ERROR_KEY_DELETED;
            changed = !k->subkeys.empty() || !k->values.empty();
            k->subkeys.clear();
            k->values.clear();
            return ERROR_SUCCESS;
        }
        Path parentPath(where.path.begin(), where.path.end() - 1);
        Key* parent = parentPath.empty() ? &root : FindPath(root, parentPath);
        Key* target = parent ? parent->Find(where.path.back()) : nullptr;
        if (target == nullptr) return LONG(ERROR_FILE_NOT_FOUND);
        if (!wholeTree && !target->subkeys.empty()) return LONG(ERROR_ACCESS_DENIED);
        parent->subkeys.erase(Fold(where.path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (subKey == nullptr) return LONG(ERROR_INVALID_PARAMETER);
    return deleteKey(key, subKey, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return deleteKey(key, subKey, true); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD,
                      LPWSTR keyClass, LPDWORD classSize, FILETIME* lastWriteTime) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    if (!(h.access & KEY_ENUMERATE_SUB_KEYS)) return LONG(ERROR_ACCESS_DENIED);
    // Names by folded name; the classes root lists the user's and the machine's keys.
    std::map<std::wstring, std::wstring> names;
    auto collect = [&](Hive hive, const Path& path, bool mustExist) -> LONG {
        Key hiveRoot;
        if (LONG rc = win::detail::reg::Read(hive, hiveRoot); rc != ERROR_SUCCESS) return rc;
        Key* k = path.empty() ? &hiveRoot : FindPath(hiveRoot, path);
        if (k == nullptr) return mustExist ? LONG(ERROR_KEY_DELETED) : ERROR_SUCCESS;
        for (const auto& [folded, sub] : k->subkeys) names.emplace(folded, sub->name);
        return ERROR_SUCCESS;
    };
    if (h.root == Root::ClassesRoot) {
        const Path full = join(classesPrefix(), h.path);
        if (LONG rc = collect(Hive::CurrentUser, full, false); rc != ERROR_SUCCESS) return rc;
        if (LONG rc = collect(Hive::LocalMachine, full, false); rc != ERROR_SUCCESS) return rc;
    } else {
        const Hive hive = h.root == Root::CurrentUser ? Hive::CurrentUser : Hive::LocalMachine;
        if (LONG rc = collect(hive, h.path, true); rc != ERROR_SUCCESS) return rc;
    }
    if (index >= names.size()) return LONG(ERROR_NO_MORE_ITEMS);
    auto it = names.begin();
    std::advance(it, index);
    if (LONG rc = copyName(it->second, name, nameSize); rc != ERROR_SUCCESS) return rc;
    if (keyClass && classSize && *classSize > 0) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
    KeyHandle h;
    if (LONG rc = lookup(key, h); rc != ERROR_SUCCESS) return rc;
    if (!(h.access & KEY_QUERY_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    Key hiveRoot;
    Key* k = nullptr;
    if (LONG rc = readKey(h.root, h.path, hiveRoot, k, ERROR_KEY_DELETED); rc != ERROR_SUCCESS)
        return rc;
    if (index >= k->values.size()) return LONG(ERROR_NO_MORE_ITEMS);
    auto it = k->values.begin();
    std::advance(it, index);
    if (LONG rc = copyName(it->second.name, name, nameSize); rc != ERROR_SUCCESS) return rc;
    return copyData(it->second, type, data, dataSize);
}
