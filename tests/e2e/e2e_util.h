// Small helpers every whole-system test uses: waiting for a condition, reading a log file, and
// finding the processes a program started (the server a client's activation started).
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"

namespace e2etest {

// Polls `condition` until it holds (true) or `patience` has passed (false).
inline bool Eventually(const std::function<bool()>& condition, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the text holds the lines in this order (other text may come between).
inline bool InOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
    }
    return true;
}

// The processes of that program whose parent is `parent`.
inline std::vector<DWORD> ChildrenOf(DWORD parent, const std::wstring& program) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && std::wstring(entry.szExeFile) == program)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// The harbinex20 process that the activation of `client` started (its child), or 0.
inline DWORD ServerOf(DWORD client) {
    const std::vector<DWORD> servers = ChildrenOf(client, L"harbinex20");
    return servers.empty() ? 0 : servers.back();
}

}  // namespace e2etest
