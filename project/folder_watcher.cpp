/*
 * Watches folders for file changes and reports them to a project object from a thread of its own.
 * AddFolder stops the running thread, adds or updates a folder, binds the folders to a fresh
 * completion port and starts a new thread. A completed read comes back with the folder's address
 * as its key; the thread walks the change records, or compares the folder with its last known
 * listing when records were lost, then starts the next read. Since the thread uses folders through
 * raw pointers without taking the lock, a folder may be changed or deleted only after Stop has
 * returned.
 */
#include "project/folder_watcher.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/process.h"
#include "project/global_table.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr DWORD kStopPollMs = 50;
constexpr DWORD kStopLimitMs = 30001;

}  // namespace

// ---- QorPrFileFilter ----

QorPrFileFilter::QorPrFileFilter(const std::wstring& pattern) {
    if (!pattern.empty()) Add(pattern);
}

void QorPrFileFilter::Add(const std::wstring& pattern) {
    // Patterns are kept upper-cased, so "*.dwg" after "*.DWG" is found as a duplicate and Match
    // converts only the name.
    std::wstring upper = win::ToUpper(pattern);
    if (upper == L"*.*") {
        patterns_.clear();
        return;
    }
    for (const std::wstring& p : patterns_) {
        if (p == upper) return;
    }
    patterns_.push_back(upper);
}

void QorPrFileFilter::Merge(const QorPrFileFilter& other) {
    for (const std::wstring& p : other.patterns_) {
        bool present = false;
        for (const std::wstring& q : patterns_) present = present || q == p;
        if (!present) patterns_.push_back(p);
    }
}

bool QorPrFileFilter::Match(const std::wstring& name) const {
    if (patterns_.empty()) return true;
    std::wstring upper = win::ToUpper(name);
    if (upper.empty()) return false;
    for (const std::wstring& p : patterns_) {
        if (!p.empty() && p[0] == L'*') {
            std::wstring rest = p.substr(1);
            // For "*.DWG" n is 4, and "PLAN.DWG" gives the tail ".DWG", a match. A name no longer
            // than n is compared whole, so "DWG" fails without a substr start below zero.
            size_t n = p.size() - 1;
            std::wstring tail = upper.size() > n ? upper.substr(upper.size() - n) : upper;
            if (tail == rest) return true;
        } else if (upper == p) {
            return true;
        }
    }
    return false;
}

// ---- QorPrWatchedFolder ----

QorPrWatchedFolder::QorPrWatchedFolder() {
    std::memset(buffer_, 0, sizeof(buffer_));
    std::memset(&overlapped_, 0, sizeof(overlapped_));
}

QorPrWatchedFolder::~QorPrWatchedFolder() { Close(); }

// Replaces only the handle and the path; filter_ and known stay, so Start can reopen a folder and
// keep its state. Start passes the folder's own Path(), which works because substr builds a new
// string before path_ is assigned.
bool QorPrWatchedFolder::Open(const std::wstring& path) {
    if (directory_ != INVALID_HANDLE_VALUE) {
        CloseHandle(directory_);
        directory_ = INVALID_HANDLE_VALUE;
    }
    bound = false;
    path_ = path.substr(0, MAX_PATH - 1);
    // Windows opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OVERLAPPED
    // lets its reads complete through a port.
    directory_ = CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                             nullptr);
    return directory_ != INVALID_HANDLE_VALUE;
}

bool QorPrWatchedFolder::Arm() {
    if (directory_ == INVALID_HANDLE_VALUE) return false;
    // This wipes the last batch, so the caller must be done with Buffer(). Once the read is
    // queued, buffer_ and overlapped_ must stay in place until it completes.
    std::memset(buffer_, 0, sizeof(buffer_));
    bytesReturned_ = 0;
    std::memset(&overlapped_, 0, sizeof(overlapped_));
    return ReadDirectoryChangesW(directory_, buffer_, kBufferSize, FALSE, kNotifyFilter,
                                 &bytesReturned_, &overlapped_, nullptr) != FALSE;
}

void QorPrWatchedFolder::Close() {
    if (directory_ != INVALID_HANDLE_VALUE) {
        CloseHandle(directory_);
        directory_ = INVALID_HANDLE_VALUE;
    }
    bound = false;
    filter_ = QorPrFileFilter();
}

std::wstring QorPrWatchedFolder::FullPath(const std::wstring& name) const {
    return path_ + L"\\" + name;
}

// The upper-cased keys let a file keep its key when only the case of its name changes. A folder
// that cannot be read gives an empty map, just like one without a matching file.
std::map<std::wstring, std::wstring> QorPrWatchedFolder::Look() {
    std::map<std::wstring, std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(FullPath(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring name(data.cFileName);
        if (filter_.Match(name)) names.emplace(win::ToUpper(name), name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// ---- QorPrFolderWatcher ----

QorPrFolderWatcher::QorPrFolderWatcher() = default;

QorPrFolderWatcher::~QorPrFolderWatcher() {
    if (project_ != nullptr) project_->Release();
    for (QorPrWatchedFolder* folder : folders_) delete folder;
}

bool QorPrFolderWatcher::AddFolder(const std::wstring& path, const QorPrFileFilter& filter) {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return false;
    if (!stopEvent_.IsValid()) stopEvent_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Stop();
    for (QorPrWatchedFolder* folder : folders_) {
        if (win::EqualNoCase(folder->Path(), path)) {
            folder->Filter().Merge(filter);
            // The merged filter may accept files that the old listing left out, so the listing is
            // taken again.
            folder->known = folder->Look();
            return Start();
        }
    }
    auto* folder = new QorPrWatchedFolder();
    if (!folder->Open(path)) {
        folder->Close();
        delete folder;
        if (!folders_.empty()) Start();  // the folders watched before go on
        return false;
    }
    folder->Filter().Merge(filter);
    folder->known = folder->Look();  // what a later overflow compares with
    // From here folders_ owns the folder, even if Start fails; RemoveAll deletes it.
    folders_.push_back(folder);
    return Start();
}

void QorPrFolderWatcher::RemoveAll() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    if (!lock.IsLocked()) return;
    Stop();
    for (QorPrWatchedFolder* folder : folders_) {
        folder->Close();
        delete folder;
    }
    folders_.clear();
    port_.Close();
}

bool QorPrFolderWatcher::Running() {
    QorWtMutexLock lock(lock_, kLockTimeoutMs);
    return thread_.IsValid() && WaitForSingleObject(thread_.Get(), 0) == WAIT_TIMEOUT;
}

bool QorPrFolderWatcher::Start() {
    lock_.AssertHeld();
    port_.Close();
    for (QorPrWatchedFolder* folder : folders_) {
        // A directory handle binds to one port for its life: a folder bound to the old port is
        // opened again to join the new one.
        if (folder->bound && !folder->Open(folder->Path())) continue;
        // The first folder passes no port and so creates one; later folders join it and get the
        // same handle back, so only the first result is attached. The folder's address as key is
        // never zero, which leaves key 0 for Stop.
        HANDLE port = CreateIoCompletionPort(folder->Directory(),
                                             port_.IsValid() ? port_.Get() : nullptr,
                                             reinterpret_cast<ULONG_PTR>(folder), 0);
        if (port == nullptr) continue;
        folder->bound = true;
        if (!port_.IsValid()) port_.Attach(port);
        folder->Arm();
    }
    if (!port_.IsValid()) return false;
    // Stop left the old stop event set, and a thread started with it would quit at its first
    // completion. Both events must exist before CreateThread, as the thread copies their handles.
    stopEvent_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    doneEvent_.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (thread_.IsValid()) return false;
    runFolders_ = folders_.size();
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (thread == nullptr) return false;
    thread_.Attach(thread);
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    return true;
}

void QorPrFolderWatcher::Stop() {
    if (stopEvent_.IsValid()) SetEvent(stopEvent_.Get());
    if (!thread_.IsValid()) return;
    if (port_.IsValid()) {
        // The empty packet with key 0 ends the thread's endless wait. A thread busy with a batch
        // finishes it first and leaves at the next packet it takes.
        PostQueuedCompletionStatus(port_.Get(), 0, 0, nullptr);
        // ThreadMain sets this manual-reset event on each of its paths, so the wait also ends when
        // the thread had already quit.
        WaitForSingleObject(doneEvent_.Get(), INFINITE);
    } else {
        uint64_t start = GetTickCount64();
        while (WaitForSingleObject(thread_.Get(), kStopPollMs) == WAIT_TIMEOUT) {
            if (GetTickCount64() - start >= kStopLimitMs) break;  // abandoned; it holds no folder
        }
    }
    thread_.Close();
}

DWORD WINAPI QorPrFolderWatcher::ThreadMain(LPVOID param) {
    auto* self = static_cast<QorPrFolderWatcher*>(param);
    HANDLE done = self->doneEvent_.Get();
    DWORD code = 0;
    if (self->projectCookie_ == 0 || self->project_ != nullptr) {
        code = 2;
    } else {
        com::ComPtr<IQorPrProject> project;
        if (FAILED(QorPrFetchGlobal(self->projectCookie_, &project)) || !project) {
            code = 2;
        } else {
            self->project_ = project.Detach();
            self->Run();
            self->project_->Release();
            self->project_ = nullptr;
        }
    }
    // This comes last: once the event is set, Stop returns and the watcher may be restarted or
    // destroyed, so self is not touched again. The next thread also relies on finding project_
    // null.
    SetEvent(done);
    return code;
}

void QorPrFolderWatcher::Run() {
    HANDLE port = port_.Get();
    HANDLE stop = stopEvent_.Get();
    // With two folders, a failed read takes the count from 2 to 1 and the loop goes on; a failure
    // of the other ends the thread.
    size_t watching = runFolders_;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
        // Tested before the key is used: after a stop, completions still queued are not handled,
        // and key 0 is no folder.
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 || key == 0) break;
        if (!ok) {
            if (overlapped == nullptr) break;  // the port failed
            // This folder's read failed (the folder was deleted, or the read cancelled): it is
            // no longer watched.
            if (--watching == 0) break;
            continue;
        }
        auto* folder = reinterpret_cast<QorPrWatchedFolder*>(key);
        SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
        if (bytes == 0)
            Rescan(folder);
        else
            HandleBatch(folder);
        SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
        // Arm clears the buffer, so it must follow the handling. After a success && skips the
        // decrement, so only a failed Arm counts the folder off.
        if (!folder->Arm() && --watching == 0) break;
    }
}

void QorPrFolderWatcher::HandleBatch(QorPrWatchedFolder* folder) {
    const BYTE* buffer = folder->Buffer();
    DWORD size = folder->BytesReturned();
    if (size > QorPrWatchedFolder::kBufferSize) size = QorPrWatchedFolder::kBufferSize;
    std::wstring oldPath;
    DWORD offset = 0;
    constexpr DWORD kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    while (offset + kHeader <= size) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        DWORD chars = record->FileNameLength / sizeof(WCHAR);
        // FileNameLength is in bytes and the name has no terminating zero: "A.DWG" has 10 bytes,
        // so 5 characters, and needs 22 with the 12-byte header. A record that would run past size
        // ends the walk.
        if (offset + kHeader + chars * sizeof(WCHAR) > size) break;
        std::wstring name(record->FileName, chars);
        // Each name is judged alone here: with "*.DWG", renaming A.TMP to A.DWG only adds A.DWG to
        // known, and the reverse only erases it.
        if (folder->Filter().Match(name)) {
            if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME)
                folder->known[win::ToUpper(name)] = name;
            else if (record->Action == FILE_ACTION_REMOVED ||
                     record->Action == FILE_ACTION_RENAMED_OLD_NAME)
                folder->known.erase(win::ToUpper(name));
        }
        switch (record->Action) {
            case FILE_ACTION_ADDED:
            case FILE_ACTION_REMOVED:
            case FILE_ACTION_MODIFIED:
                if (folder->Filter().Match(name)) {
                    com::Bstr full(folder->FullPath(name));
                    project_->OnFileChange(full.Get(), record->Action);
                }
                break;
            case FILE_ACTION_RENAMED_OLD_NAME:
                // A rename comes as two records, old name first, so the old path is kept until the
                // new name turns up.
                oldPath = folder->FullPath(name);
                break;
            case FILE_ACTION_RENAMED_NEW_NAME:
                if (folder->Filter().Match(oldPath) || folder->Filter().Match(name)) {
                    com::Bstr from(oldPath);
                    com::Bstr to(folder->FullPath(name));
                    project_->OnFileRename(from.Get(), to.Get());
                }
                break;
            default:
                break;
        }
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
    }
}

void QorPrFolderWatcher::Rescan(QorPrWatchedFolder* folder) {
    // The burst overflowed the buffer and its records are lost: every file that the filter
    // accepts is reported modified, so the project looks at each once more, and every file
    // known before that is gone now is reported removed.
    std::map<std::wstring, std::wstring> now = folder->Look();
    // If known held A and B and the folder now holds B and C, A is reported removed, then B and C
    // modified; C is not reported as added.
    for (const auto& [key, name] : folder->known) {
        if (now.count(key) != 0) continue;
        com::Bstr full(folder->FullPath(name));
        project_->OnFileChange(full.Get(), FILE_ACTION_REMOVED);
    }
    for (const auto& [key, name] : now) {
        com::Bstr full(folder->FullPath(name));
        project_->OnFileChange(full.Get(), FILE_ACTION_MODIFIED);
    }
    folder->known = std::move(now);
}
