// Test support: a private temporary folder, removed with its contents afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/file.h"

namespace ostlin_test {

// Check ok() before using the paths: if the folder could not be made, linux_ stays empty and
// Linux("a") gives "/a".
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostlin-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real name only after the call.
        if (mkdtemp(pattern.data()) != nullptr) linux_ = pattern;
    }
    ~TempFolder() {
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        if (!linux_.empty()) std::filesystem::remove_all(linux_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !linux_.empty(); }
    std::string Linux(const std::string& name) const { return linux_ + "/" + name; }
    std::wstring Win(const std::wstring& name) const {
        return win::LinuxPathToWindows(linux_) + L"\\" + name;
    }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Linux(name), std::ios::binary) << content;
    }

private:
    std::string linux_;
};

}  // namespace ostlin_test
