// QorUtFile: path helpers of the project server and a UTF-8 text file in the C runtime's
// shape.
//
// Path forms. The host's LISP form separates with "/"; the Windows form with "\".
// LispToWin and WinToLisp turn every separator of the one form into the other; with
// `normalize` a run of separators becomes one. The drive and the names stay as they are,
// so WinToLisp(LispToWin(p, true), true) == p for a LISP path without doubled separators.
//
// All queries take the path as a whole string: a path holding a NUL, a name that cannot be
// mapped or an unknown drive is reported as missing (false, 0), never cut short at the NUL.
//
// Text files (an instance): Open(path, 0) reads, Open(path, 1) writes (creates or empties),
// Open(path, 2) appends. The files are UTF-8 without byte-order mark (one is accepted when
// reading); see platform/win/text_file.h for the line rules. fgetws(buffer, count, file)
// reads at most count - 1 characters and stops after a line feed, which it keeps; it
// answers null at the end of the file. fwrite(data, sizeof(wchar_t), count, file) writes
// count wide characters; fwrite(data, 1, count, file) writes count bytes as they are.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/win/text_file.h"

class QorUtFile {
public:
    static std::wstring LispToWin(const std::wstring& path, bool normalize);
    static std::wstring WinToLisp(const std::wstring& path, bool normalize);

    // A file (not a folder) exists at the path.
    static bool FileExists(const std::wstring& path);
    // A folder exists at the path (a trailing separator is allowed).
    static bool FolderExists(const std::wstring& path);
    // The path exists and is read-only (its owner may not write it).
    static bool IsReadOnly(const std::wstring& path);

    // The folder part of a path: everything before its last separator ("\" or "/"), with
    // that separator when `withSeparator` (so a file name can follow directly). A path
    // without a separator gives "" (or its drive, "C:").
    static std::wstring GetPath(const std::wstring& path, bool withSeparator);
    // The name after the last separator (or after the drive).
    static std::wstring GetFilename(const std::wstring& path);
    // The path with the extension (with or without its leading "."). When the name has an
    // extension already, `replace` swaps it and false keeps the path unchanged.
    static std::wstring AppendExtn(const std::wstring& path, const std::wstring& extension,
                                   bool replace);

    // The user's private temporary folder (mode 0700, made when missing), ending in "\"
    // when `withSeparator`. False when it cannot be had.
    static bool GetTempFolder(std::wstring& folder, bool withSeparator);
    // Creates a new, empty file with a unique name in `folder` ("qor" + random letters +
    // "." + extension) and gives its path. False when the folder is missing or the file
    // cannot be made.
    static bool CreateTempFile(const std::wstring& folder, std::wstring& name,
                               const std::wstring& extension);

    // Whether two paths name the same file (device and inode). When either cannot be
    // looked at, `namesIfMissing` compares their full Windows forms without regard to case;
    // otherwise the answer is false.
    static bool SameFile(const std::wstring& a, const std::wstring& b, bool namesIfMissing);
    // The last-write time as a FILETIME count (signed 64 bits); 0 when it cannot be read.
    static int64_t GetTimestamp(const std::wstring& path);

    QorUtFile() = default;
    ~QorUtFile() { Close(); }
    QorUtFile(const QorUtFile&) = delete;
    QorUtFile& operator=(const QorUtFile&) = delete;

    // mode 0 read, 1 write, 2 append; false for another mode or when the file cannot be
    // opened. An open file is closed first.
    bool Open(const std::wstring& path, int mode);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }

    static wchar_t* fgetws(wchar_t* buffer, int count, QorUtFile& file);
    // The next character, or WEOF at the end of the file.
    static wint_t fgetwc(QorUtFile& file);
    // Returns the number of items written (count when all were written).
    static size_t fwrite(const void* data, size_t size, size_t count, QorUtFile& file);

private:
    win::TextFile file_;
};
