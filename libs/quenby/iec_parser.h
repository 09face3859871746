// QorEcIECParser: the device part of an IEC tag of the form "=installation+location-device".
//
// Rules (docs/iec-tags.md states them for users):
// 1. Splitting. A tag that begins with "=" has an installation part, running to the first "+"
//    or "-" after it. Then a "+" opens the location part, running to the first "-" after it.
//    Then a "-" opens the device part, which is the rest of the tag verbatim (it may hold
//    further "-", "+" or "="). A tag that begins with none of "=", "+", "-" is a device part
//    as a whole. Nothing is trimmed.
// 2. The record's effective installation is its own installation when not empty, else the
//    drawing's installation; the same holds for the location.
// 3. With keepForeign false the result is the device part alone (without its "-").
// 4. With keepForeign true, an installation or location part written in the tag that
//    differs from the effective value (compared without regard to case) is kept in front of
//    the device, in IEC form: "=A2-K1", "+L9-K1", "=A2+L9-K1"; parts that match, and parts the
//    tag does not write, are dropped and the result is the device part alone.
// 5. A tag without device part ("=A1+L1", "=A1", "") gives the empty text, or, under rule 4,
//    its foreign parts alone ("=A2").
#pragma once

#include <string>
#include <string_view>

// The parts of an IEC tag as rule 1 splits it. `has*` tells whether the tag writes the part
// (an empty "=" still counts as written).
struct QorEcIECTag {
    bool hasInstallation = false;
    bool hasLocation = false;
    bool hasDevice = false;
    std::wstring installation;
    std::wstring location;
    std::wstring device;
};

class QorEcIECParser {
public:
    QorEcIECParser() = default;
    virtual ~QorEcIECParser() = default;

    // Splits `tag` by rule 1.
    static QorEcIECTag Split(std::wstring_view tag);

    // The device part of `tag` by the rules above. The project writer passes keepForeign true.
    std::wstring ExtractIECDevice(const std::wstring& tag, const std::wstring& installation,
                                  const std::wstring& location, const std::wstring& drawingInstallation,
                                  const std::wstring& drawingLocation, bool keepForeign) const;
};
