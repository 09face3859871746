// QorUtFileLocker: the drawing locks that the project server holds for its clients, one
// locker per process.
//
// How a lock shows to other processes (also in docs/file-locks.md): while a client holds a lock
// on a file, the server process holds that file open for reading, sharing reading only, with
// the share locks of platform/win/file.h. Every opener in any process that goes through the
// file layer and asks for write or delete access gets ERROR_SHARING_VIOLATION: a CAD host
// cannot open the drawing for editing, nobody can rename, replace or delete it. Openers that
// only read and share reading (checksums, the extraction, viewers) are not hindered. A file
// that is open for writing elsewhere cannot be locked. The locks end with the server process.
//
// Locks belong to a client id. A client locks a file once however often it asks; two clients
// may lock the same file, and it stays locked until both have given it up. Unlock(client)
// ends that client's locks only. A locked file is recognised by its identity (device and
// inode), so another spelling of its path unlocks it too.
//
// Thread-safe. GetFileLocker hands out shared ownership: a locker closed by
// CloseFileLocker while another thread still uses it ends when that use ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/win/types.h"

class QorUtFileLocker {
public:
    // Creates the process's locker when there is none; true when one exists afterwards.
    static bool InitFileLocker();
    // Drops the process's locker; its locks end when the last user lets go of it.
    static void CloseFileLocker();
    // The process's locker, or null before InitFileLocker and after CloseFileLocker.
    static std::shared_ptr<QorUtFileLocker> GetFileLocker();

    QorUtFileLocker() = default;
    ~QorUtFileLocker();  // ends every lock
    QorUtFileLocker(const QorUtFileLocker&) = delete;
    QorUtFileLocker& operator=(const QorUtFileLocker&) = delete;

    // lock true: takes the client's lock on the file; true when the client holds it
    // afterwards (also when it held it already), false when the file is missing, is a
    // folder, cannot be opened or is open for writing elsewhere. lock false: gives the
    // client's lock on the file up; true unless the path is unusable (empty or holding a
    // NUL); a file the client did not lock is not an error.
    bool Lock(DWORD client, const std::wstring& path, bool lock);
    // The list form: each path in order, taken (dolock not 0) or given up (0); `failed`
    // (when not null) receives the paths that did not succeed, in order. True when none
    // failed.
    bool Lock(DWORD client, const std::vector<std::wstring>& paths, short dolock,
              std::vector<std::wstring>* failed);
    // The form of the server's LockFiles: fileList is a BSTR, or a one-dimensional SAFEARRAY
    // of BSTRs or of VARIANTs holding BSTRs (also by reference); VT_EMPTY is an empty list.
    // `failed` (when not null) becomes a VT_ARRAY | VT_VARIANT of the paths that did not
    // succeed (empty when none). S_OK when all succeeded, S_FALSE when some failed,
    // E_INVALIDARG for another list type or a non-text element (then nothing is done),
    // E_OUTOFMEMORY when the failed list cannot be made.
    HRESULT Lock(DWORD client, const VARIANT& fileList, short dolock, VARIANT* failed);
    // Ends every lock of the client.
    void Unlock(DWORD client);
    // Whether the client holds at least one lock.
    bool Locked(DWORD client) const;

private:
    struct Held {
        std::wstring key;  // the full Windows path, upper case
        DWORD volume;
        DWORD indexHigh;
        DWORD indexLow;
        HANDLE handle;
    };

    mutable std::mutex mu_;
    std::map<DWORD, std::vector<Held>> locks_;  // guarded by mu_; no empty lists
};
