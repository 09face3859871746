#include "libs/fenwold/ut_file.h"

#include "platform/win/crt.h"
#include "platform/win/file.h"

namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Paths with a NUL inside would be cut short by the C string calls: refuse them.
bool usable(const std::wstring& path) {
    return !path.empty() && path.find(L'\0') == std::wstring::npos;
}

DWORD attributesOf(const std::wstring& path) {
    return usable(path) ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
}

std::wstring convert(const std::wstring& path, wchar_t to, bool normalize) {
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        if (!isSep(c)) {
            out += c;
        } else if (!normalize || out.empty() || out.back() != to) {
            out += to;
        }
    }
    return out;
}

// Index of the first character of the name: after the last separator or the drive.
size_t nameStart(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos) return cut + 1;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// Identity of the file at a path: (volume, index high, index low); false when unreadable.
bool identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    if (!usable(path)) return false;
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

std::wstring QorUtFile::LispToWin(const std::wstring& path, bool normalize) {
    return convert(path, L'\\', normalize);
}

std::wstring QorUtFile::WinToLisp(const std::wstring& path, bool normalize) {
    return convert(path, L'/', normalize);
}

bool QorUtFile::FileExists(const std::wstring& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool QorUtFile::FolderExists(const std::wstring& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool QorUtFile::IsReadOnly(const std::wstring& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

std::wstring QorUtFile::GetPath(const std::wstring& path, bool withSeparator) {
    size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : std::wstring();
    }
    return path.substr(0, withSeparator ? cut + 1 : cut);
}

std::wstring QorUtFile::GetFilename(const std::wstring& path) {
    return path.substr(nameStart(path));
}

std::wstring QorUtFile::AppendExtn(const std::wstring& path, const std::wstring& extension,
                                   bool replace) {
    std::wstring ext = extension;
    if (!ext.empty() && ext[0] == L'.') ext.erase(0, 1);
    const size_t start = nameStart(path);
    const size_t dot = path.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && dot > start;
    if (hasExtension && !replace) return path;
    std::wstring out = hasExtension ? path.substr(0, dot) : path;
    if (ext.empty()) return out;
    return out + L"." + ext;
}

bool QorUtFile::GetTempFolder(std::wstring& folder, bool withSeparator) {
    std::wstring f;
    if (win::GetPrivateTempFolder(&f) != ERROR_SUCCESS) return false;
    folder = withSeparator ? f + L"\\" : f;
    return true;
}

bool QorUtFile::CreateTempFile(const std::wstring& folder, std::wstring& name,
                               const std::wstring& extension) {
    if (!usable(folder)) return false;
    std::wstring ext = extension;
    if (!ext.empty() && ext[0] == L'.') ext.erase(0, 1);
    std::wstring path;
    if (win::CreateUniqueFile(folder, L"qor", ext, &path) != ERROR_SUCCESS) return false;
    name = std::move(path);
    return true;
}

bool QorUtFile::SameFile(const std::wstring& a, const std::wstring& b, bool namesIfMissing) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (identity(a, &ia) && identity(b, &ib)) {
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    if (!namesIfMissing || !usable(a) || !usable(b)) return false;
    std::wstring fa, fb;
    if (win::FullWindowsPath(a, &fa) != ERROR_SUCCESS || win::FullWindowsPath(b, &fb) != ERROR_SUCCESS) {
        return false;
    }
    return win::EqualNoCase(fa, fb);
}

int64_t QorUtFile::GetTimestamp(const std::wstring& path) {
    if (!usable(path)) return 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return win::FileTimeToInt64(data.ftLastWriteTime);
}

bool QorUtFile::Open(const std::wstring& path, int mode) {
    Close();
    if (mode < 0 || mode > 2) return false;
    static constexpr win::TextFile::Mode kModes[] = {win::TextFile::Mode::Read,
                                                     win::TextFile::Mode::Write,
                                                     win::TextFile::Mode::Append};
    return file_.Open(path, kModes[mode]);
}

void QorUtFile::Close() { file_.Close(); }

wchar_t* QorUtFile::fgetws(wchar_t* buffer, int count, QorUtFile& file) {
    return file.file_.GetLine(buffer, count);
}

wint_t QorUtFile::fgetwc(QorUtFile& file) { return file.file_.GetChar(); }

size_t QorUtFile::fwrite(const void* data, size_t size, size_t count, QorUtFile& file) {
    if (data == nullptr || count == 0) return 0;
    if (size == sizeof(wchar_t)) {
        const auto* text = static_cast<const wchar_t*>(data);
        return file.file_.Write(std::wstring_view(text, count)) ? count : 0;
    }
    if (size == 1) return file.file_.WriteBytes(data, count) ? count : 0;
    return 0;
}
