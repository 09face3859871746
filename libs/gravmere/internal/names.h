// Internal to Gravmere: the table and column names its commands build statements from.
#pragma once

#include <string>
#include <string_view>

namespace gravmere {

// A name as a caller gives it, trimmed of blanks and without its outer brackets: the form
// that names compare on (without regard to case).
std::wstring BareName(std::wstring_view given);
// The UTF-8 form of a bare name, or empty when the name is refused (empty, or holding "[",
// "]" or a null character).
std::string SqlName(std::wstring_view bare);
std::string Bracket(const std::string& name);

}  // namespace gravmere
