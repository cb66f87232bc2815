// The AVR parts uartlink flashes through a bootloader, known by the signature the bootloader
// reports: their flash, page and EEPROM sizes and the largest boot section their fuses allow.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Avr {

using Signature = std::array<uint8_t, 3>;

struct Part {
    Signature signature;
    std::string name;
    uint32_t flashSize;    // bytes
    uint32_t pageSize;     // bytes of flash one page write takes
    uint32_t eepromSize;   // bytes
    uint32_t maxBootSize;  // the largest boot section (BOOTSZ = 00), in bytes
};

// The part with this signature, or nullptr.
const Part* findPart(const Signature& signature);
// "1E 95 0F"
std::string signatureText(const Signature& signature);

}  // namespace Avr
