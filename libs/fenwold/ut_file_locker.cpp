#include "libs/fenwold/ut_file_locker.h"

#include "platform/win/crt.h"
#include "platform/win/file.h"

namespace {

std::mutex g_lockerMu;
std::shared_ptr<QorUtFileLocker> g_locker;  // guarded by g_lockerMu

bool usable(const std::wstring& path) {
    return !path.empty() && path.find(L'\0') == std::wstring::npos;
}

std::wstring keyOf(const std::wstring& path) {
    std::wstring full;
    if (win::FullWindowsPath(path, &full) != ERROR_SUCCESS) return std::wstring();
    return win::ToUpper(full);
}

}  // namespace

bool QorUtFileLocker::InitFileLocker() {
    std::lock_guard<std::mutex> g(g_lockerMu);
    if (!g_locker) g_locker = std::make_shared<QorUtFileLocker>();
    return g_locker != nullptr;
}

void QorUtFileLocker::CloseFileLocker() {
    std::shared_ptr<QorUtFileLocker> old;
    {
        std::lock_guard<std::mutex> g(g_lockerMu);
        old = std::move(g_locker);
    }
}

std::shared_ptr<QorUtFileLocker> QorUtFileLocker::GetFileLocker() {
    std::lock_guard<std::mutex> g(g_lockerMu);
    return g_locker;
}

QorUtFileLocker::~QorUtFileLocker() {
    for (auto& [client, held] : locks_) {
        for (auto& h : held) CloseHandle(h.handle);
    }
}

bool QorUtFileLocker::Lock(DWORD client, const std::wstring& path, bool lock) {
    if (!usable(path)) return false;
    if (lock) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) {
            CloseHandle(h);
            return false;
        }
        Held entry{keyOf(path), info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, h};
        {
            std::lock_guard<std::mutex> g(mu_);
            auto& held = locks_[client];
            bool already = false;
            for (const auto& e : held) {
                already = already || (e.volume == entry.volume && e.indexHigh == entry.indexHigh &&
                                      e.indexLow == entry.indexLow);
            }
            if (!already) {
                held.push_back(std::move(entry));
                return true;
            }
        }
        CloseHandle(h);  // the client holds this file already
        return true;
    }

    // Giving up: match by identity when the file can still be looked at, else by name.
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = false;
    HANDLE probe = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        known = GetFileInformationByHandle(probe, &info) != 0;
        CloseHandle(probe);
    }
    const std::wstring key = keyOf(path);
    std::vector<HANDLE> release;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = locks_.find(client);
        if (it == locks_.end()) return true;
        auto& held = it->second;
        for (auto e = held.begin(); e != held.end();) {
            bool same = known ? (e->volume == info.dwVolumeSerialNumber &&
                                 e->indexHigh == info.nFileIndexHigh &&
                                 e->indexLow == info.nFileIndexLow)
                              : (!key.empty() && e->key == key);
            if (same) {
                release.push_back(e->handle);
                e = held.erase(e);
            } else {
                ++e;
            }
        }
        if (held.empty()) locks_.erase(it);
    }
    for (HANDLE h : release) CloseHandle(h);
    return true;
}

bool QorUtFileLocker::Lock(DWORD client, const std::vector<std::wstring>& paths, short dolock,
                           std::vector<std::wstring>* failed) {
    bool all = true;
    for (const auto& path : paths) {
        if (Lock(client, path, dolock != 0)) continue;
        all = false;
        if (failed) failed->push_back(path);
    }
    return all;
}

void QorUtFileLocker::Unlock(DWORD client) {
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = locks_.find(client);
        if (it == locks_.end()) return;
        held = std::move(it->second);
        locks_.erase(it);
    }
    for (auto& h : held) CloseHandle(h.handle);
}

bool QorUtFileLocker::Locked(DWORD client) const {
    std::lock_guard<std::mutex> g(mu_);
    return locks_.count(client) != 0;
}
