/*
 * Splits a tag in one pass from left to right, then decides which of its parts stay in front of
 * the device. Split only looks at the text; ExtractIECDevice compares its result with the
 * installation and location in force. Neither keeps state between calls.
 */
#include "libs/quenby/iec_parser.h"

#include <cwctype>

namespace {

// Compares one character at a time with towupper, so case pairs outside ASCII depend on the C
// locale in force.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

}  // namespace

QorEcIECTag QorEcIECParser::Split(std::wstring_view tag) {
    QorEcIECTag parts;
    size_t pos = 0;
    if (pos < tag.size() && tag[pos] == L'=') {
        // A "-" also ends the installation, and the location is then skipped: "=A1-K1+X" gives
        // installation "A1" and device "K1+X".
        size_t end = tag.find_first_of(L"+-", pos + 1);
        if (end == std::wstring_view::npos) end = tag.size();
        parts.hasInstallation = true;
        parts.installation.assign(tag.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < tag.size() && tag[pos] == L'+') {
        size_t end = tag.find(L'-', pos + 1);
        if (end == std::wstring_view::npos) end = tag.size();
        parts.hasLocation = true;
        parts.location.assign(tag.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < tag.size() && tag[pos] == L'-') {
        parts.hasDevice = true;
        // Reached with pos at 0 for "-K1", or behind the parts already taken.
        parts.device.assign(tag.substr(pos + 1));
    } else if (pos == 0 && !tag.empty()) {
        parts.hasDevice = true;
        parts.device.assign(tag);
    }
    return parts;
}

std::wstring QorEcIECParser::ExtractIECDevice(const std::wstring& tag, const std::wstring& installation,
                                              const std::wstring& location,
                                              const std::wstring& drawingInstallation,
                                              const std::wstring& drawingLocation,
                                              bool keepForeign) const {
    QorEcIECTag parts = Split(tag);
    if (!keepForeign) return parts.device;

    // Both references point at the caller's strings; nothing is copied.
    const std::wstring& effInst = installation.empty() ? drawingInstallation : installation;
    const std::wstring& effLoc = location.empty() ? drawingLocation : location;
    std::wstring prefix;
    // An empty written part counts too: "=-K1" with effective installation "A1" keeps its "=".
    if (parts.hasInstallation && !EqualNoCase(parts.installation, effInst)) {
        prefix += L'=';
        prefix += parts.installation;
    }
    if (parts.hasLocation && !EqualNoCase(parts.location, effLoc)) {
        prefix += L'+';
        prefix += parts.location;
    }
    if (prefix.empty()) return parts.device;
    if (parts.hasDevice) {
        // For "=A2+L1-K1" with "A1" and "L1" in force, prefix is "=A2" here and ends as "=A2-K1".
        prefix += L'-';
        prefix += parts.device;
    }
    return prefix;
}
