// Where a report goes (report_place.h).
#include "merge/report_place.h"

#include <string>
#include <vector>

#include "merge/report_file.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace {


constexpr const wchar_t* kFirstLine = L"Corvasin report for ";
// The mark begins with a line break, so it is found only at the start of a line; resultLine puts
// one more in front, which leaves an empty line above the result. Writer and search share this
// text and must stay alike.
constexpr const char* kResultMark = "\nResult: ";
constexpr DWORD kHeadBytes = 8192;
constexpr DWORD kTailBytes = 512;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length test keeps a lone separator as it is; "/a/b//" becomes "/a/b". candidates needs this,
// since a trailing separator would put ".log" inside the folder instead of beside it.
CString withoutTrailingSeparators(CString path) {
    while (path.GetLength() > 1 && isSeparator(path.GetAt(path.GetLength() - 1))) {
        path.Delete(path.GetLength() - 1);
    }
    return path;
}

bool exists(const CString& path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool isFolder(const CString& path) {
    const DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Falls back twice: a path that cannot be made full is used as given, and one without a Linux form
// is shown as its Windows text. isReportOf compares this form, so changing it makes earlier
// reports count as foreign files.
std::string shownPath(const CString& subject) {
    std::wstring full;
    const std::wstring path =
        win::FullWindowsPath(withoutTrailingSeparators(subject).view(), &full) == ERROR_SUCCESS
            ? full
            : withoutTrailingSeparators(subject).str();
    std::string out;
    return win::MapPathToLinux(path, &out) == ERROR_SUCCESS ? out : win::ToUtf8(path);
}

// Bytes of the file from `from` (from its end when negative); false when it cannot be read.
bool readBytes(const CString& path, long long from, DWORD count, std::string& bytes) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) != FALSE;
    if (ok && from < 0) {
        LARGE_INTEGER at{};
        // A start before the beginning becomes 0: with 300 bytes and from = -512 the whole file is
        // read, and got then cuts the buffer to 300.
        at.QuadPart = size.QuadPart + from > 0 ? size.QuadPart + from : 0;
        ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != FALSE;
    }
    bytes.assign(count, '\0');
    DWORD got = 0;
    ok = ok && ReadFile(h, bytes.data(), count, &got, nullptr) != FALSE;
    bytes.resize(ok ? got : 0);
    CloseHandle(h);
    return ok;
}

// The file's name part: from after the last separator.
int nameStart(const CString& path) {
    for (int i = path.GetLength() - 1; i >= 0; --i) {
        if (isSeparator(path.GetAt(i))) return i + 1;
    }
    return 0;
}

// The names a subject's report may take, the usual one first (design notes 1 and 2).
std::vector<CString> candidates(const CString& subject) {
    const CString whole = withoutTrailingSeparators(subject);
    std::vector<CString> names;
    const int start = nameStart(whole);
    const int dot = whole.ReverseFind(L'.');
    // A dot in a parent folder or at the very start of the name (".db") opens no extension, and a
    // folder's name is not cut. "x.mdb" gives x.log, x.mdb.log, x.mdb-2.log and on to
    // x.mdb-19.log; "x" gives x.log, x-2.log and on to x-20.log.
    if (!isFolder(whole) && dot > start) {
        names.push_back(whole.Left(dot) + L".log");
    }
    names.push_back(whole + L".log");
    for (int i = 2; static_cast<int>(names.size()) < ReportPlace::kMaxNames; ++i) {
        CString name;
        name.Format(L"%s-%d.log", whole, i);
        names.push_back(name);
    }
    return names;
}

// The first name that is free or a report of ours about the subject; empty when none is.
CString pick(const std::vector<CString>& names, const CString& subject) {
    for (const CString& name : names) {
        if (!exists(name) || isReportOf(name, subject)) return name;
    }
    return CString();
}

}  // namespace

CString ReportPlace::usualPath(const CString& subject) { return candidates(subject).front(); }

CString ReportPlace::shown(const CString& path) { return CString(win::FromUtf8(shownPath(path))); }

CString ReportPlace::firstLine(const CString& subject) {
    return CString(kFirstLine) + CString(win::FromUtf8(shownPath(subject))) + L"\n";
}

CString ReportPlace::resultLine(const CString& outcome) {
    return CString(L"\n") + CString(win::FromUtf8(kResultMark)) + outcome + L"\n";
}

bool isReportOf(const CString& path, const CString& subject, bool* good) {
    std::string head;
    if (!readBytes(path, 0, kHeadBytes, head)) return false;
    if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.erase(0, 3);
    const std::string first = win::ToUtf8(ReportPlace::firstLine(subject).str());
    // The compared text ends with its line break, so a report about "/a/x.db2" is not taken for
    // one about "/a/x.db". A file that cannot be read has already counted as not ours, which keeps
    // it from being replaced.
    if (head.rfind(first, 0) != 0) return false;
    if (good != nullptr) {
        std::string tail;
        *good = false;
        // The result is looked for in the last 512 bytes, and the last mark there wins. A report
        // without a mark, as a killed run leaves it, is still ours but not good.
        if (readBytes(path, -static_cast<long long>(kTailBytes), kTailBytes, tail)) {
            const size_t mark = tail.rfind(kResultMark);
            if (mark != std::string::npos) {
                std::string outcome = tail.substr(mark + std::char_traits<char>::length(kResultMark));
                outcome = outcome.substr(0, outcome.find('\n'));
                *good = outcome == "merged" || outcome == "valid";
            }
        }
    }
    return true;
}

ReportPlace::~ReportPlace() { abandon(); }

bool ReportPlace::choose(const CString& subject) {
    abandon();
    subject_ = subject;
    const std::vector<CString> names = candidates(subject);
    usual_ = names.front();
    path_ = pick(names, subject);
    if (path_.IsEmpty()) return false;
    const int start = nameStart(path_);
    std::wstring temp;
    // The hidden file lies in the folder of the final place, so commit renames within one folder.
    // For "cat.log" its name starts with ".cat.log.".
    if (win::CreateUniqueFile(path_.Left(start).str(), (L"." + path_.Mid(start) + L".").str(),
                              L"tmp", &temp) != ERROR_SUCCESS) {
        path_.Empty();
        return false;
    }
    // The name is reserved; the report itself is made by its open, with the usual file mode.
    DeleteFileW(temp.c_str());
    temp_ = CString(temp);
    return true;
}

bool ReportPlace::open(CDbMergeReportFile& file) {
    if (temp_.IsEmpty() || !file.open(temp_)) return false;
    file.writeText(firstLine(subject_));
    if (path_ != usual_) {
        file.writeText(CString(L"(") + CString(win::FromUtf8(shownPath(usual_))) +
                       L" is not a report of this database and is left as it is.)\n");
    }
    return true;
}

CString ReportPlace::commit(bool good) {
    if (temp_.IsEmpty()) return CString();
    // Picked again: the folder may have changed while the block ran.
    const CString place = pick(candidates(subject_), subject_);
    bool oldGood = false;
    if (!place.IsEmpty() && !good && exists(place) && isReportOf(place, subject_, &oldGood) && oldGood) {
        // The candidates all end in ".log", so four characters come off: cat.log is kept as
        // cat.last-good.log, or cat.last-good-2.log up to -20. pick accepts an earlier kept report
        // about the same subject, which is then replaced.
        const CString stem = place.Left(place.GetLength() - 4);
        std::vector<CString> keep{stem + L".last-good.log"};
        for (int i = 2; i <= kMaxNames; ++i) {
            CString name;
            name.Format(L"%s.last-good-%d.log", stem, i);
            keep.push_back(name);
        }
        const CString kept = pick(keep, subject_);
        if (kept.IsEmpty() || !MoveFileExW(place, kept, MOVEFILE_REPLACE_EXISTING)) {
            path_ = temp_;  // the good report stays; this one keeps its own name
            temp_.Empty();
            return path_;
        }
    }
    if (place.IsEmpty() || !MoveFileExW(temp_, place, MOVEFILE_REPLACE_EXISTING)) {
        path_ = temp_;
    } else {
        path_ = place;
    }
    // With temp_ empty the destructor deletes nothing, so a report left under its hidden name
    // after a failed rename outlives this object.
    temp_.Empty();
    return path_;
}

void ReportPlace::abandon() {
    if (!temp_.IsEmpty()) {
        DeleteFileW(temp_);
        temp_.Empty();
    }
}
