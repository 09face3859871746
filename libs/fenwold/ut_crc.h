// QorUtCrc: the CRC-32 checksum of a drawing file.
//
// The checksum is CRC-32 as in zlib and PNG (reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF): "123456789" gives 0xCBF43926.
//
// GetFileCrc opens the file for reading while sharing reading and writing, as the drawing
// reader does, so a drawing that a host holds open for editing is read as it was last saved.
// Answers:
//   0  success, with the checksum
//   1  busy: another opener denies reading (sharing or lock violation)
//   2  cannot be read: there is no such file (missing file or folder, a path with a NUL,
//      a name that cannot be mapped, an unknown drive)
//   3  cannot be read: the file exists but may not be opened or read (access denied, a
//      folder, a read error)
//   4  any other failure
// The checksum is set only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QorUtCrc {
public:
    static int GetFileCrc(const std::wstring& path, uint32_t& crc);
    // Continues a checksum over more data; start with 0.
    static uint32_t Update(uint32_t crc, const void* data, size_t size);
};
