#include "worker/log.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <mutex>
#include <sys/time.h>

#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/text_file.h"

namespace {

struct LogState {
    std::mutex mutex;
    std::wstring file;  // empty: the default
    uint64_t cap = QorWtLog::kDefaultCapBytes;
    std::function<void(const std::wstring&)> rotated;
};

LogState& State() {
    static LogState* state = new LogState;  // lives past static destruction: threads may log late
    return *state;
}

std::wstring Stamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return win::FormatW(L"%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<int>(now.tv_usec / 1000));
}

// Makes every folder above `file`.
void MakeFolders(const std::wstring& file) {
    for (size_t at = file.find(L'/', 1); at != std::wstring::npos; at = file.find(L'/', at + 1))
        CreateDirectoryW(file.substr(0, at).c_str(), nullptr);
}

uint64_t SizeOf(const std::wstring& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool StartsNoCase(std::wstring_view text, size_t at, std::wstring_view word) {
    return text.size() - at >= word.size() && win::EqualNoCase(text.substr(at, word.size()), word);
}

}  // namespace

std::wstring QorWtLog::DefaultFile() {
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.local/state";
    else
        return std::wstring();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return win::FromUtf8(folder) + L"/qor/harbinex20.log";
}

std::wstring QorWtLog::File() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.file.empty() ? DefaultFile() : s.file;
}

void QorWtLog::SetFile(const std::wstring& path, uint64_t capBytes) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.file = path;
    s.cap = capBytes == 0 ? kDefaultCapBytes : capBytes;
}

void QorWtLog::SetRotationHook(std::function<void(const std::wstring&)> hook) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.rotated = std::move(hook);
}

std::wstring QorWtLog::MaskPasswords(std::wstring_view text) {
    static constexpr std::wstring_view kKeys[] = {L"PWD=", L"PASSWORD="};
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A key starts a word: at the text's start or after a separator.
        bool wordStart = i == 0 || !iswalnum(text[i - 1]);
        size_t keyLength = 0;
        for (std::wstring_view key : kKeys)
            if (wordStart && StartsNoCase(text, i, key)) keyLength = key.size();
        if (keyLength == 0) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, keyLength));
        out += L"***";
        i += keyLength;
        while (i < text.size() && text[i] != L';' && text[i] != L'\n') ++i;
    }
    return out;
}

void QorWtLog::Write(std::wstring_view text) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
    std::wstring line = Stamp() + win::FormatW(L" [%u] ", GetCurrentProcessId());
    for (wchar_t c : MaskPasswords(text)) {
        if (c == L'\n')
            line += L"\\n";
        else if (c != L'\r')
            line += c;
    }
    line += L'\n';

    LogState& s = State();
    std::lock_guard lock(s.mutex);
    const std::wstring file = s.file.empty() ? DefaultFile() : s.file;
    if (file.empty()) return;
    const uint64_t size = SizeOf(file);
    if (size == 0)
        MakeFolders(file);
    else if (size + win::ToUtf8(line).size() > s.cap) {
        const std::wstring old = file + L".1";
        if (MoveFileExW(file.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING) && s.rotated)
            s.rotated(file);
    }
    win::TextFile out;
    if (out.Open(file, win::TextFile::Mode::Append)) out.Write(line);
}

void QorWtLog::Printf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = win::FormatV(format, args);
    va_end(args);
    Write(text);
}
