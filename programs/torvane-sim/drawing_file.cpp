/*
 * Holds a drawing through a Win32 handle, with a lock file that tells other programs it is in use.
 * Open tries for write access first and may fall back to reading; readOnly_ keeps the outcome, and
 * Save checks it. Save and SaveCopy both load the whole drawing into memory through ReadAll, so
 * they need the handle that Open leaves in file_.
 */
#include "programs/torvane-sim/drawing_file.h"

#include <cwctype>
#include <string>

#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"

namespace torvane {

std::wstring DrawingFile::LockFileOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    size_t dot = path.find_last_of(L'.');
    // A dot before the last slash belongs to a folder. In C:\a.b\plan the dot is at 4 and the
    // slash at 6, so .dwl is appended.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path + L".dwl";
    std::wstring ext = path.substr(dot + 1);
    // Only the first letter of the extension decides: plan.Dwg gives plan.DWL.
    bool upper = !ext.empty() && iswupper(ext[0]);
    return path.substr(0, dot) + (upper ? L".DWL" : L".dwl");
}

DWORD DrawingFile::Open(const std::wstring& path, bool readOnly) {
    // The earlier drawing is given up even if the new one then fails to open.
    Close();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    bool writable = !readOnly && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    if (writable) {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION) return GetLastError();
            writable = false;  // another host has it: read-only
        } else {
            std::wstring lockPath = LockFileOf(path);
            // CREATE_ALWAYS replaces a lock file left by a process that died; one that is still
            // held makes this open fail.
            HANDLE lock = CreateFileW(lockPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
            if (lock == INVALID_HANDLE_VALUE) {
                // Kept open, this handle would go on shutting out other writers while the object
                // only reads.
                CloseHandle(f);
                writable = false;  // its lock file is held elsewhere
            } else {
                std::string who =
                    win::ToUtf8(win::FormatW(L"torvane-sim\r\n%u\r\n", GetCurrentProcessId()));
                DWORD written = 0;
                WriteFile(lock, who.data(), static_cast<DWORD>(who.size()), &written, nullptr);
                file_ = f;
                lock_ = lock;
                lockPath_ = lockPath;
            }
        }
    }
    if (!writable) {
        // Without FILE_SHARE_WRITE this open would fail while another process holds the drawing
        // for writing.
        HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return GetLastError();
        file_ = f;
    }
    path_ = path;
    readOnly_ = !writable;
    return ERROR_SUCCESS;
}

void DrawingFile::Close() {
    if (file_ != nullptr) CloseHandle(file_);
    file_ = nullptr;
    if (lock_ != nullptr) {
        // The handle does not share deletion, so it must be closed before the file can be deleted.
        CloseHandle(lock_);
        DeleteFileW(lockPath_.c_str());
    }
    lock_ = nullptr;
    lockPath_.clear();
}

DWORD DrawingFile::ReadAll(std::string* bytes) {
    // Earlier reads and writes leave the file pointer elsewhere, so each read starts with a
    // rewind.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN)) return GetLastError();
    bytes->clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer, sizeof(buffer), &got, nullptr)) return GetLastError();
        if (got == 0) return ERROR_SUCCESS;
        bytes->append(buffer, got);
    }
}

DWORD DrawingFile::Save() {
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    if (readOnly_) return ERROR_ACCESS_DENIED;
    std::string bytes;
    if (DWORD err = ReadAll(&bytes)) return err;
    LARGE_INTEGER zero{};
    DWORD written = 0;
    // ReadAll leaves the pointer at the end; without this rewind a 100-byte drawing would grow to
    // 200 bytes.
    if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN) ||
        !WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        !SetEndOfFile(file_) || !FlushFileBuffers(file_))
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD DrawingFile::SaveCopy(const std::wstring& target) {
    if (file_ == nullptr) return ERROR_INVALID_HANDLE;
    std::string bytes;
    if (DWORD err = ReadAll(&bytes)) return err;
    HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    bool ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              FlushFileBuffers(out);
    // The error is taken before CloseHandle, which could change it.
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(out);
    return err;
}

}  // namespace torvane
