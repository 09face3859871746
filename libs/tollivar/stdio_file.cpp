/*
 * Puts bit flags and CString lines on top of win::TextFile, and remembers the direction so that
 * reads and writes are refused on the wrong kind of file.
 */
#include "libs/tollivar/stdio_file.h"

QorStdioFile::~QorStdioFile() { close(); }

bool QorStdioFile::open(const std::wstring& path, unsigned openMode, unsigned encoding) {
    // Comes before the checks, so even a refused call closes the file that was open.
    close();
    constexpr unsigned kKnown = kRead | kWrite | kCreate | kAppend | kText;
    bool read = (openMode & kRead) != 0, write = (openMode & kWrite) != 0;
    bool create = (openMode & kCreate) != 0, append = (openMode & kAppend) != 0;
    // read == write catches both bits and neither. kWrite alone passes and opens like kWrite with
    // kCreate.
    if (encoding != kUtf8 || (openMode & ~kKnown) != 0 || read == write ||
        (read && (create || append)) || (create && append)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    win::TextFile::Mode mode = read     ? win::TextFile::Mode::Read
                               : append ? win::TextFile::Mode::Append
                                        : win::TextFile::Mode::Write;
    reading_ = read;
    return file_.Open(path, mode);
}

bool QorStdioFile::readString(CString& line) {
    if (!file_.IsOpen() || !reading_) return false;
    std::wstring text;
    if (!file_.ReadLine(&text)) return false;
    line = text;
    return true;
}

bool QorStdioFile::writeString(const wchar_t* text) {
    if (!file_.IsOpen() || reading_) return false;
    // A null text is written as an empty one.
    return file_.Write(text != nullptr ? std::wstring_view(text) : std::wstring_view());
}

bool QorStdioFile::close() {
    if (!file_.IsOpen()) return true;
    return file_.Close();
}
