// The one place where a path is turned into the form a person reads: program output, logs,
// report files, event texts meant for people, argv and the registry's program paths.
//
// Promised behaviour:
// - ShownPath gives the Linux path that `path` names (win::MapPathToLinux: drives, "\" and
//   "/", each component looked up without regard to case), so a shell can use it as shown.
//   A path that cannot be mapped (a bad name, an unknown drive, empty) comes back unchanged.
// - ShownPathUtf8 is the same in UTF-8.
// - What is stored and compared as a key keeps its Windows form; only the copy shown changes.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::wstring ShownPath(std::wstring_view path);
std::string ShownPathUtf8(std::wstring_view path);

}  // namespace win
