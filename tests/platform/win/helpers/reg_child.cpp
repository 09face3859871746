// Child program of the registry tests; works under HKEY_CURRENT_USER of the store that
// QOR_REGISTRY_DIR names. Usage: reg_child <mode> [arguments]
//   set <key> <name> sz|dword|qword <value>   creates the key and sets the value
//   get <key> <name> <file>                    writes "<type> <value>" of the value to the file
//   many <key> <prefix> <count>                sets DWORD values <prefix>_0 .. <prefix>_<count-1>
// The exit code is 0 or the registry error code (capped at 200).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/registry.h"
#include "platform/win/strings.h"

namespace {

// An exit status keeps only eight bits, so an uncapped 256 would look like success. Code 2 passes
// unchanged, while 234 becomes 200.
int code(LSTATUS rc) { return rc > 200 ? 200 : int(rc); }

// Any type other than dword or qword is stored as a string. Numbers are read as decimal, and text
// without digits gives 0.
LSTATUS setValue(HKEY key, const std::wstring& name, const std::string& type, const std::string& text) {
    if (type == "dword") {
        // The cast keeps the low 32 bits: where long has 64 bits, 4294967296 is stored as 0.
        const DWORD v = DWORD(std::strtoul(text.c_str(), nullptr, 10));
        return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                              sizeof v);
    }
    if (type == "qword") {
        const uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
        return RegSetValueExW(key, name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&v),
                              sizeof v);
    }
    const std::wstring wide = win::FromUtf8(text);
    // The size is in bytes and includes the terminating NUL: "abc" counts as four characters, 16
    // bytes where wchar_t has four.
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          DWORD((wide.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int main(int argc, char** argv) {
    // The path in argv[2] is read before the mode is examined, so both must be present.
    if (argc < 3) return 99;
    const std::string mode = argv[1];
    const std::wstring path = win::FromUtf8(argv[2]);
    HKEY key = nullptr;
    if (mode == "set" && argc == 6) {
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return code(rc);
        // The result is kept so that the key is closed before returning, on failure too.
        rc = setValue(key, win::FromUtf8(argv[3]), argv[4], argv[5]);
        RegCloseKey(key);
        return code(rc);
    }
    if (mode == "many" && argc == 5) {
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return code(rc);
        const int count = std::atoi(argv[4]);
        // Stops at the first failure and reports it. A count of 3 writes suffixes _0 to _2 holding
        // 0 to 2; a count of 0 only creates the key.
        for (int i = 0; i < count && rc == ERROR_SUCCESS; ++i)
            rc = setValue(key, win::FromUtf8(std::string(argv[3]) + "_" + std::to_string(i)),
                          "dword", std::to_string(i));
        RegCloseKey(key);
        return code(rc);
    }
    if (mode == "get" && argc == 5) {
        // Opens without creating, so a missing key comes back as an error code.
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) return code(rc);
        const std::wstring name = win::FromUtf8(argv[3]);
        // Aligned because string data is read in place as wchar_t. A value larger than the buffer
        // makes the query fail.
        alignas(8) BYTE data[4096];
        // Goes in as the buffer's capacity and comes back as the value's size in bytes.
        DWORD type = 0, size = sizeof data;
        rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data, &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return code(rc);
        std::string text;
        if (type == REG_DWORD) {
            DWORD v;
            std::memcpy(&v, data, 4);
            text = "dword " + std::to_string(v);
        } else if (type == REG_QWORD) {
            uint64_t v;
            std::memcpy(&v, data, 8);
            text = "qword " + std::to_string(v);
        } else if (type == REG_SZ) {
            text = "sz " + win::ToUtf8(reinterpret_cast<const wchar_t*>(data));
        } else {
            text = "type " + std::to_string(type);
        }
        // Reached only after a successful query, so a failed get does not touch the output file.
        FILE* f = std::fopen(argv[4], "wb");
        if (!f) return 90;
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing flushes buffered data, so a late write error shows up here as 91.
        return std::fclose(f) == 0 ? 0 : 91;
    }
    return 99;
}
