// STM32 parts uartlink knows by the product ID their bootloader reports, with the memory map
// that erasing needs: where flash lies and how it divides into pages or sectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Stm32 {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSramBase = 0x20000000;

struct Part {
    uint16_t id;
    std::string name;
    std::vector<uint32_t> sectorSizes;  // flash pages or sectors from kFlashBase on, in bytes
    uint32_t sramSize;
    uint32_t sramReserved;  // the bootloader's own use at the start of SRAM
    uint8_t bootloaderVersion;
    uint8_t eraseCommand;  // kErase or kExtendedErase

    uint32_t flashSize() const;
    // The page or sector holding the byte at kFlashBase + offset (the last one beyond flash).
    uint16_t sectorOf(uint32_t offset) const;
    uint32_t sectorStart(uint16_t sector) const;  // offset from kFlashBase
};

// The part with this ID, or nullptr.
const Part* findPart(uint16_t id);

// The pages or sectors holding [kFlashBase, kFlashBase + size); none for size 0.
std::vector<uint16_t> sectorsCovering(const Part& part, uint32_t size);

}  // namespace Stm32
