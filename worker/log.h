// The server's own log, for what no client hears of: start and end, registration and
// activation, every Error event raised, projects opened and closed, failures of its own.
//
// Promised behaviour:
// - Each Write appends one line "YYYY-MM-DD HH:MM:SS.mmm [pid] text" (local time) to the log
//   file, under a lock, so lines of several threads never mix; line breaks inside the text
//   are written as "\n". Paths in the text are the caller's to show (win::ShownPath).
// - The file is $XDG_STATE_HOME/qor/harbinex20.log ($HOME/.local/state when XDG_STATE_HOME is
//   unset or not absolute); its folders are made when missing. SetFile chooses another file
//   (tests) and the cap.
// - When a line would take the file past the cap (1 MiB unless set), the file is moved to
//   "<file>.1" (replacing the one there) and a new file begins: the log never takes more than
//   about twice the cap. The rotation hook (when set) runs after each move, so standard error
//   can follow the file.
// - Passwords never reach the file: in "PWD=...", "Password=..." (any case, up to ";" or the
//   end) the value is written as "***" (MaskPasswords).
// - Writing never fails loudly: a log that cannot be written drops the line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QorWtLog {
public:
    static void Write(std::wstring_view text);
    // Write(FormatW(format, ...)).
    static void Printf(const wchar_t* format, ...);

    // The log file (Linux form), as Write uses it now.
    static std::wstring File();
    // The default log file for the environment now; empty when neither variable is usable.
    static std::wstring DefaultFile();
    // Another file (empty: the default again) and cap in bytes (0: the default cap).
    static void SetFile(const std::wstring& path, uint64_t capBytes = 0);
    static void SetRotationHook(std::function<void(const std::wstring& file)> hook);

    static std::wstring MaskPasswords(std::wstring_view text);

    static constexpr uint64_t kDefaultCapBytes = 1024 * 1024;
};
