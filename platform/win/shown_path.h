// The one place where a path is turned into the form a person reads: program output, logs,
// report files, event texts meant for people, argv and the registry's program paths.
//
// Promised behaviour:
// - ShownPath gives the Linux path that `path` names (win::MapPathToLinux: drives, "\" and
//   "/", each component looked up without regard to case), so a shell can use it as shown.
//   A path that cannot be mapped (a bad name, an unknown drive, empty) comes back unchanged.
// - ShownPathUtf8 is the same in UTF-8.
// - ShownPathsIn gives a text meant for a person with the Windows-form paths in it shown so:
//   the whole text when it is one absolute path ("\..." or "X:\...", one line), and each
//   absolute path quoted in it ('...', "..." or (...)). A quoted path may close at each mark
//   followed by the end of its line or a blank (punctuation between them allowed); of those
//   on its line the first whose path exists is taken, else the first (so names with blanks
//   and apostrophes come through whole). Linux paths, relative names and other words are
//   left as they stand.
// - What is stored and compared as a key keeps its Windows form; only the copy shown changes.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::wstring ShownPath(std::wstring_view path);
std::string ShownPathUtf8(std::wstring_view path);
std::wstring ShownPathsIn(std::wstring_view text);

}  // namespace win
