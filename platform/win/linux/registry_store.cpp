#include "platform/win/linux/registry_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/crt.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "platform/win/sync.h"

namespace win {
namespace {

win::CheckedMutex g_folderMutex{"the registry folder's g_folderMutex"};
std::string g_folder QOR_GUARDED_BY(g_folderMutex);

}  // namespace

void SetRegistryFolder(const std::string& folder) {
    win::CheckedLock g(g_folderMutex);
    g_folder = folder;
}

std::string RegistryFolder() {
    {
        win::CheckedLock g(g_folderMutex);
        if (!g_folder.empty()) return g_folder;
    }
    if (const char* dir = std::getenv("QOR_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/qor/registry";
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && *home) {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        return "/tmp/qor-registry-" + std::to_string(getuid());
    }
    return base + "/.config/qor/registry";
}

}  // namespace win

namespace win::detail::reg {
namespace {

constexpr std::string_view kHeader = "qor-registry 1";

// --- text form --------------------------------------------------------------------------

bool isScalar(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return u < 0x110000 && (u < 0xD800 || u > 0xDFFF);
}

// UTF-8 with '%', control characters and DEL written as %XX.
std::string escape(std::wstring_view text) {
    std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(std::string_view text, std::wstring& out) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = hexDigit(text[i + 1]);
        const int lo = hi < 0 ? -1 : hexDigit(text[i + 2]);
        if (lo < 0) return false;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    out = FromUtf8(bytes);
    return true;
}

std::string hexBytes(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhexBytes(std::string_view text, std::string& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
    }
    return true;
}

bool isTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

const char* textTypeName(DWORD type) {
    return type == REG_SZ ? "sz" : type == REG_EXPAND_SZ ? "expand_sz" : "multi_sz";
}

// The wchar_t units of a text value without its final NUL, when it is stored as text.
bool asText(const Value& v, std::wstring& text) {
    if (!isTextType(v.type) || v.data.size() % sizeof(wchar_t) != 0 || v.data.empty()) return false;
    text.resize(v.data.size() / sizeof(wchar_t));
    std::memcpy(text.data(), v.data.data(), v.data.size());
    if (text.back() != 0) return false;
    text.pop_back();
    for (wchar_t c : text)
        if (!isScalar(c)) return false;
    return true;
}

void serializeValue(std::string& out, const Value& v) {
    out += "V\t";
    out += escape(v.name);
    out += '\t';
    std::wstring text;
    if (asText(v, text)) {
        out += textTypeName(v.type);
        out += '\t';
        out += escape(text);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t n;
        std::memcpy(&n, v.data.data(), 4);
        char buf[32];
        std::snprintf(buf, sizeof buf, "dword\t0x%08x", n);
        out += buf;
    } else if (v.type == REG_QWORD && v.data.size() == 8) {
        uint64_t n;
        std::memcpy(&n, v.data.data(), 8);
        char buf[32];
        std::snprintf(buf, sizeof buf, "qword\t0x%016llx", static_cast<unsigned long long>(n));
        out += buf;
    } else {
        out += "hex(" + std::to_string(v.type) + ")\t" + hexBytes(v.data);
    }
    out += '\n';
}

void serializeKey(std::string& out, const Key& key, const std::wstring& path) {
    out += "K\t";
    out += escape(path);
    out += '\n';
    for (const auto& [folded, value] : key.values) serializeValue(out, value);
    for (const auto& [folded, sub] : key.subkeys)
        serializeKey(out, *sub, path.empty() ? sub->name : path + L"\\" + sub->name);
}

bool parseNumber(std::string_view text, int hexDigits, uint64_t& out) {
    if (text.size() != size_t(hexDigits) + 2 || text[0] != '0' || text[1] != 'x') return false;
    out = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return false;
        out = out * 16 + uint64_t(d);
    }
    return true;
}

bool parseValue(std::string_view typeText, std::string_view dataText, Value& v) {
    if (typeText == "sz" || typeText == "expand_sz" || typeText == "multi_sz") {
        v.type = typeText == "sz" ? REG_SZ : typeText == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        std::wstring text;
        if (!unescape(dataText, text)) return false;
        text.push_back(0);
        v.data.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        return true;
    }
    if (typeText == "dword" || typeText == "qword") {
        const bool dword = typeText == "dword";
        uint64_t n;
        if (!parseNumber(dataText, dword ? 8 : 16, n)) return false;
        v.type = dword ? REG_DWORD : REG_QWORD;
        if (dword) {
            const uint32_t n32 = uint32_t(n);
            v.data.assign(reinterpret_cast<const char*>(&n32), 4);
        } else {
            v.data.assign(reinterpret_cast<const char*>(&n), 8);
        }
        return true;
    }
    if (typeText.size() > 5 && typeText.substr(0, 4) == "hex(" && typeText.back() == ')') {
        const std::string_view digits = typeText.substr(4, typeText.size() - 5);
        if (digits.empty() || digits.size() > 10) return false;
        uint64_t type = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            type = type * 10 + uint64_t(c - '0');
        }
        if (type > 0xFFFFFFFFu) return false;
        v.type = DWORD(type);
        return unhexBytes(dataText, v.data);
    }
    return false;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// --- files ------------------------------------------------------------------------------

const char* hiveFileName(Hive hive) {
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER.txt" : "HKEY_LOCAL_MACHINE.txt";
}

// One in-process mutex per hive keeps this process's writers in line before the lock file.
std::mutex& hiveMutex(Hive hive) {
    static std::mutex mutexes[2];
    return mutexes[hive == Hive::CurrentUser ? 0 : 1];
}

bool makeFolders(const std::string& folder) {
    std::string partial;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos) slash = folder.size();
        partial = folder.substr(0, slash);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = slash + 1;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a whole file; a missing file is empty. Returns false on an I/O error.
bool readFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::atomic<unsigned> g_tempCounter{0};

bool replaceFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".new." + std::to_string(getpid()) + "." +
                             std::to_string(g_tempCounter.fetch_add(1));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Holds the hive's lock file for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

Key* Key::Find(const std::wstring& name) const {
    auto it = subkeys.find(Fold(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

std::wstring Fold(std::wstring_view name) { return win::ToLower(name); }

Key* FindPath(Key& root, const std::vector<std::wstring>& path) {
    Key* key = &root;
    for (const auto& component : path) {
        key = key->Find(component);
        if (key == nullptr) return nullptr;
    }
    return key;
}

std::string Serialize(const Key& root) {
    std::string out(kHeader);
    out += '\n';
    serializeKey(out, root, L"");
    return out;
}

LONG Parse(std::string_view text, Key& root) {
    root.subkeys.clear();
    root.values.clear();
    Key* current = nullptr;
    bool headerSeen = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (!headerSeen) {
            if (line != kHeader) return ERROR_BADDB;
            headerSeen = true;
            continue;
        }
        const auto fields = splitTabs(line);
        if (fields[0] == "K" && fields.size() == 2) {
            std::wstring path;
            if (!unescape(fields[1], path)) return ERROR_BADDB;
            current = &root;
            if (path.empty()) continue;
            size_t pos = 0;
            for (;;) {
                const size_t slash = path.find(L'\\', pos);
                const std::wstring name =
                    path.substr(pos, slash == std::wstring::npos ? std::wstring::npos : slash - pos);
                if (name.empty()) return ERROR_BADDB;
                auto& slot = current->subkeys[Fold(name)];
                if (!slot) {
                    slot = std::make_unique<Key>();
                    slot->name = name;
                }
                current = slot.get();
                if (slash == std::wstring::npos) break;
                pos = slash + 1;
            }
        } else if (fields[0] == "V" && fields.size() == 4 && current != nullptr) {
            Value v;
            if (!unescape(fields[1], v.name) || !parseValue(fields[2], fields[3], v))
                return ERROR_BADDB;
            current->values[Fold(v.name)] = std::move(v);
        } else {
            return ERROR_BADDB;
        }
    }
    return headerSeen || text.find_first_not_of("\n") == std::string_view::npos ? ERROR_SUCCESS
                                                                                : ERROR_BADDB;
}

std::string HivePath(Hive hive) { return RegistryFolder() + "/" + hiveFileName(hive); }

LONG Read(Hive hive, Key& root) {
    std::string text;
    if (!readFile(HivePath(hive), text)) return ERROR_CANTREAD;
    return Parse(text, root);
}

LONG Update(Hive hive, const std::function<LONG(Key& root, bool& changed)>& change) {
    std::lock_guard<std::mutex> g(hiveMutex(hive));
    const std::string folder = RegistryFolder();
    if (!makeFolders(folder)) return ERROR_CANTWRITE;
    FileLock lock(folder + "/" + hiveFileName(hive) + ".lock");
    if (!lock.held()) return ERROR_CANTWRITE;
    const std::string path = folder + "/" + hiveFileName(hive);
    std::string text;
    if (!readFile(path, text)) return ERROR_CANTREAD;
    Key root;
    if (LONG rc = Parse(text, root); rc != ERROR_SUCCESS) return rc;
    bool changed = false;
    LONG rc = change(root, changed);
    if (rc != ERROR_SUCCESS || !changed) return rc;
    return replaceFile(path, Serialize(root)) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace win::detail::reg
