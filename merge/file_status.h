// The size and date texts of a file that the report's catalog header prints.
//
// - fileSizeText: the size scaled to bytes, KB, MB or GB (thresholds 1024, 1048576 and
//   1073741824) with at most two decimals and no trailing zeros, and the byte count (its low
//   32 bits) in groups of three digits separated by blanks, put into the unit's format of the
//   resource module (strings 5006 to 5009: scaled value, byte count). A size of 0 has an empty
//   byte count.
// - fileDateText: the process's locale is set to the user's default (for the whole process);
//   the last modification time, in UTC, as the long date ("%#x"); when that gives nothing, the
//   creation time in local time.
// Both empty the text first and answer false when the file's status cannot be read.
#pragma once

#include <cstdint>

#include "platform/mfc/cstring.h"

struct ScaledFileSize {
    double value;
    int unit;  // 0 bytes, 1 KB, 2 MB, 3 GB
};
ScaledFileSize scaleFileSize(uint64_t size);
CString formatFileSize(uint64_t size);

bool fileSizeText(const CString& path, CString& text);
bool fileDateText(const CString& path, CString& text);
