// QorPrFileTable: the project's table of its drawings, a hash table from the drawing's path
// (the Windows form, upper-cased) to its QorPrFileEntry.
//
// Promised behaviour:
// - At least 100 buckets (construction with fewer gives 100); the count is fixed until Clear,
//   which leaves none; the next Insert or Rename makes 100 again.
// - The bucket of a key is QorPrDbHandleTable::Hash(key) over the key as given, while keys
//   compare without regard to case (_wcsicmp): lookups rely on the callers' upper-cased keys.
//   An entry is matched by its drawing's path, not by a copy of the key.
// - Insert makes a drawing without project (QorPrFile constructor and Init), sets its path
//   and appends a new entry to the path's bucket; null and nothing added when either cannot be
//   made. Duplicates are not looked for.
// - Find answers the first entry of the path (null when none); Unlink takes the first entry
//   of the path (and of `file` when given) out of its bucket; Delete also frees the entry and
//   answers the drawing, which the caller then owns; Rename moves the entry, unchanged, to the
//   bucket of the new path (the caller changes the drawing's own path).
// - Passes (CountUpToDate, GetIds, QueueAll, CancelAll, Clear) visit the buckets in index order
//   and each bucket in insertion order, and skip entries without a drawing.
//
// Threads: no lock of its own. REQUIRES: the owner's state lock around every call; the
// entries' fields are read and written under the same lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QorPrFile;
class QorPrFileTaskQueue;

struct QorPrFileEntry {
    QorPrFile* file = nullptr;        // owned
    bool blocked = false;             // a client blocked the drawing, or a rename is under way
    std::wstring pendingNewName;      // a rename that waits for the drawing to take it
    std::wstring pendingWorkingCopy;  // a working copy that waits for state 9
    uint32_t fileId = 0;              // DWGIX as last given
    int32_t pendingState = 19;        // a state that waits while the reader holds the drawing
    bool upToDate = false;            // idle with nothing pending; cleared by every post
};

class QorPrFileTable {
public:
    static constexpr size_t kMinBuckets = 100;

    explicit QorPrFileTable(size_t buckets);
    ~QorPrFileTable();
    QorPrFileTable(const QorPrFileTable&) = delete;
    QorPrFileTable& operator=(const QorPrFileTable&) = delete;

    QorPrFile* Insert(const std::wstring& path);
    QorPrFileEntry* Find(const std::wstring& path) const;
    QorPrFile* Unlink(const std::wstring& path, QorPrFileEntry*& entry, QorPrFile* file = nullptr);
    QorPrFile* Delete(const std::wstring& path, QorPrFile* file = nullptr);
    QorPrFile* Rename(const std::wstring& oldPath, const std::wstring& newPath);

    // total: entries with a drawing; upToDate: those marked up to date. True when equal.
    bool CountUpToDate(uint32_t& total, uint32_t& upToDate) const;
    void GetIds(std::vector<uint32_t>& ids) const;
    void QueueAll(QorPrFileTaskQueue& queue, int32_t state) const;
    // Every drawing, in pass order (for a cancel outside the table's pass).
    std::vector<QorPrFile*> Drawings() const;
    // Drops the drawings' queued extractions (waiting while the reader holds one) and cancels
    // them; the entries stay.
    void CancelAll();
    // Releases every drawing, frees the entries and leaves no bucket.
    void Clear();

    size_t BucketCount() const { return buckets_.size(); }
    // The bucket index of path's entry, or -1 (tests).
    long BucketOf(const std::wstring& path) const;

private:
    void EnsureBuckets();
    std::vector<QorPrFileEntry*>* BucketFor(const std::wstring& path);
    const std::vector<QorPrFileEntry*>* BucketFor(const std::wstring& path) const;

    std::vector<std::vector<QorPrFileEntry*>> buckets_;  // entries owned
};
