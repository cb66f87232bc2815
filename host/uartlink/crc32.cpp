/*
 * Advances the CRC-32 register one bit at a time, lowest bit first and without a table; the caller
 * supplies the start value and the final inversion.
 */
#include "host/uartlink/crc32.h"

uint32_t continueCrc32(uint32_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}
