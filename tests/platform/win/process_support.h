// Shared by the tests that start helper programs (QOR_TEST_HELPERS).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"

namespace qortest {

inline std::wstring Helper(const char* name) {
    return win::FromUtf8(std::string(QOR_TEST_HELPERS) + "/" + name);
}

// Starts `program` with the command line and returns its process information.
inline bool Start(const std::wstring& program, std::wstring commandLine, PROCESS_INFORMATION& pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &si, &pi) != 0;
}

// Runs to its end and returns the exit code; ~0u when it could not be started.
inline DWORD Run(const std::wstring& program, const std::wstring& commandLine) {
    PROCESS_INFORMATION pi{};
    if (!Start(program, commandLine, pi)) return ~0u;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = ~0u;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/qor-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qortest
