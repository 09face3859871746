// A private temporary folder per test, removed with everything in it afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/file.h"

namespace qortest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorwin-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr) linux_ = made;
    }
    ~TempFolder() {
        if (linux_.empty()) return;
        std::error_code ec;
        // Make read-only files deletable again before removing the tree.
        for (auto& e : std::filesystem::recursive_directory_iterator(linux_, ec)) {
            chmod(e.path().c_str(), 0755);
        }
        std::filesystem::remove_all(linux_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !linux_.empty(); }
    // Linux path of a name inside the folder.
    std::string Linux(const std::string& name = "") const {
        return name.empty() ? linux_ : linux_ + "/" + name;
    }
    // Windows form of a name inside the folder.
    std::wstring Win(const std::wstring& name = L"") const {
        std::wstring base = win::LinuxPathToWindows(linux_);
        return name.empty() ? base : base + L"\\" + name;
    }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Linux(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Linux(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const {
        struct stat st;
        return lstat(Linux(name).c_str(), &st) == 0;
    }

private:
    std::string linux_;
};

}  // namespace qortest
