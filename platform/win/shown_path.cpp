#include "platform/win/shown_path.h"

#include "platform/win/file.h"
#include "platform/win/strings.h"

namespace win {

std::string ShownPathUtf8(std::wstring_view path) {
    std::string mapped;
    if (path.empty() || MapPathToLinux(path, &mapped) != ERROR_SUCCESS) return ToUtf8(path);
    return mapped;
}

std::wstring ShownPath(std::wstring_view path) {
    std::string mapped;
    if (path.empty() || MapPathToLinux(path, &mapped) != ERROR_SUCCESS) return std::wstring(path);
    return FromUtf8(mapped);
}

}  // namespace win
