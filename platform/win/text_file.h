// UTF-8 text files read and written as wide characters (scripts, segment files, map files,
// reports).
//
// Promised behaviour:
// - Files are opened through CreateFileW, so paths follow the path model and share modes
//   apply: reading and writing both share reading and writing with others, as the C
//   runtime's opens do.
// - Reading decodes UTF-8; bytes that are no UTF-8 become U+FFFD. A byte-order mark at the
//   start of the file is skipped. "\r\n" reads as "\n" (text mode); a lone "\r" stays.
// - GetLine has fgetws semantics: at most count - 1 characters, stopping after a line feed,
//   which is kept; the text is NUL-terminated. A longer line comes in pieces of count - 1
//   characters. At the end of the file (nothing read) or after a read error it returns null.
// - ReadLine gives a whole line of any length without its line break.
// - Writing encodes UTF-8 and writes the text unchanged (no byte-order mark, no line-end
//   translation). Output is buffered; Flush, Close and the destructor write it out.
// - Write on a file open for reading, or reading on one open for writing, fails with
//   ERROR_ACCESS_DENIED in GetLastError.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace win {

class TextFile {
public:
    enum class Mode {
        Read,    // the file must exist
        Write,   // created, or emptied when it exists
        Append,  // created, or extended at its end
    };

    TextFile() = default;
    ~TextFile() { Close(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // False with GetLastError set when the file cannot be opened (a path holding a NUL:
    // ERROR_INVALID_NAME). An open file is closed first.
    bool Open(std::wstring_view path, Mode mode);
    bool IsOpen() const { return handle_ != nullptr; }
    // Writes out buffered text and closes; false when writing out failed.
    bool Close();

    // fgetws: see above. REQUIRES: buffer holds count characters.
    wchar_t* GetLine(wchar_t* buffer, int count);
    // The next line without "\n" or "\r\n"; false at the end of the file or on an error.
    bool ReadLine(std::wstring* line);
    // The next character, or WEOF at the end of the file or on an error.
    wint_t GetChar();
    bool AtEnd() const { return eof_; }
    bool Failed() const { return failed_; }

    bool Write(std::wstring_view text);
    bool WriteBytes(const void* data, size_t size);
    bool Flush();

private:
    bool Fill();  // more bytes into in_; false at the end or on error
    bool DecodeNext(wchar_t* c);

    HANDLE handle_ = nullptr;
    Mode mode_ = Mode::Read;
    std::string in_;  // bytes read and not yet decoded, from inPos_
    size_t inPos_ = 0;
    bool started_ = false;  // the byte-order mark was looked for
    bool eof_ = false;
    bool failed_ = false;
    wint_t pending_ = WEOF;  // a character read ahead after "\r"
    std::string out_;        // encoded text not yet written
};

}  // namespace win
