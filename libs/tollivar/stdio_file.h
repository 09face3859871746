// QorStdioFile: a text file read one line at a time and written string by string.
//
// Promised behaviour (docs/tollivar.md has the values):
// - open(path, openMode, encoding): openMode is a set of bits, kText | kRead (257) to read,
//   kText | kWrite | kCreate (274) to write a new file (an existing one is emptied first),
//   kText | kWrite | kAppend to write at the end of a file (made when missing). The only
//   encoding is kUtf8 (2): files are UTF-8, a byte-order mark is skipped on reading and never
//   written. Anything else (no read or write bit, both, an unknown bit or encoding) fails with
//   ERROR_INVALID_PARAMETER. An open file is closed first. Paths follow platform/win's model.
// - readString gives the next line without "\n" or "\r\n", whatever its length; false at the
//   end of the file, on a read error, or when the file is not open for reading.
// - writeString writes the text unchanged (line breaks are the caller's); false when the
//   file is not open for writing or the write failed (buffered text is written by close).
// - close writes out what is buffered and closes; the destructor closes.
#pragma once

#include <string>

#include "platform/mfc/cstring.h"
#include "platform/win/text_file.h"

class QorStdioFile {
public:
    enum OpenMode : unsigned {
        kRead = 0x0001,
        kWrite = 0x0002,
        kCreate = 0x0010,
        kAppend = 0x0020,
        kText = 0x0100,
    };
    enum Encoding : unsigned {
        kUtf8 = 2,
    };

    QorStdioFile() = default;
    virtual ~QorStdioFile();
    QorStdioFile(const QorStdioFile&) = delete;
    QorStdioFile& operator=(const QorStdioFile&) = delete;

    virtual bool open(const std::wstring& path, unsigned openMode, unsigned encoding);
    bool isOpen() const { return file_.IsOpen(); }
    bool readString(CString& line);
    bool writeString(const wchar_t* text);
    bool close();

private:
    win::TextFile file_;
    bool reading_ = false;
};
