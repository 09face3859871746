/*
 * Reads and writes UTF-8 text through a file handle, in one direction from Open to Close. For
 * reading, Fill adds raw bytes to in_, DecodeNext takes one character from them at inPos_, GetChar
 * joins "\r\n", and GetLine and ReadLine gather what GetChar gives. For writing, encoded bytes
 * collect in out_ until a chunk is full or Flush is called. The end and error flags last until the
 * next successful Open.
 */
#include "platform/win/text_file.h"

#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace win {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

bool TextFile::Open(std::wstring_view path, Mode mode) {
    Close();
    // c_str() would end at the NUL, and a different, shorter path would be opened.
    if (path.find(L'\0') != std::wstring_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring p(path);
    const DWORD access = mode == Mode::Read ? GENERIC_READ : GENERIC_WRITE;
    const DWORD disposition = mode == Mode::Read    ? OPEN_EXISTING
                              : mode == Mode::Write ? CREATE_ALWAYS
                                                    : OPEN_ALWAYS;
    HANDLE h = CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // OPEN_ALWAYS leaves the position at the start, where new text would overwrite the old.
    if (mode == Mode::Append) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
            // CloseHandle may change the last error, so the seek's code is kept across it.
            DWORD err = GetLastError();
            CloseHandle(h);
            SetLastError(err);
            return false;
        }
    }
    // Members are set only once nothing can fail any more; a failed Open leaves the object closed.
    handle_ = h;
    mode_ = mode;
    in_.clear();
    inPos_ = 0;
    started_ = false;
    eof_ = false;
    failed_ = false;
    pending_ = WEOF;
    out_.clear();
    // Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds with
    // ERROR_ALREADY_EXISTS set; callers see a plain success instead.
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool TextFile::Close() {
    if (handle_ == nullptr) return true;
    // The handle is closed even when this fails; the result is only passed on.
    bool ok = Flush();
    CloseHandle(handle_);
    handle_ = nullptr;
    return ok;
}

bool TextFile::Fill() {
    if (eof_ || failed_ || handle_ == nullptr) return false;
    if (mode_ != Mode::Read) {
        failed_ = true;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Drops decoded bytes but keeps the tail, so a sequence split between two reads comes together
    // again.
    in_.erase(0, inPos_);
    inPos_ = 0;
    size_t have = in_.size();
    in_.resize(have + kChunk);
    DWORD got = 0;
    if (!ReadFile(handle_, in_.data() + have, DWORD(kChunk), &got, nullptr)) {
        in_.resize(have);
        failed_ = true;
        return false;
    }
    in_.resize(have + got);
    // This can happen while the last few bytes in in_ are still to be decoded, so eof_ alone does
    // not mean that no character is left.
    if (got == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

bool TextFile::DecodeNext(wchar_t* c) {
    // The answer of Fill is ignored, since up to three bytes may remain to be decoded after it
    // fails.
    if (inPos_ + 4 > in_.size()) Fill();  // a whole sequence at hand when the file has it
    if (!started_) {
        // Set whether or not a mark is found, so the same bytes further on are decoded as a
        // character.
        started_ = true;
        if (in_.compare(inPos_, 3, "\xEF\xBB\xBF") == 0) inPos_ += 3;
    }
    if (inPos_ >= in_.size()) return false;
    auto b = static_cast<unsigned char>(in_[inPos_]);
    if (b < 0x80) {
        *c = wchar_t(b);
        ++inPos_;
        return true;
    }
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b > 0xF4) {
        *c = kReplacement;
        ++inPos_;
        return true;
    }
    char32_t v = b & (0x3F >> extra);
    size_t j = 1;
    for (; j <= size_t(extra); ++j) {
        if (inPos_ + j >= in_.size()) break;
        auto cb = static_cast<unsigned char>(in_[inPos_ + j]);
        if ((cb & 0xC0) != 0x80) break;
        v = (v << 6) | (cb & 0x3F);
    }
    if (j <= size_t(extra)) {  // cut short
        *c = kReplacement;
        // The byte that broke the sequence stays unread; a line feed after a cut sequence still
        // ends its line.
        inPos_ += j;
        return true;
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    const bool bad = v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
    *c = bad ? kReplacement : wchar_t(v);
    inPos_ += size_t(extra) + 1;
    return true;
}

wint_t TextFile::GetChar() {
    if (handle_ == nullptr) return WEOF;
    wchar_t c;
    if (pending_ != WEOF) {
        c = wchar_t(pending_);
        pending_ = WEOF;
    } else if (!DecodeNext(&c)) {
        return WEOF;
    }
    // A character from pending_ passes here too, so "\r\r\n" gives "\r" and then "\n".
    if (c == L'\r') {
        wchar_t next;
        if (DecodeNext(&next)) {
            if (next == L'\n') return L'\n';
            pending_ = wint_t(next);
        }
    }
    return wint_t(c);
}

// With count 4, "abcdef\n" comes as "abc", "def" and "\n".
wchar_t* TextFile::GetLine(wchar_t* buffer, int count) {
    if (buffer == nullptr || count <= 0 || handle_ == nullptr) return nullptr;
    int n = 0;
    while (n < count - 1) {
        wint_t c = GetChar();
        if (c == WEOF) break;
        buffer[n++] = wchar_t(c);
        if (c == L'\n') break;
    }
    buffer[n] = 0;
    // A count of 1 has room for the NUL only and gives an empty text without reading.
    if (n == 0 && count > 1) return nullptr;
    return buffer;
}

bool TextFile::ReadLine(std::wstring* line) {
    line->clear();
    bool any = false;
    for (;;) {
        wint_t c = GetChar();
        // A last line without a line feed still counts, but after a read error the partial text is
        // answered with false.
        if (c == WEOF) return any && !failed_;
        any = true;
        if (c == L'\n') return true;
        *line += wchar_t(c);
    }
}

bool TextFile::WriteBytes(const void* data, size_t size) {
    if (handle_ == nullptr || mode_ == Mode::Read) {
        SetLastError(handle_ == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
        return false;
    }
    out_.append(static_cast<const char*>(data), size);
    // A write error can surface here, for text accepted by earlier calls.
    return out_.size() < kChunk || Flush();
}

bool TextFile::Write(std::wstring_view text) {
    std::string utf8 = ToUtf8(text);
    return WriteBytes(utf8.data(), utf8.size());
}

bool TextFile::Flush() {
    if (handle_ == nullptr || out_.empty()) return true;
    DWORD written = 0;
    bool ok = WriteFile(handle_, out_.data(), DWORD(out_.size()), &written, nullptr) != 0;
    // Removes just what reached the file, so a later Flush does not write it twice.
    out_.erase(0, written);
    if (!ok) failed_ = true;
    return ok;
}

}  // namespace win
