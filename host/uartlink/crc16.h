// CRC-16 as XMODEM, YMODEM and ZMODEM use it (polynomial 0x1021, register started at 0, not
// reflected, not inverted), sent high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

// The register after `size` more bytes.
uint16_t continueCrc16(uint16_t crc, const uint8_t* data, size_t size);

inline uint16_t crc16(const uint8_t* data, size_t size) {
    return continueCrc16(0, data, size);
}
