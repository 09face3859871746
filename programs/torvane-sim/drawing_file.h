// A drawing held open as the host holds it.
//
// Promised behaviour:
// - Open for writing holds the drawing with read and write access, sharing reading only, and
//   creates its lock file beside it ("<name>.dwl", or ".DWL" when the drawing's extension is
//   upper case), held open for writing while sharing reading only. Another opener of the
//   system (the server's file layer, its lock-file monitor, another torvane-sim) therefore
//   finds the drawing busy and the lock file held.
// - A drawing that is read-only (the owner's write permission), held by another writer, or
//   whose lock file is held by another process, or asked for read-only, is opened for
//   reading, sharing reading and writing, without a lock file.
// - Close gives both up and deletes the lock file. A process that dies leaves the lock file
//   behind (its share locks go with it), as a crashed host does.
// - Save writes the drawing's bytes back in place (its time stamp changes); SaveCopy writes
//   them to another file.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace torvane {

class DrawingFile {
public:
    DrawingFile() = default;
    ~DrawingFile() { Close(); }
    DrawingFile(const DrawingFile&) = delete;
    DrawingFile& operator=(const DrawingFile&) = delete;

    // ERROR_SUCCESS or the error of the open (ERROR_FILE_NOT_FOUND, ...).
    DWORD Open(const std::wstring& path, bool readOnly);
    void Close();
    DWORD Save();
    DWORD SaveCopy(const std::wstring& target);

    bool IsOpen() const { return file_ != nullptr; }
    bool ReadOnly() const { return readOnly_; }
    const std::wstring& Path() const { return path_; }
    const std::wstring& LockPath() const { return lockPath_; }

    // The lock file of a drawing path.
    static std::wstring LockFileOf(const std::wstring& path);

private:
    DWORD ReadAll(std::string* bytes);

    HANDLE file_ = nullptr;
    HANDLE lock_ = nullptr;
    std::wstring path_;
    std::wstring lockPath_;
    bool readOnly_ = false;
};

}  // namespace torvane
