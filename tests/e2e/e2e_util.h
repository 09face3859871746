// Small helpers every whole-system test uses: waiting for a condition, reading a log file, and
// finding the server process a client's activation started.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win/process.h"

namespace e2etest {

// Polls `condition` until it holds (true) or `patience` has passed (false).
inline bool Eventually(const std::function<bool()>& condition, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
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

// The harbinex20 process that the activation of `client` started (its child), or 0.
inline DWORD ServerOf(DWORD client) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == client && std::wstring(entry.szExeFile) == L"harbinex20")
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

}  // namespace e2etest
