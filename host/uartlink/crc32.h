// CRC-32 as IEEE 802.3 defines it (reflected, polynomial 0xEDB88320, register started at all
// ones and inverted at the end): the check of zip files, of the frame protocol's images and of
// U-Boot's crc32 command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kCrc32Start = 0xFFFFFFFF;

// The register after `size` more bytes; the CRC is the register inverted.
uint32_t continueCrc32(uint32_t crc, const uint8_t* data, size_t size);

inline uint32_t crc32Of(const std::vector<uint8_t>& bytes) {
    return ~continueCrc32(kCrc32Start, bytes.data(), bytes.size());
}
