// QorWtLockMonitor: watches the drawing lock files (.DWL) of the projects' drawings and deletes
// each one that nobody holds open any more (a host that died leaves its lock files behind).
//
// Promised behaviour:
// - Acquire counts one holder; the holder that raises the count to 1 creates the monitor and
//   is told whether it could (a failed creation leaves the count where it was). Release counts
//   one holder less; the last one stops the monitor and deletes it. Get answers the monitor
//   (shared: valid while the caller holds it) or null.
// - AddFile lists a lock-file path; AddFiles lists the lock file of each drawing path (its
//   extension replaced by the given one, QorUtFile::AppendExtn) and answers whether the thread
//   could be woken. RemoveFile unlists the first path equal to the given one (exact compare).
//   All three do nothing after the stop, or when the lock is not taken within 60000 ms.
// - The thread runs only while files are listed. Each pass (3072 ms after the previous one, or
//   at once when woken) tries every listed file in order: one that opens for reading and
//   writing while denying write access is held by nobody and is deleted and unlisted; one that
//   does not open but exists stays; one that is gone is unlisted. A pass interrupted by a wake
//   or the stop leaves the list unchanged. When a pass leaves the list empty the thread ends,
//   deciding so under the lock, so a file added meanwhile starts a new thread.
// - Stop polls every 50 ms for the thread's end; after 60000 ms it stops waiting (the thread's
//   data outlives the monitor) and answers false.
//
// Thread-safe: every call may come from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QorWtLockMonitor {
public:
    static bool Acquire();
    static void Release();
    static std::shared_ptr<QorWtLockMonitor> Get();

    QorWtLockMonitor();
    virtual ~QorWtLockMonitor();
    QorWtLockMonitor(const QorWtLockMonitor&) = delete;
    QorWtLockMonitor& operator=(const QorWtLockMonitor&) = delete;

    void AddFile(const std::wstring& lockFilePath);
    bool AddFiles(const std::vector<std::wstring>& drawingPaths, const std::wstring& extension);
    void RemoveFile(const std::wstring& lockFilePath);
    bool Stop();

    // The listed paths in order (tests).
    std::vector<std::wstring> ListedFiles();
    bool ThreadRunning();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
