/*
 * Keeps drawings in chained buckets: the hash of a path picks the bucket, and a case-blind
 * comparison with the drawing's own path picks the entry. Insert, Find, Unlink and Rename reach
 * their bucket through BucketFor, which has none to give once Clear has run, so the two that add
 * entries call EnsureBuckets first. Delete and Rename both build on Unlink and differ in what they
 * do with the entry it hands over. QueueAll and CancelAll work from the pointer list that Drawings
 * collects.
 */
#include "project/file_table.h"

#include <memory>

#include "platform/win/crt.h"
#include "project/db/db_handle_table.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/file_task_queue.h"

namespace {

// An entry without a drawing matches no path, so Find and Unlink pass over it.
bool SamePath(const QorPrFileEntry* entry, const std::wstring& path) {
    return entry->file != nullptr && _wcsicmp(entry->file->GetPath().c_str(), path.c_str()) == 0;
}

}  // namespace

QorPrFileTable::QorPrFileTable(size_t buckets)
    : buckets_(buckets < kMinBuckets ? kMinBuckets : buckets) {}

QorPrFileTable::~QorPrFileTable() { Clear(); }

void QorPrFileTable::EnsureBuckets() {
    if (buckets_.empty()) buckets_.resize(kMinBuckets);
}

std::vector<QorPrFileEntry*>* QorPrFileTable::BucketFor(const std::wstring& path) {
    // After Clear the bucket count is 0, which leaves Hash no index to choose.
    if (buckets_.empty()) return nullptr;
    return &buckets_[QorPrDbHandleTable::Hash(path, buckets_.size())];
}

const std::vector<QorPrFileEntry*>* QorPrFileTable::BucketFor(const std::wstring& path) const {
    if (buckets_.empty()) return nullptr;
    return &buckets_[QorPrDbHandleTable::Hash(path, buckets_.size())];
}

QorPrFile* QorPrFileTable::Insert(const std::wstring& path) {
    EnsureBuckets();
    std::unique_ptr<QorPrFile> drawing(new (std::nothrow) QorPrFile(nullptr));
    if (!drawing || !drawing->Init()) return nullptr;
    std::unique_ptr<QorPrFileEntry> entry(new (std::nothrow) QorPrFileEntry());
    if (!entry) return nullptr;
    // Lookups compare against this path, so it has to be set for the entry to be found.
    drawing->SetPath(path);
    entry->file = drawing.release();
    BucketFor(path)->push_back(entry.get());
    return entry.release()->file;
}

QorPrFileEntry* QorPrFileTable::Find(const std::wstring& path) const {
    const std::vector<QorPrFileEntry*>* bucket = BucketFor(path);
    if (bucket == nullptr) return nullptr;
    for (QorPrFileEntry* entry : *bucket) {
        if (SamePath(entry, path)) return entry;
    }
    return nullptr;
}

QorPrFile* QorPrFileTable::Unlink(const std::wstring& path, QorPrFileEntry*& entry, QorPrFile* file) {
    entry = nullptr;
    std::vector<QorPrFileEntry*>* bucket = BucketFor(path);
    if (bucket == nullptr) return nullptr;
    for (auto it = bucket->begin(); it != bucket->end(); ++it) {
        if (!SamePath(*it, path) || (file != nullptr && (*it)->file != file)) continue;
        // The pointer is copied out first because erase invalidates the iterator. With two entries
        // of one path, passing the second one's drawing as `file` skips the first and unlinks the
        // second.
        entry = *it;
        bucket->erase(it);
        return entry->file;
    }
    return nullptr;
}

QorPrFile* QorPrFileTable::Delete(const std::wstring& path, QorPrFile* file) {
    QorPrFileEntry* entry = nullptr;
    QorPrFile* drawing = Unlink(path, entry, file);
    // Frees just the entry: its `file` is a raw pointer, so the drawing lives on. When nothing
    // matched, entry is null and the delete does nothing.
    delete entry;
    return drawing;
}

QorPrFile* QorPrFileTable::Rename(const std::wstring& oldPath, const std::wstring& newPath) {
    QorPrFileEntry* entry = nullptr;
    QorPrFile* drawing = Unlink(oldPath, entry, nullptr);
    if (entry == nullptr) return nullptr;
    EnsureBuckets();
    // Until the drawing's own path is changed too, a Find of newPath reaches this bucket but fails
    // the comparison with the old path.
    BucketFor(newPath)->push_back(entry);
    return drawing;
}

bool QorPrFileTable::CountUpToDate(uint32_t& total, uint32_t& upToDate) const {
    total = 0;
    upToDate = 0;
    for (const auto& bucket : buckets_) {
        for (const QorPrFileEntry* entry : bucket) {
            if (entry->file == nullptr) continue;
            ++total;
            if (entry->upToDate) ++upToDate;
        }
    }
    // An empty table gives 0 == 0 and so true; three drawings with two marked give 3 and 2, and so
    // false.
    return total == upToDate;
}

// Appends to ids without clearing it, so what the caller already had there stays in front.
void QorPrFileTable::GetIds(std::vector<uint32_t>& ids) const {
    for (const auto& bucket : buckets_) {
        for (const QorPrFileEntry* entry : bucket) {
            if (entry->file != nullptr) ids.push_back(entry->fileId);
        }
    }
}

void QorPrFileTable::QueueAll(QorPrFileTaskQueue& queue, int32_t state) const {
    for (QorPrFile* drawing : Drawings()) queue.Push(drawing, state);
}

std::vector<QorPrFile*> QorPrFileTable::Drawings() const {
    std::vector<QorPrFile*> drawings;
    for (const auto& bucket : buckets_) {
        for (const QorPrFileEntry* entry : bucket) {
            if (entry->file != nullptr) drawings.push_back(entry->file);
        }
    }
    return drawings;
}

void QorPrFileTable::CancelAll() {
    std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get();
    for (QorPrFile* drawing : Drawings()) {
        if (extract) extract->RemoveFile(drawing);
        drawing->Cancel();
    }
}

void QorPrFileTable::Clear() {
    for (auto& bucket : buckets_) {
        for (QorPrFileEntry* entry : bucket) {
            if (entry->file != nullptr) entry->file->Release();
            delete entry;
        }
    }
    buckets_.clear();
}

long QorPrFileTable::BucketOf(const std::wstring& path) const {
    if (Find(path) == nullptr) return -1;
    // Find succeeded, so there is at least one bucket and the count passed to Hash is not 0.
    return static_cast<long>(QorPrDbHandleTable::Hash(path, buckets_.size()));
}
