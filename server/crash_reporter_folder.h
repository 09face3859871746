// The folder that receives crash dumps, shared by the crash reporter and the sender rivlet:
// the folder of the "DmpFilePath" setting (Windows or Linux form), else the user's state
// folder $XDG_STATE_HOME/qor/crashes (~/.local/state/qor/crashes), which is made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win/file.h"

namespace qorcrash {

// The folder in Windows form with a trailing "\".
inline std::wstring DumpFolder(const std::wstring& setting) {
    const size_t cut = setting.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut != 0) {
        std::wstring folder = setting.substr(0, cut + 1);
        folder.back() = L'\\';
        return folder;
    }
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/state";
    } else {
        folder = "/tmp";
    }
    folder += "/qor/crashes";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return win::LinuxPathToWindows(folder) + L"\\";
}

// The counters key of a user key, and the user key that the sender's /CADSETTINGSPATH names.
inline std::wstring CountersKey(const std::wstring& userKey) { return userKey + L"\\MiniDump"; }
inline constexpr const wchar_t* kSettingsSuffix = L"\\Bexmoor\\Pyrewell";

}  // namespace qorcrash
