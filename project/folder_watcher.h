// Folder watching: QorPrFileFilter (file-name patterns), QorPrWatchedFolder (one directory
// read asynchronously) and QorPrFolderWatcher (a thread that hands a folder's changes to the
// project's IQorPrProject: OnFileChange and OnFileRename).
//
// Promised behaviour:
// - QorPrFileFilter: upper-case patterns, each once, in the order added; "*.*" empties the list;
//   an empty list accepts every name. "*REST" accepts a name ending in REST, any other pattern
//   exactly that name; names compare upper-cased; an empty name is never accepted.
// - QorPrWatchedFolder: one folder (not its subfolders), file-name, size and last-write
//   changes (0x19), read into a 4096-byte buffer through the watcher's completion port.
// - QorPrFolderWatcher: SetProjectCookie, then AddFolder(path, filter) opens the folder and
//   (re)starts the thread, which fetches the project from the Global Interface Table by the
//   cookie (no cookie, no table or no project: it ends at once). For each batch of records it
//   raises the process priority class to above normal, reports actions 1 to 3 through
//   OnFileChange(folder\name, action) when the filter accepts the name, and a rename (4 then
//   5) through OnFileRename(old, new) when the filter accepts either name, and then sets the
//   class to below normal and reads again. A read that overflowed (0 bytes) loses the records
//   of that burst: the folder is read again and every file in it that the filter accepts is
//   reported modified, so the project looks at each drawing once more; a file the folder held
//   before (by the last look or the records since) that is gone is reported removed, so a
//   drawing deleted or renamed away in the burst is not missed. A folder that can no
//   longer be read (deleted) ends its watching.
// - Stop wakes the thread through its port and waits for it; RemoveAll stops and forgets every
//   folder. Errors of the project's methods are ignored.
//
// Threads: the lock serialises AddFolder and RemoveAll; the thread reads the folders only
// through its completion keys, while the watcher is started.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/win/change_notify.h"
#include "worker/primitives.h"

class QorPrFileFilter {
public:
    explicit QorPrFileFilter(const std::wstring& pattern = std::wstring());

    void Add(const std::wstring& pattern);
    void Merge(const QorPrFileFilter& other);
    bool Match(const std::wstring& name) const;
    const std::vector<std::wstring>& Patterns() const { return patterns_; }

private:
    std::vector<std::wstring> patterns_;
};

class QorPrWatchedFolder {
public:
    static constexpr DWORD kBufferSize = 4096;
    static constexpr DWORD kNotifyFilter = 0x19;

    QorPrWatchedFolder();
    ~QorPrWatchedFolder();
    QorPrWatchedFolder(const QorPrWatchedFolder&) = delete;
    QorPrWatchedFolder& operator=(const QorPrWatchedFolder&) = delete;

    // Closes an open directory and opens path. True when a handle was obtained.
    bool Open(const std::wstring& path);
    // Starts one asynchronous read of changes. REQUIRES: the directory is bound to a port.
    bool Arm();
    void Close();
    std::wstring FullPath(const std::wstring& name) const;

    HANDLE Directory() const { return directory_; }
    const std::wstring& Path() const { return path_; }
    QorPrFileFilter& Filter() { return filter_; }
    const BYTE* Buffer() const { return buffer_; }
    DWORD BytesReturned() const { return bytesReturned_; }
    // Whether the open handle was bound to a port (a handle binds once for its life).
    bool bound = false;
    // The files the filter accepts that the folder holds, as far as the watcher knows (its
    // last look and the records since): upper-cased name -> name as seen. The watcher's thread
    // only, or its starter while the thread is stopped.
    std::map<std::wstring, std::wstring> known;
    // The files the filter accepts that the folder holds now (a look at the folder).
    std::map<std::wstring, std::wstring> Look();

private:
    HANDLE directory_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    alignas(DWORD) BYTE buffer_[kBufferSize];
    DWORD bytesReturned_ = 0;
    OVERLAPPED overlapped_;
    QorPrFileFilter filter_;
};

class QorPrFolderWatcher {
public:
    QorPrFolderWatcher();
    ~QorPrFolderWatcher();  // REQUIRES: RemoveAll was called
    QorPrFolderWatcher(const QorPrFolderWatcher&) = delete;
    QorPrFolderWatcher& operator=(const QorPrFolderWatcher&) = delete;

    void SetProjectCookie(DWORD cookie) { projectCookie_ = cookie; }
    bool AddFolder(const std::wstring& path, const QorPrFileFilter& filter);
    void RemoveAll();
    // Whether the thread runs (tests).
    bool Running();

private:
    // REQUIRES: lock_ held.
    bool Start() QOR_REQUIRES(lock_);
    void Stop();
    static DWORD WINAPI ThreadMain(LPVOID param);
    void Run();
    void HandleBatch(QorPrWatchedFolder* folder);
    void Rescan(QorPrWatchedFolder* folder);

    QorWtMutex lock_{"QorPrFolderWatcher::lock_"};
    QorWtHandle port_{INVALID_HANDLE_VALUE};
    QorWtHandle stopEvent_{INVALID_HANDLE_VALUE};
    QorWtHandle doneEvent_{INVALID_HANDLE_VALUE};
    QorWtHandle thread_{INVALID_HANDLE_VALUE};
    std::vector<QorPrWatchedFolder*> folders_ QOR_GUARDED_BY(lock_);  // owned
    // folders_.size() for the thread: written by Start before it starts the thread, which
    // stops before folders_ changes.
    size_t runFolders_ = 0;
    DWORD projectCookie_ = 0;
    IQorPrProject* project_ = nullptr;  // the thread's; fetched when it starts, released when it ends
};
