// The memory of a simulated STM32 as its bootloader sees it: flash at 0x08000000 in pages or
// sectors (erased cells read 0xFF, writing only clears bits), SRAM above the bootloader's own
// part, and read-only system memory and option bytes. A write-protected range and a stuck bit
// can be set, so that a host's verification has something to find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/stm32/stm32_parts.h"

struct MemoryFaults {
    bool andIntoWritten = false;  // a write over programmed cells ANDs the bits instead of
                                  // being refused
    uint32_t protectedBegin = 0;  // write protection of [begin, end)
    uint32_t protectedEnd = 0;
    uint32_t stuckAddress = 0;  // a bit that stays 1 whatever is written there
    uint8_t stuckMask = 0;
};

class ChipMemory {
  public:
    ChipMemory(const Stm32::Part& part, const MemoryFaults& faults);

    // The flash image: its content and size, as stored in a file.
    std::vector<uint8_t>& flash() { return flash_; }

    bool readable(uint32_t address, uint32_t size) const;
    std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
    // Answers an empty text when written, else why it was refused (nothing is then written).
    std::string write(uint32_t address, const std::vector<uint8_t>& data);
    bool executable(uint32_t address) const;

    uint32_t pageCount() const { return static_cast<uint32_t>(part_.sectorSizes.size()); }
    // Erases one page or sector; a write-protected one is left as it is, as the flash
    // controller does. Answers whether it was erased.
    bool erase(uint16_t page);

  private:
    struct Region {
        uint32_t base;
        uint32_t size;
    };
    bool within(const Region& region, uint32_t address, uint32_t size) const;
    const uint8_t* at(uint32_t address) const;
    bool isProtected(uint32_t address, uint32_t size) const;
    std::string writeFlash(uint32_t offset, const std::vector<uint8_t>& data);
    void applyStuckBit();

    const Stm32::Part& part_;
    MemoryFaults faults_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> sram_;
    std::vector<uint8_t> systemMemory_;
    std::vector<uint8_t> optionBytes_;
    Region flashRegion_, sramRegion_, systemRegion_, optionRegion_;
};
