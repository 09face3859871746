// rivlet: records a crash report it is given and forwards it to the outbox beside the dump.
//
// The crash reporter starts it with the report's arguments, one value per argument
// (docs/crash-reports.md). rivlet
// - takes the dump only from the dump folder: the folder of the user's "DmpFilePath" setting,
//   else $XDG_STATE_HOME/qor/crashes; a /DMP elsewhere is refused and left alone;
// - keeps the crash's counters (PdsCrashCount, PdsAccumulatedUptime, PdsAccumulatedCalUptime)
//   in the registry store under the user key that /CADSETTINGSPATH names, since the crashed
//   process cannot;
// - appends a record of its arguments to "rivlet.log" in the dump folder and moves the dump,
//   with a copy of the record, into the folder "outbox" there, under a name of its own, so
//   that the next crash does not overwrite it.
// Exit status: 0 when it recorded the report, 1 when there was no dump folder it could write
// to, 2 when the report named a dump outside the dump folder.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/shown_path.h"
#include "platform/win/strings.h"
#include "platform/win/text_file.h"
#include "programs/cli.h"
#include "server/crash_reporter_folder.h"

namespace {

std::wstring Quote(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += L'\\';
        if (c == L'\n') {
            out += L"\\n";
            continue;
        }
        out += c;
    }
    return out + L"\"";
}

bool Append(const std::wstring& path, const std::wstring& text) {
    win::TextFile file;
    return file.Open(path, win::TextFile::Mode::Append) && file.Write(text) && file.Close();
}

// The folder of a path, canonical, in Linux form; empty when it does not exist.
std::string CanonicalFolder(const std::wstring& path, bool isFolder) {
    std::string linux;
    if (win::MapPathToLinux(path, &linux) != ERROR_SUCCESS) linux = win::ToUtf8(path);
    std::filesystem::path p(linux);
    if (!isFolder) p = p.parent_path();
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(p, ec);
    return ec ? std::string() : canonical.string();
}

std::wstring ReadSetting(const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    std::wstring value;
    if (RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        value.resize(size / sizeof(wchar_t) + 1);
        if (RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) != ERROR_SUCCESS)
            value.clear();
        value.resize(wcsnlen(value.c_str(), value.size()));
    }
    RegCloseKey(handle);
    return value;
}

// The counters of the crash, when their arguments are numbers.
void KeepCounters(const std::wstring& countersKey, const std::map<std::wstring, std::wstring>& named) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, countersKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    auto number = [&](const wchar_t* name, uint64_t* value) {
        auto it = named.find(name);
        if (it == named.end() || it->second.empty()) return false;
        wchar_t* end = nullptr;
        *value = std::wcstoull(it->second.c_str(), &end, 10);
        return end != nullptr && *end == 0;
    };
    uint64_t v = 0;
    if (number(L"/COUNT", &v)) {
        DWORD count = DWORD(v);
        RegSetValueExW(key, L"PdsCrashCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                       sizeof count);
    }
    if (number(L"/UPTIME", &v))
        RegSetValueExW(key, L"PdsAccumulatedUptime", 0, REG_QWORD,
                       reinterpret_cast<const BYTE*>(&v), sizeof v);
    if (number(L"/CALUPTIME", &v))
        RegSetValueExW(key, L"PdsAccumulatedCalUptime", 0, REG_QWORD,
                       reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

}  // namespace

const char kUsage[] =
    "Usage: rivlet /DMP DUMP [/NAME VALUE...]\n"
    "       rivlet --help | --version\n"
    "\n"
    "The crash-report sender the server starts after a crash, with one value per argument.\n"
    "It takes the dump only from the dump folder (the DmpFilePath setting, else\n"
    "$XDG_STATE_HOME/qor/crashes), appends a record of its arguments to rivlet.log there and\n"
    "moves the dump, with a copy of the record, into outbox/ there.\n"
    "Exit status: 0 recorded, 1 no dump folder it could write to, 2 a dump outside the dump folder\n"
    "or arguments that are not /NAME VALUE pairs.\n";

int main(int argc, char** argv) {
    if (argc == 2 && qor_cli::AnswerStandardOption(argv[1], "rivlet", kUsage)) return 0;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::FromUtf8(argv[i]));
    // The reporter's call is /NAME VALUE pairs; anything else is a person's mistake.
    if (args.empty()) {
        std::fputs(
            "rivlet: no arguments: the server starts it after a crash, with /NAME VALUE pairs "
            "(rivlet --help tells how it is called)\n",
            stderr);
        return qor_cli::kExitUsage;
    }
    for (size_t i = 0; i < args.size(); i += 2) {
        if (args[i].size() < 2 || args[i][0] != L'/')
            return qor_cli::UnknownOption("rivlet", argv[i + 1]);
        if (i + 1 == args.size()) {
            std::fprintf(stderr, "rivlet: %s needs a value (rivlet --help tells how to call it)\n",
                         argv[i + 1]);
            return qor_cli::kExitUsage;
        }
    }
    // The arguments come in pairs, /NAME then its value; a value is never read as a name, and
    // the first of two equal names counts.
    std::map<std::wstring, std::wstring> named;
    for (size_t i = 0; i + 1 < args.size(); i += 2) named.emplace(args[i], args[i + 1]);

    std::wstring userKey = named.count(L"/CADSETTINGSPATH") ? named[L"/CADSETTINGSPATH"]
                                                            : std::wstring();
    const std::wstring suffix = qorcrash::kSettingsSuffix;
    if (userKey.size() > suffix.size() &&
        userKey.compare(userKey.size() - suffix.size(), suffix.size(), suffix) == 0)
        userKey.resize(userKey.size() - suffix.size());
    else
        userKey.clear();
    const std::wstring countersKey = userKey.empty() ? std::wstring() : qorcrash::CountersKey(userKey);

    const std::wstring folder = qorcrash::DumpFolder(
        countersKey.empty() ? std::wstring() : ReadSetting(countersKey, L"DmpFilePath"));
    const std::string canonicalFolder = CanonicalFolder(folder, true);
    if (canonicalFolder.empty()) {
        std::fprintf(stderr,
                     "rivlet: the dump folder %s does not exist; rivlet --help tells how it is called\n",
                     win::ToUtf8(win::ShownPath(folder)).c_str());
        return 1;
    }

    const std::wstring name = win::FormatW(L"report-%lld-%u",
                                           static_cast<long long>(std::time(nullptr)),
                                           GetCurrentProcessId());
    std::wstring record = L"REPORT " + name + L"\n";
    for (const std::wstring& a : args) record += L"ARG " + Quote(a) + L"\n";

    const std::wstring dump = named.count(L"/DMP") ? named[L"/DMP"] : std::wstring();
    if (!dump.empty() && CanonicalFolder(dump, false) != canonicalFolder) {
        record += L"REFUSED " + Quote(dump) + L"\nEND\n";
        Append(folder + L"rivlet.log", record);
        return 2;
    }
    if (!countersKey.empty()) KeepCounters(countersKey, named);

    const std::wstring outbox = folder + L"outbox";
    CreateDirectoryW(outbox.c_str(), nullptr);
    const std::wstring sent = outbox + L"\\" + name + L".dmp";
    if (!dump.empty() && GetFileAttributesW(dump.c_str()) != INVALID_FILE_ATTRIBUTES &&
        MoveFileExW(dump.c_str(), sent.c_str(), 0))
        record += L"SENT " +
                  Quote(win::FromUtf8(CanonicalFolder(sent, false)) + L"/" + name + L".dmp") + L"\n";
    else
        record += L"NODUMP\n";
    record += L"END\n";
    Append(outbox + L"\\" + name + L".txt", record);
    return Append(folder + L"rivlet.log", record) ? 0 : 1;
}
