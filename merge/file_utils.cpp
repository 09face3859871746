// File services of the merge engine (file_utils.h).
#include "merge/file_utils.h"

#include <string>
#include <vector>

#include "merge/merge_manager.h"
#include "merge/merge_windows.h"
#include "merge/report_file.h"
#include "platform/win/file.h"

namespace {

// Report entry of a refused folder copy.
constexpr UINT kDestinationInsideSource = 5134;
// The most names a backup tries before it gives up.
constexpr int kMaxBackupNames = 9999;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

CString childPath(const CString& folder, const CString& name) { return folder + L"\\" + name; }

struct Entry {
    CString name;
    bool folder;
    bool readOnly;
};

// The entries of a folder whose names do not begin with "."; false when it cannot be read.
bool listFolder(const CString& folder, std::vector<Entry>& entries) {
    entries.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(childPath(folder, L"*.*"), &data);
    // A readable folder with no matching name counts as success with an empty list; any other
    // error means the folder could not be read.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        // Besides hidden dot names this drops "." and "..", which would otherwise send the
        // recursive walks back into the same folder or up to its parent.
        if (data.cFileName[0] == L'.' || data.cFileName[0] == 0) continue;
        entries.push_back({CString(data.cFileName),
                           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

int countFiles(const std::vector<Entry>& entries) {
    int count = 0;
    for (const Entry& e : entries) count += e.folder ? 0 : 1;
    return count;
}

// The identity of a folder (or file): device and inode.
struct FileId {
    // The file index is 64 bits wide and arrives in two halves; two paths name the same folder
    // only when the volume and both halves agree.
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId&) const = default;
};

bool fileId(const wchar_t* path, FileId& id) {
    // Backup semantics are required to open a folder at all. Access 0 asks for metadata only, and
    // links are followed, so a link yields the identity of its target; the loop checks depend on
    // that.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    if (ok) id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ok;
}

bool contains(const std::vector<FileId>& ids, const FileId& id) {
    for (const FileId& i : ids) {
        if (i == id) return true;
    }
    return false;
}

// The folder `folder` is `path` or one of the folders that hold it.
bool isSelfOrAncestor(const FileId& folder, const CString& path) {
    // Climbs the absolute path one folder at a time. For "C:\a\b" it tests "C:\a\b", "C:\a\" and
    // "C:\", then stops because the parent of the root is the root itself. A level that cannot be
    // opened is simply not a match, so a destination that does not exist yet is still judged by
    // the folders above it.
    std::wstring p;
    if (win::FullWindowsPath(path.view(), &p) != ERROR_SUCCESS) return false;
    for (;;) {
        FileId id;
        if (fileId(p.c_str(), id) && id == folder) return true;
        bool driveRoot = p.size() == 3 && p[1] == L':';
        while (p.size() > 1 && !driveRoot && isSeparator(p.back())) p.pop_back();
        size_t cut = p.find_last_of(L"\\/");
        if (cut == std::wstring::npos) return false;
        std::wstring parent = p.substr(0, cut + 1);
        if (parent == p) return false;
        p = std::move(parent);
    }
}

// Copies source to the first free one of base + ".bak", base + " (2).bak", ...; a name is
// taken only by a copy that creates it, so an existing file is never replaced.
bool copyToFreeName(const std::wstring& source, const std::wstring& base, std::wstring& made) {
    for (int n = 1; n <= kMaxBackupNames; ++n) {
        std::wstring target = n == 1 ? base + L".bak" : base + L" (" + std::to_wstring(n) + L").bak";
        // Only a shortcut past names known to be taken. The copy below, told to fail on an
        // existing target, is what really claims the name, so a file appearing between the two
        // calls is not overwritten.
        if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (CopyFileW(source.c_str(), target.c_str(), TRUE)) {
            made = std::move(target);
            return true;
        }
        // Other failures, such as an unreadable source, end the search rather than run through the
        // remaining names.
        if (GetLastError() != ERROR_FILE_EXISTS) return false;  // taken meanwhile: next name
    }
    return false;
}

int backupDatabase(const CString& path) {
    // The last four characters are cut without looking at them, so the path must end in a
    // three-letter extension: "C:\CAT.MDB" is copied to "C:\CAT.bak", then to "C:\CAT (2).bak".
    // The name chosen is not passed on to the caller.
    if (path.GetLength() < 4) return 0;
    std::wstring made;
    return copyToFreeName(path.str(), path.Left(path.GetLength() - 4).str(), made) ? 1 : 0;
}

// The folder copy's walk: the identities of the folders being copied from and to, from the
// root down to the current level.
class FolderCopy {
public:
    explicit FolderCopy(CDbMergeManager& manager) : m_(manager) {}

    void run(const CString& from, const CString& to) {
        FileId source;
        if (!fileId(from, source)) return;  // cannot be entered: passed over
        // Tested before anything is copied: with the destination inside the source, the walk could
        // meet folders it had just created and keep descending into its own output.
        if (isSelfOrAncestor(source, to)) {
            if (m_.report) m_.report->writeErrorFormat(kDestinationInsideSource, to);
            failedFolder(to);
            return;
        }
        sources_.push_back(source);
        FileId destination;
        // Nothing here creates the root destination, so its identity is recorded only when the
        // folder already exists.
        if (fileId(to, destination)) destinations_.push_back(destination);
        copyLevel(from, to);
    }

private:
    bool cancelled() {
        if (!m_.statusDlg || !m_.statusDlg->isCancelled()) return false;
        if (m_.report) m_.report->writeCancelled();
        return true;
    }

    // With the tail "\Panels", "C:\Proj\Panels\A" is shown as "\Panels\A".
    CString displayPath(const CString& path) const {
        const CString& tail = m_.folderCopyCursor.sourceRootTail;
        int at = tail.IsEmpty() ? -1 : path.Find(tail);
        return at < 0 ? path : path.Mid(at);
    }

    // The block statistics count folders in their table fields, and files in their record fields.
    void failedFolder(const CString& name) {
        ++m_.blockStatistics.failedTables;
        m_.blockStatistics.failedList.Add(name);
    }

    void progress(const CString& display) {
        // The counter lives in the manager and is not reset here, so it runs on through all levels
        // of the walk; it advances even without a status dialog.
        ++m_.folderCopyCursor.folderCounter;
        if (m_.statusDlg)
            m_.statusDlg->setTableProgress(m_.folderCopyCursor.folderCounter, display, display);
    }

    // One level; false when it stopped for a cancel.
    bool copyLevel(const CString& from, const CString& to) {
        std::vector<Entry> entries;
        // An unreadable folder is passed over; false is reserved for a cancel.
        if (!listFolder(from, entries)) return true;
        // This level's files must be finished before any sub-folder is entered, because each level
        // with files resets the one shared set of table statistics.
        if (countFiles(entries) > 0 && !copyFiles(from, to, entries)) return false;
        for (const Entry& e : entries) {
            if (!e.folder) continue;
            CString display = displayPath(childPath(from, e.name));
            CString source = childPath(from, e.name);
            CString destination = childPath(to, e.name);
            FileId id;
            // Only folders on the current path down are compared, so two links to the same folder
            // elsewhere are both copied, while a link back to an enclosing folder is caught. The
            // destination list catches a source sub-folder that leads into the output.
            bool loops = fileId(source, id) && (contains(sources_, id) || contains(destinations_, id));
            if (loops) {
                failedFolder(e.name);
            } else {
                // The existence test comes first because creating a folder that already exists
                // fails and would be counted as a failed folder.
                if (m_.isaDir(destination)) {
                    ++m_.blockStatistics.mergedTables;
                    m_.blockStatistics.mergedList.Add(e.name);
                    progress(display);
                } else if (m_.makeDir(destination)) {
                    ++m_.blockStatistics.createdTables;
                    m_.blockStatistics.createdList.Add(e.name);
                    progress(display);
                } else {
                    failedFolder(e.name);
                }
                // Read again after the creation step, since a new folder has an identity only now.
                // When it still cannot be read nothing is pushed, and the matching pop is skipped
                // too, which keeps the list in step with the depth.
                FileId made;
                bool known = fileId(destination, made);
                sources_.push_back(id);
                if (known) destinations_.push_back(made);
                // Runs even when the folder could not be created; the files below it are then
                // counted as failed one by one. The result is not tested here, because the pops
                // must run first and the cancel test after them stops this level as well.
                copyLevel(source, destination);
                sources_.pop_back();
                if (known) destinations_.pop_back();
            }
            if (cancelled()) return false;
        }
        return true;
    }

    bool copyFiles(const CString& from, const CString& to, const std::vector<Entry>& entries) {
        const int fileCount = countFiles(entries);
        if (m_.statusDlg) m_.statusDlg->setRecordRange(fileCount);
        if (m_.report) m_.report->writeFolderHeader(displayPath(from));
        TableStatistics& s = m_.tableStatistics;
        s.reset();
        s.sourceRecords = fileCount;
        // Counted before the first copy, so the figure is what the destination held beforehand.
        if (m_.isaDir(to)) {
            int count = 0;
            m_.getFileCount(to, count);
            s.destinationRecords = count;
        }
        int k = 0;
        for (const Entry& e : entries) {
            if (e.folder) continue;
            CString source = childPath(from, e.name);
            CString destination = childPath(to, e.name);
            // A failed file does not move the bar: of five files with one failure, it ends at
            // four.
            bool advance = true;
            // A folder of the same name counts as existing too, since the test only asks whether a
            // status can be read.
            if (!fileExists(destination)) {
                if (m_.copyFile(source, destination)) {
                    ++s.added;
                    s.addedList.Add(e.name);
                } else {
                    ++s.failed;
                    s.failedList.Add(e.name);
                    advance = false;
                }
            } else if (m_.options.panelMethod == 1) {
                if (m_.copyFile(source, destination)) {
                    ++s.updated;
                    s.updatedList.Add(e.name);
                } else {
                    ++s.failed;
                    s.failedList.Add(e.name);
                    advance = false;
                }
            } else {
                ++s.skipped;
                s.skippedList.Add(e.name);
            }
            if (advance && m_.statusDlg) m_.statusDlg->setRecordProgress(++k, e.name);
            // Leaving here passes over the additions and the summary below, so a folder cancelled
            // midway adds nothing to the block totals.
            if (cancelled()) return false;
        }
        BlockStatistics& b = m_.blockStatistics;
        b.updatedRecords += s.updated;
        b.addedRecords += s.added;
        b.skippedRecords += s.skipped;
        b.failedRecords += s.failed;
        if (m_.report) m_.report->writeFolderTableSummary(s);
        return true;
    }

    CDbMergeManager& m_;
    std::vector<FileId> sources_;
    std::vector<FileId> destinations_;
};

// Adds to the caller's counters and list without resetting them, so the recursion accumulates into
// one result. The last parameter holds the folders on the current path down.
void scanDrawings(const CString& folder, short& folderCount, long& drawingCount,
                  CString& readOnlyList, std::vector<FileId>& scanning) {
    std::vector<Entry> entries;
    if (!listFolder(folder, entries)) return;
    for (const Entry& e : entries) {
        CString path = childPath(folder, e.name);
        if (e.folder) {
            ++folderCount;
            if (e.readOnly) appendLine(readOnlyList, path);
            FileId id;
            // The folder has been counted by now, but without a readable identity it is not
            // entered, because a loop through it could not be recognised.
            if (!fileId(path, id) || contains(scanning, id)) continue;
            scanning.push_back(id);
            scanDrawings(path, folderCount, drawingCount, readOnlyList, scanning);
            scanning.pop_back();
            continue;
        }
        // The last dot decides: "Plan.v2.dwg" has the extension ".dwg".
        int dot = e.name.ReverseFind(L'.');
        if (dot < 0) continue;
        CString extension = e.name.Mid(dot);
        if (extension != L".dwg" && extension != L".DWG") continue;
        ++drawingCount;
        if (e.readOnly) appendLine(readOnlyList, path);
    }
}

// Goes depth first in listing order and stops at the first hit, so it can end long before a full
// scan would.
bool searchDrawing(const CString& folder, std::vector<FileId>& searching) {
    std::vector<Entry> entries;
    if (!listFolder(folder, entries)) return false;
    for (const Entry& e : entries) {
        if (!e.folder) {
            int dot = e.name.ReverseFind(L'.');
            if (dot >= 0 && e.name.Mid(dot) == L".dwg") return true;
            continue;
        }
        CString path = childPath(folder, e.name);
        FileId id;
        if (!fileId(path, id) || contains(searching, id)) continue;
        searching.push_back(id);
        const bool found = searchDrawing(path, searching);
        // Popped before the result is looked at, so the list matches the depth on both ways out.
        searching.pop_back();
        if (found) return true;
    }
    return false;
}

}  // namespace

int CDbMergeManager::backupFile(const wchar_t* path, std::wstring& backupPath) {
    if (path == nullptr || *path == 0) return 0;
    std::wstring source(path);
    size_t nameStart = source.find_last_of(L"\\/:");
    // Guards against a dot in a folder name: in "C:\my.dir\cat" the last dot lies before the name,
    // so the whole path is kept and the copy is "C:\my.dir\cat.bak". The colon is included so that
    // in "C:cat" the name starts after the drive.
    nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
    size_t dot = source.rfind(L'.');
    std::wstring base = dot != std::wstring::npos && dot >= nameStart ? source.substr(0, dot) : source;
    std::wstring made;
    if (!copyToFreeName(source, base, made)) return 0;
    backupPath = std::move(made);
    return 1;
}

int CDbMergeManager::backupDestDatabase() { return backupDatabase(options.catalogDestination); }
int CDbMergeManager::backupPlcDestDatabase() { return backupDatabase(options.plcDestination); }
int CDbMergeManager::backupFooDestDatabase() {
    return backupDatabase(options.footprintDestination);
}

void CDbMergeManager::copyDir(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) return;
    // The walker is a temporary, so each call starts with empty identity lists.
    FolderCopy(*this).run(from, to);
}

int CDbMergeManager::copyFile(const wchar_t* from, const wchar_t* to) {
    return CopyFileW(from, to, FALSE) ? 1 : 0;
}

int CDbMergeManager::makeDir(const wchar_t* path) {
    // Creates the last folder of the path only: its parent must exist, and a folder already there
    // gives 0. The copy therefore works from the top down.
    return CreateDirectoryW(path, nullptr) ? 1 : 0;
}

int CDbMergeManager::isaDir(const wchar_t* path) {
    DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    // The explicit comparison is needed because the invalid value has every bit set, the folder
    // bit among them.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

void CDbMergeManager::getFileCount(const wchar_t* folder, int& count) {
    count = 0;
    std::vector<Entry> entries;
    if (folder != nullptr && listFolder(folder, entries)) count = countFiles(entries);
}

bool fileExists(const CString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return !path.IsEmpty() && GetFileAttributesExW(path, GetFileExInfoStandard, &data) != FALSE;
}

bool isFileReadOnly(const CString& path, bool& readOnly) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.IsEmpty() || GetFileAttributesExW(path, GetFileExInfoStandard, &data) == FALSE) {
        // The output is left untouched here, so callers must test the result before using it.
        return false;
    }
    readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool hasMdbExtension(const CString& path) {
    // Any case: the command line takes "CAT.MDB" too, and so must the wizard.
    return path.GetLength() >= 4 && path.Right(4).CompareNoCase(L".mdb") == 0;
}

bool pathExists(const wchar_t* path) {
    return path != nullptr && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

int trimTrailingBackslash(CString& path) {
    while (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) == L'\\') {
        path.Delete(path.GetLength() - 1);
        path.Trim();
    }
    return 1;
}

bool countDrawingFiles(const CString& folder, short& folderCount, long& drawingCount,
                       CString& readOnlyList) {
    folderCount = 0;
    drawingCount = 0;
    bool readOnly = false;
    // A folder whose status cannot be read is not refused; it goes on to the scan. The list is not
    // emptied on either way out, so its earlier lines stay.
    if (isFileReadOnly(folder, readOnly) && readOnly) return false;
    std::vector<FileId> scanning;
    FileId id;
    // The root goes in first so that a link below it leading back to it is recognised. It is not
    // itself counted as a folder.
    if (fileId(folder, id)) scanning.push_back(id);
    scanDrawings(folder, folderCount, drawingCount, readOnlyList, scanning);
    return true;
}

bool folderHoldsDrawing(const CString& folder) {
    std::vector<FileId> searching;
    FileId id;
    if (fileId(folder, id)) searching.push_back(id);
    return searchDrawing(folder, searching);
}

// The separator stays in the tail: "C:\Proj\Panels" gives "\Panels", which the folder copy then
// looks for in each path it shows.
CString folderCopyRootTail(const CString& sourceRoot) {
    int cut = -1;
    for (int i = 0; i < sourceRoot.GetLength(); ++i) {
        if (isSeparator(sourceRoot.GetAt(i))) cut = i;
    }
    return cut < 0 ? sourceRoot : sourceRoot.Mid(cut);
}

void appendListItem(CString& list, const CString& item) {
    if (!list.IsEmpty()) list += L", ";
    list += item;
}

void appendLine(CString& list, const CString& item) {
    if (!list.IsEmpty()) list += L"\n";
    list += item;
}

CString xmlEscape(const wchar_t* text) {
    CString out(text);
    // Must come first: run later, it would escape the ampersands of the other replacements and
    // turn "<" into "&amp;lt;".
    out.Replace(L"&", L"&amp;");
    out.Replace(L">", L"&gt;");
    out.Replace(L"<", L"&lt;");
    out.Replace(L"\"", L"&quot;");
    return out;
}

CString variantToXmlText(const COleVariant& value) {
    return value.vt == dao::VT_BSTR ? xmlEscape(value.bstrVal.c_str()) : CString();
}

void variantFromText(COleVariant& value, const CString& text) {
    if (!text.IsEmpty()) {
        value = COleVariant(text);
        return;
    }
    COleVariant null;
    // Set explicitly, because a default variant is empty, which is not the same as a database
    // NULL.
    null.vt = dao::VT_NULL;
    value = null;
}
