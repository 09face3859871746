// QorPrProjectImpl: the folder notifications, the folder scan and the services the drawings,
// the queues and the file-timer window call.
#include "libs/fenwold/ut_file.h"
#include "platform/win/crt.h"
#include "platform/win/sync.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/file_wnd.h"
#include "project/project_impl.h"
#include "worker/lock_monitor.h"

// ---- Folder notifications ----

void QorPrProjectImpl::OnFileAdded(const std::wstring& name) {
    std::wstring upper = win::ToUpper(name);
    if (IsDrawingName(upper) || !IsLockFileName(upper)) return;  // drawings are added by clients
    if (std::shared_ptr<QorWtLockMonitor> monitor = QorWtLockMonitor::Get())
        monitor->AddFile(upper);
}

void QorPrProjectImpl::OnFileModified(const std::wstring& name) {
    std::wstring upper = win::ToUpper(name);
    if (!IsDrawingName(upper)) return;
    QorPrFileWnd::Guard section = QorPrFileWnd::Lock();  // before the state lock
    if (!section) return;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || closing_.load()) return;
    QorPrFileEntry* entry = s->table.Find(upper);
    if (entry == nullptr || entry->file == nullptr || entry->blocked) return;
    entry->pendingNewName.clear();
    QorPrFileWnd::SetTimer(this, entry->file, kChangeDelayMs, QorPrFile::CheckCrc);
}

void QorPrProjectImpl::OnFileRemoved(const std::wstring& name) {
    std::wstring upper = win::ToUpper(name);
    if (!IsDrawingName(upper)) {
        if (!IsLockFileName(upper)) return;
        if (std::shared_ptr<QorWtLockMonitor> monitor = QorWtLockMonitor::Get())
            monitor->RemoveFile(upper);
        return;
    }
    QorPrFileWnd::Guard section = QorPrFileWnd::Lock();  // before the state lock
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || closing_.load()) return;
    QorPrFileEntry* entry = s->table.Find(upper);
    if (entry == nullptr || entry->file == nullptr) return;
    if (section && ArmRemovalProbeLocked(upper, entry->fileId)) return;
    DropEntry(upper, QOR_PM_ERR_DRAWING_LEFT);
}

bool QorPrProjectImpl::ArmRemovalProbeLocked(const std::wstring& key, uint32_t fileId) {
    state_.AssertHeld();
    QorPrFileWnd::AssertSectionHeld();
    // A probe looks again after the delay: a drawing saved anew meanwhile stays.
    auto* probe = new (std::nothrow) QorPrFile(this);
    if (probe != nullptr && probe->Init()) {
        probe->SetPath(key);
        probe->SetDwgIx(fileId);
        if (QorPrFileWnd::SetTimer(this, probe, kRemovalDelayMs, QorPrFile::ConfirmRemoved))
            return true;
    }
    delete probe;
    return false;
}

void QorPrProjectImpl::OnFileRename(const std::wstring& oldName, const std::wstring& newName) {
    std::wstring oldUpper = win::ToUpper(oldName);
    std::wstring newUpper = win::ToUpper(newName);
    if (oldUpper == newUpper) return;
    QorPrFileWnd::Guard section = QorPrFileWnd::Lock();  // before the state lock
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || closing_.load()) return;
    bool oldIsDrawing = IsDrawingName(oldUpper);
    bool newIsDrawing = IsDrawingName(newUpper);
    if (!oldIsDrawing) {
        if (!newIsDrawing) return;
        // A file saved under a temporary name and renamed to the drawing.
        QorPrFileEntry* entry = s->table.Find(newUpper);
        if (entry == nullptr || entry->file == nullptr || entry->blocked) return;
        entry->pendingNewName.clear();
        PostFileStateLocked(entry->file, QorPrFile::CheckCrc);
        return;
    }
    QorPrFileEntry* entry = s->table.Find(oldUpper);
    if (entry == nullptr || entry->file == nullptr || entry->blocked) return;
    if (!newIsDrawing) {
        // Moved aside (as a host does when it saves): taken when the drawing is next idle. A
        // drawing that is not back by the probe's look has left the project's folders.
        entry->pendingNewName = newName;
        if (section) ArmRemovalProbeLocked(oldUpper, entry->fileId);
        return;
    }
    QorPrFileEntry* other = s->table.Find(newUpper);
    if (other != nullptr && other->file != nullptr) {
        ReportError(QOR_PM_ERR_RENAME_TAKEN, newUpper.c_str());
        PostFileStateLocked(other->file, QorPrFile::CheckCrc);
    }
    DropEntry(oldUpper, QOR_PM_ERR_DRAWING_LEFT);
}

void QorPrProjectImpl::ScanFolders() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || closing_.load()) return;
    QorPrFileFilter filter(L"*.DWG");
    filter.Add(L"*.DWL");
    for (const std::wstring& folder : s->foldersToWatch) {
        bool watched = false;
        for (const std::wstring& w : s->watchedFolders) watched = watched || w == folder;
        if (watched) continue;
        auto* watcher = new QorPrFolderWatcher();
        watcher->SetProjectCookie(ownCookie_.load());
        watcher->AddFolder(folder, filter);
        s->watchers.push_back(watcher);
        s->watchedFolders.push_back(folder);
    }
    s->foldersToWatch.clear();
}

// ---- Services ----

void QorPrProjectImpl::PostFileState(QorPrFile* drawing, int32_t state) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    PostFileStateLocked(drawing, state, false);
}

void QorPrProjectImpl::PostExtractionResult(QorPrFile* drawing, int32_t state) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    PostFileStateLocked(drawing, state, true);
}

void QorPrProjectImpl::PostFileStateLocked(QorPrFile* drawing, int32_t state, bool keepPending) {
    State* const s = &state_.Held();
    QorPrFileEntry* entry = drawing->GetPath().empty() ? nullptr : s->table.Find(drawing->GetPath());
    if (entry != nullptr && entry->file == drawing) {
        entry->upToDate = false;
        std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get();
        // A drawing in 15 is the reader's (or about to be: StartExtract sets 15 before it
        // queues the drawing), so a post waits as pending; only the reader's own result goes
        // through.
        const bool reading = !keepPending && drawing->GetState() == QorPrFile::WaitExtract;
        if (reading || (extract && extract->IsBusyWith(drawing))) {
            if (state < entry->pendingState) entry->pendingState = state;
            return;
        }
        if (!keepPending) entry->pendingState = QorPrFile::NoPendingState;
    } else {
        s->orphans.insert(drawing);  // its last step deletes it, or Close does
    }
    PushState(drawing, state);
}

bool QorPrProjectImpl::QueueExtraction(QorPrFile* drawing) {
    std::function<void(QorPrFile*)> hook;
    {
        win::CheckedLock lock(hookMutex_);
        hook = queueExtractionHook_;
    }
    if (hook) hook(drawing);
    std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get();
    return extract && extract->Push(this, drawing, QorPrFile::Write);
}

bool QorPrProjectImpl::TakePendingState(QorPrFile* drawing) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return true;
    QorPrFileEntry* entry = s->table.Find(drawing->GetPath());
    if (entry == nullptr || entry->file != drawing) return true;
    int32_t pending = entry->pendingState;
    if (pending == QorPrFile::NoPendingState || pending == drawing->GetState()) return true;
    PostFileStateLocked(drawing, pending, false);
    return false;
}

bool QorPrProjectImpl::TakePendingNewName(QorPrFile* drawing) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    QorPrFileEntry* entry = s->table.Find(drawing->GetPath());
    if (entry == nullptr || entry->file != drawing || entry->pendingNewName.empty()) return false;
    drawing->SetNewName(entry->pendingNewName);
    entry->pendingNewName.clear();
    return true;
}

bool QorPrProjectImpl::TakePendingWorkingCopy(QorPrFile* drawing) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    QorPrFileEntry* entry = s->table.Find(drawing->GetPath());
    if (entry == nullptr || entry->file != drawing || entry->pendingWorkingCopy.empty())
        return false;
    drawing->SetWorkingCopy(entry->pendingWorkingCopy);
    entry->pendingWorkingCopy.clear();
    return true;
}

void QorPrProjectImpl::MarkUpToDate(QorPrFile* drawing) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    QorPrFileEntry* entry = s->table.Find(drawing->GetPath());
    if (entry != nullptr && entry->file == drawing) entry->upToDate = true;
}

void QorPrProjectImpl::SetEntryFileId(QorPrFile* drawing, uint32_t id) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    QorPrFileEntry* entry = s->table.Find(drawing->GetPath());
    if (entry != nullptr) entry->fileId = id;
}

void QorPrProjectImpl::RenameEntry(QorPrFile* drawing, const std::wstring& oldPath,
                                   const std::wstring& newPath) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    QorPrFileEntry* entry = s->table.Find(oldPath);
    if (entry != nullptr && entry->file == drawing) {
        s->renames.erase(newPath);
        entry->blocked = false;
        s->table.Rename(oldPath, newPath);
    }
    // Under the state lock: the table's lookups read the path under it.
    drawing->SetPathLocked(newPath);
}

void QorPrProjectImpl::RemoveFileObject(QorPrFile* drawing) {
    QorPrFileWnd::Guard section = QorPrFileWnd::Lock();  // before the state lock
    auto s = state_.wlock(kLockTimeoutMs);
    if (s) {
        if (!drawing->GetPath().empty()) s->table.Delete(drawing->GetPath(), drawing);
        s->orphans.erase(drawing);
    }
    CancelFileWork(drawing);
    QorPrFileWnd::CancelTimer(drawing);
}

void QorPrProjectImpl::FileError(QorPrFile* drawing, int32_t code) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return;
    std::wstring path = drawing->GetPath();
    uint32_t dwgIx = drawing->GetDwgIx();
    // A drawing moved aside leaves for that move (132), whichever step finds its file gone
    // first: its own pass may look before the removal probe does, and the bin keeps the
    // first code it is given.
    const QorPrFileEntry* moved = s->table.Find(path);
    if (moved != nullptr && !moved->pendingNewName.empty()) code = QOR_PM_ERR_DRAWING_LEFT;
    QorPrFile* real = s->table.Delete(path);  // for a probe, the drawing it stands for
    if (real == nullptr) return;
    CancelFileWork(real);
    PostFileStateLocked(real, QorPrFile::RemoveRows);
    recycleBin_.Add(path, dwgIx, code);
}

void QorPrProjectImpl::CancelFileWork(QorPrFile* drawing) {
    if (std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get())
        extract->RemoveFile(drawing);
    taskQueue_.RemoveFile(drawing);
}
