// The log of torvane-sim: one line per automation call, script line, event, window message
// and control command, in the order they happened (docs/torvane-sim.md gives the forms).
// Safe from any thread; every line is written out at once.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/win/text_file.h"

namespace torvane {

class CallLog {
public:
    // An empty path logs nothing. False when the file cannot be opened.
    bool Open(const std::wstring& path);
    void Line(std::wstring_view text);

    // Forms shared by the writers of the log.
    static std::wstring Hr(HRESULT hr);
    static std::wstring Value(const VARIANT& v);
    static std::wstring Quote(std::wstring_view text);
    // A path as a person reads it: its Linux form (win::ShownPath), quoted.
    static std::wstring QuotePath(std::wstring_view path);

private:
    std::mutex mutex_;
    win::TextFile file_;  // guarded by mutex_
    bool open_ = false;   // guarded by mutex_
};

}  // namespace torvane
