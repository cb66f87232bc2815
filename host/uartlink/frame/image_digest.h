// What the target reports of the image it received, and what uartlink computes of the file:
// the length, the CRC-8 of the whole image (Crc's algorithm carried across frames) and a
// CRC-32 (IEEE 802.3) as the stronger check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ImageDigest {
  public:
    static constexpr size_t kEncodedSize = 9;  // length (4), CRC-8 (1), CRC-32 (4)

    void add(const uint8_t* data, size_t size);

    uint32_t length() const { return length_; }
    uint8_t crc8() const { return crc8_; }
    uint32_t crc32() const { return ~crc32_; }

    // Little-endian length, the CRC-8, little-endian CRC-32.
    std::vector<uint8_t> encode() const;
    // False when the bytes are not kEncodedSize long.
    static bool decode(const std::vector<uint8_t>& bytes, ImageDigest& digest);

    bool operator==(const ImageDigest& other) const;
    bool operator!=(const ImageDigest& other) const { return !(*this == other); }

  private:
    uint32_t length_ = 0;
    uint8_t crc8_ = 0xFF;
    uint32_t crc32_ = 0xFFFFFFFF;  // the register (continueCrc32), before the final inversion
};
