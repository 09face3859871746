// QorPrProjectImpl: names, adding and removing drawings, renames, client checks, the error
// report and Close. See project_impl.h for the states, invariants and lock order.
#include "project/project_impl.h"

#include "libs/fenwold/ut_file.h"
#include "platform/com/safearray.h"
#include "platform/win/crt.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/sync.h"
#include "project/extract_queue.h"
#include "project/file.h"
#include "project/file_wnd.h"
#include "project/global_table.h"
#include "worker/lock_monitor.h"

namespace {

// Every project of the process, for the questions that concern all of them. A project is in
// the set from its construction to the start of its destruction; a caller holding the mutex
// may use any project in it.
win::CheckedMutex g_projectsMutex{"g_projectsMutex"};
std::set<QorPrProjectImpl*> g_projects QOR_GUARDED_BY(g_projectsMutex);

// The length test comes before the subtraction: with "A.DWG" and ".DWG" the tail starts at 5 - 4 =
// 1, but for a name shorter than the suffix the unsigned difference would wrap and substr would
// throw.
bool EndsWithNoCase(const std::wstring& name, const wchar_t* suffix) {
    size_t n = wcslen(suffix);
    return name.size() >= n &&
           win::EqualNoCase(std::wstring_view(name).substr(name.size() - n), suffix);
}

// Compares exactly, case included. The folder lists it searches are filled from key forms, which
// are upper-cased already, so one folder does not show up in two spellings of case.
bool Contains(const std::vector<std::wstring>& list, const std::wstring& value) {
    for (const std::wstring& item : list) {
        if (item == value) return true;
    }
    return false;
}

// The number of elements of an array VARIANT of VARIANTs (dimension 1), or -1 when it is not
// one.
long VariantArrayLength(const VARIANT& v, LONG* lower) {
    // The type must match exactly, so an array passed by reference or an array of BSTRs gives -1
    // as well. Callers go on to read elements as VARIANTs, which would misread other element
    // types.
    if (v.vt != (VT_ARRAY | VT_VARIANT) || v.parray == nullptr || SafeArrayGetDim(v.parray) < 1)
        return -1;
    LONG lb = 0, ub = -1;
    if (FAILED(SafeArrayGetLBound(v.parray, 1, &lb)) || FAILED(SafeArrayGetUBound(v.parray, 1, &ub)))
        return -1;
    *lower = lb;
    // An empty array has an upper bound one below its lower bound and gives 0, which callers
    // accept as an empty list. Bounds 1 to 3 give 3 - 1 + 1 = 3.
    return ub - lb + 1;
}

// Why the file layer refuses a drawing's name, or null when it takes it.
const wchar_t* RefusedNameReason(const std::wstring& key) {
    // The mapped path is thrown away; just the result code counts. The texts returned are
    // literals, so callers may keep the pointer without owning it.
    std::string linuxPath;
    switch (win::MapPathToLinux(key, &linuxPath)) {
        case ERROR_SUCCESS:
            return nullptr;
        case ERROR_INVALID_NAME:
            return L"The name is refused: drawing names may not hold a control character (such as a "
                   L"tab) nor one of < > : \" | ? *.";
        case ERROR_FILENAME_EXCED_RANGE:
            return L"The name is refused: it is too long (a name may have 255 bytes, a path 4095).";
        case ERROR_INVALID_DRIVE:
            return L"The name is refused: its drive is not known.";
        case ERROR_BAD_NETPATH:
            return L"The name is refused: network paths are not supported.";
        default:
            return L"The name is refused: it names no file.";
    }
}

// Takes a position counted from 0 and shifts it by the array's lower bound: position 0 of an array
// starting at 1 reads index 1. The caller's loop passes the same variant on each turn, so it is
// cleared first and a fetch does not write over a string still held from the turn before.
bool ElementAt(const VARIANT& array, LONG lower, long i, com::Variant* out) {
    LONG index = lower + static_cast<LONG>(i);
    VariantClear(out);
    return SUCCEEDED(SafeArrayGetElement(array.parray, &index, static_cast<VARIANT*>(out)));
}

}  // namespace

QorPrProjectImpl::QorPrProjectImpl() : binOwner_(this), recycleBin_(&binOwner_) {
    win::CheckedLock lock(g_projectsMutex);
    g_projects.insert(this);
}

QorPrProjectImpl::~QorPrProjectImpl() {
    {
        win::CheckedLock lock(g_projectsMutex);
        // Leaving the set comes before any teardown. IsDisposableWorkingCopy holds the same mutex
        // while it questions the projects, so it has either finished with this one or no longer
        // finds it.
        g_projects.erase(this);
    }
    // After Close all of this is done already; a project that was never closed stops its
    // threads here, before the members they use go.
    // The watchers are taken out under the lock and stopped outside it.
    std::vector<QorPrFolderWatcher*> watchers;
    // The lock lives for this one statement: the temporary returned by wlock releases it at the
    // semicolon, before the loop below stops the watchers.
    state_.wlock(INFINITE)->watchers.swap(watchers);
    for (QorPrFolderWatcher* watcher : watchers) {
        watcher->RemoveAll();
        delete watcher;
    }
    QorPrFileWnd::CancelProjectTimers(this);
    recycleBin_.StopThread();
    taskQueue_.Stop();
    // The threads are stopped by now. Orphans go before the table is cleared, because
    // DeleteOrphansLocked asks the table which of them it still holds.
    auto s = state_.wlock(INFINITE);
    DeleteOrphansLocked();
    s->table.Clear();
}

// Needs the state lock held by the caller. It empties the orphan set as it goes, so a second run,
// from the destructor after Close, finds nothing left to delete.
void QorPrProjectImpl::DeleteOrphansLocked() {
    State* const s = &state_.Held();
    std::vector<QorPrFile*> inTable = s->table.Drawings();
    std::set<QorPrFile*> held(inTable.begin(), inTable.end());
    std::set<QorPrFile*> orphans;
    orphans.swap(s->orphans);
    for (QorPrFile* drawing : orphans) {
        // A drawing between its rename's table move and its own new path is still held.
        if (held.count(drawing) == 0) delete drawing;
    }
}

// The one form in which the table, the bin and the rename map are searched. Because it
// upper-cases, "Plan.dwg" and "PLAN.DWG" are the same drawing to the project; a lookup with a raw
// name could miss an entry that exists.
std::wstring QorPrProjectImpl::KeyForm(const std::wstring& name) {
    return win::ToUpper(QorUtFile::LispToWin(name, true));
}

bool QorPrProjectImpl::IsDrawingName(const std::wstring& name) {
    return EndsWithNoCase(name, L".DWG");
}

bool QorPrProjectImpl::IsLockFileName(const std::wstring& name) {
    return EndsWithNoCase(name, L".DWL");
}

// Fetches the project's own interface on first use and caches it. The result is null while no
// cookie is set, when the fetch fails, and after Close, so callers must test it. A failed fetch is
// not remembered, and the next call tries again.
com::ComPtr<IQorPrProject> QorPrProjectImpl::ProjectItf() {
    win::CheckedLock lock(itfMutex_);
    if (!projectItf_ && !itfReleased_ && ownCookie_.load() != 0) {
        com::ComPtr<IQorPrProject> itf;
        if (SUCCEEDED(QorPrFetchGlobal(ownCookie_.load(), &itf))) projectItf_ = itf;
    }
    return projectItf_;
}

// An empty result stands for both an unreachable project object and a failed query, as well as for
// a project whose name is empty.
std::wstring QorPrProjectImpl::GetProjectName() {
    com::ComPtr<IQorPrProject> itf = ProjectItf();
    if (!itf) return std::wstring();
    com::Bstr name;
    if (FAILED(itf->get_Project(name.Put()))) return std::wstring();
    return name.Str();
}

// The state lock must be held. The test hook runs before the push and under its own mutex, so a
// test sees the state before the task queue has it.
bool QorPrProjectImpl::PushState(QorPrFile* drawing, int32_t state) {
    state_.AssertHeld();
    {
        win::CheckedLock lock(hookMutex_);
        if (postHook_) postHook_(drawing, state);
    }
    return taskQueue_.Push(drawing, state);
}

// Adds one name under the state lock, which the caller holds. True means the name was dealt with,
// even if it was ignored, refused or found to have no folder; false means the add failed. Refusals
// and missing folders are handed back through the parameters, so that the caller can act on them
// after releasing the lock.
bool QorPrProjectImpl::AddFileCore(const std::wstring& name, int32_t id,
                                   std::vector<std::wstring>& addedNames, std::wstring& missingName,
                                   std::vector<std::wstring>& refused) {
    State* const s = &state_.Held();
    std::wstring key = KeyForm(name);
    if (!IsDrawingName(key)) return true;
    if (QorPrFileEntry* held = s->table.Find(key); held != nullptr) {
        // The same key may stand for another file: one folder can hold names that differ only
        // in case, and the project knows a drawing by its upper-cased name.
        const std::wstring given = QorUtFile::LispToWin(name, true);
        // A name that cannot be found on disk, or that leads to the same file as the key, is
        // simply a repeated add and falls through to the plain success below.
        if (QorUtFile::FileExists(given) && !QorUtFile::SameFile(given, key, false)) {
            refused.push_back(win::FormatW(L"\n'%s'\n%s", given.c_str(),
                                           (L"The project holds the drawing '" + key +
                                            L"', whose name differs from this one only in case; the two "
                                            L"cannot be told apart, so this one is not added.")
                                               .c_str()));
        }
        return true;
    }
    if (const wchar_t* why = RefusedNameReason(key)) {
        refused.push_back(win::FormatW(L"\n'%s'\n%s", key.c_str(), why));
        return true;
    }
    // The map leads from a new name to the path the drawing had before. While A.DWG is being
    // renamed to B.DWG, an add of B.DWG is dropped here, since the rename itself will bring that
    // name in. If A.DWG is gone or no longer blocked, the map entry is stale: it is erased and
    // B.DWG is added normally.
    auto rename = s->renames.find(key);
    if (rename != s->renames.end()) {
        QorPrFileEntry* old = s->table.Find(rename->second);
        if (old != nullptr && old->blocked) return true;  // a rename into this name is under way
        s->renames.erase(rename);
    }
    std::wstring folder = QorUtFile::GetPath(key, true);
    if (folder.empty()) return false;
    // A trailing backslash is cut so that the folder lists hold one spelling; otherwise "C:\JOBS\"
    // and "C:\JOBS" would count as two folders.
    if (folder.back() == L'\\') folder.pop_back();
    // Just the folder is tested. A drawing that is absent from an existing folder is still
    // inserted, and its first state step deals with it.
    if (!QorUtFile::FolderExists(folder)) {
        missingName = key;
        return true;
    }
    // Both lists are searched, so three new drawings from one folder queue that folder once, and a
    // folder already watched is not queued again.
    if (!Contains(s->watchedFolders, folder) && !Contains(s->foldersToWatch, folder))
        s->foldersToWatch.push_back(folder);
    addedNames.push_back(key);
    QorPrFile* drawing = s->table.Insert(key);
    if (drawing == nullptr) return false;
    // Project and index are set before the push, so that the drawing is complete by the time it is
    // queued.
    drawing->SetProject(this);
    drawing->SetDwgIx(static_cast<uint32_t>(id));
    return PushState(drawing, QorPrFile::LookupInDb);
}

// Must run without the state lock, because InitAddFolderCallback takes the project lock. False
// means that the callback was wanted but the project's interface could not be reached; the
// callback's own result is not looked at.
bool QorPrProjectImpl::AfterAdd(const std::vector<std::wstring>& addedNames, bool lockMonitor,
                                bool callback) {
    if (lockMonitor) {
        // The shared pointer keeps the monitor alive during the call. When there is none, the step
        // is skipped without an error.
        if (std::shared_ptr<QorWtLockMonitor> monitor = QorWtLockMonitor::Get())
            monitor->AddFiles(addedNames, L"DWL");
    }
    if (!callback) return true;
    com::ComPtr<IQorPrProject> itf = ProjectItf();
    if (!itf) return false;
    itf->InitAddFolderCallback();
    return true;
}

bool QorPrProjectImpl::AddFile(const std::wstring& name, int32_t id) {
    if (closing_.load()) return false;
    std::vector<std::wstring> added, refused;
    std::wstring missing;
    bool foldersPending = false;
    {
        // Holds the lock just long enough to change the table and to note whether folders wait for
        // a watcher. That answer is copied out because the list may not be read after the block.
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return false;
        if (!AddFileCore(name, id, added, missing, refused)) return false;
        foldersPending = !s->foldersToWatch.empty();
    }
    // The rest runs without the state lock: the folder callback takes the project lock, which
    // comes before it.
    if (ReportRefused(refused)) return false;
    if (!missing.empty()) {
        // Counts as success: the bin now keeps the name, and DwgInProject will answer true for it.
        recycleBin_.Add(missing, static_cast<uint32_t>(id), QOR_PM_ERR_DRAWING_MISSING);
        return true;
    }
    if (!foldersPending) return true;
    return AfterAdd(added, true, true);
}

bool QorPrProjectImpl::AddFiles(const VARIANT& names, const VARIANT& ids) {
    if (closing_.load()) return false;
    LONG nameLower = 0, idLower = 0;
    long count = VariantArrayLength(names, &nameLower);
    long idCount = VariantArrayLength(ids, &idLower);
    // Names and ids are paired by position, so the lengths must agree; the lower bounds may
    // differ. Names indexed 1 to 3 and ids indexed 0 to 2 pair up as 1 with 0, 2 with 1 and 3 with
    // 2.
    if (count < 0 || idCount < 0 || count != idCount) return false;
    std::vector<std::wstring> added, refused;
    std::vector<std::pair<std::wstring, uint32_t>> missingList;
    bool foldersPending = false;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return false;
        com::Variant name, id;
        for (long i = 0; i < count; ++i) {
            // An element that is not a string is passed over and does not fail the list.
            if (!ElementAt(names, nameLower, i, &name) || name.vt != VT_BSTR) continue;
            int32_t value = 0;
            // The id is converted in place, so a short integer or the string "17" serves as well.
            // An id that cannot be read or converted leaves 0, and the drawing is added all the
            // same.
            if (ElementAt(ids, idLower, i, &id) && SUCCEEDED(VariantChangeType(&id, &id, 0, VT_I4)))
                value = id.lVal;
            // Declared inside the loop so that each name starts with it empty; a value left from
            // the turn before would send a good drawing to the bin.
            std::wstring missing;
            if (!AddFileCore(std::wstring(com::View(name.bstrVal)), value, added, missing, refused))
                return false;
            if (!missing.empty()) missingList.emplace_back(missing, static_cast<uint32_t>(value));
        }
        foldersPending = !s->foldersToWatch.empty();
    }
    ReportRefused(refused);  // the other names of the list are taken
    if (!missingList.empty()) recycleBin_.AddMany(missingList, QOR_PM_ERR_DRAWING_MISSING);
    return AfterAdd(added, true, foldersPending);
}

bool QorPrProjectImpl::RemoveFile(const std::wstring& name) {
    if (closing_.load()) return false;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    return RemoveFileByName(name);
}

bool QorPrProjectImpl::RemoveFiles(const VARIANT& names) {
    if (closing_.load()) return false;
    LONG lower = 0;
    long count = VariantArrayLength(names, &lower);
    if (count < 0) return false;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    com::Variant name;
    for (long i = 0; i < count; ++i) {
        if (!ElementAt(names, lower, i, &name) || name.vt != VT_BSTR) continue;
        if (!RemoveFileByName(std::wstring(com::View(name.bstrVal)))) return false;
    }
    return true;
}

// The caller holds the state lock. A name that is neither in the table nor in the bin still gives
// true, so removing twice does no harm.
bool QorPrProjectImpl::RemoveFileByName(const std::wstring& name) {
    State* const s = &state_.Held();
    std::wstring key = KeyForm(name);
    QorPrFileEntry* entry = s->table.Find(key);
    // A blocked drawing, for instance one in the middle of a rename, is left in place and success
    // is reported.
    if (entry != nullptr && entry->blocked) return true;
    QorPrFile* drawing = s->table.Delete(key);
    if (drawing != nullptr) {
        // The table entry is gone, but the drawing object lives on to take its last step,
        // RemoveRows. Its running work is cancelled first, so that the cancellation does not fall
        // on the step posted next.
        CancelFileWork(drawing);
        PostFileStateLocked(drawing, QorPrFile::RemoveRows);
    } else {
        recycleBin_.Remove(key);
    }
    return true;
}

// Differs from RemoveFileByName in two ways: a blocked entry is not spared, and the name moves to
// the bin with the given code instead of being forgotten. The caller holds the state lock.
void QorPrProjectImpl::DropEntry(const std::wstring& key, int32_t code) {
    State* const s = &state_.Held();
    QorPrFileEntry* entry = s->table.Find(key);
    if (entry == nullptr) return;
    uint32_t fileId = entry->fileId;  // read before Delete frees the entry
    QorPrFile* drawing = s->table.Delete(key);
    if (drawing == nullptr) return;
    CancelFileWork(drawing);
    PostFileStateLocked(drawing, QorPrFile::RemoveRows);
    recycleBin_.Add(key, fileId, code);
}

// Runs in two calls. With started set, A.DWG is blocked and its work cancelled. The second call
// brings the new name, say B.DWG, and posts RenameInDb; a missing or empty new name means that the
// rename was given up. Unknown old names fail in both calls.
bool QorPrProjectImpl::RenameFile(const std::wstring& oldName,
                                  const std::optional<std::wstring>& newName, int32_t id,
                                  bool started) {
    std::vector<std::wstring> added, refused;
    bool foldersPending = false;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return false;
        std::wstring oldKey = KeyForm(oldName);
        bool inBin = recycleBin_.Contains(oldKey);
        // The pointer stays usable to the end of the locked block, as the lock is held and no path
        // frees the entry before using it again. An entry without a drawing is treated as not
        // found, because every later use needs the drawing.
        QorPrFileEntry* entry = s->table.Find(oldKey);
        if (entry != nullptr && entry->file == nullptr) entry = nullptr;
        if (!inBin && entry == nullptr) {
            ReportError(QOR_PM_ERR_RENAME_UNKNOWN, oldKey.c_str());
            return false;
        }
        if (started) {
            // A drawing in the bin has no work to interrupt, so starting its rename changes
            // nothing.
            if (!inBin) {
                CancelFileWork(entry->file);
                entry->blocked = true;
            }
            return true;
        }
        // The rename ends without a new name: a blocked drawing's interrupted work goes on.
        auto resume = [&]() {
            if (entry != nullptr && entry->blocked) {
                entry->blocked = false;
                PostFileStateLocked(entry->file, QorPrFile::LookupInDb);
            }
        };
        if (!newName.has_value() || newName->empty()) {
            resume();
            return true;
        }
        std::wstring newKey = KeyForm(*newName);
        // Keys are upper-cased, so a change from plan.dwg to Plan.dwg also ends here: the drawing
        // is unblocked and its work resumes under the same key.
        if (newKey == oldKey) {
            resume();
            return true;
        }
        // A name the project holds (a drawing, a drawing in the bin, or the target of another
        // rename under way) is not taken twice.
        if (const wchar_t* why = RefusedNameReason(newKey); why != nullptr && IsDrawingName(newKey)) {
            ReportError(QOR_PM_ERR_DRAWING_MISSING,
                        win::FormatW(L"\n'%s'\n%s", newKey.c_str(), why).c_str());
            resume();
            return false;
        }
        if (s->table.Find(newKey) != nullptr || s->renames.count(newKey) != 0 ||
            recycleBin_.Contains(newKey)) {
            ReportError(QOR_PM_ERR_RENAME_TAKEN, newKey.c_str());
            resume();
            return false;
        }
        // The old name leaves the bin either way. If the new file exists, it is added like a new
        // drawing under the given id; if not, the new name takes the old one's place in the bin.
        if (inBin) {
            recycleBin_.Remove(oldKey);
            if (!QorUtFile::FileExists(newKey)) {
                recycleBin_.Add(newKey, static_cast<uint32_t>(id), QOR_PM_ERR_DRAWING_MISSING);
                return true;
            }
            std::wstring missing;  // not sent to the bin here
            if (!AddFileCore(newKey, id, added, missing, refused)) return false;
            foldersPending = !s->foldersToWatch.empty();
        } else {
            // The entry stays under its old key for now. The new name waits in pendingNewName, and
            // the map entry lets AddFileCore recognise an add of that name in the meantime. Both
            // are set before RenameInDb is posted.
            entry->pendingNewName = newKey;
            s->renames[newKey] = entry->file->GetPath();
            PostFileStateLocked(entry->file, QorPrFile::RenameInDb);
            // Its new folder is watched and its new lock file monitored, as for an added drawing.
            std::wstring folder = QorUtFile::GetPath(newKey, false);
            if (!folder.empty() && !Contains(s->watchedFolders, folder) &&
                !Contains(s->foldersToWatch, folder))
                s->foldersToWatch.push_back(folder);
            added.push_back(newKey);
            foldersPending = !s->foldersToWatch.empty();
        }
    }
    if (ReportRefused(refused)) return false;
    AfterAdd(added, true, foldersPending);
    return true;
}

// Tells whether there was anything to report. For a single name, AddFile and RenameFile turn that
// into failure; AddFiles ignores it.
bool QorPrProjectImpl::ReportRefused(const std::vector<std::wstring>& texts) {
    state_.AssertNotHeld();  // the reports call out to the client
    for (const std::wstring& text : texts) ReportError(QOR_PM_ERR_DRAWING_MISSING, text.c_str());
    return !texts.empty();
}

bool QorPrProjectImpl::CheckFile(const std::wstring& name, VARIANT_BOOL block) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    QorPrFileEntry* entry = s->table.Find(KeyForm(name));
    if (entry == nullptr || entry->file == nullptr) return false;
    // Blocks on exactly VARIANT_TRUE, which is -1. Any other value, 1 included, unblocks the
    // drawing and posts StartExtract, whether or not it was blocked before.
    if (block == VARIANT_TRUE) {
        entry->blocked = true;
    } else {
        entry->blocked = false;
        PostFileStateLocked(entry->file, QorPrFile::StartExtract);
    }
    return true;
}

bool QorPrProjectImpl::SetWorkingFile(const std::wstring& name, const std::wstring& workingCopy,
                                      short readNow) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    QorPrFileEntry* entry = s->table.Find(KeyForm(name));
    if (entry == nullptr || entry->file == nullptr) return false;
    // The path is just noted on the entry. With readNow 0 no step is posted, and the note waits
    // until a later step picks it up.
    entry->pendingWorkingCopy = workingCopy;
    if (readNow != 0) PostFileStateLocked(entry->file, QorPrFile::CheckCrc);
    return true;
}

// A drawing in the bin still belongs to the project, so the bin is asked when the table does not
// know the name.
bool QorPrProjectImpl::DwgInProject(const std::wstring& name) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return false;
    std::wstring key = KeyForm(name);
    if (s->table.Find(key) != nullptr) return true;
    return recycleBin_.Contains(key);
}

bool QorPrProjectImpl::IsDisposableWorkingCopy(const std::wstring& path) {
#if QOR_LOCK_CHECKS
    {
        win::CheckedLock lock(g_projectsMutex);
        // The loop further down takes each project's state lock while holding the set's mutex. A
        // thread that already holds one of them, even of another project, could therefore
        // deadlock, so all are checked.
        for (const QorPrProjectImpl* project : g_projects) project->state_.AssertNotHeld(__func__);
    }
#endif
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH) return false;
    std::wstring temp = KeyForm(std::wstring(buffer, n));
    // The closing backslash makes the prefix test stop at a folder boundary: with "C:\TEMP\" the
    // path "C:\TEMP2\A.DWG" does not match.
    if (temp.empty() || temp.back() != L'\\') temp += L'\\';
    const std::wstring key = KeyForm(path);
    // A path no longer than the prefix is turned down too, so the temporary folder itself does not
    // qualify.
    if (key.size() <= temp.size() || key.compare(0, temp.size(), temp) != 0) return false;
    // "C:\TEMP\..\JOBS\A.DWG" passes the prefix test yet names a file outside the folder.
    if (key.find(L"\\..\\") != std::wstring::npos) return false;
    win::CheckedLock lock(g_projectsMutex);
    for (QorPrProjectImpl* project : g_projects) {
        if (project->DwgInProject(key)) return false;
    }
    return true;
}

void QorPrProjectImpl::ReportError(int32_t code, const wchar_t* text) {
    // Codes outside this set are reported once per project object: the first call records the
    // code, and a later one with the same code returns early, even if its text differs.
    bool everyTime = code == QOR_PM_ERR_SCRIPT_MISSING ||
                     (code >= QOR_PM_ERR_DRAWING_ROWS && code <= QOR_PM_ERR_NO_CONNECTION);
    if (!everyTime) {
        win::CheckedLock lock(reportedMutex_);
        for (int32_t reported : reportedCodes_) {
            if (reported == code) return;
        }
        reportedCodes_.push_back(code);
    }
    com::ComPtr<IQorPrProject> itf = ProjectItf();
    if (!itf) return;
    BSTR info = text != nullptr ? SysAllocString(text) : nullptr;
    // Client 0 names no particular client. The call is made after reportedMutex_ is released, so
    // another thread can report meanwhile. A null text travels as a null BSTR, which SysFreeString
    // accepts.
    itf->ReportError(code, info, 0);
    SysFreeString(info);
}

void QorPrProjectImpl::Close() {
    // The exchange lets one caller through, and a second returns at once without waiting for the
    // first to finish. From here on AddFile, AddFiles, RemoveFile and RemoveFiles refuse new
    // calls.
    if (closing_.exchange(true)) return;

    // Every drawing is cancelled under the state lock, so none takes a further step; the
    // watchers are taken out for stopping without the lock (their threads post through it).
    std::vector<QorPrFile*> drawings;
    std::vector<QorPrFolderWatcher*> watchers;
    {
        auto s = state_.wlock(INFINITE);
        drawings = s->table.Drawings();
        for (QorPrFile* drawing : drawings) drawing->Cancel();
        watchers.swap(s->watchers);
    }
    // The extraction queue may wait for its reader, which posts through the state lock. A
    // drawing the reader holds cannot be deleted meanwhile: it waits in state 15, which the
    // file-task thread does not step.
    if (std::shared_ptr<QorPrExtractQueue> extract = QorPrExtractQueue::Get()) {
        for (QorPrFile* drawing : drawings) extract->RemoveFile(drawing);
    }
    // No notification arrives once the watchers are stopped, so no new timer is armed after
    // the project's timers are dropped.
    for (QorPrFolderWatcher* watcher : watchers) {
        watcher->RemoveAll();
        delete watcher;
    }
    QorPrFileWnd::CancelProjectTimers(this);
    recycleBin_.StopThread();
    taskQueue_.Stop();
    // Closed after the task queue has stopped, so that no file task is still working when the
    // database goes.
    datastore_.Close(true);
    {
        auto s = state_.wlock(INFINITE);
        DeleteOrphansLocked();
        s->table.Clear();
    }
    com::ComPtr<IQorPrProject> itf;
    {
        win::CheckedLock lock(itfMutex_);
        // Set under the same lock ProjectItf uses. Without the flag, a late ProjectItf call could
        // fetch and cache a new reference after this one has been given up.
        itfReleased_ = true;
        itf = std::move(projectItf_);
    }
    // Released here, outside the interface lock: it may be the last reference to the project.
}

void QorPrProjectImpl::BinOwner::BinReportError(int32_t code, const std::wstring& name) {
    project_->ReportError(code, name.c_str());
}

// The bin hands drawings back through the normal add, so they pass the same checks as a client's
// list; once Close has begun, AddFiles turns them away. The result is dropped.
void QorPrProjectImpl::BinOwner::BinAddFiles(const VARIANT& names, const VARIANT& ids) {
    project_->AddFiles(names, ids);
}

void QorPrProjectImpl::SetPostHookForTest(std::function<void(QorPrFile*, int32_t)> hook) {
    // PushState calls the hook under this mutex, so replacing it waits until a running hook has
    // returned.
    win::CheckedLock lock(hookMutex_);
    postHook_ = std::move(hook);
}

void QorPrProjectImpl::SetQueueExtractionHookForTest(std::function<void(QorPrFile*)> hook) {
    win::CheckedLock lock(hookMutex_);
    queueExtractionHook_ = std::move(hook);
}

// Returns a copy, which stays valid after the lock is released. The key is looked up as given, so
// a test must pass it in key form.
std::optional<QorPrFileEntry> QorPrProjectImpl::EntryForTest(const std::wstring& key) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return std::nullopt;
    QorPrFileEntry* entry = s->table.Find(key);
    if (entry == nullptr) return std::nullopt;
    return *entry;
}

size_t QorPrProjectImpl::OrphansForTest() {
    auto s = state_.wlock(kLockTimeoutMs);
    return s->orphans.size();
}

// Lets a test occupy the state lock for as long as the body runs; other threads' timed waits for
// it run on meanwhile.
void QorPrProjectImpl::WithStateLockForTest(const std::function<void()>& body) {
    auto s = state_.wlock(INFINITE);
    body();
}

std::vector<std::wstring> QorPrProjectImpl::FoldersToWatchForTest() {
    auto s = state_.wlock(kLockTimeoutMs);
    return s->foldersToWatch;
}

std::vector<std::wstring> QorPrProjectImpl::WatchedFoldersForTest() {
    auto s = state_.wlock(kLockTimeoutMs);
    return s->watchedFolders;
}
